// What the daemon's children inherit: nothing but their standard streams,
// even while the daemon holds its listeners, other peers' connections, the
// web server's clients and both ends of the web server's keyed link.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/daemon_process.hpp"
#include "support/test_support.hpp"

namespace velvary::daemon::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Descriptor numbers a process holds, with what each one is.
std::vector<std::string> descriptors(pid_t pid) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::error_code link_ec;
        out.push_back(entry.path().filename().string() + " -> " + fs::read_symlink(entry.path(), link_ec).string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> numbers_only(const std::vector<std::string>& fds) {
    std::vector<std::string> numbers;
    for (const auto& fd : fds) numbers.push_back(fd.substr(0, fd.find(' ')));
    return numbers;
}

const std::vector<std::string> standard_streams = {"0", "1", "2"};

int count_sockets(pid_t pid) {
    int sockets = 0;
    for (const auto& fd : descriptors(pid)) sockets += fd.find("socket:") != std::string::npos ? 1 : 0;
    return sockets;
}

pid_t parent_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos) return 0;
    char state = 0;
    long ppid = 0;
    std::sscanf(line.c_str() + close + 2, "%c %ld", &state, &ppid);
    return static_cast<pid_t>(ppid);
}

std::optional<FakeGameRecord> record_of(const fs::path& records, const std::string& id, pid_t not_pid = 0) {
    for (auto& record : fake_game_records(records)) {
        if (env_map(record.env)["VELVARY_GAME_ID"] == id && record.pid != not_pid && ::kill(record.pid, 0) == 0) {
            return record;
        }
    }
    return std::nullopt;
}

// A keep-alive HTTP connection to the web server, left open.
int open_web_client(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    const std::string request = "GET /mobile HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    (void)!::write(fd, request.data(), request.size());
    return fd;
}

TEST(CleanChildren, GamesAndTheLobbyHoldOnlyTheirStandardStreams) {
    TempDir dir;
    const fs::path records = dir.path / "records";
    fs::create_directories(records);
    auto shelf = write_shelf(dir.path, "[" + fake_game_entry("lobby", {"--hang"}, R"("VELVARY_LOBBY_API":"1")") + "," +
                                           fake_game_entry("quiz", {"--hang"}) + "," +
                                           fake_game_entry("second", {"--hang"}) + "]");
    const std::uint16_t web_port = free_loopback_port();
    DaemonProcess daemon(dir.path, {{{"VELVARY_LIBRARY", shelf.string()},
                                     {"VELVARY_LOBBY_GAME", "lobby"},
                                     {"VELVARY_WEB", ""},
                                     {"VELVARY_TEST_WEB_PORT", std::to_string(web_port)},
                                     {"VELVARY_OVERLAY_KEY", "clean-children-key"},
                                     {"VELVARY_TEST_FAKE_GAME_DIR", records.string()}}});
    auto port = daemon.wait_port();
    ASSERT_TRUE(port) << daemon.errors();

    // The lobby started with the evening, while the listeners were open.
    std::optional<FakeGameRecord> lobby;
    ASSERT_TRUE(wait_until([&] { return (lobby = record_of(records, "lobby")).has_value(); }, 20s)) << daemon.output();
    EXPECT_EQ(numbers_only(descriptors(lobby->pid)), standard_streams) << ::testing::PrintToString(descriptors(lobby->pid));

    // Peers of every kind: two overlays, the first game under its token, a
    // web client; the web server's own link to the daemon is up by itself.
    std::optional<FakeGameRecord> quiz;
    ASSERT_TRUE(wait_until([&] { return (quiz = record_of(records, "quiz")).has_value(); }, 20s)) << daemon.output();
    auto overlay = LineClient::connect(*port);
    auto other_overlay = LineClient::connect(*port);
    auto game = LineClient::connect(*port);
    ASSERT_TRUE(overlay && other_overlay && game);
    ASSERT_TRUE(overlay->send_line(R"({"type":"hello","role":"overlay"})"));
    ASSERT_TRUE(other_overlay->send_line(R"({"type":"hello","role":"overlay"})"));
    ASSERT_TRUE(game->send_line(R"({"type":"hello","role":"game","game":"quiz","token":")" +
                                env_map(quiz->env)["VELVARY_TOKEN"] + "\"}"));
    for (auto* client : {&*overlay, &*other_overlay, &*game}) ASSERT_TRUE(client->read_line());
    const int web_client = open_web_client(web_port);
    ASSERT_GE(web_client, 0);
    // Both listeners, three peers, the web client and both ends of the web
    // server's link.
    ASSERT_TRUE(wait_until([&] { return count_sockets(daemon.child().pid()) >= 8; }, 20s))
        << ::testing::PrintToString(descriptors(daemon.child().pid()));

    // A game launched now, behind the hidden-launch wrapper.
    ASSERT_TRUE(overlay->send_line(R"({"type":"play_next","game":"second"})"));
    std::optional<FakeGameRecord> second;
    ASSERT_TRUE(wait_until([&] { return (second = record_of(records, "second")).has_value(); }, 20s))
        << daemon.output();
    EXPECT_EQ(numbers_only(descriptors(second->pid)), standard_streams) << ::testing::PrintToString(descriptors(second->pid));
    // The wrapper the daemon started: the game's keeper's parent.
    const pid_t wrapper = parent_of(parent_of(second->pid));
    ASSERT_EQ(parent_of(wrapper), daemon.child().pid());
    EXPECT_EQ(numbers_only(descriptors(wrapper)), standard_streams) << ::testing::PrintToString(descriptors(wrapper));

    // A lobby started again by the watchdog, with all of that open.
    ASSERT_EQ(::kill(lobby->pid, SIGKILL), 0);
    std::optional<FakeGameRecord> again;
    ASSERT_TRUE(wait_until([&] { return (again = record_of(records, "lobby", lobby->pid)).has_value(); }, 20s))
        << daemon.output();
    EXPECT_EQ(numbers_only(descriptors(again->pid)), standard_streams) << ::testing::PrintToString(descriptors(again->pid));
    ::close(web_client);
}

}  // namespace
}  // namespace velvary::daemon::testing
