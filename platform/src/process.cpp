#include "velvary/platform/process.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string_view>
#include <unordered_set>

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace velvary::platform {

namespace {

// The children that Child handles own, by pid, counted: the kernel may give
// a pid again while a stale entry for it is still here. Children nobody owns
// (orphans handed to a subreaper, released ones) are what
// reap_unowned_children takes; the lock keeps it from seeing a child between
// its fork and its entry.
std::mutex& owned_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::unordered_multiset<pid_t>& owned_pids() {
    static std::unordered_multiset<pid_t> pids;
    return pids;
}

void close_fd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// Descriptors opened before the fork, closed in the parent afterwards.
struct FdGuard {
    std::vector<int> fds;
    ~FdGuard() {
        for (int fd : fds) {
            if (fd >= 0) ::close(fd);
        }
    }
    int add(int fd) {
        fds.push_back(fd);
        return fd;
    }
};

bool is_executable_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::string> lookup_env(const std::vector<std::string>& envp, std::string_view name) {
    for (const auto& entry : envp) {
        if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=') {
            return entry.substr(name.size() + 1);
        }
    }
    return std::nullopt;
}

// The program as execve needs it: as given when it holds a slash, else the
// first match on the child's PATH.
Result<std::string> resolve_program(const SpawnOptions& options, const std::vector<std::string>& envp) {
    const std::string& program = options.program;
    if (program.empty()) return std::unexpected(os_error(ENOENT));
    if (program.find('/') != std::string::npos) return program;
    std::string path_list = lookup_env(envp, "PATH").value_or("/usr/local/bin:/usr/bin:/bin");
    std::size_t start = 0;
    while (start <= path_list.size()) {
        std::size_t end = path_list.find(':', start);
        if (end == std::string::npos) end = path_list.size();
        // An empty entry means the working directory.
        std::filesystem::path dir = end > start ? std::filesystem::path(path_list.substr(start, end - start))
                                                : std::filesystem::path(".");
        std::filesystem::path candidate = dir / program;
        if (candidate.is_relative() && options.cwd) candidate = *options.cwd / candidate;
        if (is_executable_file(candidate.string())) return candidate.string();
        start = end + 1;
    }
    return std::unexpected(os_error(ENOENT));
}

std::vector<std::string> build_environment(const SpawnOptions& options) {
    std::unordered_set<std::string> dropped(options.env_remove.begin(), options.env_remove.end());
    for (const auto& [key, value] : options.env) dropped.insert(key);
    std::vector<std::string> envp;
    if (!options.clear_env) {
        for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
            std::string_view text(*entry);
            auto eq = text.find('=');
            std::string key(text.substr(0, eq));
            if (!dropped.contains(key)) envp.emplace_back(text);
        }
    }
    std::unordered_set<std::string> seen;
    // The last setting of a name wins.
    for (auto it = options.env.rbegin(); it != options.env.rend(); ++it) {
        if (seen.insert(it->first).second) envp.push_back(it->first + "=" + it->second);
    }
    return envp;
}

// The descriptor the child gets for one stream, at 3 or above so that the
// child's dup2 calls cannot clobber each other; -1 to inherit.
Result<int> child_side(const Stdio& stdio, int target, int& parent_end, FdGuard& guard) {
    int fd = -1;
    switch (stdio.kind) {
        case Stdio::Kind::inherit:
            return -1;
        case Stdio::Kind::null:
            fd = ::open("/dev/null", (target == 0 ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
            if (fd < 0) return std::unexpected(os_error(errno, "/dev/null"));
            break;
        case Stdio::Kind::append_file:
            fd = ::open(stdio.path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
            if (fd < 0) return std::unexpected(os_error(errno, stdio.path.string()));
            break;
        case Stdio::Kind::descriptor:
            fd = ::fcntl(stdio.fd, F_DUPFD_CLOEXEC, 3);
            if (fd < 0) return std::unexpected(os_error(errno));
            return guard.add(fd);
        case Stdio::Kind::pipe: {
            if (target != 0) return std::unexpected(invalid_input("only standard input can be a pipe"));
            int ends[2];
            if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(os_error(errno));
            parent_end = ends[1];
            fd = ends[0];
            break;
        }
    }
    guard.add(fd);
    if (fd < 3) {
        int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        if (moved < 0) return std::unexpected(os_error(errno));
        return guard.add(moved);
    }
    return fd;
}

// In the forked child, before execve: every descriptor above the standard
// streams is marked close-on-exec, so the program starts with only what it
// was handed, whatever the parent left open. Marked rather than closed, so
// the error report pipe stays usable until the execve succeeds. Only raw
// system calls: the child of a threaded parent may not allocate.
void close_other_descriptors_on_exec() {
    if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
    // Older kernels: walk the open descriptors of this process.
    const int dir = static_cast<int>(::syscall(SYS_openat, AT_FDCWD, "/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir >= 0) {
        alignas(8) char buffer[4096];
        for (;;) {
            const long n = ::syscall(SYS_getdents64, dir, buffer, sizeof buffer);
            if (n <= 0) break;
            for (long at = 0; at < n;) {
                const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
                at += entry->d_reclen;
                int fd = 0;
                const char* c = entry->d_name;
                if (*c < '0' || *c > '9') continue;
                for (; *c >= '0' && *c <= '9'; ++c) fd = fd * 10 + (*c - '0');
                if (fd > 2 && fd != dir) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
            }
        }
        ::close(dir);
        return;
    }
    // No /proc either: every descriptor number up to the limit.
    rlimit limit{};
    rlim_t top = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY ? limit.rlim_cur : 65536;
    for (rlim_t fd = 3; fd < top; ++fd) ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
}

[[noreturn]] void child_fail(int report_fd, int err) {
    ssize_t ignored = ::write(report_fd, &err, sizeof err);
    (void)ignored;
    ::_exit(127);
}

}  // namespace

int open_pidfd(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

bool ExitStatus::exited() const { return WIFEXITED(wait_status); }

std::optional<int> ExitStatus::code() const {
    if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
    return std::nullopt;
}

std::optional<int> ExitStatus::signal() const {
    if (WIFSIGNALED(wait_status)) return WTERMSIG(wait_status);
    return std::nullopt;
}

int ExitStatus::shell_code() const {
    if (auto c = code()) return *c;
    if (auto s = signal()) return 128 + *s;
    return 128;
}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::exchange(other.pidfd_, -1)),
      stdin_fd_(std::exchange(other.stdin_fd_, -1)),
      status_(std::exchange(other.status_, std::nullopt)),
      owned_(std::exchange(other.owned_, false)) {}

Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        reset();
        pid_ = std::exchange(other.pid_, -1);
        pidfd_ = std::exchange(other.pidfd_, -1);
        stdin_fd_ = std::exchange(other.stdin_fd_, -1);
        status_ = std::exchange(other.status_, std::nullopt);
        owned_ = std::exchange(other.owned_, false);
    }
    return *this;
}

Child::~Child() { reset(); }

void Child::disown() {
    if (!owned_) return;
    owned_ = false;
    std::lock_guard lock(owned_mutex());
    auto& pids = owned_pids();
    if (auto at = pids.find(pid_); at != pids.end()) pids.erase(at);
}

void Child::reset() {
    if (pid_ > 0 && !status_) {
        (void)kill(SIGKILL);
        (void)wait();
    }
    disown();
    close_fd(stdin_fd_);
    close_fd(pidfd_);
    pid_ = -1;
    status_.reset();
}

void Child::close_stdin() { close_fd(stdin_fd_); }

void Child::release() {
    // Whoever reaps this process's unowned children takes it from here.
    disown();
    close_fd(stdin_fd_);
    close_fd(pidfd_);
    pid_ = -1;
    status_.reset();
}

Result<std::optional<ExitStatus>> Child::try_wait() {
    if (status_) return status_;
    if (pid_ <= 0) return std::unexpected(os_error(ECHILD));
    for (;;) {
        int st = 0;
        pid_t r = ::waitpid(pid_, &st, WNOHANG);
        if (r == 0) return std::optional<ExitStatus>{};
        if (r == pid_) {
            status_ = ExitStatus{st};
            disown();
            return status_;
        }
        if (errno != EINTR) return std::unexpected(os_error(errno));
    }
}

Result<ExitStatus> Child::wait() {
    if (status_) return *status_;
    if (pid_ <= 0) return std::unexpected(os_error(ECHILD));
    for (;;) {
        int st = 0;
        pid_t r = ::waitpid(pid_, &st, 0);
        if (r == pid_) {
            status_ = ExitStatus{st};
            disown();
            return *status_;
        }
        if (r < 0 && errno != EINTR) return std::unexpected(os_error(errno));
    }
}

Result<void> Child::kill(int signal) {
    if (status_) return {};
    if (pid_ <= 0) return std::unexpected(os_error(ESRCH));
    // Through the pidfd, so the signal cannot reach a process that took over the pid.
    long r = pidfd_ >= 0 ? ::syscall(SYS_pidfd_send_signal, pidfd_, signal, nullptr, 0) : ::kill(pid_, signal);
    if (r != 0 && errno != ESRCH) return std::unexpected(os_error(errno));
    return {};
}

Result<Child> spawn(const SpawnOptions& options) {
    std::vector<std::string> envp_text = build_environment(options);
    auto resolved = resolve_program(options, envp_text);
    if (!resolved) return std::unexpected(resolved.error());

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(options.program.c_str()));
    for (const auto& arg : options.args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& entry : envp_text) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string cwd = options.cwd ? options.cwd->string() : std::string();

    FdGuard guard;
    int stdin_parent = -1;
    int sources[3];
    const Stdio* streams[3] = {&options.stdin_stream, &options.stdout_stream, &options.stderr_stream};
    for (int i = 0; i < 3; ++i) {
        int unused = -1;
        auto fd = child_side(*streams[i], i, i == 0 ? stdin_parent : unused, guard);
        if (!fd) {
            if (stdin_parent >= 0) ::close(stdin_parent);
            return std::unexpected(fd.error());
        }
        sources[i] = *fd;
    }
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        int err = errno;
        if (stdin_parent >= 0) ::close(stdin_parent);
        return std::unexpected(os_error(err));
    }
    guard.add(report[1]);

    const pid_t parent = ::getpid();
    const int death_signal = options.parent_death_signal;
    const bool new_group = options.new_process_group;
    const int* keep = options.keep_fds.data();
    const std::size_t keep_count = options.keep_fds.size();
    // Held from the fork until the child is entered as owned (the child
    // never touches the lock: it only execs).
    std::unique_lock owned_lock(owned_mutex());
    pid_t pid = ::fork();
    if (pid > 0) owned_pids().insert(pid);
    if (pid != 0) owned_lock.unlock();
    if (pid < 0) {
        int err = errno;
        ::close(report[0]);
        if (stdin_parent >= 0) ::close(stdin_parent);
        return std::unexpected(os_error(err));
    }
    if (pid == 0) {
        // Only async-signal-safe calls from here to execve.
        sigset_t none;
        sigemptyset(&none);
        for (int sig = 1; sig < NSIG; ++sig) {
            if (sig == SIGKILL || sig == SIGSTOP) continue;
            struct sigaction dfl {};
            dfl.sa_handler = SIG_DFL;
            ::sigaction(sig, &dfl, nullptr);
        }
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        if (new_group && ::setpgid(0, 0) != 0) child_fail(report[1], errno);
        if (death_signal != 0) {
            if (::prctl(PR_SET_PDEATHSIG, death_signal) != 0) child_fail(report[1], errno);
            // The parent may have gone before the death signal was armed.
            if (::getppid() != parent) ::_exit(127);
        }
        for (int i = 0; i < 3; ++i) {
            if (sources[i] >= 0 && ::dup2(sources[i], i) < 0) child_fail(report[1], errno);
        }
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) child_fail(report[1], errno);
        close_other_descriptors_on_exec();
        for (std::size_t i = 0; i < keep_count; ++i) {
            if (keep[i] > 2 && ::fcntl(keep[i], F_SETFD, 0) != 0) child_fail(report[1], errno);
        }
        ::execve(resolved->c_str(), argv.data(), envp.data());
        child_fail(report[1], errno);
    }

    Child child;
    child.pid_ = pid;
    child.owned_ = true;
    child.stdin_fd_ = stdin_parent;
    child.pidfd_ = open_pidfd(pid);
    int pidfd_errno = child.pidfd_ < 0 ? errno : 0;
    ::close(report[1]);
    guard.fds.pop_back();
    int child_errno = 0;
    ssize_t n;
    do {
        n = ::read(report[0], &child_errno, sizeof child_errno);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    if (n == static_cast<ssize_t>(sizeof child_errno)) {
        (void)child.wait();
        return std::unexpected(os_error(child_errno));
    }
    if (pidfd_errno != 0) return std::unexpected(os_error(pidfd_errno, "pidfd_open"));
    return child;
}

namespace {

// The children of every thread of this process, from /proc (an orphan is
// handed to one of its threads). Empty when the kernel keeps no such lists.
std::vector<pid_t> children_of_this_process() {
    std::vector<pid_t> children;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream in(task.path() / "children");
        long pid = 0;
        while (in >> pid) children.push_back(static_cast<pid_t>(pid));
    }
    return children;
}

}  // namespace

std::size_t reap_unowned_children() {
    std::size_t reaped = 0;
    for (;;) {
        // A look that takes nothing: is any child waiting to be reaped at all?
        siginfo_t ended{};
        if (::waitid(P_ALL, 0, &ended, WEXITED | WNOHANG | WNOWAIT) != 0 || ended.si_pid == 0) return reaped;
        std::vector<pid_t> candidates = children_of_this_process();
        // Without the lists, the child that look found is all there is to go on.
        const bool listed = !candidates.empty();
        if (!listed) candidates.push_back(ended.si_pid);
        std::size_t now = 0;
        {
            std::lock_guard lock(owned_mutex());
            for (pid_t pid : candidates) {
                if (owned_pids().contains(pid)) continue;
                int status = 0;
                if (::waitpid(pid, &status, WNOHANG) == pid) ++now;
            }
        }
        reaped += now;
        // The ended ones left belong to handles, which reap them themselves.
        if (listed || now == 0) return reaped;
    }
}

}  // namespace velvary::platform
