// The host lobby: the lobby list and its saved choice, the page and its API
// behind the host guard, and the recovery actions against the real daemon
// and with no daemon at all.

#include "velvary/local_web/server/host_lobby.hpp"
#include "run_now.hpp"
#include "velvary/local_web/server/lobby_list.hpp"
#include "velvary/local_web/server/server.hpp"

#include "daemon_process.hpp"
#include "refusing_address.hpp"
#include "http_test_client.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <boost/asio/ip/tcp.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>

namespace velvary::local_web {
namespace {

namespace fs = std::filesystem;
using boost::asio::ip::make_address;

// Ties a folder to the object's lifetime, so whatever uses files in it has to be finished before
// the object goes out of scope.
struct TempDir {
    fs::path path;
    TempDir() {
        // The random number keeps test processes that run side by side out of each other's
        // folders.
        path = fs::temp_directory_path() / ("velvary-host-lobby-" + std::to_string(std::random_device{}()));
        fs::create_directories(path);
    }
    ~TempDir() { fs::remove_all(path); }
};

// Replaces any earlier content. The stream closes on return, so the text is in the file before the
// code under test opens it.
void write_file(const fs::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// A missing file reads as an empty string, the same as an empty one.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The settings as the daemon reads them from its environment at start-up.
WebSettings settings_of(const std::map<std::string, std::string>& values) {
    return read_web_settings(platform::Environment({values.begin(), values.end()}));
}

// Package and local lobby files around one existing program.
struct LobbyFiles {
    // Must stay the first member: the paths below are initialised from it in declaration order,
    // and the folder is removed after they are gone.
    TempDir dir;
    // Has to exist on disk, because an entry whose command is missing is left out of the choices.
    fs::path program = dir.path / "lobby-program";
    fs::path package = dir.path / "bundled-lobbies.json";
    fs::path local = dir.path / "local-games.json";
    // The constructor does not create this file, so a test starts with nothing selected until it
    // writes or saves a choice.
    fs::path selected = dir.path / "selected-lobby.json";

    LobbyFiles() { write_file(program, "#!/bin/sh\n"); }

    // Builds one JSON object without brackets or commas; callers join the entries into an array.
    // The id and title go in unescaped, so an id with a quote or backslash has to be written out
    // by hand, as the saving test does. An api other than "1" makes the entry unselectable.
    std::string entry(std::string_view id, std::string_view title, std::string_view api = "1") const {
        // Doubled braces are fmt's way to write a literal brace; only the plain {} pairs take
        // arguments.
        return fmt::format(R"({{"id":"{}","title":"{}","launch":{{"command":"{}","env":{{"VELVARY_LOBBY_API":"{}"}}}}}})",
                           id, title, program.string(), api);
    }
    LobbyConfig config() const { return LobbyConfig{selected, local, package}; }
    WebSettings settings() const {
        WebSettings settings;
        settings.lobby_files = config();
        return settings;
    }
};

// Folds the order and the current choice into one comparable list: party current and arcade not
// gives "party*", "arcade".
std::vector<std::string> ids_of(const std::vector<protocol::LobbyChoice>& choices) {
    std::vector<std::string> out;
    for (const auto& c : choices) out.push_back(c.id + (c.current ? "*" : ""));
    return out;
}

TEST(LobbyList, ConfigNeedsTheSelectedAndLocalPaths) {
    // The error is an HTTP status, the same 501 the lobby routes answer when they have no lobby
    // files to work with.
    EXPECT_EQ(lobby_config_load(settings_of({{"VELVARY_LOBBY_CONFIG", "/x/selected.json"}})).error(), 501u);
    EXPECT_EQ(lobby_config_load(settings_of({{"VELVARY_LOCAL_GAMES", "/x/local.json"}})).error(), 501u);
    // A variable that is set but empty still counts as set, so loading succeeds with an empty
    // selected path. Just an absent one is an error.
    auto config = lobby_config_load(settings_of({{"VELVARY_LOBBY_CONFIG", ""}, {"VELVARY_LOCAL_GAMES", "/x/local.json"}}));
    ASSERT_TRUE(config);
    EXPECT_EQ(config->selected_path, fs::path(""));
    // The package list is optional: its absence leaves this member empty and does not fail the
    // load.
    EXPECT_FALSE(config->package_lobbies_path);
    EXPECT_FALSE(lobby_config(settings_of({})));
}

TEST(LobbyList, ChoicesFollowTheFilesAndTheDefault) {
    LobbyFiles files;
    // Package entries come before local ones in the result, which also makes the first of them the
    // default.
    write_file(files.package, "[" + files.entry("party", "Party Lobby") + "," + files.entry("arcade", "Arcade") + "]");
    // Of these four just "neon" survives: "party" is already taken by the package, "lobby" is not
    // accepted as an id, and "broken" has "true" where the API value must be "1".
    write_file(files.local, "[" + files.entry("party", "Local Copy") + "," + files.entry("lobby", "Reserved") + "," +
                                files.entry("neon", "Neon") + "," + files.entry("broken", "Broken", "true") + "]");
    // No selected file exists yet, so the star falls on the first choice.
    EXPECT_EQ(ids_of(lobby_choices(files.config())), (std::vector<std::string>{"party*", "arcade", "neon"}));
    // On a duplicate id the package's entry wins whole, title included, and "Local Copy" is
    // dropped.
    EXPECT_EQ(lobby_choices(files.config())[0].title, "Party Lobby");

    // A choice that is still there; then one whose program went away.
    write_file(files.selected, R"({"id":"neon"})");
    EXPECT_EQ(ids_of(lobby_choices(files.config())), (std::vector<std::string>{"party", "arcade", "neon*"}));
    // This path is never created, which makes the entry below well formed but without a program to
    // start.
    fs::path gone = files.dir.path / "gone";
    write_file(files.local, fmt::format(R"([{{"id":"neon","title":"Neon","launch":{{"command":"{}","env":{{"VELVARY_LOBBY_API":"1"}}}}}}])",
                                        gone.string()));
    // The selected file still says "neon", but that is no longer a choice, so the current one
    // falls back to the first.
    EXPECT_EQ(ids_of(lobby_choices(files.config())), (std::vector<std::string>{"party*", "arcade"}));

    // Selected-lobby files that select nothing.
    for (std::string_view text : {R"({"id":5})", R"("neon")", R"({"id":"neon"} x)", "not json"}) {
        // In turn: an id that is a number, a bare string, a good object followed by extra text,
        // and no JSON at all. Each is treated like a missing file, not reported as an error.
        write_file(files.selected, text);
        EXPECT_EQ(selected_lobby(files.config())->id, "party") << text;
    }
    // A byte-order mark or one bad entry empties the whole local file.
    write_file(files.local, "\xEF\xBB\xBF[" + files.entry("neon", "Neon") + "]");
    EXPECT_EQ(selectable_lobbies(files.local, std::nullopt).size(), 0u);
    // The second entry has neither title nor launch, and the valid "neon" beside it is lost too.
    write_file(files.local, "[" + files.entry("neon", "Neon") + R"(,{"id":"x"}])");
    EXPECT_EQ(selectable_lobbies(files.local, std::nullopt).size(), 0u);
}

TEST(LobbyList, SavingReplacesTheFileWholeThroughARename) {
    LobbyFiles files;
    const std::string odd = "odd\"id\\";
    write_file(files.package, "[" + files.entry("party", "Party") + "]");
    write_file(files.local, fmt::format(R"([{{"id":"odd\"id\\","title":"Odd","launch":{{"command":"{}","env":{{"VELVARY_LOBBY_API":"1"}}}}}}])",
                                        files.program.string()));
    // The extra "note" field makes the old bytes differ from anything a save writes, and shows
    // below that a save does not merge with the old content.
    write_file(files.selected, R"({"id":"party","note":"kept by nobody"})");

    // A reader that opened the old file keeps reading the old bytes: the
    // new file is a new inode renamed over it, never the old one rewritten.
    std::ifstream reader(files.selected, std::ios::binary);
    // The inode number taken before the save is compared with the one after it. The open reader
    // keeps the old inode in use, so its number cannot be given to the new file in between.
    struct stat before{};
    ASSERT_EQ(::stat(files.selected.c_str(), &before), 0);
    ASSERT_EQ(save_selected_lobby(files.config(), odd), LobbySaved::written);
    struct stat after{};
    ASSERT_EQ(::stat(files.selected.c_str(), &after), 0);
    EXPECT_NE(before.st_ino, after.st_ino);
    // The reader was opened before the save but is drained only now, so these bytes come from the
    // file as it was.
    std::string old_bytes((std::istreambuf_iterator<char>(reader)), std::istreambuf_iterator<char>());
    EXPECT_EQ(old_bytes, R"({"id":"party","note":"kept by nobody"})");

    // The file holds just the id, escaped again; the earlier note is gone.
    EXPECT_EQ(read_file(files.selected), R"({"id":"odd\"id\\"})");
    EXPECT_EQ(selected_lobby(files.config())->id, odd);
    std::vector<std::string> left;
    // Lists the folder to prove that no temporary file stays behind after the rename.
    for (const auto& e : fs::directory_iterator(files.dir.path)) left.push_back(e.path().filename().string());
    // Directory iteration has no defined order, so the names are sorted before the comparison.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"bundled-lobbies.json", "lobby-program", "local-games.json",
                                              "selected-lobby.json"}));

    // Not a choice: the file keeps what it had.
    EXPECT_EQ(save_selected_lobby(files.config(), "missing"), LobbySaved::not_a_choice);
    EXPECT_EQ(read_file(files.selected), R"({"id":"odd\"id\\"})");
    // A folder that cannot take the file is an error, not success.
    LobbyConfig nowhere = files.config();
    // The parent folder does not exist, so the write fails although "party" is a valid choice.
    nowhere.selected_path = files.dir.path / "no-such-folder" / "selected-lobby.json";
    EXPECT_FALSE(save_selected_lobby(nowhere, "party"));
}

TEST(LobbyList, BrowserRequestsGoThroughTheLaunchersFile) {
    TempDir dir;
    const fs::path request = dir.path / "onboarding-browser.txt";
    // Off the allow-list nothing is opened, with or without the launcher.
    EXPECT_FALSE(open_in_browser(settings_of({}), "http://127.0.0.1:7913/a"));
    // The launcher's file is named by the environment here; the next call takes its path directly.
    // Both write to the same file.
    ASSERT_TRUE(open_in_browser(settings_of({{"VELVARY_BROWSER_REQUEST", request.string()}}), "http://127.0.0.1:7913/a"));
    ASSERT_TRUE(open_in_browser(request, host_lobby_recovery_url(7913)));
    // Only the second address is there, so a new request replaces the earlier one and is not
    // appended to it.
    EXPECT_EQ(read_file(request), "http://127.0.0.1:7913/host/lobby?recovery=1");
    // One entry in the folder means the request file alone, with no temporary file left next to
    // it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);
}

// ---------------------------------------------------------------- routes

WebRequest host_request(std::string method, std::string target, std::string body = {}) {
    WebRequest request;
    request.method = std::move(method);
    request.target = std::move(target);
    request.peer.address = make_address("127.0.0.1");
    // The order matters: the refusal tests change Host at index 0 and the marker at index 1.
    request.headers = {{"Host", "127.0.0.1:7913"}, {"X-Velvary-Host", "1"}, {"Content-Type", "application/json"}};
    request.body = std::move(body);
    return request;
}

// Registers just the lobby routes on a fresh router, so requests reach them without a server or a
// socket.
Router host_router(const AppStateHandle& state, WebSettings settings) {
    Router router;
    add_host_lobby_routes(router, state, std::move(settings));
    return router;
}

// An empty daemon address will do for tests of the list and the page, which need no daemon.
AppStateHandle state_for(std::string daemon_addr) {
    return std::make_shared<SharedAppState>(app_state_new(std::move(daemon_addr), "http://127.0.0.1:7913"));
}

TEST(HostLobbyRoutes, TheListAndASavedChoice) {
    LobbyFiles files;
    write_file(files.package, "[" + files.entry("party", "Party") + "," + files.entry("arcade", "Arcade") + "]");
    auto router = host_router(state_for(""), files.settings());

    auto state = handle_now(router, host_request("GET", "/api/host/lobby"));
    EXPECT_EQ(state.status, 200u);
    EXPECT_EQ(state.header("content-type"), "application/json");
    // The whole body is compared, so key order counts. The current choice is given once in
    // "selected" and not as a flag on each entry.
    EXPECT_EQ(state.body, R"({"choices":[{"id":"party","title":"Party"},{"id":"arcade","title":"Arcade"}],"selected":"party"})");

    EXPECT_EQ(handle_now(router, host_request("POST", "/api/host/lobby", R"({"id":"arcade"})")).status, 204u);
    EXPECT_EQ(read_file(files.selected), R"({"id":"arcade"})");
    // The next GET already reports the saved choice from the same router, with no restart in
    // between.
    EXPECT_NE(handle_now(router, host_request("GET", "/api/host/lobby")).body.find(R"("selected":"arcade")"), std::string::npos);
    // Ids are matched by exact case: "Arcade" is the title, while the id is "arcade".
    EXPECT_EQ(handle_now(router, host_request("POST", "/api/host/lobby", R"({"id":"Arcade"})")).status, 400u);

    // Nothing selectable: an empty list, and even the empty id is refused.
    write_file(files.package, "[]");
    // With no choices "selected" is null, although the selected file still names "arcade".
    EXPECT_EQ(handle_now(router, host_request("GET", "/api/host/lobby")).body, R"({"choices":[],"selected":null})");
    EXPECT_EQ(handle_now(router, host_request("POST", "/api/host/lobby", R"({"id":""})")).status, 400u);

    // Started without the launcher: 501, and the page still loads.
    auto bare = host_router(state_for(""), WebSettings{});
    EXPECT_EQ(handle_now(bare, host_request("GET", "/api/host/lobby")).status, 501u);
    EXPECT_EQ(handle_now(bare, host_request("POST", "/api/host/lobby", R"({"id":"party"})")).status, 501u);
    // The recovery parameter comes without a value here, while the recovery address made for the
    // browser uses recovery=1. The route has to match on the path without the query.
    auto page = handle_now(bare, host_request("GET", "/host/lobby?recovery"));
    EXPECT_EQ(page.status, 200u);
    EXPECT_EQ(page.header("content-type"), "text/html; charset=utf-8");
    // The texts for choosing, for recovery and for the missing launcher are all expected in this
    // one response.
    for (std::string_view text : {"<title>Lobby · Velvary</title>", "Your lobby closed", "Choose your lobby",
                                  "Lobby selection is available when launched from the installed app.",
                                  "End Velvary for everyone?", "#0e1020", "role=\"status\""}) {
        EXPECT_NE(page.body.find(text), std::string::npos) << text;
    }
}

TEST(HostLobbyRoutes, RefusedToOthersBeforeAnythingIsTouched) {
    LobbyFiles files;
    write_file(files.package, "[" + files.entry("party", "Party") + "]");
    auto router = host_router(state_for("127.0.0.1:1"), files.settings());
    // Takes the request by value, so a change spoils a copy and the original can be used again for
    // the next case.
    auto from = [](WebRequest r, std::function<void(WebRequest&)> change) {
        change(r);
        return r;
    };
    auto phone = [](WebRequest& r) { r.peer.address = make_address("192.168.1.30"); };
    auto foreign_host = [](WebRequest& r) { r.headers[0].second = "rebound.example:7913"; };
    auto no_marker = [](WebRequest& r) { r.headers.erase(r.headers.begin() + 1); };
    auto marker_true = [](WebRequest& r) { r.headers[1].second = "true"; };

    // Each lambda has a type of its own; wrapping them in std::function lets them share one list.
    for (auto change : {std::function<void(WebRequest&)>(phone), std::function<void(WebRequest&)>(foreign_host)}) {
        // A wrong peer or Host is refused on the page and on all API calls, reads included. The
        // marker is tried below on the two POST routes.
        for (auto request : {host_request("GET", "/host/lobby"), host_request("GET", "/api/host/lobby"),
                             host_request("POST", "/api/host/lobby", R"({"id":"party"})"),
                             host_request("POST", "/api/host/recovery", R"({"action":"retry"})")}) {
            auto answer = handle_now(router, from(request, change));
            EXPECT_EQ(answer.status, 403u) << request.method << " " << request.target;
            EXPECT_EQ(answer.body, "");
        }
    }
    for (auto change : {std::function<void(WebRequest&)>(no_marker), std::function<void(WebRequest&)>(marker_true)}) {
        EXPECT_EQ(handle_now(router, from(host_request("POST", "/api/host/lobby", R"({"id":"party"})"), change)).status, 403u);
        EXPECT_EQ(handle_now(router, from(host_request("POST", "/api/host/recovery", R"({"action":"quit"})"), change)).status,
                  403u);
    }
    // "party" was a valid choice in each refused save, so a file here would mean that a save ran
    // before the guard had answered.
    EXPECT_FALSE(fs::exists(files.selected));
    // A body that does not read is the reader's answer, whoever sent it.
    auto garbled = handle_now(router, from(host_request("POST", "/api/host/lobby", "not json"), phone));
    // The body is parsed before the guard runs, so the phone gets 400 here and not the 403 it gets
    // with readable JSON.
    EXPECT_EQ(garbled.status, 400u);
    // Action names are matched by exact case too, and an unknown one counts as a bad body.
    EXPECT_EQ(handle_now(router, host_request("POST", "/api/host/recovery", R"({"action":"Retry"})")).status, 400u);
}

TEST(HostLobbyRecovery, StatusesOfTheDaemonExchange) {
    // Makes a new state and router for each call, so no exchange with the daemon carries over into
    // the next status. The action "retry" becomes the body {"action":"retry"}.
    auto status = [](std::string addr, std::string_view action) {
        auto router = host_router(state_for(std::move(addr)), WebSettings{});
        return handle_now(router, host_request("POST", "/api/host/recovery", fmt::format(R"({{"action":"{}"}})", action))).status;
    };
    // No daemon at all. How a daemon that takes the link ends it (silent,
    // closing, refusing, ...) is the recovery row of the exchange endings table.
    const testing::RefusingAddress refusing;
    // A daemon that cannot be reached gives 502, which sets it apart from the 409 of one that
    // answers but refuses.
    EXPECT_EQ(status(refusing.addr(), "retry"), 502u);
    // The real daemon: its lobby is not in recovery, so a retry is refused;
    // closing the overlay is applied and answered with the next broadcast.
    testing::DaemonProcess daemon;
    // Stops here if the daemon gives no snapshot; otherwise the statuses below would say nothing
    // about its answers.
    ASSERT_TRUE(daemon.snapshot());
    EXPECT_EQ(status(daemon.addr, "retry"), 409u);
    EXPECT_EQ(status(daemon.addr, "resume"), 204u);
}

// Over a real socket: the server answers our own name and refuses a
// foreign Host, as a rebound DNS name would send it.
TEST(HostLobbyServer, ForeignHostIsRefusedOnTheWire) {
    WebServerOptions options;
    options.settings.offline = true;
    options.lan_base = [] { return std::string("http://127.0.0.1:7913"); };
    // Port 0 lets the system pick a free port; the real number is read from the running server.
    options.settings.port = 0;
    // Declared before the server, so it is destroyed after it and the folder outlasts the server
    // that was given a path inside it.
    TempDir dir;
    options.settings.player_memory = dir.path / "players.json";
    auto server = WebServerRuntime::start(std::move(options));
    ASSERT_TRUE(server->port());
    // Sends a GET with exactly the given Host and returns the start of the status line. No marker
    // header is sent, so the 200 answers also show that the page does not ask for one.
    auto raw = [&](std::string host) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(*server->port());
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // EXPECT and not ASSERT, because a fatal assertion returns void and this lambda returns a
        // string.
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        // Connection: close makes the server end the connection after its answer, and the read
        // loop below depends on that to finish.
        std::string text = "GET /host/lobby HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
        ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        std::string all;
        char buf[4096];
        for (;;) {
            auto n = ::recv(fd, buf, sizeof buf, 0);
            // Zero is the server's orderly close, a negative value an error; both end the reading
            // with what has arrived.
            if (n <= 0) break;
            all.append(buf, static_cast<std::size_t>(n));
        }
        ::close(fd);
        // "HTTP/1.1 200" is 12 characters: 8 for the version, a space and 3 for the status.
        return all.substr(0, 12);
    };
    EXPECT_EQ(raw("127.0.0.1:" + std::to_string(*server->port())), "HTTP/1.1 200");
    // A Host without a port is accepted even though the server listens on another port than the
    // default.
    EXPECT_EQ(raw("localhost"), "HTTP/1.1 200");
    EXPECT_EQ(raw("attacker.example"), "HTTP/1.1 403");
}

}  // namespace
}  // namespace velvary::local_web
