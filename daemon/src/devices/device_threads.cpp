/*
 * Runs named device loops on threads that can be stopped together, and gives them a sleep that a
 * stop request cuts short.
 */
#include "velvary/daemon/devices/device_threads.hpp"

#include <condition_variable>
#include <mutex>

namespace velvary::daemon {

std::expected<void, std::string> DeviceThreads::start(std::string_view name,
                                                      std::function<void(std::stop_token)> body) {
    return threads_.start(name, [body = std::move(body)](std::stop_token stop, platform::Wakeup&) { body(std::move(stop)); });
}

void DeviceThreads::stop_all() { threads_.stop_all(); }

// The predicate is always false, so stray wakeups do not end the wait; the period or a stop does.
// True means the loop may go on.
bool wait_unless_stopped(const std::stop_token& stop, std::chrono::milliseconds period) {
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    woken.wait_for(lock, stop, period, [] { return false; });
    return !stop.stop_requested();
}

}  // namespace velvary::daemon
