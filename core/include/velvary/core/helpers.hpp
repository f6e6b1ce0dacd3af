#pragma once
// Small lookups, filters and copies over the party model that the cases,
// the snapshot builder and the restore share.

#include "velvary/core/model.hpp"

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velvary::core {

// The presence of each player that has an entry, in player order.
std::vector<PlayerPresence> presence_list(const std::vector<Player>& players,
                                          const std::map<PlayerId, PresenceEntry>& presence);

std::vector<std::optional<std::uint8_t>> couch_places(const std::vector<Player>& players);
bool couch_places_unchanged(const std::vector<Player>& players,
                            const std::vector<std::optional<std::uint8_t>>& earlier);

// Each listed player replaced by the party's current record with the same
// id; a player who left keeps the listed record.
std::vector<Player> refresh_players(const std::vector<Player>& listed, const std::vector<Player>& party);
// Player id -> profile text, for the listed players that have a profile.
std::map<PlayerId, std::string> profiles_of_players(const std::vector<Player>& listed,
                                                    const std::map<PlayerId, std::string>& profiles);
// Pairwise equal, in order; lists of different length are unequal.
bool players_equal(const std::vector<Player>& a, const std::vector<Player>& b);

// The names the reducer's cases use for the two above.
inline std::vector<Player> refresh_sent_players(const std::vector<Player>& sent, const std::vector<Player>& party) {
    return refresh_players(sent, party);
}
inline std::map<PlayerId, std::string> player_profiles(const std::vector<Player>& listed,
                                                       const std::map<PlayerId, std::string>& profiles) {
    return profiles_of_players(listed, profiles);
}

// Takes the profile away from every other player holding it.
void release_profile(std::map<PlayerId, std::string>& profiles, const PlayerId& player, std::string_view profile);
void retain_entries_of_players(std::map<PlayerId, std::string>& profiles, const std::vector<Player>& players);
std::vector<PlayerId> players_with_profiles(const std::map<PlayerId, std::string>& profiles,
                                            const std::set<std::string>& wanted);

std::set<SessionId> live_session_ids(const std::optional<LiveSession>& active,
                                     const std::optional<LiveSession>& warm);
void keep_current_participations(std::map<SessionId, bool>& participation, const std::set<SessionId>& keep);
bool is_live_session(const std::optional<LiveSession>& active, const std::optional<LiveSession>& warm,
                     std::string_view game, const SessionId& session);
bool is_live_session(const PartyModel& model, std::string_view game, const SessionId& session);

std::vector<std::string> setting_keys(const std::vector<SettingSpec>& specs);

// The first entry of this game (byte-wise), or none.
std::optional<std::size_t> playlist_position(const std::vector<PlaylistEntry>& entries, std::string_view game);
inline std::optional<std::size_t> playlist_position_of(const std::vector<PlaylistEntry>& entries,
                                                       std::string_view game) {
    return playlist_position(entries, game);
}
// Puts the new entries in; `current` becomes none and `queued` 0. Returns the new count.
std::size_t replace_playlist_entries(PartyModel& model, std::vector<PlaylistEntry> entries);
// For each position of [first, last), whether it lies in [window_begin, window_end).
std::vector<bool> queued_mask(std::size_t first, std::size_t last, std::size_t window_begin,
                              std::size_t window_end);
// Every entry before `start`, and every later one of another game, with its index.
std::vector<PlanItem> entries_without_game_from(const std::vector<PlaylistEntry>& entries, std::size_t start,
                                                std::string_view game);
// The plan's entries, in order, without where they came from.
std::vector<PlaylistEntry> strip_entry_origins(std::vector<PlanItem> items);

}  // namespace velvary::core
