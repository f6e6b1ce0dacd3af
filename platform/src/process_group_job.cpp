#include "velvary/platform/process_group_job.hpp"

#include <cerrno>
#include <csignal>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velvary::platform {

namespace {

struct ProcEntry {
    pid_t ppid = 0;
    pid_t pgid = 0;
    char state = '?';
};

// pid -> parent, group and state, from /proc/<pid>/stat.
std::map<pid_t, ProcEntry> process_table() {
    std::map<pid_t, ProcEntry> table;
    std::error_code ec;
    for (const auto& dir : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = dir.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(dir.path() / "stat");
        std::string line;
        if (!std::getline(in, line)) continue;
        // The command name sits in parentheses and may hold spaces.
        const auto close = line.rfind(')');
        if (close == std::string::npos || close + 2 >= line.size()) continue;
        ProcEntry entry;
        long ppid = 0, pgid = 0;
        if (std::sscanf(line.c_str() + close + 2, "%c %ld %ld", &entry.state, &ppid, &pgid) != 3) continue;
        entry.ppid = static_cast<pid_t>(ppid);
        entry.pgid = static_cast<pid_t>(pgid);
        table.emplace(static_cast<pid_t>(std::stol(name)), entry);
    }
    return table;
}

// Members of the group, processes seen as members before (a process that
// left the group stays in the job after its parent is gone) and,
// transitively, their descendants. The ones found are added to `known`.
std::vector<std::pair<pid_t, ProcEntry>> job_members(pid_t group, std::set<pid_t>& known) {
    auto table = process_table();
    std::map<pid_t, bool> member;
    for (const auto& [pid, entry] : table) {
        if (entry.pgid == group || known.contains(pid)) member[pid] = true;
    }
    bool grew = true;
    while (grew) {
        grew = false;
        for (const auto& [pid, entry] : table) {
            if (!member.contains(pid) && member.contains(entry.ppid)) {
                member[pid] = true;
                grew = true;
            }
        }
    }
    std::vector<std::pair<pid_t, ProcEntry>> out;
    known.clear();
    for (const auto& [pid, yes] : member) {
        out.emplace_back(pid, table[pid]);
        known.insert(pid);
    }
    return out;
}

}  // namespace

ProcessGroupJob::ProcessGroupJob(ProcessGroupJob&& other) noexcept
    : group_(other.group_), known_(std::move(other.known_)) {
    other.group_ = -1;
}

ProcessGroupJob& ProcessGroupJob::operator=(ProcessGroupJob&& other) noexcept {
    if (this != &other) {
        if (valid()) (void)terminate();
        group_ = other.group_;
        known_ = std::move(other.known_);
        other.group_ = -1;
    }
    return *this;
}

ProcessGroupJob::~ProcessGroupJob() {
    if (valid()) (void)terminate();
}

std::vector<pid_t> ProcessGroupJob::active() const {
    std::vector<pid_t> living;
    if (!valid()) return living;
    const pid_t self = ::getpid();
    for (const auto& [pid, entry] : job_members(group_, known_)) {
        if (entry.state == 'Z') {
            // Orphans of the job were handed to us as the subreaper; the
            // leader belongs to its own handle, which reaps it.
            if (entry.ppid == self && pid != group_) ::waitpid(pid, nullptr, WNOHANG);
            continue;
        }
        living.push_back(pid);
    }
    return living;
}

Result<void> ProcessGroupJob::terminate() {
    if (!valid()) return {};
    // Who is in the job is read before anything dies: once a parent is gone,
    // a child that left the group can no longer be traced to the job.
    const auto members = job_members(group_, known_);
    if (::kill(-group_, SIGKILL) != 0 && errno != ESRCH) return std::unexpected(os_error(errno, "kill job"));
    for (const auto& [pid, entry] : members) {
        if (entry.state != 'Z') ::kill(pid, SIGKILL);
    }
    return {};
}

Result<ProcessGroupJob> attach_kill_on_close_job(const Child& child) {
    if (!child.valid()) return std::unexpected(invalid_input("no process to put into a job"));
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) return std::unexpected(os_error(errno, "become subreaper"));
    const pid_t group = ::getpgid(child.pid());
    if (group < 0) return std::unexpected(os_error(errno, "read process group"));
    if (group != child.pid()) return std::unexpected(invalid_input("the process does not lead its own group"));
    ProcessGroupJob job;
    job.group_ = group;
    return job;
}

Result<DrainOutcome> terminate_job_and_wait(ProcessGroupJob job, const DrainTiming& timing) {
    if (auto t = job.terminate(); !t) return std::unexpected(t.error());
    const auto deadline = timing.now() + timing.limit;
    for (;;) {
        if (job.active().empty()) {
            job.release();
            return DrainOutcome::empty;
        }
        if (timing.now() >= deadline) return DrainOutcome::still_running;
        if (timing.pause) {
            timing.pause(timing.step);
        } else {
            std::this_thread::sleep_for(timing.step);
        }
    }
}

}  // namespace velvary::platform
