// Seats and controllers.

#include "velvary/core/handlers.hpp"
#include "velvary/core/joining.hpp"
#include "velvary/core/orderings.hpp"
#include "velvary/core/session_lifecycle.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

namespace velvary::core {

namespace {

constexpr std::string_view ordinal_prefix = "ordinal:";

// "ordinal:" and an unsigned 8-bit decimal (an optional "+", digits only),
// written back without sign or leading zeros; none for anything else.
std::optional<std::string> normalised_token(std::string_view token) {
    if (!token.starts_with(ordinal_prefix)) return std::nullopt;
    std::string_view digits = token.substr(ordinal_prefix.size());
    // Only one sign is dropped, so "ordinal:++3" still fails the digit test.
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    unsigned value = 0;
    for (char c : digits) {
        // The limit is checked after each digit, so the value never exceeds 2559 and a very long
        // number cannot overflow. "ordinal:+007" comes back as "ordinal:7", while "ordinal:256"
        // gives none.
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > 255) return std::nullopt;
    }
    return fmt::format("{}{}", ordinal_prefix, value);
}

// A seat without a player yields an empty optional, which never equals a player id.
bool occupied_by(const Seat& seat, const PlayerId& player) { return seat_player(seat.occupant) == player; }

// Returns whether the snapshot shows a change (no entry, or not active before).
bool mark_active(PartyModel& model, const PlayerId& player) {
    // An existing entry is left untouched here, so its old state can be compared before the next
    // lines overwrite it.
    auto [entry, inserted] = model.presence.try_emplace(player);
    bool changed = inserted || entry->second.state != PresenceState::active;
    // Idle time restarts even when the player was already active and no change is returned.
    entry->second = PresenceEntry{std::chrono::milliseconds{0}, PresenceState::active};
    return changed;
}

bool running_with_screen(const PartyModel& model) {
    return model.active_session && model.active_session->phase == SessionPhase::running && !model.overlay_open;
}

}  // namespace

void handle(PartyModel& model, event::AssignSeat&& e, Effects& effects) {
    if (e.seat >= model.seats.size()) {
        reject(effects, fmt::format("no seat {}", e.seat));
        return;
    }
    // An occupant that is not a player skips both the lookup and the clearing of other seats.
    if (std::optional<PlayerId> player = seat_player(e.occupant)) {
        if (!find_player(model, *player)) {
            reject(effects, "unknown player");
            return;
        }
        // Clearing the player's old seats first keeps them from sitting in two places. The target
        // may be cleared too, which does no harm because it is filled next. Controllers stay with
        // their seats.
        for (Seat& seat : model.seats) {
            if (occupied_by(seat, *player)) seat.occupant = protocol::SeatEmpty{};
        }
    }
    model.seats[e.seat].occupant = std::move(e.occupant);
    state_changed(effects);
    refresh_warm_session(model, effects);
}

void handle(PartyModel& model, event::SwapSeats&& e, Effects& effects) {
    if (e.a >= model.seats.size() || e.b >= model.seats.size()) {
        reject(effects, fmt::format("no such seats to swap: {}, {}", e.a, e.b));
        return;
    }
    // Only the occupants trade places; each controller stays bound to its seat, so the two players
    // also trade controllers.
    std::swap(model.seats[e.a].occupant, model.seats[e.b].occupant);
    state_changed(effects);
    refresh_warm_session(model, effects);
}

void handle(PartyModel& model, event::BindController&& e, Effects& effects) {
    auto first = std::find_if(model.seats.begin(), model.seats.end(),
                              [&](const Seat& seat) { return occupied_by(seat, e.player_id); });
    if (first == model.seats.end()) {
        reject(effects, "unknown seated player");
        return;
    }
    // Takes the controller away from seats this player does not hold. This has to run before the
    // event's value is moved into the seat below.
    for (Seat& seat : model.seats) {
        if (!occupied_by(seat, e.player_id) && seat.controller == e.controller) seat.controller.reset();
    }
    first->controller = std::move(e.controller);
    // Adds a default entry only if the player has none; unlike controller input, binding does not
    // reset idle time.
    model.presence.try_emplace(e.player_id, PresenceEntry{});
    refresh_warm_session(model, effects);
    state_changed(effects);
}

void handle(PartyModel& model, event::ControllerInput&& e, Effects& effects) {
    std::optional<std::string> token = normalised_token(e.controller);
    if (!token) return;

    // Input names both a game and a session, or neither. With a game, it counts only if it matches
    // the running session, the overlay is closed and that session has a participation entry.
    if (!e.game) {
        if (e.session) return;
    } else {
        const auto& active = model.active_session;
        if (!active || !e.session || *e.session != active->id || active->game != *e.game ||
            !running_with_screen(model) || !model.participation.contains(active->id)) {
            return;
        }
    }

    // The token is known to be set here, so seats without a controller never match.
    auto holder = std::find_if(model.seats.begin(), model.seats.end(),
                               [&](const Seat& seat) { return seat.controller == token; });
    if (holder != model.seats.end()) {
        // A seat that has the controller but no player falls through to the joining steps.
        if (std::optional<PlayerId> player = seat_player(holder->occupant)) {
            if (mark_active(model, *player)) state_changed(effects);
            return;
        }
    }

    // A controller nobody holds joins the running game as a new player.
    if (!running_with_screen(model)) return;
    const LiveSession& active = *model.active_session;
    // The player limit applies only when the session's participation entry is true; with a false
    // or absent entry the check is skipped.
    if (auto instant = model.participation.find(active.id);
        instant != model.participation.end() && instant->second) {
        const GameMeta* meta = find_game(model, active.game);
        // Missing metadata or a missing maximum means no limit. With a maximum of 4, a fifth
        // player is turned away once four seats are occupied.
        if (meta && meta->max_players && occupied_seat_count(model.seats) >= *meta->max_players) return;
    }
    auto empty = std::find_if(model.seats.begin(), model.seats.end(), [](const Seat& seat) {
        return std::holds_alternative<protocol::SeatEmpty>(seat.occupant);
    });
    if (empty == model.seats.end()) return;
    std::size_t position = static_cast<std::size_t>(empty - model.seats.begin());
    // Seat numbers are 8-bit; a seat past them cannot be offered.
    if (position > 255) return;

    // Names count from one while positions count from zero: position 2 joins as "Player 3".
    PlayerId player = join_player(model, fmt::format("Player {}", position + 1),
                                  static_cast<std::uint8_t>(position), std::nullopt, std::nullopt, {}, effects);
    Seat& seat = model.seats[position];
    seat.controller = *token;
    if (occupied_by(seat, player)) {
        // The join already refreshed the warm session, but before this seat had its controller, so
        // it is refreshed again with the binding in place.
        refresh_warm_session(model, effects);
        mark_active(model, player);
        state_changed(effects);
    } else {
        refresh_warm_session(model, effects);
    }
}

}  // namespace velvary::core
