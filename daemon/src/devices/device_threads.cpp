#include "velvary/daemon/devices/device_threads.hpp"

#include <condition_variable>
#include <system_error>

#include <pthread.h>

namespace velvary::daemon {

std::expected<void, std::string> DeviceThreads::start(std::string_view name,
                                                      std::function<void(std::stop_token)> body) {
    std::lock_guard lock(mutex_);
    if (stopped_) return std::unexpected(std::string("the device threads are stopping"));
    try {
        std::jthread thread(std::move(body));
        std::string shortened(name.substr(0, 15));
        pthread_setname_np(thread.native_handle(), shortened.c_str());
        threads_.push_back(std::move(thread));
    } catch (const std::system_error& e) {
        return std::unexpected(std::string(e.what()));
    }
    return {};
}

void DeviceThreads::stop_all() {
    std::vector<std::jthread> threads;
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        threads.swap(threads_);
    }
    for (auto& thread : threads) thread.request_stop();
    for (auto& thread : threads) {
        if (thread.joinable()) thread.join();
    }
}

bool wait_unless_stopped(const std::stop_token& stop, std::chrono::milliseconds period) {
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    woken.wait_for(lock, stop, period, [] { return false; });
    return !stop.stop_requested();
}

}  // namespace velvary::daemon
