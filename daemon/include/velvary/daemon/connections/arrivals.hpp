#pragma once
// Connections still on their way to a welcome go ahead of the messages of
// those already admitted. Everything here runs on the one thread that runs
// the state and its connections: a connection's steps before its welcome
// (its framing, its hello, its admission) each wait behind whatever runs on
// that thread, and with a sender flooding a large party that is one costly
// change per step. While one arrives, the admitted connections hold their
// next message (and so stop reading: their senders are slowed by their
// socket's buffers filling). Each hold ends once no arrival younger than
// `max_hold` is left, or after `max_hold` at the most: a peer that connects
// and says nothing holds nobody for long, and with arrivals that never stop
// every admitted connection still goes on, one message per hold.

#include <chrono>
#include <cstddef>
#include <list>
#include <set>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/steady_timer.hpp>

namespace boost::asio {
class any_io_executor;
}

namespace velvary::daemon {

class Arrivals final : public boost::asio::execution_context::service {
public:
    using key_type = Arrivals;
    using Clock = boost::asio::steady_timer::clock_type;
    static boost::asio::execution_context::id id;

    static constexpr std::chrono::milliseconds max_hold{250};

    explicit Arrivals(boost::asio::execution_context& context) : service(context) {}

    // The runtime's one keeper, made on first use.
    static Arrivals& of(const boost::asio::any_io_executor& executor);

    // The time up to which each arrival still holds others, one entry per arrival.
    using Entry = std::multiset<Clock::time_point>::iterator;
    // One connection accepted, not welcomed yet.
    Entry arrived();
    // That connection was welcomed, refused or went away.
    void settled(Entry entry);
    std::size_t arriving() const { return holds_until_.size(); }

    // Completes at once with no arrival younger than `max_hold`; otherwise
    // once there is none, or `max_hold` after it began. A newer arrival
    // keeps it waiting, within that bound.
    boost::asio::awaitable<void> wait_for_arrivals();

    // Marks one arrival for as long as it lives, or until settle().
    class Mark {
    public:
        // Nothing is marked without a keeper.
        explicit Mark(Arrivals* arrivals) : arrivals_(arrivals) {
            if (arrivals_ != nullptr) entry_ = arrivals_->arrived();
        }
        Mark(const Mark&) = delete;
        Mark& operator=(const Mark&) = delete;
        ~Mark() { settle(); }
        void settle() {
            if (arrivals_ != nullptr) std::exchange(arrivals_, nullptr)->settled(entry_);
        }

    private:
        Arrivals* arrivals_ = nullptr;
        Entry entry_{};
    };

private:
    void shutdown() override;
    // Some arrival still holds others at `now`.
    bool holding(Clock::time_point now) const { return !holds_until_.empty() && *holds_until_.rbegin() > now; }

    std::multiset<Clock::time_point> holds_until_;
    // The timers of the holds under way, woken early once nobody arrives.
    std::list<boost::asio::steady_timer*> waiting_;
    bool shut_down_ = false;
};

}  // namespace velvary::daemon
