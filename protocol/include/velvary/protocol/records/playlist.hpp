#pragma once
// The evening's playlist and the vote that opens after every finished round.

#include "velvary/protocol/enums.hpp"
#include "velvary/protocol/record.hpp"
#include "velvary/protocol/records/player.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velvary::protocol {

namespace kind {

// The playlist's positions and counts: any JSON number without a fraction from
// 0 to 2^64, so that clients holding every number as a double can send them.
// The value passes through a double (neighbouring values above 2^53 collapse)
// and 2^64 saturates to the largest u64.
struct WholeNumber {
    using type = std::uint64_t;
    static Result<type> read(const Value& node);
    static void write(std::string& out, type value) { write_u64(out, value); }
};

// The web codecs' whole numbers: a JSON integer from 0 to 2^64 - 1 is that
// count exactly; any other number is read as WholeNumber reads it (a float
// that is whole and at most 2^64, 2^64 giving the largest u64).
struct ExactWholeNumber {
    using type = std::uint64_t;
    static Result<type> read(const Value& node);
    static void write(std::string& out, type value) { write_u64(out, value); }
};

}  // namespace kind

// A playlist read with exact_whole_numbers takes its counts exactly.
template <>
struct ReadFrom<kind::WholeNumber, OptionSource> {
    static Result<std::uint64_t> read(const OptionSource& source) {
        if (source.options.exact_whole_numbers) return kind::ExactWholeNumber::read(source.node);
        return kind::WholeNumber::read(source.node);
    }
};

struct PlaylistEntry {
    std::string game;
    std::string title;

    friend bool operator==(const PlaylistEntry&, const PlaylistEntry&) = default;
};

template <>
struct RecordOf<PlaylistEntry> {
    static constexpr std::string_view expecting = "struct PlaylistEntry";
    static constexpr auto fields = std::tuple{
        field("game", &PlaylistEntry::game, Read::required),
        field("title", &PlaylistEntry::title, Read::required),
    };
};

struct PlaylistSnapshot {
    std::vector<PlaylistEntry> entries;
    // Index in `entries` of the game started last.
    std::optional<std::uint64_t> current;
    // How many entries after the current one (from the first without one) players queued.
    std::uint64_t queued = 0;

    // The party refuses a move or removal whose expected playlist differs from its own by this.
    friend bool operator==(const PlaylistSnapshot&, const PlaylistSnapshot&) = default;
};

template <>
struct RecordOf<PlaylistSnapshot> {
    static constexpr std::string_view expecting = "struct PlaylistSnapshot";
    static constexpr auto fields = std::tuple{
        field("entries", &PlaylistSnapshot::entries, Read::required),
        field<kind::Optional<kind::WholeNumber>>("current", &PlaylistSnapshot::current, Read::optional,
                                                 Write::omit_absent),
        field<kind::WholeNumber>("queued", &PlaylistSnapshot::queued, Read::defaulted),
    };
};

using VotePosition = std::pair<PlayerId, VoteOption>;

struct VoteSnapshot {
    bool open = false;
    // Kept in the order given; the party writes one per player, ascending by id.
    std::vector<VotePosition> positions;
    std::optional<VoteOption> decided;

    friend bool operator==(const VoteSnapshot&, const VoteSnapshot&) = default;
};

template <>
struct RecordOf<VoteSnapshot> {
    static constexpr std::string_view expecting = "struct VoteSnapshot";
    static constexpr auto fields = std::tuple{
        field("open", &VoteSnapshot::open, Read::defaulted),
        field("positions", &VoteSnapshot::positions, Read::required),
        field("decided", &VoteSnapshot::decided, Read::optional, Write::omit_absent),
    };
};

inline Result<PlaylistEntry> read_playlist_entry(const Value& node) { return read<PlaylistEntry>(node); }
inline Result<std::vector<PlaylistEntry>> read_playlist_entry_list(const Value& node) {
    return read<std::vector<PlaylistEntry>>(node);
}
inline Result<PlaylistSnapshot> read_playlist_snapshot(const Value& node) { return read<PlaylistSnapshot>(node); }
inline Result<VotePosition> read_vote_position(const Value& node) { return read<VotePosition>(node); }
inline Result<VoteSnapshot> read_vote_snapshot(const Value& node) { return read<VoteSnapshot>(node); }

}  // namespace velvary::protocol
