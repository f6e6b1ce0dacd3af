/*
 * Gives the daemon's tests temporary folders, polling with a deadline, readers for the files a
 * fake game leaves behind, and a line-based TCP client. The file readers load a whole file through
 * read_file and undo its escapes line by line. The client collects received bytes in pending_
 * through fill, which read_line and wait_closed both call until their deadline passes or at_end_
 * is set. Folders and sockets are owned by their objects and released in the destructors.
 */
#include "support/test_support.hpp"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>
#include <utility>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velvary::daemon::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
    // mkdtemp replaces the X characters in place, so it needs a writable string, and path is taken
    // from it only afterwards.
    std::string templ = (fs::temp_directory_path() / "velvary-daemon-test-XXXXXX").string();
    // A full disk makes this fail; the test says so rather than crash.
    if (::mkdtemp(templ.data()) == nullptr)
        throw std::system_error(errno, std::generic_category(), "could not make a test directory in " + templ);
    path = templ;
}

TempDir::~TempDir() {
    // With an error code, a failed removal is ignored instead of throwing out of a destructor.
    std::error_code ec;
    fs::remove_all(path, ec);
}

// A file that cannot be opened reads as an empty string, so callers cannot tell it from an empty
// file.
std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        // The condition gets one last look after the deadline, since it may have come true during
        // the sleep. It is therefore run at least once, even with a timeout of zero.
        if (std::chrono::steady_clock::now() >= deadline) return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

namespace {

std::string unescape(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // A backslash and the character after it are consumed as a pair: \n becomes a line feed,
        // while \\n becomes a backslash and an n. A lone backslash at the end is kept.
        if (s[i] == '\\' && i + 1 < s.size()) {
            ++i;
            out.push_back(s[i] == 'n' ? '\n' : s[i]);
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

}  // namespace

std::vector<FakeGameRecord> fake_game_records(const fs::path& dir) {
    std::vector<FakeGameRecord> records;
    // Directory order is unspecified, so callers must not rely on the order of the records.
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().extension() != ".record") continue;
        FakeGameRecord record;
        std::istringstream lines(read_file(entry.path()));
        std::string line;
        while (std::getline(lines, line)) {
            auto space = line.find(' ');
            // Without a space, find gives npos and the whole line is the key, with an empty value.
            // Unknown keys are skipped, but a numeric key without digits makes stoi throw.
            std::string key = line.substr(0, space);
            std::string value = space == std::string::npos ? "" : unescape(line.substr(space + 1));
            if (key == "pid") record.pid = std::stoi(value);
            else if (key == "ppid") record.ppid = std::stoi(value);
            else if (key == "arg") record.args.push_back(value);
            else if (key == "env") record.env.push_back(value);
            else if (key == "grandchild") record.grandchild = std::stoi(value);
            else if (key == "window") record.window = static_cast<std::uint32_t>(std::stoul(value));
        }
        records.push_back(std::move(record));
    }
    return records;
}

std::vector<std::string> fake_game_log(const fs::path& dir, int pid) {
    std::vector<std::string> texts;
    // The leading dash keeps pid 12 from matching a name that ends in "-112.log".
    std::string suffix = "-" + std::to_string(pid) + ".log";
    for (const auto& entry : fs::directory_iterator(dir)) {
        std::string name = entry.path().filename().string();
        // The length is checked first because the unsigned subtraction would wrap for a shorter
        // name.
        if (name.size() < suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
            continue;
        }
        std::istringstream lines(read_file(entry.path()));
        std::string line;
        while (std::getline(lines, line)) texts.push_back(unescape(line));
    }
    return texts;
}

std::optional<LineClient> LineClient::connect(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        // No LineClient owns the socket yet, so it has to be closed by hand on this path.
        return std::nullopt;
    }
    // Turns off the delay for small writes, so short lines go out at once.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return LineClient(fd);
}

LineClient::LineClient(LineClient&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), pending_(std::move(other.pending_)), at_end_(other.at_end_) {}

LineClient& LineClient::operator=(LineClient&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
        pending_ = std::move(other.pending_);
        at_end_ = other.at_end_;
    }
    return *this;
}

LineClient::~LineClient() { close(); }

bool LineClient::send_raw(std::string_view bytes) {
    while (!bytes.empty()) {
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into a false result instead of a SIGPIPE that would end the test.
        ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool LineClient::fill(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The remaining time is cut to whole milliseconds, so less than one counts as none left.
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r <= 0) return false;
    char buffer[65536];
    ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) {
        at_end_ = true;
        // The end of the stream also returns true, so callers must look at at_end_ before they
        // call again.
        return true;
    }
    pending_.append(buffer, static_cast<std::size_t>(n));
    return true;
}

std::optional<std::string> LineClient::read_line(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Buffered lines are served before at_end_ is looked at, so lines received before the peer
        // closed still come out. A last piece without a line feed is not returned.
        auto lf = pending_.find('\n');
        if (lf != std::string::npos) {
            std::string line = pending_.substr(0, lf);
            pending_.erase(0, lf + 1);
            return line;
        }
        if (at_end_ || !fill(deadline)) return std::nullopt;
    }
}

bool LineClient::wait_closed(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!at_end_) {
        // Data that arrives while waiting stays in pending_, where read_line can still find it.
        if (!fill(deadline)) return false;
    }
    return true;
}

// Only the sending side ends; replies can still be read.
void LineClient::shutdown_write() { ::shutdown(fd_, SHUT_WR); }

void LineClient::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        // The -1 makes a second close do nothing.
        fd_ = -1;
    }
}

std::map<std::string, std::string> env_map(const std::vector<std::string>& env) {
    std::map<std::string, std::string> out;
    for (const auto& e : env) {
        auto eq = e.find('=');
        // Only the first equals sign splits: "A=b=c" gives A the value "b=c". An entry without one
        // becomes a key with an empty value, and a repeated name keeps its last value.
        out[e.substr(0, eq)] = eq == std::string::npos ? "" : e.substr(eq + 1);
    }
    return out;
}

}  // namespace velvary::daemon::testing
