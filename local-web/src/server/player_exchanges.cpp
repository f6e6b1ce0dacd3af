/*
 * Short exchanges with the daemon about the players in a party, and lookups in the snapshots it
 * sends. Each exchange opens its own link, whose opening already delivers a party snapshot, and
 * closes or aborts that link before returning a result. Time limits are put on from outside by
 * wrapping the coroutine, so the inner functions can be cut off at any suspension. The seat
 * lookups are plain functions that work on a snapshot the caller supplies.
 */
#include "velvary/local_web/server/player_exchanges.hpp"

#include "velvary/local_web/profile.hpp"
#include "velvary/local_web/server/player_links.hpp"
#include "velvary/local_web/server/off_thread.hpp"
#include "velvary/local_web/web_messages.hpp"

#include <algorithm>

namespace velvary::local_web {

namespace {

// Sends no request: the party that arrives while the link is being opened is the whole answer.
boost::asio::awaitable<std::expected<protocol::PartySnapshot, unsigned>> welcome_party(AppStateHandle state) {
    auto opened = co_await connect_daemon(std::move(state));
    if (!opened) co_return std::unexpected(opened.error());
    co_await opened->link->close();
    co_return std::move(opened->party);
}

}  // namespace

boost::asio::awaitable<std::expected<protocol::PartySnapshot, unsigned>> fetch_party(AppStateHandle state) {
    // connect_daemon keeps its own 4 seconds; the close after it returns at once.
    auto work = within(welcome_party(std::move(state)), connect_daemon_deadline + std::chrono::milliseconds(500));
    auto done = co_await std::move(work);
    // The outer layer is empty only when the overall limit of 4.5 seconds ran out. An error from
    // connect_daemon sits in the inner layer and reaches the caller with its own status; the extra
    // half second gives it time to arrive first.
    if (!done) co_return std::unexpected(504u);
    co_return std::move(*done);
}

namespace {

using protocol::ClientMessage;

// The pointer leads into the given snapshot, so it is valid only while that snapshot lives and its
// player list is unchanged.
const protocol::Player* find_player(const protocol::PartySnapshot& party, const protocol::PlayerId& id) {
    auto at = std::find_if(party.players.begin(), party.players.end(), [&](const auto& p) { return p.id == id; });
    return at == party.players.end() ? nullptr : &*at;
}

std::optional<protocol::PlayerId> occupant_player(const protocol::Seat& seat) {
    if (auto* local = std::get_if<protocol::SeatLocal>(&seat.occupant)) return local->player_id;
    if (auto* remote = std::get_if<protocol::SeatRemote>(&seat.occupant)) return remote->player_id;
    return std::nullopt;
}

}  // namespace

// Resets a player to a guest: clears the profile, then sets a guest name, an empty avatar and the
// default skin colour. True means that one party state showed the last three together; the cleared
// profile isn't part of that check. An unknown player or an unconfirmed change gives false.
boost::asio::awaitable<bool> assign_guest_name(DaemonTarget target, protocol::PlayerId player, unsigned pick) {
    auto opened = co_await open_daemon_link(std::move(target));
    if (!opened) co_return false;
    DaemonLink& link = *opened->link;
    const protocol::Player* known = find_player(opened->party, player);
    if (!known) {
        // The daemon hears nothing but the hello: the link is simply dropped.
        link.abort();
        co_return false;
    }
    const std::string name(guest_name_for(known->name, pick));
    const std::string skin(default_skin_color);
    const std::vector<ClientMessage> steps{
        protocol::client::SetPlayerProfile{player, std::nullopt},
        protocol::client::RenamePlayer{player, name},
        protocol::client::SetPlayerAvatar{player, ""},
        protocol::client::SetPlayerSkinColor{player, skin},
    };
    // No deadline of its own: the caller's limit ends the wait. Any frame
    // but text (binary, ping, pong, close) ends it unconfirmed.
    AwaitRules rules;
    rules.refusals_end = false;
    rules.text_only = true;
    auto done = co_await send_and_await(
        link, steps,
        [&](const protocol::ServerMessage& message) {
            auto* state = std::get_if<protocol::server::PartyState>(&message);
            if (!state) return false;
            const protocol::Player* now = find_player(state->party, player);
            // All three must hold in the same message, so a state sent after the rename but before
            // the colour change doesn't end the wait. A missing avatar counts the same as an empty
            // one.
            return now && now->name == name && now->avatar.value_or("").empty() && now->skin_color == skin;
        },
        rules);
    if (!done) {
        link.abort();
        co_return false;
    }
    co_await link.close();
    co_return true;
}

// Needs both a binding for the profile and a seat held by that player; a bound player without a
// seat gives nullopt. If the player holds several seats, the first in the snapshot's order is
// returned.
std::optional<SeatedPlayer> seated_player_for_link(const AppState& state, const protocol::PartySnapshot& party,
                                                   std::string_view profile_id) {
    auto bound = state.bindings.find(std::string(profile_id));
    if (bound == state.bindings.end()) return std::nullopt;
    for (const auto& seat : party.seats) {
        // A seat with no player yields nullopt, which compares unequal to a real id and is skipped
        // without a separate test.
        if (occupant_player(seat) != bound->second) continue;
        // A player with no recorded link revision counts as revision 0.
        std::uint64_t revision = 0;
        if (auto at = state.link_revisions.find(bound->second); at != state.link_revisions.end()) revision = at->second;
        return SeatedPlayer{bound->second, revision, seat.index};
    }
    return std::nullopt;
}

// Counts seats, not distinct players: someone holding two seats counts twice. Local and remote
// occupants both count.
std::size_t seated_player_count(const protocol::PartySnapshot& party) {
    return static_cast<std::size_t>(
        std::count_if(party.seats.begin(), party.seats.end(), [](const auto& seat) { return occupant_player(seat).has_value(); }));
}

}  // namespace velvary::local_web

namespace velvary::local_web {

namespace {

// Supplies the limit that assign_guest_name lacks. Running out of the 4 seconds gives false, the
// same as a refusal, though the daemon may already have applied some of the changes.
boost::asio::awaitable<bool> guest_name_within(DaemonTarget target, protocol::PlayerId player, unsigned pick) {
    auto done = co_await within(assign_guest_name(std::move(target), player, pick), std::chrono::seconds(4));
    co_return done.value_or(false);
}

}  // namespace

// The pick is drawn anew on each call, before the coroutine starts. The target and player are
// handed over by value, so the returned awaitable doesn't depend on this function object.
std::function<boost::asio::awaitable<bool>(DaemonTarget, protocol::PlayerId)> daemon_guest_namer() {
    return [](DaemonTarget target, protocol::PlayerId player) {
        return guest_name_within(std::move(target), player, random_guest_pick());
    };
}

}  // namespace velvary::local_web
