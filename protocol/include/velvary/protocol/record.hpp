#pragma once
// The record layer: every record is declared once (its expecting text and its
// fields in order, each with wire key, member, kind, reading rule and writing
// rule) and gets its readers and its compact writer from that declaration.
//
// Declaring a record:
//
//     template <> struct RecordOf<LobbyChoice> {
//         static constexpr std::string_view expecting = "struct LobbyChoice";
//         static constexpr auto fields = std::tuple{
//             field("id", &LobbyChoice::id, Read::required),
//             field("title", &LobbyChoice::title, Read::required),
//             field("current", &LobbyChoice::current, Read::defaulted, Write::omit_false),
//         };
//     };
//
// The kind of a field follows from the member's type (KindFor); a field whose
// type has more than one kind names it: field<kind::Index>(...). A defaulted
// field takes the value the member has in a value-initialised record, so a
// default other than zero/empty is the member's initialiser.
//
// Reading walks a declaration through RecordReader, which holds the per-field
// state (seen, defaults, missing, duplicate, array length) independently of
// where the values come from. The buffered mode (read_record) is one driver of
// it; another mode (say, straight from JSON text) is another driver:
//
//     RecordReader<R> reader;
//     for each key:   pos = reader.match(key);  skip -> drop the value, or
//                     reader.set_aside(entry) when has_flattened<R>;
//                     else reader.mark(pos), then reader.read_field(pos, source)
//     at the end:     reader.finish_object()
//     array form:     reader.read_field(i, source) per element, then
//                     reader.finish_array(length)
//
// and gives each kind a `read(Source&)` overload for its source, or, without
// touching the kinds, a ReadFrom<Kind, Source> specialisation (text mode does
// this, text_reader.hpp). The errors come without position; a mode that
// places them adds its own.
//
// The buffered mode takes ReadOptions for documents with rules of their own
// (keys judged in sorted order, the long-array text, units only as null,
// whole floats shown plainly): read<T>(node, options).

#include "velvary/protocol/json.hpp"
#include "velvary/protocol/shared_text.hpp"

#include <algorithm>
#include <array>
#include <concepts>
#include <deque>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace velvary::protocol {

using json::Error;
using json::Result;
using json::Uuid;
using json::Value;

// ---------------------------------------------------------------- declarations

enum class Read {
    required,   // must be given
    optional,   // may be left out or null; reads as none
    defaulted,  // may be left out; takes the member's value in a value-initialised record
    nullable,   // optional in the object form; the array form still needs its element (null for none)
};

enum class Write {
    always,
    omit_absent,   // optional: nothing written when none
    null_absent,   // optional: `null` written when none
    omit_empty,    // list, map or text: nothing written when empty
    omit_false,    // boolean: nothing written when false
    omit_default,  // nothing written when equal to the default
};

// Specialised per record: `expecting` (the text naming it in errors, such as
// "struct Player" or "struct variant ClientMessage::JoinParty") and `fields`.
template <class R>
struct RecordOf {};

// Specialised per unit enumeration: `names`, the wire names in declaration order.
template <class E>
struct EnumOf {};

// Specialised per tagged record (a std::variant of declared records): `tag`
// (the tag key), `names` (wire names in variant order) and `expecting` (the
// text naming the whole value when it is neither object nor array).
template <class V>
struct TaggedOf {};

template <class R>
concept DeclaredRecord = requires { RecordOf<R>::fields; RecordOf<R>::expecting; };
// A declaration holding `static constexpr bool refuse_unknown = true;` refuses
// keys that none of its fields names instead of skipping them.
template <class R>
inline constexpr bool refuses_unknown = requires { requires RecordOf<R>::refuse_unknown; };
template <class E>
concept UnitEnum = std::is_enum_v<E> && requires { EnumOf<E>::names; };
template <class V>
concept TaggedRecord = requires { TaggedOf<V>::names; TaggedOf<V>::tag; };
// A declaration holding `static constexpr bool tag_by_name_only = true;` takes
// its tag only as a name: a variant position in its place is refused as any
// other tag that is not a string.
template <class V>
inline constexpr bool tags_by_name_only = requires { requires TaggedOf<V>::tag_by_name_only; };

template <class R, class M, class K, bool Flat = false>
struct Field {
    using record_type = R;
    using member_type = M;
    using kind = K;
    static constexpr bool flattened = Flat;

    std::string_view key;
    M R::*member;
    Read read;
    Write write;
};

template <class T>
struct KindFor;
template <class T>
using kind_for = typename KindFor<T>::type;

namespace detail {
template <class K, class M>
struct PickKind {
    using type = K;
};
template <class M>
struct PickKind<void, M> {
    using type = kind_for<M>;
};
}  // namespace detail

template <class K = void, class R, class M>
constexpr auto field(std::string_view key, M R::*member, Read read, Write write = Write::always) {
    using Kind = typename detail::PickKind<K, M>::type;
    static_assert(std::is_same_v<typename Kind::type, M>, "field kind does not hold the member's type");
    return Field<R, M, Kind>{key, member, read, write};
}

// A member whose own entries stand in the record's object (a tagged record
// flattened into its holder). A record with one is read from objects only;
// the entries that none of its fields name are handed to the flattened kind.
template <class K = void, class R, class M>
constexpr auto flattened(M R::*member) {
    using Kind = typename detail::PickKind<K, M>::type;
    static_assert(std::is_same_v<typename Kind::type, M>, "field kind does not hold the member's type");
    return Field<R, M, Kind, true>{"", member, Read::required, Write::always};
}

// ---------------------------------------------------------------- texts

// "<expecting> with N elements" ("with 1 element" for one).
std::string with_elements(std::string_view expecting, std::size_t count);
// "N elements in sequence" ("1 element in sequence" for one).
std::string elements_in_sequence(std::size_t count);

// A reader mode whose source the kinds do not take themselves gives each
// kind's reader for it here: ReadFrom<Kind, Source>::read(Source&).
template <class K, class Source>
struct ReadFrom;

template <class K, class Source>
auto read_from(Source&& source) {
    if constexpr (requires { K::read(source); }) {
        return K::read(source);
    } else {
        return ReadFrom<K, std::remove_cvref_t<Source>>::read(source);
    }
}

// ---------------------------------------------------------------- writing helpers

void write_u64(std::string& out, std::uint64_t value);
void write_i64(std::string& out, std::int64_t value);
void write_uuid(std::string& out, const Uuid& value);

// ---------------------------------------------------------------- shared readers

// A unit enumeration's two shapes, the name match and the unit check; gives the
// variant's position.
Result<std::size_t> read_unit_variant(const Value& node, std::span<const std::string_view> names);
// Matches one name against the wire names byte for byte.
Result<std::size_t> match_variant_name(std::string_view name, std::span<const std::string_view> names);
// The tag of a tagged record: a name, or (unless `by_name_only`) a variant
// position as a non-negative integer.
Result<std::size_t> read_variant_tag(const Value& node, std::span<const std::string_view> names,
                                     bool by_name_only = false);

template <UnitEnum E>
constexpr std::string_view wire_name(E value) {
    return EnumOf<E>::names[static_cast<std::size_t>(value)];
}

template <UnitEnum E>
Result<E> variant_named(std::string_view name) {
    auto pos = match_variant_name(name, EnumOf<E>::names);
    if (!pos) return std::unexpected(pos.error());
    return static_cast<E>(*pos);
}

template <DeclaredRecord R>
Result<R> read_record(const Value& node);
template <DeclaredRecord R>
void write_record(std::string& out, const R& record);
template <DeclaredRecord R>
void write_fields(std::string& out, const R& record, bool& first);

// ---------------------------------------------------------------- kinds

// A kind holds `type` and reads and writes it: `read(const Value&)` for the
// buffered mode, `write(std::string&, const type&)`.
namespace kind {

struct Bool {
    using type = bool;
    static Result<bool> read(const Value& node);
    static void write(std::string& out, bool value) { out += value ? "true" : "false"; }
};

struct U8 {
    using type = std::uint8_t;
    static Result<type> read(const Value& node);
    static void write(std::string& out, type value) { write_u64(out, value); }
};
struct U16 {
    using type = std::uint16_t;
    static Result<type> read(const Value& node);
    static void write(std::string& out, type value) { write_u64(out, value); }
};
struct U32 {
    using type = std::uint32_t;
    static Result<type> read(const Value& node);
    static void write(std::string& out, type value) { write_u64(out, value); }
};
struct U64 {
    using type = std::uint64_t;
    static Result<type> read(const Value& node);
    static void write(std::string& out, type value) { write_u64(out, value); }
};
// Positions in lists.
struct Index {
    using type = std::uint64_t;
    static Result<type> read(const Value& node);
    static void write(std::string& out, type value) { write_u64(out, value); }
};
struct I16 {
    using type = std::int16_t;
    static Result<type> read(const Value& node);
    static void write(std::string& out, type value) { write_i64(out, value); }
};
struct I64 {
    using type = std::int64_t;
    static Result<type> read(const Value& node);
    static void write(std::string& out, type value) { write_i64(out, value); }
};
struct F64 {
    using type = double;
    static Result<type> read(const Value& node);
    static void write(std::string& out, type value) { json::write_f64(out, value); }
};

struct String {
    using type = std::string;
    static Result<type> read(const Value& node);
    static Result<type> read_key(std::string_view key) { return std::string(key); }
    static void write(std::string& out, const type& value) { json::write_escaped_json_string(out, value); }
};

// A text held once and shared by the record's copies; its JSON is a string's.
struct SharedString {
    using type = SharedText;
    static Result<type> read(const Value& node) {
        auto text = String::read(node);
        if (!text) return std::unexpected(std::move(text.error()));
        return SharedText(std::move(*text));
    }
    static void write(std::string& out, const type& value) { json::write_escaped_json_string(out, value.view()); }
};

struct UuidText {
    using type = Uuid;
    static Result<type> read(const Value& node);
    static Result<type> read_key(std::string_view key);
    static void write(std::string& out, const type& value) { write_uuid(out, value); }
};

// Any JSON value, held with its keys sorted (ascending, later repeats winning).
struct Any {
    using type = Value;
    static Result<type> read(const Value& node) { return json::sort_keys(node); }
    static void write(std::string& out, const type& value) { json::write_sorted_keys(out, value); }
};

template <class K>
struct List {
    using type = std::vector<typename K::type>;
    static Result<type> read(const Value& node) {
        if (!node.is_array()) return std::unexpected(json::invalid_type(node, "a sequence"));
        const auto& items = node.as_array();
        type list;
        // Room up front for the announced count, never more than 1 MiB of elements.
        constexpr std::size_t cap = (std::size_t{1} << 20) / sizeof(typename K::type);
        list.reserve(std::min(items.size(), cap));
        for (const auto& item : items) {
            auto element = K::read(item);
            if (!element) return std::unexpected(std::move(element.error()));
            list.push_back(std::move(*element));
        }
        return list;
    }
    static void write(std::string& out, const type& list) {
        out += '[';
        bool first = true;
        for (const auto& element : list) {
            if (!first) out += ',';
            first = false;
            K::write(out, element);
        }
        out += ']';
    }
};

template <class K>
struct Optional {
    using type = std::optional<typename K::type>;
    static Result<type> read(const Value& node) {
        if (node.is_null()) return type{};
        auto inner = K::read(node);
        if (!inner) return std::unexpected(std::move(inner.error()));
        return type{std::move(*inner)};
    }
    static void write(std::string& out, const type& value) {
        if (value) {
            K::write(out, *value);
        } else {
            out += "null";
        }
    }
};

// Keyed by text or UUID; a repeated key keeps the later value.
template <class Key, class K>
struct Map {
    using type = std::map<typename Key::type, typename K::type>;
    static Result<type> read(const Value& node) {
        if (!node.is_object()) return std::unexpected(json::invalid_type(node, "a map"));
        type map;
        for (const auto& [key_text, item] : node.as_object()) {
            auto key = Key::read_key(key_text);
            if (!key) return std::unexpected(std::move(key.error()));
            auto element = K::read(item);
            if (!element) return std::unexpected(std::move(element.error()));
            map.insert_or_assign(std::move(*key), std::move(*element));
        }
        return map;
    }
    static void write(std::string& out, const type& map) {
        out += '{';
        bool first = true;
        for (const auto& [key, element] : map) {
            if (!first) out += ',';
            first = false;
            Key::write(out, key);
            out += ':';
            K::write(out, element);
        }
        out += '}';
    }
};

namespace detail {
// Reads the elements of a fixed-size sequence in order; a short array is
// refused after the elements present were read, a long one after all N.
template <std::size_t N, class Each>
Result<void> read_fixed(const Value& node, std::string_view expecting, Each&& each) {
    if (!node.is_array()) return std::unexpected(json::invalid_type(node, expecting));
    const auto& items = node.as_array();
    const std::size_t present = std::min(items.size(), N);
    for (std::size_t i = 0; i < present; ++i) {
        if (auto r = each(i, items[i]); !r) return r;
    }
    if (items.size() < N) return std::unexpected(json::invalid_length(items.size(), expecting));
    if (items.size() > N) return std::unexpected(json::invalid_length(items.size(), elements_in_sequence(N)));
    return {};
}
std::string array_of_length(std::size_t n);
}  // namespace detail

template <class K, std::size_t N>
struct FixedArray {
    using type = std::array<typename K::type, N>;
    static Result<type> read(const Value& node) {
        type out{};
        auto r = detail::read_fixed<N>(node, detail::array_of_length(N),
                                       [&](std::size_t i, const Value& item) -> Result<void> {
                                           auto element = K::read(item);
                                           if (!element) return std::unexpected(std::move(element.error()));
                                           out[i] = std::move(*element);
                                           return {};
                                       });
        if (!r) return std::unexpected(std::move(r.error()));
        return out;
    }
    static void write(std::string& out, const type& values) {
        out += '[';
        for (std::size_t i = 0; i < N; ++i) {
            if (i != 0) out += ',';
            K::write(out, values[i]);
        }
        out += ']';
    }
};

template <class A, class B>
struct Pair {
    using type = std::pair<typename A::type, typename B::type>;
    static Result<type> read(const Value& node) {
        type out{};
        auto r = detail::read_fixed<2>(node, "a tuple of size 2", [&](std::size_t i, const Value& item) -> Result<void> {
            if (i == 0) {
                auto first = A::read(item);
                if (!first) return std::unexpected(std::move(first.error()));
                out.first = std::move(*first);
            } else {
                auto second = B::read(item);
                if (!second) return std::unexpected(std::move(second.error()));
                out.second = std::move(*second);
            }
            return {};
        });
        if (!r) return std::unexpected(std::move(r.error()));
        return out;
    }
    static void write(std::string& out, const type& value) {
        out += '[';
        A::write(out, value.first);
        out += ',';
        B::write(out, value.second);
        out += ']';
    }
};

template <UnitEnum E>
struct Enum {
    using type = E;
    static Result<E> read(const Value& node) {
        auto pos = read_unit_variant(node, EnumOf<E>::names);
        if (!pos) return std::unexpected(std::move(pos.error()));
        return static_cast<E>(*pos);
    }
    static void write(std::string& out, E value) { json::write_escaped_json_string(out, wire_name(value)); }
};

template <DeclaredRecord R>
struct Record {
    using type = R;
    static Result<R> read(const Value& node) { return read_record<R>(node); }
    static void write(std::string& out, const R& value) { write_record(out, value); }
};

template <TaggedRecord V>
struct Tagged;

}  // namespace kind

// ---------------------------------------------------------------- kind of a member type

template <>
struct KindFor<bool> {
    using type = kind::Bool;
};
template <>
struct KindFor<std::uint8_t> {
    using type = kind::U8;
};
template <>
struct KindFor<std::uint16_t> {
    using type = kind::U16;
};
template <>
struct KindFor<std::uint32_t> {
    using type = kind::U32;
};
template <>
struct KindFor<std::uint64_t> {
    using type = kind::U64;
};
template <>
struct KindFor<std::int16_t> {
    using type = kind::I16;
};
template <>
struct KindFor<std::int64_t> {
    using type = kind::I64;
};
template <>
struct KindFor<double> {
    using type = kind::F64;
};
template <>
struct KindFor<std::string> {
    using type = kind::String;
};
template <>
struct KindFor<SharedText> {
    using type = kind::SharedString;
};
template <>
struct KindFor<Uuid> {
    using type = kind::UuidText;
};
template <>
struct KindFor<Value> {
    using type = kind::Any;
};
template <class T>
struct KindFor<std::vector<T>> {
    using type = kind::List<kind_for<T>>;
};
template <class T>
struct KindFor<std::optional<T>> {
    using type = kind::Optional<kind_for<T>>;
};
template <class T>
struct KindFor<std::map<std::string, T>> {
    using type = kind::Map<kind::String, kind_for<T>>;
};
template <class T>
struct KindFor<std::map<Uuid, T>> {
    using type = kind::Map<kind::UuidText, kind_for<T>>;
};
template <class T, std::size_t N>
struct KindFor<std::array<T, N>> {
    using type = kind::FixedArray<kind_for<T>, N>;
};
template <class A, class B>
struct KindFor<std::pair<A, B>> {
    using type = kind::Pair<kind_for<A>, kind_for<B>>;
};
template <UnitEnum E>
struct KindFor<E> {
    using type = kind::Enum<E>;
};
template <DeclaredRecord R>
struct KindFor<R> {
    using type = kind::Record<R>;
};
template <TaggedRecord V>
struct KindFor<V> {
    using type = kind::Tagged<V>;
};

// ---------------------------------------------------------------- walking a declaration

template <DeclaredRecord R>
inline constexpr std::size_t field_count = std::tuple_size_v<std::remove_cvref_t<decltype(RecordOf<R>::fields)>>;

template <DeclaredRecord R>
inline constexpr bool has_flattened =
    []<std::size_t... I>(std::index_sequence<I...>) {
        return (std::remove_cvref_t<decltype(std::get<I>(RecordOf<R>::fields))>::flattened || ... || false);
    }(std::make_index_sequence<field_count<R>>{});

// Calls f(field) for each field in declaration order.
template <DeclaredRecord R, class F>
constexpr void for_each_field(F&& f) {
    std::apply([&](const auto&... fields) { (f(fields), ...); }, RecordOf<R>::fields);
}

// Calls f(field) for the field at a position known only at run time.
template <DeclaredRecord R, class F>
Result<void> visit_field(std::size_t pos, F&& f) {
    Result<void> result;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (void)((pos == I ? (result = f(std::get<I>(RecordOf<R>::fields)), true) : false) || ...);
    }(std::make_index_sequence<field_count<R>>{});
    return result;
}

namespace detail {

template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;

template <class F>
constexpr bool field_is_sound(const F& f) {
    using M = typename F::member_type;
    if (F::flattened) return true;
    if (f.key.empty()) return false;
    switch (f.write) {
        case Write::omit_absent:
        case Write::null_absent:
            if (!is_optional<M>) return false;
            break;
        case Write::omit_empty:
            if constexpr (!requires(const M& m) { m.empty(); }) return false;
            break;
        case Write::omit_false:
            if (!std::is_same_v<M, bool>) return false;
            break;
        case Write::omit_default:
            if constexpr (!std::equality_comparable<M>) return false;
            break;
        case Write::always:
            break;
    }
    if ((f.read == Read::optional || f.read == Read::nullable) && !is_optional<M>) return false;
    return true;
}

template <DeclaredRecord R>
constexpr bool declaration_is_sound() {
    bool ok = true;
    std::size_t flat = 0;
    for_each_field<R>([&](const auto& f) {
        ok = ok && field_is_sound(f);
        if (std::remove_cvref_t<decltype(f)>::flattened) ++flat;
    });
    // Keys are distinct.
    std::array<std::string_view, field_count<R>> keys{};
    std::size_t i = 0;
    for_each_field<R>([&](const auto& f) { keys[i++] = f.key; });
    for (std::size_t a = 0; a < keys.size(); ++a)
        for (std::size_t b = a + 1; b < keys.size(); ++b)
            if (!keys[a].empty() && keys[a] == keys[b]) ok = false;
    return ok && flat <= 1;
}

template <DeclaredRecord R>
const R& record_defaults() {
    static const R defaults{};
    return defaults;
}

template <class F, class M>
bool omitted(const F& f, const M& value, const M& fallback) {
    switch (f.write) {
        case Write::omit_absent:
            if constexpr (is_optional<M>) return !value.has_value();
            return false;
        case Write::omit_empty:
            if constexpr (requires { value.empty(); }) return value.empty();
            return false;
        case Write::omit_false:
            if constexpr (std::is_same_v<M, bool>) return !value;
            return false;
        case Write::omit_default:
            if constexpr (std::equality_comparable<M>) return value == fallback;
            return false;
        case Write::always:
        case Write::null_absent:
            return false;
    }
    return false;
}

inline const json::Member& member_of(const json::Member& m) { return m; }
inline const json::Member& member_of(const json::Member* m) { return *m; }

}  // namespace detail

// The state of reading one record, shared by every reader mode. The mode
// matches keys, hands each field's source to take(), and calls finish_*().
template <DeclaredRecord R>
class RecordReader {
public:
    static constexpr std::size_t count = field_count<R>;
    static constexpr std::size_t skip = count;  // match() verdict for a key no field has
    static_assert(detail::declaration_is_sound<R>(), "record declaration breaks a field rule");

    // The position of the field with this wire key, or `skip`.
    static std::size_t match(std::string_view key) {
        std::size_t found = skip;
        std::size_t i = 0;
        for_each_field<R>([&](const auto& f) {
            if (found == skip && !std::remove_cvref_t<decltype(f)>::flattened && f.key == key) found = i;
            ++i;
        });
        return found;
    }

    // The same, trying the field at `hint` first (a reader that expects the
    // fields in their declared order passes the one after the last matched).
    static std::size_t match(std::string_view key, std::size_t hint) {
        static constexpr auto keys = [] {
            std::array<std::string_view, count> all{};
            std::size_t i = 0;
            for_each_field<R>([&](const auto& f) {
                // A flattened field has no key of its own: never matched.
                all[i++] = std::remove_cvref_t<decltype(f)>::flattened ? std::string_view() : f.key;
            });
            return all;
        }();
        if (hint < count && !keys[hint].empty() && keys[hint] == key) return hint;
        return match(key);
    }

    // The refusal of a key no field names, for records that refuse unknown keys.
    static Error unknown_key(std::string_view key) {
        std::array<std::string_view, count> keys{};
        std::size_t n = 0;
        for_each_field<R>([&](const auto& f) {
            if (!std::remove_cvref_t<decltype(f)>::flattened) keys[n++] = f.key;
        });
        return json::unknown_field(key, std::span<const std::string_view>(keys.data(), n));
    }

    // Object form: notes that the field at `pos` was given; a field given
    // twice is refused. A mode that places errors calls this as soon as the
    // key is read, then read_field() for its value.
    Result<void> mark(std::size_t pos) {
        if (seen_[pos]) return std::unexpected(json::duplicate_field(key_at(pos)));
        seen_[pos] = true;
        return {};
    }

    // Reads the value of the field at `pos` from `source` (the field's kind
    // must have a read() for that source).
    template <class Source>
    Result<void> read_field(std::size_t pos, Source&& source) {
        return read_at(pos, std::forward<Source>(source));
    }

    // mark() and read_field() together.
    template <class Source>
    Result<void> take(std::size_t pos, Source&& source) {
        if (auto r = mark(pos); !r) return r;
        return read_at(pos, std::forward<Source>(source));
    }

    // Array form: element `pos` is field `pos`.
    template <class Source>
    Result<void> take_element(std::size_t pos, Source&& source) {
        seen_[pos] = true;
        return read_at(pos, std::forward<Source>(source));
    }

    // Entries the record's fields do not name, kept in order for a flattened
    // field: borrowed from a buffered object that outlives the reader, or owned
    // (a mode reading from text buffers each such entry).
    void set_aside(const json::Member* entry) { rest_.push_back(entry); }
    void set_aside(json::Member entry) { rest_.push_back(&owned_.emplace_back(std::move(entry))); }

    Result<R> finish_object() {
        Result<void> status;
        std::size_t i = 0;
        for_each_field<R>([&](const auto& f) {
            using F = std::remove_cvref_t<decltype(f)>;
            const std::size_t pos = i++;
            if (!status) return;
            if constexpr (F::flattened) {
                auto flat = F::kind::read_flat(std::span<const json::Member* const>(rest_));
                if (!flat) {
                    status = std::unexpected(std::move(flat.error()));
                } else {
                    value_.*f.member = std::move(*flat);
                }
            } else if (!seen_[pos] && f.read == Read::required) {
                status = std::unexpected(json::missing_field(f.key));
            }
        });
        if (!status) return std::unexpected(std::move(status.error()));
        return std::move(value_);
    }

    // `length` is the array's length; the caller has taken min(length, count) elements.
    Result<R> finish_array(std::size_t length) {
        for (std::size_t pos = length; pos < count; ++pos) {
            if (required_at(pos))
                return std::unexpected(json::invalid_length(pos, with_elements(RecordOf<R>::expecting, count)));
        }
        if (length > count) return std::unexpected(json::invalid_length(length, elements_in_sequence(count)));
        return std::move(value_);
    }

private:
    static std::string_view key_at(std::size_t pos) {
        std::string_view key;
        std::size_t i = 0;
        for_each_field<R>([&](const auto& f) {
            if (i++ == pos) key = f.key;
        });
        return key;
    }
    static bool required_at(std::size_t pos) {
        bool required = false;
        std::size_t i = 0;
        for_each_field<R>([&](const auto& f) {
            if (i++ == pos) required = f.read == Read::required || f.read == Read::nullable;
        });
        return required;
    }

    template <class Source>
    Result<void> read_at(std::size_t pos, Source&& source) {
        return visit_field<R>(pos, [&](const auto& f) -> Result<void> {
            using F = std::remove_cvref_t<decltype(f)>;
            if constexpr (F::flattened) {
                return {};
            } else {
                auto v = read_from<typename F::kind>(source);
                if (!v) return std::unexpected(std::move(v.error()));
                value_.*f.member = std::move(*v);
                return {};
            }
        });
    }

    R value_{};
    std::array<bool, count> seen_{};
    std::vector<const json::Member*> rest_;
    std::deque<json::Member> owned_;
};

// Object form from a range of entries (json::Member or pointers to them).
template <DeclaredRecord R, class Entries>
Result<R> read_record_entries(const Entries& entries) {
    RecordReader<R> reader;
    for (const auto& e : entries) {
        const json::Member& entry = protocol::detail::member_of(e);
        const std::size_t pos = reader.match(entry.first);
        if (pos == RecordReader<R>::skip) {
            if constexpr (refuses_unknown<R>) return std::unexpected(reader.unknown_key(entry.first));
            if constexpr (has_flattened<R>) reader.set_aside(&entry);
            continue;
        }
        if (auto r = reader.take(pos, entry.second); !r) return std::unexpected(std::move(r.error()));
    }
    return reader.finish_object();
}

// Array form from a run of elements.
template <DeclaredRecord R>
Result<R> read_record_elements(std::span<const Value> elements) {
    RecordReader<R> reader;
    const std::size_t taken = std::min(elements.size(), RecordReader<R>::count);
    for (std::size_t pos = 0; pos < taken; ++pos) {
        if (auto r = reader.take_element(pos, elements[pos]); !r) return std::unexpected(std::move(r.error()));
    }
    return reader.finish_array(elements.size());
}

template <DeclaredRecord R>
Result<R> read_record(const Value& node) {
    if (node.is_object()) return read_record_entries<R>(node.as_object());
    if constexpr (!has_flattened<R>) {
        if (node.is_array()) return read_record_elements<R>(node.as_array());
    }
    return std::unexpected(json::invalid_type(node, RecordOf<R>::expecting));
}

// Appends the record's entries without braces, `first` telling whether a
// comma is due; a flattened field writes its entries in its place.
template <DeclaredRecord R>
void write_fields(std::string& out, const R& record, bool& first) {
    for_each_field<R>([&](const auto& f) {
        using F = std::remove_cvref_t<decltype(f)>;
        const auto& value = record.*f.member;
        if constexpr (F::flattened) {
            F::kind::write_flat(out, value, first);
        } else {
            if (f.write == Write::omit_default) {
                if (detail::omitted(f, value, detail::record_defaults<R>().*f.member)) return;
            } else if (detail::omitted(f, value, value)) {
                return;
            }
            if (!first) out += ',';
            first = false;
            json::write_escaped_json_string(out, f.key);
            out += ':';
            F::kind::write(out, value);
        }
    });
}

template <DeclaredRecord R>
void write_record(std::string& out, const R& record) {
    static_assert(detail::declaration_is_sound<R>(), "record declaration breaks a field rule");
    out += '{';
    bool first = true;
    write_fields(out, record, first);
    out += '}';
}

// ---------------------------------------------------------------- variants

// Reads the alternative of V at a position known only at run time: calls
// read_body.template operator()<Alternative>() and wraps its record. Every
// reader of a tagged value (records, messages, text mode) goes through here.
template <class V, class ReadBody>
Result<V> read_alternative(std::size_t pos, ReadBody&& read_body) {
    Result<V> result = std::unexpected(json::error("variant index out of range"));
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (void)((pos == I ? (result = [&] {
                                using Body = std::variant_alternative_t<I, V>;
                                Result<Body> body = read_body.template operator()<Body>();
                                if (!body) return Result<V>(std::unexpected(std::move(body.error())));
                                return Result<V>(V(std::in_place_index<I>, std::move(*body)));
                            }(),
                            true)
                         : false) ||
               ...);
    }(std::make_index_sequence<std::variant_size_v<V>>{});
    return result;
}

// The wire name of a variant whose declaration's expecting text ends in
// "::CamelName": "camel_name". Tag tables are built from these.
namespace detail {
constexpr std::string_view variant_camel_name(std::string_view expecting) {
    const std::size_t at = expecting.rfind("::");
    return at == std::string_view::npos ? expecting : expecting.substr(at + 2);
}
constexpr bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr std::size_t snake_size(std::string_view camel) {
    std::size_t n = camel.size();
    for (std::size_t i = 1; i < camel.size(); ++i) n += is_upper(camel[i]) ? 1 : 0;
    return n;
}
template <class Body>
struct SnakeTag {
    static constexpr std::string_view camel = variant_camel_name(RecordOf<Body>::expecting);
    static constexpr auto chars = [] {
        std::array<char, snake_size(camel)> out{};
        std::size_t n = 0;
        for (std::size_t i = 0; i < camel.size(); ++i) {
            const char c = camel[i];
            if (is_upper(c)) {
                if (i != 0) out[n++] = '_';
                out[n++] = static_cast<char>(c - 'A' + 'a');
            } else {
                out[n++] = c;
            }
        }
        return out;
    }();
    static constexpr std::string_view value{chars.data(), chars.size()};
};
}  // namespace detail

// One wire tag per alternative of V, in variant order, each the snake_case
// form of the name its declaration gives ("struct variant F::JoinParty" ->
// "join_party").
template <class V>
constexpr auto variant_tags() {
    return []<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<std::string_view, sizeof...(I)>{detail::SnakeTag<std::variant_alternative_t<I, V>>::value...};
    }(std::make_index_sequence<std::variant_size_v<V>>{});
}

// ---------------------------------------------------------------- tagged records

namespace kind {

// Reads the tag and the variant's body: from an object (the tag entry
// anywhere, the other entries the body's object form) or, unless the record is
// only ever flattened, from an array (the tag first, the rest the body's array
// form). Written as an object whose first entry is the tag.
template <TaggedRecord V>
struct Tagged {
    using type = V;
    using Decl = TaggedOf<V>;
    static constexpr std::size_t variants = std::variant_size_v<V>;
    static_assert(Decl::names.size() == variants, "one wire name per variant");

    template <class Entries>
    static Result<V> read_entries(const Entries& entries) {
        std::optional<std::size_t> tag;
        std::vector<const json::Member*> held;
        for (const auto& e : entries) {
            const json::Member& entry = protocol::detail::member_of(e);
            if (entry.first == Decl::tag) {
                if (tag) return std::unexpected(json::duplicate_field(Decl::tag));
                auto pos = read_variant_tag(entry.second, Decl::names, tags_by_name_only<V>);
                if (!pos) return std::unexpected(std::move(pos.error()));
                tag = *pos;
            } else {
                held.push_back(&entry);
            }
        }
        if (!tag) return std::unexpected(json::missing_field(Decl::tag));
        return read_alternative<V>(*tag, [&]<class Body>() { return read_record_entries<Body>(held); });
    }

    static Result<V> read_flat(std::span<const json::Member* const> entries) { return read_entries(entries); }

    static Result<V> read(const Value& node) {
        if (node.is_object()) return read_entries(node.as_object());
        if (node.is_array()) {
            const auto& items = node.as_array();
            if (items.empty()) return std::unexpected(json::missing_field(Decl::tag));
            auto tag = read_variant_tag(items.front(), Decl::names, tags_by_name_only<V>);
            if (!tag) return std::unexpected(std::move(tag.error()));
            std::span<const Value> rest(items.data() + 1, items.size() - 1);
            return read_alternative<V>(*tag, [&]<class Body>() { return read_record_elements<Body>(rest); });
        }
        return std::unexpected(json::invalid_type(node, Decl::expecting));
    }

    static void write_flat(std::string& out, const V& value, bool& first) {
        if (!first) out += ',';
        first = false;
        json::write_escaped_json_string(out, Decl::tag);
        out += ':';
        json::write_escaped_json_string(out, Decl::names[value.index()]);
        std::visit([&](const auto& body) { write_fields(out, body, first); }, value);
    }

    static void write(std::string& out, const V& value) {
        out += '{';
        bool first = true;
        write_flat(out, value, first);
        out += '}';
    }
};

}  // namespace kind

// ---------------------------------------------------------------- entry points

// Reads any declared value (record, enumeration, list, ...) from a buffered node.
template <class T>
Result<T> read(const Value& node) {
    return kind_for<T>::read(node);
}

// ---------------------------------------------------------------- buffered reading with options

// What a reader of buffered values may ask beyond the rules of messages (the
// web side's parsed documents and catalogue entries ask for some).
struct ReadOptions {
    // The value is read with its keys sorted (json::sort_keys): entries are
    // judged in byte order of their keys, the later of repeated keys winning.
    bool sorted_keys = false;
    // An array longer than its record is "invalid length N, expected fewer
    // elements in array" rather than "..., expected M elements in sequence".
    bool long_array_fewer = false;
    // A unit variant's one-key object form takes only null as its value.
    bool unit_only_null = false;
    // Whole floating-point numbers are described without a fraction in
    // errors ("floating point `2`").
    bool whole_floats_plain = false;
    // A whole number (kind::WholeNumber) given as a JSON integer is taken as
    // it is, not through a double (see kind::ExactWholeNumber).
    bool exact_whole_numbers = false;
};

// A node and the options. Records, lists, maps, optional values and unit
// enumerations are walked here so that the options reach every depth; every
// other kind reads the node as read(node) does.
struct OptionSource {
    const Value& node;
    const ReadOptions& options;
};

template <class K>
struct ReadFrom<K, OptionSource> {
    static Result<typename K::type> read(const OptionSource& source) { return K::read(source.node); }
};

template <DeclaredRecord R>
struct ReadFrom<kind::Record<R>, OptionSource> {
    using Reader = RecordReader<R>;
    static Result<R> read(const OptionSource& source) {
        const Value& node = source.node;
        if (node.is_object()) {
            Reader reader;
            for (const json::Member& entry : node.as_object()) {
                const std::size_t pos = Reader::match(entry.first);
                if (pos == Reader::skip) {
                    if constexpr (refuses_unknown<R>) return std::unexpected(Reader::unknown_key(entry.first));
                    if constexpr (has_flattened<R>) reader.set_aside(&entry);
                    continue;
                }
                if (auto r = reader.take(pos, OptionSource{entry.second, source.options}); !r)
                    return std::unexpected(std::move(r.error()));
            }
            return reader.finish_object();
        }
        if constexpr (!has_flattened<R>) {
            if (node.is_array()) {
                const auto& items = node.as_array();
                Reader reader;
                const std::size_t taken = std::min(items.size(), Reader::count);
                for (std::size_t pos = 0; pos < taken; ++pos) {
                    if (auto r = reader.take_element(pos, OptionSource{items[pos], source.options}); !r)
                        return std::unexpected(std::move(r.error()));
                }
                if (items.size() > Reader::count && source.options.long_array_fewer)
                    return std::unexpected(json::invalid_length(items.size(), "fewer elements in array"));
                return reader.finish_array(items.size());
            }
        }
        return std::unexpected(json::invalid_type(node, RecordOf<R>::expecting));
    }
};

template <class K>
struct ReadFrom<kind::List<K>, OptionSource> {
    using type = typename kind::List<K>::type;
    static Result<type> read(const OptionSource& source) {
        if (!source.node.is_array()) return std::unexpected(json::invalid_type(source.node, "a sequence"));
        const auto& items = source.node.as_array();
        type list;
        constexpr std::size_t cap = (std::size_t{1} << 20) / sizeof(typename K::type);
        list.reserve(std::min(items.size(), cap));
        for (const Value& item : items) {
            auto element = ReadFrom<K, OptionSource>::read(OptionSource{item, source.options});
            if (!element) return std::unexpected(std::move(element.error()));
            list.push_back(std::move(*element));
        }
        return list;
    }
};

template <class K>
struct ReadFrom<kind::Optional<K>, OptionSource> {
    using type = typename kind::Optional<K>::type;
    static Result<type> read(const OptionSource& source) {
        if (source.node.is_null()) return type{};
        auto inner = ReadFrom<K, OptionSource>::read(source);
        if (!inner) return std::unexpected(std::move(inner.error()));
        return type{std::move(*inner)};
    }
};

template <class Key, class K>
struct ReadFrom<kind::Map<Key, K>, OptionSource> {
    using type = typename kind::Map<Key, K>::type;
    static Result<type> read(const OptionSource& source) {
        if (!source.node.is_object()) return std::unexpected(json::invalid_type(source.node, "a map"));
        type map;
        for (const auto& [name, item] : source.node.as_object()) {
            auto key = Key::read_key(name);
            if (!key) return std::unexpected(std::move(key.error()));
            auto element = ReadFrom<K, OptionSource>::read(OptionSource{item, source.options});
            if (!element) return std::unexpected(std::move(element.error()));
            map.insert_or_assign(std::move(*key), std::move(*element));
        }
        return map;
    }
};

template <UnitEnum E>
struct ReadFrom<kind::Enum<E>, OptionSource> {
    static Result<E> read(const OptionSource& source) {
        const Value& node = source.node;
        if (source.options.unit_only_null && node.is_object() && node.as_object().size() == 1) {
            auto pos = match_variant_name(node.as_object().front().first, EnumOf<E>::names);
            if (!pos) return std::unexpected(std::move(pos.error()));
            const Value& unit = node.as_object().front().second;
            if (!unit.is_null()) return std::unexpected(json::invalid_type(unit, "unit"));
            return static_cast<E>(*pos);
        }
        return kind::Enum<E>::read(node);
    }
};

namespace detail {
// "invalid type: floating point `2.0`, ..." becomes "... `2`, ..." for whole values.
Error plain_float_description(Error e);
}  // namespace detail

// Reads any declared value from a buffered node as `options` ask. Errors
// carry no position.
template <class T>
Result<T> read(const Value& node, const ReadOptions& options) {
    auto read_node = [&](const Value& from) { return ReadFrom<kind_for<T>, OptionSource>::read(OptionSource{from, options}); };
    auto value = options.sorted_keys ? read_node(json::sort_keys(node)) : read_node(node);
    if (!value && options.whole_floats_plain)
        return std::unexpected(detail::plain_float_description(std::move(value.error())));
    return value;
}

// Appends any declared value as compact JSON.
template <class T>
void write(std::string& out, const T& value) {
    kind_for<T>::write(out, value);
}

template <class T>
std::string to_json(const T& value) {
    std::string out;
    write(out, value);
    return out;
}

// The named scalar readers.
inline Result<bool> read_bool(const Value& node) { return kind::Bool::read(node); }
inline Result<std::uint8_t> read_u8(const Value& node) { return kind::U8::read(node); }
inline Result<std::uint16_t> read_u16(const Value& node) { return kind::U16::read(node); }
inline Result<std::uint32_t> read_u32(const Value& node) { return kind::U32::read(node); }
inline Result<std::uint64_t> read_u64(const Value& node) { return kind::U64::read(node); }
inline Result<std::uint64_t> read_index(const Value& node) { return kind::Index::read(node); }
inline Result<std::int16_t> read_i16(const Value& node) { return kind::I16::read(node); }
inline Result<std::int64_t> read_i64(const Value& node) { return kind::I64::read(node); }
inline Result<std::string> read_string(const Value& node) { return kind::String::read(node); }
inline Result<Uuid> read_uuid(const Value& node) { return kind::UuidText::read(node); }

}  // namespace velvary::protocol
