// Session phases and the warm slot.

#include "velvary/core/session_lifecycle.hpp"

#include "velvary/core/choice.hpp"
#include "velvary/core/helpers.hpp"
#include "velvary/core/invariant.hpp"
#include "velvary/core/party_updates.hpp"
#include "velvary/core/playlist_plan.hpp"
#include "velvary/core/votes.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace velvary::core {

namespace {

// Used for error texts, where the phase may be the very thing that is wrong, so a value past the
// name table gives "unknown" instead of an out-of-range read.
std::string_view phase_name(SessionPhase phase) {
    auto index = static_cast<std::size_t>(phase);
    const auto& names = protocol::EnumOf<SessionPhase>::names;
    return index < names.size() ? names[index] : std::string_view{"unknown"};
}

// Lists the legal moves by target. Nothing may move into created, preparing or finished;
// maybe_warm writes preparing directly into a new session. Disposed is reachable from every other
// phase, and no move leaves it.
bool allowed(SessionPhase from, SessionPhase to) {
    switch (to) {
        case SessionPhase::ready:
            return from == SessionPhase::preparing;
        case SessionPhase::running:
            return from == SessionPhase::ready || from == SessionPhase::paused;
        case SessionPhase::paused:
            return from == SessionPhase::running;
        case SessionPhase::disposed:
            return from != SessionPhase::disposed;
        case SessionPhase::created:
        case SessionPhase::preparing:
        case SessionPhase::finished:
            return false;
    }
    return false;
}

// Callers first move the session out of its slot in the model, then pass it here. The id is
// recorded as ended and the game is told to let go. Disposing of the same session twice breaks the
// invariant, since disposed cannot move to disposed.
void dispose(PartyModel& model, LiveSession& session, Effects& effects) {
    if (auto moved = move_phase(session, SessionPhase::disposed); !moved) {
        broken_session_invariant("live session", &moved.error());
    }
    model.ended_sessions.add(session.id);
    effects.push_back(effect::ToGame{session.game, session.id, command::Dispose{}});
}

// Whether the warm session was prepared for the party as it is now.
bool warm_session_fits(const PartyModel& model) {
    // The caller must have checked that a warm session exists. The comparison uses the seats this
    // game would be given now, after seats_for_game has emptied some, not the model's raw seats.
    const LiveSession& warm = *model.warm_session;
    return party_can_play(model, warm.game) && seats_for_game(model, warm.game) == model.warm_sent_seats &&
           players_equal(model.players, model.warm_sent_players);
}

// Where the evening stands after the warm session at `position` starts: the
// part of the old queued block after it stays queued.
void move_current_to(PartyModel& model, std::uint64_t position) {
    const std::uint64_t length = model.playlist.size();
    if (position >= length) {
        // The entry went away; nothing in the playlist is on screen.
        model.current.reset();
        model.queued = 0;
        return;
    }
    const std::uint64_t old_queued = model.queued;
    // The queued block starts right after the current entry, or at 0 when nothing is current.
    const std::uint64_t queued_begin = model.current ? *model.current + 1 : 0;
    const std::uint64_t after = length - position - 1;
    // Example: current 1 and queued 3 in a playlist of 6 make a block of entries 2 to 4. Starting
    // position 3 leaves 2 + 3 - 3 - 1 = 1, which is entry 4. A position before or beyond the block
    // leaves 0, and the two tests also keep the unsigned subtraction from wrapping.
    const std::uint64_t still_queued =
        position >= queued_begin && queued_begin + old_queued >= position + 1 ? queued_begin + old_queued - position - 1
                                                                                : 0;
    model.current = static_cast<std::size_t>(position);
    model.queued = std::min(after, still_queued);
}

// Needs a warm session in phase ready, which advance_to_warm checks. It ends the old session
// first, so the old game's Dispose is queued before the new game's Start.
void switch_to_warm(PartyModel& model, Effects& effects) {
    end_active_session(model, effects);
    if (!model.warm_session) broken_session_invariant("checked");
    LiveSession session = std::move(*model.warm_session);
    // Moving out of an optional leaves it engaged, so the reset is what marks the slot as free for
    // maybe_warm at the end.
    model.warm_session.reset();

    // The roster that went out with Prepare follows the session into the active slot.
    // return_to_active_game later compares the party with it to see whether the game must restart.
    model.active_sent_seats = std::move(model.warm_sent_seats);
    model.active_sent_players = std::move(model.warm_sent_players);
    model.warm_sent_seats.clear();
    model.warm_sent_players.clear();
    model.active_sent_profiles = profiles_of_players(model.active_sent_players, model.profiles);

    if (auto moved = move_phase(session, SessionPhase::running); !moved) {
        broken_session_invariant("ready -> running", &moved.error());
    }
    effects.push_back(effect::ToGame{session.game, session.id, command::Start{}});
    // Reads the index before the next line moves the session away.
    move_current_to(model, session.playlist_index);
    model.active_session = std::move(session);

    model.pinned_next.reset();
    model.advance_pending = false;
    close_vote(model.vote);
    model.overlay_open = false;
    model.paused_by_overlay = false;
    // By now the active session is set and the warm slot is empty, so the entry after this one can
    // be prepared, unless it is the same game.
    maybe_warm(model, effects);
}

}  // namespace

std::string describe(const IllegalTransition& error) {
    return fmt::format("IllegalTransition {{ from: {}, to: {} }}", phase_name(error.from), phase_name(error.to));
}

// A refused move leaves the phase untouched and returns both phases for the error text.
std::expected<void, IllegalTransition> move_phase(LiveSession& session, SessionPhase to) {
    if (!allowed(session.phase, to)) return std::unexpected(IllegalTransition{session.phase, to});
    session.phase = to;
    return {};
}

void broken_session_invariant(std::string_view message, const IllegalTransition* error) {
    if (error) broken_invariant(fmt::format("{}: {}", message, describe(*error)));
    broken_invariant(message);
}

// Fills the warm slot if it is empty, so repeated calls do not prepare twice. A connected game
// gets a new session and a Prepare command. An unconnected one with a launch spec just gets a
// Launch effect; the slot stays empty, and a later call has to prepare the session.
void maybe_warm(PartyModel& model, Effects& effects) {
    if (model.warm_session) return;
    std::optional<std::size_t> next = next_game_index(model);
    if (!next || *next >= model.playlist.size()) return;
    const GameId game = model.playlist[*next].game;

    if (model.connected_games.contains(game)) {
        // One process runs one session at a time.
        if (model.active_session && model.active_session->game == game) return;
        LiveSession session;
        session.game = game;
        session.id = new_random_id(model);
        session.phase = SessionPhase::preparing;
        session.playlist_index = *next;
        std::vector<Seat> seats = seats_for_game(model, game);
        // Stored before the seats are moved into the command. warm_session_fits compares later
        // rosters with these copies.
        model.warm_sent_seats = seats;
        model.warm_sent_players = model.players;
        effects.push_back(effect::ToGame{game, session.id, command::Prepare{std::move(seats), model.players}});
        model.warm_session = std::move(session);
        return;
    }
    // A game without a launch spec warms when it connects by itself.
    if (const GameMeta* meta = find_game(model, game); meta && meta->launch) {
        effects.push_back(effect::Launch{game});
    }
}

// Carries out a pending advance as far as it can go now. The flag stays set until switch_to_warm
// clears it, so calling this again is how a waiting advance goes on.
void advance_to_warm(PartyModel& model, Effects& effects) {
    if (!model.advance_pending) return;
    // Comes before the ready test, so a session prepared for an old roster is not started. Its
    // replacement begins in preparing, and the switch then waits for that one.
    if (model.warm_session && !warm_session_fits(model)) refresh_warm_session(model, effects);

    if (model.warm_session) {
        if (model.warm_session->phase == SessionPhase::ready) switch_to_warm(model, effects);
        // Not ready yet: its `ready` fires the pending advance.
        return;
    }
    std::optional<std::size_t> next = next_game_index(model);
    if (next && *next < model.playlist.size() && model.active_session &&
        model.playlist[*next].game == model.active_session->game) {
        // The same game cannot prepare a second session while the first lives.
        end_active_session(model, effects);
    }
    maybe_warm(model, effects);
}

void dispose_warm_session(PartyModel& model, Effects& effects) {
    model.warm_sent_seats.clear();
    if (!model.warm_session) return;
    LiveSession session = std::move(*model.warm_session);
    model.warm_session.reset();
    dispose(model, session, effects);
}

// Adds the game to the history and disposes of its session. The overlay itself stays open; just
// the note that it paused the game is dropped, as there is nothing left to resume.
void end_active_session(PartyModel& model, Effects& effects) {
    if (!model.active_session) return;
    LiveSession session = std::move(*model.active_session);
    model.active_session.reset();
    model.paused_by_overlay = false;
    model.history.push_back(session.game);
    dispose(model, session, effects);
}

// An empty slot is filled, a session that still fits is kept, and one whose roster changed is
// replaced. If the party can no longer play the game, the pin is dropped too, before the next game
// is chosen.
void refresh_warm_session(PartyModel& model, Effects& effects) {
    if (!model.warm_session) {
        maybe_warm(model, effects);
        return;
    }
    if (!party_can_play(model, model.warm_session->game)) {
        dispose_warm_session(model, effects);
        model.pinned_next.reset();
        maybe_warm(model, effects);
        return;
    }
    if (warm_session_fits(model)) return;
    // A fresh session with a new id is prepared for the new roster.
    dispose_warm_session(model, effects);
    maybe_warm(model, effects);
}

void return_to_active_game(PartyModel& model, Effects& effects) {
    if (model.active_session && model.overlay_open && model.paused_by_overlay) {
        // A copy, because end_active_session below destroys the session that holds the id, while
        // the id is still needed afterwards.
        const GameId game = model.active_session->game;
        std::vector<Seat> seats = seats_for_game(model, game);
        // Players are compared by id and order alone, so a renamed player does not restart the
        // game.
        bool same_players = model.players.size() == model.active_sent_players.size() &&
                            std::equal(model.players.begin(), model.players.end(), model.active_sent_players.begin(),
                                       [](const Player& a, const Player& b) { return a.id == b.id; });
        if (seats != model.active_sent_seats || !same_players) {
            // The party changed behind the overlay: the game restarts as a new
            // session for the new roster, or the party moves on when it no longer fits.
            bool fits = party_can_play(model, game);
            // Both slots are emptied first, since maybe_warm will not prepare a game while its
            // session is still active. The overlay flag is left set on this path; switch_to_warm
            // clears it once the new session starts.
            dispose_warm_session(model, effects);
            end_active_session(model, effects);
            if (fits) play_or_queue_next(model, game, true, effects);
            model.advance_pending = true;
            maybe_warm(model, effects);
            advance_to_warm(model, effects);
            state_changed(effects);
            return;
        }
    }
    if (model.overlay_open) {
        model.overlay_open = false;
        if (model.paused_by_overlay) {
            model.paused_by_overlay = false;
            // The overlay may have paused a session that has since ended or left the paused phase.
            // In that case the flags are cleared and no Resume is sent.
            if (model.active_session && model.active_session->phase == SessionPhase::paused) {
                if (auto moved = move_phase(*model.active_session, SessionPhase::running); !moved) {
                    broken_session_invariant("paused -> running", &moved.error());
                }
                effects.push_back(
                    effect::ToGame{model.active_session->game, model.active_session->id, command::Resume{}});
            }
        }
    }
    state_changed(effects);
}

}  // namespace velvary::core
