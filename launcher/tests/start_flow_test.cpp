// The launcher as the user starts it: the real program in a package folder
// of its own, a fake daemon beside it that records what it was given, and
// stand-ins for xdg-mime and xdg-open on PATH that record their arguments.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <csignal>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <pwd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "release_signing.hpp"
#include "support/child_port.hpp"
#include "velvary/launcher/daemon_child.hpp"
#include "velvary/launcher/start_flow.hpp"
#include "velvary/platform/process.hpp"
#include "velvary/platform/job.hpp"
#include "velvary/platform/process_group_job.hpp"

namespace velvary::launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A file that cannot be opened reads as an empty string, not as an error. Conditions passed to
// eventually() rely on this: they can compare a log that another process has not created yet.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Replaces what the file held. The temporary stream is destroyed at the end of the statement,
// which flushes and closes it, so a process spawned afterwards reads the whole text.
void write_text(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// The stream creates the file without an execute bit, so the mode is set afterwards to 0744: the
// owner may run it, group and others may read it. The body follows the interpreter line directly
// and brings its own newline.
void write_script(const fs::path& path, const std::string& body) {
    write_text(path, "#!/bin/sh\n" + body);
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

// A port nobody listens on now, for the daemon to bind (see child_port.hpp).
std::uint16_t free_port() { return net::testing::child_loopback_port(); }

// Connects fd to 127.0.0.1:port and says whether something listens there. A
// port of the ephemeral range nobody listens on can still "connect": the
// kernel may pick that very port as the source and join the socket to itself,
// which is no listener.
bool connect_to_listener(int fd, std::uint16_t port) {
    // The caller owns fd and closes it, whatever the result. After a failed connect the socket
    // should not be used for another try; the polling test opens a new one each time.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
    sockaddr_in own{};
    socklen_t size = sizeof own;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &size);
    return own.sin_port != address.sin_port;
}

// Waits for a condition that another process brings about, bounded.
template <typename F>
bool eventually(F condition, std::chrono::seconds limit = 30s) {
    // A steady clock, so a change of the system time neither shortens nor stretches the wait.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition runs before the deadline is looked at, so one that already holds costs no
    // sleep, and one that comes true during the last 20 ms sleep still counts. It runs many times,
    // so side effects in it must bear repeating.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// What one run of the fake daemon wrote down about its start: its working folder, what came in on
// stdin, and its environment. Fields the record lacks stay empty.
struct Record {
    std::string cwd;
    std::string stdin_hex;
    std::map<std::string, std::string> env;
};

// Reads the line forms "cwd=...", "stdin=..." and "env NAME=value"; lines with another beginning
// are passed over. If a field or name occurs twice, the later line wins. A last line without a
// newline is still read.
Record parse_record(const std::string& text) {
    Record record;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        if (line.starts_with("cwd=")) record.cwd = line.substr(4);
        if (line.starts_with("stdin=")) record.stdin_hex = line.substr(6);
        if (line.starts_with("env ")) {
            const auto eq = line.find('=');
            record.env[line.substr(4, eq - 4)] = line.substr(eq + 1);
        }
        start = end + 1;
    }
    return record;
}

// The code stays -1 when the launcher could not be spawned or waited for, which matches none of
// the exit codes the tests expect.
struct Outcome {
    int code = -1;
    std::string err;
};

// Gives each test a package folder, a data folder and a fake daemon's folder under one root that
// is removed afterwards. A test typically writes a plan for the daemon, starts the launcher with
// launch() or command(), and then reads the files, records and logs left behind. The state is kept
// in paths, so a helper that moves the package must update package_ before the next command() is
// built.
class Launcher : public testing::Test {
protected:
    // Shared by the tests of one process. It holds the launcher binary from which SetUp makes its
    // links.
    static inline fs::path shared_;

    static void SetUpTestSuite() {
        // The process id keeps test processes that run at the same time out of each other's
        // folders.
        shared_ = fs::temp_directory_path() / ("velvary-launcher-bin-" + std::to_string(::getpid()));
        fs::create_directories(shared_);
        // The launcher takes its package folder from its own path: it needs a copy.
        std::error_code ec;
        // A hard link saves copying the binary but fails across file systems, for instance when
        // the temporary folder is a mount of its own. The error code form keeps that from
        // throwing, and the copy below takes over.
        fs::create_hard_link(LAUNCHER_PATH, shared_ / "velvary-launcher", ec);
        if (ec) fs::copy_file(LAUNCHER_PATH, shared_ / "velvary-launcher");
    }
    static void TearDownTestSuite() { fs::remove_all(shared_); }

    void SetUp() override {
        root_ = fs::temp_directory_path() /
                ("velvary-launcher-" + std::to_string(::getpid()) + "-" +
                 testing::UnitTest::GetInstance()->current_test_info()->name());
        // An earlier process with the same id may have been stopped before its TearDown; its
        // remains would look like runs and logs of this test.
        fs::remove_all(root_);
        package_ = root_ / "package";
        feed_ = root_ / "feed";
        data_ = root_ / "data";
        runs_ = root_ / "runs";
        bin_ = root_ / "fakebin";
        // data_ and feed_ are not made here. Several tests check that data_ does not exist after a
        // refused start, so creating it in SetUp would break them; feed_ is made with the release
        // that goes into it.
        for (const auto& dir : {package_ / "bin", package_ / "lobbies/hallvora", package_ / "catalog/games", runs_, bin_,
                                root_ / "home", root_ / "tmp"}) {
            fs::create_directories(dir);
        }
        // A hard link is a name of its own, while a symbolic link would be resolved to its target
        // in /proc/<pid>/exe, which launchers_of() compares with the package folder. Both ends lie
        // under the temporary folder, so no copy is needed as a fallback here.
        fs::create_hard_link(shared_ / "velvary-launcher", package_ / "velvary-launcher");
        fs::create_symlink(FAKE_DAEMON_PATH, package_ / "bin/velvary-daemon");
        // exec replaces the shell by sleep, so the lobby is one process and a signal sent to it
        // does not stop at a shell in between.
        write_script(package_ / "lobbies/hallvora/Hallvora", "exec sleep 1000\n");
        write_text(package_ / "lobbies/hallvora/Hallvora.pck", "");
        fs::copy_file(fs::path(SOURCE_DIR) / "catalog/games/fizz-rally.json", package_ / "catalog/games/fizz-rally.json");
        // One log for both fake commands, in the order they ran. The scripts append with >>, which
        // creates the file when it is missing, so a test may delete it to look at later commands
        // alone.
        commands_ = root_ / "commands.log";
        for (const char* name : {"xdg-mime", "xdg-open"}) {
            // $* joins the arguments with spaces, so "xdg-open" with one address is logged as
            // "xdg-open <address>". The log's path is in single quotes and is put in when the
            // script is written.
            write_script(bin_ / name, std::string("echo \"") + name + " $*\" >> '" + commands_.string() + "'\n");
        }
        port_ = free_port();
    }

    void TearDown() override { fs::remove_all(root_); }

    // Line n tells the fake daemon what to do in its run n, counted over all launches of a test. A
    // plan written after one run therefore begins with a line for the run already done. Restarts
    // within one launch use up lines too.
    void plan(const std::string& lines) { write_text(runs_ / "plan", lines); }

    // Builds the options without starting anything. Values in extra replace the defaults of the
    // same name; an empty value sets the variable to nothing, which is not the same as leaving it
    // out with without().
    platform::SpawnOptions command(std::vector<std::string> args,
                                   std::vector<std::pair<std::string, std::string>> extra = {}) {
        platform::SpawnOptions options;
        options.program = (package_ / "velvary-launcher").string();
        options.args = std::move(args);
        // Without this the variables of whoever runs the tests would reach the launcher, and from
        // there the records the tests compare.
        options.clear_env = true;
        // The fake commands come first on PATH and so hide the real xdg-mime and xdg-open;
        // /usr/bin and /bin stay for the programs the scripts call. Home, data and temporary
        // folders all lie under root_, so TearDown removes what a launch leaves in them.
        options.env = {
            {"PATH", bin_.string() + ":/usr/bin:/bin"},
            {"HOME", (root_ / "home").string()},
            {"XDG_DATA_HOME", (root_ / "xdg").string()},
            {"VELVARY_DATA_DIR", data_.string()},
            {"FAKE_DAEMON_DIR", runs_.string()},
            {"ASAN_OPTIONS", "detect_leaks=0"},
            {"TMPDIR", (root_ / "tmp").string()},
        };
        for (auto& kv : extra) {
            // The default goes before the new value comes in, so the list holds the name once. The
            // erase must also come before the move below, which empties kv.
            std::erase_if(options.env, [&](const auto& e) { return e.first == kv.first; });
            options.env.push_back(std::move(kv));
        }
        options.stdin_stream = platform::Stdio::null();
        // Standard output is gathered in one file for the launches of a test, while standard error
        // gets a file per launch, so an Outcome holds the messages of its own launch.
        options.stdout_stream = platform::Stdio::append_to(root_ / "launcher.out");
        options.stderr_stream = platform::Stdio::append_to(errors_file());
        return options;
    }

    // Each call names a new file, starting with launcher-1.err. To read a launch's errors, take
    // the path from its options as run_to_end() does; a second call here would name a file nobody
    // wrote to.
    fs::path errors_file() { return root_ / ("launcher-" + std::to_string(++launches_) + ".err"); }

    // Returns once the launcher has ended. For a launcher that must keep running during the test,
    // spawn command() directly.
    Outcome launch(std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> extra = {}) {
        return run_to_end(command(std::move(args), std::move(extra)));
    }

    // The command without the named variables.
    platform::SpawnOptions without(platform::SpawnOptions options, std::initializer_list<std::string_view> names) {
        // The options came by value, so the caller's own are unchanged. A name that is not in the
        // list is simply passed over.
        for (auto name : names) std::erase_if(options.env, [&](const auto& e) { return e.first == name; });
        return options;
    }

    Outcome run_to_end(platform::SpawnOptions options) {
        const fs::path err = options.stderr_stream.path;
        auto child = platform::spawn(options);
        EXPECT_TRUE(child);
        // Without a child there is nothing to wait for. The default Outcome lets the calling test
        // go on and report its own comparisons as well.
        if (!child) return {};
        auto status = child->wait();
        EXPECT_TRUE(status);
        // The error file is read after wait(), when the launcher has written its last line.
        return {status ? status->shell_code() : -1, read_text(err)};
    }

    // A run that did not happen gives an empty Record, and env.at() on that throws. Tests that
    // expect a run check has_run() first where a clearer failure helps.
    Record run_record(int n) { return parse_record(read_text(runs_ / ("run-" + std::to_string(n) + ".record"))); }
    // Runs are numbered from 1. The record's existence also serves as the sign that the daemon has
    // started, which tests with a running launcher wait for.
    bool has_run(int n) { return fs::exists(runs_ / ("run-" + std::to_string(n) + ".record")); }
    std::string port_arg() const { return std::to_string(port_); }

    // The messages of updater.log, each line checked for its UTC time first.
    std::vector<std::string> update_log() {
        // A missing log gives an empty list. The list covers the whole file, so it grows over the
        // launches of a test.
        std::vector<std::string> messages;
        const std::string text = read_text(data_ / "updater.log");
        std::size_t start = 0;
        while (start < text.size()) {
            const auto end = text.find('\n', start);
            // Unlike parse_record(), a last line without a newline is a failure here: each log
            // entry has to be written complete.
            if (end == std::string::npos) {
                ADD_FAILURE() << "unfinished line in updater.log";
                break;
            }
            const std::string line = text.substr(start, end - start);
            // The prefix is YYYY-MM-DDTHH:MM:SSZ, 20 characters, and a space at index 20, so the
            // message begins at index 21. The size check comes first, which keeps the index
            // accesses in range and asks for at least one character of message.
            const bool timed = line.size() > 21 && line[4] == '-' && line[7] == '-' && line[10] == 'T' &&
                               line[13] == ':' && line[16] == ':' && line[19] == 'Z' && line[20] == ' ';
            EXPECT_TRUE(timed) << line;
            // A line without the time is kept whole, so the comparison in the test shows what was
            // really written.
            messages.push_back(timed ? line.substr(21) : line);
            start = end + 1;
        }
        return messages;
    }

    // An installed package of version 1.0.0, laid out as an installation
    // (<install>/1.0.0 named by <install>/current), and a feed holding 1.1.0:
    // a tar archive of a whole version folder, its daemon the fake one.
    std::vector<std::pair<std::string, std::string>> installed_with_release(bool startable = true) {
        install_ = root_ / "install";
        fs::create_directories(install_);
        // The package moves, so package_ is changed with it: command() takes the launcher's path
        // from there, and the tests their expected paths. Call this function before building a
        // command.
        fs::rename(package_, install_ / "1.0.0");
        package_ = install_ / "1.0.0";
        // The link's target is the bare folder name, relative to install_. current_version()
        // returns that text as it stands, so "1.0.0" and not a full path is what the tests
        // compare.
        fs::create_directory_symlink("1.0.0", install_ / "current");
        testing_support::write_installation(package_, "1.0.0", key_);

        // The new version is put together in a folder of its own, packed, and deleted. Nothing of
        // 1.1.0 is under install_ until the launcher puts it there.
        const fs::path next = root_ / "next";
        for (const auto& dir : {next / "bin", next / "lobbies/hallvora", next / "catalog/games"}) fs::create_directories(dir);
        fs::create_hard_link(shared_ / "velvary-launcher", next / "velvary-launcher");
        // exec makes the fake daemon take the place of the shell, so the process the launcher
        // started is the daemon itself. "$@" hands on the arguments unchanged, those with spaces
        // included.
        write_script(next / "bin/velvary-daemon", std::string("exec '") + FAKE_DAEMON_PATH + "' \"$@\"\n");
        write_script(next / "lobbies/hallvora/Hallvora", "exec sleep 1000\n");
        // A version that cannot start lacks a file of its package.
        if (startable) write_text(next / "lobbies/hallvora/Hallvora.pck", "");
        fs::copy_file(fs::path(SOURCE_DIR) / "catalog/games/fizz-rally.json", next / "catalog/games/fizz-rally.json");
        testing_support::write_installation(next, "1.1.0", key_);
        fs::create_directories(feed_);
        platform::SpawnOptions tar;
        tar.program = "tar";
        // With -C and "." the names in the archive are relative to the version folder and carry no
        // leading "next".
        tar.args = {"-cf", (root_ / "package.tar").string(), "-C", next.string(), "."};
        auto packed = platform::spawn(tar);
        // 1 is "file changed as we read it": another test hard-linked the same
        // launcher meanwhile, which moves only its inode's change time.
        EXPECT_TRUE(packed && packed->wait() && (packed->status()->code() == 0 || packed->status()->code() == 1));
        fs::remove_all(next);
        // The archive is taken into memory and its file deleted, so the release in feed_ is the
        // one copy that remains.
        const std::string bytes = read_text(root_ / "package.tar");
        fs::remove(root_ / "package.tar");
        // publish() puts the package into the feed and returns its entry, which then goes into the
        // release list. A test that wants a package to disagree with its entry changes the file
        // after this.
        testing_support::write_release_list(feed_, {testing_support::publish(feed_, key_, "1.1.0", bytes)});
        // The result goes straight into the extra argument of launch() or command() and points the
        // launcher at the feed.
        return {{"VELVARY_TEST_UPDATE_FEED", feed_.string()}};
    }

    // Empty when the link is missing or cannot be read. The version folder it names need not exist
    // for this.
    std::string current_version() {
        std::error_code ec;
        return fs::read_symlink(install_ / "current", ec).string();
    }

    // Processes running a launcher of this folder (a launcher and its job mode).
    std::vector<pid_t> launchers_of(const fs::path& folder) {
        std::vector<pid_t> found;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator("/proc", ec)) {
            const std::string name = entry.path().filename().string();
            // Folders of processes have names of digits alone; the other entries of /proc are
            // skipped.
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            std::error_code link_ec;
            // Reading the link fails for a process that has just ended or that belongs to another
            // user. The path is then empty and does not match, so such entries drop out without an
            // error.
            if (fs::read_symlink(entry.path() / "exe", link_ec) == folder / "velvary-launcher") {
                found.push_back(std::stoi(name));
            }
        }
        return found;
    }

    // package_ names the version the test launches: root_/package at first, install_/1.0.0 after
    // installed_with_release(). install_ is empty until then.
    fs::path root_, package_, data_, runs_, bin_, commands_, install_;
    fs::path feed_;
    // Made anew for each test, as the fixture object is. The installed version and the release in
    // the feed are both prepared with this one key.
    testing_support::ThrowAwayKey key_;
    // Chosen in SetUp and passed by most tests as the launcher's port argument, so that they do
    // not meet on the default port.
    std::uint16_t port_ = 0;
    int launches_ = 0;
};

TEST_F(Launcher, ArgumentErrorsAreShownAndEndWithOne) {
    // A lone argument is read as a port, a 16-bit number: 65535 is the largest, so "65536" is one
    // too many, and "-1" fails at its sign. The empty string is an argument as well, not a missing
    // one. The link forms cover no link, one argument too many, and a name that cannot be played.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"0"}, "Port must not be zero"},
        {{"65536"}, "number too large to fit in target type"},
        {{"-1"}, "invalid digit found in string"},
        {{""}, "cannot parse integer from empty string"},
        {{"--open-url"}, "Missing Velvary link"},
        {{"--open-url", "velvary://play/fizz-rally", "more"}, "Invalid Velvary link"},
        {{"--open-url", "velvary://play/lobby"}, "Invalid Velvary link"},
    };
    for (const auto& [args, text] : cases) {
        SCOPED_TRACE(text);
        auto outcome = launch(args);
        EXPECT_EQ(outcome.code, 1);
        EXPECT_EQ(outcome.err, "Velvary could not start or close.\n\n" + text + "\n");
    }
    // Bad arguments have to be found before anything else happens: no daemon is started and the
    // data folder is not made.
    EXPECT_FALSE(has_run(1));
    EXPECT_FALSE(fs::exists(data_));
}

TEST_F(Launcher, DataDirectoryMustBeAbsolute) {
    EXPECT_EQ(launch({}, {{"VELVARY_DATA_DIR", "relative/dir"}}).err,
              "Velvary could not start or close.\n\nVELVARY_DATA_DIR must be absolute\n");
    // A variable set to nothing is refused like a relative path. It does not count as unset, which
    // would lead to the XDG folder instead.
    EXPECT_EQ(launch({}, {{"VELVARY_DATA_DIR", ""}}).err,
              "Velvary could not start or close.\n\nVELVARY_DATA_DIR must be absolute\n");
}

TEST_F(Launcher, MissingPackageFileBeforeTheDataDirectory) {
    // The file exists but is empty in SetUp, which is enough for the check of the package; here it
    // is gone.
    fs::remove(package_ / "lobbies/hallvora/Hallvora.pck");
    auto outcome = launch({port_arg()});
    EXPECT_EQ(outcome.code, 1);
    EXPECT_EQ(outcome.err, "Velvary could not start or close.\n\nMissing package file: " +
                               (package_ / "lobbies/hallvora/Hallvora.pck").string() + "\n");
    EXPECT_FALSE(fs::exists(data_));
}

TEST_F(Launcher, FirstStartWritesTheDataFilesAndStartsTheDaemon) {
    plan("exit 0\n");
    // The values given here fall into three groups: names the daemon must not inherit,
    // VELVARY_RESUME_FILE, which the launcher replaces by its own path, and UNRELATED, which has
    // to pass through.
    auto outcome = launch({port_arg()}, {{"VELVARY_TOKEN", "secret"},
                                         {"VELVARY_GAME_ID", "g"},
                                         {"VELVARY", "1"},
                                         {"VELVARY_NO_PREWARM", "1"},
                                         {"VELVARY_NO_LOBBY_WATCH", "1"},
                                         {"VELVARY_RESUME_FILE", "/elsewhere"},
                                         {"UNRELATED", "kept"}});
    EXPECT_EQ(outcome.code, 0) << outcome.err;

    const std::string package = package_.string();
    const std::string data = data_.string();
    // The shelf's one entry, with its keys in alphabetical order and the paths of this package. It
    // is compared byte for byte, so a change of indentation or key order in the writer shows up
    // here.
    const std::string lobby_entry =
        "  {\n"
        "    \"color\": \"#7c5cff\",\n"
        "    \"emoji\": \"\",\n"
        "    \"id\": \"hallvora\",\n"
        "    \"launch\": {\n"
        "      \"args\": [],\n"
        "      \"command\": \"" + package + "/lobbies/hallvora/Hallvora\",\n"
        "      \"cwd\": \"" + package + "/lobbies/hallvora\",\n"
        "      \"env\": {\n"
        "        \"VELVARY_LOBBY_API\": \"1\"\n"
        "      }\n"
        "    },\n"
        "    \"max_players\": 8,\n"
        "    \"min_players\": 1,\n"
        "    \"players\": \"1-8\",\n"
        "    \"title\": \"Hallvora\"\n"
        "  }\n";
    EXPECT_EQ(read_text(data_ / "bundled-lobbies.json"), "[\n" + lobby_entry + "]");
    // Without local games the shelf holds just the bundled lobby and equals bundled-lobbies.json.
    EXPECT_EQ(read_text(data_ / "shelf.json"), "[\n" + lobby_entry + "]");
    EXPECT_EQ(read_text(data_ / "onboarding.json"), "{\"complete\":false}");
    EXPECT_TRUE(fs::exists(data_ / "launcher.lock"));

    ASSERT_TRUE(has_run(1));
    EXPECT_FALSE(has_run(2));
    const Record record = run_record(1);
    EXPECT_EQ(record.cwd, package);
    EXPECT_EQ(record.stdin_hex, "01");
    // These names are checked with their values; others, such as PATH, may be in the record too.
    // The data paths follow VELVARY_DATA_DIR, the catalog and the working folder follow the
    // package.
    const std::map<std::string, std::string> expected = {
        {"VELVARY_ADDR", "127.0.0.1:" + port_arg()},
        {"VELVARY_LIBRARY", data + "/shelf.json"},
        {"VELVARY_CATALOG", package + "/catalog/games"},
        {"VELVARY_INSTALL_DIR", data + "/games"},
        {"VELVARY_PUBLISHED_CATALOG", data + "/published-catalog.json"},
        {"VELVARY_CATALOG_FEED", "https://cloud.velvary.example/v1/game-catalog"},
        {"VELVARY_EXIT_WITH_LOBBY", "1"},
        {"VELVARY_STARTUP_GATE", "1"},
        {"VELVARY_WEB", "1"},
        {"VELVARY_LOBBY_GAME", "hallvora"},
        {"VELVARY_LOBBY_CONFIG", data + "/selected-lobby.json"},
        {"VELVARY_LOCAL_GAMES", data + "/local-games.json"},
        {"VELVARY_BUNDLED_LOBBIES", data + "/bundled-lobbies.json"},
        {"VELVARY_ONBOARDING_FILE", data + "/onboarding.json"},
        {"VELVARY_BROWSER_REQUEST", data + "/onboarding-browser.txt"},
        {"VELVARY_LOG", "info"},
        {"VELVARY_UPDATE_READY_FILE", data + "/update-ready.json"},
        {"VELVARY_RESUME_FILE", data + "/resume.json"},
        {"VELVARY_UPDATE_SPLASH_FILE", data + "/update-splash.flag"},
        {"VELVARY_DATA_DIR", data},
        {"UNRELATED", "kept"},
    };
    // A missing variable is compared as "<unset>", so the test names it and goes on with the rest
    // where at() would throw.
    for (const auto& [name, value] : expected) EXPECT_EQ(record.env.count(name) ? record.env.at(name) : "<unset>", value) << name;
    for (const char* name : {"VELVARY_TOKEN", "VELVARY_GAME_ID", "VELVARY", "VELVARY_NO_PREWARM", "VELVARY_NO_LOBBY_WATCH"}) {
        EXPECT_FALSE(record.env.contains(name)) << name;
    }

    EXPECT_EQ(read_text(data_ / "daemon.log"), "fake daemon run 1\n");
    EXPECT_EQ(read_text(data_ / "daemon-errors.log"), "fake daemon run 1 errors\n");
    // The whole log is this one line: the link type was registered once, and no page was opened.
    EXPECT_EQ(read_text(commands_), "xdg-mime default velvary-launcher.desktop x-scheme-handler/velvary\n");
    EXPECT_NE(read_text(root_ / "xdg/applications/velvary-launcher.desktop")
                  .find("Exec=\"" + package + "/velvary-launcher\" --open-url %u\n"),
              std::string::npos);
}

TEST_F(Launcher, CatalogFeedPassesOnAndLogsRotate) {
    // Two launches, one line each. The second has no feed variable of its own and serves to push
    // the first one's logs aside.
    plan("exit 0\nexit 0\n");
    EXPECT_EQ(launch({port_arg()}, {{"VELVARY_CATALOG_FEED", "https://feed.test/catalog"}}).code, 0);
    EXPECT_EQ(launch({port_arg()}).code, 0);
    EXPECT_EQ(run_record(1).env.at("VELVARY_CATALOG_FEED"), "https://feed.test/catalog");
    // The second start moved the logs of run 1 to the .prev names before its daemon wrote to new
    // ones.
    EXPECT_EQ(read_text(data_ / "daemon.prev.log"), "fake daemon run 1\n");
    EXPECT_EQ(read_text(data_ / "daemon-errors.prev.log"), "fake daemon run 1 errors\n");
    EXPECT_EQ(read_text(data_ / "daemon.log"), "fake daemon run 2\n");
    // A second start is no first start: onboarding.json is not written again.
    fs::remove(data_ / "onboarding.json");
    // The next launch is run 3, so its instruction has to be the third line; the two before it
    // belong to runs that are over.
    plan("exit 0\nexit 0\nexit 0\n");
    EXPECT_EQ(launch({port_arg()}).code, 0);
    EXPECT_FALSE(fs::exists(data_ / "onboarding.json"));
}

TEST_F(Launcher, PlayLinkOfAFirstInstanceGoesIntoOnboarding) {
    plan("exit 0\n");
    fs::create_directories(data_);
    // Onboarding was finished before. The link must open it again and put the game into it, which
    // the comparison below shows: complete goes back to false and the game is named.
    write_text(data_ / "onboarding.json", "{\"complete\":true}");
    write_text(data_ / "onboarding-browser.txt", "left over");
    // There is no port argument here, so the launcher uses its default, 7912, as the record shows.
    // A program that holds this port on the machine makes the test fail.
    EXPECT_EQ(launch({"--open-url", "velvary://play/fizz-rally"}).code, 0);
    EXPECT_EQ(read_text(data_ / "onboarding.json"), "{\"complete\":false,\"game\":\"fizz-rally\"}");
    EXPECT_FALSE(fs::exists(data_ / "onboarding-browser.txt"));
    EXPECT_EQ(run_record(1).env.at("VELVARY_ADDR"), "127.0.0.1:7912");
}

TEST_F(Launcher, DaemonFailureNamesTheErrorLog) {
    // The daemon's own code is not passed on: it ends with 3, the launcher with 1.
    plan("exit 3\n");
    auto outcome = launch({port_arg()});
    EXPECT_EQ(outcome.code, 1);
    EXPECT_EQ(outcome.err, "Velvary could not start or close.\n\nThe Velvary host stopped unexpectedly. See " +
                               (data_ / "daemon-errors.log").string() + "\n");
}

TEST_F(Launcher, ADaemonProgramThatCannotRunIsShownWithTheSystemsError) {
    // No execute bit at all: refused even to root.
    const fs::path program = package_ / "bin/velvary-daemon";
    fs::remove(program);
    write_text(program, "#!/bin/sh\nexit 0\n");
    // Mode 0644. Root may read and write files against their mode, but running one needs at least
    // one execute bit, so the refusal is the same for root.
    fs::permissions(program, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    // The error line and the end of the job come from different processes, so a wrong order might
    // show in some attempts only. The exact comparison in each round also means that every start
    // begins a new error log.
    for (int attempt = 0; attempt < 3; ++attempt) {
        SCOPED_TRACE(attempt);
        auto outcome = launch({port_arg()});
        EXPECT_EQ(outcome.code, 1);
        EXPECT_EQ(outcome.err, "Velvary could not start or close.\n\n" + program.string() + ": Permission denied\n");
        // The same line is in the daemon's error log, every time: it is
        // written before the launcher hears of the error and ends the job.
        EXPECT_EQ(read_text(data_ / "daemon-errors.log"), program.string() + ": Permission denied\n");
    }
}

TEST_F(Launcher, RestartWithThePartyKeepsThePort) {
    // Run 1 leaves a resume file with a lobby in it, run 2 one that is not JSON. Both lead to a
    // restart, and the second must still come up with the lobby hallvora.
    plan("resume {\"lobby\":\"hallvora\"}\nresume not json\nexit 0\n");
    auto outcome = launch({port_arg()});
    EXPECT_EQ(outcome.code, 0) << outcome.err;
    ASSERT_TRUE(has_run(3));
    EXPECT_FALSE(has_run(4));
    for (int run = 1; run <= 3; ++run) {
        const Record record = run_record(run);
        EXPECT_EQ(record.env.at("VELVARY_ADDR"), "127.0.0.1:" + port_arg()) << run;
        EXPECT_EQ(record.env.at("VELVARY_LOBBY_GAME"), "hallvora");
        EXPECT_EQ(record.stdin_hex, "01");
    }
    // The logs rotate with each start of the daemon, also within one launcher. After three runs
    // daemon.prev.log holds run 2, and run 1 is gone.
    EXPECT_EQ(read_text(data_ / "daemon.prev.log"), "fake daemon run 2\n");
}

TEST_F(Launcher, RestartsThatNeverEndAreStopped) {
    std::string lines;
    // Eight lines, though the launcher gives up after run 6, the first start and five restarts.
    // The lines left over show that the launcher's limit ended it and not the end of the plan.
    for (int i = 0; i < 8; ++i) lines += "resume {\"lobby\":\"hallvora\"}\n";
    plan(lines);
    auto outcome = launch({port_arg()});
    EXPECT_EQ(outcome.code, 1);
    EXPECT_EQ(outcome.err, "Velvary could not start or close.\n\n" + std::string(too_many_restarts) + "\n");
    EXPECT_TRUE(has_run(6));
    EXPECT_FALSE(has_run(7));
}

TEST_F(Launcher, SecondInstanceHandsOverOrRefuses) {
    // This run stays until it gets SIGTERM, which keeps the first launcher alive and holding its
    // lock while the others try.
    plan("wait\n");
    auto first_options = command({port_arg()});
    auto first = platform::spawn(first_options);
    ASSERT_TRUE(first);
    // The other launches have to meet a running instance. Without this wait one of them could be
    // the first to take the lock.
    ASSERT_TRUE(eventually([&] { return has_run(1); }));

    auto refused = launch({});
    EXPECT_EQ(refused.code, 1);
    EXPECT_EQ(refused.err, "Velvary could not start or close.\n\nVelvary is already running\n");

    // A request that was not picked up yet is replaced, not kept or added to: the last link
    // clicked counts.
    write_text(data_ / "catalog-request.json", "{\"game\":\"older\"}");
    EXPECT_EQ(launch({"--open-url", "velvary://play/fizz-rally"}).code, 0);
    EXPECT_EQ(read_text(data_ / "catalog-request.json"), "{\"game\":\"fizz-rally\"}");
    // The request is the finished file; no temporary file may stay beside it for the daemon to
    // find.
    for (const auto& entry : fs::directory_iterator(data_)) {
        EXPECT_FALSE(entry.path().extension() == ".tmp") << entry.path();
    }

    // Arguments are read before the lock.
    EXPECT_EQ(launch({"--open-url", "velvary://play/Fizz"}).err,
              "Velvary could not start or close.\n\nInvalid Velvary link\n");

    // The first launcher's xdg-mime line is removed, so the log can be compared as a whole below.
    fs::remove(commands_);
    EXPECT_EQ(launch({"--choose-lobby"}).code, 0);
    // The opener may still be at work when the launcher has returned, so the log is polled.
    EXPECT_TRUE(eventually([&] { return read_text(commands_) == "xdg-open http://127.0.0.1:7913/host/lobby\n"; }))
        << read_text(commands_);
    EXPECT_FALSE(has_run(2));

    // SIGTERM ends the daemon, and the launcher with it.
    ASSERT_TRUE(first->kill(SIGTERM));
    auto status = first->wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code(), 0);
    EXPECT_FALSE(has_run(2));
}

// Started from its desktop entry, the launcher has no VELVARY_DATA_DIR: it
// keeps its files in the XDG data folder, and a play link clicked then
// reaches the launcher that runs.
TEST_F(Launcher, WithOnlyHomeAndXdgTheDataFolderIsTheXdgOne) {
    const fs::path xdg_data = root_ / "xdg/velvary";
    plan("wait\n");
    auto first = platform::spawn(without(command({port_arg()}), {"VELVARY_DATA_DIR"}));
    ASSERT_TRUE(first);
    // This was the first command() of the test, so its errors are in launcher-1.err.
    ASSERT_TRUE(eventually([&] { return has_run(1); })) << read_text(root_ / "launcher-1.err");
    const Record record = run_record(1);
    EXPECT_EQ(record.env.at("VELVARY_LIBRARY"), (xdg_data / "shelf.json").string());
    EXPECT_EQ(record.env.at("VELVARY_INSTALL_DIR"), (xdg_data / "games").string());
    EXPECT_FALSE(record.env.contains("VELVARY_DATA_DIR"));
    EXPECT_TRUE(fs::exists(xdg_data / "launcher.lock"));
    // The fixture's own data folder must stay unmade; otherwise the launcher got its path from
    // somewhere else than the environment given here.
    EXPECT_FALSE(fs::exists(data_));

    // The link as the desktop entry passes it.
    auto link = run_to_end(without(command({"--open-url", "velvary://play/fizz-rally"}), {"VELVARY_DATA_DIR"}));
    EXPECT_EQ(link.code, 0) << link.err;
    EXPECT_EQ(read_text(xdg_data / "catalog-request.json"), "{\"game\":\"fizz-rally\"}");
    EXPECT_FALSE(has_run(2));

    ASSERT_TRUE(first->kill(SIGTERM));
    auto status = first->wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code(), 0);

    // Without XDG_DATA_HOME: the folder under the home.
    plan("exit 0\nexit 0\n");
    // The launcher above has ended and left its record, so this is run 2 and takes the second line
    // of the plan.
    auto home_only = run_to_end(without(command({port_arg()}), {"VELVARY_DATA_DIR", "XDG_DATA_HOME"}));
    EXPECT_EQ(home_only.code, 0) << home_only.err;
    EXPECT_EQ(run_record(2).env.at("VELVARY_LIBRARY"), (root_ / "home/.local/share/velvary/shelf.json").string());
}

// Started with a clean environment, without HOME: the home is the one the
// password database names for the user the launcher runs as (nobody, whose
// home cannot be made, so the start stops there), and a user without an
// entry gets an error that says what is missing.
TEST_F(Launcher, WithoutHomeThePasswordDatabaseNamesTheFolder) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to run the launcher as another user";
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    // Counts up from here until a number has no entry in the password database.
    uid_t stranger = 54321;
    while (::getpwuid(stranger) != nullptr) ++stranger;
    // The stand-in daemon is a link into the build tree, which another user
    // may not reach (a checkout under a 0700 folder): the package gets a
    // daemon of its own, never run, since both starts end before it.
    fs::remove(package_ / "bin/velvary-daemon");
    write_script(package_ / "bin/velvary-daemon", "exit 1\n");
    // Starts the launcher through setpriv under another user id. The supplementary groups of root
    // are dropped with --clear-groups, so the launcher has just the rights of that user and the
    // given group.
    const auto as_user = [&](uid_t uid) {
        auto options = without(command({port_arg()}), {"VELVARY_DATA_DIR", "XDG_DATA_HOME", "HOME"});
        // The launcher's path is read from options.program, so the arguments must be built before
        // that field is set to setpriv.
        options.args = {"--reuid", std::to_string(uid), "--regid", std::to_string(nobody->pw_gid), "--clear-groups",
                        "--", options.program, port_arg()};
        options.program = "setpriv";
        return run_to_end(std::move(options));
    };
    const auto homed = as_user(nobody->pw_uid);
    EXPECT_EQ(homed.code, 1);
    // The system's own error text follows the colon. It is not compared, since why the folder
    // cannot be made depends on the machine.
    EXPECT_TRUE(homed.err.starts_with("Velvary could not start or close.\n\n" +
                                      (fs::path(nobody->pw_dir) / ".local/share/velvary").string() + ": "))
        << homed.err;
    const auto homeless = as_user(stranger);
    EXPECT_EQ(homeless.code, 1);
    EXPECT_EQ(homeless.err,
              "Velvary could not start or close.\n\nCannot locate the user data directory: none of VELVARY_DATA_DIR, "
              "LOCALAPPDATA or an absolute XDG_DATA_HOME is set, and no home folder: HOME is not set and the password "
              "database names none for user " + std::to_string(stranger) + "\n");
    EXPECT_FALSE(has_run(1));
}

// The zombie children of a process, from /proc.
std::vector<pid_t> zombie_children(pid_t parent) {
    std::vector<pid_t> zombies;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // A process that ended since the listing gives an empty text, which has no ')' and is
        // skipped below.
        const std::string stat = read_text(entry.path() / "stat");
        // The program name stands in parentheses and may itself hold spaces or parentheses, so the
        // fields are counted from the last ')'. For "123 (xdg-open) Z 100 ..." the scan starts at
        // the Z and reads state Z and parent 100.
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        char state = '?';
        long ppid = 0;
        if (std::sscanf(stat.c_str() + close + 2, "%c %ld", &state, &ppid) == 2 && state == 'Z' && ppid == parent) {
            zombies.push_back(static_cast<pid_t>(std::stol(name)));
        }
    }
    return zombies;
}

// The opener's shell leaves xdg-open to the launcher, which keeps the orphans
// of what it starts: it must reap it once it has ended.
TEST_F(Launcher, AnOpenedPageLeavesNoZombie) {
    plan("browser-stay http://127.0.0.1:7913/host/lobby\n");
    auto launcher = platform::spawn(command({port_arg()}));
    ASSERT_TRUE(launcher);
    // The log is searched, not compared: the xdg-mime line of the start comes before this one.
    ASSERT_TRUE(eventually([&] { return read_text(commands_).find("xdg-open http://127.0.0.1:7913/host/lobby\n") !=
                                        std::string::npos; }))
        << read_text(commands_);
    // This has to be checked while the launcher runs. Once it has ended its zombies pass to
    // another parent and would no longer be listed under its id.
    EXPECT_TRUE(eventually([&] { return zombie_children(launcher->pid()).empty(); }, 10s));
    ASSERT_TRUE(launcher->kill(SIGTERM));
    auto status = launcher->wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code(), 0);
}

// The launcher may end before the opener has written its line, so the file is checked at once and
// the log is polled.
TEST_F(Launcher, AllowedBrowserRequestIsOpenedAfterItsFileIsGone) {
    plan("browser http://127.0.0.1:7913/host/lobby?recovery=1\n");
    auto outcome = launch({port_arg()});
    EXPECT_EQ(outcome.code, 0) << outcome.err;
    EXPECT_FALSE(fs::exists(data_ / "onboarding-browser.txt"));
    EXPECT_TRUE(eventually([&] {
        return read_text(commands_).find("xdg-open http://127.0.0.1:7913/host/lobby?recovery=1\n") != std::string::npos;
    })) << read_text(commands_);
}

TEST_F(Launcher, ProcessesLeftByTheDaemonEndWithIt) {
    // An orphan of the daemon's group, and a grandchild that left the group
    // and the session with setsid() before its parent ended.
    for (const char* line : {"orphan", "setsid"}) {
        SCOPED_TRACE(line);
        // A number left from the round before would otherwise be read as this round's process.
        fs::remove(runs_ / "orphan.pid");
        // Run numbers come from these files. With record and claim both gone, the next daemon is
        // run 1 again and takes the plan's single line.
        for (int run = 1; has_run(run); ++run) {
            fs::remove(runs_ / ("run-" + std::to_string(run) + ".record"));
            fs::remove(runs_ / ("run-" + std::to_string(run) + ".claim"));
        }
        plan(std::string(line) + "\n");
        EXPECT_EQ(launch({port_arg()}).code, 0);
        const pid_t orphan = std::stoi(read_text(runs_ / "orphan.pid"));
        ASSERT_GT(orphan, 0);
        // Checked once, without waiting: the process must be gone by the time the launcher has
        // returned.
        EXPECT_FALSE(platform::process_alive(orphan));
        // Keeps a process that survived a failed check from outliving the test.
        if (platform::process_alive(orphan)) ::kill(orphan, SIGKILL);
    }
}

TEST_F(Launcher, TakenPortFailsAFirstStartAtOnce) {
    // The test itself holds the port, listening, until the freeing step below closes the socket.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port_);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    auto outcome = launch({port_arg()});
    EXPECT_EQ(outcome.code, 1);
    EXPECT_NE(outcome.err.find("127.0.0.1:" + port_arg() + ": Address already in use"), std::string::npos) << outcome.err;
    EXPECT_FALSE(has_run(1));

    // A restart waits 15 s of its clock, retrying every 250 ms.
    auto now = std::chrono::steady_clock::time_point{};
    int pauses = 0;
    // A clock that moves by the pauses alone, so the 15 s take no real time: 15000 ms in steps of
    // 250 ms are 60 pauses. The time is not set back between the calls, so the wait counts from
    // when each call begins.
    PortTiming timing{[&] { return now; }, [&](std::chrono::milliseconds step) {
                          EXPECT_EQ(step, 250ms);
                          ++pauses;
                          now += step;
                      }};
    EXPECT_FALSE(ensure_port_free(port_, true, timing));
    EXPECT_EQ(pauses, 60);
    pauses = 0;
    // The second argument says whether this is a restart. On a first start the port is tried
    // without a pause.
    EXPECT_FALSE(ensure_port_free(port_, false, timing));
    EXPECT_EQ(pauses, 0);
    // Freed during the wait: the next try succeeds.
    PortTiming freeing{[&] { return now; }, [&](std::chrono::milliseconds) {
                           // The count is still 0 from the call before. The third pause closes the
                           // socket, and the try after it succeeds, so there is no fourth. The
                           // clock stands still here, so the 15 s cannot run out.
                           if (++pauses == 3) ::close(fd);
                       }};
    EXPECT_TRUE(ensure_port_free(port_, true, freeing));
    EXPECT_EQ(pauses, 3);
}

TEST_F(Launcher, LocalGamesJoinTheShelf) {
    plan("exit 0\nexit 0\n");
    fs::create_directories(data_);
    // The entries differ in what is wrong with them. "relative" and "missing" have a command that
    // cannot be run and are reported; "hallvora" takes the lobby's id, and "nolaunch", "badcwd"
    // and "mylobby" are dropped without a message. Of the two entries called "quiz" the later one
    // counts.
    write_text(data_ / "local-games.json", R"([
      {"id": "quiz", "title": "Quiz", "launch": {"command": "/bin/true"}},
      {"id": "hallvora", "title": "Not the lobby", "launch": {"command": "/bin/true"}},
      {"id": "relative", "title": "R", "launch": {"command": "bin/game"}},
      {"id": "missing", "title": "M", "launch": {"command": "/no/such/game"}},
      {"id": "nolaunch", "title": "N"},
      {"id": "badcwd", "title": "B", "launch": {"command": "/bin/true", "cwd": "relative"}},
      {"id": "mylobby", "title": "L", "launch": {"command": "/bin/true", "env": {"VELVARY_LOBBY_API": "1"}}},
      {"id": "quiz", "title": "Quiz 2", "play_with": "controller", "min_players": 0, "launch": {"command": "/bin/true"}}
    ])");
    auto outcome = launch({port_arg()});
    EXPECT_EQ(outcome.code, 0) << outcome.err;
    EXPECT_EQ(outcome.err,
              "Skipping unavailable local game: relative\nSkipping unavailable local game: missing\n");
    const std::string shelf = read_text(data_ / "shelf.json");
    // The later entry as the shelf writes it: keys in alphabetical order, min_players kept though
    // it is 0, play_with left out.
    const std::string quiz =
        "  {\n"
        "    \"id\": \"quiz\",\n"
        "    \"launch\": {\n"
        "      \"command\": \"/bin/true\"\n"
        "    },\n"
        "    \"min_players\": 0,\n"
        "    \"title\": \"Quiz 2\"\n"
        "  }\n"
        "]";
    // The comma before the entry shows that another one precedes it, and the bracket at the end
    // that quiz is the last.
    EXPECT_TRUE(shelf.ends_with(",\n" + quiz)) << shelf;
    // The first and the last place of the id are the same, so it occurs once.
    EXPECT_EQ(shelf.find("\"id\": \"quiz\""), shelf.rfind("\"id\": \"quiz\""));
    for (const char* gone : {"Not the lobby", "relative", "missing", "nolaunch", "badcwd", "mylobby"}) {
        EXPECT_EQ(shelf.find(gone), std::string::npos) << gone;
    }
    EXPECT_NE(shelf.find("\"id\": \"hallvora\""), std::string::npos);

    // This entry lacks a title as well as a launch part, and the whole file is refused. "nolaunch"
    // above had a title and cost just its own entry.
    write_text(data_ / "local-games.json", R"([{"id": "quiz"}])");
    outcome = launch({port_arg()});
    EXPECT_EQ(outcome.code, 1);
    EXPECT_TRUE(outcome.err.starts_with("Velvary could not start or close.\n\nbad library file " +
                                        (data_ / "local-games.json").string() + ": "))
        << outcome.err;
    EXPECT_FALSE(has_run(2));
}

TEST_F(Launcher, WithoutAnInstallationEachStartLogsOneLine) {
    // The first launch takes one line, the second the other two, as its daemon restarts.
    plan("exit 0\nresume {\"lobby\":\"hallvora\"}\nexit 0\n");
    EXPECT_EQ(launch({port_arg()}).code, 0);
    const std::string portable =
        "Portable/uninstalled build: not an installation (" + (package_ / "install.json").string() + " is missing)";
    EXPECT_EQ(update_log(), std::vector<std::string>{portable});
    // A restart into another lobby: noted, the cover's marker written, the
    // daemon started again.
    EXPECT_EQ(launch({port_arg()}).code, 0);
    EXPECT_TRUE(has_run(3));
    // The log is kept over launches. The line about the portable build comes once for each start
    // of a daemon: one from the first launch, two from the second, with the restart noted between
    // them.
    EXPECT_EQ(update_log(), (std::vector<std::string>{portable, portable, "Restarting into hallvora with the party.",
                                                      portable}));
    EXPECT_EQ(read_text(data_ / "update-splash.flag"), "updating");
    // The cover found no display, ended and took its folder with it.
    EXPECT_TRUE(eventually([&] { return fs::is_empty(root_ / "tmp"); }));
}

TEST_F(Launcher, ADownloadedUpdateIsAppliedWhenTheEveningEnds) {
    plan("ready exit 0\n");
    // installed_with_release() runs before the body of launch(), so command() already sees the
    // moved package_ and starts the launcher inside install_/1.0.0.
    auto outcome = launch({port_arg()}, installed_with_release());
    EXPECT_EQ(outcome.code, 0) << outcome.err;
    EXPECT_EQ(read_text(runs_ / "ready-1.json"), R"({"version":"1.1.0"})");
    EXPECT_EQ(update_log(), std::vector<std::string>{"Update downloaded (1.1.0); waiting for Velvary to close."});
    // The plan for the update, with sorted keys. restart is false because the daemon ended without
    // leaving a party to resume.
    EXPECT_EQ(read_text(package_ / "packages/apply.json"),
              R"({"args":[],"folder":")" + (install_ / "1.1.0").string() + R"(","package":")" +
                  (package_ / "packages/velvary-1.1.0.pkg").string() +
                  R"(","previous":"1.0.0","restart":false,"silent":false,"version":"1.1.0"})");
    // Installed beside the running version, started next time through `current`.
    EXPECT_EQ(current_version(), "1.1.0");
    // Index 1 is right after the opening brace, so version is the first key of the file.
    EXPECT_EQ(read_text(install_ / "1.1.0/install.json").find("\"version\":\"1.1.0\""), 1u);
    // The old version stays on disk beside the new one.
    EXPECT_TRUE(fs::exists(install_ / "1.0.0/velvary-launcher"));
    // The update's hook registered the new version's links.
    EXPECT_NE(read_text(root_ / "xdg/applications/velvary-launcher.desktop")
                  .find("Exec=\"" + (install_ / "1.1.0").string() + "/velvary-launcher\" --open-url %u\n"),
              std::string::npos);
    EXPECT_FALSE(has_run(2));
}

// The party comes back on the new version: its launcher starts on the same
// port, and its daemon takes the resume file the old one left.
TEST_F(Launcher, ARestartForTheUpdateStartsThePartyOnTheNewVersion) {
    plan("ready resume {\"party\":{}}\nexit 0\n");
    auto outcome = launch({port_arg()}, installed_with_release());
    EXPECT_EQ(outcome.code, 0) << outcome.err;
    // The first launcher may return before the new version's daemon has started, so run 2 is
    // waited for.
    ASSERT_TRUE(eventually([&] { return has_run(2); })) << read_text(data_ / "updater.log");
    const Record record = run_record(2);
    EXPECT_EQ(record.cwd, (install_ / "1.1.0").string());
    EXPECT_EQ(record.env.at("VELVARY_ADDR"), "127.0.0.1:" + port_arg());
    EXPECT_EQ(record.stdin_hex, "01");
    EXPECT_EQ(current_version(), "1.1.0");
    EXPECT_FALSE(fs::exists(data_ / "update-ready.json"));
    // The new launcher ends with its daemon; nothing of it is left.
    EXPECT_TRUE(eventually([&] { return launchers_of(install_ / "1.1.0").empty(); }));
    const auto log = update_log();
    ASSERT_GE(log.size(), 3u);
    // The first two lines have a fixed place. The line about the new version is looked for
    // anywhere in the log, so its place among the later ones does not matter.
    EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 2),
              (std::vector<std::string>{"Update downloaded (1.1.0); waiting for Velvary to close.",
                                        "Applying update and restarting with the party."}));
    EXPECT_NE(std::find(log.begin(), log.end(), "Started Velvary 1.1.0 with the party."), log.end());
    EXPECT_FALSE(has_run(3));
}

TEST_F(Launcher, ANewVersionThatCannotStartFallsBack) {
    plan("ready resume {\"party\":{}}\nexit 0\n");
    // false leaves the lobby's .pck out of the new version, so its launcher stops at the check of
    // the package files and ends with 1, the code in the log line below.
    auto outcome = launch({port_arg()}, installed_with_release(false));
    EXPECT_EQ(outcome.code, 0) << outcome.err;
    // No waiting here, unlike the update that succeeds: the old launcher brings the party back
    // itself and returns after that run.
    ASSERT_TRUE(has_run(2));
    // The party came back on the old version, on the same port.
    const Record record = run_record(2);
    EXPECT_EQ(record.cwd, package_.string());
    EXPECT_EQ(record.env.at("VELVARY_ADDR"), "127.0.0.1:" + port_arg());
    // The link was set back to the old version, so the next start through `current` does not meet
    // the broken one.
    EXPECT_EQ(current_version(), "1.0.0");
    const auto log = update_log();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 3),
              (std::vector<std::string>{"Update downloaded (1.1.0); waiting for Velvary to close.",
                                        "Applying update and restarting with the party.",
                                        "Velvary 1.1.0 did not start (exit code 1); back on 1.0.0."}));
    // Not offered again: the evening's end applies nothing.
    for (std::size_t i = 3; i < log.size(); ++i) {
        EXPECT_EQ(log[i], "Download still running; update deferred to a later session.");
    }
    EXPECT_TRUE(launchers_of(install_ / "1.1.0").empty());
    EXPECT_FALSE(has_run(3));
}

TEST_F(Launcher, APackageThatDoesNotCheckIsNeverApplied) {
    auto settings = installed_with_release();
    // The release list was written before this and still carries the SHA-256 of the real package,
    // so the changed file no longer matches its entry.
    testing_support::write_file(feed_ / "velvary-1.1.0.pkg", "package 1.1.0 with something added");
    plan("logged resume {}\nexit 0\n");
    auto outcome = launch({port_arg()}, settings);
    EXPECT_EQ(outcome.code, 0) << outcome.err;
    const auto log = update_log();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0], "Update check/download skipped: package of 1.1.0 does not match its SHA-256");
    EXPECT_EQ(log[1], "Restart requested but no update is pending.");
    // Started again as for a restart without an update.
    EXPECT_TRUE(has_run(2));
    // Neither a plan to apply nor a pending package may remain, or a later start could take up the
    // refused one.
    EXPECT_FALSE(fs::exists(package_ / "packages/apply.json"));
    EXPECT_FALSE(fs::exists(package_ / "packages/pending.json"));
}

TEST_F(Launcher, TheUpdateFrameworksHooksRegisterAndRemoveTheLinks) {
    const fs::path entry = root_ / "xdg/applications/velvary-launcher.desktop";
    // Both hooks do the same work. The entry and the log are deleted first, so each round has to
    // write them itself.
    for (const char* hook : {"after-install", "after-update"}) {
        SCOPED_TRACE(hook);
        fs::remove(entry);
        fs::remove(commands_);
        auto outcome = launch({"--framework-hook", hook, "1.1.0"});
        EXPECT_EQ(outcome.code, 0) << outcome.err;
        EXPECT_NE(read_text(entry).find("Exec=\"" + package_.string() + "/velvary-launcher\" --open-url %u\n"),
                  std::string::npos);
        EXPECT_EQ(read_text(commands_), "xdg-mime default velvary-launcher.desktop x-scheme-handler/velvary\n");
    }
    EXPECT_EQ(launch({"--framework-hook", "before-uninstall", "1.1.0"}).code, 0);
    EXPECT_FALSE(fs::exists(entry));
    // Nothing else of a start happens.
    EXPECT_FALSE(has_run(1));
    EXPECT_FALSE(fs::exists(data_));
    // Anything else is read as the normal command line.
    EXPECT_EQ(launch({"--framework-hook", "after-install"}).err,
              "Velvary could not start or close.\n\ninvalid digit found in string\n");
}

// The real daemon behind the launcher: it listens where the launcher was
// told, welcomes an overlay, and goes with the launcher on SIGTERM.
TEST_F(Launcher, StartsTheRealDaemon) {
    // SetUp linked the fake daemon under this name; a symbolic link cannot be made over an
    // existing one.
    fs::remove(package_ / "bin/velvary-daemon");
    fs::create_symlink(VELVARY_DAEMON_PATH, package_ / "bin/velvary-daemon");
    fs::create_directories(root_ / "store");
    // The web port gets a free one too, so that this daemon does not meet another on a fixed port.
    auto options = command({port_arg()}, {{"VELVARY_OFFLINE", "1"},
                                          {"VELVARY_TEST_NO_CONTROLLERS", "1"},
                                          {"VELVARY_TEST_WEB_PORT", std::to_string(free_port())},
                                          {"VELVARY_STORE", (root_ / "store").string()}});
    auto launcher = platform::spawn(options);
    ASSERT_TRUE(launcher);

    int fd = -1;
    ASSERT_TRUE(eventually(
        [&] {
            // Each try closes the socket before it and opens a new one. This matters for a socket
            // that joined itself: while open it would hold the very port the daemon has to bind.
            // The socket of the try that succeeds stays open and carries the greeting below.
            if (fd >= 0) ::close(fd);
            fd = ::socket(AF_INET, SOCK_STREAM, 0);
            return connect_to_listener(fd, port_);
        },
        60s))
        << read_text(data_ / "daemon-errors.log");
    // One message per line: the newline ends the greeting.
    const std::string hello = "{\"type\":\"hello\",\"role\":\"overlay\"}\n";
    ASSERT_EQ(::write(fd, hello.data(), hello.size()), static_cast<ssize_t>(hello.size()));
    // The welcome waits for the player store, whose first opening takes seconds under the sanitizers.
    timeval limit{60, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string reply;
    // Read byte by byte up to the newline, at most 64 characters, which is more than the beginning
    // compared below. The end of the connection or the time limit ends the loop too, and the
    // comparison then shows what had arrived.
    char c;
    while (reply.size() < 64 && ::read(fd, &c, 1) == 1 && c != '\n') reply += c;
    ::close(fd);
    EXPECT_TRUE(reply.starts_with("{\"type\":\"welcome\"")) << reply;
    // It starts the package's lobby, from the lobby list the launcher wrote.
    EXPECT_TRUE(eventually([&] {
        return read_text(data_ / "daemon.log").find("launched game process game=hallvora") != std::string::npos;
    })) << read_text(data_ / "daemon.log");

    ASSERT_TRUE(launcher->kill(SIGTERM));
    auto status = launcher->wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code(), 0);
    // Nothing listens any more.
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    // A plain connect() could succeed here by joining the socket to itself, so the check that
    // tells this from a listener is used again.
    EXPECT_FALSE(connect_to_listener(probe, port_));
    ::close(probe);
}

}  // namespace
}  // namespace velvary::launcher
