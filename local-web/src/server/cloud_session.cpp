/*
 * Holds the state of a cloud session and two tools for coroutines that wait on each other.
 * WakeSignal remembers a notification until take() clears it, so one sent while nobody waits is
 * not lost; AsyncGate admits one holder at a time, in order of arrival. The session keeps token,
 * seats and player links behind a shared pointer, each under its own mutex, and its getters return
 * copies. No mutex is held across an await here.
 */
#include "velvary/local_web/server/cloud_session.hpp"

#include <algorithm>

#include <boost/asio/this_coro.hpp>

#include "one_shot.hpp"

namespace velvary::local_web {

namespace asio = boost::asio;

struct WakeSignal::Waiter {
    explicit Waiter(const asio::any_io_executor& executor) : shot(executor) {}
    OneShot shot;
};

// Wakes all who wait and leaves pending_ set, so several notifications before the next take()
// count as one. Waiters are not removed here; each leaves the list by itself when its wait ends.
void WakeSignal::notify() {
    std::lock_guard guard(lock_);
    pending_ = true;
    for (auto& waiter : waiters_) waiter->shot.fire();
}

// Reads and clears in one step under the lock, so a notification goes to a single taker.
bool WakeSignal::take() {
    std::lock_guard guard(lock_);
    return std::exchange(pending_, false);
}

// Does not use the signal up: after waking, take() must be called, or the next wait returns at
// once.
asio::awaitable<void> WakeSignal::wait() {
    auto waiter = std::make_shared<Waiter>(co_await asio::this_coro::executor);
    {
        std::lock_guard guard(lock_);
        // Checked under the same lock that enlists the waiter. A notify() therefore comes either
        // before, and is seen here, or after, and finds the waiter in the list.
        if (pending_) co_return;
        waiters_.push_back(waiter);
    }
    // The waiter leaves the list also when its runtime drops this wait
    // without resuming it: its channel must not outlive that runtime.
    struct Leave {
        // A bare pointer, so the signal has to outlive the waits on it.
        WakeSignal* signal;
        std::shared_ptr<Waiter> waiter;
        ~Leave() {
            std::lock_guard guard(signal->lock_);
            std::erase(signal->waiters_, waiter);
        }
    } leave{this, waiter};
    co_await waiter->shot.wait();
}

struct AsyncGate::Waiter {
    explicit Waiter(const asio::any_io_executor& executor) : shot(executor) {}
    OneShot shot;
    // Read and written only under the gate's lock_; it tells a real grant from a wait that ended
    // for another reason.
    bool granted = false;
};

AsyncGate::Hold& AsyncGate::Hold::operator=(Hold&& other) noexcept {
    if (this != &other) {
        // The gate held so far is given back before the other one is taken over; simply
        // overwriting gate_ would leave it locked for good.
        if (gate_) gate_->unlock();
        gate_ = std::exchange(other.gate_, nullptr);
    }
    return *this;
}

AsyncGate::Hold::~Hold() {
    if (gate_) gate_->unlock();
}

void AsyncGate::unlock() {
    std::lock_guard guard(lock_);
    if (waiters_.empty()) {
        held_ = false;
        return;
    }
    // The gate goes straight to the next waiter; it stays held.
    auto next = waiters_.front();
    waiters_.pop_front();
    // Set before the shot fires, so the woken waiter finds its grant. With A holding and B and C
    // queued, A's unlock makes B the holder while held_ stays true, and a newcomer D queues behind
    // C.
    next->granted = true;
    next->shot.fire();
}

asio::awaitable<AsyncGate::Hold> AsyncGate::lock() {
    auto waiter = std::make_shared<Waiter>(co_await asio::this_coro::executor);
    {
        std::lock_guard guard(lock_);
        // held_ turns false only when the queue is empty, so a newcomer who gets in here overtakes
        // nobody.
        if (!held_) {
            held_ = true;
            co_return Hold(this);
        }
        waiters_.push_back(waiter);
    }
    // However the wait ends (cancelled, or dropped with its runtime), the
    // waiter leaves the queue, and a grant it got but never took passes on.
    struct Leave {
        AsyncGate* gate;
        std::shared_ptr<Waiter> waiter;
        bool taken = false;
        ~Leave() {
            bool pass_on = false;
            {
                std::lock_guard guard(gate->lock_);
                // Finds nothing when unlock() has already taken the waiter off the queue, which is
                // the usual case after a grant.
                std::erase(gate->waiters_, waiter);
                pass_on = waiter->granted && !taken;
            }
            // Called after the guard's block has ended, because unlock() takes the same lock
            // itself.
            if (pass_on) gate->unlock();
        }
    } leave{this, waiter};
    co_await waiter->shot.wait();
    {
        std::lock_guard guard(lock_);
        // The wait came back without a grant, so returning a Hold would let two holders in; the
        // caller gets operation_aborted instead.
        if (!waiter->granted) throw boost::system::system_error(asio::error::operation_aborted);
    }
    // Must come before the return: otherwise the destructor of leave would pass the gate on while
    // the returned Hold also owns it.
    leave.taken = true;
    co_return Hold(this);
}

namespace {

// url() joins base and path without adding anything, so paths bring their own leading slash. A
// base of "host//" becomes "host", and "/v1" then gives "host/v1".
std::string without_trailing_slash(std::string url) {
    while (url.ends_with('/')) url.pop_back();
    return url;
}

}  // namespace

CloudSession::CloudSession(std::string base_url, CloudHttp client)
    : shared_(std::make_shared<Shared>(without_trailing_slash(std::move(base_url)), std::move(client))) {
    // Starts as an empty object, so readers find an object even before the first links are set.
    shared_->player_links = json::Value(json::Object{});
}

std::string CloudSession::url(std::string_view path) const { return shared_->base_url + std::string(path); }

std::optional<std::string> CloudSession::token() const {
    std::lock_guard guard(shared_->token_lock);
    return shared_->token;
}

void CloudSession::set_token(std::optional<std::string> token) {
    std::lock_guard guard(shared_->token_lock);
    shared_->token = std::move(token);
}

std::vector<CloudSeat> CloudSession::seats() const {
    std::lock_guard guard(shared_->seats_lock);
    return shared_->seats;
}

void CloudSession::set_seats(std::vector<CloudSeat> seats) {
    std::lock_guard guard(shared_->seats_lock);
    shared_->seats = std::move(seats);
}

json::Value CloudSession::player_links() const {
    std::lock_guard guard(shared_->links_lock);
    return shared_->player_links;
}

void CloudSession::set_player_links(json::Value value) {
    std::lock_guard guard(shared_->links_lock);
    shared_->player_links = std::move(value);
}

// Lists the cached links that still fit. An entry whose seat no longer equals a current one is
// skipped but stays in the cache, as does one that is too old.
std::map<std::string, std::string> CloudSession::pairing_links(std::chrono::steady_clock::time_point now) const {
    // Copied before the cache is entered, so the seats lock and the cache's lock are not held
    // together.
    const std::vector<CloudSeat> current = seats();
    return with_link_cache([&](const std::map<std::string, CachedPairingLink>& cache) {
        std::map<std::string, std::string> out;
        for (const auto& [key, entry] : cache) {
            if (std::ranges::find(current, entry.seat) == current.end()) continue;
            // Rounded down to whole seconds: an age of 9.9 seconds counts as 9, and a link ends
            // once the full seconds reach pairing_link_lifetime.
            const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - entry.created);
            if (age >= pairing_link_lifetime) continue;
            out[key] = entry.link;
        }
        return out;
    });
}

std::optional<std::string> current_cloud_session(const CloudSession& session) { return session.token(); }

}  // namespace velvary::local_web
