// The tool's command lines for the poll and the acknowledgement, blank for
// blank: the tool's own command-line splitting depends on every one. Each
// ends with the header file curl writes the answer's headers into.
#include "service/VisitorService.h"
#include "core/Settings.h"

#include <gtest/gtest.h>

using namespace movik;

namespace {

Settings site(const std::string& proxy = "", const std::string& key = "k3y")
{
    Settings s;
    s.CurlURL = "http://127.0.0.1:8080/zun/";
    s.ProxyServer = proxy;
    s.ApiKey = key;
    return s;
}

} // namespace

TEST(PollParametersTest, ComposedBlankForBlank)
{
    EXPECT_EQ(
        pollParameters(site()),
        R"( -s  http://127.0.0.1:8080/zun/latest -H  "Authorization: Bearer k3y"   -o _$WAVL -D _$WAVLH)");
    EXPECT_EQ(
        pollParameters(site("http://proxy.site:3128")),
        R"( -s --proxy http://proxy.site:3128  http://127.0.0.1:8080/zun/latest -H  "Authorization: Bearer k3y"   -o _$WAVL -D _$WAVLH)");
    EXPECT_EQ(pollParameters(site("", "")),
              R"( -s  http://127.0.0.1:8080/zun/latest -H  "Authorization: Bearer "   -o _$WAVL -D _$WAVLH)");
}

TEST(AckParametersTest, ComposedBlankForBlank)
{
    EXPECT_EQ(
        ackParameters(site(), "V-1"),
        R"( -s -X DELETE   http://127.0.0.1:8080/zun/ack -H "Authorization: Bearer k3y" -H "Content-Type: application/json" --data "[\"V-1\"]"  -o _$WAVL2 -D _$WAVL2H)");
    EXPECT_EQ(
        ackParameters(site("http://proxy.site:3128"), "V-1"),
        R"( -s -X DELETE   --proxy http://proxy.site:3128  http://127.0.0.1:8080/zun/ack -H "Authorization: Bearer k3y" -H "Content-Type: application/json" --data "[\"V-1\"]"  -o _$WAVL2 -D _$WAVL2H)");
    EXPECT_EQ(
        ackParameters(site("", ""), "V-1"),
        R"( -s -X DELETE   http://127.0.0.1:8080/zun/ack -H "Authorization: Bearer " -H "Content-Type: application/json" --data "[\"V-1\"]"  -o _$WAVL2 -D _$WAVL2H)");
}

TEST(AckParametersTest, IdentifierGoesIntoTheBodyUnescaped)
{
    // Blanks, quotes' escapes and backslashes inside stay as the list had them.
    EXPECT_NE(ackParameters(site(), " V 1").find(R"(--data "[\" V 1\"]"  -o)"), std::string::npos);
    EXPECT_NE(ackParameters(site(), R"(a\\b)").find(R"(--data "[\"a\\b\"]"  -o)"), std::string::npos);
    EXPECT_NE(ackParameters(site(), R"(\\a)").find(R"(--data "[\"\\a\"]"  -o)"), std::string::npos);
}

TEST(AckParametersTest, TrailingBackslashesBeforeAnAddedQuoteAreDoubled)
{
    EXPECT_NE(ackParameters(site(), R"(end\\)").find(R"(--data "[\"end\\\\\"]"  -o)"), std::string::npos);
    EXPECT_NE(ackParameters(site(), R"(odd\)").find(R"(--data "[\"odd\\\"]"  -o)"), std::string::npos);
    EXPECT_NE(ackParameters(site("", R"(k\)"), "V").find(R"("Authorization: Bearer k\\" -H)"),
              std::string::npos);
    EXPECT_NE(pollParameters(site("", R"(k\)")).find(R"( "Authorization: Bearer k\\"   -o)"),
              std::string::npos);
}

TEST(ProxyParametersTest, CredentialsGoIntoTheConfigFileOnly)
{
    // With the secrets in files, a proxy address with a password is read
    // from _$WAP; one without stays on the command line as it always was.
    const Settings withPassword = site("http://u:p%40ss@proxy.site:3128");
    EXPECT_EQ(pollParameters(withPassword, {}, true),
              " -s -K _$WAP  http://127.0.0.1:8080/zun/latest -H  @_$WAH   -o _$WAVL -D _$WAVLH");
    EXPECT_EQ(ackParameters(withPassword, "V-1", {}, true).rfind(" -s -X DELETE   -K _$WAP  http://", 0), 0u);
    EXPECT_EQ(pollParameters(site("http://proxy.site:3128"), {}, true).substr(0, 36),
              " -s --proxy http://proxy.site:3128  ");

    // Quoted by curl's rules for config files: a backslash and a quote escaped.
    EXPECT_EQ(proxyConfigText(R"(http://u:a\b"c@h:1)"), R"(proxy = "http://u:a\\b\"c@h:1")"
                                                        "\n");
}
