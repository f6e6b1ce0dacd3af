/*
 * Starts a program with posix_spawn, sends its output to two log files, watches it through those
 * files and /proc, and stops it when the Child is destroyed. A small table of running pids is
 * shared between the Child objects and a signal handler, so an interrupted tool ends its children
 * too. Once running() has noticed an exit, pid_ is -1 and the other methods leave the process
 * alone.
 */
#include "child.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace velvary::bench {

namespace fs = std::filesystem;

namespace {

// Children still running, ended when the tool is interrupted.
constexpr int max_children = 16;
volatile sig_atomic_t running_children[max_children];

// Signal handler: passes SIGTERM to each recorded child, then restores the default action and
// raises the signal again, so the tool itself still dies of it.
void end_children(int sig) {
    for (int i = 0; i < max_children; ++i) {
        if (running_children[i] > 0) ::kill(static_cast<pid_t>(running_children[i]), SIGTERM);
    }
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

// Adds or clears a pid in the table, where 0 marks a free slot. The first call also installs the
// handlers.
void remember(pid_t pid, bool add) {
    static bool installed = false;
    if (!installed) {
        installed = true;
        std::signal(SIGINT, end_children);
        std::signal(SIGTERM, end_children);
    }
    for (int i = 0; i < max_children; ++i) {
        if (add && running_children[i] == 0) {
            running_children[i] = pid;
            return;
        }
        if (!add && running_children[i] == pid) {
            running_children[i] = 0;
            return;
        }
    }
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

Child::Child(ChildSpec spec) : spec_(std::move(spec)) {
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
        std::string_view entry(*e);
        if (entry.starts_with("VELVARY_")) continue;
        bool replaced = false;
        // The "=" is part of the comparison, so an override of HOME does not drop HOMEPATH.
        for (const auto& [k, v] : spec_.env) replaced = replaced || entry.starts_with(k + "=");
        if (!replaced) env_text.emplace_back(entry);
    }
    for (const auto& [k, v] : spec_.env) env_text.push_back(k + "=" + v);
    std::vector<char*> envp;
    // Pointers are taken only once env_text is complete, because a later push_back could move the
    // strings. The same holds for args below.
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    std::vector<std::string> args{spec_.program};
    args.insert(args.end(), spec_.args.begin(), spec_.args.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    const std::string out = (spec_.dir / "out.log").string();
    const std::string err = (spec_.dir / "err.log").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Truncating keeps wait_output from matching text left by an earlier run in the same
    // directory.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addchdir_np(&actions, spec_.dir.c_str());
    const int rc = posix_spawn(&pid_, spec_.program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself and does not report through errno.
    if (rc != 0) {
        pid_ = -1;
        throw std::runtime_error("cannot start " + spec_.program + ": " + std::strerror(rc));
    }
    remember(pid_, true);
}

Child::~Child() {
    if (pid_ <= 0) return;
    // The slot is cleared before the child is reaped, as its pid may then pass to another process.
    remember(pid_, false);
    ::kill(pid_, SIGTERM);
    // 300 tries 10 ms apart give the child about three seconds to end by itself before SIGKILL.
    for (int i = 0; i < 300; ++i) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
}

bool Child::running() {
    int status = 0;
    if (pid_ <= 0) return false;
    // This call also reaps an ended child, so its pid must not be used again.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        remember(pid_, false);
        pid_ = -1;
        return false;
    }
    return true;
}

std::string Child::output() const { return read_file(spec_.dir / "out.log"); }
std::string Child::errors() const { return read_file(spec_.dir / "err.log"); }

// Rereads the whole log about every 5 ms. Gives nullopt when the time runs out or the program ends
// without a match.
std::optional<std::string> Child::wait_output(const std::regex& pattern, std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
        std::string text = output();
        std::smatch m;
        if (std::regex_search(text, m, pattern)) return m[1].str();
        if (!running()) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::nullopt;
}

namespace {

// Sums the first field of every thread's schedstat: nanoseconds on a CPU.
std::uint64_t threads_cpu_ns(const fs::path& tasks) {
    std::uint64_t sum = 0;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator(tasks, ec)) {
        std::ifstream in(task.path() / "schedstat");
        std::uint64_t ns = 0;
        // A thread may end between the listing and the read; it then adds nothing.
        if (in >> ns) sum += ns;
    }
    return sum;
}

}  // namespace

std::uint64_t Child::cpu_ns() const {
    if (pid_ <= 0) return 0;
    return threads_cpu_ns(fs::path("/proc") / std::to_string(pid_) / "task");
}

std::uint64_t own_cpu_ns() { return threads_cpu_ns("/proc/self/task"); }

}  // namespace velvary::bench
