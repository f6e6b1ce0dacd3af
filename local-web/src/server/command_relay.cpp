/*
 * Relays one text command from a player to a running game over a daemon link opened for it alone.
 * The welcome's party snapshot serves to check that the player still holds the seat and that the
 * game is running; then the command is sent and its result awaited. The outcome is the game's
 * answer, a failure text, or a pointer to the game's own assistant endpoint, in which case nothing
 * is sent.
 */
#include "velvary/local_web/server/command_relay.hpp"

#include "velvary/local_web/server/daemon_link.hpp"
#include "velvary/local_web/server/room_api.hpp"
#include "velvary/local_web/server/settings_relay.hpp"

#include <algorithm>

namespace velvary::local_web {

namespace asio = boost::asio;

namespace {

RelayOutcome failed(std::string_view text) { return RelayFailed{std::string(text)}; }

// Both must fit, the seat's index and the player in it. A local and a remote player count alike,
// and other occupants never match.
bool holds_player(const protocol::PartySnapshot& party, std::uint8_t index, const protocol::PlayerId& player) {
    return std::ranges::any_of(party.seats, [&](const protocol::Seat& seat) {
        if (seat.index != index) return false;
        if (auto* local = std::get_if<protocol::SeatLocal>(&seat.occupant)) return local->player_id == player;
        if (auto* remote = std::get_if<protocol::SeatRemote>(&seat.occupant)) return remote->player_id == player;
        return false;
    });
}

}  // namespace

asio::awaitable<RelayOutcome> relay_game_command(CommandRelayRequest request) {
    // A link of its own: the welcome's party is the only view of the room the checks use.
    DaemonTarget target;
    target.addr = request.daemon_addr;
    target.key = request.overlay_key;
    auto opened = co_await open_room_link(std::move(target));
    if (!opened) co_return failed(room_link_failure_text(opened.error()));
    // A reference into opened, which lives in this coroutine's frame until the end, as does the
    // party below.
    DaemonLink& link = *opened->link;
    const protocol::PartySnapshot& party = opened->party;

    if (!holds_player(party, request.seat.index, request.player)) co_return failed(player_changed_seat);
    // A game kept warm counts as running just like the active one; the command names its game, so
    // either can answer.
    const bool running = (party.active_session && party.active_session->game == request.game) ||
                         (party.warm_session && party.warm_session->game == request.game);
    if (!running) co_return failed(game_not_running);

    auto declared = std::ranges::find_if(party.commands,
                                         [&](const protocol::GameCommands& c) { return c.game == request.game; });
    // The endpoint is handed out only if the game declares one and the request allows an
    // assistant; otherwise the command takes the plain way below.
    if (declared != party.commands.end() && declared->mcp && request.assistant_allowed) {
        co_await link.close();
        co_return RelayUseAssistant{*declared->mcp};
    }

    const protocol::ClientMessage command{
        protocol::client::GameCommand{request.game, request.player, request.id, request.text}};
    // Filled by the pick function just before it returns true, so it holds a value whenever the
    // exchange succeeds.
    std::optional<RelayOutcome> outcome;
    // Pings, pongs, the close frame and binary frames all count as the link going away.
    AwaitRules rules;
    rules.text_only = true;
    auto answered = co_await send_and_await(
        link, command,
        [&](const protocol::ServerMessage& message) {
            auto* result = std::get_if<protocol::server::CommandResult>(&message);
            // The link also carries other traffic, so a result counts only if both game and id are
            // those of this request.
            if (!result || result->game != request.game || result->id != request.id) return false;
            // A command the game turned down is still a completed exchange: it becomes a failure
            // with the game's own message, and the link is closed politely.
            outcome = result->ok ? RelayOutcome(RelayAnswered{result->message}) : RelayOutcome(RelayFailed{result->message});
            return true;
        },
        rules);
    if (!answered) {
        // After a failed exchange there is no point in a closing handshake, so the connection is
        // dropped at once.
        link.abort();
        switch (answered.error().end) {
            case ExchangeEnd::send_failed: co_return failed(host_disconnected);
            case ExchangeEnd::refused: co_return failed(answered.error().refusal);
            // A timeout and a lost link look the same to the player: no answer came.
            default: co_return failed(relay_no_answer);
        }
    }
    co_await link.close();
    co_return std::move(*outcome);
}

}  // namespace velvary::local_web
