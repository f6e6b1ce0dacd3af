#pragma once
// A phone's pending join becomes a phone player of the party: the player is
// made on one daemon link, claimed for the profile on a second, and taken
// out again on a third when the claim does not go through.

#include <chrono>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "velvary/local_web/requests.hpp"
#include "velvary/local_web/server/http.hpp"
#include "velvary/local_web/server/seat_claim.hpp"
#include "velvary/local_web/server/state.hpp"
#include "velvary/protocol/json.hpp"

namespace velvary::local_web {

inline constexpr std::chrono::seconds new_phone_player_wait{2};

struct PhoneSeatOptions {
    // Unix seconds, for the pending join's expiry; the system clock when empty.
    std::function<std::int64_t()> unix_seconds;
    WebLogger log;
};

// POST /api/local-room/phone-seat: 204 once the player is made and claimed;
// 404 (cloud bridge, unknown profile), 409, 410 (no live pending join),
// 502 or 504 otherwise. Bare statuses.
boost::asio::awaitable<unsigned> claim_phone_seat(AppStateHandle state, PhoneSeat seat, PhoneSeatOptions options = {});

// The profile JSON {display_name, preferred_color, avatar} of a profile.
json::Value phone_profile_json(const Profile& profile);

// join_phone_player on a link of its own: the new player's id, or 502 / 504.
// A player the daemon makes only after the wait stays in the party; the
// phone's presence, or its next attempt, decides about it.
boost::asio::awaitable<std::expected<protocol::PlayerId, unsigned>> create_phone_player(AppStateHandle state,
                                                                                        json::Value profile);

// Makes the player and claims it for the pending join named by the token;
// 204, or the failure status (the player is then taken out again).
boost::asio::awaitable<unsigned> link_phone_player(AppStateHandle state, std::string link_token, json::Value profile,
                                                   PhoneSeatOptions options = {});

}  // namespace velvary::local_web
