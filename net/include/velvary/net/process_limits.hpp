#pragma once
// Process settings a server of many connections needs, applied once at
// start-up before any thread runs.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>

namespace velvary::net {

struct DescriptorLimit {
    std::uint64_t soft = 0;
    std::uint64_t hard = 0;
};

// Raises the soft limit of open descriptors to the hard one (a thousand
// silent connections must not lock everyone else out). Gives the limits now
// in force.
std::expected<DescriptorLimit, std::string> raise_descriptor_limit();

// Allocations from this size up get pages of their own and go back to the
// system when freed.
inline constexpr std::size_t large_buffer_size = 1024 * 1024;

// Makes the allocator hand large buffers back when they are freed instead of
// keeping them for later: after a burst of messages near the size limit the
// process returns to its idle size. False where the allocator has no such
// setting.
bool return_large_buffers_to_system();

}  // namespace velvary::net
