/*
 * Decodes one stored record from a binary reader, taking either an array in the shape's field
 * order or a map keyed by field name or position. The values themselves are decoded by the
 * caller's callback, so this code handles only the framing, the key matching and one given flag
 * per field. The flags and the array-or-map form are what the required-field check works from, and
 * the form decides which error it reports.
 */
#include "velvary/zorbin/query/stored_record.hpp"

#include <fmt/format.h>

namespace velvary::zorbin {

namespace {

// The view borrows the item's bytes and must not outlive them.
std::string_view as_text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// A map key as a field position; nothing for a key that names no field.
json::Result<std::optional<std::size_t>> field_of_key(const BinaryItem& key, const StoredRecordShape& shape) {
    switch (key.type) {
        case BinaryItem::Type::string:
        case BinaryItem::Type::binary:
            for (std::size_t i = 0; i < shape.fields.size(); ++i) {
                // Names are compared byte for byte, so a string key and a bin key with the same
                // bytes pick the same field.
                if (shape.fields[i] == as_text(key.data)) return i;
            }
            return std::optional<std::size_t>{};
        case BinaryItem::Type::unsigned_int:
            // A position comes in an unsigned form only: 0xD0 0x00 names no
            // field and is refused like any other key of the wrong kind.
            if (key.signed_form) break;
            // With three fields, key 2 is the last one, while key 3 yields an empty optional and
            // its value is skipped instead of failing the record.
            if (key.u < shape.fields.size()) return static_cast<std::size_t>(key.u);
            return std::optional<std::size_t>{};
        default: break;
    }
    return std::unexpected(BinaryReader::invalid_type(key, "field identifier"));
}

}  // namespace

json::Result<StoredRecordRead> read_stored_record(BinaryReader& reader, const StoredRecordShape& shape,
                                                  const StoredFieldReader& read_field) {
    auto head = reader.next();
    if (!head) return std::unexpected(head.error());
    StoredRecordRead out;
    // One flag per field of the shape, all false, so check_required_fields can index them even
    // after a short array or an empty map.
    out.given.assign(shape.fields.size(), false);
    if (head->type == BinaryItem::Type::binary) {
        // A bin is a list of one-byte integers: no field takes one.
        out.array_form = true;
        // An empty bin reads as an empty array: no field is given, and a required one is then
        // reported as a length error.
        if (head->data.empty()) return out;
        // The first byte goes into the error as an integer: a bin starting with 0x07 is reported
        // as 7.
        return std::unexpected(
            json::invalid_type(json::Value(static_cast<std::uint64_t>(head->data[0])), shape.first_expected));
    }
    if (head->type == BinaryItem::Type::array) {
        out.array_form = true;
        if (auto e = reader.enter(); !e) return std::unexpected(e.error());
        const std::size_t n = head->count;
        // A short array passes here: two elements for four fields set flags 0 and 1, and the other
        // two are left to check_required_fields.
        for (std::size_t i = 0; i < n && i < shape.fields.size(); ++i) {
            if (auto r = read_field(i, reader); !r) return std::unexpected(r.error());
            out.given[i] = true;
        }
        // Checked after the known fields are read, so a bad value among them is reported ahead of
        // the wrong length.
        if (n > shape.fields.size()) {
            return std::unexpected(
                json::error(fmt::format("array had incorrect length, expected {}", shape.fields.size())));
        }
        reader.leave();
        return out;
    }
    if (head->type == BinaryItem::Type::map) {
        if (auto e = reader.enter(); !e) return std::unexpected(e.error());
        for (std::size_t k = 0; k < head->count; ++k) {
            auto key = reader.next();
            if (!key) return std::unexpected(key.error());
            auto field = field_of_key(*key, shape);
            if (!field) return std::unexpected(field.error());
            // The value has to be consumed along with its unknown key, or the next round would
            // read that value as a key.
            if (!*field) {
                if (auto s = reader.skip_value(); !s) return std::unexpected(s.error());
                continue;
            }
            // Names and positions share the flags, so if field 0 is called "a", the keys "a" and 0
            // in one map are duplicates. The test runs before the value is read.
            if (out.given[**field]) return std::unexpected(json::duplicate_field(shape.fields[**field]));
            if (auto r = read_field(**field, reader); !r) return std::unexpected(r.error());
            out.given[**field] = true;
        }
        reader.leave();
        return out;
    }
    return std::unexpected(BinaryReader::invalid_type(*head, shape.type_name));
}

json::Result<void> check_required_fields(const StoredRecordRead& read, const StoredRecordShape& shape,
                                         std::span<const bool> required) {
    // Needs a read made with the same shape, and one entry in required for each of its fields. The
    // first gap in field order is the one reported.
    for (std::size_t i = 0; i < shape.fields.size(); ++i) {
        if (read.given[i] || !required[i]) continue;
        // The index doubles as the length: when fields 0 and 1 were given and field 2 is required,
        // the reported length is 2.
        if (read.array_form) return std::unexpected(json::invalid_length(i, shape.length_name));
        return std::unexpected(json::missing_field(shape.fields[i]));
    }
    return {};
}

json::Result<std::optional<std::string>> read_optional_stored_text(BinaryReader& reader) {
    // 0xC0 is nil in MessagePack. The marker is only peeked at, so any other item is still whole
    // for read_string, which rejects what is not text.
    if (reader.peek_marker() == std::uint8_t{0xC0}) {
        (void)reader.next();
        return std::optional<std::string>{};
    }
    auto text = reader.read_string();
    if (!text) return std::unexpected(text.error());
    return std::optional<std::string>{std::move(*text)};
}

}  // namespace velvary::zorbin
