#pragma once
// The shared handle of the room's link to the cloud lobby service: its base
// address, its HTTP client and the slots the bridge fills and the pages read.
// Copies share every slot; each slot has a lock of its own, held only to
// copy or replace its value and never together with another.

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include "velvary/local_web/cloud_records.hpp"
#include "velvary/local_web/server/cloud_http.hpp"
#include "velvary/protocol/json.hpp"

namespace velvary::local_web {

// A notifier that keeps at most one pending notification: a notify while
// nobody waits is held and ends the next wait at once.
//
// Waiting never consumes the notification; whoever acts on it takes it.
// A wait raced with `||` may end at the same moment as the other side and
// still lose (the race keeps the side whose completion ran first, even
// when both had ended), and its result is dropped: a notification that the
// wait had consumed would be gone with it.
class WakeSignal {
public:
    void notify();
    // Consumes a held notification; true when there was one.
    bool take();
    // Completes once a notification is held (at once with one held), and
    // leaves it held.
    boost::asio::awaitable<void> wait();

private:
    struct Waiter;
    std::mutex lock_;
    bool pending_ = false;
    std::vector<std::shared_ptr<Waiter>> waiters_;
};

// An asynchronous lock with one holder at a time; it may be held across
// waits. Unlocks when the hold is dropped, also when a holding task is
// abandoned.
class AsyncGate {
public:
    class Hold {
    public:
        Hold() = default;
        explicit Hold(AsyncGate* gate) : gate_(gate) {}
        Hold(Hold&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)) {}
        Hold& operator=(Hold&& other) noexcept;
        ~Hold();

    private:
        AsyncGate* gate_ = nullptr;
    };
    boost::asio::awaitable<Hold> lock();

private:
    struct Waiter;
    void unlock();
    std::mutex lock_;
    bool held_ = false;
    std::deque<std::shared_ptr<Waiter>> waiters_;
};

// A cached pairing link of one player.
struct CachedPairingLink {
    CloudSeat seat;
    std::string link;
    std::chrono::steady_clock::time_point created;
};

// A cached link is given out while younger than this (239 whole seconds).
inline constexpr std::chrono::seconds pairing_link_lifetime{240};

class CloudSession {
public:
    // Base URL without a trailing "/".
    CloudSession(std::string base_url, CloudHttp client);

    const std::string& base_url() const { return shared_->base_url; }
    const CloudHttp& http() const { return shared_->http; }
    // base_url() followed by the path ("/v1/lobbies/poll").
    std::string url(std::string_view path) const;

    // The room's bearer token; never logged.
    std::optional<std::string> token() const;
    void set_token(std::optional<std::string> token);

    std::vector<CloudSeat> seats() const;
    void set_seats(std::vector<CloudSeat> seats);

    // The player-links value: {} until the first poll reply.
    json::Value player_links() const;
    void set_player_links(json::Value value);

    // The link cache, player text → cached link; `step` runs under its lock.
    template <class F>
    auto with_link_cache(F&& step) const {
        std::lock_guard guard(shared_->cache_lock);
        return step(shared_->link_cache);
    }
    // Player → link of the entries made for a current seat (all three
    // fields) less than 240 seconds before `now`.
    std::map<std::string, std::string> pairing_links(std::chrono::steady_clock::time_point now) const;

    AsyncGate& pairing_gate() const { return shared_->pairing_gate; }
    WakeSignal& wake() const { return shared_->wake; }

private:
    struct Shared {
        std::string base_url;
        CloudHttp http;
        mutable std::mutex token_lock;
        std::optional<std::string> token;
        mutable std::mutex seats_lock;
        std::vector<CloudSeat> seats;
        mutable std::mutex links_lock;
        json::Value player_links;
        mutable std::mutex cache_lock;
        std::map<std::string, CachedPairingLink> link_cache;
        AsyncGate pairing_gate;
        WakeSignal wake;
    };
    std::shared_ptr<Shared> shared_;
};

// The current bearer token (none before the room registered).
std::optional<std::string> current_cloud_session(const CloudSession& session);

}  // namespace velvary::local_web
