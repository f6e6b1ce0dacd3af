#include "velvary/net/process_limits.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include <sys/resource.h>

namespace velvary::net {
namespace {

// In a child process, so the test program's own limit stays.
void lowered_then_raised() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) std::exit(2);
    if (limit.rlim_max <= 64) std::exit(0);  // nothing to raise
    limit.rlim_cur = 64;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) std::exit(3);
    auto raised = raise_descriptor_limit();
    if (!raised || raised->soft != raised->hard) std::exit(4);
    rlimit now{};
    getrlimit(RLIMIT_NOFILE, &now);
    std::exit(now.rlim_cur == limit.rlim_max ? 0 : 5);
}

TEST(ProcessLimits, SoftDescriptorLimitIsRaisedToTheHardOne) {
    EXPECT_EXIT(lowered_then_raised(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace velvary::net
