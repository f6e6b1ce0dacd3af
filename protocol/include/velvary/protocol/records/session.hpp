/*
 * Describes a session from the outside: its identity and phase, the times and rounds measured for
 * it, and an optional performance sample. The records nest, PerformanceSample inside
 * SessionDiagnostics inside SessionInfo, and PartySnapshot holds up to two SessionInfo values, the
 * active and the warm one. Equality runs through the whole nest, so a change in active_ms alone
 * makes two otherwise equal snapshots differ. GameIssue stands apart and refers to its game by id.
 */
#pragma once
// A game session as the party shows it, what the party measured of it, the
// frame-time sample a game reports, and games whose process or connection was lost.

#include "velvary/protocol/enums.hpp"
#include "velvary/protocol/record.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace velvary::protocol {

using SessionId = json::Uuid;

// Holds raw totals, so a rate has to be derived: 600 frames over an elapsed_us of 10000000 is 60
// frames per second. A default sample has elapsed_us 0, which must be ruled out before dividing.
struct PerformanceSample {
    std::uint64_t frames = 0;
    std::uint64_t elapsed_us = 0;
    std::uint64_t slow_frames = 0;
    std::uint64_t max_frame_us = 0;
    std::string cpu;
    std::string gpu;
    std::string os;
    std::uint64_t memory_mib = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    friend bool operator==(const PerformanceSample&, const PerformanceSample&) = default;
};

// The four frame figures are required, while the machine details may be missing. A missing one
// reads as an empty text or 0, so take those values as unknown.
template <>
struct RecordOf<PerformanceSample> {
    static constexpr std::string_view expecting = "struct PerformanceSample";
    static constexpr auto fields = std::tuple{
        field("frames", &PerformanceSample::frames, Read::required),
        field("elapsed_us", &PerformanceSample::elapsed_us, Read::required),
        field("slow_frames", &PerformanceSample::slow_frames, Read::required),
        field("max_frame_us", &PerformanceSample::max_frame_us, Read::required),
        field("cpu", &PerformanceSample::cpu, Read::defaulted),
        field("gpu", &PerformanceSample::gpu, Read::defaulted),
        field("os", &PerformanceSample::os, Read::defaulted),
        field("memory_mib", &PerformanceSample::memory_mib, Read::defaulted),
        field("width", &PerformanceSample::width, Read::defaulted),
        field("height", &PerformanceSample::height, Read::defaulted),
    };
};

struct SessionDiagnostics {
    std::uint64_t active_ms = 0;
    std::uint64_t paused_ms = 0;
    std::uint64_t rounds_reported = 0;
    // Absent means unknown, never zero frames.
    std::optional<PerformanceSample> performance;

    friend bool operator==(const SessionDiagnostics&, const SessionDiagnostics&) = default;
};

// Times and rounds are required once a diagnostics record is present; only the sample may be
// missing.
template <>
struct RecordOf<SessionDiagnostics> {
    static constexpr std::string_view expecting = "struct SessionDiagnostics";
    static constexpr auto fields = std::tuple{
        field("active_ms", &SessionDiagnostics::active_ms, Read::required),
        field("paused_ms", &SessionDiagnostics::paused_ms, Read::required),
        field("rounds_reported", &SessionDiagnostics::rounds_reported, Read::required),
        field("performance", &SessionDiagnostics::performance, Read::optional, Write::omit_absent),
    };
};

struct SessionInfo {
    SessionId id;
    std::string game;
    SessionPhase phase = SessionPhase::created;
    // May be missing on reading, which gives zero times, zero rounds and no performance sample.
    SessionDiagnostics diagnostics;
    // Absent means no progress is given, whereas 0 is a real value that is written. The type
    // itself admits values up to 255.
    std::optional<std::uint8_t> progress;
    std::optional<std::string> progress_label;

    friend bool operator==(const SessionInfo&, const SessionInfo&) = default;
};

template <>
struct RecordOf<SessionInfo> {
    static constexpr std::string_view expecting = "struct SessionInfo";
    static constexpr auto fields = std::tuple{
        field("id", &SessionInfo::id, Read::required),
        field("game", &SessionInfo::game, Read::required),
        field("phase", &SessionInfo::phase, Read::required),
        field("diagnostics", &SessionInfo::diagnostics, Read::defaulted),
        field("progress", &SessionInfo::progress, Read::optional, Write::omit_absent),
        field("progress_label", &SessionInfo::progress_label, Read::optional, Write::omit_absent),
    };
};

struct GameIssue {
    std::string game;
    // The key is required on reading, so closed is only the starting value of an issue built in
    // code and never stands in for a missing kind.
    GameIssueKind kind = GameIssueKind::closed;

    friend bool operator==(const GameIssue&, const GameIssue&) = default;
};

template <>
struct RecordOf<GameIssue> {
    static constexpr std::string_view expecting = "struct GameIssue";
    static constexpr auto fields = std::tuple{
        field("game", &GameIssue::game, Read::required),
        field("kind", &GameIssue::kind, Read::required),
    };
};

}  // namespace velvary::protocol
