// The Windows program as a site gets it: movik.exe unpacked from the zip,
// run under Wine on a virtual display, against the visitor service on
// loopback, with the real curl and real databases reached through ODBC.
// tools/test-windows prepares the Wine prefix and the display and names the
// zip (MOVIK_WINDOWS_ZIP), the installers (MOVIK_WINDOWS_MSI, _NEXT) and the
// Windows curl.exe (MOVIK_CURL_EXE).
#include "PostgresServer.h"
#include "ServiceRoute.h"
#include "SiteFixtures.h"
#include "TempDir.h"
#include "VisitorServiceProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

using namespace movik::test;
namespace fs = std::filesystem;

namespace {

const char* const caption = "ZUN Visitor - Dortex Interface";

std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

// Where a Linux file is for a Windows program under Wine.
std::string windowsPath(const std::string& path)
{
    std::string result = "Z:" + path;
    for (char& c : result)
        if (c == '/')
            c = '\\';
    return result;
}

// Checks done every 200 ms until it holds; false after the hang guard.
bool eventually(const std::function<bool()>& done, int guardSeconds = 120)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(guardSeconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return true;
}

// Runs a command and gives its exit status (-1 when it did not end
// normally); its output goes to the file output, or nowhere.
int run(std::vector<std::string> arguments, const std::string& directory = {}, const std::string& output = {})
{
    return runProgram(std::move(arguments), directory, output);
}

// A program under Wine in its own directory, started with it as the
// current directory, as a shortcut starts it. Ended with the object.
class WineProcess
{
public:
    WineProcess(const std::string& directory, std::string exe)
    {
        std::string wine = "wine";
        char* argv[] = {wine.data(), exe.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
        const int failed = posix_spawnp(&m_pid, "wine", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        if (failed != 0)
            throw std::runtime_error("cannot start wine " + exe);
    }
    ~WineProcess()
    {
        if (m_pid <= 0)
            return;
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    WineProcess(const WineProcess&) = delete;
    WineProcess& operator=(const WineProcess&) = delete;

private:
    pid_t m_pid = -1;
};

// Which curl.exe a site runs: the Windows curl.exe built from Debian's
// source (tools/build-curl-windows), the sites' own path, or a link to the
// Linux curl, which Wine starts without a process handle.
enum class Curl { Windows, Linux };

// A site's program directory made from the zip, in a folder of the given
// name (UTF-8) or the test's temporary directory itself.
class WineSite
{
public:
    explicit WineSite(Curl curl = Curl::Windows, const std::string& folder = {})
        : path(folder.empty() ? dir.path() : dir.file(folder + "/"))
    {
        const std::string zip = environment("MOVIK_WINDOWS_ZIP");
        fs::create_directories(path);
        if (zip.empty() || run({"unzip", "-q", zip, "-d", path}) != 0)
            throw std::runtime_error("cannot unpack the Windows zip (MOVIK_WINDOWS_ZIP=" + zip + ")");
        fs::create_directory(file("curl"));
        if (curl == Curl::Linux)
            fs::create_symlink("/usr/bin/curl", file("curl/curl.exe"));
        else
            fs::copy_file(environment("MOVIK_CURL_EXE"), file("curl/curl.exe"));
    }
    ~WineSite()
    {
        // A hanging tool may outlive the program that started it.
        for (pid_t pid : liveTools())
            kill(pid, SIGKILL);
    }

    std::string file(const std::string& name) const { return path + name; }

    // movik.ini polling at once, with curl.exe from toolDirectory and
    // further settings lines.
    void configure(const std::string& url, const std::string& settingsLines,
                   const std::string& toolDirectory = "curl")
    {
        writeFile(file("movik.ini"), "[Options]\r\nCurlPath=" + windowsPath(file(toolDirectory)) +
                                         "\r\nCurlURL=" + url + "\r\nDebug=1\r\nAutoPoll=1\r\n" +
                                         settingsLines);
        writeFile(file("_$wak"), std::string(VisitorServiceProcess::DefaultToken) + "\r\n");
    }

    // The alias "Morvane" as an ODBC connection string, for the database
    // the test made with DortexTestDatabase.
    void odbcAlias(const std::string& connectionString, const std::string& extraLines = {})
    {
        writeFile(file("aliases.ini"),
                  "[Morvane]\r\nDriver=odbc\r\nDatabase=" + connectionString + "\r\n" + extraLines);
    }

    std::string log() const { return logMessages(path); }

    // The site's database through ODBC: an SQLite file in the test's
    // directory, or a database on the shared PostgreSQL server with the
    // login movik-mktab.exe writes. False, with the reason, when no server
    // can be had.
    bool useDatabase(Engine engine, std::string& reason);

    // The site's curl.exe processes still alive, found by the test's
    // directory in their command lines.
    std::vector<pid_t> liveTools() const
    {
        const std::string mark = fs::path(dir.path()).parent_path().filename().string();
        std::vector<pid_t> pids;
        DIR* proc = opendir("/proc");
        while (dirent* entry = readdir(proc)) {
            const std::string cmdline = readFile(std::string("/proc/") + entry->d_name + "/cmdline");
            if (cmdline.find(mark) != std::string::npos && cmdline.find("curl.exe") != std::string::npos &&
                cmdline.find("movik.exe") == std::string::npos)
                pids.push_back(std::atoi(entry->d_name));
        }
        closedir(proc);
        return pids;
    }

    // The sandbox and its database; the program directory is inside it.
    Site dir;
    const std::string path; // the program directory, ending with its separator
    DortexTestDatabase& database = dir.database;
};

// The ODBC connection string of the test's database: the SQLite file, or
// the server's socket and the database on it. The login of a PostgreSQL
// database comes from the credentials file that movik-mktab.exe writes.
std::string odbcConnection(const DortexTestDatabase& database)
{
    const std::string section = database.odbcAliasSection();
    const std::size_t at = section.find("Database=") + 9;
    return section.substr(at, section.find('\n', at) - at);
}

// The login as movik-mktab.exe writes it: the PostgreSQL test server trusts
// every login, MariaDB's root has no password.
void writeLogin(const WineSite& site, const std::string& user = "postgres",
                const std::string& password = "unused-password")
{
    ASSERT_EQ(run({"wine", "movik-mktab.exe", user, password}, site.path), 0);
    ASSERT_EQ(fs::file_size(site.file("morvane.tab")), 1024u);
}

// A site with an SQLite database through ODBC.
struct SqliteSite : WineSite
{
    explicit SqliteSite(Curl curl = Curl::Windows, const std::string& folder = {}) : WineSite(curl, folder)
    {
        std::string error;
        useDatabase(Engine::Sqlite, error);
    }
};

bool WineSite::useDatabase(Engine engine, std::string& reason)
{
    if (engine == Engine::Sqlite) {
        if (const ::testing::AssertionResult created = dir.createSqlite(); !created)
            throw std::runtime_error(created.message());
        odbcAlias(odbcConnection(database));
        return true;
    }
    TestServer* server = sharedServer(engine, reason);
    if (server == nullptr)
        return false;
    if (const ::testing::AssertionResult created = dir.createOn(*server); !created)
        throw std::runtime_error(created.message());
    const std::string user = engine == Engine::Mariadb ? "root" : "postgres";
    writeLogin(*this, user, engine == Engine::Mariadb ? "" : "unused-password");
    odbcAlias(odbcConnection(database), "User Name=" + user + "\r\n");
    return true;
}

// The screen as ImageMagick's import gives it, as a binary PPM.
struct Screen
{
    int width = 0;
    int height = 0;
    std::string pixels;

    std::array<int, 3> at(int x, int y) const
    {
        const std::size_t i = 3 * (static_cast<std::size_t>(y) * width + x);
        return {static_cast<unsigned char>(pixels[i]), static_cast<unsigned char>(pixels[i + 1]),
                static_cast<unsigned char>(pixels[i + 2])};
    }
    // How many pixels of the rectangle are dark (text, outlines).
    int dark(int left, int top, int w, int h) const
    {
        int n = 0;
        for (int y = top; y < top + h; ++y)
            for (int x = left; x < left + w; ++x) {
                auto p = at(x, y);
                n += p[0] + p[1] + p[2] < 200;
            }
        return n;
    }
};

bool grabScreen(const TempDir& dir, Screen& screen)
{
    const std::string file = dir.file("screen.ppm");
    if (run({"import", "-window", "root", "-depth", "8", file}) != 0)
        return false;
    const std::string png = environment("MOVIK_WINE_SCREENSHOT");
    if (!png.empty())
        run({"convert", file, png});
    const std::string ppm = readFile(file);
    // "P6\n<width> <height>\n255\n" and the pixels.
    std::size_t pos = 0;
    auto word = [&]() {
        while (pos < ppm.size() && std::isspace(static_cast<unsigned char>(ppm[pos])))
            ++pos;
        std::size_t start = pos;
        while (pos < ppm.size() && !std::isspace(static_cast<unsigned char>(ppm[pos])))
            ++pos;
        return ppm.substr(start, pos - start);
    };
    if (word() != "P6")
        return false;
    screen.width = std::stoi(word());
    screen.height = std::stoi(word());
    word();
    screen.pixels = ppm.substr(pos + 1);
    return screen.pixels.size() == 3u * screen.width * screen.height;
}

// Finds the status light by its fill: the first pixel of that colour from
// the top left, which must be the inside corner of a size by size square
// (17 at 96 DPI) with a one-pixel black outline all round. Gives the
// square's top left corner.
bool findLight(const Screen& screen, std::array<int, 3> fill, int& left, int& top, int size = 17)
{
    for (int y = 1; y + size - 1 < screen.height; ++y)
        for (int x = 1; x + size - 1 < screen.width; ++x) {
            if (screen.at(x, y) != fill)
                continue;
            left = x - 1;
            top = y - 1;
            for (int i = 0; i < size; ++i)
                for (int j = 0; j < size; ++j) {
                    const bool outline = i == 0 || j == 0 || i == size - 1 || j == size - 1;
                    const auto want = outline ? std::array<int, 3>{0, 0, 0} : fill;
                    if (screen.at(left + i, top + j) != want)
                        return false;
                }
            return true;
        }
    return false;
}

// A site with the engine's database through ODBC and three visitors queued:
// each engine, and on SQLite each route to the service: HTTPS (whose
// certificate the Schannel curl.exe under Wine does not check at all, so
// only that the job works is asserted) and a proxy that asks for a password.
class WineEndToEnd : public ::testing::TestWithParam<JobCase>
{
protected:
    void SetUp() override
    {
        std::string error;
        if (!site.useDatabase(GetParam().engine, error))
            MOVIK_SERVER_UNAVAILABLE(GetParam().engine, error);
        service.addVisitors(threeVisitors);
    }
    // The settings lines of the route, and further ones.
    std::string settings(const std::string& lines) const { return route.settingsLines() + lines; }

    WineSite site;
    DortexTestDatabase& database = site.database;
    ServiceRoute route{GetParam().route};
    VisitorServiceProcess service{route.serviceArguments()};
};

} // namespace

TEST(WindowsZip, HoldsBothProgramsAndTheSiteFiles)
{
    WineSite site;
    for (const char* name : {"movik.exe", "movik-mktab.exe", "README.txt", "movik.ini.example",
                             "aliases.ini.example", "docs/database.md"})
        EXPECT_TRUE(fs::exists(site.file(name))) << name;
    const std::string aliases = readFile(site.file("aliases.ini.example"));
    EXPECT_NE(aliases.find(";Driver=odbc\r\n"), std::string::npos) << "commented, with Windows line ends";
    EXPECT_NE(aliases.find("ODBC Driver 18 for SQL Server"), std::string::npos);
    EXPECT_NE(readFile(site.file("movik.ini.example")).find("[Options]\r\n"), std::string::npos);

    // What Windows loads with movik.exe: only KnownDLLs, always taken from
    // the system folder, and the manifest's common controls (odbc32 later).
    const std::string imports = site.file("imports.txt");
    EXPECT_EQ(
        run({"sh", "-c", "x86_64-w64-mingw32-objdump -p movik.exe | sed -n 's/^\\s*DLL Name: //p' | sort -f"},
            site.path, imports),
        0);
    EXPECT_EQ(readFile(imports),
              "ADVAPI32.dll\nCOMCTL32.dll\nGDI32.dll\nKERNEL32.dll\nmsvcrt.dll\nSHELL32.dll\nUSER32.dll\n");
}

// Three visitors, one of whose cards is issued already: the other two are
// imported with their exact rows and acknowledged once, the issued one is
// refused at every poll and stays queued. The window shows a lime light.
TEST_P(WineEndToEnd, VisitorsImportedOnceAndAnIssuedCardRefused)
{
    std::string error;
    ASSERT_TRUE(database.exec("insert into cards(card_number) values('5002')", error)) << error;
    site.configure(service.baseUrl(), settings("PollWaitMSec=2000\r\nAckWaitMSec=3000\r\n"));

    // The setup check as a site runs it (cmd.exe keeps the exit status only
    // through "start /wait"): all passes, with or without a login file.
    EXPECT_EQ(
        run({"timeout", "120", "wine", "cmd", "/c", "start /wait movik.exe --check & exit %ERRORLEVEL%"},
            site.path),
        0);
    EXPECT_FALSE(fs::exists(site.file("MOVIK.log"))) << "the check writes no log";

    WineProcess program(site.path, "movik.exe");
    ASSERT_TRUE(eventually([&] { return service.acknowledgements() >= 2; })) << site.log();
    const int pollsThen = service.polls();
    ASSERT_TRUE(eventually([&] { return service.polls() >= pollsThen + 2; })) << site.log();

    EXPECT_EQ(database.cardRows("5001"), "A|5001|5001|Visitor-5001|Visitor|Visit_Acc|20260501|20260502| "
                                         "5001|20260501173000|20260501230000|N|");
    EXPECT_EQ(database.cardRows("5003"), "A|5003|5003|Visitor-5003|Visitor|Visit_Acc|20260601|20260603| "
                                         "5003|20260601150000|20260603150000|N|");
    EXPECT_EQ(database.cardRows("5002"), " ");
    EXPECT_EQ(service.queuedIds(), std::vector<std::string>{"V-2"});
    EXPECT_EQ(service.acknowledgements(), 2);
    const std::string log = site.log();
    EXPECT_NE(log.find("DB Open - OK"), std::string::npos) << log;
    for (const std::string card : {"5001", "5003"}) {
        EXPECT_EQ(countOf(log, "Vlist.DX: " + card + " imported\n"), 1) << log;
        EXPECT_EQ(countOf(log, "Q.Ack - " + card + "\n"), 1) << log;
    }
    EXPECT_GE(countOf(log, "Already issued: 5002\n"), 2) << log;
    for (const ReceivedRequest& request : service.requests())
        EXPECT_EQ(request.header("Via").find("tinyproxy") != std::string::npos,
                  GetParam().route == Route::Proxy);
    // A monitoring agent's command, its output handed in as a file.
    const std::string status = site.dir.file("status.txt");
    EXPECT_EQ(run({"wine", "movik.exe", "--status"}, site.path, status), 1);
    EXPECT_EQ(readFile(status).rfind("MOVIK WARNING - 1 visitor stuck in the queue since ", 0), 0u)
        << readFile(status);

    Screen screen;
    ASSERT_TRUE(grabScreen(site.dir, screen));
    int left = 0;
    int top = 0;
    ASSERT_TRUE(findLight(screen, {0, 255, 0}, left, top)) << "no lime light with a black outline";
    // Memo1 is 8 pixels left of the light and 296 above it: white, with the
    // cards' lines in it.
    const int memoLeft = left - 8;
    const int memoTop = top - 296;
    ASSERT_GE(memoLeft, 0);
    ASSERT_GE(memoTop, 0);
    EXPECT_EQ(screen.at(memoLeft + 250, memoTop + 280), (std::array<int, 3>{255, 255, 255}));
    EXPECT_GT(screen.dark(memoLeft + 2, memoTop + 2, 501, 285), 50) << "no text in Memo1";
    // "Automatic Poll" and "Clear" to the light's right, on the same line.
    EXPECT_GT(screen.dark(left + 296 + 16, top, 81, 17), 20) << "no caption beside CheckBox1";
    EXPECT_GT(screen.dark(left + 408 + 4, top + 4, 67, 17), 10) << "no caption on Button4";
    EXPECT_EQ(run({"xdotool", "search", "--name", std::string("^") + caption + "$"}), 0);
}

// Cards no JSON writer would send and a visit that ends before it starts
// reach no statement: the visitors stay queued, named in the log, and the
// table the broken card aimed at is still there. The Windows program's only
// database path is ODBC.
TEST_P(WineEndToEnd, HostileCardsAndBackwardVisitsStayQueued)
{
    service.answerPollsWith(hostileVisitorsAnswer());
    site.configure(service.baseUrl(), settings("PollWaitMSec=2000\r\nAckWaitMSec=3000\r\n"));

    WineProcess program(site.path, "movik.exe");
    ASSERT_TRUE(eventually([&] { return service.polls() >= 2; })) << site.log();

    EXPECT_EQ(database.cardRows("5001"), "A|5001|5001|Visitor-5001|Visitor|Visit_Acc|20260701|20260702| "
                                         "5001|20260701170000|20260701170000|N|");
    EXPECT_EQ(database.rows("select * from card_validity").size(), 1u);
    EXPECT_TRUE(database.rows("select * from cards").empty()) << "the table is still there";
    const std::string log = site.log();
    for (const std::string& line : hostileVisitorRefusals())
        EXPECT_GE(countOf(log, line + "  Error - failed (DX)\n"), 1) << line << log;
}

INSTANTIATE_TEST_SUITE_P(Odbc, WineEndToEnd,
                         ::testing::Values(JobCase{Engine::Sqlite, Route::Http},
                                           JobCase{Engine::Postgresql, Route::Http},
                                           JobCase{Engine::Mariadb, Route::Http},
                                           JobCase{Engine::Sqlite, Route::Https},
                                           JobCase{Engine::Sqlite, Route::Proxy}),
                         [](const auto& info) { return jobCaseName(info.param); });

// Visitors queued while the database is down stay queued; once it is back
// they are imported and acknowledged without a restart.
TEST(WineEndToEndPostgres, DatabaseDownAndBack)
{
    PostgresServer server;
    std::string error;
    if (!server.start(error))
        MOVIK_POSTGRES_UNAVAILABLE(error);
    WineSite site;
    ASSERT_TRUE(site.dir.createOn(server));
    DortexTestDatabase& database = site.database;
    writeLogin(site);
    VisitorServiceProcess service;
    site.configure(service.baseUrl(), "PollWaitMSec=2000\r\nAckWaitMSec=3000\r\n");
    site.odbcAlias(odbcConnection(database), "User Name=postgres\r\n");

    WineProcess program(site.path, "movik.exe");
    ASSERT_TRUE(eventually([&] { return site.log().find("DB Open - OK") != std::string::npos; }))
        << site.log();
    ASSERT_TRUE(server.stop(error)) << error;
    service.addVisitors(threeVisitors);
    const int pollsThen = service.polls();
    ASSERT_TRUE(eventually([&] { return service.polls() >= pollsThen + 2; })) << site.log();
    EXPECT_EQ(service.queuedIds().size(), 3u);
    EXPECT_EQ(service.acknowledgements(), 0);

    ASSERT_TRUE(server.start(error)) << error;
    ASSERT_TRUE(eventually([&] { return service.queuedIds().empty(); })) << site.log();
    ASSERT_TRUE(database.reopen(error)) << error;
    EXPECT_EQ(database.rows("select * from int_card_import").size(), 3u);
    EXPECT_EQ(database.rows("select * from card_validity").size(), 3u);
    EXPECT_EQ(service.acknowledgements(), 3);
}

// Another session holds the tables locked: each cycle's wait for them ends
// at the session's bound, so polls go on while the visitors stay queued, and
// once the lock is gone they are imported without a restart.
TEST(WineEndToEndMariadb, ALockedTableIsABoundedWait)
{
    WineSite site;
    std::string error;
    if (!site.useDatabase(Engine::Mariadb, error))
        MOVIK_SERVER_UNAVAILABLE(Engine::Mariadb, error);
    ASSERT_TRUE(
        site.database.exec("lock tables int_card_import write, card_validity write, cards write", error))
        << error;
    VisitorServiceProcess service;
    service.addVisitors(threeVisitors);
    site.configure(service.baseUrl(), "PollWaitMSec=2000\r\nAckWaitMSec=3000\r\n");

    WineProcess program(site.path, "movik.exe");
    ASSERT_TRUE(eventually([&] { return service.polls() >= 2; }, 60)) << site.log();
    EXPECT_EQ(service.queuedIds().size(), 3u);
    std::string log = site.log();
    // Named as what it is, once, and the status says so.
    EXPECT_GE(countOf(log, "Lock wait timeout exceeded"), 1) << log;
    // (The first statement of a new site's journal is the look-up in card_validity.)
    EXPECT_EQ(countOf(log,
                      "\nDatabase busy: the table card_validity stayed locked for 10 s; the visitors stay "
                      "queued\n2 visitors left queued for the next cycle: the database is busy\n"),
              1)
        << log;
    EXPECT_EQ(countOf(log, "Database unreachable"), 0) << log;
    EXPECT_NE(readFile(site.file("movik.status")).find("\ndatabase=locked\n"), std::string::npos);

    ASSERT_TRUE(site.database.exec("unlock tables", error)) << error;
    ASSERT_TRUE(eventually([&] { return service.queuedIds().empty(); }, 60)) << site.log();
    EXPECT_EQ(site.database.rows("select * from card_validity").size(), 3u);
}

// The Linux curl, which Wine starts without a process handle: every wait
// runs to its bound, so forty visitors make a long cycle. A WM_CLOSE ends
// the acknowledgement's wait in hand at once and the cycle after that
// visitor: every visitor that left the queue has its rows, the rest stay
// queued, and the stop is logged.
TEST(WineEndToEndSqlite, ACloseDuringALongCycleEndsItAfterTheVisitorInHand)
{
    SqliteSite site(Curl::Linux);
    DortexTestDatabase& database = site.database;
    VisitorServiceProcess service;
    service.generateVisitors(40);
    site.configure(service.baseUrl(), "PollWaitMSec=1000\r\nAckWaitMSec=30000\r\n");

    WineProcess program(site.path, "movik.exe");
    ASSERT_TRUE(eventually([&] { return service.acknowledgements() >= 1; })) << site.log();
    // taskkill without /f asks the window to close, as a shutdown script does.
    EXPECT_EQ(run({"wine", "taskkill", "/im", "movik.exe"}), 0);
    EXPECT_TRUE(eventually([&] { return countOf(site.log(), "--- MOVIK stopped ---") == 1; }, 10))
        << site.log();
    const std::size_t queued = service.queuedIds().size();
    EXPECT_GT(queued, 0u) << "the rest of the list stays queued";
    EXPECT_EQ(database.rows("select * from card_validity").size(), 40u - queued);
}

// With a process handle the waits are only bounds: five visitors whose
// curl.exe answers at once are imported and acknowledged long before the
// first of their 30 s bounds would be over.
TEST(WineCurl, WaitsEndWhenCurlEnds)
{
    SqliteSite site;
    VisitorServiceProcess service;
    service.generateVisitors(5);
    site.configure(service.baseUrl(), "PollWaitMSec=30000\r\nAckWaitMSec=30000\r\n");

    WineProcess program(site.path, "movik.exe");
    ASSERT_TRUE(eventually([&] { return service.polls() >= 1; })) << site.log();
    EXPECT_TRUE(eventually([&] { return service.queuedIds().empty(); }, 20)) << site.log();
    // The last line is written once its curl.exe has ended, after the service had the request.
    EXPECT_TRUE(eventually([&] { return countOf(site.log(), "Q.Ack - ") == 5; }, 5)) << site.log();
    // Held open while it runs, its folder cannot be renamed away (Wine keeps
    // this for the folder itself, NTFS for the folders above it too).
    const std::string folder = windowsPath(site.path.substr(0, site.path.size() - 1));
    EXPECT_NE(run({"wine", "cmd", "/c", "move", folder, folder + "-moved"}), 0);
    EXPECT_TRUE(fs::exists(site.file("movik.exe")));
}

// A service that takes requests and never answers them: the launcher ends
// the last tool on an answer file before it starts the next, so at most two
// curl.exe run (a poll and an acknowledgement); closing the program ends
// them, and removes the header file. The setup check leaves none behind.
TEST(WineCurl, ANeverAnsweringServiceKeepsTwoCurlsAtMostAndNoneAfterClose)
{
    WineSite site;
    VisitorServiceProcess service({"--poll-delay", "3600000"});
    // Through a proxy that asks for a password, which no command line shows.
    TestProxy proxy;
    site.configure(service.baseUrl(), "PollWaitMSec=100\r\nProxyServer=" + proxy.address() + "\r\n");

    WineProcess program(site.path, "movik.exe");
    for (int poll = 1; poll <= 3; ++poll) {
        ASSERT_TRUE(eventually([&] { return service.polls() >= poll; })) << site.log();
        EXPECT_LE(site.liveTools().size(), 2u) << "after poll " << poll;
        for (pid_t tool : site.liveTools())
            EXPECT_EQ(readFile("/proc/" + std::to_string(tool) + "/cmdline").find(TestProxy::Password),
                      std::string::npos);
    }
    EXPECT_NE(service.requests()[0].header("Via").find("tinyproxy"), std::string::npos);
    EXPECT_EQ(run({"wine", "taskkill", "/im", "movik.exe"}), 0);
    EXPECT_TRUE(eventually([&] { return countOf(site.log(), "--- MOVIK stopped ---") == 1; }, 15))
        << site.log();
    EXPECT_TRUE(eventually([&] { return site.liveTools().empty(); }, 15)) << site.liveTools().size();
    EXPECT_TRUE(
        eventually([&] { return !fs::exists(site.file("_$WAH")) && !fs::exists(site.file("_$WAP")); }, 15))
        << "owner-only, removed";

    service.setMode(R"({"pollDelayMs":0})");
    for (int check = 0; check < 3; ++check)
        run({"timeout", "120", "wine", "movik.exe", "--check"}, site.path);
    for (const auto& entry : fs::directory_iterator(site.path))
        EXPECT_NE(entry.path().filename().string().rfind("_$WAH", 0), 0u) << entry.path();
}

// What the Windows program says when the way to the service fails: a
// proxy that is not there, a proxy that refuses its password, and a
// service that answers its list with a failing status, which is never
// imported.
TEST(WineCurl, AStoppedProxyARefusedPasswordAndAFailingStatusGiveTheirReasons)
{
    const struct
    {
        const char* fault;
        const char* logged;
    } rows[] = {
        {"stopped proxy", "Poll failed: curl 7: could not connect to the proxy http://movik:***@127.0.0.1:"},
        {"refused password",
         "Poll failed: the service refused the token in _$wak, or the proxy the credentials "
         "in ProxyServer (HTTP 401): "},
        {"failing status", "Poll failed: the service is busy or broken (HTTP 500): [{\"VisitorId\""},
    };
    for (const auto& row : rows) {
        SqliteSite site;
        VisitorServiceProcess service;
        service.addVisitors(threeVisitors);
        TestProxy proxy;
        const std::string fault = row.fault;
        std::string lines;
        if (fault == "stopped proxy") {
            lines = "ProxyServer=" + proxy.address() + "\r\n";
            proxy.stop();
        } else if (fault == "refused password") {
            lines = "ProxyServer=" + proxy.address("wrong") + "\r\n";
        } else {
            service.setMode(R"({"pollStatus":500})");
        }
        site.configure(service.baseUrl(), lines);
        WineProcess program(site.path, "movik.exe");
        EXPECT_TRUE(eventually([&] { return countOf(site.log(), row.logged) == 1; }, 60)) << row.fault << "\n"
                                                                                          << site.log();
        EXPECT_EQ(site.log().find(TestProxy::Password), std::string::npos) << site.log();
        EXPECT_EQ(site.database.rows("select * from card_validity").size(), 0u) << row.fault;
    }
}

// Acknowledgements answered 700 ms late with a wait of 500 ms: each late
// tool is ended before the next request on its file, so no answer is read
// as the next visitor's, and no "Q.Ack" is credited to anyone.
TEST(WineCurl, ALateAcknowledgementIsNotCreditedToTheNextVisitor)
{
    SqliteSite site;
    DortexTestDatabase& database = site.database;
    VisitorServiceProcess service({"--ack-delay", "700"});
    service.generateVisitors(6);
    site.configure(service.baseUrl(), "AckWaitMSec=500\r\n");

    WineProcess program(site.path, "movik.exe");
    ASSERT_TRUE(eventually([&] { return service.acknowledgements() >= 6 && service.polls() >= 2; }))
        << site.log();
    EXPECT_EQ(countOf(site.log(), "Q.Ack - "), 0) << site.log();
    EXPECT_EQ(database.rows("select * from card_validity").size(), 6u);
}

// Acknowledgements refused for a while, then accepted: the visitors are
// acknowledged again from the journal, never imported again.
TEST(WineCurl, RefusedThenAcceptedAcknowledgementsGiveOneRowPairPerVisitor)
{
    SqliteSite site;
    DortexTestDatabase& database = site.database;
    VisitorServiceProcess service({"--ack", "refuse"});
    service.addVisitors(threeVisitors);
    site.configure(service.baseUrl(), "");

    WineProcess program(site.path, "movik.exe");
    ASSERT_TRUE(eventually([&] { return service.acknowledgements() >= 6; })) << site.log();
    service.setMode(R"({"ack":"normal"})");
    ASSERT_TRUE(eventually([&] { return service.queuedIds().empty(); })) << site.log();
    for (const std::string card : {"5001", "5002", "5003"}) {
        EXPECT_EQ(database.rows("select * from int_card_import where card_number='" + card + "'").size(), 1u);
        EXPECT_EQ(database.rows("select * from card_validity where card_number='" + card + "'").size(), 1u);
    }
}

// movik.exe killed again and again while it imports: every visitor ends up
// with exactly one row pair and leaves the queue.
TEST(WineCurl, KilledDuringImportsLosesHalfWritesAndDoublesNothing)
{
    SqliteSite site;
    DortexTestDatabase& database = site.database;
    VisitorServiceProcess service({"--ack-delay", "50"});
    service.generateVisitors(40);
    site.configure(service.baseUrl(), "");
    for (int kill = 1; kill <= 5 && !service.queuedIds().empty(); ++kill) {
        const int before = service.acknowledgements();
        WineProcess program(site.path, "movik.exe");
        ASSERT_TRUE(eventually([&] { return service.acknowledgements() >= before + 3; })) << site.log();
    }
    {
        WineProcess program(site.path, "movik.exe");
        ASSERT_TRUE(eventually([&] { return service.queuedIds().empty(); })) << site.log();
    }
    EXPECT_EQ(database.rows("select card_number from card_validity group by card_number").size(), 40u);
    EXPECT_EQ(database.rows("select * from card_validity").size(), 40u);
    EXPECT_EQ(database.rows("select * from int_card_import").size(), 40u);
}

// A program folder named outside the PC's ANSI code page (1252 here): the
// program starts, logs, imports, and the service receives each identifier
// byte for byte as it sent it.
TEST(WineCurl, AFolderNamedOutsideTheCodePageWorks)
{
    SqliteSite site(Curl::Windows, "\xe8\xae\xbf\xe5\xae\xa2"); // 访客
    DortexTestDatabase& database = site.database;
    VisitorServiceProcess service;
    service.addVisitors(R"([
  {"VisitorId":"V-\u00e9","VisitStart":"2026-05-01T09:30:00Z","VisitEnd":"2026-05-01T15:00:00Z","CardNumber":"5001"},
  {"VisitorId":"V-\u00c1","VisitStart":"2026-05-01T09:30:00Z","VisitEnd":"2026-05-01T15:00:00Z","CardNumber":"5002"}])");
    site.configure(service.baseUrl(), "");

    WineProcess program(site.path, "movik.exe");
    ASSERT_TRUE(eventually([&] { return service.queuedIds().empty(); })) << site.log();
    std::vector<std::string> bodies;
    for (const auto& r : service.requests())
        if (r.method == "DELETE")
            bodies.push_back(r.body);
    // In either order: an acknowledgement whose curl.exe was too slow to
    // send it before its wait ended is sent again at the next poll.
    std::sort(bodies.begin(), bodies.end());
    EXPECT_EQ(bodies, (std::vector<std::string>{"[\"V-\xc3\x81\"]", "[\"V-\xc3\xa9\"]"})) << site.log();
    EXPECT_NE(site.log().find("DB Open - OK"), std::string::npos) << site.log();
    EXPECT_EQ(database.rows("select * from card_validity").size(), 2u);
}

// The window at 96, 144 and 192 DPI (Wine's LogPixels): laid out at 96 and
// scaled, so the light keeps its outline all round at its scaled size and
// "Automatic Poll" grows with its font: a window that kept its 96-DPI
// pixels while the font grew would cut the caption at the control's edge.
TEST(WineScreen, CaptionsWholeAndTheLightOutlinedAtEveryDpi)
{
    VisitorServiceProcess service;
    struct Dpi
    {
        static int set(int dpi)
        {
            return run({"wine", "reg", "add", "HKCU\\Control Panel\\Desktop", "/v", "LogPixels", "/t",
                        "REG_DWORD", "/d", std::to_string(dpi), "/f"});
        }
        // The other tests see 96 again, however this one ends.
        ~Dpi() { set(96); }
    } dpiGuard;
    auto setDpi = &Dpi::set;
    int width96 = 0;
    for (int dpi : {96, 144, 192}) {
        ASSERT_EQ(setDpi(dpi), 0);
        auto scaled = [dpi](int pixels) { return (pixels * dpi + 48) / 96; };
        WineSite site;
        site.configure(service.baseUrl(), "");
        WineProcess program(site.path, "movik.exe");
        ASSERT_TRUE(eventually([&] { return service.polls() >= 1; })) << site.log();
        Screen screen;
        int left = 0;
        int top = 0;
        ASSERT_TRUE(eventually(
            [&] {
                return grabScreen(site.dir, screen) && findLight(screen, {0, 255, 0}, left, top, scaled(17));
            },
            30))
            << dpi << " DPI: no lime light of " << scaled(17) << " pixels with its outline";
        // The caption's width: its first to its last dark column, right of
        // the box, inside the control.
        const int boxLeft = left + scaled(320) - scaled(24);
        int first = -1;
        int last = -1;
        for (int x = boxLeft + scaled(16); x < boxLeft + scaled(97); ++x) {
            if (screen.dark(x, top, 1, scaled(17)) == 0)
                continue;
            first = first < 0 ? x : first;
            last = x;
        }
        ASSERT_GE(first, 0) << dpi << " DPI: no caption beside CheckBox1";
        const int width = last - first + 1;
        if (dpi == 96)
            width96 = width;
        // Drawn narrower where its font is too wide (down to four fifths),
        // never cut short; whether it fits is measured by the window's test.
        EXPECT_GE(width * 100, width96 * dpi * 75 / 96) << dpi << " DPI: \"Automatic Poll\" is " << width
                                                        << " pixels wide, " << width96 << " at 96 DPI: cut";
    }
}

namespace {

// A site's own files in directory with their bytes.
std::map<std::string, std::string> siteFilesOf(const std::string& directory)
{
    std::map<std::string, std::string> files;
    for (const char* name : {"movik.ini", "aliases.ini", "morvane.tab", "_$wak", "MOVIK.log", "movik.journal",
                             "movik.status", "dortex.db"})
        files[name] = readFile(directory + name);
    return files;
}

int msiexec(const std::string& action, const std::string& msi,
            const std::vector<std::string>& properties = {})
{
    std::vector<std::string> command = {"timeout", "300", "wine", "msiexec", action, msi, "/qn"};
    command.insert(command.end(), properties.begin(), properties.end());
    return run(command);
}

// How many MOVIK entries Programs (Apps & features) lists.
int programsEntries(const TempDir& scratch)
{
    int entries = 0;
    for (const char* root : {"HKCU", "HKLM"}) {
        run({"wine", "reg", "query",
             std::string(root) + "\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall", "/s"},
            {}, scratch.file("uninstall.txt"));
        entries += countOf(readFile(scratch.file("uninstall.txt")), "DisplayName    REG_SZ    MOVIK\r\n");
    }
    return entries;
}

} // namespace

// The installer as a site uses it, silently: per-user into the account's
// %LOCALAPPDATA%\MOVIK with a Start-menu and a Startup shortcut; a site set
// up there passes its check; a newer build (the same tree, one build number
// on, so other bytes) upgrades it to one entry in Programs, also when
// installed again, with no stray file; an older one is refused; uninstalling
// removes the programs and shortcuts; the site's files stay byte for byte
// through every step. Wine's installer knows no Restart Manager: over a
// running MOVIK it ends with 3010, and the new program is in place once Wine
// restarts.
TEST(WindowsInstaller, InstallUpgradeDowngradeAndUninstallKeepTheSitesFiles)
{
    const std::string msi = environment("MOVIK_WINDOWS_MSI");
    const std::string next = environment("MOVIK_WINDOWS_MSI_NEXT");
    const std::string nextExe = readFile(environment("MOVIK_WINDOWS_EXE_NEXT"));
    ASSERT_FALSE(msi.empty() || next.empty() || nextExe.empty())
        << "MOVIK_WINDOWS_MSI, MOVIK_WINDOWS_MSI_NEXT and MOVIK_WINDOWS_EXE_NEXT";
    const std::string user = environment("USER").empty() ? "root" : environment("USER");
    const std::string profile = environment("WINEPREFIX") + "/drive_c/users/" + user + "/";
    const std::string installed = profile + "AppData/Local/MOVIK/";
    const std::string menu = profile + "AppData/Roaming/Microsoft/Windows/Start Menu/Programs/";
    TempDir scratch;

    ASSERT_EQ(msiexec("/i", msi), 0);
    for (const char* name : {"movik.exe", "movik-mktab.exe", "README.txt", "movik.ini.example",
                             "aliases.ini.example", "docs/database.md"})
        EXPECT_TRUE(fs::exists(installed + name)) << name;
    EXPECT_TRUE(fs::exists(menu + "MOVIK.lnk"));
    EXPECT_TRUE(fs::exists(menu + "StartUp/MOVIK.lnk"));
    EXPECT_NE(readFile(installed + "movik.exe"), nextExe) << "the two builds differ";

    // A site in the installed folder.
    VisitorServiceProcess service;
    DortexTestDatabase database;
    std::string error;
    ASSERT_TRUE(database.createSqlite(scratch, "dortex.db", error)) << error;
    fs::copy_file(scratch.file("dortex.db"), installed + "dortex.db");
    writeFile(installed + "movik.ini",
              "[Options]\r\nCurlPath=" +
                  windowsPath(fs::path(environment("MOVIK_CURL_EXE")).parent_path().string()) +
                  "\r\nCurlURL=" + service.baseUrl() + "\r\n");
    writeFile(installed + "_$wak", std::string(VisitorServiceProcess::DefaultToken) + "\r\n");
    writeFile(installed + "aliases.ini",
              "[Morvane]\r\nDriver=odbc\r\nDatabase=Driver=SQLite3;Database=" + installed + "dortex.db\r\n");
    for (const char* name : {"morvane.tab", "MOVIK.log", "movik.journal", "movik.status"})
        writeFile(installed + name, std::string("the site's ") + name + "\r\n");
    EXPECT_EQ(
        run({"timeout", "120", "wine", "cmd", "/c", "start /wait movik.exe --check & exit %ERRORLEVEL%"},
            installed),
        0);
    const auto site = siteFilesOf(installed);
    std::vector<std::string> folder;
    for (const auto& entry : fs::directory_iterator(installed))
        folder.push_back(entry.path().filename().string());
    std::sort(folder.begin(), folder.end());
    auto expectOneNewMovik = [&](const char* step) {
        EXPECT_EQ(programsEntries(scratch), 1) << step;
        EXPECT_EQ(readFile(installed + "movik.exe"), nextExe) << step << ": the new program in place";
        std::vector<std::string> now;
        for (const auto& entry : fs::directory_iterator(installed))
            now.push_back(entry.path().filename().string());
        std::sort(now.begin(), now.end());
        EXPECT_EQ(now, folder) << step << ": no stray file";
        for (const auto& [name, bytes] : site)
            EXPECT_EQ(readFile(installed + name), bytes) << step << ": " << name;
    };

    ASSERT_EQ(msiexec("/i", next, {"STARTWITHWINDOWS=0"}), 0) << "upgraded";
    expectOneNewMovik("the upgrade");
    EXPECT_FALSE(fs::exists(menu + "StartUp/MOVIK.lnk")) << "left out on request";
    EXPECT_EQ(msiexec("/i", next, {"STARTWITHWINDOWS=0"}), 0) << "the same version again";
    expectOneNewMovik("the same version again");
    EXPECT_NE(msiexec("/i", msi), 0) << "an older version is refused";
    expectOneNewMovik("the refused downgrade");

    ASSERT_EQ(msiexec("/x", next), 0);
    for (const char* name : {"movik.exe", "movik-mktab.exe", "README.txt", "docs/database.md"})
        EXPECT_FALSE(fs::exists(installed + name)) << name;
    EXPECT_FALSE(fs::exists(menu + "MOVIK.lnk"));
    EXPECT_EQ(programsEntries(scratch), 0);
    for (const auto& [name, bytes] : site)
        EXPECT_EQ(readFile(installed + name), bytes) << name;

    // An upgrade while MOVIK runs: its program is in use.
    ASSERT_EQ(msiexec("/i", msi), 0);
    {
        WineProcess running(installed, "movik.exe");
        ASSERT_TRUE(eventually([&] { return fs::exists(installed + "movik.lock"); }));
        // 3010, a restart needed; a Unix exit status keeps its low byte only.
        const int upgraded = msiexec("/i", next);
        EXPECT_EQ(upgraded, 3010 % 256);
        std::cerr << "upgraded while MOVIK runs: msiexec exit status " << upgraded << " (3010)\n";
    }
    // Wine puts a file in use in place when it restarts.
    EXPECT_EQ(run({"wine", "wineboot", "-r"}), 0);
    run({"wineserver", "-w"});
    EXPECT_EQ(programsEntries(scratch), 1);
    EXPECT_EQ(readFile(installed + "movik.exe"), nextExe) << "the new program after the restart";
    EXPECT_EQ(msiexec("/x", next), 0);
}
