#pragma once
// How the room's JSON API answers and how its read routes begin: the query
// they take, the reply forms, and the look-up of the seated player a
// phone's profile speaks for.

#include "velvary/local_web/cloud_records.hpp"
#include "velvary/local_web/codec.hpp"
#include "velvary/local_web/server/daemon_link.hpp"
#include "velvary/local_web/server/http.hpp"
#include "velvary/local_web/server/state.hpp"
#include "velvary/protocol/record.hpp"
#include "velvary/protocol/records/party.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace velvary::local_web {

// The query of the room's read routes.
struct RoomQuery {
    std::string profile;
    std::optional<std::string> game;

    friend bool operator==(const RoomQuery&, const RoomQuery&) = default;
};

}  // namespace velvary::local_web

namespace velvary::protocol {

template <>
struct RecordOf<local_web::RoomQuery> {
    using R = local_web::RoomQuery;
    static constexpr std::string_view expecting = "struct RoomQuery";
    static constexpr auto fields = std::tuple{
        field("profile", &R::profile, Read::required),
        field("game", &R::game, Read::optional, Write::omit_absent),
    };
};

}  // namespace velvary::protocol

namespace velvary::local_web {

inline constexpr std::string_view plain_text_type = "text/plain; charset=utf-8";

// The raw query string (without `?`); a refusal is the 400 answer.
Answer<RoomQuery> read_room_query(std::string_view query);

// A generic value as compact JSON with every object's members in ascending
// byte order of their keys; 200 unless another status is given.
WebResponse json_response(json::Value value, unsigned status = 200);
// Already written JSON text (a record with a writer of its own keeps its order).
WebResponse json_text_response(std::string text, unsigned status = 200);
// The value, or the four letters null.
WebResponse optional_json_response(std::optional<json::Value> value);
// {"error": text} with the status given.
WebResponse json_error_response(unsigned status, std::string_view text);
// The page as text/html, or a bare status.
WebResponse html_response(std::expected<std::string, unsigned> page);
// The plain-text answer of a query or body that did not read.
WebResponse refusal_response(const Refusal& refusal);
// 500 with the error as plain text: a view of the party could not be written.
WebResponse view_failure_response(const json::Error& error);

// The seat of the player the profile is bound to: the first seat, in seat
// order, held by that player as a local or remote occupant, with the
// player's current link revision. Takes the lock for the look-up only.
std::optional<CloudSeat> seated_player_for_link(SharedAppState& state, const protocol::PartySnapshot& party,
                                                std::string_view profile_id);

// The party of a fresh daemon link, closed once the welcome is in; 502 or
// 504 when it could not be read.
boost::asio::awaitable<std::expected<protocol::PartySnapshot, unsigned>> fetch_daemon_snapshot(AppStateHandle state);

// What the room read steps hand a read route.
struct RoomRead {
    RoomQuery query;
    protocol::PartySnapshot party;
    CloudSeat seat;
};

// Query, party, seated player; the failure answer when one of them fails
// (400 with its reason, 502 or 504 bare, 403 bare).
boost::asio::awaitable<std::expected<RoomRead, WebResponse>> room_read_steps(AppStateHandle state, std::string query);


// Where opening a link of the room controls stopped.
enum class RoomLinkFailure {
    unreachable,  // the connection or the WebSocket handshake failed
    hello_failed, // the hello could not be sent
    lost,         // the link ended before the welcome
    timed_out,    // no welcome within 2 seconds of the hello
};

// 504 for a welcome that did not come in time, 502 for the others.
unsigned link_failure_status(RoomLinkFailure failure);

// Connects, says the overlay hello and waits for the welcome (other
// messages skipped). The link has no deadline afterwards: callers bound it.
boost::asio::awaitable<std::expected<OpenedLink, RoomLinkFailure>> open_room_link(DaemonTarget target);

}  // namespace velvary::local_web
