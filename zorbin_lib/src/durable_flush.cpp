#include "velvary/zorbin/durable_flush.hpp"

#include <pthread.h>

#include <thread>

#include "velvary/zorbin/log.hpp"

namespace velvary::zorbin {

void durable_flush_loop(std::weak_ptr<StorageBackend> backend, std::chrono::nanoseconds interval,
                        const FlushSleeper& sleep) {
    for (;;) {
        sleep(interval);
        std::shared_ptr<StorageBackend> strong = backend.lock();
        if (!strong) return;
        if (auto flushed = strong->flush(); !flushed) {
            log_event(spdlog::level::warn, "zorbin_lib::db", "periodic durable flush failed: " + flushed.error().message);
        }
    }
}

void durable_flush_loop(std::weak_ptr<StorageBackend> backend, std::chrono::nanoseconds interval) {
    durable_flush_loop(std::move(backend), interval, [](std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); });
}

void spawn_durable_flush_thread(std::weak_ptr<StorageBackend> backend, std::chrono::nanoseconds interval) {
    std::thread thread([backend = std::move(backend), interval]() mutable {
        pthread_setname_np(pthread_self(), "durable-flush");
        durable_flush_loop(std::move(backend), interval);
    });
    thread.detach();
}

}  // namespace velvary::zorbin
