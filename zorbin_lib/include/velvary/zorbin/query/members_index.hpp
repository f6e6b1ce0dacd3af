#pragma once
// Keys of members_index_v6: the filter's 16-byte digest, the member's sort
// segment, 0x00 0x00, the member's subject. Sort segments are built so that
// the byte order of keys is the order of the members: no value, Booleans,
// numbers, then lower-cased texts.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velvary/zorbin/error.hpp"
#include "velvary/zorbin/query/query_filter.hpp"
#include "velvary/zorbin/resource.hpp"
#include "velvary/zorbin/storelike.hpp"
#include "velvary/zorbin/values.hpp"

namespace velvary::zorbin {

inline constexpr std::uint8_t sort_tag_none = 0x05;
inline constexpr std::uint8_t sort_tag_boolean = 0x10;
inline constexpr std::uint8_t sort_tag_number = 0x20;
inline constexpr std::uint8_t sort_tag_text = 0x30;
// Texts are cut to this many bytes (at a character boundary) before lower-casing.
inline constexpr std::size_t sort_text_max_bytes = 120;

using FilterDigest = std::array<std::uint8_t, 16>;

// The first 16 bytes of the BLAKE3 hash of the stored form.
FilterDigest filter_digest(std::span<const std::uint8_t> encoded_filter);

Bytes encode_sort_value(const std::optional<Value>& value);
// The property's value, for sortOrder falling back to createdAt, else no value.
Bytes sort_value_for_resource(const Resource& resource, std::string_view property);

// The key of one member (a leading "did:qv:" of the subject becomes "zorbin:").
Result<Bytes> members_key(const QueryFilter& filter, std::string_view subject, std::span<const std::uint8_t> sort_segment);
// Appends the insert (or, with remove, the delete) of the member's key.
Result<void> update_indexed_member(const QueryFilter& filter, std::string_view subject,
                                   std::span<const std::uint8_t> sort_segment, bool remove,
                                   std::vector<StorageOp>& batch);

struct MembersKey {
    std::span<const std::uint8_t> digest;
    std::span<const std::uint8_t> sort_segment;
    std::string_view subject;
};
struct OwnedMembersKey {
    FilterDigest digest;
    std::string subject;
};
Result<MembersKey> parse_members_key(std::span<const std::uint8_t> key);
Result<OwnedMembersKey> parse_members_key_owned(std::span<const std::uint8_t> key);

}  // namespace velvary::zorbin
