// The program's command line, end to end: the real program copied into a
// site's directory, its options, and the setup check against good and broken
// setups and beside a running copy, with real curl, the visitor service and
// an SQLite database; and how the program ends when it is told to stop.
#include "ServiceRoute.h"
#include "SiteFixtures.h"
#include "TempDir.h"
#include "VisitorServiceProcess.h"
#include "core/Version.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>

using namespace movik;
using namespace movik::test;
namespace fs = std::filesystem;

namespace {

using Program = SiteProgram;

// Every file of a directory with its content and modification time.
std::map<std::string, std::pair<std::string, fs::file_time_type>> snapshot(const TempDir& dir)
{
    std::map<std::string, std::pair<std::string, fs::file_time_type>> files;
    for (const auto& entry : fs::directory_iterator(dir.path()))
        files[entry.path().filename().string()] = {readFile(entry.path().string()),
                                                   fs::last_write_time(entry.path())};
    return files;
}

std::vector<std::string> names(const TempDir& dir)
{
    std::vector<std::string> list;
    for (const auto& [name, file] : snapshot(dir))
        list.push_back(name);
    return list;
}

} // namespace

TEST(ProgramCommandLine, AnswersAndLeavesTheDirectoryAlone)
{
    TempDir site;
    writeFile(site.file("movik.ini"), "[Options]\r\nAutoPoll=1\r\n");
    Program program(site);
    const auto before = names(site);

    EXPECT_EQ(program.run({"--version"}), 0);
    EXPECT_EQ(program.out(), "MOVIK " MOVIK_VERSION_AND_COMMIT "\n");
    EXPECT_EQ(program.run({"--help"}), 0);
    EXPECT_NE(program.out().find("--check"), std::string::npos) << program.out();
    EXPECT_EQ(program.err(), "");

    EXPECT_EQ(program.run({"--frobnicate"}), 2);
    EXPECT_EQ(program.out(), "");
    EXPECT_NE(program.err().find("unknown option \"--frobnicate\""), std::string::npos) << program.err();
    EXPECT_NE(program.err().find("Usage: movik"), std::string::npos) << program.err();
    EXPECT_EQ(program.run({"--version", "--check"}), 2) << "one option at a time";

    // A monitor's command: never run here is critical, a line it cannot
    // read is its UNKNOWN.
    EXPECT_EQ(program.run({"--status"}), 2);
    EXPECT_EQ(program.out().rfind("MOVIK CRITICAL - no " + site.file("movik.status"), 0), 0u)
        << program.out();
    EXPECT_EQ(program.run({"--status", "--max-age", "soon"}), 3);
    EXPECT_EQ(program.out().rfind("MOVIK UNKNOWN - ", 0), 0u) << program.out();
    EXPECT_NE(program.out().find("movik --status [--max-age SECONDS]"), std::string::npos) << program.out();
    // For a text-file collector: printed figures are exit status 0, critical or not.
    EXPECT_EQ(program.run({"--status", "--format", "prometheus", "--max-age", "5"}), 0);
    EXPECT_EQ(program.out(), "# HELP movik_state What movik --status says: 0 OK, 1 WARNING, 2 CRITICAL, 3 "
                             "UNKNOWN.\n# TYPE movik_state gauge\nmovik_state 2\n");
    EXPECT_EQ(program.run({"--status", "--max-failing"}), 3);

    // No log, no lock, no status file: nothing but what was there.
    EXPECT_EQ(names(site), before);
}

TEST(ProgramSetupCheck, GoodAndBrokenSetups)
{
    VisitorServiceProcess service;
    service.addVisitors(twoVisitorsJson);
    Site site;
    ASSERT_TRUE(site.open(service));
    Program program(site);
    // The key as PowerShell 5's "echo test-token > _$wak" saves it.
    writeFile(site.file("_$wak"), utf16leWithMark("test-token\r\n"));
    const auto before = snapshot(site);

    EXPECT_EQ(program.run({"--check"}), 0) << program.out();
    const std::vector<std::string> good = splitLines(program.out());
    ASSERT_EQ(good.size(), 7u) << program.out();
    EXPECT_EQ(countOf(program.out(), "PASS key file: a token of 10 characters (saved as UTF-16 LE)\n"), 1);
    for (const auto& line : good)
        EXPECT_EQ(line.substr(0, 5), "PASS ") << line;
    EXPECT_EQ(good.back(), "PASS poll: HTTP 200, a visitor list with 2 waiting visitors (nothing imported or "
                           "acknowledged)");
    // One poll with the site's token; nothing acknowledged, imported or written.
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method + " " + requests[0].path, "GET /latest");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer test-token");
    EXPECT_EQ(service.queuedIds().size(), 2u);
    EXPECT_TRUE(site.database.rows("select * from int_card_import").empty());
    EXPECT_EQ(snapshot(site), before);

    // A wrong token, a database in a directory that does not exist.
    writeFile(site.file("_$wak"), "not-the-token");
    writeAliasFile(site, "[Morvane]\r\nDriver=sqlite\r\nDatabase=" + site.file("gone/dortex.db") + "\r\n");
    EXPECT_EQ(program.run({"--check"}), 1);
    std::string out = program.out();
    EXPECT_EQ(countOf(out, "FAIL "), 2) << out;
    EXPECT_NE(out.find("FAIL database: "), std::string::npos) << out;
    EXPECT_NE(out.find("FAIL poll: the service refused the token in _$wak (HTTP 401): "
                       "{\"Message\":\"Authorization has been denied for this request.\"}"),
              std::string::npos)
        << out;

    // A wrong path, no key file, then a service that is not there.
    site.configure(service, "");
    writeFile(site.file("movik.ini"), "[Options]\r\nCurlURL=" + service.baseUrl() + "visitors/\r\n");
    EXPECT_EQ(program.run({"--check"}), 1);
    EXPECT_NE(program.out().find(
                  "FAIL poll: the service has no such address: check the path in CurlURL (HTTP 404)"),
              std::string::npos)
        << program.out();
    fs::remove(site.file("_$wak"));
    writeFile(site.file("movik.ini"),
              "[Options]\r\nCurlURL=http://127.0.0.1:" + std::to_string(closedLoopbackPort()) + "/\r\n");
    EXPECT_EQ(program.run({"--check"}), 1);
    out = program.out();
    EXPECT_NE(out.find("FAIL key file: " + site.file("_$wak") + " not found"), std::string::npos) << out;
    EXPECT_NE(out.find("FAIL poll: curl 7: could not connect to the service"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(site.file("MOVIK.log")));

    // A token that would cross the network in clear, and a proxy password
    // every user may read: the program would work, but the site should act.
    writeFile(site.file("movik.ini"),
              "[Options]\r\nCurlURL=http://zun.example.com/\r\nProxyServer=http://u:pw@127.0.0.1:9\r\n");
    fs::permissions(site.file("movik.ini"), fs::perms::others_read, fs::perm_options::add);
    EXPECT_EQ(program.run({"--check"}), 1);
    out = program.out();
    EXPECT_NE(
        out.find("WARN settings: CurlURL http://zun.example.com/ is plain http:// to zun.example.com: the "
                 "token in _$wak would travel in clear; use https://\n"),
        std::string::npos)
        << out;
    EXPECT_NE(out.find("WARN settings: " + site.file("movik.ini") +
                       " holds the proxy's password in ProxyServer and every local user may read it"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("FAIL poll: curl 7: could not connect to the proxy http://u:***@127.0.0.1:9: check "
                       "ProxyServer"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("u:pw@"), std::string::npos) << out;

    // Settings the program cannot use as written, in a directory every user may write.
    writeFile(
        site.file("movik.ini"),
        "[Options]\r\nCurlURL=not a url\r\nAckWaitMSec=abc\r\nPollWaitMSec=-5\r\nDebug=zz\r\nAutoPoll=\r\n");
    fs::permissions(site.path(), fs::perms::others_write, fs::perm_options::add);
    EXPECT_EQ(program.run({"--check"}), 1);
    out = program.out();
    for (const std::string& line :
         {std::string("FAIL settings: CurlURL=not a url is not an http:// or https:// address with a host "
                      "name: set it to the "
                      "visitor service's address\n"),
          std::string("FAIL settings: Debug=zz is not a whole number: the program uses 0 instead\n"),
          std::string("FAIL settings: AckWaitMSec=abc is not a whole number: the program uses 500 instead\n"),
          std::string("FAIL settings: PollWaitMSec=-5 is a negative wait: the program uses 0 instead\n"),
          "FAIL program directory: The program directory " + site.path() +
              " is writable by every local user: "})
        EXPECT_EQ(countOf(out, line), 1) << line << out;
    EXPECT_EQ(countOf(out, "settings: "), 4) << "an empty value is the default's" << out;
}

// A program directory others may change: the program refuses it before it
// takes the lock, builds a Qt object or sends a request, says who and how
// to fix it, and the check says the same. Whoever may write it by its mode
// or its access list, or the files made in it through its default list, or
// a directory above it (a sticky one owned by root passes).
TEST(ProgramDirectory, OneOthersMayChangeIsRefusedBeforeAnythingIsLoadedOrSent)
{
    enum Fault { OthersWrite, AccessList, DefaultList, OpenParent, StickyParent };
    const struct
    {
        Fault fault;
        const char* who; // the folder at fault: {} the program directory, {parent} the one above it
        const char* fix;
    } rows[] = {
        {OthersWrite, "{} is writable by every local user: ", "chmod o-w '{}'"},
        {AccessList, "{} is writable by user nobody: ", "setfacl -x u:nobody '{}'"},
        {DefaultList, "{} is writable by user nobody (through its default access list", "setfacl -k '{}'"},
        {OpenParent,
         "{parent} above the program directory {} is writable by every local user: ", "chmod o-w '{parent}'"},
        {StickyParent, nullptr, nullptr},
    };
    for (const auto& row : rows) {
        TempDir parent;
        fs::permissions(parent.path(),
                        row.fault == StickyParent ? fs::perms::all | fs::perms::sticky_bit : fs::perms::all);
        std::optional<ScopedEnvironment> inParent;
        if (row.fault == OpenParent || row.fault == StickyParent)
            inParent.emplace("TMPDIR", parent.path());
        VisitorServiceProcess service;
        service.addVisitors(twoVisitorsJson);
        Site site;
        ASSERT_TRUE(site.open(service, "AutoPoll=1\r\n"));
        if (row.fault == OthersWrite) {
            fs::permissions(site.path(), fs::perms::others_write, fs::perm_options::add);
        } else if (row.fault == AccessList || row.fault == DefaultList) {
            std::vector<std::string> setfacl = {"setfacl", "-m", "u:nobody:rwx", site.path()};
            if (row.fault == DefaultList)
                setfacl.insert(setfacl.begin() + 1, "-d");
            ASSERT_EQ(runProgram(setfacl), 0);
        }
        // Each planted file is watched: any event means it was opened.
        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        for (const char* folder : {"platforms", "platformthemes", "sqldrivers", "imageformats"}) {
            fs::create_directory(site.file(folder));
            writeFile(site.file(std::string(folder) + "/libplanted.so"), "planted");
            ASSERT_GE(::inotify_add_watch(watch, site.file(std::string(folder) + "/libplanted.so").c_str(),
                                          IN_OPEN),
                      0);
        }
        char event[4096];
        Program program(site);
        if (row.who == nullptr) {
            // Trusted, the directory still holds Qt's plugin folders.
            EXPECT_EQ(program.run({"--check"}), 0) << program.out();
            EXPECT_EQ(program.run({}), 4);
            EXPECT_EQ(program.err().rfind("The program directory " + site.path() +
                                              " holds the folder platforms, where Qt would load plugins from",
                                          0),
                      0u)
                << program.err();
            EXPECT_LE(::read(watch, event, sizeof event), 0) << "a planted plugin was opened";
            ::close(watch);
            continue;
        }
        auto filled = [&](std::string text) {
            for (std::size_t at; (at = text.find("{parent}")) != std::string::npos;)
                text.replace(at, 8, parent.path());
            for (std::size_t at; (at = text.find("{}")) != std::string::npos;)
                text.replace(at, 2, site.path());
            return text;
        };
        auto before = names(site);
        before.push_back("MOVIK.log");
        std::sort(before.begin(), before.end());
        SCOPED_TRACE(row.who);

        EXPECT_EQ(program.run({}), 4);
        EXPECT_LE(::read(watch, event, sizeof event), 0) << "a planted plugin was opened";
        const std::string refusal = filled(row.who);
        EXPECT_NE(program.err().find(refusal), std::string::npos) << program.err();
        EXPECT_NE(program.err().find("MOVIK does not run there"), std::string::npos) << program.err();
        EXPECT_NE(program.err().find(filled(row.fix)), std::string::npos) << program.err();
        EXPECT_EQ(countOf(logMessages(site), refusal), 1);
        EXPECT_EQ(names(site), before) << "nothing but the log";

        EXPECT_EQ(program.run({"--check"}), 1);
        EXPECT_NE(program.out().find("FAIL program directory: "), std::string::npos) << program.out();
        EXPECT_NE(program.out().find(refusal), std::string::npos) << program.out();
        EXPECT_NE(program.out().find("FAIL poll: not sent"), std::string::npos) << program.out();
        EXPECT_TRUE(service.requests().empty());
        EXPECT_LE(::read(watch, event, sizeof event), 0) << "a planted plugin was opened by the check";
        ::close(watch);
    }
}

// The program directory moved away while the program runs, a twin put in
// its place: the program goes on writing into its own (it holds it open),
// sends no poll while its name leads elsewhere, and polls again once it is
// back.
TEST(ProgramDirectory, MovedAwayWhileRunningStopsThePollingUntilItIsBack)
{
    VisitorServiceProcess service;
    Site site;
    ASSERT_TRUE(site.open(service, "AutoPoll=1\r\n"));
    Program program(site);
    program.start({});
    auto pollsReach = [&service](int count) {
        for (int i = 0; i < 200 && service.polls() < count; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return service.polls() >= count;
    };
    ASSERT_TRUE(pollsReach(1));
    const std::string directory = site.path().substr(0, site.path().size() - 1);
    fs::rename(directory, directory + ".old");
    fs::create_directory(directory);
    const std::string moved = directory + ".old/";
    for (int i = 0; i < 200 && countOf(logMessages(moved), "no longer the directory MOVIK started in") == 0;
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const int polls = service.polls();
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    EXPECT_EQ(service.polls(), polls) << "no poll while the name leads elsewhere";
    EXPECT_TRUE(fs::is_empty(directory)) << "nothing written into the twin";
    EXPECT_NE(
        readFile(moved + "movik.status").find("\ndirectory=refused\ndirectory_reason=The program directory "),
        std::string::npos);

    fs::remove(directory);
    fs::rename(directory + ".old", directory);
    EXPECT_TRUE(pollsReach(polls + 1));
    EXPECT_EQ(program.terminate(), 0);
    EXPECT_EQ(countOf(logMessages(site), "The program directory can be trusted again: polling goes on"), 1)
        << logMessages(site);
}

TEST(ProgramSetupCheck, BesideARunningCopy)
{
    VisitorServiceProcess service;
    service.addVisitors(twoVisitorsJson);
    Site site;
    ASSERT_TRUE(site.open(service));
    Program running(site);
    running.start({});
    for (int i = 0; i < 300 && readFile(site.file("MOVIK.log")).find("DB Open - OK") == std::string::npos;
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_NE(readFile(site.file("MOVIK.log")).find("DB Open - OK"), std::string::npos);
    // What a running copy has in its directory, whatever it is doing.
    for (const char* name : {"_$WAVL", "_$WAVL2", "_$WAH", "movik.status", "movik.journal"})
        writeFile(site.file(name), std::string("kept: ") + name);
    const auto before = snapshot(site);

    Program check(site);
    EXPECT_EQ(check.run({"--check"}), 0) << check.out() << check.err();
    EXPECT_EQ(countOf(check.out(), "PASS "), 7) << check.out();
    EXPECT_EQ(snapshot(site), before);
    EXPECT_EQ(service.queuedIds().size(), 2u);
}

// A service manager's stop (SIGTERM) while a poll waits: the window closes,
// the tools end, the log's last line says so, and the monitor is told.
TEST(ProgramStop, ToolsStillRunningAreEndedAtClose)
{
    // A service that accepts the poll and never answers it.
    VisitorServiceProcess service({"--poll-delay", "3600000"});
    Site site;
    ASSERT_TRUE(site.open(service, "AutoPoll=1\r\nPollWaitMSec=30000\r\n"));
    Program program(site);
    program.start({});
    for (int i = 0; i < 300 && service.requests().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_FALSE(service.requests().empty());

    // The tools of this site: curl processes working in its directory.
    auto tools = [&site] {
        int n = 0;
        for (const auto& entry : fs::directory_iterator("/proc")) {
            std::error_code ignored;
            const fs::path cwd = fs::read_symlink(entry.path() / "cwd", ignored);
            n += !ignored && cwd.string() + "/" == site.path() &&
                 readFile((entry.path() / "comm").string()) == "curl\n";
        }
        return n;
    };
    EXPECT_EQ(tools(), 1);
    // The stop ends the poll's wait at once, and is no failure of the poll.
    const auto stopping = std::chrono::steady_clock::now();
    EXPECT_EQ(program.terminate(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(5));
    EXPECT_EQ(tools(), 0) << "ended at close, after the stop line";
    EXPECT_EQ(splitLines(logMessages(site)).back(), "--- MOVIK stopped ---");
    const std::string status = readFile(site.file("movik.status"));
    EXPECT_NE(status.find("\npoll=stopped\n"), std::string::npos) << status;
    EXPECT_NE(status.find("\npoll_failures=0\n"), std::string::npos) << status;
    EXPECT_EQ(countOf(logMessages(site), "Poll"), 0) << logMessages(site);
    EXPECT_EQ(program.run({"--status"}), 2);
    EXPECT_EQ(program.out().rfind("MOVIK CRITICAL - MOVIK stopped: MOVIK was closed; 0 imported, ", 0), 0u)
        << program.out();
}
