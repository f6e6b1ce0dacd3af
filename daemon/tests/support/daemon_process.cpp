#include "support/daemon_process.hpp"

#include <cstdlib>
#include <fstream>
#include <regex>

#include "support/child_port.hpp"

namespace velvary::daemon::testing {

namespace fs = std::filesystem;

std::uint16_t free_loopback_port() { return net::testing::child_loopback_port(); }

DaemonProcess::DaemonProcess(const fs::path& dir, DaemonRun run)
    : out_(dir / "daemon.out"), err_(dir / "daemon.err") {
    platform::SpawnOptions o;
    o.program = VELVARY_DAEMON_PATH;
    o.args = std::move(run.args);
    o.env = std::move(run.env);
    // The test's own environment must not steer the daemon.
    for (const char* name : {"VELVARY_ADDR", "VELVARY_LIBRARY", "VELVARY_STARTUP_GATE", "VELVARY_WEB",
                             "VELVARY_EXIT_WITH_LOBBY", "VELVARY_RESUME_FILE", "VELVARY_UPDATE_READY_FILE",
                             "VELVARY_UPDATE_SPLASH_FILE", "VELVARY_LOBBY_GAME", "VELVARY_NO_LOBBY_WATCH",
                             // Nor the desktop the tests run on: its players, windows and bus.
                             "DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"}) {
        bool set = false;
        for (const auto& [k, v] : o.env) set = set || k == name;
        if (!set) o.env_remove.emplace_back(name);
    }
    // No background installs unless the test asks for them.
    // Installs (playtests among them) land in the test's directory.
    bool install_dir_set = false;
    for (const auto& [k, v] : o.env) install_dir_set = install_dir_set || k == "VELVARY_INSTALL_DIR";
    if (!install_dir_set) o.env.emplace_back("VELVARY_INSTALL_DIR", (dir / "games").string());
    bool no_prewarm_set = false;
    for (const auto& [k, v] : o.env) no_prewarm_set = no_prewarm_set || k == "VELVARY_NO_PREWARM";
    if (!run.prewarm) {
        if (!no_prewarm_set) o.env.emplace_back("VELVARY_NO_PREWARM", "1");
    } else if (!no_prewarm_set) {
        o.env_remove.emplace_back("VELVARY_NO_PREWARM");
    }
    // The web server's players.json stays in the test's folder, not the user's.
    bool memory_set = false;
    for (const auto& [k, v] : o.env) memory_set = memory_set || k == "VELVARY_PLAYER_MEMORY";
    if (!memory_set) o.env.emplace_back("VELVARY_PLAYER_MEMORY", (dir / "players.json").string());
    // The player store and the old settings file stay in the test's folder too.
    bool store_set = false;
    for (const auto& [k, v] : o.env) store_set = store_set || k == "VELVARY_STORE";
    if (!store_set) o.env.emplace_back("VELVARY_STORE", (dir / "store").string());
    bool local_set = false, xdg_set = false;
    for (const auto& [k, v] : o.env) {
        local_set = local_set || k == "LOCALAPPDATA";
        xdg_set = xdg_set || k == "XDG_DATA_HOME";
    }
    if (!local_set) o.env_remove.emplace_back("LOCALAPPDATA");
    if (!local_set && !xdg_set) o.env.emplace_back("XDG_DATA_HOME", (dir / "data").string());
    // A daemon with its web server on never takes the product's port 7913.
    bool web_port_set = false;
    for (const auto& [k, v] : o.env) web_port_set = web_port_set || k == "VELVARY_TEST_WEB_PORT";
    if (!web_port_set) o.env.emplace_back("VELVARY_TEST_WEB_PORT", std::to_string(free_loopback_port()));
    // Pages the daemon opens itself go to a stand-in xdg-open, which writes
    // each address as a line of "<dir>/xdg-open.log", never to a browser.
    bool path_set = false;
    for (const auto& [k, v] : o.env) path_set = path_set || k == "PATH";
    if (!path_set) {
        const fs::path bin = dir / "bin";
        fs::create_directories(bin);
        const fs::path opener = bin / "xdg-open";
        std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << (dir / "xdg-open.log").string() << "'\n";
        fs::permissions(opener, fs::perms::owner_all);
        const char* path = std::getenv("PATH");
        o.env.emplace_back("PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin"));
    }
    o.stdin_stream = run.stdin_pipe ? platform::Stdio::pipe() : platform::Stdio::null();
    o.stdout_stream = platform::Stdio::append_to(out_);
    o.stderr_stream = platform::Stdio::append_to(err_);
    auto spawned = platform::spawn(o);
    if (spawned) child_ = std::move(*spawned);
}

std::string DaemonProcess::output() const { return read_file(out_); }
std::string DaemonProcess::errors() const { return read_file(err_); }

std::optional<std::uint16_t> DaemonProcess::wait_port(std::chrono::milliseconds timeout) {
    static const std::regex listening(R"(velvary daemon listening addr=(?:127\.0\.0\.1|\[::1\]):(\d+))");
    std::optional<std::uint16_t> port;
    // The line comes before the store opens, which on a busy machine takes
    // seconds, and connections wait in the backlog until it has: the port is
    // given once the store's own line (open or unavailable) is there too, so
    // a test's first exchange does not spend its deadline on the store.
    bool store_done = false;
    wait_until(
        [&] {
            std::smatch m;
            std::string text = output();
            if (!port && std::regex_search(text, m, listening)) port = static_cast<std::uint16_t>(std::stoi(m[1]));
            store_done = text.find("player store open") != std::string::npos ||
                         text.find("player store unavailable") != std::string::npos;
            return (port && store_done) || child_.status().has_value();
        },
        timeout);
    return port;
}

std::optional<int> DaemonProcess::wait_exit(std::chrono::milliseconds timeout) {
    std::optional<int> code;
    wait_until(
        [&] {
            auto done = child_.try_wait();
            if (done && *done) code = (*done)->shell_code();
            return code.has_value();
        },
        timeout);
    if (!code && child_.status()) code = child_.status()->shell_code();
    return code;
}

fs::path write_shelf(const fs::path& dir, const std::string& json) {
    fs::path path = dir / "shelf.json";
    std::ofstream(path) << json;
    return path;
}

std::string fake_game_entry(const std::string& id, const std::vector<std::string>& args, const std::string& extra_env) {
    std::string list;
    for (const auto& a : args) list += (list.empty() ? "\"" : ",\"") + a + "\"";
    return R"({"id":")" + id + R"(","title":")" + id + R"(","launch":{"command":")" FAKE_GAME_PATH R"(","args":[)" +
           list + R"(],"env":{)" + extra_env + "}}}";
}

}  // namespace velvary::daemon::testing
