#pragma once
// The one writer of players.json. A change of the player memory is worked
// out on a copy under the web state's lock, written (owner only, through the
// platform's writer) on the blocking pool with no lock held, and only once
// written does the copy become the state's memory; a failed write leaves the
// memory as it was and the request answers 500. Changes take turns, so two
// never overlap and none is lost to another.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/thread_pool.hpp>

#include "velvary/local_web/server/http.hpp"
#include "velvary/local_web/server/state.hpp"

namespace velvary::local_web {

// What a change decides under the lock: a status to answer at once (nothing
// written, nothing changed), or a memory to write first (none: nothing to
// write), then `commit` under the lock with the written memory in place.
struct MemoryStep {
    MemoryStep() = default;
    // A status alone: `return 404;` from a step.
    MemoryStep(unsigned answer) : status(answer) {}  // NOLINT(google-explicit-constructor)
    MemoryStep(unsigned answer, std::optional<PlayerMemory> write, std::function<void(AppState&)> then)
        : status(answer), memory(std::move(write)), commit(std::move(then)) {}

    unsigned status = 0;
    std::optional<PlayerMemory> memory;
    std::function<void(AppState&)> commit;
};
using MemoryChange = std::function<MemoryStep(AppState&)>;

class MemoryWriter : public std::enable_shared_from_this<MemoryWriter> {
public:
    // Makes the state's memory deferred (no change writes under the lock)
    // and names the writer in the state.
    static std::shared_ptr<MemoryWriter> start(boost::asio::any_io_executor executor, AppStateHandle state,
                                               boost::asio::thread_pool& files, WebLogger log);
    // One change, in its turn: the step's status, 500 when the write failed,
    // or 0 once written and committed. The step runs while the caller waits;
    // a write, once started, is finished and committed even when the caller
    // stops waiting, so `commit` holds what it uses by value.
    boost::asio::awaitable<unsigned> change(MemoryChange step);
    // Writes what is not written yet, here and now; for the way out, once
    // the runtime no longer runs.
    void flush();

private:
    // The turn taken, given back when the last holder lets go.
    struct Turn {
        explicit Turn(std::shared_ptr<MemoryWriter> w) : writer(std::move(w)) {}
        Turn(Turn&&) noexcept = default;
        Turn& operator=(Turn&&) = delete;
        ~Turn();
        std::shared_ptr<MemoryWriter> writer;
    };
    static boost::asio::awaitable<unsigned> write_and_commit(Turn turn, std::shared_ptr<SharedAppState> state,
                                                             MemoryStep decided);
    MemoryWriter(boost::asio::any_io_executor executor, AppStateHandle state, boost::asio::thread_pool& files,
                 WebLogger log);
    std::weak_ptr<SharedAppState> state_;
    boost::asio::thread_pool& files_;
    WebLogger log_;
    // Holds one token while a change runs: the next waits to put its own.
    boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> turn_;
    std::mutex lock_;
    std::uint64_t written_ = 0;  // the last change written
};

// A change through the state's writer; a state without one (outside a
// running server) runs the step and its write under the lock.
boost::asio::awaitable<unsigned> change_player_memory(AppStateHandle state, MemoryChange step);

// The copy a change works on: deferred, so the change only counts up and
// leaves the write to the writer.
PlayerMemory memory_draft(const AppState& state);

}  // namespace velvary::local_web
