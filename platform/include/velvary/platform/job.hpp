#pragma once
// A kill-on-close job: one command and every process it starts, ended
// together when the command ends or when the process that runs the job dies.
//
// The caller forks a keeper that becomes a child subreaper (orphans of the
// job are reparented to it) and starts the command in a process group of its
// own with a parent death signal. The keeper waits for the command and for
// the caller; when either is gone it kills the group and then every process
// still left below it. The caller only waits for the keeper, so killing the
// caller, even with SIGKILL, still ends the whole job.

#include <functional>

#include "velvary/platform/process.hpp"

namespace velvary::platform {

struct JobOptions {
    // SIGTERM, SIGINT and SIGHUP sent to the caller go on to the command
    // (which may stop in its own way) instead of ending the caller, and with
    // it the whole job, at once.
    bool pass_termination_signals = false;
    // Told once, before the wait, whether the command started: its pid, or
    // the error that kept it from starting.
    std::function<void(const Result<pid_t>&)> on_start;
};

// Runs the command inside a job and waits for it. The result is the
// command's exit status as the caller should report it: its exit code, or
// 128 + the signal that ended it. Call from a single-threaded process only:
// it forks without exec.
Result<int> run_in_job(SpawnOptions command, JobOptions options = {});

// Process ids of the living children of a process (zombies left out), read
// from /proc.
std::vector<pid_t> living_children(pid_t parent);

// Whether a process exists and is not a zombie.
bool process_alive(pid_t pid);

}  // namespace velvary::platform
