/*
 * Carries one client connection from its first bytes to its departure. A coroutine detects the
 * framing, opens the transport, reads the hello and has the client admitted, then handles its
 * messages one at a time until the peer closes or a read fails. Steps that touch the daemon state
 * go through on_state, and the coroutine waits for each, so a connection's messages keep their
 * order. Each message is first sorted into a refusal, an ignored message, a party event or a host
 * action. An admitted connection ends with a departure step that undoes its registration and, for
 * a game, settles what becomes of its process.
 */
#include "velvary/daemon/shell/connection.hpp"

#include <chrono>
#include <csignal>
#include <expected>
#include <filesystem>
#include <thread>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "velvary/core/events.hpp"
#include "velvary/daemon/connections/arrivals.hpp"
#include "velvary/daemon/connections/transport.hpp"
#include "velvary/daemon/shell/controller_input.hpp"
#include "velvary/daemon/shell/game_processes.hpp"
#include "velvary/daemon/shell/broadcast.hpp"
#include "velvary/daemon/shell/host_actions.hpp"
#include "velvary/logging/logging.hpp"
#include "velvary/daemon/shell/on_state.hpp"

namespace velvary::daemon {

namespace asio = boost::asio;
using protocol::ClientRole;

namespace {

using Ended = std::expected<void, std::string>;

// How long one connection's messages may hold the thread before the others
// get their turn: dozens of small changes, or one that rewrites a large party.
constexpr auto connection_turn_budget = std::chrono::milliseconds(1);

// An overlay that comes back under the same id replaces the outbox held for it. Registering and
// welcoming happen in one state step, so no broadcast can fall between them.
ConnectionIdentity admit_overlay_here(DaemonState& state, const protocol::client::Hello& hello,
                                      const ConnectionOutbox& outbox) {
    ConnectionIdentity who = admit_overlay(state.connections.next_connection_id++, hello, state.connections.overlay_key);
    logging::debug("overlay connected", {logging::field("overlay", who.overlay)});
    state.connections.overlay_connections.insert_or_assign(who.overlay, outbox);
    outbox.send_text(welcome_text(daemon_snapshot(state), state.services.store_agent));
    return who;
}

// The hello must carry a game id; handle_connection checks this before calling. A refusal sends
// its text to the client and registers no connection, so it needs no departure later.
std::expected<ConnectionIdentity, std::string> admit_game_here(DaemonState& state, const protocol::client::Hello& hello,
                                                               const ConnectionOutbox& outbox, const SharedState& shared) {
    const std::string& game = *hello.game;
    AdmissionView view;
    view.lobby_api = state.party.lobby_api;
    view.lobby_game = state.party.lobby_game;
    view.lobby_token = state.lobby.lobby_token;
    view.already_connected = state.connections.game_connections.contains(game);
    auto pending = state.processes.pending_launches.find(game);
    if (pending != state.processes.pending_launches.end()) view.pending_token = pending->second.token;
    AdmissionVerdict verdict = admit_game(hello, view);
    // Stored before the outcome is looked at, so it is kept whichever way the verdict goes.
    if (verdict.store_lobby_token) state.lobby.lobby_token = verdict.store_lobby_token;
    if (auto* refused = std::get_if<AdmissionRefused>(&verdict.outcome)) {
        send_error(outbox, refused->text);
        return std::unexpected(refused->error);
    }
    const auto& granted = std::get<AdmissionGranted>(verdict.outcome);
    // The process we launched has now connected: its child moves from pending to running, where
    // the departure will look for it. Erasing the pending entry means its token cannot admit a
    // second connection.
    if (granted.consumes_pending_launch && pending != state.processes.pending_launches.end()) {
        state.processes.running_games.insert_or_assign(game, std::move(pending->second.child));
        state.processes.pending_launches.erase(pending);
    }
    logging::info("game connected",
                  {logging::field("game", game), logging::field("launched", state.processes.running_games.contains(game))});
    // Marks left by an earlier run no longer apply once the game is connected again.
    state.processes.game_issues.erase(game);
    state.processes.closed_games.erase(game);
    state.connections.game_connections.insert_or_assign(game, outbox);
    if (hello.role == ClientRole::lobby) {
        // The welcome is queued before the event below is dispatched, so it comes ahead of any
        // broadcast the event causes.
        outbox.send_text(welcome_text(lobby_snapshot_view(daemon_snapshot(state)), std::nullopt));
        state.connections.lobby_connections.insert(game);
        // Skipped once the party has lobby_api set, so a lobby that reconnects does not start the
        // input again.
        if (!state.party.lobby_api) {
            dispatch(state, core::event::LobbySpeaksApi{});
            start_lobby_input(shared);
        }
    } else {
        // Here too the welcome goes first, ahead of whatever the event sends to this outbox.
        outbox.send_text(welcome_text(game_view_snapshot(state, game), std::nullopt));
        dispatch(state, core::event::GameConnected{game}, &outbox);
    }
    return granted.identity;
}

}  // namespace

// Runs as one state step after the message loop. What it does depends on the role: an overlay is
// just forgotten, a lobby also raises the disconnect event, and any other game has its
// declarations dropped and its process looked at.
void record_departure(DaemonState& state, const ConnectionIdentity& who, const ConnectionOutbox& outbox) {
    if (who.role == ClientRole::overlay) {
        logging::debug("overlay disconnected", {logging::field("overlay", who.overlay)});
        state.connections.overlay_connections.erase(who.overlay);
        return;
    }
    const std::string& game = who.game;
    // The watchdog may have let go of a dead lobby and a new process may
    // already hold the id: this late departure is not that connection's.
    if (auto current = state.connections.game_connections.find(game);
        current != state.connections.game_connections.end() && !current->second.same_queue(outbox)) {
        logging::debug("departure of a replaced connection", {logging::field("game", game)});
        // Leaves before anything is erased, because the entries under this id now belong to the
        // newer connection.
        return;
    }
    if (who.role == ClientRole::lobby) {
        state.connections.game_connections.erase(game);
        state.connections.lobby_connections.erase(game);
        dispatch(state, core::event::GameDisconnected{game});
        return;
    }
    logging::info("game disconnected", {logging::field("game", game)});
    state.connections.game_connections.erase(game);
    state.declared.companions.erase(game);
    state.declared.game_commands.erase(game);
    state.declared.game_actions.erase(game);
    // Stays disconnected when we hold no process for the game or when it is still running.
    // Otherwise the exit code decides: 0 gives closed, and 1, for example, gives
    // exited_unexpectedly.
    auto kind = protocol::GameIssueKind::disconnected;
    if (auto it = state.processes.running_games.find(game); it != state.processes.running_games.end()) {
        // The child is moved out before its map entry is erased, because it is still needed below.
        platform::Child child = std::move(it->second);
        state.processes.running_games.erase(it);
        // Does not wait: the outer check is for a failed call, the inner one for a process that
        // has not exited yet.
        if (auto exited = child.try_wait(); exited && *exited) {
            auto code = (*exited)->shell_code();
            logging::info("game process exited", {logging::field("game", game), logging::field("status", code)});
            kind = code == 0 ? protocol::GameIssueKind::closed : protocol::GameIssueKind::exited_unexpectedly;
        }
        if (state.lobby.desktop_mode) (void)child.kill(SIGTERM);
        // Takes over the child, so a process that outlives its connection is still waited for
        // without blocking this step.
        await_game_exit(state.executor, std::move(child));
    }
    // A game marked as stopping was expected to leave, so no issue is recorded. Erasing the mark
    // also means the next departure under this id is judged afresh.
    if (state.processes.stopping_games.erase(game) > 0) {
        dispatch(state, core::event::GameDisconnected{game});
    } else {
        record_game_issue(state, game, kind);
    }
}

namespace {

// A peer that stopped reading while its queue grew past the byte limit.
void warn_queue_overflow(const ConnectionIdentity& who, std::size_t queued) {
    // The role's numeric value is the index, so the names must stay in the enum's order.
    const std::string_view role = protocol::EnumOf<ClientRole>::names[static_cast<std::size_t>(who.role)];
    constexpr std::string_view message = "closing a connection that stopped reading";
    if (who.role == ClientRole::overlay) {
        logging::warn(message, {logging::field("role", role), logging::field("overlay", who.overlay),
                                logging::field("queued_bytes", queued)});
    } else {
        logging::warn(message, {logging::field("role", role), logging::field("game", who.game),
                                logging::field("queued_bytes", queued)});
    }
}

// Failures up to admission return at once, since nothing has been registered yet. After admission
// both ways out of the loop lead to the departure step, and the result only says whether reading
// ended with an error.
asio::awaitable<Ended> handle_connection(SharedState shared, asio::ip::tcp::socket socket) {
    // On the state's own thread every step, and so every text, is sent from
    // here, and a connection on its way to its welcome goes ahead of the
    // messages of the others. Elsewhere each connection has a strand of its
    // own and waits behind nobody's messages.
    const bool on_state_thread = shared->state_thread == std::this_thread::get_id();
    // Taken before the socket is moved into the transport. Off the state's thread it is null, and
    // the loop below then skips waiting for arrivals.
    Arrivals* arrivals = on_state_thread ? &Arrivals::of(socket.get_executor()) : nullptr;
    Arrivals::Mark arriving(arrivals);
    auto probe = co_await detect_framing(socket);
    if (!probe) co_return std::unexpected(probe.error());
    TransportOptions options;
    options.senders_on_its_thread = on_state_thread;
    auto opened = co_await open_transport(std::move(socket), std::move(*probe), options);
    if (!opened) co_return std::unexpected(opened.error());
    Transport transport = std::move(*opened);

    auto first = co_await transport.reader.read_next_text();
    if (!first) co_return std::unexpected(first.error());
    // A peer that closes before its hello is an error here, whereas the same close after admission
    // is a normal end.
    if (!*first) co_return std::unexpected(std::string(closed_before_hello));
    auto hello = read_first_hello(**first);
    if (!hello) co_return std::unexpected(hello.error());

    std::expected<ConnectionIdentity, std::string> admitted;
    if (hello->role == ClientRole::overlay) {
        auto admit = [outbox = transport.outbox, hello = *hello](DaemonState& state) {
            return admit_overlay_here(state, hello, outbox);
        };
        admitted = co_await on_state(shared, std::move(admit));
    } else if (!hello->game) {
        send_error(transport.outbox, "game hello requires a game id");
        co_return std::unexpected(std::string("game hello without game id"));
    } else {
        auto admit = [outbox = transport.outbox, hello = *hello, shared](DaemonState& state) {
            return admit_game_here(state, hello, outbox, shared);
        };
        admitted = co_await on_state(shared, std::move(admit));
    }
    // Comes before the refusal check, so a refused client also stops counting as arriving and the
    // others do not wait for it.
    arriving.settle();
    if (!admitted) co_return std::unexpected(admitted.error());
    const ConnectionIdentity who = *admitted;
    // Set only now because the warning needs the admitted identity, which is captured by value.
    transport.outbox.on_overflow([who](std::size_t queued) { warn_queue_overflow(who, queued); });

    Ended result;
    // The work done on this connection's messages since it last let the
    // others waiting on this thread (a hello among them) go first.
    std::chrono::steady_clock::duration worked{};
    for (;;) {
        // Three outcomes: an error is kept as the result, an empty optional means the peer closed
        // and leaves the result a success, and a text is handled.
        auto text = co_await transport.reader.read_next_text();
        if (!text) {
            result = std::unexpected(text.error());
            break;
        }
        if (!*text) break;
        // The message already read is held back until the arriving connections are through. Others
        // have then had their turn, so the budget starts again.
        if (arrivals != nullptr && arrivals->arriving() > 0) {
            co_await arrivals->wait_for_arrivals();
            worked = {};
        }
        const auto started = std::chrono::steady_clock::now();
        auto parsed = protocol::parse_client_message(**text);
        if (!parsed) {
            // A message that cannot be parsed is answered and the connection stays open.
            send_error(transport.outbox, "bad message: " + parsed.error().text());
        } else {
            // The router is pure: it runs here, before the step goes to the state's strand.
            auto handle = [&who, outbox = transport.outbox,
                           road = sort_client_message(std::move(*parsed), who)](DaemonState& state) mutable {
                handle_sorted_message(state, who, outbox, std::move(road));
            };
            // The identity can be captured by reference because this coroutine waits for the step,
            // which keeps its frame alive.
            co_await on_state(shared, std::move(handle));
        }
        worked += std::chrono::steady_clock::now() - started;
        // The reader may hold the next messages already (lines read with
        // this one). While they are cheap they are taken on in this turn, so
        // the listeners of a burst of small changes are written its last
        // snapshot, not each one; past the turn's budget the others go first. A sender that floods is held back by
        // its socket's buffers filling while it waits, not by a queue of ours.
        if (worked >= connection_turn_budget) {
            // With messages costing 0.3 ms each, the fourth brings the sum to 1.2 ms, past the 1
            // ms budget, and the turn is given up.
            worked = {};
            auto executor = co_await asio::this_coro::executor;
            // Posting to our own executor puts the rest of this loop behind the work already
            // queued there.
            co_await asio::post(executor, asio::use_awaitable);
        }
    }
    auto depart = [&who, outbox = transport.outbox](DaemonState& state) { record_departure(state, who, outbox); };
    co_await on_state(shared, std::move(depart));
    // Our own outbox is let go before the wait, and after the departure step has run. A sender
    // still held here could keep the writer from finishing, and this coroutine with it.
    transport.outbox = ConnectionOutbox{};
    co_await transport.writer.wait();
    co_return result;
}

}  // namespace

// For callers with an unsorted message; it takes the same path as the connection loop, but sorts
// within the state step.
void handle_client_message(DaemonState& state, const ConnectionIdentity& who, const ConnectionOutbox& outbox,
                           protocol::ClientMessage message) {
    handle_sorted_message(state, who, outbox, sort_client_message(std::move(message), who));
}

// Must run as a state step. The sorting needed no state, so whether a host action is allowed right
// now is decided here, against the party as it is when the step runs.
void handle_sorted_message(DaemonState& state, const ConnectionIdentity& who, const ConnectionOutbox& outbox,
                           MessageRoad road) {
    if (auto* refused = std::get_if<Refusal>(&road)) {
        send_error(outbox, refused->text);
        return;
    }
    if (std::holds_alternative<Ignored>(road)) return;
    if (auto* event = std::get_if<core::PartyEvent>(&road)) {
        dispatch(state, std::move(*event), &outbox);
        return;
    }
    auto& action = std::get<HostAction>(road);
    HostView view;
    view.lobby_api = state.party.lobby_api;
    view.lobby_recovery = state.lobby.lobby_recovery;
    // Without an active session the view keeps its default game and session.
    if (state.party.active_session) {
        view.active_game = state.party.active_session->game;
        view.active_session = state.party.active_session->id;
    }
    if (auto refusal = host_action_refusal(action, view)) {
        send_error(outbox, *refusal);
        return;
    }
    carry_out_host_action(state, who, outbox, std::move(action));
}

// Owns the socket and the peer text for the connection's whole life. An error ends here as a debug
// line and does not reach the caller.
asio::awaitable<void> connection_task(SharedState shared, asio::ip::tcp::socket socket, std::string peer) {
    auto ended = co_await handle_connection(std::move(shared), std::move(socket));
    if (!ended) logging::debug("connection ended", {logging::field("peer", peer), logging::field("error", ended.error())});
}

}  // namespace velvary::daemon
