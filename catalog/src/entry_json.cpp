// The catalogue records are declared once below; the text reader, the value
// reader and the writer all walk the same declarations, so the three cannot
// drift apart.

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <tuple>
#include <utility>

#include "velvary/catalog/entry.hpp"
#include "velvary/platform/own_platform.hpp"

namespace velvary::catalog {

using json::Error;
using json::Result;
using json::Scanner;
using json::Token;
using json::Value;

namespace {

// ---------------------------------------------------------------- kinds

struct TextKind {
    using type = std::string;
};
struct U8Kind {
    using type = std::uint8_t;
    static constexpr std::uint64_t max = 255;
    static constexpr std::string_view name = "u8";
};
struct U32Kind {
    using type = std::uint32_t;
    static constexpr std::uint64_t max = 4294967295u;
    static constexpr std::string_view name = "u32";
};
template <class E>
struct EnumKind {
    using type = E;
};
template <class R>
struct RecordKind {
    using type = R;
};
template <class K>
struct ListKind {
    using type = std::vector<typename K::type>;
};
template <class K>
struct MapKind {
    using type = std::map<std::string, typename K::type>;
};
template <class K>
struct OptKind {
    using type = std::optional<typename K::type>;
};

template <class E>
struct EnumNames;
template <>
struct EnumNames<PlayWith> {
    static constexpr std::array<std::string_view, 4> names{"controller", "phone", "controller_and_phone",
                                                           "controller_or_phone"};
};
template <>
struct EnumNames<Price> {
    static constexpr std::array<std::string_view, 3> names{"free", "pay_what_you_want", "paid"};
};
template <>
struct EnumNames<IntegrationLevel> {
    static constexpr std::array<std::string_view, 4> names{"certified", "integrated", "adapter", "planned"};
};
template <>
struct EnumNames<RuntimeArgument> {
    static constexpr std::array<std::string_view, 2> names{"entry_point", "game_directory"};
};

// ---------------------------------------------------------------- declarations

enum class Write {
    always,
    when_present,   // optional: left out when none
    when_nonempty,  // list or map: left out when empty
    unless_default  // left out when equal to the value-initialised member
};

template <class R, class K>
struct Field {
    using kind_tag = K;
    std::string_view key;
    typename K::type R::*member;
    bool required;
    Write write;
};

template <class K, class R>
constexpr Field<R, K> required_field(std::string_view key, typename K::type R::*member) {
    return {key, member, true, Write::always};
}
template <class K, class R>
constexpr Field<R, OptKind<K>> optional_field(std::string_view key, typename OptKind<K>::type R::*member) {
    return {key, member, false, Write::when_present};
}
template <class K, class R>
constexpr Field<R, K> defaulted_field(std::string_view key, typename K::type R::*member, Write write) {
    return {key, member, false, write};
}

template <class R>
struct Decl;

template <>
struct Decl<Players> {
    static constexpr std::string_view name = "Players";
    static constexpr auto fields = std::tuple{
        required_field<U8Kind>("min", &Players::min),
        required_field<U8Kind>("max", &Players::max),
        optional_field<U8Kind>("best", &Players::best),
        defaulted_field<EnumKind<PlayWith>>("play_with", &Players::play_with, Write::unless_default),
        optional_field<U8Kind>("min_phones", &Players::min_phones),
    };
};

template <>
struct Decl<Integration> {
    static constexpr std::string_view name = "Integration";
    static constexpr auto fields = std::tuple{
        required_field<EnumKind<IntegrationLevel>>("level", &Integration::level),
        optional_field<U32Kind>("protocol", &Integration::protocol),
        optional_field<TextKind>("certified_with", &Integration::certified_with),
    };
};

template <>
struct Decl<Requirements> {
    static constexpr std::string_view name = "Requirements";
    static constexpr auto fields = std::tuple{
        optional_field<U32Kind>("disk_mb", &Requirements::disk_mb),
        optional_field<U32Kind>("ram_mb", &Requirements::ram_mb),
        optional_field<TextKind>("cpu", &Requirements::cpu),
        optional_field<TextKind>("gpu", &Requirements::gpu),
    };
};

template <>
struct Decl<RuntimeDownload> {
    static constexpr std::string_view name = "RuntimeDownload";
    static constexpr auto fields = std::tuple{
        required_field<TextKind>("id", &RuntimeDownload::id),
        required_field<TextKind>("url", &RuntimeDownload::url),
        required_field<TextKind>("sha256", &RuntimeDownload::sha256),
        required_field<TextKind>("entrypoint", &RuntimeDownload::entrypoint),
        defaulted_field<EnumKind<RuntimeArgument>>("argument", &RuntimeDownload::argument, Write::always),
    };
};

template <>
struct Decl<Download> {
    static constexpr std::string_view name = "Download";
    static constexpr auto fields = std::tuple{
        required_field<TextKind>("url", &Download::url),
        required_field<TextKind>("sha256", &Download::sha256),
        optional_field<U32Kind>("size_mb", &Download::size_mb),
        optional_field<TextKind>("entrypoint", &Download::entrypoint),
        optional_field<RecordKind<RuntimeDownload>>("runtime", &Download::runtime),
    };
};

template <>
struct Decl<CatalogEntry> {
    static constexpr std::string_view name = "CatalogEntry";
    static constexpr auto fields = std::tuple{
        optional_field<TextKind>("$schema", &CatalogEntry::schema),
        required_field<TextKind>("id", &CatalogEntry::id),
        required_field<TextKind>("title", &CatalogEntry::title),
        optional_field<TextKind>("tagline", &CatalogEntry::tagline),
        optional_field<TextKind>("developer", &CatalogEntry::developer),
        required_field<RecordKind<Players>>("players", &CatalogEntry::players),
        optional_field<U32Kind>("match_minutes", &CatalogEntry::match_minutes),
        required_field<EnumKind<Price>>("price", &CatalogEntry::price),
        required_field<RecordKind<Integration>>("integration", &CatalogEntry::integration),
        optional_field<RecordKind<Requirements>>("requirements", &CatalogEntry::requirements),
        optional_field<TextKind>("cover", &CatalogEntry::cover),
        optional_field<TextKind>("icon", &CatalogEntry::icon),
        optional_field<TextKind>("screenshot", &CatalogEntry::screenshot),
        optional_field<TextKind>("emoji", &CatalogEntry::emoji),
        optional_field<TextKind>("color", &CatalogEntry::color),
        defaulted_field<ListKind<TextKind>>("tags", &CatalogEntry::tags, Write::when_nonempty),
        defaulted_field<MapKind<TextKind>>("links", &CatalogEntry::links, Write::when_nonempty),
        defaulted_field<MapKind<RecordKind<Download>>>("downloads", &CatalogEntry::downloads, Write::when_nonempty),
        optional_field<TextKind>("bundled", &CatalogEntry::bundled),
    };
};

template <>
struct Decl<PublishedCatalog> {
    static constexpr std::string_view name = "PublishedCatalog";
    static constexpr auto fields = std::tuple{
        required_field<U32Kind>("schema", &PublishedCatalog::schema),
        required_field<TextKind>("revision", &PublishedCatalog::revision),
        required_field<ListKind<RecordKind<CatalogEntry>>>("games", &PublishedCatalog::games),
    };
};

template <class R>
constexpr std::size_t field_count = std::tuple_size_v<std::remove_cvref_t<decltype(Decl<R>::fields)>>;

template <class R>
constexpr auto keys_of() {
    return std::apply([](const auto&... f) { return std::array<std::string_view, sizeof...(f)>{f.key...}; },
                      Decl<R>::fields);
}
template <class R>
constexpr auto record_keys = keys_of<R>();

template <class R>
constexpr auto required_of() {
    return std::apply([](const auto&... f) { return std::array<bool, sizeof...(f)>{f.required...}; },
                      Decl<R>::fields);
}
template <class R>
constexpr auto record_required = required_of<R>();

template <class R>
std::string expecting() {
    return fmt::format("struct {}", Decl<R>::name);
}
template <class R>
std::string expecting_length() {
    return fmt::format("struct {} with {} elements", Decl<R>::name, field_count<R>);
}

template <class R>
std::optional<std::size_t> field_index(std::string_view key) {
    const auto& keys = record_keys<R>;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (keys[i] == key) return i;
    }
    return std::nullopt;
}

// Calls fn(field) for the field at runtime position `index`.
template <class R, class Fn>
Result<void> with_field(std::size_t index, Fn&& fn) {
    Result<void> out;
    std::apply(
        [&](const auto&... f) {
            std::size_t i = 0;
            ((i++ == index ? (out = fn(f), true) : false) || ...);
        },
        Decl<R>::fields);
    return out;
}

template <class E>
std::optional<E> enum_named(std::string_view name) {
    const auto& names = EnumNames<E>::names;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name) return static_cast<E>(i);
    }
    return std::nullopt;
}

// ---------------------------------------------------------------- text mode

template <class K>
struct TextRead;

template <class R>
Result<R> read_record_text(Scanner& sc);

template <>
struct TextRead<TextKind> {
    static Result<std::string> read(Scanner& sc) { return sc.read_string(); }
};

template <class K>
Result<typename K::type> read_unsigned_text(Scanner& sc) {
    if (sc.peek_token() != Token::number) return std::unexpected(sc.invalid_type_here(K::name));
    auto v = sc.read_value();
    if (!v) return std::unexpected(v.error());
    if (v->kind() == json::Kind::unsigned_int && v->as_u64() <= K::max) {
        return static_cast<typename K::type>(v->as_u64());
    }
    if (v->kind() == json::Kind::floating) return std::unexpected(sc.locate(json::invalid_type(*v, K::name)));
    return std::unexpected(sc.locate(json::invalid_value(*v, K::name)));
}

template <>
struct TextRead<U8Kind> {
    static Result<std::uint8_t> read(Scanner& sc) { return read_unsigned_text<U8Kind>(sc); }
};
template <>
struct TextRead<U32Kind> {
    static Result<std::uint32_t> read(Scanner& sc) { return read_unsigned_text<U32Kind>(sc); }
};

template <class E>
struct TextRead<EnumKind<E>> {
    static Result<E> named(Scanner& sc, const std::string& name) {
        auto e = enum_named<E>(name);
        if (!e) return std::unexpected(sc.locate(json::unknown_variant(name, EnumNames<E>::names)));
        return *e;
    }
    static Result<E> read(Scanner& sc) {
        const Token t = sc.peek_token();
        if (t == Token::string) {
            auto s = sc.read_string();
            if (!s) return std::unexpected(s.error());
            return named(sc, *s);
        }
        if (t == Token::object) {
            if (auto r = sc.begin_object(); !r) return std::unexpected(r.error());
            auto key = sc.next_key();
            if (!key) return std::unexpected(key.error());
            if (!*key) return std::unexpected(sc.error_here("expected value", json::Category::syntax));
            auto e = named(sc, **key);
            if (!e) return e;
            if (auto c = sc.expect_colon(); !c) return std::unexpected(c.error());
            if (sc.peek_token() != Token::null) return std::unexpected(sc.invalid_type_here("unit"));
            if (auto n = sc.read_value(); !n) return std::unexpected(n.error());
            if (auto r = sc.end_object(); !r) return std::unexpected(r.error());
            return e;
        }
        if (t == Token::end || t == Token::other) {
            auto v = sc.read_value();  // the syntax error of what stands there
            return std::unexpected(v.error());
        }
        return std::unexpected(sc.error_next("expected value"));
    }
};

template <class R>
struct TextRead<RecordKind<R>> {
    static Result<R> read(Scanner& sc) { return read_record_text<R>(sc); }
};

template <class K>
struct TextRead<ListKind<K>> {
    static Result<typename ListKind<K>::type> read(Scanner& sc) {
        if (sc.peek_token() != Token::array) return std::unexpected(sc.invalid_type_here("a sequence"));
        if (auto r = sc.begin_array(); !r) return std::unexpected(r.error());
        typename ListKind<K>::type out;
        for (;;) {
            auto more = sc.next_element();
            if (!more) return std::unexpected(more.error());
            if (!*more) return out;
            auto v = TextRead<K>::read(sc);
            if (!v) return std::unexpected(v.error());
            out.push_back(std::move(*v));
        }
    }
};

template <class K>
struct TextRead<MapKind<K>> {
    static Result<typename MapKind<K>::type> read(Scanner& sc) {
        if (sc.peek_token() != Token::object) return std::unexpected(sc.invalid_type_here("a map"));
        if (auto r = sc.begin_object(); !r) return std::unexpected(r.error());
        typename MapKind<K>::type out;
        for (;;) {
            auto key = sc.next_key();
            if (!key) return std::unexpected(key.error());
            if (!*key) return out;
            if (auto c = sc.expect_colon(); !c) return std::unexpected(c.error());
            auto v = TextRead<K>::read(sc);
            if (!v) return std::unexpected(v.error());
            out.insert_or_assign(std::move(**key), std::move(*v));
        }
    }
};

template <class K>
struct TextRead<OptKind<K>> {
    static Result<typename OptKind<K>::type> read(Scanner& sc) {
        if (sc.peek_token() == Token::null) {
            if (auto n = sc.read_value(); !n) return std::unexpected(n.error());
            return std::nullopt;
        }
        auto v = TextRead<K>::read(sc);
        if (!v) return std::unexpected(v.error());
        return std::optional<typename K::type>(std::move(*v));
    }
};

template <class R>
Result<void> read_field_text(Scanner& sc, R& record, std::size_t index) {
    return with_field<R>(index, [&](const auto& f) -> Result<void> {
        using K = typename std::remove_cvref_t<decltype(f)>::kind_tag;
        auto v = TextRead<K>::read(sc);
        if (!v) return std::unexpected(v.error());
        record.*(f.member) = std::move(*v);
        return {};
    });
}

template <class R>
Result<R> read_record_text(Scanner& sc) {
    constexpr std::size_t n = field_count<R>;
    const auto& keys = record_keys<R>;
    const auto& req = record_required<R>;
    const Token t = sc.peek_token();
    R record{};
    if (t == Token::object) {
        if (auto r = sc.begin_object(); !r) return std::unexpected(r.error());
        std::array<bool, n> seen{};
        for (;;) {
            auto key = sc.next_key();
            if (!key) return std::unexpected(key.error());
            if (!*key) break;
            const auto index = field_index<R>(**key);
            if (!index) return std::unexpected(sc.locate(json::unknown_field(**key, keys)));
            if (seen[*index]) return std::unexpected(sc.locate(json::duplicate_field(**key)));
            seen[*index] = true;
            if (auto c = sc.expect_colon(); !c) return std::unexpected(c.error());
            if (auto r = read_field_text(sc, record, *index); !r) return std::unexpected(r.error());
        }
        for (std::size_t i = 0; i < n; ++i) {
            if (req[i] && !seen[i]) return std::unexpected(sc.locate(json::missing_field(keys[i])));
        }
        return record;
    }
    if (t == Token::array) {
        if (auto r = sc.begin_array(); !r) return std::unexpected(r.error());
        for (std::size_t i = 0; i < n; ++i) {
            auto more = sc.next_element();
            if (!more) return std::unexpected(more.error());
            if (!*more) {
                for (std::size_t j = i; j < n; ++j) {
                    if (req[j]) return std::unexpected(sc.locate(json::invalid_length(j, expecting_length<R>())));
                }
                return record;
            }
            if (auto r = read_field_text(sc, record, i); !r) return std::unexpected(r.error());
        }
        if (auto r = sc.end_array(); !r) return std::unexpected(r.error());
        return record;
    }
    return std::unexpected(sc.invalid_type_here(expecting<R>()));
}

template <class R>
Result<R> read_whole_text(std::string_view text) {
    Scanner sc(text);
    auto record = read_record_text<R>(sc);
    if (!record) return record;
    if (auto end = sc.finish(); !end) return std::unexpected(end.error());
    return record;
}

// ---------------------------------------------------------------- value mode

template <class K>
struct ValueRead;

// The members of a parsed object as one value per key, the last occurrence
// winning, in ascending byte order of the keys.
std::map<std::string_view, const Value*> members_by_key(const json::Object& object) {
    std::map<std::string_view, const Value*> out;
    for (const auto& [key, value] : object) out.insert_or_assign(std::string_view(key), &value);
    return out;
}

template <class R>
Result<R> read_record_value(const Value& v);

template <>
struct ValueRead<TextKind> {
    static Result<std::string> read(const Value& v) {
        if (!v.is_string()) return std::unexpected(json::invalid_type(v, "a string"));
        return v.as_string();
    }
};

template <class K>
Result<typename K::type> read_unsigned_value(const Value& v) {
    switch (v.kind()) {
        case json::Kind::unsigned_int:
            if (v.as_u64() <= K::max) return static_cast<typename K::type>(v.as_u64());
            return std::unexpected(json::invalid_value(v, K::name));
        case json::Kind::signed_int: return std::unexpected(json::invalid_value(v, K::name));
        default: return std::unexpected(json::invalid_type(v, K::name));
    }
}

template <>
struct ValueRead<U8Kind> {
    static Result<std::uint8_t> read(const Value& v) { return read_unsigned_value<U8Kind>(v); }
};
template <>
struct ValueRead<U32Kind> {
    static Result<std::uint32_t> read(const Value& v) { return read_unsigned_value<U32Kind>(v); }
};

template <class E>
struct ValueRead<EnumKind<E>> {
    static Result<E> named(std::string_view name) {
        auto e = enum_named<E>(name);
        if (!e) return std::unexpected(json::unknown_variant(name, EnumNames<E>::names));
        return *e;
    }
    static Result<E> read(const Value& v) {
        if (v.is_string()) return named(v.as_string());
        if (v.is_object()) {
            const auto members = members_by_key(v.as_object());
            if (members.size() != 1) return std::unexpected(json::invalid_value(v, "map with a single key"));
            const auto& [name, inner] = *members.begin();
            auto e = named(name);
            if (!e) return e;
            if (!inner->is_null()) return std::unexpected(json::invalid_type(*inner, "unit"));
            return e;
        }
        return std::unexpected(json::invalid_type(v, "string or map"));
    }
};

template <class R>
struct ValueRead<RecordKind<R>> {
    static Result<R> read(const Value& v) { return read_record_value<R>(v); }
};

template <class K>
struct ValueRead<ListKind<K>> {
    static Result<typename ListKind<K>::type> read(const Value& v) {
        if (!v.is_array()) return std::unexpected(json::invalid_type(v, "a sequence"));
        typename ListKind<K>::type out;
        out.reserve(v.as_array().size());
        for (const auto& element : v.as_array()) {
            auto e = ValueRead<K>::read(element);
            if (!e) return std::unexpected(e.error());
            out.push_back(std::move(*e));
        }
        return out;
    }
};

template <class K>
struct ValueRead<MapKind<K>> {
    static Result<typename MapKind<K>::type> read(const Value& v) {
        if (!v.is_object()) return std::unexpected(json::invalid_type(v, "a map"));
        typename MapKind<K>::type out;
        for (const auto& [key, value] : members_by_key(v.as_object())) {
            auto e = ValueRead<K>::read(*value);
            if (!e) return std::unexpected(e.error());
            out.emplace(std::string(key), std::move(*e));
        }
        return out;
    }
};

template <class K>
struct ValueRead<OptKind<K>> {
    static Result<typename OptKind<K>::type> read(const Value& v) {
        if (v.is_null()) return std::nullopt;
        auto e = ValueRead<K>::read(v);
        if (!e) return std::unexpected(e.error());
        return std::optional<typename K::type>(std::move(*e));
    }
};

template <class R>
Result<void> read_field_value(const Value& v, R& record, std::size_t index) {
    return with_field<R>(index, [&](const auto& f) -> Result<void> {
        using K = typename std::remove_cvref_t<decltype(f)>::kind_tag;
        auto e = ValueRead<K>::read(v);
        if (!e) return std::unexpected(e.error());
        record.*(f.member) = std::move(*e);
        return {};
    });
}

template <class R>
Result<R> read_record_value(const Value& v) {
    constexpr std::size_t n = field_count<R>;
    const auto& keys = record_keys<R>;
    const auto& req = record_required<R>;
    R record{};
    if (v.is_object()) {
        std::array<bool, n> seen{};
        for (const auto& [key, value] : members_by_key(v.as_object())) {
            const auto index = field_index<R>(key);
            if (!index) return std::unexpected(json::unknown_field(key, keys));
            seen[*index] = true;
            if (auto r = read_field_value(*value, record, *index); !r) return std::unexpected(r.error());
        }
        for (std::size_t i = 0; i < n; ++i) {
            if (req[i] && !seen[i]) return std::unexpected(json::missing_field(keys[i]));
        }
        return record;
    }
    if (v.is_array()) {
        const auto& elements = v.as_array();
        const std::size_t given = std::min(elements.size(), n);
        for (std::size_t i = 0; i < given; ++i) {
            if (auto r = read_field_value(elements[i], record, i); !r) return std::unexpected(r.error());
        }
        if (elements.size() > n) return std::unexpected(json::invalid_length(elements.size(), "fewer elements in array"));
        for (std::size_t j = given; j < n; ++j) {
            if (req[j]) return std::unexpected(json::invalid_length(j, expecting_length<R>()));
        }
        return record;
    }
    return std::unexpected(json::invalid_type(v, expecting<R>()));
}

// ---------------------------------------------------------------- writing

template <class K>
struct Writer;

template <class R>
void write_record(std::string& out, const R& record);

template <>
struct Writer<TextKind> {
    static void write(std::string& out, const std::string& v) { json::write_escaped_json_string(out, v); }
};
template <>
struct Writer<U8Kind> {
    static void write(std::string& out, std::uint8_t v) { fmt::format_to(std::back_inserter(out), "{}", v); }
};
template <>
struct Writer<U32Kind> {
    static void write(std::string& out, std::uint32_t v) { fmt::format_to(std::back_inserter(out), "{}", v); }
};
template <class E>
struct Writer<EnumKind<E>> {
    static void write(std::string& out, E v) { json::write_escaped_json_string(out, name_of(v)); }
};
template <class R>
struct Writer<RecordKind<R>> {
    static void write(std::string& out, const R& v) { write_record(out, v); }
};
template <class K>
struct Writer<ListKind<K>> {
    static void write(std::string& out, const typename ListKind<K>::type& v) {
        out.push_back('[');
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (i > 0) out.push_back(',');
            Writer<K>::write(out, v[i]);
        }
        out.push_back(']');
    }
};
template <class K>
struct Writer<MapKind<K>> {
    static void write(std::string& out, const typename MapKind<K>::type& v) {
        out.push_back('{');
        bool first = true;
        for (const auto& [key, value] : v) {
            if (!first) out.push_back(',');
            first = false;
            json::write_escaped_json_string(out, key);
            out.push_back(':');
            Writer<K>::write(out, value);
        }
        out.push_back('}');
    }
};
template <class K>
struct Writer<OptKind<K>> {
    static void write(std::string& out, const typename OptKind<K>::type& v) {
        if (v) {
            Writer<K>::write(out, *v);
        } else {
            out += "null";
        }
    }
};

template <class R>
void write_record(std::string& out, const R& record) {
    out.push_back('{');
    bool first = true;
    std::apply(
        [&](const auto&... f) {
            auto one = [&](const auto& field) {
                using F = std::remove_cvref_t<decltype(field)>;
                using K = typename F::kind_tag;
                const auto& value = record.*(field.member);
                switch (field.write) {
                    case Write::always: break;
                    case Write::when_present:
                        if constexpr (requires { value.has_value(); }) {
                            if (!value.has_value()) return;
                        }
                        break;
                    case Write::when_nonempty:
                        if constexpr (requires { value.empty(); }) {
                            if (value.empty()) return;
                        }
                        break;
                    case Write::unless_default:
                        if (value == typename K::type{}) return;
                        break;
                }
                if (!first) out.push_back(',');
                first = false;
                json::write_escaped_json_string(out, field.key);
                out.push_back(':');
                Writer<K>::write(out, value);
            };
            (one(f), ...);
        },
        Decl<R>::fields);
    out.push_back('}');
}

template <class E>
std::string_view enum_name(E value) {
    return EnumNames<E>::names[static_cast<std::size_t>(value)];
}

}  // namespace

std::string_view name_of(PlayWith value) { return enum_name(value); }
std::string_view name_of(Price value) { return enum_name(value); }
std::string_view name_of(IntegrationLevel value) { return enum_name(value); }
std::string_view name_of(RuntimeArgument value) { return enum_name(value); }

Result<CatalogEntry> CatalogEntry::read_json(std::string_view text) { return read_whole_text<CatalogEntry>(text); }

Result<CatalogEntry> CatalogEntry::read_json(Scanner& scanner) { return read_record_text<CatalogEntry>(scanner); }

Result<CatalogEntry> CatalogEntry::from_json_value(const Value& value) {
    return read_record_value<CatalogEntry>(value);
}

Result<PublishedCatalog> PublishedCatalog::read_json(std::string_view text) {
    return read_whole_text<PublishedCatalog>(text);
}

void CatalogEntry::write_json(std::string& out) const { write_record(out, *this); }

std::string CatalogEntry::to_json() const {
    std::string out;
    write_json(out);
    return out;
}

void write_catalog_entries_json(std::span<const CatalogEntry> entries, std::string& out) {
    out.push_back('[');
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i > 0) out.push_back(',');
        entries[i].write_json(out);
    }
    out.push_back(']');
}

const Download* CatalogEntry::download_for(std::string_view platform) const {
    const auto it = downloads.find(std::string(platform));
    return it == downloads.end() ? nullptr : &it->second;
}

const Download* CatalogEntry::own_platform_download() const { return download_for(platform::own_platform_key); }

Download RuntimeDownload::to_download() const {
    Download out;
    out.url = url;
    out.sha256 = sha256;
    out.entrypoint = entrypoint;
    return out;
}

void partition_catalog_entries(std::vector<CatalogEntry>&& entries, std::vector<CatalogEntry>& installable) {
    for (auto& entry : entries) {
        if (entry.own_platform_download() != nullptr) installable.push_back(std::move(entry));
    }
    entries.clear();
}

}  // namespace velvary::catalog
