#include "velvary/net/process_limits.hpp"

#include <cerrno>
#include <cstring>

#include <sys/resource.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace velvary::net {

std::expected<DescriptorLimit, std::string> raise_descriptor_limit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::unexpected(std::string(std::strerror(errno)));
    if (limit.rlim_cur != limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) != 0) return std::unexpected(std::string(std::strerror(errno)));
        limit = raised;
    }
    return DescriptorLimit{static_cast<std::uint64_t>(limit.rlim_cur), static_cast<std::uint64_t>(limit.rlim_max)};
}

bool return_large_buffers_to_system() {
#if defined(__GLIBC__)
    // A fixed threshold also ends the allocator's habit of raising it after
    // each large free, which is what kept bursts of large messages resident.
    return mallopt(M_MMAP_THRESHOLD, static_cast<int>(large_buffer_size)) == 1;
#else
    return false;
#endif
}

}  // namespace velvary::net
