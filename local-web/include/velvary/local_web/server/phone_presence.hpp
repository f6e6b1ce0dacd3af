#pragma once
// Phone presence: once a second the daemon's list of players with a linked
// phone is kept equal to the phone bindings, and a phone player whose links
// have all been gone for 10 seconds is taken out of the party.

#include <chrono>
#include <functional>
#include <unordered_map>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "velvary/local_web/server/http.hpp"
#include "velvary/local_web/server/state.hpp"
#include "velvary/protocol/records/party.hpp"

namespace velvary::local_web {

inline constexpr std::string_view phones_target = "velvary_local_web::phones";
inline constexpr std::chrono::seconds presence_tick{1};
inline constexpr std::chrono::seconds phone_absence_limit{10};

using PresenceClock = std::function<std::chrono::steady_clock::time_point()>;
// When each phone player was first found without any link; the task's own.
using AbsentSince = std::unordered_map<protocol::PlayerId, std::chrono::steady_clock::time_point, UuidHash>;

// Under the lock: drops tracked players no longer in the party, marks those
// seen with a binding as linked, and gives the linked ones whose bindings
// have all been gone for the absence limit at `now` (they are dropped too).
std::vector<protocol::PlayerId> expire_absent_phones(AppState& state, const std::vector<protocol::PlayerId>& ids,
                                                     AbsentSince& absent_since,
                                                     std::chrono::steady_clock::time_point now);

// Under the lock: the bound players that are in the party, sorted, once each.
std::vector<protocol::PlayerId> present_phone_links(const AppState& state, const protocol::PartySnapshot& snapshot);

// One set_phones on a link of its own, confirmed by a party_state whose
// phones equal the list; 0 when confirmed, else 502 or 504.
boost::asio::awaitable<unsigned> report_linked_phones(AppStateHandle state, std::vector<protocol::PlayerId> players);

// What one tick does with the snapshot it was given: the players to take out,
// then the list to report (none when the daemon already shows it).
struct PresenceStep {
    std::vector<protocol::PlayerId> expired;
    std::optional<std::vector<protocol::PlayerId>> report;
};
PresenceStep presence_step(const AppStateHandle& state, const protocol::PartySnapshot& snapshot,
                           AbsentSince& absent_since, std::chrono::steady_clock::time_point now);

// The task: a tick every second (the first at once, late ones back to back),
// for ever.
boost::asio::awaitable<void> phone_presence_task(AppStateHandle state, PresenceClock clock, WebLogger log);

}  // namespace velvary::local_web
