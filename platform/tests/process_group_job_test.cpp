// The launcher's job: a child's process group and everything below it,
// ended together, including a process that left the group.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "velvary/platform/job.hpp"
#include "velvary/platform/process.hpp"
#include "velvary/platform/process_group_job.hpp"

namespace velvary::platform {
namespace {

using namespace std::chrono_literals;

TEST(ProcessGroupJob, EndsTheGroupAndWhatLeftIt) {
    SpawnOptions options;
    options.program = "/bin/sh";
    // One sleeper stays in the group, one leaves it for a session of its own.
    options.args = {"-c", "sleep 1000 & setsid sleep 1000 & echo ready; wait"};
    options.stdout_stream = Stdio::null();
    options.new_process_group = true;
    auto child = spawn(options);
    ASSERT_TRUE(child);
    auto job = attach_kill_on_close_job(*child);
    ASSERT_TRUE(job) << job.error().message;

    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (job->active().size() < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    const auto members = job->active();
    ASSERT_EQ(members.size(), 3u);

    int pauses = 0;
    DrainTiming timing;
    timing.pause = [&](std::chrono::milliseconds step) {
        EXPECT_EQ(step, 50ms);
        ++pauses;
        std::this_thread::sleep_for(step);
    };
    auto drained = terminate_job_and_wait(std::move(*job), timing);
    ASSERT_TRUE(drained);
    EXPECT_EQ(*drained, DrainOutcome::empty);
    for (pid_t pid : members) EXPECT_FALSE(process_alive(pid)) << pid;
    auto status = child->wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->signal(), SIGKILL);
}

TEST(ProcessGroupJob, RefusesAChildOutsideAGroupOfItsOwn) {
    SpawnOptions options;
    options.program = "/bin/sleep";
    options.args = {"1000"};
    auto child = spawn(options);
    ASSERT_TRUE(child);
    EXPECT_FALSE(attach_kill_on_close_job(*child));
}

}  // namespace
}  // namespace velvary::platform
