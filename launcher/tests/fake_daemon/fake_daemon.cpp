// Stands in for velvary-daemon in the launcher's tests. Every start records
// its working directory, the bytes of its standard input (read to the end)
// and its whole environment in $FAKE_DAEMON_DIR/run-<n>.record, then does
// line <n> of $FAKE_DAEMON_DIR/plan (none: "exit 0"):
//   exit <code>          end with that code
// It deletes $VELVARY_RESUME_FILE at start, as the daemon does.
//   resume <text>        write the text to $VELVARY_RESUME_FILE, end with 0
//   wait                 stay until a signal ends it
//   browser <address>    write the address to $VELVARY_BROWSER_REQUEST, wait
//                        (at most 20 s) until the file is gone, end with 0
//   browser-stay <address>  the same, then stay until a signal ends it
//   orphan               start a child that sleeps, write its pid to
//                        $FAKE_DAEMON_DIR/orphan.pid, end with 0
//   setsid               start a child that starts a grandchild in a session
//                        of its own and ends; the grandchild sleeps, its pid
//                        in $FAKE_DAEMON_DIR/orphan.pid; end with 0
//   ready <line>         wait (at most 20 s) for $VELVARY_UPDATE_READY_FILE,
//                        copy it to $FAKE_DAEMON_DIR/ready-<n>.json, then do <line>
//   logged <line>        wait (at most 20 s) until updater.log in
//                        $VELVARY_DATA_DIR has a line, then do <line>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

std::string required_env(const char* name) {
    const char* value = std::getenv(name);
    if (!value) {
        std::fprintf(stderr, "fake-daemon: %s is not set\n", name);
        std::exit(90);
    }
    return value;
}

int act(const std::string& dir, int run, const std::string& line);

}  // namespace

int main() {
    const std::string dir = required_env("FAKE_DAEMON_DIR");
    std::string input;
    char buffer[256];
    for (;;) {
        const ssize_t n = ::read(0, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        input.append(buffer, static_cast<std::size_t>(n));
    }

    // The first free run number.
    int run = 1;
    int fd = -1;
    for (;; ++run) {
        // The number is claimed first; the record appears whole, by a rename,
        // so a test that sees it never reads it half written.
        fd = ::open((dir + "/run-" + std::to_string(run) + ".claim").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd >= 0 || errno != EEXIST) break;
    }
    if (fd < 0) return 91;
    std::ostringstream record;
    char cwd[4096];
    record << "cwd=" << (::getcwd(cwd, sizeof cwd) ? cwd : "?") << "\n";
    record << "stdin=";
    for (unsigned char c : input) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", c);
        record << hex;
    }
    record << "\n";
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    std::sort(env.begin(), env.end());
    for (const auto& entry : env) record << "env " << entry << "\n";
    const std::string text = record.str();
    ::close(fd);
    const std::string final_name = dir + "/run-" + std::to_string(run) + ".record";
    fd = ::open((final_name + ".tmp").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return 91;
    if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return 92;
    ::close(fd);
    if (::rename((final_name + ".tmp").c_str(), final_name.c_str()) != 0) return 93;

    // As the daemon does, the resume file is taken at start.
    if (const char* resume = std::getenv("VELVARY_RESUME_FILE")) ::unlink(resume);

    std::printf("fake daemon run %d\n", run);
    std::fprintf(stderr, "fake daemon run %d errors\n", run);
    std::fflush(stdout);

    std::ifstream plan(dir + "/plan");
    std::string line = "exit 0";
    for (int i = 1; i <= run; ++i) {
        std::string next;
        if (!std::getline(plan, next)) {
            line = "exit 0";
            break;
        }
        line = next;
    }
    return act(dir, run, line);
}

namespace {

int act(const std::string& dir, int run, const std::string& line) {
    const auto space = line.find(' ');
    const std::string action = line.substr(0, space);
    const std::string rest = space == std::string::npos ? std::string() : line.substr(space + 1);
    if (action == "ready" || action == "logged") {
        const std::string path = action == "ready" ? required_env("VELVARY_UPDATE_READY_FILE")
                                                   : required_env("VELVARY_DATA_DIR") + "/updater.log";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        std::string text;
        for (;;) {
            std::ifstream in(path, std::ios::binary);
            text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            if (in && !text.empty() && (action == "ready" || text.find('\n') != std::string::npos)) break;
            if (std::chrono::steady_clock::now() > deadline) return 95;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (action == "ready") std::ofstream(dir + "/ready-" + std::to_string(run) + ".json", std::ios::binary) << text;
        return act(dir, run, rest);
    }
    if (action == "exit") return std::atoi(rest.c_str());
    if (action == "resume") {
        std::ofstream(required_env("VELVARY_RESUME_FILE"), std::ios::binary) << rest;
        return 0;
    }
    if (action == "wait") {
        for (;;) ::pause();
    }
    if (action == "browser" || action == "browser-stay") {
        const std::string path = required_env("VELVARY_BROWSER_REQUEST");
        std::ofstream(path, std::ios::binary) << rest;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (::access(path.c_str(), F_OK) == 0) {
            if (std::chrono::steady_clock::now() > deadline) return 93;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (action == "browser-stay") {
            for (;;) ::pause();
        }
        return 0;
    }
    if (action == "orphan") {
        const pid_t child = ::fork();
        if (child == 0) {
            for (;;) ::pause();
        }
        std::ofstream(dir + "/orphan.pid") << child;
        return 0;
    }
    if (action == "setsid") {
        const std::string pid_file = dir + "/orphan.pid";
        const pid_t child = ::fork();
        if (child == 0) {
            if (::fork() == 0) {
                ::setsid();
                std::ofstream(pid_file + ".tmp") << ::getpid();
                std::rename((pid_file + ".tmp").c_str(), pid_file.c_str());
                for (;;) ::pause();
            }
            ::_exit(0);
        }
        ::waitpid(child, nullptr, 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (::access(pid_file.c_str(), F_OK) != 0) {
            if (std::chrono::steady_clock::now() > deadline) return 96;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return 0;
    }
    std::fprintf(stderr, "fake-daemon: unknown plan line: %s\n", line.c_str());
    return 94;
}

}  // namespace
