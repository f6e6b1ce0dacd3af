#pragma once
// Phones waiting in the cloud lobby that ask for a seat of their own: each
// becomes a new phone player in the party, picked up through the cloud once
// it sits on a seat, and taken out again when the request fails or goes
// away. Also the cloud branch of the room pickup.

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "velvary/local_web/cloud_records.hpp"
#include "velvary/local_web/server/cloud_session.hpp"
#include "velvary/local_web/server/http.hpp"
#include "velvary/local_web/server/state.hpp"
#include "velvary/protocol/records/player.hpp"

namespace velvary::local_web {

// The daemon made the request's player.
struct PhoneSeatJoined {
    protocol::PlayerId player;
    friend bool operator==(const PhoneSeatJoined&, const PhoneSeatJoined&) = default;
};
// The join or the pickup failed; the request is left alone.
struct PhoneSeatGivenUp {
    friend bool operator==(const PhoneSeatGivenUp&, const PhoneSeatGivenUp&) = default;
};
using PhoneSeatRequest = std::variant<PhoneSeatJoined, PhoneSeatGivenUp>;
// By the cloud's pending id.
using PhoneSeatRequests = std::map<std::string, PhoneSeatRequest>;

// A pending element that asks for a seat of its own: "phone_seat" the
// boolean true and a text "id". `profile` is its "profile" object, or null.
struct SeatAsk {
    std::string id;
    json::Value profile;
    friend bool operator==(const SeatAsk&, const SeatAsk&) = default;
};
std::vector<SeatAsk> phone_seat_asks(const Updates& reply);
// Whether some pending element has this text "id".
bool pending_listed(const Updates& reply, std::string_view id);

// The second stage of a poll reply.
boost::asio::awaitable<void> apply_phone_seat_requests(CloudSession session, AppStateHandle state,
                                                       PhoneSeatRequests& requests, const Updates& reply,
                                                       const std::vector<CloudSeat>& seats, WebLogger log = {});

// Hands the cloud's pending entry to the seated player: 409 (bound), 503
// (no party, or not registered), 410 (not seated), 502 (no response), else
// the cloud's own status; a 2xx wakes the bridge.
boost::asio::awaitable<unsigned> cloud_pickup(CloudSession session, AppStateHandle state, std::string pending,
                                              protocol::PlayerId player);

}  // namespace velvary::local_web
