#include "velvary/daemon/startup/serve.hpp"

#include "velvary/daemon/games/launching.hpp"
#include "velvary/net/listener.hpp"

#include <cerrno>
#include <csignal>
#include <variant>
#include <thread>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "velvary/core/player_data.hpp"
#include "velvary/core/reducer.hpp"
#include "velvary/core/session_lifecycle.hpp"
#include "velvary/daemon/shell/broadcast.hpp"
#include "velvary/daemon/shell/connection.hpp"
#include "velvary/daemon/shell/controller_input.hpp"
#include "velvary/daemon/devices/device_threads.hpp"
#include "velvary/daemon/shell/music_watcher.hpp"
#include "velvary/daemon/shell/focus_watch.hpp"
#include "velvary/daemon/shell/game_processes.hpp"
#include "velvary/daemon/shell/launcher_watch.hpp"
#include "velvary/daemon/shell/playtest_installs.hpp"
#include "velvary/daemon/restarts/restarts.hpp"
#include "velvary/daemon/shell/restart_steps.hpp"
#include "velvary/daemon/shell/restore.hpp"
#include "velvary/daemon/services/seams.hpp"
#include "velvary/daemon/shell/dispatch.hpp"
#include "velvary/daemon/shell/effects.hpp"
#include "velvary/logging/logging.hpp"
#include "velvary/daemon/shell/player_store_updates.hpp"

namespace velvary::daemon {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace boost::asio::experimental::awaitable_operators;

namespace {

bool lobby_speaks_protocol(const Processes& processes, const GameId& lobby) {
    auto spec = processes.launch_specs.find(lobby);
    if (spec == processes.launch_specs.end()) return false;
    return lobby_spec_speaks_api(spec->second);
}

// Nothing while the lobby runs, true once it is gone, or the error of asking.
platform::Result<bool> lobby_gone(Processes& processes, const GameId& lobby) {
    platform::Child* child = nullptr;
    if (auto it = processes.pending_launches.find(lobby); it != processes.pending_launches.end()) {
        child = &it->second.child;
    } else if (auto run = processes.running_games.find(lobby); run != processes.running_games.end()) {
        child = &run->second;
    }
    if (!child) return true;
    auto exited = child->try_wait();
    if (!exited) return std::unexpected(exited.error());
    return exited->has_value();
}

// The process has exited: its handles go, and so does a connection whose
// departure has not been recorded yet, or the relaunched lobby would find
// itself "already connected" and not be started at all.
void forget_dead_lobby(Processes& processes, Connections& connections, const GameId& lobby) {
    processes.running_games.erase(lobby);
    processes.pending_launches.erase(lobby);
    connections.game_connections.erase(lobby);
    connections.lobby_connections.erase(lobby);
}

platform::Result<bool> lobby_watchdog(DaemonState& state) {
    if (!state.party.lobby_game || !(state.lobby.desktop_mode || state.party.lobby_api)) return false;
    const GameId lobby = *state.party.lobby_game;
    auto gone = lobby_gone(state.processes, lobby);
    if (!gone) return std::unexpected(gone.error());
    if (!*gone) return false;
    if (!state.party.lobby_api) {
        kill_all_games(state.processes, state.executor);
        return true;
    }
    if (state.lobby.lobby_restarts < max_lobby_restarts) {
        ++state.lobby.lobby_restarts;
        logging::warn("restarting replacement lobby; party retained",
                      {logging::field("attempt", static_cast<unsigned>(state.lobby.lobby_restarts))});
        forget_dead_lobby(state.processes, state.connections, lobby);
        state.processes.closed_games.erase(lobby);
        if (auto launched = launch_game(state, lobby); !launched) {
            logging::warn("could not launch game", {logging::field("game", lobby), logging::field("error", launched.error())});
        }
        return false;
    }
    if (!state.lobby.lobby_recovery) {
        forget_dead_lobby(state.processes, state.connections, lobby);
        state.lobby.lobby_recovery = true;
        dispatch(state, core::event::OverlayOpened{});
        if (state.config.web) open_recovery_page(state.config.browser_request_file, state.executor);
    }
    return false;
}

using Ending = platform::Result<void>;

// Connections accepted at once, from what waits in the backlog, after one
// that was waited for.
constexpr int backlog_taken_at_once = 64;

void start_connection(const SharedState& holder, tcp::socket socket) {
    // No child the daemon starts may inherit a peer's connection.
    net::set_close_on_exec(socket);
    boost::system::error_code peer_error;
    auto remote = socket.remote_endpoint(peer_error);
    std::string peer =
        peer_error ? std::string("unknown") : net::endpoint_text(remote);
    asio::co_spawn(socket.get_executor(), connection_task(holder, std::move(socket), std::move(peer)), asio::detached);
}

// New connections, each started as its own task; ends only when accepting
// fails for good.
asio::awaitable<Ending> accept_loop(SharedState holder, tcp::acceptor& acceptor, bool one_thread) {
    asio::steady_timer pause(co_await asio::this_coro::executor);
    // For the backlog taken without waiting; the awaited accept is unchanged.
    boost::system::error_code ignored;
    acceptor.non_blocking(true, ignored);
    for (;;) {
        boost::system::error_code error;
        auto executor = acceptor.get_executor();
        tcp::socket socket = co_await acceptor.async_accept(one_thread ? executor : asio::make_strand(executor),
                                                            asio::redirect_error(asio::use_awaitable, error));
        if (error == asio::error::operation_aborted) co_return Ending{};
        if (error) {
            if (!net::transient_accept_error(error)) co_return std::unexpected(net::error_of(error));
            logging::warn("could not accept a connection", {logging::field("error", error.message())});
            // Out of descriptors: give the system a moment rather than spin.
            pause.expires_after(std::chrono::milliseconds(100));
            co_await pause.async_wait(asio::use_awaitable);
            continue;
        }
        start_connection(holder, std::move(socket));
        // Each accept that is waited for takes a turn of the thread, and a
        // connection not accepted yet counts as no arrival: the rest of the
        // backlog is taken now, so every peer that is waiting for its welcome
        // goes ahead of the admitted connections' next messages. An error
        // here is met again by the accept that is waited for.
        for (int taken = 0; taken < backlog_taken_at_once && acceptor.non_blocking(); ++taken) {
            tcp::socket next(one_thread ? executor : asio::make_strand(executor));
            boost::system::error_code none_waiting;
            acceptor.accept(next, none_waiting);
            if (none_waiting) break;
            start_connection(holder, std::move(next));
        }
    }
}

// The 1-second pass: presence time and the onboarding file. Ticks missed
// while a pass ran long come back to back until the schedule has caught up.
asio::awaitable<Ending> presence_loop(SharedState holder, std::chrono::milliseconds period) {
    DaemonState& state = holder->state;
    asio::steady_timer timer(co_await asio::this_coro::executor);
    auto previous = state.now();
    auto due = Clock::now();
    for (;;) {
        timer.expires_at(due);
        co_await timer.async_wait(asio::use_awaitable);
        auto now = state.now();
        auto elapsed = now > previous ? now - previous : Clock::duration::zero();
        previous = now;
        presence_pass(state, elapsed);
        due += period;
    }
}

// The 200-millisecond pass; ends the evening when it says so.
asio::awaitable<Ending> watch_loop(SharedState holder, std::chrono::milliseconds period) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    auto due = Clock::now();
    for (;;) {
        timer.expires_at(due);
        co_await timer.async_wait(asio::use_awaitable);
        auto ended = watch_pass(holder->state);
        if (!ended) co_return std::unexpected(ended.error());
        if (*ended) co_return Ending{};
        due += period;
    }
}

// How long a stop waits for the connections to write out what they were
// last given (the store's answers among them).
constexpr std::chrono::seconds answers_written_budget{2};

// Completes once every connection has written out what is queued on it, or
// at the deadline, whichever comes first.
asio::awaitable<void> written_out(const Connections& connections, std::chrono::steady_clock::duration budget) {
    struct Waiting {
        explicit Waiting(const asio::any_io_executor& ex) : deadline(ex) {}
        asio::steady_timer deadline;
        std::size_t left = 0;
    };
    const auto strand = co_await asio::this_coro::executor;
    auto waiting = std::make_shared<Waiting>(strand);
    std::vector<ConnectionOutbox> outboxes;
    for (const auto& [game, outbox] : connections.game_connections) outboxes.push_back(outbox);
    for (const auto& [id, outbox] : connections.overlay_connections) outboxes.push_back(outbox);
    waiting->left = outboxes.size();
    if (waiting->left == 0) co_return;
    waiting->deadline.expires_after(budget);
    for (const auto& outbox : outboxes) {
        std::weak_ptr<Waiting> weak = waiting;
        outbox.when_written([weak, strand] {
            asio::post(strand, [weak] {
                auto held = weak.lock();
                if (held && --held->left == 0) held->deadline.cancel();
            });
        });
    }
    boost::system::error_code cancelled;
    co_await waiting->deadline.async_wait(asio::redirect_error(asio::use_awaitable, cancelled));
    if (waiting->left != 0)
        logging::warn("stopping before every connection wrote out its last messages",
                      {logging::field("connections", waiting->left)});
}

// Every way out: what the store has queued is written (within its drain
// budget) before the daemon goes; a save that comes after is refused.
void close_player_store(Services& services) {
    if (services.player_store) services.player_store->handle.close();
}

}  // namespace

void presence_pass(DaemonState& state, Clock::duration elapsed) {
    core::Effects effects =
        core::apply_party_event(state.party, core::event::PresenceTick{std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed)});
    // The onboarding notice rides on the tick's effects, so a pass that
    // changes both tells the room once, with both.
    if (state.config.onboarding_file && poll_onboarding_file_of(state.restarts, *state.config.onboarding_file))
        effects.push_back(core::effect::StateChanged{});
    run_effects(state, std::move(effects));
}

platform::Result<bool> watch_pass(DaemonState& state) {
    if (watch_update_readiness_of(state.restarts, state.now)) broadcast_party_state(state);
    try_unattended_update(state.restarts, state.party, state.processes, state.room_log, state.devices, state.now);
    // The games stay up until the stop has answered what they wait on.
    if (state.restarts.shutdown) return true;
    watch_game_process(state);
    watch_focus(state);
    return lobby_watchdog(state);
}

asio::awaitable<platform::Result<void>> serve_daemon(tcp::acceptor acceptor, ServeOptions options) {
    const auto strand = co_await asio::this_coro::executor;
    boost::system::error_code ec;
    auto local = acceptor.local_endpoint(ec);
    if (ec) co_return std::unexpected(net::error_of(ec));
    const std::string addr = net::endpoint_text(local);
    // Before the store opens: the listener is bound, so a peer that connects
    // now waits in the backlog and is taken once the loop runs.
    logging::info("velvary daemon listening", {logging::field("addr", addr)});

    auto holder = std::make_shared<StateHolder>(strand, std::move(options.shelf), addr, options.prewarm,
                                                std::move(options.config));
    DaemonState& state = holder->state;
    if (options.background) state.executor = *options.background;
    if (options.one_thread) holder->state_thread = std::this_thread::get_id();
    // Stopped and joined when the loop ends, whichever way it ends.
    auto devices = std::make_shared<DeviceThreads>();
    holder->devices = devices;
    if (options.overlay_key) state.connections.overlay_key = std::move(*options.overlay_key);
    if (options.playtest_installer) state.services.playtest_installer = std::move(options.playtest_installer);
    if (options.install_task_starter) state.services.install_task_starter = std::move(options.install_task_starter);

    {
        // Returning players' settings and data come from the store's thread.
        std::weak_ptr<StateHolder> weak = holder;
        auto updates = [weak, strand](store::StoredPlayerState update) {
            asio::post(strand, [weak, update = std::move(update)]() mutable {
                auto held = weak.lock();
                if (!held) return;
                apply_player_store_update(held->state, std::move(update));
            });
        };
        // The store's answers release the games' held `player_data`.
        auto settled = [weak, strand](const store::DataSettled& answer) {
            asio::post(strand, [weak, answer]() {
                if (auto held = weak.lock())
                    answer_held_saves(held->state.party, held->state.services.save_acks, answer);
            });
        };
        if (auto opened = open_player_store(state.config.environment, std::move(updates), std::move(settled))) {
            state.services.player_store = PlayerStore{std::move(opened->handle)};
            state.services.store_agent = std::move(opened->agent);
            state.services.stored_player_settings = opened->state.settings;
            // Loaded, not stepped: a step's re-plan would warm, and so launch,
            // the first game before the lobby.
            core::load_player_settings(state.party, opened->state.settings);
            core::load_saved_player_data(state.party, opened->state.data);
        }
    }
    if (options.stop_signals) {
        std::weak_ptr<StateHolder> weak = holder;
        options.stop_signals->async_wait(
            asio::bind_executor(strand, [weak](boost::system::error_code error, int signal) {
                if (error) return;
                auto held = weak.lock();
                if (!held) return;
                logging::info("stopping on a signal",
                              {logging::field("signal", signal == SIGINT ? "SIGINT" : "SIGTERM")});
                held->state.restarts.shutdown = true;
            }));
    }
    // The lobby is known before a carried party comes back, so that the
    // restore's suggestions and warm-up never take the lobby for a game. Only
    // recorded: the first game is warmed after the lobby is launched.
    if (options.lobby) core::set_lobby_game(state.party, *options.lobby);
    if (options.restart) {
        state.lobby.desktop_mode = true;
        state.restarts.hand_off_paths = options.restart->paths;
        state.lobby.lobby_config = state.config.lobby_config;
        if (options.restart->carried_party) {
            auto& carry = *options.restart->carried_party;
            logging::info("party restored after update", {logging::field("players", carry.players.size())});
            restore_party(state, std::move(carry));
        }
    }
    start_install_tasks(holder);
    start_host_music(holder);
    if (options.lobby) {
        const GameId& lobby = *options.lobby;
        refresh_lobbies(state);
        if (lobby_speaks_protocol(state.processes, lobby)) {
            state.party.lobby_api = true;
            start_lobby_input(holder);
        }
        if (auto launched = launch_game(state, lobby); !launched) {
            logging::warn("could not launch game", {logging::field("game", lobby), logging::field("error", launched.error())});
        }
        if (!state.lobby.desktop_mode) start_launcher_watch(holder, lobby);
    }
    // Ending with success here would read to the launcher as a normal stop;
    // a lobby the watchdog can relaunch gets its tries instead.
    if (options.lobby && state.lobby.desktop_mode && !state.party.lobby_api && !state.processes.pending_launches.contains(*options.lobby)) {
        logging::error("the lobby could not be launched; ending the evening", {logging::field("game", *options.lobby)});
        kill_all_games(state.processes, state.executor);
        close_player_store(state.services);
        co_return std::unexpected(platform::other_error(fmt::format("the lobby '{}' could not be launched", *options.lobby)));
    }
    dispatch(state, core::event::WarmFirstGame{});

    // The three loops run side by side on the strand; the first to end ends
    // the evening and the others are cancelled with it.
    std::variant<Ending, Ending, Ending> ended =
        co_await (accept_loop(holder, acceptor, options.one_thread) || presence_loop(holder, options.presence_period) ||
                  watch_loop(holder, options.watch_period));
    Ending result = std::visit([](Ending& e) { return std::move(e); }, ended);
    acceptor.close(ec);
    devices->stop_all();
    close_player_store(state.services);
    // The store's last answers were posted to this strand while it closed:
    // they run now, and the connections they release start writing, before
    // the runtime stops and the connections close with it.
    co_await asio::post(strand, asio::use_awaitable);
    co_await asio::post(strand, asio::use_awaitable);
    // A game learns what became of its saves before it is stopped: every
    // connection's queue is written out first, within a bound, since a held
    // text or a peer that stopped reading must not keep the daemon up.
    co_await written_out(state.connections, answers_written_budget);
    kill_all_games(state.processes, state.executor);
    co_return result;
}

}  // namespace velvary::daemon
