// The whole job: the real window running its poll cycle, the real curl, the
// visitor service from tools/ and a real access-control database (an SQLite
// file, a PostgreSQL server and a MariaDB server through ODBC); on SQLite
// also over HTTPS and through a proxy that asks for a password.
#include "PostgresServer.h"
#include "ServiceRoute.h"
#include "SiteFixtures.h"
#include "SiteWindow.h"
#include "app/StatusCheck.h"
#include "core/Dates.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace movik;
using namespace movik::test;

namespace {

// A site as these tests run it: detail in the log, waits of a second.
struct WindowSite : test::Site
{
    void configure(const VisitorServiceProcess& service, const std::string& routeLines = {})
    {
        test::Site::configure(service, "Debug=1\r\nAckWaitMSec=1000\r\nPollWaitMSec=1000\r\n" + routeLines);
    }
};

using Window = SiteWindow;

// A site with the SQLite database, polling on its own from the start.
struct PollingSite : test::Site
{
    explicit PollingSite(VisitorServiceProcess& service, const std::string& settings = {})
    {
        EXPECT_TRUE(open(service, "Debug=1\r\nAutoPoll=1\r\n" + settings));
    }
};

// A site and the visitor service it polls, on the route the test takes.
class ServedSite
{
protected:
    // A visitor service started with arguments, the visitors queued at it
    // (none for nullptr), and the site configured for it.
    VisitorServiceProcess& serve(std::vector<std::string> arguments = {},
                                 const char* visitors = threeVisitors)
    {
        const std::vector<std::string> routeArguments = m_route->serviceArguments();
        arguments.insert(arguments.end(), routeArguments.begin(), routeArguments.end());
        m_service.emplace(arguments);
        if (visitors != nullptr)
            m_service->addVisitors(visitors);
        site.configure(*m_service, m_route->settingsLines());
        return *m_service;
    }

    std::optional<ServiceRoute> m_route{std::in_place, Route::Http};
    WindowSite site;
    DortexTestDatabase& database = site.database;
    std::optional<VisitorServiceProcess> m_service;
};

// Each engine, and on SQLite each route to the service.
class EndToEnd : public ::testing::TestWithParam<JobCase>, protected ServedSite
{
protected:
    void SetUp() override
    {
        std::string error;
        const Engine engine = GetParam().engine;
        if (engine == Engine::Sqlite) {
            ASSERT_TRUE(site.createSqlite());
        } else {
            TestServer* server = sharedServer(engine, error);
            if (server == nullptr)
                MOVIK_SERVER_UNAVAILABLE(engine, error);
            ASSERT_TRUE(site.createOn(*server));
        }
        m_route.reset();
        m_route.emplace(GetParam().route);
    }
};

// Waits (at most a minute) for done, then ends the program as a crash would.
template <typename Done> void runProgramUntil(const TempDir& site, Done done)
{
    SiteProgram program(site);
    program.start();
    for (int i = 0; i < 600 && !done(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    program.kill();
}

} // namespace

TEST_P(EndToEnd, QueuedVisitorsAreImportedAndAcknowledgedOnce)
{
    VisitorServiceProcess& service = serve();
    Window window(site);

    window.cycle();

    EXPECT_EQ(database.cardRows("5001"), "A|5001|5001|Visitor-5001|Visitor|Visit_Acc|20260501|20260502| "
                                         "5001|20260501173000|20260501230000|N|")
        << "same-day visit: the expiry day moves one day on";
    EXPECT_EQ(database.cardRows("5002"), "A|5002|5002|Visitor-5002|Visitor|Visit_Acc|20270101|20270102| "
                                         "5002|20270101040000|20270101060000|N|");
    EXPECT_EQ(database.cardRows("5003"), "A|5003|5003|Visitor-5003|Visitor|Visit_Acc|20260601|20260603| "
                                         "5003|20260601150000|20260603150000|N|");
    EXPECT_TRUE(service.queuedIds().empty());
    EXPECT_EQ(service.acknowledgements(), 3);
    // Through the proxy, every request carries its mark.
    for (const ReceivedRequest& request : service.requests())
        EXPECT_EQ(request.header("Via").find("tinyproxy") != std::string::npos,
                  GetParam().route == Route::Proxy);
    std::string log = logMessages(site);
    std::string memo = window.memo();
    for (const std::string card : {"5001", "5002", "5003"}) {
        EXPECT_EQ(countOf(log, "Vlist.DX: " + card + " imported\n"), 1) << log;
        EXPECT_EQ(countOf(log, "Q.Ack - " + card + "\n"), 1) << log;
        EXPECT_EQ(countOf(memo, "> Updating Card: " + card + "\n  OK"), 1) << memo;
    }
    EXPECT_EQ(window.light(), lime);

    // The queue is empty now: the next cycle writes and acknowledges nothing.
    window.cycle();
    EXPECT_EQ(database.rows("select * from int_card_import").size(), 3u);
    EXPECT_EQ(database.rows("select * from card_validity").size(), 3u);
    EXPECT_EQ(service.acknowledgements(), 3);
    EXPECT_EQ(window.light(), lime);
}

TEST_P(EndToEnd, IssuedCardStaysQueuedAndIsReportedAtEveryPoll)
{
    VisitorServiceProcess& service = serve();
    // Wider than the column card_number (32): a server refuses it before
    // anything is sent, SQLite stores it whole.
    const std::string wide(40, '7');
    service.addVisitors(
        R"([{"VisitorId":"V-wide","VisitStart":"2026-05-01T09:30:00Z","VisitEnd":"2026-05-01T15:00:00Z",)"
        R"("CardNumber":")" +
        wide + "\"}]");
    const bool server = GetParam().engine != Engine::Sqlite;
    std::string error;
    ASSERT_TRUE(database.exec("insert into cards(card_number) values('5002')", error)) << error;
    Window window(site);

    window.cycle();
    window.cycle();

    EXPECT_EQ(service.queuedIds(),
              server ? (std::vector<std::string>{"V-2", "V-wide"}) : std::vector<std::string>{"V-2"});
    EXPECT_EQ(service.acknowledgements(), server ? 2 : 3);
    EXPECT_EQ(database.cardRows("5002"), " ");
    std::string log = logMessages(site);
    EXPECT_EQ(countOf(log, "Already issued: 5002\n  Error - failed (DX)\n"), 2) << log;
    // The visitor's refusal, not the database's failure: logged once, and
    // the light stays as the poll left it.
    EXPECT_EQ(countOf(log, "<VListDX>Visitor V-wide the card is longer than the column "
                           "int_card_import.card_number holds (32 characters)\n  Error - failed (DX)\n"),
              server ? 1 : 0)
        << log;
    EXPECT_EQ(countOf(log, "<SQL>"), 0) << log;
    EXPECT_EQ(window.light(), lime);
    EXPECT_EQ(countOf(window.memo(), "5002"), 0);
    EXPECT_EQ(countOf(readFile(site.file("movik.journal")), "\t5002\t"), 0) << "no journal line, no flush";
    // A monitor sees it.
    const std::string status = readFile(site.file("movik.status"));
    EXPECT_NE(status.find(server ? "\nstuck=2\nstuck_since=20" : "\nstuck=1\nstuck_since=20"),
              std::string::npos)
        << status;
    EXPECT_NE(status.find("\nstuck_reason=visitor V-2: Already issued: 5002\n"), std::string::npos) << status;
}

// Refused acknowledgements, then accepted ones, then the same visitors
// listed again after "Deleted": each visit is imported once.
TEST_P(EndToEnd, RefusedAcknowledgementsImportEachVisitorOnce)
{
    VisitorServiceProcess& service = serve({"--ack", "refuse"});
    Window window(site);

    window.cycle();
    EXPECT_EQ(service.queuedIds().size(), 3u) << "nothing was acknowledged";
    EXPECT_EQ(database.rows("select * from int_card_import").size(), 3u) << "the imports stand";
    std::string log = logMessages(site);
    EXPECT_EQ(countOf(log, "Remove: "), 3) << log;
    EXPECT_EQ(countOf(log, "Q.Ack - "), 0);

    // The service sends them again: they are known, so they are only
    // acknowledged again, refused again, and then accepted.
    window.cycle();
    service.setMode(R"({"ack":"normal"})");
    window.cycle();
    EXPECT_TRUE(service.queuedIds().empty());
    EXPECT_EQ(service.acknowledgements(), 9);
    EXPECT_EQ(database.rows("select * from int_card_import").size(), 3u);
    EXPECT_EQ(database.rows("select * from card_validity").size(), 3u);
    log = logMessages(site);
    std::string memo = window.memo();
    for (const std::string card : {"5001", "5002", "5003"}) {
        EXPECT_EQ(countOf(log, "Vlist.DX: " + card + " imported\n"), 1) << log;
        EXPECT_EQ(countOf(log, "Already imported: " + card + "\n"), 2) << log;
        EXPECT_EQ(countOf(log, "Q.Ack - " + card + "\n"), 1) << log;
        EXPECT_EQ(countOf(memo, "> Updating Card: " + card + "\n"), 3) << memo;
    }
    EXPECT_EQ(countOf(log, "Remove: "), 6) << log;
    EXPECT_EQ(countOf(memo, "  OK"), 3) << memo;

    // The journal: owner-only, every visitor in it and acknowledged.
    struct stat st
    {
    };
    ASSERT_EQ(stat(site.file("movik.journal").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string journal = readFile(site.file("movik.journal"));
    EXPECT_EQ(countOf(journal, "V-2\t5002\t20270101040000\t20270101060000\t1\t"), 1) << journal;
    EXPECT_EQ(countOf(journal, "\t1\t"), 3) << journal;

    // Listed once more after "Deleted", V-3 with another visit: only the
    // new visit is a new import.
    service.addVisitors(R"([
  {"VisitorId":"V-1","VisitStart":"2026-05-01T09:30:00Z","VisitEnd":"2026-05-01T15:00:00Z","CardNumber":"5001"},
  {"VisitorId":"V-3","VisitStart":"2026-06-02T07:00:00Z","VisitEnd":"2026-06-03T07:00:00Z","CardNumber":"5003"}])");
    window.cycle();
    EXPECT_TRUE(service.queuedIds().empty());
    EXPECT_EQ(database.rows("select * from int_card_import where card_number='5001'").size(), 1u);
    EXPECT_EQ(database.rows("select * from card_validity where card_number='5003'").size(), 2u);
    log = logMessages(site);
    EXPECT_EQ(countOf(log, "Already imported: 5001\n"), 3) << log;
    EXPECT_EQ(countOf(log, "Already imported: 5003\n"), 2) << log;
}

// A journal the program may not trust is set aside and a new one started,
// whose visitors are looked up before their import; a journal that cannot
// take a visitor's line (here full: a file-size limit below it) holds every
// new import back, red and said once, until it can.
TEST_P(EndToEnd, AJournalThatCannotBeTrustedOrWrittenImportsNoVisitorTwice)
{
    VisitorServiceProcess& service = serve();
    // Something that is no journal stands in its place.
    std::filesystem::remove(site.file("movik.journal"));
    ASSERT_TRUE(std::filesystem::create_directory(site.file("movik.journal")));
    Window window(site);

    window.cycle();
    service.addVisitors(R"([
  {"VisitorId":"V-4","VisitStart":"2026-05-01T09:30:00Z","VisitEnd":"2026-05-01T15:00:00Z","CardNumber":"5004"},
  {"VisitorId":"V-5","VisitStart":"2026-05-01T09:30:00Z","VisitEnd":"2026-05-01T15:00:00Z","CardNumber":"5005"}])");
    window.cycle();

    EXPECT_TRUE(service.queuedIds().empty());
    EXPECT_EQ(service.acknowledgements(), 5);
    EXPECT_EQ(database.rows("select * from card_validity").size(), 5u);
    std::string log = logMessages(site);
    EXPECT_EQ(countOf(log, "<Journal>"), 1) << log;
    EXPECT_EQ(countOf(log, ": set aside as " + site.file("movik.journal.untrusted-")), 1) << log;
    EXPECT_EQ(window.light(), lime);
    EXPECT_EQ(judgeStatus(site.path(), StatusLimits{}, secondsNow()).state, MonitorState::Warning)
        << "until a person removes what was set aside";

    // Full: the journal is above the limit, the log and the status below it.
    std::string many;
    for (int i = 0; i < 2000; ++i)
        many += "V-old-" + std::to_string(i) + "\t9" + std::to_string(i) +
                "\t20260501173000\t20260501230000\t1\t" + std::to_string(secondsNow()) + "\n";
    writeFile(site.file("movik.journal"), readFile(site.file("movik.journal")) + many);
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    struct rlimit full = limit;
    full.rlim_cur = 64 * 1024;
    service.addVisitors(R"([
  {"VisitorId":"V-6","VisitStart":"2026-05-01T09:30:00Z","VisitEnd":"2026-05-01T15:00:00Z","CardNumber":"5006"}])");
    Window again(site);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &full), 0);
    again.cycle();
    again.cycle();
    ::setrlimit(RLIMIT_FSIZE, &limit);
    EXPECT_EQ(service.queuedIds(), std::vector<std::string>{"V-6"});
    EXPECT_EQ(database.rows("select * from card_validity").size(), 5u) << "no row without its journal line";
    EXPECT_EQ(again.light(), red);
    log = logMessages(site);
    EXPECT_EQ(countOf(log, " - no visitor is imported until it can be written again"), 1) << log;
    EXPECT_NE(readFile(site.file("movik.status")).find("\njournal=failed\njournal_reason="),
              std::string::npos);
    EXPECT_EQ(judgeStatus(site.path(), StatusLimits{}, secondsNow()).state, MonitorState::Critical);

    again.cycle();
    EXPECT_TRUE(service.queuedIds().empty());
    EXPECT_EQ(database.rows("select * from card_validity where card_number='5006'").size(), 1u);
    EXPECT_EQ(again.light(), lime);
}

// Cards no JSON writer would send, cards that are empty or hold a control
// character, and a visit that ends before it starts reach no statement.
TEST_P(EndToEnd, HostileCardsAndBackwardVisitsStayQueued)
{
    VisitorServiceProcess& service = serve();
    service.answerPollsWith(hostileVisitorsAnswer());
    Window window(site);

    window.cycle();

    EXPECT_EQ(database.cardRows("5001"), "A|5001|5001|Visitor-5001|Visitor|Visit_Acc|20260701|20260702| "
                                         "5001|20260701170000|20260701170000|N|")
        << "equal start and end stay as they were";
    EXPECT_EQ(database.rows("select * from card_validity").size(), 1u);
    EXPECT_TRUE(database.rows("select * from cards").empty()) << "the table is still there";
    EXPECT_EQ(service.acknowledgements(), 1);
    const std::string log = logMessages(site);
    for (const std::string& line : hostileVisitorRefusals())
        EXPECT_EQ(countOf(log, line + "  Error - failed (DX)\n"), 1) << line << log;
    EXPECT_EQ(window.memo(), "> Updating Card: 5001\n  OK");
}

TEST_P(EndToEnd, APendingVisitorOfACrashIsImportedOnce)
{
    VisitorServiceProcess& service = serve();
    // A crash came after V-1's commit and before V-2's: both were written
    // pending, only V-1's rows are there.
    std::string error;
    ASSERT_TRUE(database.exec("insert into int_card_import(operation_code,staff_number,card_number,name,"
                              "Department,access_level,starting_date,expiry_date) values('A','5001','5001',"
                              "'Visitor-5001','Visitor','Visit_Acc','20260501','20260502')",
                              error))
        << error;
    ASSERT_TRUE(database.exec("insert into card_validity(card_number,start_dtm,expiry_dtm,status) "
                              "values('5001','20260501173000','20260501230000','N')",
                              error))
        << error;
    writeFile(site.file("movik.journal"), "V-1\t5001\t20260501173000\t20260501230000\tp\t1800000000\n"
                                          "V-2\t5002\t20270101040000\t20270101060000\tp\t1800000000\n");
    Window window(site);

    window.cycle();

    EXPECT_TRUE(service.queuedIds().empty());
    for (const std::string card : {"5001", "5002", "5003"})
        EXPECT_EQ(database.rows("select * from card_validity where card_number='" + card + "'").size(), 1u)
            << card;
    EXPECT_EQ(database.rows("select * from int_card_import").size(), 3u);
    const std::string log = logMessages(site);
    EXPECT_EQ(countOf(log, "Already imported: 5001\nQ.Ack - 5001\n"), 1) << log;
    EXPECT_EQ(countOf(log, "Vlist.DX: 5002 imported\nQ.Ack - 5002\n"), 1) << log;
    const std::string journal = readFile(site.file("movik.journal"));
    EXPECT_EQ(countOf(journal, "\t1\t"), 3) << journal;

    // The journal deleted while the program runs: written anew from what it
    // holds, it no longer knows everyone, so a visitor whose rows are there
    // already (imported before) is acknowledged, never imported twice.
    std::filesystem::remove(site.file("movik.journal"));
    ASSERT_TRUE(database.exec("insert into card_validity(card_number,start_dtm,expiry_dtm,status) "
                              "values('5009','20260501173000','20260501230000','N')",
                              error))
        << error;
    service.addVisitors(R"([{"VisitorId":"V-9","VisitStart":"2026-05-01T09:30:00Z",)"
                        R"("VisitEnd":"2026-05-01T15:00:00Z","CardNumber":"5009"}])");
    window.cycle();
    EXPECT_TRUE(service.queuedIds().empty());
    EXPECT_EQ(database.rows("select * from card_validity where card_number='5009'").size(), 1u);
    EXPECT_EQ(countOf(logMessages(site), "Already imported: 5009\nQ.Ack - 5009\n"), 1) << logMessages(site);
}

TEST_P(EndToEnd, AnswerNotReadyTurnsRed)
{
    VisitorServiceProcess& service = serve();
    Window window(site);

    // Half an answer, then a pause: curl still has the file open for writing.
    service.setMode(R"({"pollStallMs":4000})");
    window.cycle();
    EXPECT_EQ(window.light(), red);
    EXPECT_EQ(countOf(logMessages(site), "<GetRes>"), 1);

    // Each case starts once the last one's curl has ended, so no late answer
    // lands in the next cycle.
    ASSERT_TRUE(waitForLaunchedChildren());

    // No answer at all within the wait.
    service.setMode(R"({"pollStallMs":0,"pollDelayMs":4000})");
    window.cycle();
    EXPECT_EQ(window.light(), red);
    EXPECT_TRUE(database.rows("select * from int_card_import").empty());
}

// What a refused certificate or proxy says, and what a monitor makes of it:
// no poll can work until a person acts on a certificate, while a proxy may
// come back by itself.
TEST(EndToEndRoute, RefusedCertificatesAndProxiesGiveTheirReasons)
{
    enum Fault {
        UntrustedAuthority,
        WrongHostName,
        UnreadableAuthority,
        ProxyStopped,
        ProxyPassword,
        TunnelPassword
    };
    const struct
    {
        Fault fault;
        const char* logged;
        MonitorState state;
    } rows[] = {
        {UntrustedAuthority, "Poll failed: curl 60: the service's certificate is not trusted\n",
         MonitorState::Critical},
        {WrongHostName, "Poll failed: curl 60: the service's certificate is not trusted\n",
         MonitorState::Critical},
        {UnreadableAuthority, "Poll failed: curl 77: could not read the trusted certificates\n",
         MonitorState::Critical},
        {ProxyStopped, "Poll failed: curl 7: could not connect to the proxy http://movik:***@127.0.0.1:",
         MonitorState::Warning},
        {ProxyPassword,
         "Poll failed: the service refused the token in _$wak, or the proxy the credentials in "
         "ProxyServer (HTTP 401): ",
         MonitorState::Critical},
        {TunnelPassword,
         "refused the tunnel to the service (HTTP 401): check the credentials in ProxyServer\n",
         MonitorState::Critical},
    };
    for (const auto& row : rows) {
        const bool https = row.fault <= UnreadableAuthority || row.fault == TunnelPassword;
        ServiceRoute route(https ? Route::Https : Route::Proxy);
        TestProxy tunnel;
        VisitorServiceProcess service(route.serviceArguments());
        WindowSite site;
        ASSERT_TRUE(site.createSqlite());
        std::string lines = route.settingsLines();
        std::optional<TestCertificates> other;
        std::optional<ScopedEnvironment> trust;
        if (row.fault == UntrustedAuthority) {
            other.emplace();
            trust.emplace("CURL_CA_BUNDLE", other->caFile());
        } else if (row.fault == UnreadableAuthority) {
            trust.emplace("CURL_CA_BUNDLE", site.file("no-such-authority.pem"));
        } else if (row.fault == ProxyStopped) {
            route.proxy()->stop();
        } else if (row.fault == ProxyPassword) {
            lines = "ProxyServer=" + route.proxy()->address("wrong") + "\r\n";
        } else if (row.fault == TunnelPassword) {
            lines = "ProxyServer=" + tunnel.address("wrong") + "\r\n";
        }
        // The certificate names localhost, not its address.
        if (row.fault == WrongHostName)
            lines = "CurlURL=https://127.0.0.1:" + std::to_string(service.tlsPort()) + "/\r\n";
        writeSiteFiles(site, service, site.database, "");
        const std::string settings = readFile(site.file("movik.ini"));
        writeFile(site.file("movik.ini"), "[Options]\r\n" + lines + settings.substr(11) + "Debug=1\r\n");
        {
            Window window(site);
            window.cycle();
            EXPECT_EQ(window.light(), red) << row.logged;
        }
        EXPECT_EQ(countOf(logMessages(site), row.logged), 1) << row.logged << "\n" << logMessages(site);
        EXPECT_EQ(countOf(logMessages(site), TestProxy::Password), 0) << logMessages(site);
        EXPECT_EQ(judgeStatus(site.path(), StatusLimits{}, secondsNow()).state, row.state) << row.logged;
        EXPECT_EQ(service.acknowledgements(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, EndToEnd,
                         ::testing::Values(JobCase{Engine::Sqlite, Route::Http},
                                           JobCase{Engine::Postgresql, Route::Http},
                                           JobCase{Engine::Mariadb, Route::Http},
                                           JobCase{Engine::Sqlite, Route::Https},
                                           JobCase{Engine::Sqlite, Route::Proxy}),
                         [](const auto& info) { return jobCaseName(info.param); });

namespace {

// A site on a server of its own, which the test stops and starts.
class EndToEndServer : public ::testing::TestWithParam<Engine>, protected ServedSite
{
protected:
    void SetUp() override
    {
        if (!server->start(error))
            MOVIK_SERVER_UNAVAILABLE(GetParam(), error);
        ASSERT_TRUE(site.createOn(*server));
    }

    std::unique_ptr<TestServer> server = makeTestServer(GetParam());
    std::string error;
};

} // namespace

// The server goes down while visitors wait: those imported before are
// still acknowledged, the new ones wait with one line for the outage, not
// again at the next cycle, and all are imported once it is back.
TEST_P(EndToEndServer, DatabaseDownWhileVisitorsWait)
{
    VisitorServiceProcess& service = serve({"--ack", "refuse"});
    Window window(site);
    ASSERT_NE(logMessages(site).find("DB Open - OK"), std::string::npos);
    window.cycle();
    ASSERT_EQ(database.rows("select * from int_card_import").size(), 3u);

    service.setMode(R"({"ack":"normal"})");
    service.addVisitors(R"([
  {"VisitorId":"V-4","VisitStart":"2026-05-01T09:30:00Z","VisitEnd":"2026-05-01T15:00:00Z","CardNumber":"5004"},
  {"VisitorId":"V-5","VisitStart":"2026-05-01T09:30:00Z","VisitEnd":"2026-05-01T15:00:00Z","CardNumber":"5005"},
  {"VisitorId":"V-6","VisitStart":"2026-05-01T09:30:00Z","VisitEnd":"2026-05-01T15:00:00Z","CardNumber":"5006"}])");
    ASSERT_TRUE(server->stop(error)) << error;
    window.cycle();
    EXPECT_EQ((service.queuedIds()), (std::vector<std::string>{"V-4", "V-5", "V-6"}))
        << "the known ones need no database to be acknowledged";
    std::string log = logMessages(site);
    EXPECT_EQ(countOf(log, "Already imported: "), 3) << log;
    // One visitor meets the outage; the others wait without a line each.
    EXPECT_EQ(countOf(log, "  Error - failed (DX)\n"), 1) << log;
    EXPECT_EQ(countOf(log, "\n2 visitors left queued for the next cycle: the database is not reachable\n"), 1)
        << log;
    EXPECT_EQ(window.light(), red) << "nothing could be imported";

    // The same outage at the next cycle: its reasons are not logged again.
    window.cycle();
    EXPECT_EQ(window.light(), red);
    log = logMessages(site);
    EXPECT_EQ(countOf(log, "Database unreachable: "), 1) << log;
    EXPECT_EQ(countOf(log, "left queued for the next cycle"), 1) << log;

    ASSERT_TRUE(server->start(error)) << error;
    window.cycle();
    EXPECT_EQ(window.light(), lime);
    log = logMessages(site);
    EXPECT_EQ(countOf(log, "Database reachable again\n"), 1) << log;
    EXPECT_EQ(countOf(log, "No visitors left queued\n"), 1) << log;
    EXPECT_TRUE(service.queuedIds().empty());
    EXPECT_EQ(service.acknowledgements(), 9);
    ASSERT_TRUE(database.reopen(error)) << error;
    EXPECT_EQ(database.rows("select * from int_card_import").size(), 6u);
    EXPECT_EQ(database.rows("select * from card_validity").size(), 6u);
}

INSTANTIATE_TEST_SUITE_P(Engines, EndToEndServer, ::testing::Values(Engine::Postgresql, Engine::Mariadb),
                         [](const auto& info) { return engineName(info.param); });

TEST(EndToEndProgram, JournalOutlivesTheProgram)
{
    VisitorServiceProcess service({"--ack", "refuse"});
    service.addVisitors(threeVisitors);
    PollingSite site(service, "AckWaitMSec=1000\r\nPollWaitMSec=1000\r\n");
    DortexTestDatabase& database = site.database;

    // Killed once the three imports have been refused their acknowledgement.
    runProgramUntil(site, [&] { return service.acknowledgements() >= 3; });
    ASSERT_EQ(database.rows("select * from int_card_import").size(), 3u);

    service.setMode(R"({"ack":"normal"})");
    runProgramUntil(site, [&] { return countOf(logMessages(site), "Q.Ack - 5003\n") > 0; });

    EXPECT_TRUE(service.queuedIds().empty());
    EXPECT_EQ(database.rows("select * from int_card_import").size(), 3u);
    EXPECT_EQ(database.rows("select * from card_validity").size(), 3u);
    std::string log = logMessages(site);
    for (const std::string card : {"5001", "5002", "5003"}) {
        EXPECT_EQ(countOf(log, "Vlist.DX: " + card + " imported\n"), 1) << log;
        EXPECT_EQ(countOf(log, "Already imported: " + card + "\nQ.Ack - " + card + "\n"), 1) << log;
    }
}

// Started from a directory of its own, as a service manager starts it.
TEST(EndToEndProgram, AHugeCardIsRefusedAndTheProgramStaysResponsive)
{
    VisitorServiceProcess service({"--poll", "huge-card"});
    service.addVisitors(twoVisitorsJson);
    PollingSite site(service);
    SiteProgram program(site);
    program.start();
    // The huge card comes last in the answer: a stop right after the
    // visitors beside it were acknowledged would come before its turn.
    const std::string refusal = "<VListDX>Visitor V-huge has a card number of 10485760 bytes (at most 255)\n";
    for (int i = 0; i < 600 && logMessages(site).find(refusal) == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(service.queuedIds().empty()) << "the visitors beside it were imported";
    EXPECT_EQ(program.terminate(10000), 0) << "ended well within 10 s";

    const std::string log = logMessages(site);
    EXPECT_NE(log.find(refusal), std::string::npos);
    EXPECT_NE(log.find("--- MOVIK stopped ---"), std::string::npos);
    for (const std::string file : {"MOVIK.log", "movik.journal"})
        for (const std::string& line : splitLines(readFile(site.file(file))))
            EXPECT_LE(line.size(), 4096u) << file;
    EXPECT_TRUE(std::filesystem::exists(site.file("movik.status")));
    // Started from another directory, it kept to its own.
    EXPECT_TRUE(std::filesystem::exists(site.file("_$WAVL")));
    EXPECT_FALSE(std::filesystem::exists(program.workingDirectory().file("_$WAVL")));
    EXPECT_FALSE(std::filesystem::exists(program.workingDirectory().file("MOVIK.log")));
}

TEST(EndToEndProgram, ALongCycleKeepsItsStatusFreshAndStopsBetweenVisitors)
{
    VisitorServiceProcess service;
    service.generateVisitors(400);
    service.setMode(R"({"ackDelayMs":60})");
    PollingSite site(service, "AckWaitMSec=2000\r\n");
    SiteProgram program(site);
    program.start();
    // The first cycle starts 3 s after the window shows and takes far
    // longer than 10 s; its status is written while it runs.
    auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < 300 && service.acknowledgements() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_GT(service.acknowledgements(), 0);
    std::this_thread::sleep_for(std::chrono::seconds(12));
    const std::string status = readFile(site.file("movik.status"));
    EXPECT_NE(status, "") << "written during the cycle";
    EXPECT_EQ(status.find("imports=0\n"), std::string::npos) << status;
    ASSERT_FALSE(service.queuedIds().empty()) << "the cycle is still running";

    EXPECT_EQ(program.terminate(5000), 0) << "ended after the visitor in hand";
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
    const std::size_t imported = site.database.rows("select * from card_validity").size();
    // A stop that came during an acknowledgement's wait ended its curl: that
    // visitor stays queued, and the journal holds it as imported, so the
    // next start acknowledges it without a second import.
    std::size_t cutShort = 0;
    for (const std::string& line : splitLines(readFile(site.file("movik.journal"))))
        for (const std::string& id : service.queuedIds())
            cutShort += line.rfind(id + "\t", 0) == 0 && line.find("\t0\t") != std::string::npos;
    EXPECT_LE(cutShort, 1u);
    EXPECT_EQ(imported + service.queuedIds().size() - cutShort, 400u)
        << "each imported visitor acknowledged, the rest queued";
    EXPECT_GT(service.queuedIds().size(), 0u);
    EXPECT_NE(logMessages(site).find("--- MOVIK stopped ---"), std::string::npos);
}

TEST(EndToEndWindow, WhatAGroupMemberPlantsIsNotWrittenThrough)
{
    VisitorServiceProcess service;
    service.addVisitors(threeVisitors);
    PollingSite site(service);
    // A member of the directory's group (the installed layout's) prepares:
    // links from the names an older version wrote through to a file of the
    // program's user, a directory where the header's temporary file went,
    // a leftover of a crash, and a journal of their own listing the waiting
    // visitors as imported (trusted, they would be acknowledged without
    // rows; as root it is another user's, otherwise every user may write it).
    std::filesystem::remove(site.file("movik.journal"));
    const std::string planted = "V-1\t5001\t20260501173000\t20260501230000\t0\t1800000000\n"
                                "V-2\t5002\t20261231200000\t20261231220000\t0\t1800000000\n";
    writeFile(site.file("movik.journal"), planted);
    EXPECT_EQ(::geteuid() == 0 ? ::chown(site.file("movik.journal").c_str(), 65534, 65534)
                               : ::chmod(site.file("movik.journal").c_str(), 0666),
              0);
    writeFile(site.file("victim"), "keep");
    for (const char* name : {"movik.status.tmp", "movik.journal.tmp"})
        std::filesystem::create_symlink(site.file("victim"), site.file(name));
    std::filesystem::create_directory(site.file("_$WAH.tmp"));
    writeFile(site.file("movik.status.tmp-Xy12ab"), "left by a crash");
    std::filesystem::permissions(site.path(), std::filesystem::perms::group_write,
                                 std::filesystem::perm_options::add);
    Window window(site);
    window.cycle();

    EXPECT_TRUE(service.queuedIds().empty());
    EXPECT_EQ(service.requests()[0].header("Authorization"), "Bearer test-token");
    EXPECT_EQ(readFile(site.file("victim")), "keep");
    EXPECT_EQ(std::filesystem::status(site.file("victim")).permissions(),
              std::filesystem::status(site.file("dortex.db")).permissions());
    for (const char* name : {"movik.status.tmp", "movik.journal.tmp", "movik.status.tmp-Xy12ab"})
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(site.file(name)))) << name;
    // Each visitor with its rows; the journal neither trusted nor touched
    // but set aside, a journal of the program's own in its place, and a
    // monitor told until a person removes it.
    EXPECT_EQ(site.database.rows("select * from card_validity").size(), 3u);
    std::string aside;
    for (const auto& entry : std::filesystem::directory_iterator(site.path()))
        if (entry.path().filename().string().rfind("movik.journal.untrusted-", 0) == 0)
            aside = entry.path().string();
    EXPECT_EQ(readFile(aside), planted);
    EXPECT_EQ(window.light(), lime);
    const std::string status = readFile(site.file("movik.status"));
    EXPECT_NE(status.find("\npoll=ok\n"), std::string::npos) << status;
    EXPECT_NE(status.find("\njournal=ok\n"), std::string::npos) << status;
    EXPECT_EQ(countOf(logMessages(site), "is not the program's own"), 1) << logMessages(site);
    EXPECT_EQ(judgeStatus(site.path(), StatusLimits{}, secondsNow()).state, MonitorState::Warning);
    EXPECT_EQ(countOf(logMessages(site), "The program directory "), 0) << "the group is trusted";
}
