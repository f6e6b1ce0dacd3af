/*
 * Carries one settings change for a seated player to the daemon and returns either success or a
 * text saying why it failed. The party snapshot that comes with the opened link first confirms the
 * seat and, if needed, names the game; only then is the change sent and its acceptance awaited.
 * Failures after the link opens abort it, while success closes it.
 */
#include "velvary/local_web/server/settings_relay.hpp"

#include "velvary/local_web/web_messages.hpp"

namespace velvary::local_web {

namespace {

// Index and player must both match: a player who moved from seat 2 to seat 3 fails a check for
// seat 2. An empty seat matches nobody.
bool holds_seat(const protocol::PartySnapshot& party, std::uint8_t index, const protocol::PlayerId& player) {
    for (const auto& seat : party.seats) {
        if (seat.index != index) continue;
        if (auto* local = std::get_if<protocol::SeatLocal>(&seat.occupant); local && local->player_id == player) {
            return true;
        }
        if (auto* remote = std::get_if<protocol::SeatRemote>(&seat.occupant); remote && remote->player_id == player) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::string_view room_link_failure_text(RoomLinkFailure failure) {
    switch (failure) {
        case RoomLinkFailure::unreachable: return host_unavailable;
        case RoomLinkFailure::hello_failed: return host_disconnected;
        default: return host_did_not_reply;
    }
}

boost::asio::awaitable<std::expected<void, std::string>> relay_settings_change(DaemonTarget target, CloudSeat seat,
                                                                               protocol::PlayerId player,
                                                                               std::optional<std::string> game,
                                                                               Command command) {
    using Failed = std::unexpected<std::string>;
    auto opened = co_await open_room_link(std::move(target));
    if (!opened) co_return Failed(std::string(room_link_failure_text(opened.error())));
    DaemonLink& link = *opened->link;
    const protocol::PartySnapshot& party = opened->party;
    if (!holds_seat(party, seat.index, player)) {
        link.abort();
        co_return Failed(std::string(player_changed_seat));
    }
    // A game given by the caller is used unchecked. Otherwise the command's instance must be the
    // id of the active or warm session, or nothing is sent.
    if (!game) {
        if (party.active_session && party.active_session->id == command.instance) {
            game = party.active_session->game;
        } else if (party.warm_session && party.warm_session->id == command.instance) {
            game = party.warm_session->game;
        } else {
            link.abort();
            co_return Failed(std::string(game_not_running));
        }
    }
    protocol::client::ControlSettings change;
    change.game = *game;
    change.session = command.instance;
    change.expected_revision = command.expected_revision;
    change.player_id = player;
    change.action = command.action;
    change.values = command.values;
    const protocol::ClientMessage message{std::move(change)};
    AwaitRules rules;
    rules.text_only = true;
    auto done = co_await send_and_await(
        link, message,
        [&](const protocol::ServerMessage& reply) {
            // The revision must be exactly one higher: a change sent against revision 7 is
            // confirmed by 8. Game and command are read by reference during the wait, so they must
            // stay intact until it ends; the message holds copies.
            auto* accepted = std::get_if<protocol::server::SettingsAccepted>(&reply);
            return accepted && accepted->game == *game && accepted->session == command.instance &&
                   accepted->revision == command.expected_revision + 1;
        },
        rules);
    if (done) {
        co_await link.close();
        co_return std::expected<void, std::string>{};
    }
    link.abort();
    switch (done.error().end) {
        case ExchangeEnd::send_failed: co_return Failed(std::string(host_disconnected));
        // A refusal passes on its own text; the other ends get a fixed one.
        case ExchangeEnd::refused: co_return Failed(std::move(done.error().refusal));
        default: co_return Failed(std::string(host_left_before_confirming));
    }
}

}  // namespace velvary::local_web
