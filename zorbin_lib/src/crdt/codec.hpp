#pragma once
// The binary blob format of Quilt documents (internal to the engine).
//
//   "QUIL"  format version (1 byte)  kind (1 byte)  checksum (8 bytes)  header  changes
//
// The checksum is the first 8 bytes of the BLAKE3 hash of everything after it.
// Integers are LEB128 varints (signed ones zigzag); texts and byte strings
// carry their length first. Every count is checked against the bytes left
// before anything is reserved.

#include <cstdint>
#include <span>
#include <vector>

#include "velvary/zorbin/crdt/document.hpp"

namespace velvary::zorbin::crdt::codec {

inline constexpr std::uint8_t format_version = 1;

std::vector<std::uint8_t> encode_blob(BlobKind kind, const std::vector<Change>& changes);

struct DecodedBlob {
    BlobMeta meta;
    std::vector<Change> changes;
};
// Checks the checksum and reads everything.
Result<DecodedBlob> decode_blob(std::span<const std::uint8_t> blob);
Result<BlobMeta> decode_meta(std::span<const std::uint8_t> blob);

}  // namespace velvary::zorbin::crdt::codec
