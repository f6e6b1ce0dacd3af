/*
 * Flushes a storage backend at a fixed interval, on a thread of its own, until it is stopped or
 * the backend is gone. The sleeper is passed in, so the loop itself does not depend on how the
 * waiting is done. A stop seen after a sleep ends the loop without a last flush.
 */
#include "velvary/zorbin/durable_flush.hpp"

#include "velvary/zorbin/log.hpp"

namespace velvary::zorbin {

void durable_flush_loop(std::weak_ptr<StorageBackend> backend, std::chrono::nanoseconds interval,
                        const FlushSleeper& sleep, const std::stop_token& stop) {
    for (;;) {
        sleep(interval);
        if (stop.stop_requested()) return;
        // Only a weak pointer is held while sleeping, so the thread does not keep the backend
        // alive; the strong one lasts for one flush.
        std::shared_ptr<StorageBackend> strong = backend.lock();
        if (!strong) return;
        if (auto flushed = strong->flush(); !flushed) {
            log_event(spdlog::level::warn, "zorbin_lib::db", "periodic durable flush failed: " + flushed.error().message);
        }
    }
}

std::expected<platform::OwnedThread, std::string> spawn_durable_flush_thread(std::weak_ptr<StorageBackend> backend,
                                                                             std::chrono::nanoseconds interval) {
    return platform::OwnedThread::start(
        "durable-flush", [backend = std::move(backend), interval](std::stop_token stop, platform::Wakeup& wakeup) {
            durable_flush_loop(
                backend, interval,
                [&](std::chrono::nanoseconds period) {
                    (void)wakeup.wait_for(stop, std::chrono::duration_cast<platform::Wakeup::Clock::duration>(period));
                },
                stop);
        });
}

}  // namespace velvary::zorbin
