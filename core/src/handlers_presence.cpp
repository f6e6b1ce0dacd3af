// Presence, installs and media: what the daemon itself reports, and the
// room's media commands.

#include "velvary/core/handlers.hpp"
#include "velvary/core/orderings.hpp"
#include "velvary/core/votes.hpp"

#include <algorithm>
#include <chrono>
#include <limits>

namespace velvary::core {

namespace {

using std::chrono::nanoseconds;

// The most one tick can add to a session's time counters; a 5000 ms tick adds 2000.
constexpr std::uint64_t tick_cap_ms = 2000;
constexpr auto warning_after = std::chrono::seconds(60);
constexpr auto sleeping_after = std::chrono::seconds(75);

// Compares the amount with the room left before adding, because an unsigned sum past the maximum
// would wrap round to a small number.
void add_saturating(std::uint64_t& total, std::uint64_t amount) {
    total = amount > std::numeric_limits<std::uint64_t>::max() - total ? std::numeric_limits<std::uint64_t>::max()
                                                                        : total + amount;
}

// Expects a total of zero or more: with a negative one the subtraction in the check would itself
// overflow.
nanoseconds add_saturating(nanoseconds total, nanoseconds amount) {
    if (amount.count() > nanoseconds::max().count() - total.count()) return nanoseconds::max();
    return total + amount;
}

PresenceState presence_for(nanoseconds idle) {
    // Whole seconds count: 59.9 s idle is still active.
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(idle);
    // The longer limit is tested first; the other way round, 80 s idle would stop at warning.
    if (seconds >= sleeping_after) return PresenceState::sleeping;
    if (seconds >= warning_after) return PresenceState::warning;
    return PresenceState::active;
}

// Leaves out the game, which the caller has already matched when it looked up the entry.
bool same_install(const InstallStatus& a, const InstallStatus& b) {
    return a.title == b.title && a.state == b.state && a.percent == b.percent && a.label == b.label;
}

}  // namespace

void handle(PartyModel& model, event::PresenceTick&& e, Effects& effects) {
    // A negative span counts as zero, so the cast to unsigned below cannot turn it into a huge
    // number.
    const nanoseconds elapsed = std::max(e.elapsed, nanoseconds::zero());
    const auto whole_ms = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
    const std::uint64_t ms = std::min(whole_ms, tick_cap_ms);

    auto& active = model.active_session;
    if (active) {
        if (active->phase == SessionPhase::running) add_saturating(active->active_ms, ms);
        if (active->phase == SessionPhase::paused) add_saturating(active->paused_ms, ms);
    }

    // A game on screen that does not follow the party (or is not running)
    // keeps everyone's presence as it is, unless the overlay is up.
    const bool ages = !active || model.overlay_open ||
                      (active->phase == SessionPhase::running && model.participation.contains(active->id));
    // Comes after the session counters, so those move on even when nobody's presence ages.
    if (!ages) return;

    bool changed = false;
    for (auto& [player, entry] : model.presence) {
        // Idle time takes the full elapsed span, not the capped one: a single 90 s tick moves an
        // active player straight to sleeping, yet adds only 2 s to the session.
        entry.idle = add_saturating(entry.idle, elapsed);
        PresenceState state = presence_for(entry.idle);
        if (state != entry.state) changed = true;
        entry.state = state;
    }
    // Idle grows on each tick that gets here, but only a crossed limit is worth reporting.
    if (!changed) return;
    state_changed(effects);
    // The electorate is worked out after the presence update, so a vote can be decided by a tick,
    // without a new ballot.
    if (auto decided = retally_vote(model.vote, vote_electorate(model))) apply_vote_decision(model, *decided, effects);
}

void handle(PartyModel& model, event::InstallProgress&& e, Effects& effects) {
    InstallStatus status = std::move(e.status);
    // Clamped before the comparison below, so 120 followed by 130 both read as 100 and the second
    // is no change. An absent percentage stays absent.
    if (status.percent && *status.percent > 100) status.percent = 100;
    auto it = std::find_if(model.installs.begin(), model.installs.end(),
                           [&](const InstallStatus& install) { return install.game == status.game; });
    if (it != model.installs.end()) {
        // A repeated report ends here, with no sort and no state change.
        if (same_install(*it, status)) return;
        *it = std::move(status);
    } else {
        model.installs.push_back(std::move(status));
    }
    // Needed after an update as well as an insertion, since the new status may sort elsewhere. The
    // iterator must not be used past this point.
    sort_installs(model.installs);
    state_changed(effects);
}

void handle(PartyModel& model, event::NowPlaying&& e, Effects& effects) {
    // Also covers the case where no track was known and none is reported.
    if (model.now_playing == e.track) return;
    model.now_playing = std::move(e.track);
    state_changed(effects);
}

void handle(PartyModel& model, event::MediaControl&& e, Effects& effects) {
    if (!model.now_playing) {
        // Without a known track only resume can act: the host wakes the last player.
        if (e.action == MediaAction::resume) effects.push_back(effect::MediaControl{MediaAction::resume});
        return;
    }
    switch (e.action) {
        case MediaAction::play_pause:
            // Shown at once, before the watcher confirms it.
            model.now_playing->playing = !model.now_playing->playing;
            state_changed(effects);
            break;
        case MediaAction::resume:
            // Resuming a track already shown as playing changes nothing here, but the command
            // still goes out below.
            if (!model.now_playing->playing) {
                model.now_playing->playing = true;
                state_changed(effects);
            }
            break;
        case MediaAction::next_track:
        case MediaAction::previous_track:
            break;
    }
    // Skipping forward or back leaves the shown track alone; a later NowPlaying event replaces it.
    effects.push_back(effect::MediaControl{e.action});
}

}  // namespace velvary::core
