#include "velvary/local_web/server/memory_writer.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "velvary/local_web/server/off_thread.hpp"

namespace velvary::local_web {

namespace asio = boost::asio;

MemoryWriter::MemoryWriter(asio::any_io_executor executor, AppStateHandle state, asio::thread_pool& files,
                           WebLogger log)
    : state_(std::move(state)), files_(files), log_(std::move(log)), wake_(asio::make_strand(executor), 1) {}

std::shared_ptr<MemoryWriter> MemoryWriter::start(asio::any_io_executor executor, AppStateHandle state,
                                                  asio::thread_pool& files, WebLogger log) {
    std::shared_ptr<MemoryWriter> writer(new MemoryWriter(executor, state, files, std::move(log)));
    writer->written_ = state->with([](AppState& s) {
        s.memory.deferred = true;
        return s.memory.changes;
    });
    // Only a wake-up under the lock: the write happens in the task.
    std::weak_ptr<MemoryWriter> weak = writer;
    state->on_memory_change([weak] {
        if (auto w = weak.lock()) w->wake_.try_send(boost::system::error_code{});
    });
    asio::co_spawn(writer->wake_.get_executor(), run(writer), asio::detached);
    return writer;
}

asio::awaitable<void> MemoryWriter::run(std::shared_ptr<MemoryWriter> self) {
    for (;;) {
        auto [ec] = co_await self->wake_.async_receive(asio::as_tuple(asio::use_awaitable));
        if (ec) co_return;
        PlayerMemory latest = self->state_->with([](AppState& s) { return s.memory; });
        {
            std::lock_guard guard(self->lock_);
            if (latest.changes == self->written_) continue;
        }
        latest.deferred = false;
        const std::uint64_t changes = latest.changes;
        // Made before the await: g++ 12 destroys temporaries of an awaited expression twice.
        auto write = run_off_thread<std::expected<void, std::string>>(
            self->files_, [latest = std::move(latest)] { return save_player_memory(latest); });
        auto saved = co_await std::move(write);
        if (!saved) {
            // Tried again with the next change; the error names the file, never its content.
            if (self->log_) {
                self->log_(spdlog::level::warn, web_target, "player memory could not be saved",
                           {LogField{"error", saved.error()}});
            }
            continue;
        }
        std::lock_guard guard(self->lock_);
        self->written_ = std::max(self->written_, changes);
    }
}

void MemoryWriter::flush() {
    PlayerMemory latest = state_->with([](AppState& s) { return s.memory; });
    {
        std::lock_guard guard(lock_);
        if (latest.changes == written_) return;
    }
    latest.deferred = false;
    if (auto saved = save_player_memory(latest); !saved) {
        if (log_) log_(spdlog::level::warn, web_target, "player memory could not be saved", {LogField{"error", saved.error()}});
        return;
    }
    std::lock_guard guard(lock_);
    written_ = latest.changes;
}

}  // namespace velvary::local_web
