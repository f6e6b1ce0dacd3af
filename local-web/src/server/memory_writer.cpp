#include "velvary/local_web/server/memory_writer.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "velvary/local_web/server/off_thread.hpp"

namespace velvary::local_web {

namespace asio = boost::asio;

MemoryWriter::MemoryWriter(asio::any_io_executor executor, AppStateHandle state, asio::thread_pool& files,
                           WebLogger log)
    : state_(state), files_(files), log_(std::move(log)), turn_(asio::make_strand(executor), 1) {}

std::shared_ptr<MemoryWriter> MemoryWriter::start(asio::any_io_executor executor, AppStateHandle state,
                                                  asio::thread_pool& files, WebLogger log) {
    std::shared_ptr<MemoryWriter> writer(new MemoryWriter(executor, state, files, std::move(log)));
    writer->written_ = state->with([&](AppState& s) {
        s.memory.deferred = true;
        s.memory_writer = writer;
        return s.memory.changes;
    });
    return writer;
}

PlayerMemory memory_draft(const AppState& state) {
    PlayerMemory copy = state.memory;
    copy.deferred = true;
    return copy;
}

asio::awaitable<unsigned> MemoryWriter::change(MemoryChange step) {
    auto state = state_.lock();
    if (!state) co_return 500;
    // The token is taken back however this change ends.
    auto [sent] = co_await turn_.async_send(boost::system::error_code{}, asio::as_tuple(asio::use_awaitable));
    if (sent) co_return 500;
    struct Release {
        decltype(turn_)& turn;
        ~Release() { (void)turn.try_receive([](boost::system::error_code) {}); }
    } release{turn_};

    MemoryStep decided = state->with([&](AppState& s) { return step(s); });
    if (decided.status != 0) co_return decided.status;
    if (decided.memory) {
        PlayerMemory written = *decided.memory;
        written.deferred = false;
        // Made before the await: g++ 12 destroys temporaries of an awaited expression twice.
        auto write = run_off_thread<std::expected<void, std::string>>(
            files_, [written = std::move(written)] { return save_player_memory(written); });
        auto saved = co_await std::move(write);
        if (!saved) {
            // Answered with 500; the error names the file, never its content.
            if (log_) {
                log_(spdlog::level::warn, web_target, "player memory could not be saved",
                     {LogField{"error", saved.error()}});
            }
            co_return 500;
        }
        std::lock_guard guard(lock_);
        written_ = std::max(written_, decided.memory->changes);
    }
    state->with([&](AppState& s) {
        if (decided.memory) {
            decided.memory->deferred = true;
            s.memory = std::move(*decided.memory);
        }
        if (decided.commit) decided.commit(s);
    });
    co_return 0;
}

void MemoryWriter::flush() {
    auto state = state_.lock();
    if (!state) return;
    PlayerMemory latest = state->with([](AppState& s) { return s.memory; });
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

asio::awaitable<unsigned> change_player_memory(AppStateHandle state, MemoryChange step) {
    auto writer = state->with([](AppState& s) { return s.memory_writer.lock(); });
    if (writer) {
        // Made before the await: g++ 12 destroys temporaries of an awaited expression twice.
        auto changed = writer->change(std::move(step));
        co_return co_await std::move(changed);
    }
    co_return state->with([&](AppState& s) -> unsigned {
        MemoryStep decided = step(s);
        if (decided.status != 0) return decided.status;
        if (decided.memory) {
            PlayerMemory written = std::move(*decided.memory);
            written.deferred = s.memory.deferred;
            if (!written.deferred && !save_player_memory(written)) return 500;
            s.memory = std::move(written);
        }
        if (decided.commit) decided.commit(s);
        return 0;
    });
}

}  // namespace velvary::local_web
