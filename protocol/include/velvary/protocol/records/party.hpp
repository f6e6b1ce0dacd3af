#pragma once
// The whole party in one record, announced complete after every change.
// Overlays get it whole; the daemon trims the copies for the lobby and for
// each game.

#include "velvary/protocol/record.hpp"
#include "velvary/protocol/records/actions.hpp"
#include "velvary/protocol/records/activity.hpp"
#include "velvary/protocol/records/companion.hpp"
#include "velvary/protocol/records/game.hpp"
#include "velvary/protocol/records/install.hpp"
#include "velvary/protocol/records/player.hpp"
#include "velvary/protocol/records/playlist.hpp"
#include "velvary/protocol/records/session.hpp"
#include "velvary/protocol/records/settings.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velvary::protocol {

// Fields marked "daemon" are filled by the daemon from its own state; the
// party reducer leaves them empty or absent.
struct PartySnapshot {
    // daemon: the error first-run onboarding reported for the game it started.
    std::optional<std::string> onboarding_error;
    // daemon: the last problem per game process, ascending by game id.
    std::vector<GameIssue> game_issues;
    // In the order of `players`; a player without an entry has no recorded state.
    std::vector<PlayerPresence> presence;
    std::vector<Player> players;
    std::vector<Seat> seats;
    PlaylistSnapshot playlist;
    std::optional<SessionInfo> active_session;
    std::optional<SessionInfo> warm_session;
    // Position in `playlist.entries` of what plays next; check it against the
    // entry count before indexing, readers do not.
    std::optional<std::uint64_t> next_game_index;
    // Game ids of ended sessions, oldest first.
    std::vector<std::string> history;
    VoteSnapshot vote;
    bool overlay_open = false;
    std::vector<GameMeta> library;
    // Ascending, each once.
    std::vector<std::string> connected_games;
    // Only without a warm session: the entry at `next_game_index`.
    std::optional<PlaylistEntry> warming;
    std::vector<GameSettings> settings;
    std::vector<InstallStatus> installs;
    std::optional<NowPlaying> now_playing;
    // Players with a linked phone, ascending by id.
    std::vector<PlayerId> phones;
    // daemon, one per game, ascending by game id.
    std::vector<CompanionScreen> companions;
    std::vector<GameCommands> commands;
    std::vector<GameActions> actions;
    // daemon: version of a downloaded host update ready to apply.
    std::optional<std::string> update_ready;
    // daemon: empty when the host knows fewer than two lobbies.
    std::vector<LobbyChoice> lobbies;
    // daemon: the room log, oldest first, at most max_activity_entries.
    std::vector<ActivityEntry> activity;

    friend bool operator==(const PartySnapshot&, const PartySnapshot&) = default;
};

template <>
struct RecordOf<PartySnapshot> {
    static constexpr std::string_view expecting = "struct PartySnapshot";
    static constexpr auto fields = std::tuple{
        field("onboarding_error", &PartySnapshot::onboarding_error, Read::optional, Write::omit_absent),
        field("game_issues", &PartySnapshot::game_issues, Read::defaulted, Write::omit_empty),
        field("presence", &PartySnapshot::presence, Read::defaulted, Write::omit_empty),
        field("players", &PartySnapshot::players, Read::required),
        field("seats", &PartySnapshot::seats, Read::required),
        field("playlist", &PartySnapshot::playlist, Read::required),
        field("active_session", &PartySnapshot::active_session, Read::optional, Write::omit_absent),
        field("warm_session", &PartySnapshot::warm_session, Read::optional, Write::omit_absent),
        field<kind::Optional<kind::Index>>("next_game_index", &PartySnapshot::next_game_index, Read::optional,
                                           Write::omit_absent),
        field("history", &PartySnapshot::history, Read::required),
        field("vote", &PartySnapshot::vote, Read::required),
        field("overlay_open", &PartySnapshot::overlay_open, Read::defaulted),
        field("library", &PartySnapshot::library, Read::defaulted),
        field("connected_games", &PartySnapshot::connected_games, Read::defaulted),
        field("warming", &PartySnapshot::warming, Read::optional, Write::omit_absent),
        field("settings", &PartySnapshot::settings, Read::defaulted, Write::omit_empty),
        field("installs", &PartySnapshot::installs, Read::defaulted, Write::omit_empty),
        field("now_playing", &PartySnapshot::now_playing, Read::optional, Write::omit_absent),
        field("phones", &PartySnapshot::phones, Read::defaulted, Write::omit_empty),
        field("companions", &PartySnapshot::companions, Read::defaulted, Write::omit_empty),
        field("commands", &PartySnapshot::commands, Read::defaulted, Write::omit_empty),
        field("actions", &PartySnapshot::actions, Read::defaulted, Write::omit_empty),
        field("update_ready", &PartySnapshot::update_ready, Read::optional, Write::omit_absent),
        field("lobbies", &PartySnapshot::lobbies, Read::defaulted, Write::omit_empty),
        field("activity", &PartySnapshot::activity, Read::defaulted, Write::omit_empty),
    };
};

inline Result<PartySnapshot> read_party_snapshot(const Value& node) { return read<PartySnapshot>(node); }
inline void write_party_snapshot(std::string& out, const PartySnapshot& party) { write_record(out, party); }

}  // namespace velvary::protocol
