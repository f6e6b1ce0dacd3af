/*
 * Hands rumble requests from their senders to the polling pass under one mutex; closing drops what
 * is waiting and makes send return false.
 */
#include "velvary/daemon/devices/rumble_queue.hpp"

namespace velvary::daemon {

bool RumbleQueue::send(platform::RumbleRequest request) {
    std::lock_guard lock(mutex_);
    if (closed_) {
        return false;
    }
    pending_.push_back(std::move(request));
    return true;
}

std::vector<platform::RumbleRequest> RumbleQueue::drain() {
    std::lock_guard lock(mutex_);
    // The whole list is swapped out, so the lock is free again while the requests are being
    // played.
    return std::exchange(pending_, {});
}

void RumbleQueue::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    pending_.clear();
}

void queue_rumble(const std::shared_ptr<RumbleQueue>& queue, std::string controller, std::uint16_t weak,
                  std::uint16_t strong, std::uint32_t ms) {
    if (queue) (void)queue->send(platform::rumble_request(std::move(controller), weak, strong, ms));
}

}  // namespace velvary::daemon
