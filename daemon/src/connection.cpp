/*
 * Carries one client connection from its first bytes to its departure. handle_connection detects
 * the framing, opens the transport, insists on a hello as the first message, has the client
 * admitted and then passes on its messages until the stream ends. The coroutine reaches
 * DaemonState only through functions it gives to on_state. Admission puts the connection's outbox
 * into the state and sends the welcome; record_departure takes the outbox out again, so the two
 * must stay in step.
 */
#include "velvary/daemon/connection.hpp"

#include <csignal>
#include <expected>

#include "velvary/core/events.hpp"
#include "velvary/daemon/broadcast.hpp"
#include "velvary/daemon/games.hpp"
#include "velvary/daemon/logging.hpp"
#include "velvary/daemon/on_state.hpp"
#include "velvary/daemon/transport.hpp"

namespace velvary::daemon {

namespace asio = boost::asio;
using protocol::ClientRole;

namespace {

using Ended = std::expected<void, std::string>;

// Overlays get the whole snapshot and the store agent, which lobbies and games don't. The id comes
// from a counter and is the key that record_departure erases by, so several overlays can be
// connected at once.
ConnectionIdentity admit_overlay(DaemonState& state, const ConnectionOutbox& outbox) {
    std::uint64_t id = state.next_connection_id++;
    logging::debug("overlay connected", {logging::field("overlay", id)});
    state.overlay_connections.insert_or_assign(id, outbox);
    send_message(outbox, protocol::server::Welcome{protocol_version, daemon_snapshot(state), godot_sdk_version,
                                                   state.store_agent});
    return ConnectionIdentity{ClientRole::overlay, {}, id};
}

// The lobby's view: no launch specs, no phone-screen roots, no room log.
protocol::PartySnapshot lobby_snapshot_view(protocol::PartySnapshot snapshot) {
    for (auto& game : snapshot.library) game.launch.reset();
    for (auto& screen : snapshot.companions) screen.root.reset();
    snapshot.activity.clear();
    return snapshot;
}

// A game's own view of the party: no art, no phone screens, no room log.
protocol::PartySnapshot game_view_snapshot(const DaemonState& state) {
    auto snapshot = daemon_snapshot(state);
    for (auto& game : snapshot.library) {
        game.cover.reset();
        game.icon.reset();
        game.screenshot.reset();
    }
    snapshot.companions.clear();
    snapshot.activity.clear();
    return snapshot;
}

// A lobby passes when its id is the selected one and its token equals the expected one. A pending
// launch supplies that token; without one, state.lobby_token does. For example, a hello with "a1"
// matches a pending launch, "a1" is stored, and admit_game erases the launch; a later hello with
// "a1" then passes against the stored token.
bool lobby_check(DaemonState& state, const std::string& game, const std::optional<std::string>& token) {
    std::optional<std::string> expected;
    if (auto it = state.pending_launches.find(game); it != state.pending_launches.end()) {
        expected = it->second.token;
    } else {
        expected = state.lobby_token;
    }
    if (state.lobby_game != game || !expected || !token || *token != *expected) return false;
    // Stored before the remaining checks in admit_game, so it stays stored even if the hello is
    // then refused as a duplicate.
    state.lobby_token = token;
    return true;
}

// All refusals come before the first change to the connection maps, so a refused hello leaves
// those as they were. The order of the checks also decides which error the client sees when
// several apply.
std::expected<ConnectionIdentity, std::string> admit_game(DaemonState& state, const protocol::client::Hello& hello,
                                                          const ConnectionOutbox& outbox) {
    // The caller must have made sure that the hello names a game.
    const std::string& game = *hello.game;
    auto refuse = [&](std::string text, std::string error) -> std::expected<ConnectionIdentity, std::string> {
        send_error(outbox, text);
        return std::unexpected(std::move(error));
    };
    // lobby_api is set when a client is admitted in the lobby role. While it is set, the selected
    // id can't come in as an ordinary game.
    if (state.lobby_api && state.lobby_game == game && hello.role == ClientRole::game) {
        return refuse("the selected replacement lobby must use the lobby role", "incorrect lobby role");
    }
    if (hello.role == ClientRole::lobby && !lobby_check(state, game, hello.token)) {
        return refuse("lobby requires the selected id and its launch token", "unauthorized lobby");
    }
    // Connections are keyed by game id, so a second one would overwrite the outbox of the first.
    if (state.game_connections.contains(game)) {
        return refuse("a process for game '" + game + "' is already connected", "duplicate game connection");
    }
    auto pending = state.pending_launches.find(game);
    // While a launch is pending, the id is reserved for the process that holds its token. With no
    // launch pending, a game needs no token.
    if (pending != state.pending_launches.end() && (!hello.token || *hello.token != pending->second.token)) {
        return refuse("a launched process for '" + game + "' is expected; bad or missing launch token",
                      "bad launch token");
    }
    if (pending != state.pending_launches.end()) {
        // The child has to be moved out before the erase destroys its entry. game refers into the
        // hello, not into the map, so it stays valid afterwards.
        state.running_games.insert_or_assign(game, std::move(pending->second.child));
        state.pending_launches.erase(pending);
    }
    logging::info("game connected",
                  {logging::field("game", game), logging::field("launched", state.running_games.contains(game))});
    state.game_issues.erase(game);
    state.closed_games.erase(game);
    state.game_connections.insert_or_assign(game, outbox);
    if (hello.role == ClientRole::lobby) {
        // Built before the two lobby_api flags are set, so the snapshot shows the state as it was
        // before this lobby joined.
        send_message(outbox, protocol::server::Welcome{protocol_version, lobby_snapshot_view(daemon_snapshot(state)),
                                                       godot_sdk_version, std::nullopt});
        state.lobby_connections.insert(game);
        state.lobby_api = true;
        state.party.lobby_api = true;
    } else {
        // Sent ahead of the dispatch, so that the welcome is handed to the outbox before whatever
        // the GameConnected event leads to.
        send_message(outbox,
                     protocol::server::Welcome{protocol_version, game_view_snapshot(state), godot_sdk_version, std::nullopt});
        dispatch(state, core::event::GameConnected{game});
    }
    // The overlay id is 0 for lobbies and games, which are found by their game id.
    return ConnectionIdentity{hello.role, game, 0};
}

void record_departure(DaemonState& state, const ConnectionIdentity& who) {
    if (who.role == ClientRole::overlay) {
        logging::debug("overlay disconnected", {logging::field("overlay", who.overlay)});
        state.overlay_connections.erase(who.overlay);
        return;
    }
    const std::string& game = who.game;
    // A lobby's departure ends here: no issue is recorded, and its entry in running_games is left
    // alone.
    if (who.role == ClientRole::lobby) {
        state.game_connections.erase(game);
        state.lobby_connections.erase(game);
        dispatch(state, core::event::GameDisconnected{game});
        return;
    }
    logging::info("game disconnected", {logging::field("game", game)});
    state.game_connections.erase(game);
    state.companions.erase(game);
    state.game_commands.erase(game);
    state.game_actions.erase(game);
    // Stays disconnected when no child is known, when it is still running or when the wait fails.
    // Exit code 0 turns it into closed, any other code, say 1, into exited_unexpectedly.
    auto kind = protocol::GameIssueKind::disconnected;
    if (auto it = state.running_games.find(game); it != state.running_games.end()) {
        platform::Child child = std::move(it->second);
        state.running_games.erase(it);
        // The outer test covers a failed wait, the inner one a process that has not exited yet.
        if (auto exited = child.try_wait(); exited && *exited) {
            auto code = (*exited)->shell_code();
            logging::info("game process exited", {logging::field("game", game), logging::field("status", code)});
            kind = code == 0 ? protocol::GameIssueKind::closed : protocol::GameIssueKind::exited_unexpectedly;
        }
        if (state.desktop_mode) (void)child.kill(SIGTERM);
        // Ownership of the child passes on here; running_games no longer has it.
        await_game_exit(state, std::move(child));
    }
    // The mark is used up by the erase. A game that was being stopped only raises the event, and
    // the kind worked out above is dropped.
    if (state.stopping_games.erase(game) > 0) {
        dispatch(state, core::event::GameDisconnected{game});
    } else {
        record_game_issue(state, game, kind);
    }
}

asio::awaitable<Ended> handle_connection(SharedState shared, asio::ip::tcp::socket socket) {
    auto probe = co_await detect_framing(socket);
    if (!probe) co_return std::unexpected(probe.error());
    auto opened = co_await open_transport(std::move(socket), std::move(*probe));
    if (!opened) co_return std::unexpected(opened.error());
    Transport transport = std::move(*opened);

    auto first = co_await transport.reader.read_next_text();
    if (!first) co_return std::unexpected(first.error());
    // An empty optional is the end of the stream. Before the hello that is an error; in the loop
    // below it is the normal way out.
    if (!*first) co_return std::unexpected(std::string(closed_before_hello));
    auto message = protocol::parse_client_message(**first);
    if (!message) co_return std::unexpected(message.error().text());
    auto* hello = std::get_if<protocol::client::Hello>(&*message);
    if (!hello) co_return std::unexpected(std::string("first message must be hello"));

    std::expected<ConnectionIdentity, std::string> admitted;
    if (hello->role == ClientRole::overlay) {
        auto admit = [outbox = transport.outbox](DaemonState& state) { return admit_overlay(state, outbox); };
        admitted = co_await on_state(shared, std::move(admit));
    } else if (!hello->game) {
        send_error(transport.outbox, "game hello requires a game id");
        co_return std::unexpected(std::string("game hello without game id"));
    } else {
        auto admit = [outbox = transport.outbox, hello = *hello](DaemonState& state) {
            return admit_game(state, hello, outbox);
        };
        admitted = co_await on_state(shared, std::move(admit));
    }
    // A refused client must not reach record_departure: after a duplicate hello, that would erase
    // the entry of the connection that is still live under the same game id.
    if (!admitted) co_return std::unexpected(admitted.error());
    const ConnectionIdentity who = *admitted;

    Ended result;
    for (;;) {
        auto text = co_await transport.reader.read_next_text();
        if (!text) {
            result = std::unexpected(text.error());
            break;
        }
        if (!*text) break;
        auto parsed = protocol::parse_client_message(**text);
        if (!parsed) {
            // Unlike a bad first message, a bad later one is answered and the connection goes on.
            send_error(transport.outbox, "bad message: " + parsed.error().text());
            continue;
        }
        // who can be captured by reference because this coroutine's frame, which holds it, stays
        // suspended until on_state is done. The message is moved in, hence the mutable lambda.
        auto handle = [&who, outbox = transport.outbox, m = std::move(*parsed)](DaemonState& state) mutable {
            handle_client_message(state, who, outbox, std::move(m));
        };
        co_await on_state(shared, std::move(handle));
    }
    // Runs after a read error and after a normal end alike, so an admitted connection doesn't stay
    // registered.
    auto depart = [&who](DaemonState& state) { record_departure(state, who); };
    co_await on_state(shared, std::move(depart));
    // The copy in the state went with record_departure and this one goes here, both before the
    // wait for the writer.
    transport.outbox = ConnectionOutbox{};
    co_await transport.writer.wait();
    co_return result;
}

}  // namespace

void handle_client_message(DaemonState& state, const ConnectionIdentity& who, const ConnectionOutbox& outbox,
                           protocol::ClientMessage message) {
    // The role router takes over here; until then nothing is routed.
    (void)state;
    (void)who;
    (void)message;
    send_error(outbox, "message not handled");
}

// The outcome goes to the debug log and no further; the coroutine hands nothing back to whoever
// started it.
asio::awaitable<void> connection_task(SharedState shared, asio::ip::tcp::socket socket, std::string peer) {
    auto ended = co_await handle_connection(std::move(shared), std::move(socket));
    if (!ended) logging::debug("connection ended", {logging::field("peer", peer), logging::field("error", ended.error())});
}

}  // namespace velvary::daemon
