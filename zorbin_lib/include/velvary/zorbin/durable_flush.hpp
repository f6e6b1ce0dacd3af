#pragma once
// The background loop that makes the store's writes durable at a fixed
// interval. It holds the backend only weakly, so it never keeps the store
// alive: once the backend is gone it ends at its next wake-up, and its owner
// stops it at once when the store closes.

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "velvary/platform/owned_thread.hpp"
#include "velvary/zorbin/storelike.hpp"

namespace velvary::zorbin {

using FlushSleeper = std::function<void(std::chrono::nanoseconds)>;

// Sleeps, flushes, logs a failed flush ("periodic durable flush failed: …"),
// again, until the backend is gone or `stop` is asked for.
void durable_flush_loop(std::weak_ptr<StorageBackend> backend, std::chrono::nanoseconds interval,
                        const FlushSleeper& sleep, const std::stop_token& stop = {});

// Starts the loop on an owned thread named "durable-flush"; it ends when
// the returned thread is stopped or dropped.
std::expected<platform::OwnedThread, std::string> spawn_durable_flush_thread(std::weak_ptr<StorageBackend> backend,
                                                                             std::chrono::nanoseconds interval);

}  // namespace velvary::zorbin
