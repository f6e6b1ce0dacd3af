/*
 * Turns a party snapshot into the JSON state of the game shelf. Library games come first, each
 * with a state worked out from its installs, sessions and issues, and install records for games
 * outside the library follow. The playlist, the active session, and the command and settings views
 * are added around that list. A failed conversion of an issue, the playlist or the session ends
 * the whole build with that error.
 */
#include "velvary/local_web/discovery.hpp"

#include "velvary/core/game_fit.hpp"
#include "velvary/local_web/cloud_views.hpp"
#include "velvary/local_web/json_values.hpp"

#include <algorithm>
#include <cctype>
#include <string>

namespace velvary::local_web {

namespace {

using protocol::InstallState;
using protocol::InstallStatus;
using protocol::PartySnapshot;


// Widened from 8 bits first, so that 40 is stored as a plain number; no percent gives an empty
// value.
Value percent_value(std::optional<std::uint8_t> percent) { return percent ? Value(unsigned{*percent}) : Value(); }

// Only a failed install has a failure text. A failed one without a label still gets the general
// sentence.
Value failure_of(const InstallStatus& install) {
    if (install.state != InstallState::failed) return Value();
    return Value(install_failure_text(install.label ? std::optional<std::string_view>(*install.label) : std::nullopt));
}

bool has_entry(const json::Array& games, std::string_view id) {
    return std::ranges::any_of(games, [&](const Value& entry) {
        const Value* got = entry.find("id");
        return got && got->is_string() && got->as_string() == id;
    });
}

// The state is settled by later steps overwriting earlier ones: install or availability, then
// warming, the warm session, the active session, and last a game issue. Reordering these blocks
// changes which one wins.
json::Result<Value> shelf_entry(const PartySnapshot& party, const protocol::GameMeta& game) {
    auto install = std::ranges::find_if(party.installs, [&](const InstallStatus& i) { return i.game == game.id; });
    const InstallStatus* record = install == party.installs.end() ? nullptr : &*install;
    const bool fits = core::game_fits_party(game, party.seats, party.phones);
    const bool connected = std::ranges::find(party.connected_games, game.id) != party.connected_games.end();

    Value state = "unavailable";
    Value percent;
    bool selectable = false;
    // A launchable or connected game ignores its install record for state and percent, so a
    // leftover record cannot show it as still installing. The record still supplies the failure
    // text below.
    if (game.launch || connected) {
        state = fits ? "available" : "unavailable";
        selectable = fits;
    } else if (record) {
        state = Value(std::string(protocol::wire_name(record->state)));
        percent = percent_value(record->percent);
        // While installing, a game can already be selectable if it fits the party's seats and
        // phones.
        selectable = fits;
    }

    // An install record keeps its own state here, so a game being warmed while it downloads shows
    // the download.
    if (party.warming && party.warming->game == game.id && !record) state = "loading";
    if (party.warm_session && party.warm_session->game == game.id) {
        state = party.warm_session->phase == protocol::SessionPhase::ready ? "ready" : "loading";
        percent = percent_value(party.warm_session->progress);
    }
    // Replaces the state alone; a percent set by an earlier step stays.
    if (party.active_session && party.active_session->game == game.id) state = "playing";
    Value issue;
    auto named = std::ranges::find_if(party.game_issues, [&](const protocol::GameIssue& i) { return i.game == game.id; });
    if (named != party.game_issues.end()) {
        // An issue outranks even "playing" and drops the percent, but leaves `selectable` as
        // worked out above.
        state = "stopped";
        percent = Value();
        auto shown = to_json_value(*named);
        if (!shown) return std::unexpected(std::move(shown.error()));
        issue = std::move(*shown);
    }

    json::Object out;
    put_member(out, "failure", record ? failure_of(*record) : Value());
    put_member(out, "id", game.id);
    put_member(out, "issue", std::move(issue));
    put_member(out, "percent", std::move(percent));
    put_member(out, "selectable", selectable);
    put_member(out, "state", std::move(state));
    return Value(std::move(out));
}

// For a game the library does not describe, so there is no metadata to test against the party and
// the entry is always selectable.
Value install_entry(const InstallStatus& install) {
    json::Object out;
    put_member(out, "failure", failure_of(install));
    put_member(out, "id", install.game);
    put_member(out, "percent", percent_value(install.percent));
    put_member(out, "selectable", true);
    put_member(out, "state", Value(std::string(protocol::wire_name(install.state))));
    return Value(std::move(out));
}

}  // namespace

// The view returned points at string literals, so it outlives the local copy. Returning a piece of
// `lower` would dangle.
std::string_view install_failure_text(std::optional<std::string_view> error) {
    std::string lower(error.value_or(""));
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    auto holds = [&](std::initializer_list<std::string_view> words) {
        return std::ranges::any_of(words, [&](std::string_view w) { return lower.find(w) != std::string::npos; });
    };
    // The first matching group wins: "HTTP error: no space left" is answered as a disk space
    // problem. The words must be lower case, as the text has been lowered.
    if (holds({"space", "os error 112", "os error 28"})) return "Free some disk space on the host, then retry.";
    if (holds({"checksum", "sha256"})) return "The download could not be verified. Retry to fetch a fresh copy.";
    if (holds({"http", "network", "timed out"}))
        return "The download could not be reached. Check the host's connection, then retry.";
    return "The game could not be installed. Retry the download.";
}

// Any entry with this id and a true flag is enough; a missing or non-boolean flag counts as not
// selectable.
bool is_game_selectable(std::span<const Value> games, std::string_view game) {
    return std::ranges::any_of(games, [&](const Value& entry) {
        const Value* id = entry.find("id");
        const Value* selectable = entry.find("selectable");
        return id && id->is_string() && id->as_string() == game && selectable && selectable->is_bool() &&
               selectable->as_bool();
    });
}

json::Result<Value> discovery_state(const PartySnapshot& party, std::optional<std::string_view> acknowledged) {
    json::Array games;
    for (const auto& game : party.library) {
        auto entry = shelf_entry(party, game);
        if (!entry) return std::unexpected(std::move(entry.error()));
        games.push_back(std::move(*entry));
    }
    for (const auto& install : party.installs) {
        // Checked against the growing list, so a game gets one entry from the installs even when
        // it has two records there; the first is used.
        if (!has_entry(games, install.game)) games.push_back(install_entry(install));
    }
    auto playlist = to_json_value(party.playlist);
    if (!playlist) return std::unexpected(std::move(playlist.error()));
    Value session;
    if (party.active_session) {
        auto shown = to_json_value(*party.active_session);
        if (!shown) return std::unexpected(std::move(shown.error()));
        session = std::move(*shown);
    }

    // With "a" active and "b" warm, current is "a" and next is "b". With only "b" warm, both are
    // "b". A game being warmed takes over next, but never current.
    Value current;
    if (party.active_session) {
        current = party.active_session->game;
    } else if (party.warm_session) {
        current = party.warm_session->game;
    }
    Value next;
    if (party.warming) {
        next = party.warming->game;
    } else if (party.warm_session) {
        next = party.warm_session->game;
    }

    json::Object out;
    put_member(out, "acknowledged", acknowledged ? Value(*acknowledged) : Value());
    put_member(out, "commands", game_commands_view(party).value_or(Value()));
    // No game is named, so the controls follow the active session, or the warm one when none is
    // active.
    put_member(out, "controls", game_settings_view(party, std::nullopt).value_or(Value()));
    put_member(out, "current", std::move(current));
    put_member(out, "games", Value(std::move(games)));
    put_member(out, "next", std::move(next));
    put_member(out, "playlist", std::move(*playlist));
    put_member(out, "session", std::move(session));
    return Value(std::move(out));
}

}  // namespace velvary::local_web
