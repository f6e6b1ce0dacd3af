#pragma once
// Plain values held in Quilt documents, and the small identifiers every part
// of the engine shares.

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velvary::zorbin::crdt {

// The engine's name as it appears in its error texts.
inline constexpr std::string_view engine_name = "Quilt";

using PeerId = std::uint64_t;
// Counters and Lamport numbers stay below 2^31 so that every version fits a signed 32-bit count.
using Counter = std::uint32_t;
using Lamport = std::uint32_t;
inline constexpr Counter max_counter = 0x7fffffff;
// Plain values nest at most this deep (lists and maps inside lists and maps);
// deeper ones are refused when written, so every blob reads back.
inline constexpr int max_value_depth = 64;
// The largest 64-bit value is kept free as "no peer".
inline constexpr PeerId invalid_peer = ~PeerId{0};

// One operation: the n-th operation a peer ever made.
struct OpId {
    PeerId peer = 0;
    Counter counter = 0;
    friend auto operator<=>(const OpId&, const OpId&) = default;
};

struct Null {
    friend bool operator==(Null, Null) = default;
};

struct CrdtValue;
using CrdtList = std::vector<CrdtValue>;
using CrdtMap = std::map<std::string, CrdtValue>;
using CrdtBinary = std::vector<std::uint8_t>;

// null, boolean, 64-bit float, 64-bit integer, binary, text, list, map. A
// container read out of a document becomes one of these (its deep value).
struct CrdtValue {
    enum class Kind : std::uint8_t { null, boolean, floating, integer, binary, text, list, map };
    using Storage = std::variant<Null, bool, double, std::int64_t, CrdtBinary, std::string, CrdtList, CrdtMap>;
    Storage data;

    CrdtValue() : data(Null{}) {}
    CrdtValue(Null) : data(Null{}) {}
    CrdtValue(bool b) : data(b) {}
    CrdtValue(double d) : data(d) {}
    CrdtValue(std::int64_t i) : data(i) {}
    CrdtValue(int i) : data(static_cast<std::int64_t>(i)) {}
    CrdtValue(CrdtBinary b) : data(std::move(b)) {}
    CrdtValue(std::string s) : data(std::move(s)) {}
    CrdtValue(std::string_view s) : data(std::string(s)) {}
    CrdtValue(const char* s) : data(std::string(s)) {}
    CrdtValue(CrdtList l) : data(std::move(l)) {}
    CrdtValue(CrdtMap m) : data(std::move(m)) {}

    Kind kind() const { return static_cast<Kind>(data.index()); }
    bool is_null() const { return kind() == Kind::null; }
    const bool* if_bool() const { return std::get_if<bool>(&data); }
    const double* if_float() const { return std::get_if<double>(&data); }
    const std::int64_t* if_int() const { return std::get_if<std::int64_t>(&data); }
    const CrdtBinary* if_binary() const { return std::get_if<CrdtBinary>(&data); }
    const std::string* if_text() const { return std::get_if<std::string>(&data); }
    const CrdtList* if_list() const { return std::get_if<CrdtList>(&data); }
    const CrdtMap* if_map() const { return std::get_if<CrdtMap>(&data); }

    // Plain equality: same kind, same content (floats compare as numbers, so NaN differs from itself).
    friend bool operator==(const CrdtValue&, const CrdtValue&) = default;
};

// Alike in kind and content, floats bit for bit (a NaN is the same as
// itself): a value read back from its blob is the same value in this sense.
bool same_value(const CrdtValue& a, const CrdtValue& b);
bool same_values(const CrdtMap& a, const CrdtMap& b);

// 0 for a scalar, 1 for a list or map of scalars, ...; stops counting past max_value_depth.
int value_depth(const CrdtValue& value);

// A short readable form for test failures and logs of shapes (never of saved data).
std::string debug_text(const CrdtValue& value);

}  // namespace velvary::zorbin::crdt
