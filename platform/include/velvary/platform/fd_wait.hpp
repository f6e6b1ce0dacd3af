#pragma once
// A wait on a descriptor that an owned thread's stop ends at once: the
// thread blocks in poll(2) on its descriptor (an inotify, signalfd or pidfd)
// and on an eventfd that the stop request writes to.

#include <chrono>
#include <optional>
#include <stop_token>

namespace velvary::platform {

enum class FdWait { readable, stopped, timed_out, failed };

// Waits until `fd` is readable, the stop is asked for or `timeout` has
// passed (none: no deadline). A negative `fd` waits for the stop or the
// deadline alone. A stop asked for before the call ends it at once.
FdWait wait_readable(int fd, const std::stop_token& stop,
                     std::optional<std::chrono::milliseconds> timeout = std::nullopt);

}  // namespace velvary::platform
