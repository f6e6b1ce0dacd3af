/*
 * Stores property values as MessagePack and reads them back. BinaryWriter and BinaryReader handle
 * the markers; above them, write_value and Value::deserialize_binary_payload choose the form of
 * each kind, calling each other's helpers recursively for nested resources. An enumeration with a
 * payload is a one-entry map from variant name to payload. Both sides count open containers
 * against the same limit, so the writer refuses what the reader could not take back. Errors are
 * returned as they occur, and a writer or reader that has failed is left in the middle of its
 * work.
 */
#include "velvary/zorbin/binary.hpp"

#include "velvary/protocol/utf8.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "velvary/zorbin/log.hpp"

namespace velvary::zorbin {

// Where a text stops being UTF-8, as "invalid utf-8 sequence of 1 bytes from index 3".
std::optional<std::string> utf8_fault(std::string_view text) {
    // Walks the text one sequence at a time, with ASCII bytes handled without a call. The result
    // is nullopt when the end is reached without a fault.
    for (std::size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        std::size_t bad = 0;
        std::size_t len = protocol::utf8_sequence(text, i, bad);
        if (len != 0) {
            i += len;
            continue;
        }
        // bad tells where the sequence breaks. If that is the end of the text, the sequence was
        // cut short rather than wrong. The minimum of 1 covers a byte that cannot begin a sequence
        // at all, where bad - i could be 0.
        if (bad >= text.size()) return fmt::format("incomplete utf-8 byte sequence from index {}", i);
        return fmt::format("invalid utf-8 sequence of {} bytes from index {}", std::max<std::size_t>(bad - i, 1), i);
    }
    return std::nullopt;
}

namespace {

template <typename T>
using JResult = json::Result<T>;

std::unexpected<json::Error> err(std::string message) { return std::unexpected(json::error(std::move(message))); }

// The order must follow SubResource::Kind, because positions in this list are cast to the
// enumeration and numeric variant indexes are checked against its size.
constexpr std::array<std::string_view, 2> kSubResourceNames = {"Nested", "Subject"};
// The order matches the array form that UnsupportedValue::serialize_binary writes, and
// read_unsupported uses the positions as slot numbers.
constexpr std::array<std::string_view, 2> kUnsupportedFields = {"value", "datatype"};
// Room reserved ahead for the elements of one container, whatever count the input declares.
constexpr std::size_t kReserveBytes = 1 << 20;

std::string_view as_text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Invalid sequences become U+FFFD, one per offending byte.
std::string lossy_text(std::span<const std::uint8_t> bytes) { return protocol::lossy_utf8(as_text(bytes)); }

std::optional<std::string> bytes_utf8_fault(std::span<const std::uint8_t> bytes) { return utf8_fault(as_text(bytes)); }

// An element takes at least one byte of input, so a count above the remaining bytes cannot be
// honest. A header announcing four billion elements with 10 bytes left reserves room for 10 at
// most; the vector still grows normally if the size cap was the limit.
template <typename T>
std::size_t reserve_for(std::size_t count, std::size_t remaining) {
    return std::min({count, remaining, kReserveBytes / sizeof(T)});
}

std::string describe_item(const BinaryItem& item) {
    using T = BinaryItem::Type;
    switch (item.type) {
        case T::nil: return "unit value";
        case T::boolean: return json::describe(json::Value(item.boolean));
        case T::unsigned_int: return json::describe(json::Value(item.u));
        case T::signed_int: return json::describe(json::Value(item.i));
        case T::float32:
        case T::float64: return json::describe(json::Value(item.f));
        case T::string: return "string " + json::describe_string(lossy_text(item.data));
        case T::binary: return "byte array";
        case T::array: return "sequence";
        case T::map: return "map";
        case T::extension: return "newtype struct";
        case T::reserved: return "reserved marker";
    }
    return "value";
}

// Picks the wording of type errors: a scalar of the wrong type is described by its value, whereas
// strings, containers and the rest are reported by their marker.
bool is_scalar(const BinaryItem& item) {
    using T = BinaryItem::Type;
    return item.type == T::nil || item.type == T::boolean || item.type == T::unsigned_int ||
           item.type == T::signed_int || item.type == T::float32 || item.type == T::float64;
}

json::Error wrong_marker(const BinaryItem& item) {
    return json::error("wrong msgpack marker " + BinaryReader::marker_name(item.marker));
}

// A variant identifier: a name (text or bin) or an index in an unsigned form.
template <typename ByName, typename ByIndex>
auto read_identifier(const BinaryItem& key, ByName by_name, ByIndex by_index) -> decltype(by_name(key.data)) {
    switch (key.type) {
        case BinaryItem::Type::string:
        case BinaryItem::Type::binary: return by_name(key.data);
        case BinaryItem::Type::unsigned_int:
            // A number that came in a signed form is refused as an index even when it is not
            // negative. The byte 01 or the pair CC 01 selects variant 1, but D0 01 falls through
            // to the error.
            if (!key.signed_form) return by_index(key.u);
            [[fallthrough]];
        default: return std::unexpected(BinaryReader::invalid_type(key, "variant identifier"));
    }
}

// The frame of an enumeration that carries a payload: a one-entry map whose
// key names the variant. Anything else is a bare identifier, which names a
// variant without its payload. Frames cost no nesting budget.
template <typename Kind, typename ByName, typename ByIndex>
JResult<Kind> read_envelope(BinaryReader& reader, ByName by_name, ByIndex by_index) {
    auto head = reader.next();
    if (!head) return std::unexpected(head.error());
    if (head->type == BinaryItem::Type::map) {
        // A frame holds exactly one variant, so an empty map or one with several entries is
        // refused before its key is read.
        if (head->count != 1) return err(fmt::format("array had incorrect length, expected {}", head->count));
        auto key = reader.next();
        if (!key) return std::unexpected(key.error());
        return read_identifier(*key, by_name, by_index);
    }
    // The identifier is looked up even though a bare one is refused anyway, so an unknown name
    // gets its own error instead of the one about a missing payload.
    auto kind = read_identifier(*head, by_name, by_index);
    if (!kind) return std::unexpected(kind.error());
    return err("invalid type: unit variant, expected newtype variant");
}

// Compares raw bytes with the known names first. A name that matches none goes to
// variant_from_name as lossy text, since its bytes need not be valid UTF-8.
JResult<Value::Kind> value_kind_by_name(std::span<const std::uint8_t> name) {
    for (std::size_t i = 0; i < Value::variant_count; ++i) {
        if (Value::variant_name(static_cast<Value::Kind>(i)) == as_text(name)) return static_cast<Value::Kind>(i);
    }
    return Value::variant_from_name(lossy_text(name));
}

JResult<Value::Kind> value_kind_by_index(std::uint64_t index) { return Value::variant_from_index(index); }

JResult<SubResource::Kind> sub_resource_kind_by_index(std::uint64_t index) {
    if (index < kSubResourceNames.size()) return static_cast<SubResource::Kind>(index);
    return std::unexpected(json::invalid_value(json::Value(index), "variant index 0 <= i < 2"));
}

// Closes a container whose reader wanted `read` of its `count` elements.
JResult<void> all_read(std::size_t read, std::size_t count) {
    if (read != count) return err(fmt::format("array had incorrect length, expected {}", read));
    return {};
}

// Accepts a bin, which is copied whole, or an array of integers from 0 to 255, the form
// write_value produces. An element of 300 is an invalid value. Only the array uses up a nesting
// level.
JResult<Bytes> read_byte_list(BinaryReader& reader) {
    auto head = reader.next();
    if (!head) return std::unexpected(head.error());
    if (head->type == BinaryItem::Type::binary) return Bytes(head->data.begin(), head->data.end());
    if (head->type != BinaryItem::Type::array) return std::unexpected(BinaryReader::invalid_type(*head, "a sequence"));
    if (auto e = reader.enter(); !e) return std::unexpected(e.error());
    Bytes out;
    out.reserve(reserve_for<std::uint8_t>(head->count, reader.remaining()));
    for (std::size_t k = 0; k < head->count; ++k) {
        auto item = reader.next();
        if (!item) return std::unexpected(item.error());
        if (item->type == BinaryItem::Type::unsigned_int && item->u <= 255) {
            out.push_back(static_cast<std::uint8_t>(item->u));
        } else if (item->type == BinaryItem::Type::unsigned_int) {
            return std::unexpected(json::invalid_value(json::Value(item->u), "u8"));
        } else if (item->type == BinaryItem::Type::signed_int) {
            return std::unexpected(json::invalid_value(json::Value(item->i), "u8"));
        } else if (is_scalar(*item)) {
            return std::unexpected(BinaryReader::invalid_type(*item, "u8"));
        } else {
            return std::unexpected(wrong_marker(*item));
        }
    }
    reader.leave();
    return out;
}

// Reads tag and text in turn. A tag that occurs twice keeps the later text.
JResult<LocalizedText> read_localized_text(BinaryReader& reader) {
    auto head = reader.next();
    if (!head) return std::unexpected(head.error());
    if (head->type != BinaryItem::Type::map) return std::unexpected(BinaryReader::invalid_type(*head, "a map"));
    if (auto e = reader.enter(); !e) return std::unexpected(e.error());
    LocalizedText out;
    for (std::size_t k = 0; k < head->count; ++k) {
        auto tag = reader.read_string();
        if (!tag) return std::unexpected(tag.error());
        auto text = reader.read_string();
        if (!text) return std::unexpected(text.error());
        out.insert_or_assign(std::move(*tag), std::move(*text));
    }
    reader.leave();
    return out;
}

// Takes the two fields as an array in fixed order, which is what serialize_binary writes, or as a
// map keyed by field name or field index. The map may list them in any order and contain further
// keys; the array must have exactly two elements.
JResult<UnsupportedValue> read_unsupported(BinaryReader& reader) {
    auto head = reader.next();
    if (!head) return std::unexpected(head.error());
    constexpr std::string_view with_elements = "struct UnsupportedValue with 2 elements";
    if (head->type == BinaryItem::Type::binary) {
        // A bin is a sequence of one-byte integers, and a byte is no text.
        if (head->data.empty()) return std::unexpected(json::invalid_length(0, with_elements));
        return std::unexpected(json::invalid_type(json::Value(static_cast<std::uint64_t>(head->data[0])), "a string"));
    }
    if (head->type == BinaryItem::Type::array) {
        if (auto e = reader.enter(); !e) return std::unexpected(e.error());
        UnsupportedValue out;
        std::string* slots[] = {&out.value, &out.datatype};
        for (std::size_t k = 0; k < 2; ++k) {
            // Checked before each read, so a short array reports how many elements it had, 0 or 1,
            // instead of reading on into the bytes that follow it.
            if (k == head->count) return std::unexpected(json::invalid_length(k, with_elements));
            auto text = reader.read_string();
            if (!text) return std::unexpected(text.error());
            *slots[k] = std::move(*text);
        }
        if (auto done = all_read(2, head->count); !done) return std::unexpected(done.error());
        reader.leave();
        return out;
    }
    if (head->type != BinaryItem::Type::map) {
        return std::unexpected(BinaryReader::invalid_type(*head, "struct UnsupportedValue"));
    }
    if (auto e = reader.enter(); !e) return std::unexpected(e.error());
    std::optional<std::string> fields[2];
    for (std::size_t k = 0; k < head->count; ++k) {
        auto key = reader.next();
        if (!key) return std::unexpected(key.error());
        std::optional<std::size_t> slot;
        if (key->type == BinaryItem::Type::string || key->type == BinaryItem::Type::binary) {
            for (std::size_t f = 0; f < kUnsupportedFields.size(); ++f)
                if (as_text(key->data) == kUnsupportedFields[f]) slot = f;
        } else if (key->type == BinaryItem::Type::unsigned_int && !key->signed_form) {
            if (key->u < kUnsupportedFields.size()) slot = static_cast<std::size_t>(key->u);
        } else {
            return std::unexpected(BinaryReader::invalid_type(*key, "field identifier"));
        }
        // An unknown key is no error, but its value has to be consumed, or the next key would be
        // read from the middle of it.
        if (!slot) {
            if (auto skipped = reader.skip_value(); !skipped) return std::unexpected(skipped.error());
            continue;
        }
        // Refused here, unlike in the property and language maps, where the later entry replaces
        // the earlier one.
        if (fields[*slot]) return std::unexpected(json::duplicate_field(kUnsupportedFields[*slot]));
        auto text = reader.read_string();
        if (!text) return std::unexpected(text.error());
        fields[*slot] = std::move(*text);
    }
    // A field that never appeared is reported by name. After this loop both optionals are filled,
    // which the dereferences below depend on.
    for (std::size_t f = 0; f < kUnsupportedFields.size(); ++f)
        if (!fields[f]) return std::unexpected(json::missing_field(kUnsupportedFields[f]));
    reader.leave();
    return UnsupportedValue{std::move(*fields[0]), std::move(*fields[1])};
}

// How deep the reader may nest containers: its budget less one.
constexpr std::size_t kMaxDepth = BinaryReader::nesting_budget - 1;

// Raised while writing, so a value nested too deeply is turned away before it is stored and not
// discovered when it is read.
json::Error too_deep() {
    return json::error(fmt::format("value nests more than {} containers, which could not be read back", kMaxDepth));
}

// Declared ahead because values contain sub-resources, these contain property maps, and those
// contain values again. depth is the number of containers already open around the item being
// written.
JResult<void> write_value(const Value& value, BinaryWriter& writer, std::size_t depth);
JResult<void> write_propvals(const PropVals& propvals, BinaryWriter& writer, std::size_t depth);

// Counts containers as the reader does: maps and arrays, not enumeration frames.
JResult<void> write_json(const json::Value& value, BinaryWriter& writer, std::size_t depth) {
    switch (value.kind()) {
        case json::Kind::array:
            if (depth + 1 > kMaxDepth) return std::unexpected(too_deep());
            writer.array_header(value.as_array().size());
            for (const auto& item : value.as_array())
                if (auto w = write_json(item, writer, depth + 1); !w) return w;
            return {};
        case json::Kind::object: {
            if (depth + 1 > kMaxDepth) return std::unexpected(too_deep());
            // Sorted, the later of repeated keys winning.
            std::vector<const json::Member*> members;
            members.reserve(value.as_object().size());
            for (const auto& member : value.as_object()) members.push_back(&member);
            // The stable sort leaves equal keys in their original order, so the last of a run is
            // the one that came last in the object. With b:1, a:2, b:3 the sorted list is a:2,
            // b:1, b:3, and the loop below keeps a:2 and b:3.
            std::stable_sort(members.begin(), members.end(),
                             [](const json::Member* a, const json::Member* b) { return a->first < b->first; });
            std::vector<const json::Member*> kept;
            for (std::size_t i = 0; i < members.size(); ++i)
                if (i + 1 == members.size() || members[i + 1]->first != members[i]->first) kept.push_back(members[i]);
            // The header has to state the number of members left after repeats are dropped; the
            // full count would make a reader take following bytes for members.
            writer.map_header(kept.size());
            for (const json::Member* member : kept) {
                writer.string(member->first);
                if (auto w = write_json(member->second, writer, depth + 1); !w) return w;
            }
            return {};
        }
        // Only scalars get here, since arrays and objects have their own cases above. That keeps
        // the nesting count in this function.
        default: writer.json_value(value); return {};
    }
}

// Writes the frame, a one-entry map naming the variant, and then the payload. depth is passed on
// unchanged because the reader does not charge frames either.
JResult<void> write_sub_resource(const SubResource& item, BinaryWriter& writer, std::size_t depth) {
    if (item.kind() == SubResource::Kind::Nested) {
        writer.map_header(1);
        writer.string("Nested");
        return write_propvals(item.propvals(), writer, depth);
    }
    // Tested before the frame is written, so a refused subject adds nothing to the output.
    if (auto checked = check_subject_reads_back(item.subject()); !checked) return checked;
    writer.map_header(1);
    writer.string("Subject");
    writer.string(item.subject().fmt());
    return {};
}

// The map itself is one level and its values sit one deeper. A property map at depth 0 with a
// resource array holding a nested resource reaches levels 1, 2 and 3 in that order.
JResult<void> write_propvals(const PropVals& propvals, BinaryWriter& writer, std::size_t depth) {
    if (depth + 1 > kMaxDepth) return std::unexpected(too_deep());
    writer.map_header(propvals.size());
    for (const auto& [property, value] : propvals) {
        writer.string(property);
        if (auto written = write_value(value, writer, depth + 1); !written) return written;
    }
    return {};
}

JResult<void> write_value(const Value& value, BinaryWriter& writer, std::size_t depth) {
    using Kind = Value::Kind;
    if (value.kind() == Kind::ZorbinUrl) {
        if (auto checked = check_subject_reads_back(value.get<Kind::ZorbinUrl>()); !checked) return checked;
    }
    // Every payload below that is a container adds one level.
    const bool container = value.kind() == Kind::ResourceArray || value.kind() == Kind::LoroDoc ||
                           value.kind() == Kind::LocalizedText || value.kind() == Kind::Unsupported;
    if (container && depth + 1 > kMaxDepth) return std::unexpected(too_deep());
    writer.map_header(1);
    writer.string(Value::variant_name(value.kind()));
    switch (value.kind()) {
        case Kind::ZorbinUrl: writer.string(value.get<Kind::ZorbinUrl>().fmt()); break;
        case Kind::Date: writer.string(value.get<Kind::Date>()); break;
        case Kind::Markdown: writer.string(value.get<Kind::Markdown>()); break;
        case Kind::Slug: writer.string(value.get<Kind::Slug>()); break;
        case Kind::String: writer.string(value.get<Kind::String>()); break;
        case Kind::Uri: writer.string(value.get<Kind::Uri>()); break;
        case Kind::Integer: writer.signed_int(value.get<Kind::Integer>()); break;
        case Kind::Timestamp: writer.signed_int(value.get<Kind::Timestamp>()); break;
        case Kind::Float: writer.float64(value.get<Kind::Float>()); break;
        case Kind::Boolean: writer.boolean(value.get<Kind::Boolean>()); break;
        case Kind::ResourceArray: {
            const auto& items = value.get<Kind::ResourceArray>();
            writer.array_header(items.size());
            for (const auto& item : items)
                if (auto written = write_sub_resource(item, writer, depth + 1); !written) return written;
            break;
        }
        // Returns directly because the sub-resource brings its own frame, which sits inside the
        // one already written for the value.
        case Kind::NestedResource: return write_sub_resource(*value.get<Kind::NestedResource>(), writer, depth);
        case Kind::Json: return write_json(value.get<Kind::Json>(), writer, depth);
        // Written as an array of integers, not as a bin, so each byte of 128 or more takes two
        // bytes of output. read_byte_list understands both forms.
        case Kind::LoroDoc: {
            const auto& bytes = value.get<Kind::LoroDoc>();
            writer.array_header(bytes.size());
            for (std::uint8_t b : bytes) writer.unsigned_int(b);
            break;
        }
        case Kind::LocalizedText: {
            const auto& map = value.get<Kind::LocalizedText>();
            writer.map_header(map.size());
            for (const auto& [tag, text] : map) {
                writer.string(tag);
                writer.string(text);
            }
            break;
        }
        case Kind::Unsupported: value.get<Kind::Unsupported>().serialize_binary(writer); break;
    }
    return {};
}

}  // namespace

// ---------------------------------------------------------------- writer

void BinaryWriter::be(std::uint64_t value, int bytes) {
    // Highest byte first, as MessagePack requires. The value 0x1234 in two bytes gives 12 34;
    // higher bits that do not fit are dropped, so callers choose a width that holds the value.
    for (int k = bytes - 1; k >= 0; --k) bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * k)));
}

void BinaryWriter::nil() { bytes_.push_back(0xC0); }
void BinaryWriter::boolean(bool value) { bytes_.push_back(value ? 0xC3 : 0xC2); }

// Uses the shortest form that holds the value: 100 is the single byte 64, 200 becomes CC C8 and
// 300 becomes CD 01 2C. Equal numbers therefore have equal bytes.
void BinaryWriter::unsigned_int(std::uint64_t value) {
    if (value <= 0x7F) {
        bytes_.push_back(static_cast<std::uint8_t>(value));
    } else if (value <= 0xFF) {
        bytes_.push_back(0xCC);
        be(value, 1);
    } else if (value <= 0xFFFF) {
        bytes_.push_back(0xCD);
        be(value, 2);
    } else if (value <= 0xFFFFFFFF) {
        bytes_.push_back(0xCE);
        be(value, 4);
    } else {
        bytes_.push_back(0xCF);
        be(value, 8);
    }
}

// Non-negative numbers take the unsigned forms, so the signed markers written here always carry a
// negative number. The reader has to accept both for one integer.
void BinaryWriter::signed_int(std::int64_t value) {
    if (value >= 0) return unsigned_int(static_cast<std::uint64_t>(value));
    auto bits = static_cast<std::uint64_t>(value);
    if (value >= -32) {
        // The low byte of -32 to -1 is E0 to FF, which is number and marker at once. The next
        // lower number, -33, needs two bytes: D0 DF.
        bytes_.push_back(static_cast<std::uint8_t>(bits));
    } else if (value >= std::numeric_limits<std::int8_t>::min()) {
        bytes_.push_back(0xD0);
        be(bits, 1);
    } else if (value >= std::numeric_limits<std::int16_t>::min()) {
        bytes_.push_back(0xD1);
        be(bits, 2);
    } else if (value >= std::numeric_limits<std::int32_t>::min()) {
        bytes_.push_back(0xD2);
        be(bits, 4);
    } else {
        bytes_.push_back(0xD3);
        be(bits, 8);
    }
}

// memcpy takes the bit pattern without breaking aliasing rules. A float is always written in nine
// bytes, even when a whole number would be shorter, so its type survives.
void BinaryWriter::float64(double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    bytes_.push_back(0xCB);
    be(bits, 8);
}

// Shared by strings, arrays and maps. Small counts are merged into the marker; m8 = 0 means the
// type has no one-byte form. A 40-byte string begins D9 28, while a 16-element array, just past
// its limit of 15, begins DC 00 10.
void BinaryWriter::sized_header(std::size_t count, std::uint8_t fix_base, std::size_t fix_max, std::uint8_t m8,
                                std::uint8_t m16, std::uint8_t m32) {
    if (count <= fix_max) {
        bytes_.push_back(static_cast<std::uint8_t>(fix_base | count));
    } else if (m8 != 0 && count <= 0xFF) {
        bytes_.push_back(m8);
        be(count, 1);
    } else if (count <= 0xFFFF) {
        bytes_.push_back(m16);
        be(count, 2);
    } else {
        bytes_.push_back(m32);
        be(count, 4);
    }
}

// The size is counted in bytes, not characters, which is also what the reader takes.
void BinaryWriter::string(std::string_view text) {
    sized_header(text.size(), 0xA0, 31, 0xD9, 0xDA, 0xDB);
    bytes_.insert(bytes_.end(), text.begin(), text.end());
}

void BinaryWriter::array_header(std::size_t count) { sized_header(count, 0x90, 15, 0, 0xDC, 0xDD); }
void BinaryWriter::map_header(std::size_t count) { sized_header(count, 0x80, 15, 0, 0xDE, 0xDF); }

// Recurses without counting levels. write_json, which does count, calls it for scalars only.
void BinaryWriter::json_value(const json::Value& value) {
    switch (value.kind()) {
        case json::Kind::null: return nil();
        case json::Kind::boolean: return boolean(value.as_bool());
        case json::Kind::unsigned_int: return unsigned_int(value.as_u64());
        case json::Kind::signed_int: return signed_int(value.as_i64());
        case json::Kind::floating: return float64(value.as_f64());
        case json::Kind::string: return string(value.as_string());
        case json::Kind::array:
            array_header(value.as_array().size());
            for (const auto& item : value.as_array()) json_value(item);
            return;
        case json::Kind::object: {
            // Sorted, the later of repeated keys winning, at every depth.
            json::Value sorted = json::sort_keys(value);
            map_header(sorted.as_object().size());
            for (const auto& [key, item] : sorted.as_object()) {
                string(key);
                json_value(item);
            }
            return;
        }
    }
}


// ---------------------------------------------------------------- reader

std::string BinaryReader::marker_name(std::uint8_t m) {
    if (m <= 0x7F) return fmt::format("FixPos({})", m);
    if (m >= 0xE0) return fmt::format("FixNeg({})", static_cast<int>(static_cast<std::int8_t>(m)));
    if ((m & 0xF0) == 0x80) return fmt::format("FixMap({})", m & 0x0F);
    if ((m & 0xF0) == 0x90) return fmt::format("FixArray({})", m & 0x0F);
    if ((m & 0xE0) == 0xA0) return fmt::format("FixStr({})", m & 0x1F);
    // Covers markers C0 to DF, the only ones left after the tests above, so the index runs from 0
    // to 31. C4 gives index 4, Bin8.
    static constexpr std::array<std::string_view, 32> names = {
        "Null", "Reserved", "False", "True", "Bin8", "Bin16", "Bin32", "Ext8",
        "Ext16", "Ext32", "F32", "F64", "U8", "U16", "U32", "U64",
        "I8", "I16", "I32", "I64", "FixExt1", "FixExt2", "FixExt4", "FixExt8",
        "FixExt16", "Str8", "Str16", "Str32", "Array16", "Array32", "Map16", "Map32"};
    return std::string(names[m - 0xC0]);
}

// The reserved marker has no value to describe, so its error names the marker whatever type was
// expected.
json::Error BinaryReader::invalid_type(const BinaryItem& item, std::string_view expected) {
    if (item.type == BinaryItem::Type::reserved) return wrong_marker(item);
    return json::error(fmt::format("invalid type: {}, expected {}", describe_item(item), expected));
}

// Returns a view into the input, not a copy, so the input must outlive items that hold such data.
// The test subtracts instead of adding pos_ + n, which could wrap around for a huge n. On failure
// the position moves to the end and later reads fail too.
JResult<std::span<const std::uint8_t>> BinaryReader::take_data(std::size_t n) {
    if (data_.size() - pos_ < n) {
        pos_ = data_.size();
        return err("IO error while reading data: unexpected end of file");
    }
    auto out = data_.subspan(pos_, n);
    pos_ += n;
    return out;
}

// Mirrors BinaryWriter::be for lengths and numbers: 01 2C becomes 300. Too few bytes left also
// moves the position to the end.
JResult<std::uint64_t> BinaryReader::be(int bytes) {
    const auto n = static_cast<std::size_t>(bytes);
    if (data_.size() - pos_ < n) {
        pos_ = data_.size();
        return err("IO error while reading data: failed to fill whole buffer");
    }
    std::uint64_t value = 0;
    for (std::size_t k = 0; k < n; ++k) value = (value << 8) | data_[pos_ + k];
    pos_ += n;
    return value;
}

// Fails when the counter would reach zero, so a budget of 4 admits three open containers. A failed
// call restores the count and needs no leave(); a successful one is paired with a leave() after
// the last element. Error returns in between skip it, so the count is exact only while reading
// succeeds.
JResult<void> BinaryReader::enter() {
    if (--depth_left_ == 0) {
        ++depth_left_;
        return err("depth limit exceeded");
    }
    return {};
}

// Reads one marker with its number, text, bytes or extension data. For arrays and maps it reads
// the header only: the caller must then read count elements, or count pairs, before anything else
// in the input makes sense.
JResult<BinaryItem> BinaryReader::next() {
    using T = BinaryItem::Type;
    if (pos_ == data_.size()) return err("IO error while reading marker: failed to fill whole buffer");
    const std::uint8_t m = data_[pos_++];
    BinaryItem item;
    item.marker = m;
    // Reads a length and, for text and bin, the data behind it. Containers stop at the count.
    auto sized = [&](T type, int len_bytes) -> JResult<BinaryItem> {
        auto n = be(len_bytes);
        if (!n) return std::unexpected(n.error());
        item.type = type;
        item.count = static_cast<std::size_t>(*n);
        if (type == T::string || type == T::binary) {
            auto data = take_data(item.count);
            if (!data) return std::unexpected(data.error());
            item.data = *data;
        }
        return item;
    };
    auto number = [&](T type, int len_bytes) -> JResult<BinaryItem> {
        auto n = be(len_bytes);
        if (!n) return std::unexpected(n.error());
        item.type = type;
        if (type == T::unsigned_int) {
            item.u = *n;
        } else if (type == T::signed_int) {
            int shift = 64 - 8 * len_bytes;
            // Moves the number's sign bit to the top and shifts back, which fills the upper bits
            // with it. For D0 DF the shift is 56 and DF comes out as -33.
            item.i = static_cast<std::int64_t>(*n << shift) >> shift;
            item.signed_form = true;
            // Non-negative numbers become unsigned_int, so later range checks deal with one form.
            // signed_form stays set because read_identifier must still tell the two apart.
            if (item.i >= 0) {
                item.type = T::unsigned_int;
                item.u = static_cast<std::uint64_t>(item.i);
            }
        } else if (type == T::float32) {
            auto bits = static_cast<std::uint32_t>(*n);
            float f;
            std::memcpy(&f, &bits, sizeof f);
            item.f = f;
        } else {
            std::uint64_t bits = *n;
            std::memcpy(&item.f, &bits, sizeof item.f);
        }
        return item;
    };
    // The type tag is consumed but not kept. Extension data is accepted here so that skip_value
    // can pass over it; the typed readers refuse it.
    auto extension = [&](std::size_t len) -> JResult<BinaryItem> {
        auto tag = be(1);
        if (!tag) return std::unexpected(tag.error());
        auto data = take_data(len);
        if (!data) return std::unexpected(data.error());
        item.type = T::extension;
        item.data = *data;
        return item;
    };
    auto sized_extension = [&](int len_bytes) -> JResult<BinaryItem> {
        auto n = be(len_bytes);
        if (!n) return std::unexpected(n.error());
        return extension(static_cast<std::size_t>(*n));
    };
    if (m <= 0x7F) {
        item.type = T::unsigned_int;
        item.u = m;
        return item;
    }
    if (m >= 0xE0) {
        item.type = T::signed_int;
        item.signed_form = true;
        item.i = static_cast<std::int8_t>(m);
        return item;
    }
    // The low four bits are the count, so 93 is an array of three elements and 82 a map of two
    // pairs.
    if ((m & 0xF0) == 0x80 || (m & 0xF0) == 0x90) {
        item.type = (m & 0xF0) == 0x80 ? T::map : T::array;
        item.count = m & 0x0F;
        return item;
    }
    if ((m & 0xE0) == 0xA0) {
        item.type = T::string;
        item.count = m & 0x1F;
        auto data = take_data(item.count);
        if (!data) return std::unexpected(data.error());
        item.data = *data;
        return item;
    }
    switch (m) {
        case 0xC0: item.type = T::nil; return item;
        case 0xC2:
        case 0xC3:
            item.type = T::boolean;
            item.boolean = m == 0xC3;
            return item;
        case 0xC4: return sized(T::binary, 1);
        case 0xC5: return sized(T::binary, 2);
        case 0xC6: return sized(T::binary, 4);
        case 0xC7: return sized_extension(1);
        case 0xC8: return sized_extension(2);
        case 0xC9: return sized_extension(4);
        case 0xCA: return number(T::float32, 4);
        case 0xCB: return number(T::float64, 8);
        case 0xCC: return number(T::unsigned_int, 1);
        case 0xCD: return number(T::unsigned_int, 2);
        case 0xCE: return number(T::unsigned_int, 4);
        case 0xCF: return number(T::unsigned_int, 8);
        case 0xD0: return number(T::signed_int, 1);
        case 0xD1: return number(T::signed_int, 2);
        case 0xD2: return number(T::signed_int, 4);
        case 0xD3: return number(T::signed_int, 8);
        case 0xD4: return extension(1);
        case 0xD5: return extension(2);
        case 0xD6: return extension(4);
        case 0xD7: return extension(8);
        case 0xD8: return extension(16);
        case 0xD9: return sized(T::string, 1);
        case 0xDA: return sized(T::string, 2);
        case 0xDB: return sized(T::string, 4);
        case 0xDC: return sized(T::array, 2);
        case 0xDD: return sized(T::array, 4);
        case 0xDE: return sized(T::map, 2);
        case 0xDF: return sized(T::map, 4);
        // C1 is the only marker that gets this far. It is returned as an item instead of an error,
        // and the callers report it in their own words.
        default: item.type = T::reserved; return item;
    }
}

// Accepts a bin as text as long as it is valid UTF-8. Invalid bytes are an error in both forms,
// but only the text form says where the fault lies.
JResult<std::string> BinaryReader::text_of(const BinaryItem& item) {
    if (item.type == BinaryItem::Type::string) {
        if (auto fault = bytes_utf8_fault(item.data)) return err("string found to be invalid utf8: " + *fault);
        return std::string(as_text(item.data));
    }
    if (item.type == BinaryItem::Type::binary) {
        if (bytes_utf8_fault(item.data)) return err("invalid value: byte array, expected a string");
        return std::string(as_text(item.data));
    }
    return std::unexpected(BinaryReader::invalid_type(item, "a string"));
}

JResult<std::string> BinaryReader::read_string() {
    auto item = next();
    if (!item) return std::unexpected(item.error());
    return text_of(*item);
}

JResult<std::int64_t> BinaryReader::read_i64() {
    auto item = next();
    if (!item) return std::unexpected(item.error());
    if (item->type == BinaryItem::Type::signed_int) return item->i;
    if (item->type == BinaryItem::Type::unsigned_int) {
        // The upper half of the unsigned range does not fit and would turn negative in the cast
        // below.
        if (item->u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::unexpected(json::invalid_value(json::Value(item->u), "i64"));
        }
        return static_cast<std::int64_t>(item->u);
    }
    if (is_scalar(*item)) return std::unexpected(invalid_type(*item, "i64"));
    return std::unexpected(wrong_marker(*item));
}

// Integers are accepted as well and converted; above 2^53 the nearest double is taken.
JResult<double> BinaryReader::read_f64() {
    auto item = next();
    if (!item) return std::unexpected(item.error());
    switch (item->type) {
        case BinaryItem::Type::float32:
        case BinaryItem::Type::float64: return item->f;
        case BinaryItem::Type::unsigned_int: return static_cast<double>(item->u);
        case BinaryItem::Type::signed_int: return static_cast<double>(item->i);
        case BinaryItem::Type::nil:
        case BinaryItem::Type::boolean: return std::unexpected(invalid_type(*item, "f64"));
        default: return std::unexpected(wrong_marker(*item));
    }
}

JResult<bool> BinaryReader::read_bool() {
    auto item = next();
    if (!item) return std::unexpected(item.error());
    if (item->type == BinaryItem::Type::boolean) return item->boolean;
    if (is_scalar(*item)) return std::unexpected(invalid_type(*item, "a boolean"));
    return std::unexpected(wrong_marker(*item));
}

// Reads one JSON value, recursing through arrays and maps with one nesting level each, so the
// budget also bounds the recursion. Bins and extensions have no JSON counterpart and are refused.
JResult<json::Value> BinaryReader::read_json() {
    auto item = next();
    if (!item) return std::unexpected(item.error());
    using T = BinaryItem::Type;
    switch (item->type) {
        case T::nil: return json::Value();
        case T::boolean: return json::Value(item->boolean);
        case T::unsigned_int: return json::Value(item->u);
        case T::signed_int: return json::Value(item->i);
        case T::float32:
        // JSON cannot express NaN or infinity, so these are read as null.
        case T::float64: return std::isfinite(item->f) ? json::Value(item->f) : json::Value();
        case T::string: {
            auto text = text_of(*item);
            if (!text) return std::unexpected(text.error());
            return json::Value(std::move(*text));
        }
        case T::array: {
            if (auto e = enter(); !e) return std::unexpected(e.error());
            json::Array out;
            out.reserve(reserve_for<json::Value>(item->count, remaining()));
            for (std::size_t k = 0; k < item->count; ++k) {
                auto element = read_json();
                if (!element) return element;
                out.push_back(std::move(*element));
            }
            leave();
            return json::Value(std::move(out));
        }
        case T::map: {
            if (auto e = enter(); !e) return std::unexpected(e.error());
            json::Object out;
            out.reserve(reserve_for<json::Member>(item->count, remaining()));
            for (std::size_t k = 0; k < item->count; ++k) {
                auto key_item = next();
                if (!key_item) return std::unexpected(key_item.error());
                // Keys must have a string marker here, although a bin passes for text in
                // read_string.
                if (key_item->type != T::string) {
                    return std::unexpected(BinaryReader::invalid_type(*key_item, "a string key"));
                }
                auto key = text_of(*key_item);
                if (!key) return std::unexpected(key.error());
                auto element = read_json();
                if (!element) return element;
                out.emplace_back(std::move(*key), std::move(*element));
            }
            leave();
            // Held sorted, the later of repeated keys winning.
            return json::sort_keys(json::Value(std::move(out)));
        }
        default: return std::unexpected(BinaryReader::invalid_type(*item, "any valid JSON value"));
    }
}

// Consumes one whole value of any type. next() has already passed the data of scalars, texts, bins
// and extensions, so only containers need further steps. Nesting counts here too, which limits the
// recursion on skipped input.
JResult<void> BinaryReader::skip_value() {
    auto item = next();
    if (!item) return std::unexpected(item.error());
    using T = BinaryItem::Type;
    if (item->type == T::reserved) return std::unexpected(wrong_marker(*item));
    if (item->type != T::array && item->type != T::map) return {};
    if (auto e = enter(); !e) return std::unexpected(e.error());
    // A map has a key and a value per entry, so a count of 3 means six values to skip.
    const std::size_t elements = item->type == T::map ? 2 * item->count : item->count;
    for (std::size_t k = 0; k < elements; ++k)
        if (auto r = skip_value(); !r) return r;
    leave();
    return {};
}

// Writes value before datatype, the order read_unsupported expects from an array.
void UnsupportedValue::serialize_binary(BinaryWriter& writer) const {
    writer.array_header(2);
    writer.string(value);
    writer.string(datatype);
}

// Only the text form of a subject is stored. If parsing that text would give another kind,
// subdomain, drive hint or text, the subject is refused here instead of coming back changed later.
json::Result<void> check_subject_reads_back(const Subject& subject) {
    Subject back = Subject::parse(subject.fmt());
    if (back.kind() == subject.kind() && back.fmt() == subject.fmt() && back.subdomain() == subject.subdomain() &&
        back.drive_hint() == subject.drive_hint()) {
        return {};
    }
    return err(fmt::format("subject `{}` would read back as `{}`; not stored", subject.fmt(), back.fmt()));
}

json::Result<void> SubResource::serialize_binary(BinaryWriter& writer) const {
    return write_sub_resource(*this, writer, 0);
}

json::Result<void> serialize_propvals_binary(const PropVals& propvals, BinaryWriter& writer) {
    return write_propvals(propvals, writer, 0);
}

json::Result<void> Value::serialize_binary(BinaryWriter& writer) const { return write_value(*this, writer, 0); }

// Matches raw bytes, so names from the input need no UTF-8 check first. The lossy form is made
// only for the error text.
json::Result<SubResource::Kind> SubResource::from_name(std::span<const std::uint8_t> name) {
    for (std::size_t i = 0; i < kSubResourceNames.size(); ++i) {
        if (as_text(name) == kSubResourceNames[i]) return static_cast<Kind>(i);
    }
    return std::unexpected(json::unknown_variant(lossy_text(name), kSubResourceNames));
}

json::Result<SubResource::Kind> SubResource::variant_from_name(std::string_view name) {
    return from_name(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(name.data()), name.size()));
}

// Begins at the variant identifier: the header of the surrounding one-entry map must already have
// been read. read_binary_sub_resource is the entry point that reads the header as well.
json::Result<SubResource> SubResource::deserialize_binary(BinaryReader& reader) {
    auto key = reader.next();
    if (!key) return std::unexpected(key.error());
    auto kind = read_identifier(*key, &SubResource::from_name, &sub_resource_kind_by_index);
    if (!kind) return std::unexpected(kind.error());
    return deserialize_binary_payload(reader, *kind);
}

// Continues after the identifier, with the variant already known. A nested resource is a full
// property map and leads back into deserialize_propvals_binary; a subject is a single text.
json::Result<SubResource> SubResource::deserialize_binary_payload(BinaryReader& reader, Kind kind) {
    if (kind == Kind::Nested) {
        auto propvals = deserialize_propvals_binary(reader);
        if (!propvals) return std::unexpected(propvals.error());
        return nested(std::move(*propvals));
    }
    auto text = reader.read_string();
    if (!text) return std::unexpected(text.error());
    return subject(Subject::parse(*text));
}

// Like its counterpart for sub-resources, expects the frame's map header to be behind the reader.
// read_binary_value handles a complete frame.
json::Result<Value> Value::deserialize_binary(BinaryReader& reader) {
    auto key = reader.next();
    if (!key) return std::unexpected(key.error());
    auto kind = read_identifier(*key, &value_kind_by_name, &value_kind_by_index);
    if (!kind) return std::unexpected(kind.error());
    return deserialize_binary_payload(reader, *kind);
}

namespace {

// The payload readers stay in small frames of their own: a value nested a
// thousand levels deep passes through the recursive ones once per level.
template <typename Make>
[[gnu::noinline]] JResult<Value> text_payload(BinaryReader& reader, Make make) {
    auto text = reader.read_string();
    if (!text) return std::unexpected(text.error());
    return make(std::move(*text));
}

// Serves the four fixed-size kinds. Integer and Timestamp share one encoding and differ only in
// the name in the frame, so kind decides which value is built.
[[gnu::noinline]] JResult<Value> number_payload(BinaryReader& reader, Value::Kind kind) {
    using Kind = Value::Kind;
    if (kind == Kind::Float) {
        auto d = reader.read_f64();
        if (!d) return std::unexpected(d.error());
        return Value::floating(*d);
    }
    if (kind == Kind::Boolean) {
        auto b = reader.read_bool();
        if (!b) return std::unexpected(b.error());
        return Value::boolean(*b);
    }
    auto n = reader.read_i64();
    if (!n) return std::unexpected(n.error());
    return kind == Kind::Integer ? Value::integer(*n) : Value::timestamp(*n);
}

[[gnu::noinline]] JResult<Value> resource_array_payload(BinaryReader& reader) {
    auto head = reader.next();
    if (!head) return std::unexpected(head.error());
    if (head->type == BinaryItem::Type::binary) {
        // A bin is a sequence of one-byte integers, none of which is an item.
        if (head->data.empty()) return Value::resource_array({});
        return std::unexpected(
            json::invalid_type(json::Value(static_cast<std::uint64_t>(head->data[0])), "enum SubResource"));
    }
    if (head->type != BinaryItem::Type::array) return std::unexpected(BinaryReader::invalid_type(*head, "a sequence"));
    if (auto e = reader.enter(); !e) return std::unexpected(e.error());
    const std::size_t count = head->count;
    ResourceArray items;
    items.reserve(reserve_for<SubResource>(count, reader.remaining()));
    // Each element is a complete frame of its own, so subjects and nested resources can be mixed
    // in one array.
    for (std::size_t k = 0; k < count; ++k) {
        auto item = read_binary_sub_resource(reader);
        if (!item) return std::unexpected(item.error());
        items.push_back(std::move(*item));
    }
    reader.leave();
    return Value::resource_array(std::move(items));
}

[[gnu::noinline]] JResult<Value> nested_resource_payload(BinaryReader& reader) {
    auto item = read_binary_sub_resource(reader);
    if (!item) return std::unexpected(item.error());
    return Value::nested_resource(std::move(*item));
}

[[gnu::noinline]] JResult<Value> other_payload(BinaryReader& reader, Value::Kind kind) {
    using Kind = Value::Kind;
    switch (kind) {
        case Kind::Json: {
            auto v = reader.read_json();
            if (!v) return std::unexpected(v.error());
            return Value::json_value(std::move(*v));
        }
        case Kind::LoroDoc: {
            auto bytes = read_byte_list(reader);
            if (!bytes) return std::unexpected(bytes.error());
            return Value::loro_doc(std::move(*bytes));
        }
        case Kind::LocalizedText: {
            auto map = read_localized_text(reader);
            if (!map) return std::unexpected(map.error());
            return Value::localized_text(std::move(*map));
        }
        // deserialize_binary_payload sends every other kind elsewhere, so this is Unsupported. A
        // kind added to the enumeration without a case of its own would be read in this form too.
        default: {
            auto record = read_unsupported(reader);
            if (!record) return std::unexpected(record.error());
            return Value::make<Kind::Unsupported>(std::move(*record));
        }
    }
}

}  // namespace

// Counterpart of the switch in write_value; a change to the encoding of a kind has to be made in
// both.
json::Result<Value> Value::deserialize_binary_payload(BinaryReader& reader, Kind kind) {
    switch (kind) {
        case Kind::ZorbinUrl: return text_payload(reader, [](std::string t) { return zorbin_url(Subject::parse(t)); });
        case Kind::Date: return text_payload(reader, &Value::date);
        case Kind::Markdown: return text_payload(reader, &Value::markdown);
        case Kind::Slug: return text_payload(reader, &Value::slug);
        case Kind::String: return text_payload(reader, &Value::string);
        case Kind::Uri: return text_payload(reader, &Value::uri);
        case Kind::Integer:
        case Kind::Timestamp:
        case Kind::Float:
        case Kind::Boolean: return number_payload(reader, kind);
        case Kind::ResourceArray: return resource_array_payload(reader);
        case Kind::NestedResource: return nested_resource_payload(reader);
        default: return other_payload(reader, kind);
    }
}

// Reads a complete value, frame and payload. The frame costs no nesting level; containers in the
// payload claim theirs themselves.
JResult<Value> read_binary_value(BinaryReader& reader) {
    auto kind = read_envelope<Value::Kind>(reader, &value_kind_by_name, &value_kind_by_index);
    if (!kind) return std::unexpected(kind.error());
    return Value::deserialize_binary_payload(reader, *kind);
}

JResult<SubResource> read_binary_sub_resource(BinaryReader& reader) {
    auto kind = read_envelope<SubResource::Kind>(reader, &SubResource::from_name, &sub_resource_kind_by_index);
    if (!kind) return std::unexpected(kind.error());
    return SubResource::deserialize_binary_payload(reader, *kind);
}

// Reads a property map at one nesting level, both for a whole resource and for the nested ones
// inside it. A property that occurs twice keeps its later value.
JResult<PropVals> deserialize_propvals_binary(BinaryReader& reader) {
    auto head = reader.next();
    if (!head) return std::unexpected(head.error());
    if (head->type != BinaryItem::Type::map) return std::unexpected(BinaryReader::invalid_type(*head, "a map"));
    if (auto e = reader.enter(); !e) return std::unexpected(e.error());
    PropVals out;
    for (std::size_t k = 0; k < head->count; ++k) {
        auto property = reader.read_string();
        if (!property) return std::unexpected(property.error());
        auto value = read_binary_value(reader);
        if (!value) return std::unexpected(value.error());
        out.insert_or_assign(std::move(*property), std::move(*value));
    }
    reader.leave();
    return out;
}

// The writer is local, so the bytes already written when a value is refused are discarded with it
// and the caller sees either the complete encoding or an error. Running out of memory is reported
// as an error as well.
Result<Bytes> encode_propvals(const PropVals& propvals) {
    log_event(spdlog::level::trace, "zorbin_lib::db::encoding", "encode_propvals");
    BinaryWriter writer;
    try {
        if (auto written = serialize_propvals_binary(propvals, writer); !written) {
            return fail("Could not serialize PropVals: " + written.error().message);
        }
    } catch (const std::bad_alloc&) {
        return fail("Could not serialize PropVals: out of memory");
    }
    return writer.take();
}

Result<PropVals> decode_propvals(std::span<const std::uint8_t> bytes) {
    log_event(spdlog::level::trace, "zorbin_lib::db::encoding", "decode_propvals");
    BinaryReader reader(bytes);
    auto propvals = deserialize_propvals_binary(reader);
    if (!propvals) return fail("Could not deserialize PropVals: " + propvals.error().message);
    return std::move(*propvals);
}

// Encodes a single value with its frame, the form value_from_binary takes back.
JResult<Bytes> value_to_binary(const Value& value) {
    BinaryWriter writer;
    if (auto written = value.serialize_binary(writer); !written) return std::unexpected(written.error());
    return writer.take();
}

// Expects exactly one value: bytes left over after it are an error, not the start of another
// value.
JResult<Value> value_from_binary(std::span<const std::uint8_t> bytes) {
    BinaryReader reader(bytes);
    auto value = read_binary_value(reader);
    if (!value) return value;
    if (!reader.at_end()) return err("trailing bytes after the value");
    return value;
}

}  // namespace velvary::zorbin
