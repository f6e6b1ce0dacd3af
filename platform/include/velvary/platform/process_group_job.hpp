#pragma once
// A kill-on-close job for a child that the caller spawned at the head of a
// process group of its own (SpawnOptions::new_process_group). The job is that
// group plus everything below its members; the caller becomes a child
// subreaper, so processes orphaned inside the job stay visible to it.
// Dropping the job ends every process still in it.

#include <chrono>
#include <functional>
#include <set>
#include <vector>

#include <sys/types.h>

#include "velvary/platform/error.hpp"
#include "velvary/platform/process.hpp"

namespace velvary::platform {

class ProcessGroupJob {
public:
    ProcessGroupJob() = default;
    ProcessGroupJob(ProcessGroupJob&& other) noexcept;
    ProcessGroupJob& operator=(ProcessGroupJob&& other) noexcept;
    ProcessGroupJob(const ProcessGroupJob&) = delete;
    ProcessGroupJob& operator=(const ProcessGroupJob&) = delete;
    // Kills what is left, without waiting.
    ~ProcessGroupJob();

    bool valid() const { return group_ > 0; }
    pid_t group() const { return group_; }

    // The living processes of the job now (zombies left out; orphans handed
    // to the caller are reaped on the way, the leader is not).
    std::vector<pid_t> active() const;
    // SIGKILL to every process of the job.
    Result<void> terminate();
    // Gives the job up without ending anything.
    void release() { group_ = -1; }

private:
    friend Result<ProcessGroupJob> attach_kill_on_close_job(const Child& child);
    pid_t group_ = -1;
    // Every process found in the job by the last look.
    mutable std::set<pid_t> known_;
};

// The child must lead its own process group. Fails when the caller cannot
// become a subreaper or the child is not a group leader.
Result<ProcessGroupJob> attach_kill_on_close_job(const Child& child);

// Clock and pause used while draining; tests pass their own.
struct DrainTiming {
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
    std::function<void(std::chrono::milliseconds)> pause;  // empty: sleep
    std::chrono::milliseconds limit{10'000};
    std::chrono::milliseconds step{50};
};

enum class DrainOutcome { empty, still_running };

// Terminates the job and waits, polling every step, until no process of it is
// left or the limit has passed. The job is closed (what is left is killed)
// in every case.
Result<DrainOutcome> terminate_job_and_wait(ProcessGroupJob job, const DrainTiming& timing = {});

}  // namespace velvary::platform
