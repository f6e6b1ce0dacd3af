#pragma once
// The binary store encoding of property values: MessagePack with records as
// arrays of their fields, enumerations as one-entry maps from the variant name
// to the payload, and byte strings as arrays of integers. Every text, array,
// map and integer takes its smallest form; floats are always float 64.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "velvary/protocol/json.hpp"
#include "velvary/zorbin/base64.hpp"
#include "velvary/zorbin/values.hpp"

namespace velvary::zorbin {

// Where a text stops being UTF-8, as "invalid utf-8 sequence of 1 bytes from
// index 3" or "incomplete utf-8 byte sequence from index 4"; none when it is.
std::optional<std::string> utf8_fault(std::string_view text);

class BinaryWriter {
public:
    // Growing the buffer throws std::bad_alloc; nothing else fails.
    void nil();
    void boolean(bool value);
    void unsigned_int(std::uint64_t value);
    void signed_int(std::int64_t value);
    void float64(double value);
    void string(std::string_view text);
    void array_header(std::size_t count);
    void map_header(std::size_t count);
    // A JSON value in its natural form, object keys in ascending byte order.
    void json_value(const json::Value& value);

    const Bytes& bytes() const { return bytes_; }
    Bytes take() { return std::move(bytes_); }

private:
    void sized_header(std::size_t count, std::uint8_t fix_base, std::size_t fix_max, std::uint8_t m8,
                      std::uint8_t m16, std::uint8_t m32);
    void be(std::uint64_t value, int bytes);
    Bytes bytes_;
};

// One MessagePack item header, as the reader meets it. Texts, byte strings
// and extensions carry their bytes; arrays and maps their count.
struct BinaryItem {
    enum class Type { nil, boolean, unsigned_int, signed_int, float32, float64, string, binary, array, map, extension,
                      reserved };
    Type type = Type::nil;
    bool boolean = false;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;
    std::size_t count = 0;
    std::span<const std::uint8_t> data;
    // The marker byte, and whether an integer came in a signed form (never a variant index).
    std::uint8_t marker = 0;
    bool signed_form = false;
};

class BinaryReader {
public:
    // Nested containers cost one unit each; at most this less one fit.
    static constexpr std::size_t nesting_budget = 1024;

    explicit BinaryReader(std::span<const std::uint8_t> data) : data_(data) {}

    // One marker and what belongs to it (a length, a number, the bytes of a
    // text, bin or extension), not the elements of an array or map.
    json::Result<BinaryItem> next();
    bool at_end() const { return pos_ == data_.size(); }
    // The next marker byte without taking it; nothing at the end.
    std::optional<std::uint8_t> peek_marker() const {
        if (pos_ == data_.size()) return std::nullopt;
        return data_[pos_];
    }
    std::size_t offset() const { return pos_; }
    // Bytes not read yet: every item takes at least one, so no count read from
    // the input may reserve room for more items than this.
    std::size_t remaining() const { return data_.size() - pos_; }

    // "FixStr(3)", "U64", "Reserved", ...
    static std::string marker_name(std::uint8_t marker);
    // The refusal of a kind a reader cannot use: "invalid type: <what was
    // found>, expected <expected>"; the byte 0xC1 is refused everywhere as
    // "wrong msgpack marker Reserved".
    static json::Error invalid_type(const BinaryItem& item, std::string_view expected);
    // A text or a bin holding UTF-8.
    static json::Result<std::string> text_of(const BinaryItem& item);
    json::Result<std::string> read_string();
    json::Result<std::int64_t> read_i64();
    json::Result<double> read_f64();
    json::Result<bool> read_bool();
    json::Result<json::Value> read_json();
    // Any well-formed value, within the nesting budget.
    json::Result<void> skip_value();

    // Nesting budget for arrays and maps: "depth limit exceeded".
    json::Result<void> enter();
    void leave() { ++depth_left_; }

private:
    json::Result<std::span<const std::uint8_t>> take_data(std::size_t n);
    json::Result<std::uint64_t> be(int bytes);

    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
    std::size_t depth_left_ = nesting_budget;
};

// The stored form of a resource's property values, and its reading back
// (bytes after the map are ignored). Errors: "Could not serialize PropVals: "
// and "Could not deserialize PropVals: " followed by the writer's or reader's
// text. A value nesting more containers than the reader takes is refused.
Result<Bytes> encode_propvals(const PropVals& propvals);
Result<PropVals> decode_propvals(std::span<const std::uint8_t> bytes);

// Writing refuses a subject whose text would read back as another subject
// ("subject `<text>` would read back as `<other>`; not stored").
json::Result<void> serialize_propvals_binary(const PropVals& propvals, BinaryWriter& writer);
// Reads one map of property URL to value (entries in any order).
json::Result<PropVals> deserialize_propvals_binary(BinaryReader& reader);
// The enumeration readers: a one-entry map (any map form), then the variant
// key and its payload. A bare variant identifier is refused: every variant
// carries a payload.
json::Result<Value> read_binary_value(BinaryReader& reader);
json::Result<SubResource> read_binary_sub_resource(BinaryReader& reader);

// An array header for the count, then each record through its own writer.
template <typename Records, typename WriteOne>
void write_record_array(const Records& records, BinaryWriter& writer, WriteOne write_one) {
    writer.array_header(std::size(records));
    for (const auto& record : records) write_one(record, writer);
}

// A subject's text as written: refused when reading it back gives another subject.
json::Result<void> check_subject_reads_back(const Subject& subject);

// The whole binary form of one value, and its reading back (nothing may follow).
json::Result<Bytes> value_to_binary(const Value& value);
json::Result<Value> value_from_binary(std::span<const std::uint8_t> bytes);
// One typed JSON value text, white space around it allowed.
json::Result<Value> value_from_typed_json(std::string_view text);

}  // namespace velvary::zorbin
