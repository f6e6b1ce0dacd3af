// The daemon end to end: start gate, start-up errors, the overlay welcome,
// the resume file and the end of the evening.

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <sys/syscall.h>
#include <unistd.h>

#include "support/daemon_process.hpp"
#include "support/test_support.hpp"
#include "velvary/protocol/messages.hpp"
#include "velvary/platform/private_file.hpp"

namespace velvary::daemon::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Starts the daemon as a real process in a temporary folder and judges it from outside: by its
// exit code, its output and error text, the lines it answers on its port and the records that fake
// games leave. The usual path is to write a shelf, start DaemonProcess with environment variables,
// take the port from wait_port and talk through LineClient. overlay sends the hello and
// read_welcome takes the next line, so nothing may be read between the two. A wrong or missing
// line fails an expectation and yields an empty Welcome, so the test goes on to its own checks.
protocol::server::Welcome read_welcome(LineClient& client) {
    auto line = client.read_line();
    EXPECT_TRUE(line.has_value());
    auto message = protocol::parse_server_message(line.value_or(""));
    EXPECT_TRUE(message.has_value()) << line.value_or("");
    if (!message) return {};
    auto* welcome = std::get_if<protocol::server::Welcome>(&*message);
    EXPECT_NE(welcome, nullptr) << *line;
    return welcome ? *welcome : protocol::server::Welcome{};
}

// The welcome stays unread in the returned client. Tests pass it to read_welcome before they read
// any other answer.
LineClient overlay(std::uint16_t port) {
    auto client = LineClient::connect(port);
    EXPECT_TRUE(client.has_value());
    EXPECT_TRUE(client->send_overlay_hello());
    return std::move(*client);
}

// The process's main thread is inside read(2) on its standard input.
bool reading_standard_input(pid_t pid) {
    // Linux shows here the system call a process is blocked in: its number, then its arguments in
    // hex. A process waiting for standard input thus starts with the number of read and "0x0",
    // which is descriptor 0.
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    // Read as text, since the kernel writes the word "running" instead of a number while the
    // process is not blocked. That word, or a file that cannot be opened, just fails the
    // comparison and the caller polls again.
    std::string number, fd;
    in >> number >> fd;
    return number == std::to_string(SYS_read) && fd == "0x0";
}

TEST(HostStartGate, OnlyTheByteOneStartsTheDaemon) {
    struct Case {
        std::optional<std::string> input;  // nothing: standard input closed at once
        std::optional<std::string> error;  // nothing: the daemon starts
    };
    // The explicit length 1 matters for the zero byte: built from the bare literal, the string
    // would end at the zero and be empty.
    const std::vector<Case> cases = {
        {std::string("\x01", 1), std::nullopt},
        {std::string("\x00", 1), "Error: other error: Invalid startup signal\n"},
        {std::string("\x02", 1), "Error: other error: Invalid startup signal\n"},
        {std::nullopt, "Error: end of input: standard input ended before the start signal\n"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        // The gate variable has an empty value here, so being set is what makes the daemon wait.
        DaemonProcess daemon(dir.path, {{{"VELVARY_STARTUP_GATE", ""}, {"VELVARY_NO_LOBBY_WATCH", "1"}},
                                        {"127.0.0.1:0"},
                                        true});
        // Nothing happens before the byte: the daemon sits reading it.
        EXPECT_TRUE(wait_until([&] { return reading_standard_input(daemon.child().pid()); }));
        // Checked after the blocked read has been seen, so an empty output means that the daemon
        // waits before it announces its port, not that it was too slow to print.
        EXPECT_EQ(daemon.output(), "");
        if (c.input) {
            ASSERT_EQ(::write(daemon.child().stdin_fd(), c.input->data(), 1), 1);
        }
        // Closed in all cases. For the case without input this is the end of input the daemon
        // complains about; for byte one it shows that the daemon needs its standard input no
        // longer once the gate is open.
        daemon.child().close_stdin();
        if (!c.error) {
            EXPECT_TRUE(daemon.wait_port().has_value()) << daemon.errors();
            // A started daemon keeps serving, so the exit checks below would wait for an end that
            // does not come.
            continue;
        }
        EXPECT_EQ(daemon.wait_exit(), 1);
        EXPECT_EQ(daemon.errors(), *c.error);
        EXPECT_EQ(daemon.output(), "");
    }
}

// Each error names its kind and message, a system error its code and text.
TEST(HostStartUp, ErrorsEndTheDaemonWithExitOne) {
    // A port that is taken: the daemon's bind of it fails.
    boost::asio::io_context io;
    // Port 0 lets the kernel pick a free port. The acceptor binds and listens in its constructor
    // and holds the port until the test ends, so it must outlive the loop; the io_context never
    // has to run for that.
    boost::asio::ip::tcp::acceptor busy(io, {boost::asio::ip::address_v4::loopback(), 0});
    const std::string busy_addr = "127.0.0.1:" + std::to_string(busy.local_endpoint().port());
    struct Case {
        std::string name;
        std::optional<std::string> shelf;  // written beside the test, used as VELVARY_LIBRARY
        std::vector<std::pair<std::string, std::string>> env;
        std::vector<std::string> args;
        std::string error;  // the whole standard error; "<path>" stands for the shelf path
    };
    // Columns count from one. In "[{" the text ends after column 2, in "[] x" the stray x is
    // column 4, and in the entry without a title column 11 is the closing brace, the first point
    // at which the field is known to be missing. The desktop case sets its variables to empty
    // values, so being set is enough there too.
    const std::vector<Case> cases = {
        {"not json", "[{", {}, {"127.0.0.1:0"},
         "Error: invalid data: bad library file <path>: EOF while parsing an object at line 1 column 2\n"},
        {"text after the array", "[] x", {}, {"127.0.0.1:0"},
         "Error: invalid data: bad library file <path>: trailing characters at line 1 column 4\n"},
        {"entry without a title", R"([{"id":"a"}])", {}, {"127.0.0.1:0"},
         "Error: invalid data: bad library file <path>: missing field `title` at line 1 column 11\n"},
        {"missing file", std::nullopt, {{"VELVARY_LIBRARY", "<dir>/none.json"}}, {"127.0.0.1:0"},
         "Error: os error 2: could not read <dir>/none.json: No such file or directory\n"},
        {"a folder", std::nullopt, {{"VELVARY_LIBRARY", "<dir>"}}, {"127.0.0.1:0"},
         "Error: os error 21: could not read <dir>: Is a directory\n"},
        {"desktop mode without a lobby", "[]", {{"VELVARY_EXIT_WITH_LOBBY", ""}, {"VELVARY_NO_LOBBY_WATCH", ""}},
         {"127.0.0.1:0"}, "Error: other error: Desktop mode requires a lobby\n"},
        {"address without a port", "[]", {{"VELVARY_NO_LOBBY_WATCH", ""}}, {"localhost"},
         "Error: invalid input: invalid socket address\n"},
        {"address in use", "[]", {{"VELVARY_NO_LOBBY_WATCH", ""}}, {busy_addr},
         "Error: os error 98: Address already in use\n"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        // A copy, because the cases are const and the folder's name is known only once TempDir
        // exists.
        auto env = c.env;
        std::string path;
        if (c.shelf) {
            path = write_shelf(dir.path, *c.shelf).string();
            // Cases without a shelf text skip this and, where they name a library at all, bring
            // their own VELVARY_LIBRARY.
            env.emplace_back("VELVARY_LIBRARY", path);
        }
        for (auto& [k, v] : env) {
            // 5 is the length of "<dir>". With a folder /tmp/t the value "<dir>/none.json" becomes
            // "/tmp/t/none.json". Only the first occurrence in a value is replaced, so a case may
            // use the mark once per value.
            if (auto at = v.find("<dir>"); at != std::string::npos) v.replace(at, 5, dir.path.string());
        }
        DaemonProcess daemon(dir.path, {env, c.args, false});
        EXPECT_EQ(daemon.wait_exit(), 1) << c.name;
        std::string expected = c.error;
        if (auto at = expected.find("<path>"); at != std::string::npos) expected.replace(at, 6, path);
        if (auto at = expected.find("<dir>"); at != std::string::npos) expected.replace(at, 5, dir.path.string());
        // The whole text is compared, so an extra warning on standard error fails the case as
        // well.
        EXPECT_EQ(daemon.errors(), expected) << c.name;
    }
}

// On IPv6 the address the daemon writes and hands its games is one a peer
// connects with: the lobby it launches reaches it through VELVARY_ADDR.
TEST(HostStartUp, AnIPv6AddressIsWrittenInBrackets) {
    TempDir dir;
    auto records = dir.path / "records";
    fs::create_directory(records);
    // No VELVARY_NO_LOBBY_WATCH in this test, unlike in those that want no lobby: the daemon has
    // to launch this one itself.
    auto shelf = write_shelf(dir.path, "[" + fake_game_entry("lobby", {"--role=lobby"}) + "]");
    DaemonProcess daemon(dir.path, {{{"VELVARY_LIBRARY", shelf.string()},
                                     {"VELVARY_TEST_FAKE_GAME_DIR", records.string()}},
                                    {"[::1]:0"}});
    auto port = daemon.wait_port();
    ASSERT_TRUE(port) << daemon.output() << daemon.errors();
    // Without the brackets the port would read as one more group of the IPv6 address.
    const std::string addr = "[::1]:" + std::to_string(*port);
    EXPECT_NE(daemon.output().find("velvary daemon listening addr=" + addr + "\n"), std::string::npos)
        << daemon.output();
    std::optional<FakeGameRecord> lobby;
    ASSERT_TRUE(wait_until([&] {
        for (auto& r : fake_game_records(records)) {
            // A record only shows that the game started. A line in its log shows that it also
            // reached the daemon and got an answer, which is what the address is for.
            if (!fake_game_log(records, r.pid).empty()) lobby = r;
        }
        return lobby.has_value();
    }, 60s)) << daemon.output() << daemon.errors();
    // Compared with the text from the log, so the port must be the one really bound and not the 0
    // that was asked for.
    EXPECT_EQ(env_map(lobby->env)["VELVARY_ADDR"], addr);
    EXPECT_TRUE(fake_game_log(records, lobby->pid).front().starts_with(R"({"type":"welcome")"))
        << fake_game_log(records, lobby->pid).front();
}

TEST(HostStartUp, ArtOutsideTheShelfFolderIsDroppedWithAWarning) {
    TempDir dir;
    fs::create_directory(dir.path / "shelf");
    // The file exists, one folder above the shelf, so the cover cannot be missing merely because
    // there is nothing to open.
    std::ofstream(dir.path / "secret.png") << "not a picture";
    std::string shelf = R"([{"id":"a","title":"A","cover":"../secret.png","icon":"https://x.test/i.png"}])";
    auto path = write_shelf(dir.path / "shelf", shelf);
    DaemonProcess daemon(dir.path, {{{"VELVARY_LIBRARY", path.string()}, {"VELVARY_NO_LOBBY_WATCH", ""}}});
    auto port = daemon.wait_port();
    ASSERT_TRUE(port) << daemon.errors();
    auto client = overlay(*port);
    auto welcome = read_welcome(client);
    // The entry itself stays on the shelf: a cover that cannot be used costs the game its picture,
    // not its place, and does not stop the start.
    ASSERT_EQ(welcome.party.library.size(), 1u);
    EXPECT_EQ(welcome.party.library[0].cover, std::nullopt);
    // A web address is passed on as written; the folder rule concerns local paths.
    EXPECT_EQ(welcome.party.library[0].icon, "https://x.test/i.png");
    EXPECT_NE(daemon.output().find("WARN velvary_daemon: cover unavailable; using title/color fallback game=a\n"),
              std::string::npos)
        << daemon.output();
}

// All the connections below share one daemon, so each step also shows that the bad ones before it
// did not disturb it.
TEST(HostConnections, AnOverlaySeesTheParty) {
    TempDir dir;
    auto path = write_shelf(dir.path, R"([{"id":"one","title":"One"},{"id":"two","title":"Two"}])");
    DaemonProcess daemon(dir.path, {{{"VELVARY_LIBRARY", path.string()}, {"VELVARY_NO_LOBBY_WATCH", ""}}});
    auto port = daemon.wait_port();
    ASSERT_TRUE(port) << daemon.errors();

    auto first = overlay(*port);
    auto welcome = read_welcome(first);
    // Both numbers are compared exactly, so a change of either in the daemon has to be made here
    // too.
    EXPECT_EQ(welcome.protocol_version, 1u);
    EXPECT_EQ(welcome.godot_sdk, 7u);
    // The player store's host agent, made in the test's folder.
    ASSERT_TRUE(welcome.store_agent.has_value());
    EXPECT_TRUE(welcome.store_agent->starts_with("zorbin:agent:")) << *welcome.store_agent;
    ASSERT_EQ(welcome.party.library.size(), 2u);
    // The library keeps the order of the shelf file.
    EXPECT_EQ(welcome.party.library[0].id, "one");
    EXPECT_EQ(welcome.party.library[1].id, "two");
    // The seats are there before anybody joins: four seats and no players.
    EXPECT_EQ(welcome.party.seats.size(), 4u);
    EXPECT_TRUE(welcome.party.players.empty());

    // An unreadable line is answered and the connection stays open.
    const std::string bad = R"({"type":"no_such_message"})";
    ASSERT_TRUE(first.send_line(bad));
    // The expected text comes from the same parser the daemon's messages go through, so rewording
    // an error needs no change here. It is pasted into the JSON unescaped, which holds as long as
    // that text has no quote or backslash.
    auto parsed = protocol::parse_client_message(bad);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(first.read_line(), R"({"type":"error","message":"bad message: )" + parsed.error().text() + R"("})");
    ASSERT_TRUE(first.send_line("not json"));
    auto answer = first.read_line();
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(answer->starts_with(R"({"type":"error","message":"bad message: )")) << *answer;

    // A first message other than hello ends the connection without an answer.
    auto stranger = LineClient::connect(*port);
    ASSERT_TRUE(stranger);
    ASSERT_TRUE(stranger->send_line(R"({"type":"next"})"));
    EXPECT_TRUE(stranger->wait_closed());
    EXPECT_EQ(stranger->read_line(100ms), std::nullopt);

    // A second overlay is welcomed too; a game hello without an id is refused.
    auto second = overlay(*port);
    EXPECT_EQ(read_welcome(second).party.library.size(), 2u);
    auto game = LineClient::connect(*port);
    ASSERT_TRUE(game);
    // Unlike the stranger, this client did say hello, so it is told the reason before the
    // connection closes.
    ASSERT_TRUE(game->send_line(R"({"type":"hello","role":"game"})"));
    EXPECT_EQ(game->read_line(), R"({"type":"error","message":"game hello requires a game id"})");
    EXPECT_TRUE(game->wait_closed());
}

// A resume file written by the previous daemon, `age` old.
void write_resume(const fs::path& path, std::chrono::seconds age) {
    // Ada has seat 0 while Bo has none, so a party restored from its seats alone would lose Bo.
    // The text holds no date; the file's modification time is what carries its age.
    const std::string text =
        R"({"party":{"players":[{"id":"7d1c61c4-77b5-4a3e-9d4f-2a4a1f0c9b11","name":"Ada"},)"
        R"({"id":"0b7e4c5e-9a53-4c55-8f0e-51d0c1e7a2f3","name":"Bo"}],)"
        R"("seats":[{"index":0,"occupant":{"kind":"local","player_id":"7d1c61c4-77b5-4a3e-9d4f-2a4a1f0c9b11"}}]},"web":null})";
    // The unnamed stream is closed at the end of this statement. Were it still open below, its
    // late write would set the modification time back to now.
    std::ofstream(path) << text;
    fs::last_write_time(path, fs::file_time_type::clock::now() - age);
}

// A folder where the resume file should be cannot be read: the party starts
// afresh, and the folder, which is not the daemon's to delete, stays.
TEST(HostResume, AFreshFileBringsThePartyBackAndAStaleOrUnreadableOneIsIgnored) {
    struct Case {
        std::chrono::seconds age;
        std::vector<std::string> players;
        bool folder = false;
    };
    // 10 and 1000 seconds lie on the two sides of the daemon's limit, without fixing where it is.
    // The third case has a fresh age that goes unused, since a folder is made instead of a file.
    const std::vector<Case> cases = {{10s, {"Ada", "Bo"}}, {1000s, {}}, {10s, {}, true}};
    for (const auto& c : cases) {
        TempDir dir;
        auto records = dir.path / "records";
        fs::create_directory(records);
        // The lobby has to hang: in desktop mode the daemon ends with its lobby, and a lobby that
        // returned at once would take the daemon away before the overlay is welcomed.
        auto shelf = write_shelf(dir.path, "[" + fake_game_entry("lobby", {"--hang"}) + "]");
        auto resume = dir.path / "resume.json";
        if (c.folder) {
            fs::create_directory(resume);
        } else {
            write_resume(resume, c.age);
        }
        DaemonProcess daemon(dir.path, {{{"VELVARY_LIBRARY", shelf.string()},
                                         {"VELVARY_EXIT_WITH_LOBBY", "1"},
                                         {"VELVARY_RESUME_FILE", resume.string()},
                                         {"VELVARY_UPDATE_READY_FILE", (dir.path / "ready").string()},
                                         {"VELVARY_UPDATE_SPLASH_FILE", (dir.path / "splash").string()},
                                         {"VELVARY_TEST_FAKE_GAME_DIR", records.string()}}});
        auto port = daemon.wait_port();
        ASSERT_TRUE(port) << daemon.errors();
        auto client = overlay(*port);
        auto welcome = read_welcome(client);
        std::vector<std::string> names;
        for (const auto& p : welcome.party.players) names.push_back(p.name);
        EXPECT_EQ(names, c.players) << c.age.count();
        // Fresh or stale, the file is gone once the daemon serves, so the same party cannot come
        // back from it at a later start. Only the folder is left.
        EXPECT_EQ(fs::exists(resume), c.folder);
        if (c.folder) {
            EXPECT_NE(daemon.output().find("WARN velvary_daemon: resume file ignored"), std::string::npos)
                << daemon.output();
        }
        if (!c.players.empty()) {
            EXPECT_NE(daemon.output().find("INFO velvary_daemon: party restored after update players=2\n"),
                      std::string::npos)
                << daemon.output();
        }
    }
}

TEST(HostEnd, ALobbyGoneInDesktopModeEndsTheEveningWithNoChildLeft) {
    TempDir dir;
    auto records = dir.path / "records";
    fs::create_directory(records);
    auto shelf = write_shelf(dir.path, "[" + fake_game_entry("lobby", {"--hang"}) + "]");
    DaemonProcess daemon(dir.path, {{{"VELVARY_LIBRARY", shelf.string()},
                                     {"VELVARY_EXIT_WITH_LOBBY", "1"},
                                     {"VELVARY_TEST_FAKE_GAME_DIR", records.string()}}});
    ASSERT_TRUE(daemon.wait_port()) << daemon.errors();
    std::vector<FakeGameRecord> lobby;
    // The assignment keeps the list of the last poll, so the record that ended the wait is the one
    // used below.
    ASSERT_TRUE(wait_until([&] { return !(lobby = fake_game_records(records)).empty(); }));
    ASSERT_EQ(lobby.size(), 1u);
    // The lobby is the daemon's direct child, with no wrapper between them, so the daemon itself
    // sees it end.
    EXPECT_EQ(lobby[0].ppid, daemon.child().pid());
    // The daemon is still serving while its lobby runs.
    EXPECT_FALSE(daemon.wait_exit(300ms).has_value());

    ASSERT_EQ(::kill(lobby[0].pid, SIGKILL), 0);
    // Losing the lobby is a normal end in this mode, hence zero and not an error code.
    EXPECT_EQ(daemon.wait_exit(), 0) << daemon.errors();
    // Signal 0 delivers nothing and only asks whether the process exists. A dead child that nobody
    // has collected still exists in this sense, so this waits until it has been reaped as well.
    EXPECT_TRUE(wait_until([&] { return ::kill(lobby[0].pid, 0) != 0; }));
}

TEST(HostEnd, QuitFromTheLobbyKillsEveryChildAndExitsZero) {
    TempDir dir;
    auto records = dir.path / "records";
    fs::create_directory(records);
    auto shelf = write_shelf(dir.path, "[" + fake_game_entry("lobby", {"--hang"}) + "]");
    // Desktop mode is not set, so it is the quit message and not the loss of the lobby that has to
    // end this daemon.
    DaemonProcess daemon(dir.path, {{{"VELVARY_LIBRARY", shelf.string()},
                                     {"VELVARY_TEST_FAKE_GAME_DIR", records.string()}}});
    auto port = daemon.wait_port();
    ASSERT_TRUE(port) << daemon.errors();
    std::vector<FakeGameRecord> lobby;
    ASSERT_TRUE(wait_until([&] { return !(lobby = fake_game_records(records)).empty(); }));
    std::string token;
    for (const auto& e : lobby[0].env) {
        // 14 is the length of "VELVARY_TOKEN=", so what remains is the bare value.
        if (e.starts_with("VELVARY_TOKEN=")) token = e.substr(14);
    }
    ASSERT_FALSE(token.empty());

    // The test speaks for the launched lobby with its token.
    auto client = LineClient::connect(*port);
    ASSERT_TRUE(client);
    // The id is right and only the token is wrong, so knowing the lobby's name is not enough to
    // speak for it.
    ASSERT_TRUE(client->send_line(R"({"type":"hello","role":"lobby","game":"lobby","token":"wrong"})"));
    EXPECT_EQ(client->read_line(), R"({"type":"error","message":"lobby requires the selected id and its launch token"})");
    client = LineClient::connect(*port);
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->send_line(R"({"type":"hello","role":"lobby","game":"lobby","token":")" + token + R"("})"));
    auto welcome = read_welcome(*client);
    ASSERT_EQ(welcome.party.library.size(), 1u);
    // The daemon launched this game from the shelf, so it does have a launch spec; the welcome
    // leaves it out.
    EXPECT_EQ(welcome.party.library[0].launch, std::nullopt);
    // Still running with a lobby connected, so the exit below comes from the quit message.
    EXPECT_FALSE(daemon.wait_exit(300ms).has_value());

    ASSERT_TRUE(client->send_line(R"({"type":"quit_party"})"));
    EXPECT_EQ(daemon.wait_exit(), 0) << daemon.errors();
    // A hanging lobby does not leave by itself, so its end is the daemon's doing.
    EXPECT_TRUE(wait_until([&] { return ::kill(lobby[0].pid, 0) != 0; }));
}

}  // namespace
}  // namespace velvary::daemon::testing
