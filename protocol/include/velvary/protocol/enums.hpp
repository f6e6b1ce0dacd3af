/*
 * Pairs each enumeration with the texts that stand for its values, and offers one named reader for
 * each. An EnumOf specialisation holds the texts in the order of the enumerators, and a reader
 * passes its node to the read template from record.hpp, which returns the value or an error as a
 * Result. Position is the only link between a value and its text, so the two lists must change
 * together.
 */
#pragma once
// The protocol's unit enumerations: each value is its wire name, read as a
// text or as a one-entry object whose value is null or empty.

#include "velvary/protocol/record.hpp"

#include <array>
#include <cstdint>
#include <string_view>

namespace velvary::protocol {

// The enumerators have no explicit numbers, so they count from 0 and double as indexes into
// `names`: next_game is 2 and names[2] is "next_game". Inserting or reordering on one side only
// would shift the texts of the values after it, and it would still compile.
enum class VoteOption : std::uint8_t { replay, skip, next_game, quit };
enum class ClientRole : std::uint8_t { game, lobby, overlay };
enum class PresenceState : std::uint8_t { active, warning, sleeping };
enum class PlayWith : std::uint8_t { controller, phone, controller_and_phone, controller_or_phone };
enum class SettingScope : std::uint8_t { party, player };
enum class SettingsAction : std::uint8_t { set, undo, keep };
enum class GameIssueKind : std::uint8_t { closed, disconnected, exited_unexpectedly, failed_to_start, startup_timeout };
// Some names, such as controller, phone and game, also occur in other enumerations here. Scoped
// enumerations keep them apart, and the same text may stand for a different value in each.
enum class ActivityKind : std::uint8_t {
    joined,
    left,
    profile,
    controller,
    phone,
    game_started,
    round,
    setting,
    action,
    game,
};
enum class SessionPhase : std::uint8_t { created, preparing, ready, running, paused, finished, disposed };
enum class InstallState : std::uint8_t { queued, downloading, verifying, extracting, installed, failed };
enum class MediaAction : std::uint8_t { play_pause, next_track, previous_track, resume };

// The specialisations have to stand above the readers, because one declared after its first use in
// a template would be an error.
template <>
struct EnumOf<VoteOption> {
    // The size is written out and must equal the number of enumerators. Too many texts do not
    // compile, but too few do, and leave empty names at the end.
    static constexpr std::array<std::string_view, 4> names{"replay", "skip", "next_game", "quit"};
};
template <>
struct EnumOf<ClientRole> {
    static constexpr std::array<std::string_view, 3> names{"game", "lobby", "overlay"};
};
template <>
struct EnumOf<PresenceState> {
    static constexpr std::array<std::string_view, 3> names{"active", "warning", "sleeping"};
};
template <>
struct EnumOf<PlayWith> {
    static constexpr std::array<std::string_view, 4> names{"controller", "phone", "controller_and_phone",
                                                           "controller_or_phone"};
};
template <>
struct EnumOf<SettingScope> {
    static constexpr std::array<std::string_view, 2> names{"party", "player"};
};
template <>
struct EnumOf<SettingsAction> {
    static constexpr std::array<std::string_view, 3> names{"set", "undo", "keep"};
};
template <>
struct EnumOf<GameIssueKind> {
    static constexpr std::array<std::string_view, 5> names{"closed", "disconnected", "exited_unexpectedly",
                                                           "failed_to_start", "startup_timeout"};
};
template <>
struct EnumOf<ActivityKind> {
    // The texts are laid out in columns but still count row by row: "game_started" is entry 5 and
    // "game" is entry 9, as in ActivityKind.
    static constexpr std::array<std::string_view, 10> names{"joined", "left",         "profile", "controller",
                                                            "phone",  "game_started", "round",   "setting",
                                                            "action", "game"};
};
template <>
struct EnumOf<SessionPhase> {
    static constexpr std::array<std::string_view, 7> names{"created", "preparing", "ready",   "running",
                                                           "paused",  "finished",  "disposed"};
};
template <>
struct EnumOf<InstallState> {
    static constexpr std::array<std::string_view, 6> names{"queued",     "downloading", "verifying",
                                                           "extracting", "installed",   "failed"};
};
template <>
struct EnumOf<MediaAction> {
    static constexpr std::array<std::string_view, 4> names{"play_pause", "next_track", "previous_track", "resume"};
};

// These readers only fix the type and pass the result on unchanged, errors included. A new
// enumeration needs its EnumOf specialisation before a reader like these can work.
inline Result<VoteOption> read_vote_option(const Value& node) { return read<VoteOption>(node); }
inline Result<ClientRole> read_client_role(const Value& node) { return read<ClientRole>(node); }
inline Result<PresenceState> read_presence_state(const Value& node) { return read<PresenceState>(node); }
inline Result<PlayWith> read_play_with(const Value& node) { return read<PlayWith>(node); }
inline Result<SettingScope> read_setting_scope(const Value& node) { return read<SettingScope>(node); }
inline Result<SettingsAction> read_settings_action(const Value& node) { return read<SettingsAction>(node); }
inline Result<GameIssueKind> read_game_issue_kind(const Value& node) { return read<GameIssueKind>(node); }
inline Result<ActivityKind> read_activity_kind(const Value& node) { return read<ActivityKind>(node); }
inline Result<SessionPhase> read_session_phase(const Value& node) { return read<SessionPhase>(node); }
inline Result<InstallState> read_install_state(const Value& node) { return read<InstallState>(node); }
inline Result<MediaAction> read_media_action(const Value& node) { return read<MediaAction>(node); }

}  // namespace velvary::protocol
