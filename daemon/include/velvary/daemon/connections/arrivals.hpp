#pragma once
// Connections still on their way to a welcome go ahead of the messages of
// those already admitted. Everything here runs on the one thread that runs
// the state and its connections: a connection's steps before its welcome
// (its framing, its hello, its admission) each wait behind whatever runs on
// that thread, and with a sender flooding a large party that is one costly
// change per step. While one arrives, the admitted connections hold their
// next message (and so stop reading: their senders are slowed by their
// socket's buffers filling), for at most `max_hold` after the arrival, so a
// peer that connects and says nothing holds nobody for long.

#include <chrono>
#include <cstddef>
#include <optional>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/steady_timer.hpp>

namespace velvary::daemon {

class Arrivals final : public boost::asio::execution_context::service {
public:
    using key_type = Arrivals;
    static boost::asio::execution_context::id id;

    static constexpr std::chrono::milliseconds max_hold{250};

    explicit Arrivals(boost::asio::execution_context& context) : service(context) {}

    // The runtime's one keeper, made on first use.
    static Arrivals& of(const boost::asio::any_io_executor& executor);

    // One connection accepted, not welcomed yet.
    void arrived(const boost::asio::any_io_executor& executor);
    // That connection was welcomed, refused or went away.
    void settled();
    std::size_t arriving() const { return arriving_; }

    // Completes at once with nobody arriving; otherwise once nobody is or
    // the hold of the latest arrival ran out.
    boost::asio::awaitable<void> wait_for_arrivals();

    // Marks one arrival for as long as it lives, or until settled().
    class Mark {
    public:
        // Nothing is marked without a keeper.
        Mark(Arrivals* arrivals, const boost::asio::any_io_executor& executor) : arrivals_(arrivals) {
            if (arrivals_ != nullptr) arrivals_->arrived(executor);
        }
        Mark(const Mark&) = delete;
        Mark& operator=(const Mark&) = delete;
        ~Mark() { settle(); }
        void settle() {
            if (arrivals_ != nullptr) std::exchange(arrivals_, nullptr)->settled();
        }

    private:
        Arrivals* arrivals_ = nullptr;
    };

private:
    void shutdown() override;

    std::size_t arriving_ = 0;
    // Set to the latest arrival's deadline; waiters wait on it, and it is
    // cancelled once nobody arrives any more.
    std::optional<boost::asio::steady_timer> open_;
};

}  // namespace velvary::daemon
