/*
 * Takes a player who joins by phone from the cloud's pending list to a linked seat, over several
 * cycles. A new ask creates a player in the party; a later cycle that finds this player seated
 * posts the pickup to the cloud. The requests map is the memory between cycles: an ask is absent,
 * then joined, and given up after a failure, until the cloud stops listing it. cloud_pickup
 * reports its own failures with HTTP status numbers, so the caller judges them together with the
 * cloud's answers.
 */
#include "velvary/local_web/server/cloud_seats.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "velvary/local_web/server/cloud_origin.hpp"
#include "velvary/local_web/server/daemon_link.hpp"
#include "velvary/local_web/server/phone_seat.hpp"

namespace velvary::local_web {

namespace asio = boost::asio;

namespace {

bool seats_player(const std::vector<CloudSeat>& seats, const std::string& player) {
    return std::ranges::any_of(seats, [&](const CloudSeat& s) { return s.player == player; });
}

bool linked_in(const std::vector<Update>& updates, const std::string& player) {
    return std::ranges::any_of(updates, [&](const Update& u) { return u.seat.player == player; });
}

// The pointer reaches into the element, so it is good only while the reply that holds the element
// lives unchanged.
const std::string* pending_id(const json::Value& element) {
    const json::Value* id = element.find("id");
    return id && id->is_string() ? &id->as_string() : nullptr;
}

}  // namespace

// Elements without a string id or with phone_seat other than true are passed over. A profile that
// is not an object is replaced by a default json::Value, and the ask still counts.
std::vector<SeatAsk> phone_seat_asks(const Updates& reply) {
    std::vector<SeatAsk> asks;
    for (const json::Value& element : reply.pending) {
        const std::string* id = pending_id(element);
        const json::Value* flag = element.find("phone_seat");
        if (!id || !flag || !flag->is_bool() || !flag->as_bool()) continue;
        const json::Value* profile = element.find("profile");
        asks.push_back(SeatAsk{*id, profile && profile->is_object() ? *profile : json::Value()});
    }
    return asks;
}

// Looks at the id alone and not at phone_seat, so a request is kept for as long as the cloud lists
// its id in whatever form.
bool pending_listed(const Updates& reply, std::string_view id) {
    return std::ranges::any_of(reply.pending, [&](const json::Value& element) {
        const std::string* text = pending_id(element);
        return text && *text == id;
    });
}

asio::awaitable<void> apply_phone_seat_requests(CloudSession session, AppStateHandle state, PhoneSeatRequests& requests,
                                                const Updates& reply, const std::vector<CloudSeat>& seats,
                                                WebLogger log) {
    // Requests the cloud no longer lists: their player leaves unless a phone
    // is linked to it by now.
    std::vector<protocol::PlayerId> leaving;
    // The predicate is an ordinary function and cannot await, so it only collects the players who
    // must leave; the leaving itself follows once the map is settled.
    std::erase_if(requests, [&](const auto& entry) {
        if (pending_listed(reply, entry.first)) return false;
        if (auto* joined = std::get_if<PhoneSeatJoined>(&entry.second);
            joined && !linked_in(reply.updates, joined->player.to_string())) {
            leaving.push_back(joined->player);
        }
        return true;
    });
    for (const auto& player : leaving) co_await leave_party_for_phone(state, player);

    for (const SeatAsk& ask : phone_seat_asks(reply)) {
        auto at = requests.find(ask.id);
        // First sight of this ask. The given seats were taken before the player existed, so the
        // pickup has to wait for a later cycle.
        if (at == requests.end()) {
            auto created = co_await create_phone_player(state, ask.profile);
            if (created) {
                state->with([&](AppState& s) { s.phone_players.insert_or_assign(*created, false); });
                requests.insert_or_assign(ask.id, PhoneSeatJoined{*created});
            } else {
                // The given-up entry stays in the map, which keeps later cycles from creating
                // another player for the same ask while the cloud still lists it.
                requests.insert_or_assign(ask.id, PhoneSeatGivenUp{});
            }
            // The next cycle starts at once and can pick the new player up.
            session.wake().notify();
            continue;
        }
        auto* joined = std::get_if<PhoneSeatJoined>(&at->second);
        // Passes over asks already given up and players not yet seen in a seat; the latter are
        // looked at again next cycle.
        if (!joined || !seats_player(seats, joined->player.to_string())) continue;
        // Copied out because joined points into the map entry, which must not be relied on across
        // the awaits below.
        const protocol::PlayerId player = joined->player;
        const unsigned status = co_await cloud_pickup(session, state, ask.id, player);
        if (log) {
            log(spdlog::level::info, cloud_target, "linking a phone player", {LogField{"status", std::to_string(status)}});
        }
        // After a 2xx or a 410 the entry stays joined. A 410 can mean that the seat was gone by
        // the time of the pickup, so the next cycle that sees the player seated tries again. Other
        // results, such as 409, 502 or 503, take the player out of the party and give the ask up.
        if ((status >= 200 && status <= 299) || status == 410) continue;
        co_await leave_party_for_phone(state, player);
        requests.insert_or_assign(ask.id, PhoneSeatGivenUp{});
    }
}

// Answers 409 when the player already has a binding, 503 without a party snapshot or token, 410
// when the player holds no seat and 502 when the post gets no reply; otherwise the cloud's own
// status is returned.
asio::awaitable<unsigned> cloud_pickup(CloudSession session, AppStateHandle state, std::string pending,
                                       protocol::PlayerId player) {
    const bool bound = state->with([&](AppState& s) {
        return std::ranges::any_of(s.bindings, [&](const auto& b) { return b.second == player; });
    });
    if (bound) co_return 409;
    // The seat is read from a fresh snapshot and not from the caller's list, so a player who has
    // left since then ends in 410.
    auto fetched = co_await fetch_party_snapshot(state);
    if (!fetched) co_return 503;
    const std::string text = player.to_string();
    auto seat = std::ranges::find_if(fetched->seats, [&](const CloudSeat& s) { return s.player == text; });
    if (seat == fetched->seats.end()) co_return 410;
    // Read after the snapshot's await, so a token replaced in the meantime is the one that gets
    // sent.
    auto token = session.token();
    if (!token) co_return 503;
    json::Object body;
    body.emplace_back("pending", json::Value(std::move(pending)));
    body.emplace_back("seat", cloud_seat_value(*seat));
    std::string request;
    json::write_value(request, json::Value(std::move(body)));
    auto reply = co_await session.http().post_json(session.url("/v1/lobbies/pickup"), std::move(request), *token);
    if (!reply) co_return 502;
    const long status = reply->status;
    // A new link changes what the cloud reports, so the cycle is woken instead of sitting out its
    // wait.
    if (status >= 200 && status <= 299) session.wake().notify();
    co_return static_cast<unsigned>(status);
}

}  // namespace velvary::local_web
