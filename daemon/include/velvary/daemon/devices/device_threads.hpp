#pragma once
// The threads that wait on devices (the lobby's controller input, the
// launcher watch). The serve loop owns them: each runs with a stop token,
// and the loop stops and joins them all when the evening ends, before the
// runtime goes away.

#include <chrono>
#include <expected>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "velvary/platform/owned_thread.hpp"

namespace velvary::daemon {

class DeviceThreads {
public:
    DeviceThreads() = default;
    DeviceThreads(const DeviceThreads&) = delete;
    DeviceThreads& operator=(const DeviceThreads&) = delete;
    ~DeviceThreads() { stop_all(); }

    // Runs `body` on a new thread called `name` (the system keeps 15
    // characters). Fails with the system's error, or once stop_all ran.
    std::expected<void, std::string> start(std::string_view name, std::function<void(std::stop_token)> body);
    // Asks every thread to stop, then waits for each.
    void stop_all();

private:
    platform::OwnedThreads threads_;
};

// Waits `period`, or less once a stop is asked for; false then.
bool wait_unless_stopped(const std::stop_token& stop, std::chrono::milliseconds period);

}  // namespace velvary::daemon
