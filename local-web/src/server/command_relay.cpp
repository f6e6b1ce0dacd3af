#include "velvary/local_web/server/command_relay.hpp"

#include "velvary/local_web/server/daemon_link.hpp"
#include "velvary/local_web/server/room_api.hpp"

#include <algorithm>

namespace velvary::local_web {

namespace asio = boost::asio;

namespace {

RelayOutcome failed(std::string_view text) { return RelayFailed{std::string(text)}; }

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
    auto opened = co_await open_daemon_websocket(request.daemon_addr, std::nullopt);
    if (!opened) co_return failed(relay_host_unavailable);
    DaemonLink& link = **opened;

    // The welcome's party is the only view of the room the checks use.
    AwaitRules welcome_rules;
    welcome_rules.wait = daemon_welcome_wait;
    auto welcome = co_await greet_daemon(link, request.overlay_key, welcome_rules);
    if (!welcome) {
        co_return failed(welcome.error().end == ExchangeEnd::send_failed ? relay_host_disconnected : relay_no_welcome);
    }
    const protocol::PartySnapshot& party = welcome->party;

    if (!holds_player(party, request.seat.index, request.player)) co_return failed(relay_seat_changed);
    const bool running = (party.active_session && party.active_session->game == request.game) ||
                         (party.warm_session && party.warm_session->game == request.game);
    if (!running) co_return failed(relay_game_gone);

    auto declared = std::ranges::find_if(party.commands,
                                         [&](const protocol::GameCommands& c) { return c.game == request.game; });
    if (declared != party.commands.end() && declared->mcp && request.assistant_allowed) {
        co_await close_link(link);
        co_return RelayUseAssistant{*declared->mcp};
    }

    const protocol::ClientMessage command{
        protocol::client::GameCommand{request.game, request.player, request.id, request.text}};
    std::optional<RelayOutcome> outcome;
    // Pings, pongs, the close frame and binary frames all count as the link going away.
    AwaitRules rules;
    rules.text_only = true;
    auto answered = co_await send_and_await(
        link, command,
        [&](const protocol::ServerMessage& message) {
            auto* result = std::get_if<protocol::server::CommandResult>(&message);
            if (!result || result->game != request.game || result->id != request.id) return false;
            outcome = result->ok ? RelayOutcome(RelayAnswered{result->message}) : RelayOutcome(RelayFailed{result->message});
            return true;
        },
        rules);
    if (!answered) {
        link.abort();
        switch (answered.error().end) {
            case ExchangeEnd::send_failed: co_return failed(relay_host_disconnected);
            case ExchangeEnd::refused: co_return failed(answered.error().refusal);
            default: co_return failed(relay_no_answer);
        }
    }
    co_await close_link(link);
    co_return std::move(*outcome);
}

}  // namespace velvary::local_web
