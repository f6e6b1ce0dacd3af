#include "velvary/daemon/shell/effects.hpp"

#include <algorithm>
#include <csignal>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "velvary/core/player_data.hpp"
#include "velvary/core/session_lifecycle.hpp"
#include "velvary/core/setting_values.hpp"
#include "velvary/daemon/devices/media_commands.hpp"
#include "velvary/daemon/shell/game_processes.hpp"
#include "velvary/daemon/shell/broadcast.hpp"
#include "velvary/logging/logging.hpp"
#include "velvary/net/bursts.hpp"

namespace velvary::daemon {

namespace fx = core::effect;
namespace cmd = core::command;
namespace server = protocol::server;

namespace {

const ConnectionOutbox* connection_of(const Connections& connections, const core::GameId& game) {
    auto it = connections.game_connections.find(game);
    return it == connections.game_connections.end() ? nullptr : &it->second;
}

// A game only ever sees the profile keys made for itself.
std::vector<core::Player> with_keys_for(const core::PartyModel& party, const core::GameId& game,
                                        std::vector<core::Player> players) {
    for (auto& player : players) player.profile_key = core::profile_key_for_player(party, game, player.id);
    return players;
}

// Every `player_data` goes here: one that shows a save the store has not
// committed waits on the connection, with all that follows, for the store.
// `answers_save`: it is the answer to the game's save, not part of a burst;
// only that one becomes the error when the store did not keep the save, and
// the party's data for the pair follows the error at once: the party keeps
// it, and the game's next save is to name the revision it then holds.
void send_player_data_message(const core::PartyModel& party, SaveAcks& acks, const ConnectionOutbox& outbox,
                              server::PlayerData message, bool answers_save) {
    const SaveAcks::Key key{core::owner_key(party, message.player_id), message.game};
    if (answers_save && take_refused(acks, key, message.revision)) {
        send_error(outbox, save_not_stored);
        send_player_data_message(party, acks, outbox, std::move(message), false);
        return;
    }
    if (!shows_unsettled_save(acks, key, message.revision)) {
        send_message(outbox, message);
        return;
    }
    const std::uint64_t hold = hold_text(acks, key, message.revision, outbox, answers_save);
    outbox.send_held(protocol::server_message_to_json(message), hold);
    if (answers_save) {
        // Filled or dropped with the answer, so nothing queued later comes between.
        outbox.send_held(std::string(), hold_after_answer(acks, key, message.revision, outbox, message.player_id));
    }
}

void send_player_settings(const core::PartyModel& party, const ConnectionOutbox& outbox, const core::GameId& game,
                          const std::vector<core::Player>& players) {
    for (const auto& player : players) {
        if (auto values = core::player_settings_for(party, game, player.id)) {
            send_message(outbox, server::PlayerSettings{game, player.id, std::move(*values)});
        }
    }
}

void send_player_data(const core::PartyModel& party, SaveAcks& acks, const ConnectionOutbox& outbox,
                      const core::GameId& game, const std::vector<core::Player>& players) {
    for (const auto& player : players) {
        if (auto saved = core::player_data_for(party, game, player.id)) {
            send_player_data_message(party, acks, outbox,
                                     server::PlayerData{game, player.id, std::move(saved->data), saved->revision},
                                     false);
        }
    }
}

// The session message and, for those that carry players, what each player
// holds for the game: a prepared game gets its whole burst at once.
//
// Every such burst carries the whole roster with its saved data, so one of
// them that a newer burst of the same kind finds still unsent is stale: it
// leaves the queue (see `net::in_burst`), and a game that reads slower than the
// party changes gets what the party is now, not every step of it. A
// `prepare` nobody heard of leaves with the `dispose` of its session.
void send_to_game(const core::PartyModel& party, SaveAcks& acks, const ConnectionOutbox& outbox, fx::ToGame effect) {
    const core::GameId& game = effect.game;
    const protocol::SessionId session = effect.session;
    const std::string topic = session.to_string();
    std::visit(
        [&](auto&& c) {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, cmd::PartyUpdated>) {
                const ConnectionOutbox burst = net::in_burst(outbox, "party_updated " + topic);
                auto players = with_keys_for(party, game, std::move(c.players));
                send_message(burst, server::PartyUpdated{session, std::move(c.seats), players, std::move(c.presence)});
                send_player_settings(party, burst, game, players);
                send_player_data(party, acks, burst, game, players);
            } else if constexpr (std::is_same_v<C, cmd::Prepare>) {
                const ConnectionOutbox burst = net::in_burst(outbox, "prepare", topic, true);
                auto players = with_keys_for(party, game, std::move(c.players));
                send_message(burst, server::Prepare{session, game, std::move(c.seats), players});
                send_player_settings(party, burst, game, players);
                send_player_data(party, acks, burst, game, players);
            } else if constexpr (std::is_same_v<C, cmd::PlayersUpdated>) {
                const ConnectionOutbox burst = net::in_burst(outbox, "players_updated " + topic);
                auto players = with_keys_for(party, game, std::move(c.players));
                send_message(burst, server::PlayersUpdated{session, players});
                send_player_data(party, acks, burst, game, players);
            } else if constexpr (std::is_same_v<C, cmd::Start>) {
                send_message(net::on_topic(outbox, topic), server::Start{session});
            } else if constexpr (std::is_same_v<C, cmd::Pause>) {
                send_message(net::on_topic(outbox, topic), server::Pause{session});
            } else if constexpr (std::is_same_v<C, cmd::Resume>) {
                send_message(net::on_topic(outbox, topic), server::Resume{session});
            } else {
                static_assert(std::is_same_v<C, cmd::Dispose>);
                send_message(net::on_topic(outbox, topic), server::Dispose{session});
            }
        },
        std::move(effect.command));
}

// Only what changed since the last write-through goes to the store; owners
// and games that left are forgotten here, not deleted there.
void write_through_settings(const core::PartyModel& party, Services& services, const PlayerStore& store) {
    core::PlayerSettingsStore entries = core::player_settings_entries(party);
    for (const auto& [owner, games] : entries) {
        const auto stored_owner = services.stored_player_settings.find(owner);
        for (const auto& [game, values] : games) {
            if (stored_owner != services.stored_player_settings.end()) {
                auto stored = stored_owner->second.find(game);
                if (stored != stored_owner->second.end() && stored->second == values) continue;
            }
            send_save_player_settings(store, owner, game, values);
        }
    }
    services.stored_player_settings = std::move(entries);
}

void save_player_data(const core::PartyModel& party, Services& services, const fx::PlayerDataStored& effect) {
    if (!services.player_store) return;
    auto saved = core::saved_player_data(party, effect.owner, effect.game);
    if (!saved) return;
    const std::uint64_t revision = saved->revision;
    const SaveAcks::Key key{effect.owner, effect.game};
    // Refused or not, the party keeps the data: the next save of the pair
    // carries the whole value again.
    if (send_save_player_data(*services.player_store, effect.owner, effect.game, std::move(saved->data), revision)) {
        save_sent(services.save_acks, key, revision);
    } else {
        save_refused(services.save_acks, key, revision);
    }
}

// A command goes to the session that plays now; with none playing, only
// resume means anything.
void control_media(const std::optional<protocol::NowPlaying>& now_playing, Devices& devices, const DaemonConfig& config,
                   const boost::asio::any_io_executor& executor, protocol::MediaAction action) {
    if (now_playing) {
        media_command_task(devices, config, executor, now_playing->source, action);
    } else if (action == protocol::MediaAction::resume) {
        resume_playback_task(devices, config, executor);
    }
}

// Returns whether the party changed.
bool carry_out(DaemonState& state, core::Effect effect, const ConnectionOutbox* requester) {
    return std::visit(
        [&](auto&& ef) -> bool {
            using F = std::decay_t<decltype(ef)>;
            if constexpr (std::is_same_v<F, fx::ToGame>) {
                const ConnectionOutbox* outbox = connection_of(state.connections, ef.game);
                if (!outbox) {
                    logging::warn("no connection for game, dropping command", {logging::field("game", ef.game)});
                    return false;
                }
                send_to_game(state.party, state.services.save_acks, *outbox, std::move(ef));
            } else if constexpr (std::is_same_v<F, fx::StateChanged>) {
                return true;
            } else if constexpr (std::is_same_v<F, fx::Launch>) {
                // launch_game decides and logs on its own.
                (void)launch_game(state, ef.game);
            } else if constexpr (std::is_same_v<F, fx::SettingsAccepted>) {
                if (requester)
                    send_message(*requester, server::SettingsAccepted{std::move(ef.game), ef.session, ef.revision});
            } else if constexpr (std::is_same_v<F, fx::SettingChanged>) {
                if (auto* outbox = connection_of(state.connections, ef.game))
                    send_message(*outbox, server::SettingChanged{ef.game, std::move(ef.key), std::move(ef.value)});
            } else if constexpr (std::is_same_v<F, fx::MediaControl>) {
                control_media(state.party.now_playing, state.devices, state.config, state.executor, ef.action);
            } else if constexpr (std::is_same_v<F, fx::PartyOver>) {
                logging::info("the party voted to quit \xe2\x80\x94 good night");
                kill_all_games(state.processes, state.executor);
                return true;
            } else if constexpr (std::is_same_v<F, fx::LobbyFocus>) {
                if (auto* outbox = connection_of(state.connections, ef.game)) send_message(*outbox, server::LobbyFocus{ef.active});
            } else if constexpr (std::is_same_v<F, fx::PlayerSettings>) {
                if (auto* outbox = connection_of(state.connections, ef.game))
                    send_message(*outbox, server::PlayerSettings{ef.game, ef.player_id, std::move(ef.values)});
            } else if constexpr (std::is_same_v<F, fx::PlayerSettingsStored>) {
                if (state.services.player_store) write_through_settings(state.party, state.services, *state.services.player_store);
            } else if constexpr (std::is_same_v<F, fx::PlayerData>) {
                // A save's answer goes to the connection that sent the save.
                const ConnectionOutbox* outbox =
                    ef.answers_save && requester ? requester : connection_of(state.connections, ef.game);
                if (outbox)
                    send_player_data_message(
                        state.party, state.services.save_acks, *outbox,
                        server::PlayerData{ef.game, ef.player_id, std::move(ef.data), ef.revision}, ef.answers_save);
            } else if constexpr (std::is_same_v<F, fx::PlayerDataStored>) {
                save_player_data(state.party, state.services, ef);
            } else if constexpr (std::is_same_v<F, fx::PlayerJoined>) {
                // Only news for the caller of dispatch.
            } else {
                static_assert(std::is_same_v<F, fx::Reject>);
                logging::warn("command rejected", {logging::field("reason", ef.reason)});
                if (requester) send_error(*requester, ef.reason);
            }
            return false;
        },
        std::move(effect));
}

// Every game process the party has no use for any more, the lobby aside.
void stop_unneeded_games(Processes& processes, const core::PartyModel& party, const Connections& connections,
                         const boost::asio::any_io_executor& executor) {
    const std::vector<core::GameId> needed = core::games_in_use(party);
    auto keep = [&](const core::GameId& game) {
        return party.lobby_game == game || std::find(needed.begin(), needed.end(), game) != needed.end();
    };
    std::vector<core::GameId> candidates;
    for (const auto& [game, child] : processes.running_games)
        if (!keep(game)) candidates.push_back(game);
    for (const auto& [game, launch] : processes.pending_launches)
        if (!keep(game)) candidates.push_back(game);

    for (const auto& game : candidates) {
        platform::Child child;
        if (auto running = processes.running_games.find(game); running != processes.running_games.end()) {
            child = std::move(running->second);
            processes.running_games.erase(running);
        } else if (auto pending = processes.pending_launches.find(game); pending != processes.pending_launches.end()) {
            child = std::move(pending->second.child);
            processes.pending_launches.erase(pending);
        } else {
            continue;
        }
        logging::info("stopping a game the party no longer needs", {logging::field("game", game)});
        // Its coming disconnect is the daemon's doing, not a game issue.
        if (connections.game_connections.contains(game)) processes.stopping_games.insert(game);
        (void)child.kill(SIGKILL);
        await_game_exit(executor, std::move(child));
    }
}

}  // namespace

std::string describe_effect(const core::Effect& effect) {
    if (auto* data = std::get_if<fx::PlayerData>(&effect)) {
        return fmt::format("PlayerData(game={} player={} revision={} data={} bytes{})", data->game,
                           data->player_id.to_string(), data->revision, json::to_string(data->data).size(),
                           data->answers_save ? ", answers save" : "");
    }
    return core::describe(effect);
}

void run_effects(DaemonState& state, core::Effects effects, const ConnectionOutbox* requester) {
    bool changed = false;
    for (auto& effect : effects) {
        logging::debug("effect", {logging::field("effect", describe_effect(effect))});
        changed = carry_out(state, std::move(effect), requester) || changed;
    }
    if (changed) broadcast_party_state(state);
    stop_unneeded_games(state.processes, state.party, state.connections, state.executor);
}

}  // namespace velvary::daemon
