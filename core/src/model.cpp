/*
 * Creates a party and provides the lookups that other core code builds on: players, games,
 * settings, seats and session state. The find functions scan linearly and return pointers into the
 * model's own vectors, or null, so a pointer must not be kept across a change to that vector.
 * Session checks combine the session phase with the overlay flag, and an open overlay counts as no
 * live session.
 */
#include "velvary/core/model.hpp"

#include <algorithm>

namespace velvary::core {

// Keeps a bounded first-in, first-out memory: once capacity is exceeded the oldest id is
// forgotten. An id added twice takes two places.
void EndedSessions::add(const SessionId& id) {
    ids_.push_back(id);
    while (ids_.size() > capacity) ids_.pop_front();
}

bool EndedSessions::contains(const SessionId& id) const {
    return std::find(ids_.begin(), ids_.end(), id) != ids_.end();
}

PartyModel new_party(std::size_t seat_count, std::shared_ptr<IdSource> ids) {
    PartyModel model;
    model.seats.reserve(seat_count);
    for (std::size_t i = 0; i < seat_count; ++i) {
        Seat seat;
        seat.index = static_cast<std::uint8_t>(i);
        model.seats.push_back(std::move(seat));
    }
    // A null source falls back to the random one, so a new party can hand out ids at once.
    model.ids = ids ? std::move(ids) : random_id_source();
    return model;
}

Uuid new_random_id(PartyModel& model) {
    if (!model.ids) model.ids = random_id_source();
    return model.ids->next();
}

void set_lobby_game(PartyModel& model, std::optional<GameId> game) { model.lobby_game = std::move(game); }

bool all_players_asleep(const PartyModel& model) {
    for (const Player& player : model.players) {
        auto it = model.presence.find(player.id);
        // A player without a presence entry counts as asleep, and a party with no players gives
        // true.
        if (it != model.presence.end() && it->second.state != PresenceState::sleeping) return false;
    }
    return true;
}

bool no_live_session(const PartyModel& model) {
    if (model.overlay_open || !model.active_session) return true;
    SessionPhase phase = model.active_session->phase;
    return phase == SessionPhase::finished || phase == SessionPhase::disposed;
}

const LiveSession* ready_warm_session(const PartyModel& model) {
    if (model.warm_session && model.warm_session->phase == SessionPhase::ready) return &*model.warm_session;
    return nullptr;
}

std::optional<std::string> seat_controller_for_session(const PartyModel& model, std::string_view game,
                                                       const SessionId& session, std::uint8_t seat) {
    const auto& active = model.active_session;
    if (!active || active->id != session || active->game != game || active->phase != SessionPhase::running ||
        model.overlay_open) {
        return std::nullopt;
    }
    // Reads the seats last sent to the game, not model.seats, so the answer matches what the
    // running session was told even after the party has moved seats.
    for (const Seat& sent : model.active_sent_seats) {
        if (sent.index == seat) return sent.controller;
    }
    return std::nullopt;
}

const Player* find_player(const PartyModel& model, const PlayerId& id) {
    for (const Player& player : model.players) {
        if (player.id == id) return &player;
    }
    return nullptr;
}

Player* find_player(PartyModel& model, const PlayerId& id) {
    // Casting const away is allowed here because the model passed in is itself mutable.
    return const_cast<Player*>(find_player(std::as_const(model), id));
}

const GameMeta* find_game(const PartyModel& model, std::string_view id) {
    for (const GameMeta& game : model.library) {
        if (game.id == id) return &game;
    }
    return nullptr;
}

const GameSettings* find_settings(const PartyModel& model, std::string_view game) {
    for (const GameSettings& settings : model.settings) {
        if (settings.game == game) return &settings;
    }
    return nullptr;
}

GameSettings* find_settings(PartyModel& model, std::string_view game) {
    return const_cast<GameSettings*>(find_settings(std::as_const(model), game));
}

std::optional<PlayerId> seat_player(const SeatOccupant& occupant) {
    if (const auto* local = std::get_if<protocol::SeatLocal>(&occupant)) return local->player_id;
    if (const auto* remote = std::get_if<protocol::SeatRemote>(&occupant)) return remote->player_id;
    return std::nullopt;
}

std::string owner_key(const PartyModel& model, const PlayerId& player) {
    auto it = model.profiles.find(player);
    if (it != model.profiles.end()) return it->second;
    // A player without a profile gets a key with this prefix, which is_guest_owner tests for; the
    // two must change together.
    return "party:" + player.to_string();
}

}  // namespace velvary::core
