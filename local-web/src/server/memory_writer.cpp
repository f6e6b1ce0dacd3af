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
    auto [sent] = co_await turn_.async_send(boost::system::error_code{}, asio::as_tuple(asio::use_awaitable));
    if (sent) co_return 500;
    // The turn is ours and goes back with the write's end, however that ends.
    Turn turn(shared_from_this());
    MemoryStep decided = state->with([&](AppState& s) { return step(s); });
    if (decided.status != 0) co_return decided.status;
    if (!decided.memory) {
        state->with([&](AppState& s) {
            if (decided.commit) decided.commit(s);
        });
        co_return 0;
    }
    // Once the write has started it runs to its end and its memory is taken,
    // even when this caller stops waiting (its deadline passed): a file
    // written and a memory left as it was would disagree after a restart.
    // Made before the await: g++ 12 destroys temporaries of an awaited expression twice.
    auto finished = run_to_end(write_and_commit(std::move(turn), std::move(state), std::move(decided)));
    co_return co_await std::move(finished);
}

MemoryWriter::Turn::~Turn() {
    if (writer) (void)writer->turn_.try_receive([](boost::system::error_code) {});
}

asio::awaitable<unsigned> MemoryWriter::write_and_commit(Turn turn, std::shared_ptr<SharedAppState> state,
                                                         MemoryStep decided) {
    MemoryWriter& self = *turn.writer;
    PlayerMemory written = *decided.memory;
    written.deferred = false;
    // Made before the await: g++ 12 destroys temporaries of an awaited expression twice.
    auto write = run_off_thread<std::expected<void, std::string>>(
        self.files_, [written = std::move(written)] { return save_player_memory(written); });
    auto outcome = co_await std::move(write);
    auto saved = flatten(std::move(outcome));
    if (!saved) {
        // Answered with 500; the error names the file, never its content.
        if (self.log_) {
            self.log_(spdlog::level::warn, web_target, "player memory could not be saved",
                      {LogField{"error", saved.error()}});
        }
        co_return 500;
    }
    {
        std::lock_guard guard(self.lock_);
        self.written_ = std::max(self.written_, decided.memory->changes);
    }
    state->with([&](AppState& s) {
        decided.memory->deferred = true;
        s.memory = std::move(*decided.memory);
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
