/*
 * Turns the difference between two party snapshots into readable lines, and cuts free text to a
 * bounded single line. The comparison first indexes names and seat controllers by player id for
 * both snapshots, then walks players, phones, the active session and the settings in a fixed
 * order, so the lines of one change come out in that order too. It keeps no state between calls:
 * whatever both snapshots agree on yields no line. The clipping is independent of the comparison.
 */
#include "velvary/core/activity.hpp"

#include "velvary/core/setting_values.hpp"
#include "velvary/protocol/utf8.hpp"
#include "velvary/protocol/white_space.hpp"

#include <algorithm>
#include <map>

namespace velvary::core {

using protocol::ActivityKind;
using protocol::PartySnapshot;
using protocol::PlayerId;

// Falls back to the id, so a game that is not in the snapshot's library still gets a readable
// line.
std::string game_title_or_id(const PartySnapshot& snapshot, std::string_view game) {
    for (const protocol::GameMeta& meta : snapshot.library) {
        if (meta.id == game) return meta.title;
    }
    return std::string(game);
}

namespace {

std::map<PlayerId, std::string> names_of(const PartySnapshot& snapshot) {
    std::map<PlayerId, std::string> names;
    for (const protocol::Player& player : snapshot.players) names.insert_or_assign(player.id, player.name);
    return names;
}

// The controller on each player's seat; with several seats the later one wins.
std::map<PlayerId, std::string> controllers_of(const PartySnapshot& snapshot) {
    // A player without a seat and a player on a seat without a controller both have no entry here,
    // so callers see the two cases as the same.
    std::map<PlayerId, std::string> controllers;
    for (const protocol::Seat& seat : snapshot.seats) {
        std::optional<PlayerId> player;
        if (const auto* local = std::get_if<protocol::SeatLocal>(&seat.occupant)) player = local->player_id;
        if (const auto* remote = std::get_if<protocol::SeatRemote>(&seat.occupant)) player = remote->player_id;
        if (player && seat.controller) controllers.insert_or_assign(*player, *seat.controller);
    }
    return controllers;
}

// The pointer leads into the map, so it must not outlive it; null means the player has no entry.
const std::string* lookup(const std::map<PlayerId, std::string>& map, const PlayerId& id) {
    auto it = map.find(id);
    return it == map.end() ? nullptr : &it->second;
}

std::string setting_text(const protocol::SettingValue& value) {
    if (const bool* flag = std::get_if<bool>(&value)) return *flag ? "on" : "off";
    return protocol::to_text(value);
}

ActivityLine player_line(ActivityKind kind, std::string text, const PlayerId& id) {
    return ActivityLine{kind, std::move(text), std::nullopt, id};
}

// A line needs the game and the setting key in both snapshots. Settings that a game has just
// declared therefore add nothing, even when they already carry values.
void setting_lines(const PartySnapshot& previous, const PartySnapshot& current, std::vector<ActivityLine>& lines) {
    for (const protocol::GameSettings& now : current.settings) {
        auto before = std::find_if(previous.settings.begin(), previous.settings.end(),
                                   [&](const protocol::GameSettings& g) { return g.game == now.game; });
        if (before == previous.settings.end()) continue;
        for (const protocol::SettingSpec& spec : now.specs) {
            // Player-scope settings are left out; their values belong to single players.
            if (spec.scope != protocol::SettingScope::party) continue;
            bool declared_before = std::any_of(before->specs.begin(), before->specs.end(),
                                               [&](const protocol::SettingSpec& s) { return s.key == spec.key; });
            if (!declared_before) continue;
            auto value_in = [&](const protocol::GameSettings& g) {
                auto it = g.values.find(spec.key);
                // Both sides fall back to the default of the current spec. A value that goes from
                // unset to stored but equals that default counts as unchanged, and a changed
                // default alone gives no line.
                return it != g.values.end() ? it->second : default_setting_value(spec.kind);
            };
            protocol::SettingValue old_value = value_in(*before);
            protocol::SettingValue new_value = value_in(now);
            if (old_value == new_value) continue;
            lines.push_back(ActivityLine{
                ActivityKind::setting,
                game_title_or_id(current, now.game) + ": " + spec.label + " set to " + setting_text(new_value),
                now.game, std::nullopt});
        }
    }
}

}  // namespace

// Players are matched by id, not by name, which is how a rename is told apart from one player
// leaving and another joining.
std::vector<ActivityLine> format_activity_line(const PartySnapshot& previous, const PartySnapshot& current) {
    std::vector<ActivityLine> lines;
    const auto previous_names = names_of(previous);
    const auto current_names = names_of(current);
    const auto previous_controllers = controllers_of(previous);
    const auto current_controllers = controllers_of(current);

    for (const protocol::Player& player : current.players) {
        const std::string* before = lookup(previous_names, player.id);
        if (!before) {
            lines.push_back(player_line(ActivityKind::joined, player.name + " joined", player.id));
        } else if (*before != player.name) {
            lines.push_back(player_line(ActivityKind::profile, *before + " is now " + player.name, player.id));
        }
    }
    // The name comes from the previous snapshot, the one that still lists the player.
    for (const protocol::Player& player : previous.players) {
        if (!lookup(current_names, player.id)) {
            lines.push_back(player_line(ActivityKind::left, player.name + " left", player.id));
        }
    }
    // Walks the current players, so somebody who left with a controller gets the leave line and no
    // second one. Controllers are compared per player, not per seat: moving to another seat with
    // the same controller is silent, while two players swapping controllers get a line each.
    for (const protocol::Player& player : current.players) {
        const std::string* before = lookup(previous_controllers, player.id);
        const std::string* now = lookup(current_controllers, player.id);
        const char* what = nullptr;
        if (before && now) {
            if (*before != *now) what = "switched controllers";
        } else if (before) {
            what = "put down their controller";
        } else if (now && lookup(previous_names, player.id)) {
            // Somebody who just joined with a controller gets the join line only.
            what = "picked up a controller";
        }
        if (what) lines.push_back(player_line(ActivityKind::controller, player.name + " " + what, player.id));
    }
    for (const PlayerId& id : current.phones) {
        if (std::find(previous.phones.begin(), previous.phones.end(), id) != previous.phones.end()) continue;
        // A phone whose id matches no current player has no name to show and is skipped.
        if (const std::string* name = lookup(current_names, id)) {
            lines.push_back(player_line(ActivityKind::phone, *name + " connected a phone", id));
        }
    }
    // Compares session ids rather than games, so playing the same game again in a new session is
    // announced again. A session that ends adds no line.
    if (current.active_session &&
        (!previous.active_session || previous.active_session->id != current.active_session->id)) {
        const std::string& game = current.active_session->game;
        lines.push_back(ActivityLine{ActivityKind::game_started, "Started " + game_title_or_id(current, game), game,
                                     std::nullopt});
    }
    setting_lines(previous, current, lines);
    return lines;
}

namespace {

// Counted in Unicode scalar values, not bytes, and without the ellipsis: a clipped text can hold
// 121.
constexpr std::size_t max_activity_chars = 120;

// `bytes` is a view into the text being split, so a Scalar is valid only as long as that text.
struct Scalar {
    char32_t value;
    std::string_view bytes;
};

// Splits UTF-8 into scalar values; a byte that starts no well-formed
// sequence stands for itself (as U+FFFD), so nothing of the text is lost.
std::vector<Scalar> scalars_of(std::string_view text) {
    std::vector<Scalar> out;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t start = i;
        // The decoder moves `i` past what it read; the loop relies on this both to end and to cut
        // out the source bytes.
        const char32_t value = protocol::decode_utf8(text, i);
        out.push_back(Scalar{value, text.substr(start, i - start)});
    }
    return out;
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

}  // namespace

// Joins the words with single spaces, so "  a\n\tb " becomes "a b". Text without any word gives
// none instead of an empty line.
std::optional<std::string> clip_activity_text(std::string_view text) {
    // Words as pieces of the text, control characters counting as spaces.
    std::vector<std::vector<std::string_view>> words;
    bool in_word = false;
    for (const Scalar& scalar : scalars_of(text)) {
        if (is_control(scalar.value) || protocol::is_white_space(scalar.value)) {
            in_word = false;
            continue;
        }
        if (!in_word) words.emplace_back();
        in_word = true;
        words.back().push_back(scalar.bytes);
    }
    if (words.empty()) return std::nullopt;

    std::string out;
    std::size_t count = 0;
    bool clipped = false;
    for (std::size_t w = 0; w < words.size() && !clipped; ++w) {
        if (w > 0) {
            // Reached only when another word follows, so exactly 120 characters with trailing
            // blanks stay unclipped.
            if (count == max_activity_chars) {
                clipped = true;
                break;
            }
            out += ' ';
            ++count;
        }
        for (std::string_view piece : words[w]) {
            if (count == max_activity_chars) {
                clipped = true;
                break;
            }
            out += piece;
            ++count;
        }
    }
    // The limit can fall right after a joining space: a word of 119 characters followed by "b"
    // fills 120 with the space, then stops. The space is dropped and the ellipsis follows the
    // first word directly.
    if (!clipped) return out;
    // The cut keeps no space at its end.
    while (!out.empty() && out.back() == ' ') out.pop_back();
    out += "\u2026";
    return out;
}

}  // namespace velvary::core
