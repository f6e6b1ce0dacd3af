#pragma once
// Rumble requests on their way from the message handlers to the thread that
// owns the game controllers: an unbounded queue that never blocks a sender.
// The daemon state holds it; the controller thread shares it.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "velvary/platform/controllers.hpp"

namespace velvary::daemon {

class RumbleQueue {
public:
    // False once the receiver has closed the queue.
    bool send(platform::RumbleRequest request);
    // Everything queued so far, oldest first.
    std::vector<platform::RumbleRequest> drain();
    // The receiver is gone; later sends fail and queued requests are dropped.
    void close();

private:
    std::mutex mutex_;
    std::vector<platform::RumbleRequest> pending_;
    bool closed_ = false;
};

// Queues a request (its length limited to 5000 ms) when there is a queue;
// otherwise, or when the receiver has gone, the request is dropped.
void queue_rumble(const std::shared_ptr<RumbleQueue>& queue, std::string controller, std::uint16_t weak,
                  std::uint16_t strong, std::uint32_t ms);

}  // namespace velvary::daemon
