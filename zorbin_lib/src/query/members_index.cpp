/*
 * Builds and reads the keys of the member index, where byte order of the keys is the sort order of
 * a query's results. A key joins a 16-byte filter digest, a tagged sort segment, two zero bytes
 * and the subject, so members of one filter lie together in sorted order. Encoding and parsing
 * depend on the same layout and must change together, and keys already stored would no longer
 * match a changed one.
 */
#include "velvary/zorbin/query/members_index.hpp"

#include <cmath>
#include <cstring>

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "velvary/protocol/utf8.hpp"
#include "velvary/zorbin/blake3.hpp"
#include "velvary/zorbin/binary.hpp"
#include "velvary/zorbin/db/tables.hpp"
#include "velvary/zorbin/log.hpp"
#include "velvary/zorbin/subject.hpp"

namespace velvary::zorbin {

namespace {

constexpr std::string_view kTarget = "zorbin_lib::db::query_index";

void push_order_preserving(Bytes& out, double number) {
    std::uint64_t bits;
    std::memcpy(&bits, &number, sizeof bits);
    // Makes unsigned byte order follow numeric order. Positives get the sign bit set and negatives
    // have all bits inverted: 1.0 starts BF F0, -1.0 starts 40 0F and -2.0 starts 3F FF, so they
    // sort -2, -1, 1. The bytes then go out highest first.
    bits = (bits >> 63) ? ~bits : bits ^ (std::uint64_t{1} << 63);
    for (int k = 7; k >= 0; --k) out.push_back(static_cast<std::uint8_t>(bits >> (8 * k)));
}

// The longest prefix of at most `max` bytes that ends on a character boundary.
std::string_view cut_at_boundary(std::string_view text, std::size_t max) {
    // Steps back over continuation bytes: "aé" takes 3 bytes, and cutting it to 2 yields "a"
    // rather than half a character.
    if (text.size() <= max) return text;
    std::size_t end = max;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

// Full Unicode lower-casing, final sigma included.
std::string lower_case(std::string_view text) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // The root locale keeps keys independent of the machine's language settings, which could
    // otherwise lower-case the same text differently.
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

bool valid_utf8(std::string_view text, std::string& fault) {
    auto found = utf8_fault(text);
    if (found) fault = std::move(*found);
    return !found;
}

}  // namespace

FilterDigest filter_digest(std::span<const std::uint8_t> encoded_filter) {
    auto hash = Blake3().update(encoded_filter).finalize();
    FilterDigest out;
    // Keeps just the leading bytes of the hash, as many as the digest type holds.
    std::copy_n(hash.begin(), out.size(), out.begin());
    return out;
}

// The leading tag groups values by type. Integers, timestamps and floats share one tag and one
// double encoding, so they sort among each other; integers beyond 2^53 may share a segment.
Bytes encode_sort_value(const std::optional<Value>& value) {
    Bytes out;
    if (!value) {
        out.push_back(sort_tag_none);
        return out;
    }
    if (const auto* b = value->get_if<Value::Kind::Boolean>()) {
        out = {sort_tag_boolean, static_cast<std::uint8_t>(*b ? 1 : 0)};
        return out;
    }
    if (const auto* i = value->get_if<Value::Kind::Integer>()) {
        out.push_back(sort_tag_number);
        push_order_preserving(out, static_cast<double>(*i));
        return out;
    }
    if (const auto* t = value->get_if<Value::Kind::Timestamp>()) {
        out.push_back(sort_tag_number);
        push_order_preserving(out, static_cast<double>(*t));
        return out;
    }
    if (const auto* f = value->get_if<Value::Kind::Float>()) {
        out.push_back(sort_tag_number);
        push_order_preserving(out, *f);
        return out;
    }
    out.push_back(sort_tag_text);
    const std::string text = encode_index_value(*value);
    // The cut comes before lower-casing, which can lengthen the text, so the segment may exceed
    // the limit.
    for (char c : lower_case(cut_at_boundary(text, sort_text_max_bytes))) {
        out.push_back(static_cast<std::uint8_t>(c));
        // Escapes a zero byte as 00 FF, so that 00 00 can only be the terminator. It also sorts
        // "a" before "a" followed by a zero byte.
        if (c == '\0') out.push_back(0xFF);
    }
    return out;
}

Bytes sort_value_for_resource(const Resource& resource, std::string_view property) {
    if (auto value = resource.get(property)) return encode_sort_value(*value);
    // Just sortOrder has this fallback; other missing properties get the segment for no value.
    if (property == property_url("sortOrder")) {
        if (auto created = resource.get(property_url("createdAt"))) return encode_sort_value(*created);
    }
    return encode_sort_value(std::nullopt);
}

Result<Bytes> members_key(const QueryFilter& filter, std::string_view subject,
                          std::span<const std::uint8_t> sort_segment) {
    auto encoded = filter.encode();
    if (!encoded) return std::unexpected(encoded.error());
    const FilterDigest digest = filter_digest(*encoded);
    const std::string text = normalize_did_subject(subject);
    Bytes key(digest.begin(), digest.end());
    key.insert(key.end(), sort_segment.begin(), sort_segment.end());
    // The terminator follows segments of every type, including those of fixed length.
    key.push_back(0x00);
    key.push_back(0x00);
    key.insert(key.end(), text.begin(), text.end());
    return key;
}

Result<void> update_indexed_member(const QueryFilter& filter, std::string_view subject,
                                   std::span<const std::uint8_t> sort_segment, bool remove,
                                   std::vector<StorageOp>& batch) {
    log_event(spdlog::level::debug, kTarget,
              fmt::format("update_indexed_member: subject={}, delete={}, filter={}", subject, remove, filter.debug()));
    auto key = members_key(filter, subject, sort_segment);
    if (!key) return std::unexpected(key.error());
    const auto table = db::id(db::StorageTable::members_index_v6);
    // The value is empty because the key holds all there is to know. A removal must therefore
    // rebuild exactly the same key, down to the sort segment.
    batch.push_back(remove ? StorageOp::remove(table, std::move(*key)) : StorageOp::put(table, std::move(*key), Bytes{}));
    return {};
}

Result<MembersKey> parse_members_key(std::span<const std::uint8_t> key) {
    // Byte 16 is the tag, so at least 17 bytes are needed to read it.
    if (key.size() <= 16) return fail("QueryMembers key too short");
    const std::uint8_t tag = key[16];
    std::size_t segment = 0;  // length of the sort segment, tag included
    switch (tag) {
        // Segments other than text have a fixed length and must not be scanned for a terminator:
        // the number 0.0 is itself full of zero bytes.
        case sort_tag_none: segment = 1; break;
        case sort_tag_boolean: segment = 2; break;
        case sort_tag_number: segment = 9; break;
        case sort_tag_text: {
            if (key.size() < 19) return fail("QueryMembers key: unterminated string sort segment");
            std::size_t i = 17;
            for (;;) {
                if (i >= key.size()) return fail("QueryMembers key: unterminated string sort segment");
                if (key[i] != 0x00) {
                    ++i;
                    continue;
                }
                if (i + 1 >= key.size()) return fail("QueryMembers key: unterminated string sort segment");
                if (key[i + 1] == 0x00) break;
                // Skips the zero together with its escape byte; stepping by one could mistake
                // parts of neighbouring pairs for the terminator.
                i += 2;
            }
            // For the text "ab" the scan stops at i = 19, so the segment is 3 bytes with its tag
            // and the subject starts at 21.
            segment = i - 16;
            break;
        }
        default: return fail(fmt::format("QueryMembers key: unknown sort tag {:#x}", tag));
    }
    if (tag != sort_tag_text) {
        // The length test comes first and guards the two reads after it.
        if (key.size() - 16 < segment + 2 || key[16 + segment] != 0x00 || key[17 + segment] != 0x00) {
            return fail("QueryMembers key: missing sort terminator");
        }
    }
    auto rest = key.subspan(16 + segment + 2);
    std::string_view subject(reinterpret_cast<const char*>(rest.data()), rest.size());
    std::string fault;
    if (!valid_utf8(subject, fault)) return fail("Can't parse subject in members_key: " + fault);
    // The result consists of views into the key, with escapes still in the sort segment, so the
    // key's bytes must outlive it.
    return MembersKey{key.subspan(0, 16), key.subspan(16, segment), subject};
}

// For callers that keep the result longer than the key: digest and subject are copied, and the
// sort segment is left out.
Result<OwnedMembersKey> parse_members_key_owned(std::span<const std::uint8_t> key) {
    auto parsed = parse_members_key(key);
    if (!parsed) return std::unexpected(parsed.error());
    OwnedMembersKey out;
    std::copy_n(parsed->digest.begin(), out.digest.size(), out.digest.begin());
    out.subject = std::string(parsed->subject);
    return out;
}

}  // namespace velvary::zorbin
