#include "velvary/platform/job.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velvary::platform {

namespace {

struct ProcStat {
    char state = '?';
    pid_t ppid = 0;
};

std::optional<ProcStat> read_stat(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    if (!in) return std::nullopt;
    std::string line;
    std::getline(in, line);
    // The command name in parentheses may hold spaces and parentheses itself.
    auto close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(line.substr(close + 1));
    ProcStat stat;
    rest >> stat.state >> stat.ppid;
    if (!rest) return std::nullopt;
    return stat;
}

std::vector<pid_t> all_children(pid_t parent, bool include_zombies) {
    std::vector<pid_t> result;
    DIR* dir = ::opendir("/proc");
    if (dir == nullptr) return result;
    while (dirent* entry = ::readdir(dir)) {
        char* end = nullptr;
        long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0') continue;
        auto stat = read_stat(static_cast<pid_t>(pid));
        if (stat && stat->ppid == parent && (include_zombies || stat->state != 'Z')) {
            result.push_back(static_cast<pid_t>(pid));
        }
    }
    ::closedir(dir);
    return result;
}

void write_all(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
}

// Kills the command's group, then, as long as any process is left below the
// keeper (orphans land here because the keeper is a subreaper), kills and
// reaps each of them by its pid.
void end_job(pid_t group) {
    ::kill(-group, SIGKILL);
    for (;;) {
        auto children = all_children(::getpid(), true);
        if (children.empty()) break;
        for (pid_t child : children) {
            ::kill(child, SIGKILL);
            int st = 0;
            pid_t r;
            do {
                r = ::waitpid(child, &st, 0);
            } while (r < 0 && errno == EINTR);
        }
    }
}

// What the keeper reports once: the error of starting the command, or 0 and
// the command's pid.
struct KeeperReport {
    int error = 0;
    pid_t pid = 0;
};

// The command's pid for the caller's signal handler.
volatile sig_atomic_t command_pid = 0;

void pass_signal_on(int signal) {
    if (command_pid > 0) ::kill(static_cast<pid_t>(command_pid), signal);
}

[[noreturn]] void keeper(SpawnOptions command, pid_t caller, int report_fd) {
    // Stray terminal and termination signals must not take the keeper away
    // before it has ended the job; the command gets default dispositions back.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) ::signal(sig, SIG_IGN);
    KeeperReport report;
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        report.error = errno;
        write_all(report_fd, &report, sizeof report);
        ::_exit(1);
    }
    int caller_fd = open_pidfd(caller);
    if (caller_fd < 0 || ::getppid() != caller) ::_exit(1);

    command.new_process_group = true;
    command.parent_death_signal = SIGKILL;
    auto spawned = spawn(command);
    if (!spawned) {
        report.error = spawned.error().os_code != 0 ? spawned.error().os_code : EINVAL;
        write_all(report_fd, &report, sizeof report);
        ::_exit(1);
    }
    Child child = std::move(*spawned);
    const pid_t pid = child.pid();
    report.pid = pid;
    write_all(report_fd, &report, sizeof report);
    ::close(report_fd);

    int status = 0;
    bool command_ended = false;
    for (;;) {
        pollfd fds[2] = {{child.pidfd(), POLLIN, 0}, {caller_fd, POLLIN, 0}};
        // Orphans of the job are handed here as they lose their parents;
        // those that have ended are reaped once a second, not kept as
        // zombies until the job ends.
        int n = ::poll(fds, 2, 1000);
        (void)reap_unowned_children();
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents != 0) {
            auto done = child.try_wait();
            if (done && *done) {
                status = (*done)->wait_status;
                command_ended = true;
                break;
            }
        }
        if (fds[1].revents != 0) break;
    }
    // _exit skips the handle's destructor, so only end_job reaps from here on.
    end_job(pid);
    ::_exit(command_ended ? ExitStatus{status}.shell_code() & 0xff : 128 + SIGKILL);
}

}  // namespace

std::vector<pid_t> living_children(pid_t parent) { return all_children(parent, false); }

bool process_alive(pid_t pid) {
    auto stat = read_stat(pid);
    return stat && stat->state != 'Z' && stat->state != 'X';
}

Result<int> run_in_job(SpawnOptions command, JobOptions options) {
    // Held back until the command's pid is known, then passed on to it.
    sigset_t termination, previous;
    sigemptyset(&termination);
    for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&termination, s);
    if (options.pass_termination_signals) ::sigprocmask(SIG_BLOCK, &termination, &previous);
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(os_error(errno));
    const pid_t caller = ::getpid();
    std::fflush(nullptr);
    pid_t keeper_pid = ::fork();
    if (keeper_pid < 0) {
        int err = errno;
        ::close(report[0]);
        ::close(report[1]);
        return std::unexpected(os_error(err));
    }
    if (keeper_pid == 0) {
        ::close(report[0]);
        keeper(std::move(command), caller, report[1]);
    }
    ::close(report[1]);
    KeeperReport keeper_report;
    ssize_t n;
    do {
        n = ::read(report[0], &keeper_report, sizeof keeper_report);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    const int spawn_errno = keeper_report.error;
    const bool reported = n == static_cast<ssize_t>(sizeof keeper_report);
    Result<pid_t> start = keeper_report.pid;
    if (reported && spawn_errno != 0) {
        start = std::unexpected(os_error(spawn_errno));
    } else if (!reported) {
        start = std::unexpected(os_error(ECHILD, "the job keeper ended before starting the game"));
    }
    if (options.on_start) options.on_start(start);
    if (options.pass_termination_signals) {
        command_pid = keeper_report.pid;
        struct sigaction pass {};
        pass.sa_handler = pass_signal_on;
        sigemptyset(&pass.sa_mask);
        for (int s : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(s, &pass, nullptr);
        ::sigprocmask(SIG_SETMASK, &previous, nullptr);
    }

    int st = 0;
    pid_t r;
    do {
        r = ::waitpid(keeper_pid, &st, 0);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return std::unexpected(os_error(errno));
    if (!start) return std::unexpected(start.error());
    return ExitStatus{st}.shell_code();
}

}  // namespace velvary::platform
