#pragma once
// The binary blob format of Quilt documents (internal to the engine).
//
//   "QUIL"  format version (1 byte)  kind (1 byte)  checksum (8 bytes)  header  changes
//
// Version 2 puts a folded state between the header and the changes: every
// container's entries with the stamps that decide merges, the version and
// frontiers it stands for and what is kept of its changes (the first and the
// latest). It is what keeps a document's stored form the size of its state
// rather than of its history. Documents without a folded state are still
// written as version 1.
//
// The checksum is the first 8 bytes of the BLAKE3 hash of everything after it.
// Integers are LEB128 varints (signed ones zigzag); texts and byte strings
// carry their length first. Every count is checked against the bytes left
// before anything is reserved.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "velvary/zorbin/crdt/document.hpp"

namespace velvary::zorbin::crdt::codec {

inline constexpr std::uint8_t format_version = 1;
inline constexpr std::uint8_t folded_format_version = 2;

// The order in which concurrent writes win and list items line up; peer and
// counter are the operation's id.
struct Stamp {
    Lamport lamport = 0;
    PeerId peer = 0;
    Counter counter = 0;
    OpId id() const { return OpId{peer, counter}; }
    friend auto operator<=>(const Stamp&, const Stamp&) = default;
};

struct MapEntry {
    Stamp stamp;
    bool deleted = false;
    Slot slot;
};

struct ListItem {
    Stamp stamp;
    Slot slot;
};

struct TextElem {
    Stamp stamp;
    std::optional<OpId> parent;
    std::string text;
};

struct TextState {
    std::map<OpId, TextElem> elems;
    // Children of each element (and of the start, under nullopt), newest first.
    std::map<std::optional<OpId>, std::vector<OpId>> children;
    std::set<OpId> deleted;
};

struct Containers {
    std::map<ContainerId, std::map<std::string, MapEntry>> maps;
    std::map<ContainerId, std::vector<ListItem>> lists;
    std::map<ContainerId, TextState> texts;
};

// A document's state with its history folded away: what merging with other
// documents needs (the stamps of every entry, deletions included) and no more.
struct FoldedState {
    VersionVector version;
    Frontiers frontiers;
    Lamport next_lamport = 0;
    std::uint32_t folded_changes = 0;
    std::optional<ChangeMeta> first;
    std::optional<ChangeMeta> latest;
    Containers containers;
};

std::vector<std::uint8_t> encode_blob(BlobKind kind, const std::vector<Change>& changes);
// With a folded state the blob is written in version 2.
std::vector<std::uint8_t> encode_blob(BlobKind kind, const FoldedState* folded, const std::vector<Change>& changes);
// The same, the changes given by pointer: a large history is not copied to be written.
std::vector<std::uint8_t> encode_blob(BlobKind kind, const FoldedState* folded, std::span<const Change* const> changes);

struct DecodedBlob {
    BlobMeta meta;
    std::optional<FoldedState> folded;
    std::vector<Change> changes;
};

// Checks the checksum and reads everything.
Result<DecodedBlob> decode_blob(std::span<const std::uint8_t> blob);
Result<BlobMeta> decode_meta(std::span<const std::uint8_t> blob);

}  // namespace velvary::zorbin::crdt::codec
