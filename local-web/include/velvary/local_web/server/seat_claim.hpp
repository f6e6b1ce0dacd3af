#pragma once
// A phone's profile takes a player of the party: the player on a seat, a
// given player, or a new one. Returns once the daemon's broadcast shows the
// player with the profile's identity, then binds the profile to it.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "velvary/local_web/server/http.hpp"
#include "velvary/local_web/server/state.hpp"
#include "velvary/protocol/json.hpp"
#include "velvary/protocol/records/player.hpp"

namespace velvary::local_web {

inline constexpr std::string_view unlinked_message =
    "This controller was unlinked. Scan its new QR code to sign in again.";
inline constexpr std::string_view already_signed_in_message =
    "You're already signed in on another character. Leave that one first, or use a different phone.";
// Two lines on the pad's screen: the run of spaces wraps it there.
inline constexpr std::string_view no_such_seat_message =
    "Nobody is on that seat any more \u2014                                         stand on the pad and scan again.";

inline constexpr std::chrono::seconds seat_claim_connect_wait{2};
inline constexpr std::chrono::seconds seat_claim_deadline{6};
// The name of a new player whose profile has none.
inline constexpr std::string_view default_player_name = "Player";

struct SeatClaim {
    std::string profile_id;
    std::uint64_t link_revision = 0;
    std::optional<protocol::PlayerId> player;
    // When present it names the player and `player` is not looked at.
    std::optional<std::uint8_t> seat;
};

// A JSON answer (sent with 200), or a bare status: 404, 500, 502 or 504.
struct ClaimResult {
    unsigned status = 200;
    std::optional<json::Value> answer;

    bool claimed() const;  // "claimed" or "joined"
};

// The claim on links of its own. The state's lock is taken only for short
// steps, never while the link connects or waits.
boost::asio::awaitable<ClaimResult> claim_seat(AppStateHandle state, SeatClaim claim, WebLogger log);

// claim_seat given 6 seconds on the caller's executor; a bare 504 after
// that, the unfinished claim cancelled at the wait it was in.
boost::asio::awaitable<ClaimResult> daemon_client_with_timeout(AppStateHandle state, SeatClaim claim, WebLogger log);

// 200 with the compact JSON, or the bare status.
WebResponse claim_response(const ClaimResult& result);

}  // namespace velvary::local_web
