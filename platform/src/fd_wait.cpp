#include "velvary/platform/fd_wait.hpp"

#include <cerrno>
#include <cstdint>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace velvary::platform {

FdWait wait_readable(int fd, const std::stop_token& stop, std::optional<std::chrono::milliseconds> timeout) {
    if (stop.stop_requested()) return FdWait::stopped;
    const int woken = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (woken < 0) return FdWait::failed;
    FdWait result = FdWait::failed;
    {
        std::stop_callback on_stop(stop, [woken] {
            const std::uint64_t one = 1;
            (void)!::write(woken, &one, sizeof one);
        });
        const auto due = timeout ? std::optional(std::chrono::steady_clock::now() + *timeout) : std::nullopt;
        for (;;) {
            int wait_ms = -1;
            if (due) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - std::chrono::steady_clock::now());
                wait_ms = left.count() > 0 ? static_cast<int>(left.count()) : 0;
            }
            pollfd fds[2] = {{woken, POLLIN, 0}, {fd, POLLIN, 0}};
            const int ready = ::poll(fds, fd >= 0 ? 2 : 1, wait_ms);
            if (ready < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (fds[0].revents != 0 || stop.stop_requested()) {
                result = FdWait::stopped;
                break;
            }
            if (ready == 0) {
                result = FdWait::timed_out;
                break;
            }
            if (fd >= 0 && fds[1].revents != 0) {
                result = FdWait::readable;
                break;
            }
        }
    }
    ::close(woken);
    return result;
}

}  // namespace velvary::platform
