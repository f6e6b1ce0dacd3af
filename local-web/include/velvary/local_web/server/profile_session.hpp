#pragma once
// GET /api/profiles/:id/session: where a profile stands in the room right
// now, from a fresh party snapshot and the web state. Any profile id gets
// an answer; one that nothing knows reads as not linked.

#include "velvary/local_web/server/http.hpp"
#include "velvary/local_web/server/state.hpp"
#include "velvary/protocol/records/party.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace velvary::local_web {

inline constexpr std::chrono::seconds profile_session_deadline{4};

// Whether the profile waits at the door of the room: an entry of the local
// room's pending joins that has not expired at `now` (the caller holds the lock).
bool profile_session_valid(const AppState& state, std::string_view profile_id, std::uint64_t now);

// The answer for a profile against that party (takes the lock twice, for
// the binding and for the final reads).
json::Value profile_session_json(SharedAppState& state, const protocol::PartySnapshot& party,
                                 std::string_view profile_id, std::uint64_t now);

// The party as the daemon last said it, then the answer; 502 or 504 when
// the daemon could not be asked.
boost::asio::awaitable<std::expected<json::Value, unsigned>> profile_session_status(
    AppStateHandle state, std::string profile_id, std::function<std::uint64_t()> now);

// The route: profile_session_status within 4 seconds (504 after that).
boost::asio::awaitable<WebResponse> profile_session_route(AppStateHandle state, std::string profile_id,
                                                          std::function<std::uint64_t()> now);

}  // namespace velvary::local_web
