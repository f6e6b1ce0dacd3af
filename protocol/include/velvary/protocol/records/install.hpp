/*
 * Describes the progress of an install and the state of media playback as two independent records,
 * each a struct with the key table that reads and writes it. PartySnapshot holds a list of the
 * first and at most one of the second.
 */
#pragma once
// Background installs of catalogue games and the music the host's media player plays.

#include "velvary/protocol/enums.hpp"
#include "velvary/protocol/record.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace velvary::protocol {

struct InstallStatus {
    std::string game;
    std::string title;
    // The initial value serves records built in code. A record being read has to name its state,
    // so a missing key is not taken for queued.
    InstallState state = InstallState::queued;
    std::optional<std::uint8_t> percent;
    // For `failed`, the failure's message.
    std::optional<std::string> label;

    friend bool operator==(const InstallStatus&, const InstallStatus&) = default;
};

template <>
struct RecordOf<InstallStatus> {
    static constexpr std::string_view expecting = "struct InstallStatus";
    static constexpr auto fields = std::tuple{
        field("game", &InstallStatus::game, Read::required),
        field("title", &InstallStatus::title, Read::required),
        field("state", &InstallStatus::state, Read::required),
        field("percent", &InstallStatus::percent, Read::optional, Write::omit_absent),
        field("label", &InstallStatus::label, Read::optional, Write::omit_absent),
    };
};

struct NowPlaying {
    std::string title;
    std::string artist;
    // False still belongs to a present record with a title and a source, which differs from
    // PartySnapshot having no now_playing at all.
    bool playing = false;
    // The host's name for the playing application; media commands go back through it.
    std::string source;

    friend bool operator==(const NowPlaying&, const NowPlaying&) = default;
};

template <>
struct RecordOf<NowPlaying> {
    static constexpr std::string_view expecting = "struct NowPlaying";
    static constexpr auto fields = std::tuple{
        field("title", &NowPlaying::title, Read::required),
        field("artist", &NowPlaying::artist, Read::defaulted, Write::omit_empty),
        field("playing", &NowPlaying::playing, Read::required),
        field("source", &NowPlaying::source, Read::required),
    };
};

}  // namespace velvary::protocol
