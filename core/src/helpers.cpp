/*
 * Small lookups and edits on the party's players, profiles, sessions, settings and playlist, kept
 * free of effects. Most work only on the containers passed in and return a new value, while a few
 * edit a map or the model in place. Results built from a list keep that list's order, and those
 * built from a map follow its key order. Callers that change the model through these functions
 * must report the change themselves.
 */
#include "velvary/core/helpers.hpp"

#include <algorithm>

namespace velvary::core {

// Follows the order of the players, not of the map, and leaves out players with no presence entry.
std::vector<PlayerPresence> presence_list(const std::vector<Player>& players,
                                          const std::map<PlayerId, PresenceEntry>& presence) {
    std::vector<PlayerPresence> list;
    for (const Player& player : players) {
        auto it = presence.find(player.id);
        if (it != presence.end()) list.push_back(PlayerPresence{player.id, it->second.state});
    }
    return list;
}

std::vector<std::optional<std::uint8_t>> couch_places(const std::vector<Player>& players) {
    std::vector<std::optional<std::uint8_t>> places;
    places.reserve(players.size());
    for (const Player& player : players) places.push_back(player.couch);
    return places;
}

// Compares position by position, so a different number of players counts as a change, and so does
// the same set of places in another order.
bool couch_places_unchanged(const std::vector<Player>& players,
                            const std::vector<std::optional<std::uint8_t>>& earlier) {
    return couch_places(players) == earlier;
}

// Swaps each listed player for the party's current record. Someone no longer in the party keeps
// the listed copy, so length and order stay the same.
std::vector<Player> refresh_players(const std::vector<Player>& listed, const std::vector<Player>& party) {
    std::vector<Player> fresh;
    fresh.reserve(listed.size());
    for (const Player& player : listed) {
        auto it = std::find_if(party.begin(), party.end(), [&](const Player& p) { return p.id == player.id; });
        fresh.push_back(it != party.end() ? *it : player);
    }
    return fresh;
}

std::map<PlayerId, std::string> profiles_of_players(const std::vector<Player>& listed,
                                                    const std::map<PlayerId, std::string>& profiles) {
    std::map<PlayerId, std::string> result;
    for (const Player& player : listed) {
        auto it = profiles.find(player.id);
        if (it != profiles.end()) result.emplace(player.id, it->second);
    }
    return result;
}

bool players_equal(const std::vector<Player>& a, const std::vector<Player>& b) { return a == b; }

// Leaves the profile with this player alone by dropping it from everyone else; it does not add it.
// The profile must not view a string inside another player's entry, since erasing that entry would
// leave the view dangling.
void release_profile(std::map<PlayerId, std::string>& profiles, const PlayerId& player, std::string_view profile) {
    std::erase_if(profiles, [&](const auto& entry) { return entry.first != player && entry.second == profile; });
}

// Drops entries whose player is not in the list; an empty list clears the map.
void retain_entries_of_players(std::map<PlayerId, std::string>& profiles, const std::vector<Player>& players) {
    std::erase_if(profiles, [&](const auto& entry) {
        return std::none_of(players.begin(), players.end(), [&](const Player& p) { return p.id == entry.first; });
    });
}

std::vector<PlayerId> players_with_profiles(const std::map<PlayerId, std::string>& profiles,
                                            const std::set<std::string>& wanted) {
    std::vector<PlayerId> ids;
    for (const auto& [id, profile] : profiles) {
        if (wanted.contains(profile)) ids.push_back(id);
    }
    return ids;
}

// Holds at most two ids, and none when there is neither an active nor a warm session.
std::set<SessionId> live_session_ids(const std::optional<LiveSession>& active,
                                     const std::optional<LiveSession>& warm) {
    std::set<SessionId> ids;
    if (active) ids.insert(active->id);
    if (warm) ids.insert(warm->id);
    return ids;
}

// Whatever is not in the keep set goes, true or false alike, so an empty set clears the map.
void keep_current_participations(std::map<SessionId, bool>& participation, const std::set<SessionId>& keep) {
    std::erase_if(participation, [&](const auto& entry) { return !keep.contains(entry.first); });
}

// Game and id must match on the same session; the active game paired with the warm session's id
// does not count.
bool is_live_session(const std::optional<LiveSession>& active, const std::optional<LiveSession>& warm,
                     std::string_view game, const SessionId& session) {
    auto matches = [&](const std::optional<LiveSession>& s) { return s && s->game == game && s->id == session; };
    return matches(active) || matches(warm);
}

bool is_live_session(const PartyModel& model, std::string_view game, const SessionId& session) {
    return is_live_session(model.active_session, model.warm_session, game, session);
}

std::vector<std::string> setting_keys(const std::vector<SettingSpec>& specs) {
    std::vector<std::string> keys;
    keys.reserve(specs.size());
    for (const SettingSpec& spec : specs) keys.push_back(spec.key);
    return keys;
}

// Gives the first match when a game is listed twice. Position 0 is a valid result, so test whether
// the optional is set, not whether its value is zero.
std::optional<std::size_t> playlist_position(const std::vector<PlaylistEntry>& entries, std::string_view game) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].game == game) return i;
    }
    return std::nullopt;
}

// Clears current and queued along with the list, so neither outlives the entries it was set
// against. Returns the new number of entries.
std::size_t replace_playlist_entries(PartyModel& model, std::vector<PlaylistEntry> entries) {
    model.playlist = std::move(entries);
    model.current.reset();
    model.queued = 0;
    return model.playlist.size();
}

// Both ranges exclude their end. Positions 2 to 6 with a window of 3 to 5 give false, true, true,
// false; an empty range gives an empty mask.
std::vector<bool> queued_mask(std::size_t first, std::size_t last, std::size_t window_begin,
                              std::size_t window_end) {
    std::vector<bool> mask;
    for (std::size_t position = first; position < last; ++position) {
        mask.push_back(position >= window_begin && position < window_end);
    }
    return mask;
}

// Entries before start stay even if they are for this game, and each item remembers its index in
// the full list. Removing A from A, B, A with start 1 keeps items 0 and 1.
std::vector<PlanItem> entries_without_game_from(const std::vector<PlaylistEntry>& entries, std::size_t start,
                                                std::string_view game) {
    std::vector<PlanItem> kept;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i < start || entries[i].game != game) kept.push_back(PlanItem{i, entries[i]});
    }
    return kept;
}

// Takes the items by value so the entries can be moved out; a caller done with its list should
// move it in.
std::vector<PlaylistEntry> strip_entry_origins(std::vector<PlanItem> items) {
    std::vector<PlaylistEntry> entries;
    entries.reserve(items.size());
    for (auto& item : items) entries.push_back(std::move(item.entry));
    return entries;
}

}  // namespace velvary::core
