#pragma once
// Helpers shared by the daemon's tests: temp dirs, polling, files, and a
// plain line-protocol client such as an overlay uses.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velvary::daemon::testing {

struct TempDir {
    std::filesystem::path path;
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
};

std::string read_file(const std::filesystem::path& path);

// Polls until the condition holds or the time is up; returns the last answer.
// The default bound is for a machine busy with other sanitised daemons: it
// only costs time when the awaited thing never comes.
bool wait_until(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = std::chrono::milliseconds(60000));

// What the fake game recorded about itself.
struct FakeGameRecord {
    int pid = 0;
    int ppid = 0;
    std::vector<std::string> args;
    std::vector<std::string> env;  // "NAME=VALUE"
    std::optional<int> grandchild;
    std::optional<std::uint32_t> window;  // with --window
};

// The records found in a VELVARY_TEST_FAKE_GAME_DIR, in no particular order.
std::vector<FakeGameRecord> fake_game_records(const std::filesystem::path& dir);
// "NAME=VALUE" lines (a record's environment) as a map.
std::map<std::string, std::string> env_map(const std::vector<std::string>& env);
// The texts a fake game logged as received.
std::vector<std::string> fake_game_log(const std::filesystem::path& dir, int pid);

// A blocking line-protocol client on 127.0.0.1 with time limits on reads.
class LineClient {
public:
    static std::optional<LineClient> connect(std::uint16_t port);
    LineClient(LineClient&& other) noexcept;
    LineClient& operator=(LineClient&& other) noexcept;
    LineClient(const LineClient&) = delete;
    ~LineClient();

    bool send_raw(std::string_view bytes);
    bool send_line(std::string_view text) { return send_raw(std::string(text) + "\n"); }
    bool send_overlay_hello() { return send_line(R"({"type":"hello","role":"overlay"})"); }
    // The next line without its line feed; nothing at the end of input or
    // when the time is up.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout = std::chrono::milliseconds(20000));
    // True when the server closes the connection within the time.
    bool wait_closed(std::chrono::milliseconds timeout = std::chrono::milliseconds(20000));
    void shutdown_write();
    void close();

private:
    explicit LineClient(int fd) : fd_(fd) {}
    int fd_ = -1;
    std::string pending_;
    bool at_end_ = false;
    // Reads more bytes into pending_; false on timeout.
    bool fill(std::chrono::steady_clock::time_point deadline);
};

}  // namespace velvary::daemon::testing
