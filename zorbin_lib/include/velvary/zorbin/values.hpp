#pragma once
// Property values of linked-data resources and the datatypes that properties
// declare. The order of Value's variants is its serialised variant index;
// DataType has its own order.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "velvary/protocol/json.hpp"
#include "velvary/zorbin/base64.hpp"
#include "velvary/zorbin/error.hpp"
#include "velvary/zorbin/subject.hpp"

namespace velvary::zorbin {

// A heap slot with value semantics, for the recursive parts of a value.
template <typename T>
class Box {
public:
    Box(T value) : ptr_(std::make_unique<T>(std::move(value))) {}
    Box(const Box& other) : ptr_(std::make_unique<T>(*other.ptr_)) {}
    Box(Box&& other) noexcept : ptr_(std::move(other.ptr_)) {}
    Box& operator=(const Box& other) {
        if (this != &other) ptr_ = std::make_unique<T>(*other.ptr_);
        return *this;
    }
    Box& operator=(Box&& other) noexcept {
        ptr_ = std::move(other.ptr_);
        return *this;
    }
    ~Box() = default;

    T& operator*() { return *ptr_; }
    const T& operator*() const { return *ptr_; }
    T* operator->() { return ptr_.get(); }
    const T* operator->() const { return ptr_.get(); }

    friend bool operator==(const Box& a, const Box& b) { return *a.ptr_ == *b.ptr_; }

private:
    std::unique_ptr<T> ptr_;
};

class Value;
class BinaryWriter;
class BinaryReader;
// A resource's properties: property identifier to value.
using PropVals = std::map<std::string, Value>;

// One item of a ResourceArray, or the payload of a NestedResource.
class SubResource {
public:
    enum class Kind { Nested, Subject };

    static SubResource nested(PropVals propvals);
    static SubResource subject(Subject subject);

    Kind kind() const { return static_cast<Kind>(data_.index()); }
    const PropVals& propvals() const;
    PropVals& propvals();
    const Subject& subject() const;
    Subject& subject();

    // A subject as its text; a nested map as the compact text of its JSON-QV object.
    std::string fmt() const;
    // "Nested(...)" or "Subject(...)", for diagnostics only.
    std::string debug() const;

    // The stored binary form (a one-entry map from variant name to payload)
    // and the typed JSON form ({"Nested": {...}} or {"Subject": "..."}).
    json::Result<void> serialize_binary(BinaryWriter& writer) const;
    // Reads the variant key and payload; the one-entry map header is already read.
    static json::Result<SubResource> deserialize_binary(BinaryReader& reader);
    // The payload of a variant whose identifier is already read.
    static json::Result<SubResource> deserialize_binary_payload(BinaryReader& reader, Kind kind);
    static json::Result<SubResource> deserialize_json(json::Scanner& scanner);
    static json::Result<Kind> from_name(std::span<const std::uint8_t> name);
    static json::Result<Kind> variant_from_name(std::string_view name);

    // Defaulted below Value: comparing needs Value complete.
    friend bool operator==(const SubResource&, const SubResource&);

private:
    // Defined below Value, for the same reason.
    explicit SubResource(std::variant<Box<PropVals>, Subject> data);
    std::variant<Box<PropVals>, Subject> data_;
};

using ResourceArray = std::vector<SubResource>;

// A value whose datatype this system does not know, kept so it can be written back.
struct UnsupportedValue {
    std::string value;
    std::string datatype;
    // Written as an array of its two texts.
    void serialize_binary(BinaryWriter& writer) const;
    friend bool operator==(const UnsupportedValue&, const UnsupportedValue&) = default;
};

// Language tag to text, in byte order of the tags.
using LocalizedText = std::map<std::string, std::string>;

class DataType {
public:
    enum class Kind {
        ZorbinUrl, Boolean, Date, Integer, Float, Markdown, ResourceArray, Slug, String,
        Timestamp, Uri, Json, LoroDoc, LocalizedText, Unsupported
    };

    DataType(Kind kind) : kind_(kind) {}
    static DataType unsupported(std::string identifier);
    // Exact, case-sensitive match of the 14 identifiers; anything else is Unsupported.
    static DataType from_url(std::string_view identifier);

    Kind kind() const { return kind_; }
    // The ontology identifier, or the carried text for Unsupported.
    std::string url() const;
    // The variant name ("ZorbinUrl", "Unsupported", ...).
    std::string_view name() const;

    friend bool operator==(const DataType&, const DataType&) = default;

private:
    Kind kind_;
    std::string unsupported_;
};

DataType datatype_from_url(std::string_view identifier);

class Value {
public:
    enum class Kind : std::uint8_t {
        ZorbinUrl, Date, Integer, Float, Markdown, ResourceArray, Slug, String,
        Timestamp, NestedResource, Boolean, Uri, Json, LoroDoc, LocalizedText, Unsupported
    };
    static constexpr std::size_t variant_count = 16;

    using Storage = std::variant<Subject, std::string, std::int64_t, double, std::string, ResourceArray,
                                 std::string, std::string, std::int64_t, Box<SubResource>, bool, std::string,
                                 json::Value, Bytes, LocalizedText, UnsupportedValue>;

    template <Kind K>
    using PayloadOf = std::variant_alternative_t<static_cast<std::size_t>(K), Storage>;

    template <Kind K>
    static Value make(PayloadOf<K> payload) {
        return Value(Storage(std::in_place_index<static_cast<std::size_t>(K)>, std::move(payload)));
    }
    static Value zorbin_url(Subject s) { return make<Kind::ZorbinUrl>(std::move(s)); }
    static Value date(std::string s) { return make<Kind::Date>(std::move(s)); }
    static Value integer(std::int64_t n) { return make<Kind::Integer>(n); }
    static Value floating(double d) { return make<Kind::Float>(d); }
    static Value markdown(std::string s) { return make<Kind::Markdown>(std::move(s)); }
    static Value resource_array(ResourceArray items) { return make<Kind::ResourceArray>(std::move(items)); }
    static Value slug(std::string s) { return make<Kind::Slug>(std::move(s)); }
    static Value string(std::string s) { return make<Kind::String>(std::move(s)); }
    static Value timestamp(std::int64_t ms) { return make<Kind::Timestamp>(ms); }
    static Value nested_resource(SubResource item) { return make<Kind::NestedResource>(Box(std::move(item))); }
    static Value boolean(bool b) { return make<Kind::Boolean>(b); }
    static Value uri(std::string s) { return make<Kind::Uri>(std::move(s)); }
    static Value json_value(json::Value v) { return make<Kind::Json>(std::move(v)); }
    static Value loro_doc(Bytes bytes) { return make<Kind::LoroDoc>(std::move(bytes)); }
    static Value localized_text(LocalizedText map) { return make<Kind::LocalizedText>(std::move(map)); }
    static Value unsupported(std::string value, std::string datatype) {
        return make<Kind::Unsupported>(UnsupportedValue{std::move(value), std::move(datatype)});
    }

    // Parses text into a value of the given datatype.
    static Result<Value> new_value(std::string_view text, const DataType& datatype);

    Kind kind() const { return static_cast<Kind>(data_.index()); }
    template <Kind K>
    const PayloadOf<K>& get() const { return std::get<static_cast<std::size_t>(K)>(data_); }
    template <Kind K>
    PayloadOf<K>& get() { return std::get<static_cast<std::size_t>(K)>(data_); }
    template <Kind K>
    const PayloadOf<K>* get_if() const { return std::get_if<static_cast<std::size_t>(K)>(&data_); }

    DataType datatype() const;
    // The text form; never fails.
    std::string fmt() const;

    // Conversions.
    Result<std::int64_t> to_int() const;
    Result<bool> to_bool() const;
    Result<std::vector<std::string>> to_subjects(std::optional<std::string_view> parent_path = std::nullopt) const;
    std::optional<std::vector<std::string>> to_string_list() const;

    // The stored binary form: a one-entry map from variant name to payload.
    // A subject that would not read back the same is refused.
    json::Result<void> serialize_binary(BinaryWriter& writer) const;
    // Reads the variant key and payload; the one-entry map header is already read.
    static json::Result<Value> deserialize_binary(BinaryReader& reader);
    static json::Result<Value> deserialize_binary_payload(BinaryReader& reader, Kind kind);
    // The typed JSON form: {"<variant name>": payload}.
    static json::Result<Value> deserialize_json(json::Scanner& scanner);

    // Serialised variant names and indexes. Errors are those of the record readers.
    static std::string_view variant_name(Kind kind);
    static json::Result<Kind> variant_from_name(std::string_view name);
    static json::Result<Kind> variant_from_name(std::span<const std::uint8_t> name);
    static json::Result<Kind> variant_from_index(std::uint64_t index);

    friend bool operator==(const Value&, const Value&) = default;

private:
    explicit Value(Storage data) : data_(std::move(data)) {}
    Storage data_;
};

inline SubResource::SubResource(std::variant<Box<PropVals>, Subject> data) : data_(std::move(data)) {}
inline bool operator==(const SubResource&, const SubResource&) = default;

inline const PropVals& SubResource::propvals() const { return *std::get<0>(data_); }
inline PropVals& SubResource::propvals() { return *std::get<0>(data_); }
inline const Subject& SubResource::subject() const { return std::get<1>(data_); }
inline Subject& SubResource::subject() { return std::get<1>(data_); }

Result<Value> parse_localized_text(const json::Value& value);
// Lower-case ASCII letters and digits in groups joined by single hyphens.
bool is_slug(std::string_view text);
Result<void> check_valid_url(std::string_view text);
// The ResourceArray of the subjects parsed from the texts, in order.
Value subjects_from_strings(const std::vector<std::string>& texts);

bool value_matches(const Value& stored, const Value& filter);
std::string encode_index_value(const Value& value);
// Rewrites did:qv: subjects inside the value to zorbin:; true when anything changed.
bool canonicalize_value_subjects(Value& value);

// The shortest decimal that reads back to the same double, in positional
// notation only: "1", "0.1", "1000000000000000000000", "NaN", "inf", "-inf".
std::string format_float_plain(double value);

// Signed 64-bit decimal: optional sign, ASCII digits, nothing else. The error is
// the reader's text ("invalid digit found in string", ...).
std::expected<std::int64_t, std::string> parse_i64(std::string_view text);
// A decimal float literal or inf/infinity/nan in any case; out-of-range magnitudes give infinity.
std::expected<double, std::string> parse_f64(std::string_view text);

// The names of the query aggregate functions, read like value variants.
enum class AggregateFunction { Sum, Count, Avg, Min, Max };
json::Result<AggregateFunction> aggregate_function_from_name(std::string_view name);

}  // namespace velvary::zorbin
