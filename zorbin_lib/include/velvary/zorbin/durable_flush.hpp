#pragma once
// The background loop that makes the store's writes durable at a fixed
// interval. It holds the backend only weakly, so it never keeps the store
// alive: once the backend is gone it ends at its next wake-up.

#include <chrono>
#include <functional>
#include <memory>

#include "velvary/zorbin/storelike.hpp"

namespace velvary::zorbin {

using FlushSleeper = std::function<void(std::chrono::nanoseconds)>;

// Sleeps, flushes, logs a failed flush ("periodic durable flush failed: …"), again.
void durable_flush_loop(std::weak_ptr<StorageBackend> backend, std::chrono::nanoseconds interval,
                        const FlushSleeper& sleep);
void durable_flush_loop(std::weak_ptr<StorageBackend> backend, std::chrono::nanoseconds interval);

// Starts the loop on a detached thread named "durable-flush".
void spawn_durable_flush_thread(std::weak_ptr<StorageBackend> backend, std::chrono::nanoseconds interval);

}  // namespace velvary::zorbin
