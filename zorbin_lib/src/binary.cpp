#include "velvary/zorbin/binary.hpp"

#include "velvary/protocol/utf8.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include <fmt/format.h>

namespace velvary::zorbin {

namespace {

template <typename T>
using JResult = json::Result<T>;

std::unexpected<json::Error> err(std::string message) { return std::unexpected(json::error(std::move(message))); }

constexpr std::array<std::string_view, 2> kSubResourceNames = {"Nested", "Subject"};

std::string_view as_text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

bool valid_utf8(std::span<const std::uint8_t> s) { return protocol::is_valid_utf8(as_text(s)); }

// Invalid sequences become U+FFFD, one per offending byte.
std::string lossy_text(std::span<const std::uint8_t> bytes) { return protocol::lossy_utf8(as_text(bytes)); }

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
        case T::extension: return "extension";
        case T::reserved: return "reserved marker";
    }
    return "value";
}

// The variant key of an enumeration: a name (text or binary) or an index.
template <typename Kind, typename ByName, typename ByIndex>
JResult<Kind> read_variant_key(BinaryReader& reader, ByName by_name, ByIndex by_index) {
    auto key = reader.next();
    if (!key) return std::unexpected(key.error());
    switch (key->type) {
        case BinaryItem::Type::string:
        case BinaryItem::Type::binary: return by_name(key->data);
        case BinaryItem::Type::unsigned_int: return by_index(key->u);
        default: return std::unexpected(BinaryReader::invalid_type(*key, "variant identifier"));
    }
}

// The one-entry map around an enumeration, or the refusal of what stands there.
template <typename Kind, typename ByName>
JResult<void> read_envelope(BinaryReader& reader, ByName by_name, std::string_view enum_name) {
    auto head = reader.next();
    if (!head) return std::unexpected(head.error());
    if (head->type == BinaryItem::Type::map) {
        if (head->count != 1) return std::unexpected(json::invalid_length(head->count, "map with a single key"));
        return {};
    }
    if (head->type == BinaryItem::Type::string) {
        JResult<Kind> kind = by_name(head->data);
        if (!kind) return std::unexpected(kind.error());
        return err("invalid type: unit variant, expected newtype variant");
    }
    return std::unexpected(BinaryReader::invalid_type(*head, fmt::format("enum {}", enum_name)));
}

JResult<Bytes> read_byte_list(BinaryReader& reader) {
    auto head = reader.next();
    if (!head) return std::unexpected(head.error());
    if (head->type == BinaryItem::Type::binary) return Bytes(head->data.begin(), head->data.end());
    if (head->type != BinaryItem::Type::array) return std::unexpected(BinaryReader::invalid_type(*head, "a sequence"));
    Bytes out;
    // The count comes from the input: never more room than its remaining bytes can fill.
    out.reserve(std::min(head->count, reader.remaining()));
    for (std::size_t k = 0; k < head->count; ++k) {
        auto item = reader.next();
        if (!item) return std::unexpected(item.error());
        if (item->type == BinaryItem::Type::unsigned_int && item->u <= 255) {
            out.push_back(static_cast<std::uint8_t>(item->u));
        } else if (item->type == BinaryItem::Type::unsigned_int) {
            return std::unexpected(json::invalid_value(json::Value(item->u), "u8"));
        } else if (item->type == BinaryItem::Type::signed_int) {
            return std::unexpected(json::invalid_value(json::Value(item->i), "u8"));
        } else {
            return std::unexpected(BinaryReader::invalid_type(*item, "u8"));
        }
    }
    return out;
}

JResult<LocalizedText> read_localized_text(BinaryReader& reader) {
    auto head = reader.next();
    if (!head) return std::unexpected(head.error());
    if (head->type != BinaryItem::Type::map) return std::unexpected(BinaryReader::invalid_type(*head, "a map"));
    LocalizedText out;
    for (std::size_t k = 0; k < head->count; ++k) {
        auto tag = reader.read_string();
        if (!tag) return std::unexpected(tag.error());
        auto text = reader.read_string();
        if (!text) return std::unexpected(text.error());
        out.insert_or_assign(std::move(*tag), std::move(*text));
    }
    return out;
}

JResult<UnsupportedValue> read_unsupported(BinaryReader& reader) {
    auto head = reader.next();
    if (!head) return std::unexpected(head.error());
    UnsupportedValue out;
    if (head->type == BinaryItem::Type::array) {
        if (head->count != 2) {
            return std::unexpected(json::invalid_length(head->count, "struct UnsupportedValue with 2 elements"));
        }
        auto value = reader.read_string();
        if (!value) return std::unexpected(value.error());
        auto datatype = reader.read_string();
        if (!datatype) return std::unexpected(datatype.error());
        return UnsupportedValue{std::move(*value), std::move(*datatype)};
    }
    if (head->type != BinaryItem::Type::map) {
        return std::unexpected(BinaryReader::invalid_type(*head, "struct UnsupportedValue"));
    }
    bool have_value = false, have_datatype = false;
    for (std::size_t k = 0; k < head->count; ++k) {
        auto key = reader.read_string();
        if (!key) return std::unexpected(key.error());
        std::string* slot = nullptr;
        if (*key == "value") {
            if (have_value) return std::unexpected(json::duplicate_field("value"));
            have_value = true;
            slot = &out.value;
        } else if (*key == "datatype") {
            if (have_datatype) return std::unexpected(json::duplicate_field("datatype"));
            have_datatype = true;
            slot = &out.datatype;
        }
        if (slot) {
            auto text = reader.read_string();
            if (!text) return std::unexpected(text.error());
            *slot = std::move(*text);
        } else if (auto skipped = reader.read_json(); !skipped) {
            return std::unexpected(skipped.error());
        }
    }
    if (!have_value) return std::unexpected(json::missing_field("value"));
    if (!have_datatype) return std::unexpected(json::missing_field("datatype"));
    return out;
}

}  // namespace

// ---------------------------------------------------------------- writer

void BinaryWriter::be(std::uint64_t value, int bytes) {
    for (int k = bytes - 1; k >= 0; --k) bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * k)));
}

void BinaryWriter::nil() { bytes_.push_back(0xC0); }
void BinaryWriter::boolean(bool value) { bytes_.push_back(value ? 0xC3 : 0xC2); }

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

void BinaryWriter::signed_int(std::int64_t value) {
    if (value >= 0) return unsigned_int(static_cast<std::uint64_t>(value));
    auto bits = static_cast<std::uint64_t>(value);
    if (value >= -32) {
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

void BinaryWriter::float64(double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    bytes_.push_back(0xCB);
    be(bits, 8);
}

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

void BinaryWriter::string(std::string_view text) {
    sized_header(text.size(), 0xA0, 31, 0xD9, 0xDA, 0xDB);
    bytes_.insert(bytes_.end(), text.begin(), text.end());
}

void BinaryWriter::array_header(std::size_t count) { sized_header(count, 0x90, 15, 0, 0xDC, 0xDD); }
void BinaryWriter::map_header(std::size_t count) { sized_header(count, 0x80, 15, 0, 0xDE, 0xDF); }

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

void UnsupportedValue::serialize_binary(BinaryWriter& writer) const {
    writer.array_header(2);
    writer.string(value);
    writer.string(datatype);
}

json::Result<void> check_subject_reads_back(const Subject& subject) {
    Subject back = Subject::parse(subject.fmt());
    if (back.kind() == subject.kind() && back.fmt() == subject.fmt() && back.subdomain() == subject.subdomain() &&
        back.drive_hint() == subject.drive_hint()) {
        return {};
    }
    return err(fmt::format("subject `{}` would read back as `{}`; not stored", subject.fmt(), back.fmt()));
}

json::Result<void> SubResource::serialize_binary(BinaryWriter& writer) const {
    if (kind() == Kind::Nested) {
        writer.map_header(1);
        writer.string("Nested");
        return serialize_propvals_binary(propvals(), writer);
    }
    if (auto checked = check_subject_reads_back(subject()); !checked) return checked;
    writer.map_header(1);
    writer.string("Subject");
    writer.string(subject().fmt());
    return {};
}

json::Result<void> serialize_propvals_binary(const PropVals& propvals, BinaryWriter& writer) {
    writer.map_header(propvals.size());
    for (const auto& [property, value] : propvals) {
        writer.string(property);
        if (auto written = value.serialize_binary(writer); !written) return written;
    }
    return {};
}

json::Result<void> Value::serialize_binary(BinaryWriter& writer) const {
    if (kind() == Kind::ZorbinUrl) {
        if (auto checked = check_subject_reads_back(get<Kind::ZorbinUrl>()); !checked) return checked;
    }
    writer.map_header(1);
    writer.string(variant_name(kind()));
    switch (kind()) {
        case Kind::ZorbinUrl: writer.string(get<Kind::ZorbinUrl>().fmt()); break;
        case Kind::Date: writer.string(get<Kind::Date>()); break;
        case Kind::Markdown: writer.string(get<Kind::Markdown>()); break;
        case Kind::Slug: writer.string(get<Kind::Slug>()); break;
        case Kind::String: writer.string(get<Kind::String>()); break;
        case Kind::Uri: writer.string(get<Kind::Uri>()); break;
        case Kind::Integer: writer.signed_int(get<Kind::Integer>()); break;
        case Kind::Timestamp: writer.signed_int(get<Kind::Timestamp>()); break;
        case Kind::Float: writer.float64(get<Kind::Float>()); break;
        case Kind::Boolean: writer.boolean(get<Kind::Boolean>()); break;
        case Kind::ResourceArray: {
            const auto& items = get<Kind::ResourceArray>();
            writer.array_header(items.size());
            for (const auto& item : items) {
                if (auto written = item.serialize_binary(writer); !written) return written;
            }
            break;
        }
        case Kind::NestedResource: return get<Kind::NestedResource>()->serialize_binary(writer);
        case Kind::Json: writer.json_value(get<Kind::Json>()); break;
        case Kind::LoroDoc: {
            const auto& bytes = get<Kind::LoroDoc>();
            writer.array_header(bytes.size());
            for (std::uint8_t b : bytes) writer.unsigned_int(b);
            break;
        }
        case Kind::LocalizedText: {
            const auto& map = get<Kind::LocalizedText>();
            writer.map_header(map.size());
            for (const auto& [tag, text] : map) {
                writer.string(tag);
                writer.string(text);
            }
            break;
        }
        case Kind::Unsupported: get<Kind::Unsupported>().serialize_binary(writer); break;
    }
    return {};
}

// ---------------------------------------------------------------- reader

json::Error BinaryReader::invalid_type(const BinaryItem& item, std::string_view expected) {
    return json::error(fmt::format("invalid type: {}, expected {}", describe_item(item), expected));
}

JResult<std::span<const std::uint8_t>> BinaryReader::take(std::size_t n) {
    if (data_.size() - pos_ < n) return err("unexpected end of input");
    auto out = data_.subspan(pos_, n);
    pos_ += n;
    return out;
}

JResult<std::uint64_t> BinaryReader::be(int bytes) {
    auto raw = take(static_cast<std::size_t>(bytes));
    if (!raw) return std::unexpected(raw.error());
    std::uint64_t value = 0;
    for (std::uint8_t b : *raw) value = (value << 8) | b;
    return value;
}

JResult<void> BinaryReader::enter() {
    if (depth_left_ <= 1) return err("recursion limit exceeded");
    --depth_left_;
    return {};
}

JResult<BinaryItem> BinaryReader::next() {
    using T = BinaryItem::Type;
    auto first = take(1);
    if (!first) return std::unexpected(first.error());
    std::uint8_t m = (*first)[0];
    BinaryItem item;
    auto sized = [&](T type, int len_bytes) -> JResult<BinaryItem> {
        auto n = be(len_bytes);
        if (!n) return std::unexpected(n.error());
        item.type = type;
        item.count = static_cast<std::size_t>(*n);
        if (type == T::string || type == T::binary) {
            auto data = take(item.count);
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
            item.i = static_cast<std::int64_t>(*n << shift) >> shift;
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
    auto extension = [&](std::size_t len) -> JResult<BinaryItem> {
        auto data = take(len + 1);
        if (!data) return std::unexpected(data.error());
        item.type = T::extension;
        item.data = *data;
        return item;
    };
    if (m <= 0x7F) {
        item.type = T::unsigned_int;
        item.u = m;
        return item;
    }
    if (m >= 0xE0) {
        item.type = T::signed_int;
        item.i = static_cast<std::int8_t>(m);
        return item;
    }
    if ((m & 0xF0) == 0x80 || (m & 0xF0) == 0x90) {
        item.type = (m & 0xF0) == 0x80 ? T::map : T::array;
        item.count = m & 0x0F;
        return item;
    }
    if ((m & 0xE0) == 0xA0) {
        item.type = T::string;
        item.count = m & 0x1F;
        auto data = take(item.count);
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
        case 0xC7: {
            auto n = be(1);
            if (!n) return std::unexpected(n.error());
            return extension(static_cast<std::size_t>(*n));
        }
        case 0xC8: {
            auto n = be(2);
            if (!n) return std::unexpected(n.error());
            return extension(static_cast<std::size_t>(*n));
        }
        case 0xC9: {
            auto n = be(4);
            if (!n) return std::unexpected(n.error());
            return extension(static_cast<std::size_t>(*n));
        }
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
        default: item.type = T::reserved; return item;
    }
}

JResult<std::string> BinaryReader::read_string() {
    auto item = next();
    if (!item) return std::unexpected(item.error());
    if (item->type != BinaryItem::Type::string) return std::unexpected(invalid_type(*item, "a string"));
    if (!valid_utf8(item->data)) return err("invalid UTF-8 in string");
    return std::string(as_text(item->data));
}

JResult<std::int64_t> BinaryReader::read_i64() {
    auto item = next();
    if (!item) return std::unexpected(item.error());
    if (item->type == BinaryItem::Type::signed_int) return item->i;
    if (item->type == BinaryItem::Type::unsigned_int) {
        if (item->u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::unexpected(json::invalid_value(json::Value(item->u), "i64"));
        }
        return static_cast<std::int64_t>(item->u);
    }
    return std::unexpected(invalid_type(*item, "i64"));
}

JResult<double> BinaryReader::read_f64() {
    auto item = next();
    if (!item) return std::unexpected(item.error());
    switch (item->type) {
        case BinaryItem::Type::float32:
        case BinaryItem::Type::float64: return item->f;
        case BinaryItem::Type::unsigned_int: return static_cast<double>(item->u);
        case BinaryItem::Type::signed_int: return static_cast<double>(item->i);
        default: return std::unexpected(invalid_type(*item, "f64"));
    }
}

JResult<bool> BinaryReader::read_bool() {
    auto item = next();
    if (!item) return std::unexpected(item.error());
    if (item->type != BinaryItem::Type::boolean) return std::unexpected(invalid_type(*item, "a boolean"));
    return item->boolean;
}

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
        case T::float64: return json::Value(item->f);
        case T::string:
            if (!valid_utf8(item->data)) return err("invalid UTF-8 in string");
            return json::Value(std::string(as_text(item->data)));
        case T::binary: {
            json::Array bytes;
            for (std::uint8_t b : item->data) bytes.emplace_back(static_cast<std::uint64_t>(b));
            return json::Value(std::move(bytes));
        }
        case T::array: {
            if (auto e = enter(); !e) return std::unexpected(e.error());
            json::Array out;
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
            for (std::size_t k = 0; k < item->count; ++k) {
                auto key = read_string();
                if (!key) return std::unexpected(key.error());
                auto element = read_json();
                if (!element) return element;
                out.emplace_back(std::move(*key), std::move(*element));
            }
            leave();
            return json::Value(std::move(out));
        }
        default: return std::unexpected(invalid_type(*item, "any valid JSON value"));
    }
}

json::Result<Value::Kind> variant_kind_from_bytes(std::span<const std::uint8_t> name) {
    if (valid_utf8(name)) return Value::variant_from_name(as_text(name));
    auto known = Value::variant_from_name(as_text(name));
    if (known) return known;
    return Value::variant_from_name(lossy_text(name));
}

json::Result<SubResource::Kind> SubResource::from_name(std::span<const std::uint8_t> name) {
    for (std::size_t i = 0; i < kSubResourceNames.size(); ++i) {
        if (as_text(name) == kSubResourceNames[i]) return static_cast<Kind>(i);
    }
    return std::unexpected(json::unknown_variant(lossy_text(name), kSubResourceNames));
}

json::Result<SubResource::Kind> SubResource::variant_from_name(std::string_view name) {
    return from_name(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(name.data()), name.size()));
}

json::Result<SubResource> SubResource::deserialize_binary(BinaryReader& reader) {
    auto kind = read_variant_key<Kind>(reader, &SubResource::from_name, [](std::uint64_t index) -> JResult<Kind> {
        if (index < kSubResourceNames.size()) return static_cast<Kind>(index);
        return std::unexpected(json::invalid_value(json::Value(index), "variant index 0 <= i < 2"));
    });
    if (!kind) return std::unexpected(kind.error());
    if (*kind == Kind::Nested) {
        auto propvals = deserialize_propvals_binary(reader);
        if (!propvals) return std::unexpected(propvals.error());
        return nested(std::move(*propvals));
    }
    auto text = reader.read_string();
    if (!text) return std::unexpected(text.error());
    return subject(Subject::parse(*text));
}

json::Result<Value> Value::deserialize_binary(BinaryReader& reader) {
    auto kind = read_variant_key<Kind>(reader, &variant_kind_from_bytes,
                                       [](std::uint64_t index) { return Value::variant_from_index(index); });
    if (!kind) return std::unexpected(kind.error());
    auto text_value = [&](auto make) -> JResult<Value> {
        auto text = reader.read_string();
        if (!text) return std::unexpected(text.error());
        return make(std::move(*text));
    };
    switch (*kind) {
        case Kind::ZorbinUrl: return text_value([](std::string t) { return zorbin_url(Subject::parse(t)); });
        case Kind::Date: return text_value(&Value::date);
        case Kind::Markdown: return text_value(&Value::markdown);
        case Kind::Slug: return text_value(&Value::slug);
        case Kind::String: return text_value(&Value::string);
        case Kind::Uri: return text_value(&Value::uri);
        case Kind::Integer:
        case Kind::Timestamp: {
            auto n = reader.read_i64();
            if (!n) return std::unexpected(n.error());
            return *kind == Kind::Integer ? integer(*n) : timestamp(*n);
        }
        case Kind::Float: {
            auto d = reader.read_f64();
            if (!d) return std::unexpected(d.error());
            return floating(*d);
        }
        case Kind::Boolean: {
            auto b = reader.read_bool();
            if (!b) return std::unexpected(b.error());
            return boolean(*b);
        }
        case Kind::ResourceArray: {
            auto head = reader.next();
            if (!head) return std::unexpected(head.error());
            if (head->type != BinaryItem::Type::array) {
                return std::unexpected(BinaryReader::invalid_type(*head, "a sequence"));
            }
            if (auto e = reader.enter(); !e) return std::unexpected(e.error());
            ResourceArray items;
            for (std::size_t k = 0; k < head->count; ++k) {
                auto item = read_binary_sub_resource(reader);
                if (!item) return std::unexpected(item.error());
                items.push_back(std::move(*item));
            }
            reader.leave();
            return resource_array(std::move(items));
        }
        case Kind::NestedResource: {
            auto item = read_binary_sub_resource(reader);
            if (!item) return std::unexpected(item.error());
            return nested_resource(std::move(*item));
        }
        case Kind::Json: {
            auto v = reader.read_json();
            if (!v) return std::unexpected(v.error());
            return json_value(std::move(*v));
        }
        case Kind::LoroDoc: {
            auto bytes = read_byte_list(reader);
            if (!bytes) return std::unexpected(bytes.error());
            return loro_doc(std::move(*bytes));
        }
        case Kind::LocalizedText: {
            auto map = read_localized_text(reader);
            if (!map) return std::unexpected(map.error());
            return localized_text(std::move(*map));
        }
        case Kind::Unsupported: {
            auto record = read_unsupported(reader);
            if (!record) return std::unexpected(record.error());
            return make<Kind::Unsupported>(std::move(*record));
        }
    }
    return err("unknown variant");
}

JResult<Value> read_binary_value(BinaryReader& reader) {
    if (auto e = reader.enter(); !e) return std::unexpected(e.error());
    if (auto envelope = read_envelope<Value::Kind>(reader, &variant_kind_from_bytes, "Value"); !envelope) {
        return std::unexpected(envelope.error());
    }
    auto value = Value::deserialize_binary(reader);
    reader.leave();
    return value;
}

JResult<SubResource> read_binary_sub_resource(BinaryReader& reader) {
    if (auto e = reader.enter(); !e) return std::unexpected(e.error());
    if (auto envelope = read_envelope<SubResource::Kind>(reader, &SubResource::from_name, "SubResource"); !envelope) {
        return std::unexpected(envelope.error());
    }
    auto item = SubResource::deserialize_binary(reader);
    reader.leave();
    return item;
}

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

JResult<Bytes> value_to_binary(const Value& value) {
    BinaryWriter writer;
    if (auto written = value.serialize_binary(writer); !written) return std::unexpected(written.error());
    return writer.take();
}

JResult<Value> value_from_binary(std::span<const std::uint8_t> bytes) {
    BinaryReader reader(bytes);
    auto value = read_binary_value(reader);
    if (!value) return value;
    if (!reader.at_end()) return err("trailing bytes after the value");
    return value;
}

}  // namespace velvary::zorbin
