#pragma once
// The web server's one shared state and the part of it that survives a
// daemon restart. Every member is read and written only under the lock, for
// one short step: never across a network wait or a file write.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include <boost/asio/thread_pool.hpp>

#include "velvary/local_web/carry.hpp"
#include "velvary/local_web/player_memory.hpp"
#include "velvary/local_web/server/cloud_session.hpp"
#include "velvary/local_web/server/onboarding_ticket.hpp"
#include "velvary/protocol/records/player.hpp"

namespace velvary::local_web {

class CompanionHub;
class JoinNameGate;
class MemoryWriter;

struct UuidHash {
    std::size_t operator()(const json::Uuid& id) const noexcept;
};

// A phone's join of the local room waiting to be picked up; `expires` in Unix seconds.
struct PendingJoin {
    std::string id;
    std::uint64_t expires = 0;

    friend bool operator==(const PendingJoin&, const PendingJoin&) = default;
};

struct AppState {
    std::string room_code;  // the local room's join code
    // The local room's pending joins and the order in which they came, by profile id.
    std::unordered_map<std::string, PendingJoin> pending_joins;
    std::unordered_map<std::string, std::uint64_t> join_order;
    std::uint64_t next_join_order = 0;
    // The join rate limit's current window and the attempts counted in it.
    std::chrono::steady_clock::time_point attempt_window_start = std::chrono::steady_clock::now();
    std::uint32_t attempts = 0;
    // Set when the server runs with a cloud origin: phones then join through
    // the cloud lobby, and seat claims leave the player memory alone.
    bool cloud_bridge = false;
    // The room's link to the cloud lobby service, present with a cloud origin.
    std::optional<CloudSession> cloud_session;
    std::string base_url;   // as phones on the LAN reach the server
    std::string daemon_addr;
    // Presented in the overlay hello of every daemon link; never logged.
    std::string overlay_key;
    std::optional<WebCarry> carry;  // waiting to be applied at server start
    std::unordered_map<std::string, protocol::Profile> profiles;
    // players.json; without a path until the server has loaded it.
    PlayerMemory memory;
    std::unordered_map<std::string, protocol::PlayerId> bindings;
    std::unordered_map<protocol::PlayerId, std::uint64_t, UuidHash> link_revisions;
    std::unordered_map<protocol::PlayerId, bool, UuidHash> phone_players;
    // The phone-screen relay's state; it has a lock of its own, never taken
    // while this state's lock is held.
    std::shared_ptr<CompanionHub> companion;
    // The turns of joins by player name, while any join of that name waits
    // or runs (take_join_turn); never awaited while this state's lock is held.
    std::unordered_map<std::string, std::shared_ptr<JoinNameGate>> join_gates;
    // The running server's blocking pool (file reads, players.json, the
    // browser opener) and the one writer of players.json; none without one.
    std::weak_ptr<boost::asio::thread_pool> blocking;
    std::weak_ptr<MemoryWriter> memory_writer;
    // First-run onboarding's ticket, once one was issued; never emptied.
    std::optional<OnboardingTicket> onboarding;
    // Who holds the turn on that record and who waits for it.
    OnboardingTurns onboarding_turns;
};

class SharedAppState {
public:
    explicit SharedAppState(AppState state) : state_(std::move(state)) {}

    // Runs one short step under the lock and gives its result.
    template <class F>
    auto with(F&& step) {
        std::lock_guard guard(lock_);
        const MemoryWatch watch{*this};
        return step(state_);
    }

    // Called (under the lock, so it must only wake someone) after a step
    // that changed the player memory.
    void on_memory_change(std::function<void()> changed) {
        std::lock_guard guard(lock_);
        memory_changed_ = std::move(changed);
        seen_changes_ = state_.memory.changes;
    }

private:
    struct MemoryWatch {
        SharedAppState& owner;
        ~MemoryWatch() {
            if (owner.state_.memory.changes == owner.seen_changes_) return;
            owner.seen_changes_ = owner.state_.memory.changes;
            if (owner.memory_changed_) owner.memory_changed_();
        }
    };
    std::mutex lock_;
    AppState state_;
    std::function<void()> memory_changed_;
    std::uint64_t seen_changes_ = 0;
};

using AppStateHandle = std::shared_ptr<SharedAppState>;

// Six characters of the join-code alphabet from fresh random bytes.
std::string generate_room_code();

// A new state for a daemon listening there: a fresh room code and the LAN
// base address given.
AppState app_state_new(std::string daemon_addr, std::string lan_base);

// The carry to write into the resume file (the caller holds the lock).
WebCarry capture_web_carry(const AppState& state);

// Puts the carried maps and room code into the state; the carried cloud
// session stays pending in `carry` for the cloud bridge.
void apply_web_carry(AppState& state);

}  // namespace velvary::local_web
