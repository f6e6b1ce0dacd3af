#pragma once
// The real velvary-daemon as a child process on a free loopback port, for
// the tests of the web server's daemon exchanges, and a test overlay link
// to it.

#include "velvary/local_web/server/daemon_link.hpp"
#include "run_now.hpp"
#include "velvary/local_web/server/player_exchanges.hpp"
#include "support/child_port.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <cstdint>
#include <string>
#include <vector>

extern char** environ;

namespace velvary::local_web::testing {

// A port for the daemon or its web server to bind (see child_port.hpp).
inline std::uint16_t free_loopback_port() { return net::testing::child_loopback_port(); }

struct DaemonProcess {
    pid_t pid = -1;
    std::string addr;
    std::string store_dir;

    // `extra`: further NAME=VALUE entries of its environment (a shelf file, say).
    explicit DaemonProcess(const std::vector<std::string>& extra = {}) {
        addr = "127.0.0.1:" + std::to_string(free_loopback_port());
        // Its player store in a folder of its own, never the user's.
        std::string store = (std::filesystem::temp_directory_path() / "velvary-store-XXXXXX").string();
        store_dir = ::mkdtemp(store.data()) ? store : std::string();
        std::vector<std::string> env = {"VELVARY_TEST_NO_CONTROLLERS=1", "VELVARY_NO_LOBBY_WATCH=1", "VELVARY_NO_MUSIC=1",
                                        "VELVARY_LOG=warn", "VELVARY_OFFLINE=1", "VELVARY_STORE=" + store_dir};
        env.insert(env.end(), extra.begin(), extra.end());
        for (char** e = environ; *e; ++e) {
            std::string_view entry(*e);
            if (!entry.starts_with("VELVARY")) env.emplace_back(entry);
        }
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string program = VELVARY_DAEMON_PATH;
        std::vector<char*> argv = {program.data(), addr.data(), nullptr};
        // Its output stays out of the test's: a reader of the test's pipe would wait for the daemon too.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~DaemonProcess() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
        std::error_code ec;
        if (!store_dir.empty()) std::filesystem::remove_all(store_dir, ec);
    }

    // The party as a new link's welcome shows it, once the daemon listens
    // (it starts within seconds).
    std::optional<protocol::PartySnapshot> snapshot() const {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < until) {
            auto party = run_within(
                [](std::string a) -> boost::asio::awaitable<std::optional<protocol::PartySnapshot>> {
                    auto opened = co_await open_daemon_socket(a, "");
                    if (!opened) co_return std::nullopt;
                    co_await opened->link->close();
                    co_return std::move(opened->party);
                }(addr),
                std::chrono::seconds(3));
            if (party && *party) return std::move(**party);
            // Not listening yet: the next try connects again.
            ::usleep(50 * 1000);
        }
        return std::nullopt;
    }

    // Sends one message on a link of its own and waits for a party that passes the test.
    bool send(protocol::ClientMessage message, std::function<bool(const protocol::PartySnapshot&)> test) const {
        auto done = run_within(
            [](std::string a, protocol::ClientMessage m,
               std::function<bool(const protocol::PartySnapshot&)> t) -> boost::asio::awaitable<bool> {
                auto opened = co_await open_daemon_socket(a, "");
                if (!opened) co_return false;
                AwaitRules rules;
                rules.wait = std::chrono::seconds(5);
                rules.refusals_end = false;
                auto reply = co_await send_and_await(
                    *opened->link, m,
                    [&](const protocol::ServerMessage& message) {
                        auto* state = std::get_if<protocol::server::PartyState>(&message);
                        return state && t(state->party);
                    },
                    rules);
                co_await opened->link->close();
                co_return reply.has_value();
            }(addr, std::move(message), std::move(test)),
            std::chrono::seconds(8));
        return done.value_or(false);
    }

    // A new player of that name, with its id.
    std::optional<protocol::PlayerId> join(const std::string& name) const {
        protocol::client::JoinParty join;
        join.name = name;
        std::optional<protocol::PlayerId> id;
        send(protocol::ClientMessage{join}, [&](const protocol::PartySnapshot& party) {
            for (const auto& p : party.players) {
                if (p.name == name) id = p.id;
            }
            return id.has_value();
        });
        return id;
    }
};

}  // namespace velvary::local_web::testing
