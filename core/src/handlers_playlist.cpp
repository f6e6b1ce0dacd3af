// Playlist edits. Moves and removals name the playlist their sender saw and
// are refused when it has changed since.

#include "velvary/core/handlers.hpp"
#include "velvary/core/helpers.hpp"
#include "velvary/core/playlist_plan.hpp"
#include "velvary/core/session_lifecycle.hpp"

#include <algorithm>

namespace velvary::core {

namespace {

constexpr std::string_view stale_edit = "playlist changed or invalid position; refresh and try again";

// Builds the same form a sender puts in its edit, so entries, current position and queued count
// can be compared in one step.
PlaylistSnapshot playlist_view(const PartyModel& model) {
    PlaylistSnapshot view;
    view.entries = model.playlist;
    if (model.current) view.current = *model.current;
    view.queued = model.queued;
    return view;
}

// Where a stored position ends up when the entry at `from` moves to `to`.
std::uint64_t shifted(std::uint64_t x, std::uint64_t from, std::uint64_t to) {
    // Moving 1 to 3 sends position 1 to 3, 2 to 1 and 3 to 2, while 0 and 4 stay.
    if (x == from) return to;
    if (from < x && x <= to) return x - 1;
    if (to <= x && x < from) return x + 1;
    return x;
}

// The upper bound for the queued count. With 5 entries and current 1 it is 3; with current 4 the
// test gives 0 and keeps the unsigned subtraction from wrapping.
std::uint64_t entries_after(std::size_t length, std::optional<std::size_t> current) {
    if (!current) return length;
    return length > *current + 1 ? length - *current - 1 : 0;
}

}  // namespace

void handle(PartyModel& model, event::SetPlaylist&& e, Effects& effects) {
    dispose_warm_session(model, effects);
    model.pinned_next.reset();
    std::size_t length = replace_playlist_entries(model, std::move(e.entries));
    std::optional<std::size_t> found;
    if (model.active_session) found = playlist_position(model.playlist, model.active_session->game);
    if (found) {
        model.active_session->playlist_index = *found;
        model.current = found;
        // The running game goes on inside the new list and what follows it is queued: found at 2
        // in a list of 5, it leaves 2 queued. If it is not in the list, the whole list is queued.
        model.queued = length - *found - 1;
    } else {
        model.queued = length;
    }
    maybe_warm(model, effects);
    state_changed(effects);
}

void handle(PartyModel& model, event::MovePlaylistEntry&& e, Effects& effects) {
    const std::size_t length = model.playlist.size();
    // Once the views match, the bounds checked against the model's length hold for the sender's
    // entries as well.
    if (playlist_view(model) != e.expected || e.from >= length || e.to >= length) {
        reject(effects, std::string(stale_edit));
        return;
    }
    const std::size_t from = e.from;
    const std::size_t to = e.to;
    if (from == to) {
        // A move onto itself leaves the pin, the queue and the warm session alone.
        state_changed(effects);
        return;
    }

    const std::size_t q0 = e.expected.current ? *e.expected.current + 1 : 0;
    std::vector<bool> marks = queued_mask(0, length, q0, q0 + e.expected.queued);
    // The moved entry's mark is taken out so that the marks line up with the list between the
    // erase and the insert below.
    marks.erase(marks.begin() + static_cast<std::ptrdiff_t>(from));

    std::vector<PlaylistEntry> entries = std::move(e.expected.entries);
    PlaylistEntry moved = std::move(entries[from]);
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(from));
    // The target is a position in the finished list, so inserting after the erase needs no
    // correction; the last position appends.
    entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(to), std::move(moved));
    replace_playlist_entries(model, std::move(entries));

    if (e.expected.current) model.current = shifted(*e.expected.current, from, to);
    const std::size_t q1 = model.current ? *model.current + 1 : 0;

    // The moved entry joins the queued block only when the run of queued
    // entries from q1 reaches the place it lands on.
    bool joins = to >= q1 && std::all_of(marks.begin() + static_cast<std::ptrdiff_t>(q1),
                                         marks.begin() + static_cast<std::ptrdiff_t>(to),
                                         [](bool queued) { return queued; });
    // An entry landing exactly at q1 always joins, because the range tested is then empty, even if
    // nothing was queued before.
    marks.insert(marks.begin() + static_cast<std::ptrdiff_t>(to), joins);
    std::uint64_t run = 0;
    // With 5 entries, current 0 and 2 queued, moving 4 to 2 finds position 1 queued, so the entry
    // joins and the run from 1 is 3. Moving 1 to 4 instead leaves a run of 1.
    for (std::size_t i = q1; i < marks.size() && marks[i]; ++i) ++run;
    model.queued = std::min(run, entries_after(model.playlist.size(), model.current));

    if (model.active_session) {
        model.active_session->playlist_index = shifted(model.active_session->playlist_index, from, to);
    }
    model.pinned_next.reset();
    if (model.warm_session) {
        model.warm_session->playlist_index = shifted(model.warm_session->playlist_index, from, to);
        // The warm session is kept, with its position moved along, as long as it is still the next
        // game. Otherwise it is disposed before maybe_warm runs.
        if (next_game_index(model) != std::optional<std::size_t>(model.warm_session->playlist_index)) {
            dispose_warm_session(model, effects);
        }
    }
    maybe_warm(model, effects);
    state_changed(effects);
}

void handle(PartyModel& model, event::RemovePlaylistEntry&& e, Effects& effects) {
    const std::size_t length = model.playlist.size();
    if (playlist_view(model) != e.expected || e.index >= length) {
        reject(effects, std::string(stale_edit));
        return;
    }
    const std::size_t index = e.index;
    const std::optional<std::uint64_t> current = e.expected.current;
    const std::uint64_t q0 = current ? *current + 1 : 0;
    const std::uint64_t queued = e.expected.queued;

    std::vector<PlaylistEntry> entries = std::move(e.expected.entries);
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(index));
    // Unlike a move, a removal disposes the warm session whichever entry goes.
    dispose_warm_session(model, effects);
    model.pinned_next.reset();
    const std::size_t new_length = replace_playlist_entries(model, std::move(entries));

    // With current 2 and 2 queued, removing 0 gives current 1 and still 2 queued; removing 3 keeps
    // current 2 and leaves 1 queued. If the current entry itself goes, the pin wraps: removing 3
    // of 4 entries gives 3 % 3 = 0, the first. An emptied list skips that branch, which would
    // divide by zero.
    if (current && *current != index) {
        model.current = index < *current ? *current - 1 : *current;
        bool removed_queued = q0 <= index && index < q0 + queued;
        model.queued = std::min(removed_queued ? queued - 1 : queued, entries_after(new_length, model.current));
        if (model.active_session) model.active_session->playlist_index = *model.current;
    } else if (current && new_length > 0) {
        // The entry that followed the removed current one plays next.
        model.pinned_next = index % new_length;
    }
    maybe_warm(model, effects);
    state_changed(effects);
}

}  // namespace velvary::core
