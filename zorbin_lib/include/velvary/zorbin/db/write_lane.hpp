#pragma once
// The database's one writer. Every write (a commit, a whole resource, a
// removal, an import of the sync) takes the lane for its whole course, so
// writes reach the store one at a time and in the order they asked for it,
// whatever subjects they touch; no write can interleave with another.
//
// A write started from inside the running one, on its thread (a commit's
// validation storing a fetched copy of a resource, the lens upkeep
// rewriting a record), is a step of that write, not a new one: it runs at
// once instead of waiting for the write that started it.
//
// That is all the lane is: one queue (tickets, served in the order taken),
// one turn at a time, and a nested take on the turn's own thread handed an
// empty turn because the turn is already held. It is not a recursive mutex:
// the outer turn alone releases (nested ones are only counted), and a take from any
// other thread waits its place in the queue. So state that only writes touch
// needs no lock of its own: whoever holds the turn is the only one touching
// it, and passing the turn on (through the lane's mutex) publishes what the
// last writer did to the next. The one thing a write must not do is wait
// for another thread that itself takes the turn; that thread would queue
// behind the write waiting for it.
//
// The lane knows whether a nested step is running, so that a write may let
// its turn go for a slow wait (a commit's checks fetching from a server) only
// where no step of it is half done.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

namespace velvary::zorbin::db {

class WriteLane {
public:
    // The lane held; letting it go lets the next writer in.
    class Turn {
    public:
        Turn() = default;
        Turn(Turn&& other) noexcept : lane_(other.lane_), nested_(other.nested_) {
            other.lane_ = nullptr;
            other.nested_ = nullptr;
        }
        Turn& operator=(Turn&&) = delete;
        Turn(const Turn&) = delete;
        ~Turn();

        // The lane itself, not a step inside a running write.
        bool holds_lane() const { return lane_ != nullptr; }

    private:
        friend class WriteLane;
        explicit Turn(WriteLane* lane) : lane_(lane) {}
        WriteLane* lane_ = nullptr;
        // The lane whose nested step this is.
        WriteLane* nested_ = nullptr;
    };

    // Waits for the writers that asked before; at once inside a running write.
    Turn take();
    // Writers holding the lane or waiting for it.
    std::size_t users() const;
    // For the writer: whether a nested step of its write is running now.
    bool nested_step_running() const;

private:
    void release();
    void end_nested();

    mutable std::mutex mutex_;
    std::condition_variable turns_;
    std::optional<std::thread::id> writer_;
    std::uint64_t next_ticket_ = 0;
    std::uint64_t serving_ = 0;
    std::size_t users_ = 0;
    // Nested turns alive on the writer's thread.
    std::size_t nested_ = 0;
};

}  // namespace velvary::zorbin::db
