#pragma once
// Pairing a phone with a seat through the cloud: a short-lived ticket for
// the seat, given out as "<base URL>/studio#pair=<ticket>" and cached per
// player while the seat, its link revision and the 240 seconds hold.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "velvary/local_web/cloud_records.hpp"
#include "velvary/local_web/server/cloud_replies.hpp"
#include "velvary/local_web/server/cloud_session.hpp"
#include "velvary/local_web/server/cloud_stages.hpp"

namespace velvary::local_web {

inline constexpr std::string_view ticket_path = "/v1/lobbies/ticket";

// Where a pairing's clock comes from; unset: the steady clock.
using PairingClock = std::function<std::chrono::steady_clock::time_point()>;

// The seat the query names: "seat" when it is an 8-bit decimal number (an
// optional "+", no "-"), else "claim" as the seated player's text.
std::optional<CloudSeat> pairing_seat(const std::vector<CloudSeat>& seats, const PairingQuery& query);

// The link for the seat the query names, from the cache or a new ticket;
// none when no link can be given.
boost::asio::awaitable<std::optional<std::string>> seat_pairing_link(CloudSession session, PairingQuery query,
                                                                     PairingClock clock = {});

// The same, given up (the link abandoned) once the wake signal fires first.
boost::asio::awaitable<PairingOutcome> pairing_link_or_wake(CloudSession session, PairingQuery query,
                                                            PairingClock clock = {});

}  // namespace velvary::local_web
