#pragma once
// Text mode: the daemon's own files (the shelf, the resume file, install
// markers) read straight from their JSON text through the same record
// declarations as the buffered mode, with no tree in between except where a
// value has to be held whole (a setting value, a seat occupant's body, the
// entries kept for a flattened kind). Every error carries the line and column
// where reading stood.
//
// Where this mode differs from reading a buffered message:
//   - a seat occupant's tag must be a name (a variant index is refused);
//   - a unit variant's one-key object form takes only null as its value;
//   - a record's array form refuses extra elements as "trailing characters";
//   - a map key given twice keeps its later value, as in every mode.
//
// TextOptions add what the web side's formats need: the path of the failing
// value, records that refuse unknown keys, and skipped values walked without
// the nesting limit.
//
//     auto shelf = from_json_text<std::vector<GameMeta>>(text);
//     if (!shelf) log(shelf.error().text());   // "... at line L column C"

#include "velvary/protocol/json.hpp"
#include "velvary/protocol/record.hpp"
#include "velvary/protocol/records/player.hpp"
#include "velvary/protocol/records/playlist.hpp"
#include "velvary/protocol/records/settings.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace velvary::protocol {

// What a reader may ask of text mode beyond the daemon's own rules (the web
// side asks all three).
struct TextOptions {
    // Keep the path of the failing value (keys joined by dots, positions as
    // [n]) for failed_path().
    bool track_path = false;
    // Records declaring refuse_unknown refuse a key none of their fields
    // names, at the key; otherwise every unknown key is skipped.
    bool refuse_unknown = false;
    // How the value under a skipped key is walked: within the nesting budget,
    // or without it.
    json::Nesting skipped = json::Nesting::counted;
    // A whole number (kind::WholeNumber) given as a JSON integer is taken as
    // it is, not through a double (see kind::ExactWholeNumber).
    bool exact_whole_numbers = false;
};

// For files whose records drop an unknown key's value however deep it nests
// (the resume file, install records): the known fields keep the budget.
inline constexpr TextOptions skip_unknown_at_any_depth{.skipped = json::Nesting::unbounded};

// The source of text mode: the scanner, standing before a value, the options
// and, when asked, the path of the last failure.
class TextSource {
public:
    explicit TextSource(json::Scanner& scanner, TextOptions options = {}) : sc_(scanner), options_(options) {}

    json::Scanner& scanner() const { return sc_; }
    const TextOptions& options() const { return options_; }

    // Called while an error travels outwards, innermost step first.
    void step_out_key(std::string_view key) {
        if (options_.track_path) trail_.push_back(Step{false, std::string(key)});
    }
    void step_out_index(std::size_t index) {
        if (options_.track_path) trail_.push_back(Step{true, "[" + std::to_string(index) + "]"});
    }

    // Where the last error came from: "a.b[0]", empty when it was not below
    // any key or position (or paths were not tracked).
    std::string failed_path() const {
        std::string out;
        for (auto it = trail_.rbegin(); it != trail_.rend(); ++it) {
            if (!it->index && !out.empty()) out += '.';
            out += it->text;
        }
        return out;
    }

private:
    struct Step {
        bool index;
        std::string text;
    };
    json::Scanner& sc_;
    TextOptions options_;
    std::vector<Step> trail_;
};

// Per kind: static Result<typename K::type> read(TextSource&), leaving the
// scanner after the value.
template <class K>
struct TextKind;

template <class K>
struct ReadFrom<K, TextSource> {
    static Result<typename K::type> read(TextSource& source) { return TextKind<K>::read(source); }
};

template <class T>
Result<T> read_text(TextSource& source) {
    return TextKind<kind_for<T>>::read(source);
}

template <class T>
Result<T> read_text(json::Scanner& sc) {
    TextSource source(sc);
    return read_text<T>(source);
}

// Reads one value of type T from the whole text: the value, then only
// whitespace ("trailing characters" otherwise). The nesting budget counts
// skipped values too (unless `options` say otherwise); files with a budget
// of their own pass it in `parse`.
template <class T>
Result<T> from_json_text(std::string_view text, json::ParseOptions parse = {}, TextOptions options = {}) {
    json::Scanner sc(text, parse);
    TextSource source(sc, options);
    auto value = read_text<T>(source);
    if (!value) return value;
    if (auto end = sc.finish(); !end) return std::unexpected(std::move(end.error()));
    return value;
}

namespace text_detail {

template <class T>
std::unexpected<Error> fail(Result<T>&& r) {
    return std::unexpected(std::move(r.error()));
}

// Scalars: a number, text, boolean or null is read and handed to the
// buffered kind, whose refusal is placed after the value; an array or object
// is refused with the kind's own text without being read.
template <class K>
Result<typename K::type> read_scalar(json::Scanner& sc) {
    const json::Token t = sc.peek_token();
    if (t == json::Token::array || t == json::Token::object) {
        auto refused = K::read(t == json::Token::array ? Value(json::Array{}) : Value(json::Object{}));
        if (!refused) return std::unexpected(sc.error_here(std::move(refused.error().message)));
    }
    auto v = sc.read_value();
    if (!v) return fail(std::move(v));
    auto r = K::read(*v);
    if (!r) return std::unexpected(sc.locate(std::move(r.error())));
    return r;
}

// Values read whole into a buffered tree first (any JSON value, a setting value).
template <class K>
Result<typename K::type> read_held(json::Scanner& sc) {
    auto v = sc.read_value();
    if (!v) return fail(std::move(v));
    auto r = K::read(*v);
    if (!r) return std::unexpected(sc.locate(std::move(r.error())));
    return r;
}

template <class K>
inline constexpr bool reads_as_scalar = false;
template <>
inline constexpr bool reads_as_scalar<kind::Bool> = true;
template <>
inline constexpr bool reads_as_scalar<kind::U8> = true;
template <>
inline constexpr bool reads_as_scalar<kind::U16> = true;
template <>
inline constexpr bool reads_as_scalar<kind::U32> = true;
template <>
inline constexpr bool reads_as_scalar<kind::U64> = true;
template <>
inline constexpr bool reads_as_scalar<kind::Index> = true;
template <>
inline constexpr bool reads_as_scalar<kind::I16> = true;
template <>
inline constexpr bool reads_as_scalar<kind::I64> = true;
template <>
inline constexpr bool reads_as_scalar<kind::F64> = true;
template <>
inline constexpr bool reads_as_scalar<kind::String> = true;
template <>
inline constexpr bool reads_as_scalar<kind::SharedString> = true;
template <>
inline constexpr bool reads_as_scalar<kind::UuidText> = true;

}  // namespace text_detail

template <class K>
    requires text_detail::reads_as_scalar<K>
struct TextKind<K> {
    static Result<typename K::type> read(TextSource& src) { return text_detail::read_scalar<K>(src.scanner()); }
};

// The playlist's counts: exactly when the options ask for it.
template <>
struct TextKind<kind::WholeNumber> {
    static Result<std::uint64_t> read(TextSource& src) {
        if (src.options().exact_whole_numbers) return text_detail::read_scalar<kind::ExactWholeNumber>(src.scanner());
        return text_detail::read_scalar<kind::WholeNumber>(src.scanner());
    }
};

template <>
struct TextKind<kind::Any> {
    static Result<Value> read(TextSource& src) { return text_detail::read_held<kind::Any>(src.scanner()); }
};

template <>
struct TextKind<kind::SettingValueKind> {
    static Result<SettingValue> read(TextSource& src) {
        return text_detail::read_held<kind::SettingValueKind>(src.scanner());
    }
};

template <class K>
struct TextKind<kind::Optional<K>> {
    using type = typename kind::Optional<K>::type;
    static Result<type> read(TextSource& src) {
        json::Scanner& sc = src.scanner();
        if (sc.peek_token() == json::Token::null) {
            // Read as a value so that a broken literal is a syntax error, not none.
            if (auto s = sc.skip_value(); !s) return text_detail::fail(std::move(s));
            return type{};
        }
        auto inner = TextKind<K>::read(src);
        if (!inner) return text_detail::fail(std::move(inner));
        return type{std::move(*inner)};
    }
};

// Grows as elements arrive: the text does not say how many there are.
template <class K>
struct TextKind<kind::List<K>> {
    using type = typename kind::List<K>::type;
    static Result<type> read(TextSource& src) {
        json::Scanner& sc = src.scanner();
        if (sc.peek_token() != json::Token::array) return std::unexpected(sc.invalid_type_here("a sequence"));
        if (auto b = sc.begin_array(); !b) return text_detail::fail(std::move(b));
        type list;
        for (std::size_t i = 0;; ++i) {
            auto more = sc.next_element();
            if (!more) return text_detail::fail(std::move(more));
            if (!*more) return list;
            auto element = TextKind<K>::read(src);
            if (!element) {
                src.step_out_index(i);
                return text_detail::fail(std::move(element));
            }
            list.push_back(std::move(*element));
        }
    }
};

template <class Key, class K>
struct TextKind<kind::Map<Key, K>> {
    using type = typename kind::Map<Key, K>::type;
    static Result<type> read(TextSource& src) {
        json::Scanner& sc = src.scanner();
        if (sc.peek_token() != json::Token::object) return std::unexpected(sc.invalid_type_here("a map"));
        if (auto b = sc.begin_object(); !b) return text_detail::fail(std::move(b));
        type map;
        for (;;) {
            auto key_text = sc.next_key();
            if (!key_text) return text_detail::fail(std::move(key_text));
            if (!*key_text) return map;
            auto key = Key::read_key(**key_text);
            if (!key) return std::unexpected(sc.locate(std::move(key.error())));
            if (auto c = sc.expect_colon(); !c) return text_detail::fail(std::move(c));
            auto element = TextKind<K>::read(src);
            if (!element) {
                src.step_out_key(**key_text);
                return text_detail::fail(std::move(element));
            }
            map.insert_or_assign(std::move(*key), std::move(*element));
        }
    }
};

namespace text_detail {

// A fixed-size sequence: element i read by each(i); a short array is refused
// after its `]`, a long one as trailing characters.
template <std::size_t N, class Each>
Result<void> read_fixed(json::Scanner& sc, std::string_view expecting, Each&& each) {
    if (sc.peek_token() != json::Token::array) return std::unexpected(sc.invalid_type_here(expecting));
    if (auto b = sc.begin_array(); !b) return b;
    for (std::size_t i = 0; i < N; ++i) {
        auto more = sc.next_element();
        if (!more) return fail(std::move(more));
        if (!*more) return std::unexpected(sc.locate(json::invalid_length(i, expecting)));
        if (auto r = each(i); !r) return r;
    }
    return sc.end_array();
}

}  // namespace text_detail

template <class K, std::size_t N>
struct TextKind<kind::FixedArray<K, N>> {
    using type = typename kind::FixedArray<K, N>::type;
    static Result<type> read(TextSource& src) {
        type out{};
        auto r = text_detail::read_fixed<N>(src.scanner(), kind::detail::array_of_length(N), [&](std::size_t i) -> Result<void> {
            auto element = TextKind<K>::read(src);
            if (!element) return text_detail::fail(std::move(element));
            out[i] = std::move(*element);
            return {};
        });
        if (!r) return text_detail::fail(std::move(r));
        return out;
    }
};

template <class A, class B>
struct TextKind<kind::Pair<A, B>> {
    using type = typename kind::Pair<A, B>::type;
    static Result<type> read(TextSource& src) {
        type out{};
        auto r = text_detail::read_fixed<2>(src.scanner(), "a tuple of size 2", [&](std::size_t i) -> Result<void> {
            if (i == 0) {
                auto first = TextKind<A>::read(src);
                if (!first) return text_detail::fail(std::move(first));
                out.first = std::move(*first);
            } else {
                auto second = TextKind<B>::read(src);
                if (!second) return text_detail::fail(std::move(second));
                out.second = std::move(*second);
            }
            return {};
        });
        if (!r) return text_detail::fail(std::move(r));
        return out;
    }
};

// A unit variant: its name as a string, or a one-key object whose value is null.
template <UnitEnum E>
struct TextKind<kind::Enum<E>> {
    static Result<E> read(TextSource& src) {
        json::Scanner& sc = src.scanner();
        const json::Token t = sc.peek_token();
        if (t == json::Token::string) {
            auto name = sc.read_string();
            if (!name) return text_detail::fail(std::move(name));
            return named(sc, *name);
        }
        if (t == json::Token::object) {
            if (auto b = sc.begin_object(); !b) return text_detail::fail(std::move(b));
            auto key = sc.next_key();
            if (!key) return text_detail::fail(std::move(key));
            if (!*key) return std::unexpected(sc.error_here("expected value", json::Category::syntax));
            auto value = named(sc, **key);
            if (!value) return value;
            if (auto c = sc.expect_colon(); !c) return text_detail::fail(std::move(c));
            if (sc.peek_token() != json::Token::null) return std::unexpected(sc.invalid_type_here("unit"));
            if (auto s = sc.skip_value(); !s) return text_detail::fail(std::move(s));
            if (auto e = sc.end_object(); !e) return text_detail::fail(std::move(e));
            return value;
        }
        if (t == json::Token::end || t == json::Token::other) return text_detail::fail(sc.read_value());
        return std::unexpected(sc.error_next("expected value"));
    }

private:
    static Result<E> named(json::Scanner& sc, std::string_view name) {
        auto pos = match_variant_name(name, EnumOf<E>::names);
        if (!pos) return std::unexpected(sc.locate(std::move(pos.error())));
        return static_cast<E>(*pos);
    }
};

namespace text_detail {

template <DeclaredRecord R>
Result<R> read_object(TextSource& src) {
    json::Scanner& sc = src.scanner();
    if (auto b = sc.begin_object(); !b) return fail(std::move(b));
    RecordReader<R> reader;
    for (;;) {
        auto key = sc.next_key();
        if (!key) return fail(std::move(key));
        if (!*key) break;
        std::string& name = **key;
        const std::size_t pos = reader.match(name);
        if (pos == RecordReader<R>::skip) {
            if constexpr (refuses_unknown<R>) {
                if (src.options().refuse_unknown) return std::unexpected(sc.locate(RecordReader<R>::unknown_key(name)));
            }
            if (auto c = sc.expect_colon(); !c) return fail(std::move(c));
            if constexpr (has_flattened<R>) {
                // Kept for the flattened member; its nesting counts.
                auto v = sc.read_value();
                if (!v) {
                    src.step_out_key(name);
                    return fail(std::move(v));
                }
                reader.set_aside(json::Member{std::move(name), std::move(*v)});
            } else if (auto s = sc.skip_value(src.options().skipped); !s) {
                src.step_out_key(name);
                return fail(std::move(s));
            }
            continue;
        }
        // A repeated field is refused at its key, before its value is read.
        if (auto m = reader.mark(pos); !m) return std::unexpected(sc.locate(std::move(m.error())));
        if (auto c = sc.expect_colon(); !c) return fail(std::move(c));
        if (auto r = reader.read_field(pos, src); !r) {
            src.step_out_key(name);
            return std::unexpected(sc.locate(std::move(r.error())));
        }
    }
    auto done = reader.finish_object();
    if (!done) return std::unexpected(sc.locate(std::move(done.error())));
    return done;
}

template <DeclaredRecord R>
Result<R> read_array(TextSource& src) {
    json::Scanner& sc = src.scanner();
    if (auto b = sc.begin_array(); !b) return fail(std::move(b));
    RecordReader<R> reader;
    constexpr std::size_t count = RecordReader<R>::count;
    for (std::size_t pos = 0; pos < count; ++pos) {
        auto more = sc.next_element();
        if (!more) return fail(std::move(more));
        if (!*more) {
            auto done = reader.finish_array(pos);
            if (!done) return std::unexpected(sc.locate(std::move(done.error())));
            return done;
        }
        if (auto r = reader.take_element(pos, src); !r) {
            src.step_out_index(pos);
            return std::unexpected(sc.locate(std::move(r.error())));
        }
    }
    if (auto e = sc.end_array(); !e) return fail(std::move(e));
    return reader.finish_array(count);
}

}  // namespace text_detail

// A record: its object form, or its array form unless it holds a flattened field.
template <DeclaredRecord R>
Result<R> read_record_text(TextSource& src) {
    json::Scanner& sc = src.scanner();
    const json::Token t = sc.peek_token();
    if (t == json::Token::object) return text_detail::read_object<R>(src);
    if constexpr (!has_flattened<R>) {
        if (t == json::Token::array) return text_detail::read_array<R>(src);
    }
    return std::unexpected(sc.invalid_type_here(RecordOf<R>::expecting));
}

template <DeclaredRecord R>
Result<R> read_record_text(json::Scanner& sc, TextOptions options = {}) {
    TextSource source(sc, options);
    return read_record_text<R>(source);
}

template <DeclaredRecord R>
struct TextKind<kind::Record<R>> {
    static Result<R> read(TextSource& src) { return read_record_text<R>(src); }
};

// A tagged record (a seat occupant): walked in the text, its tag taken from
// the text as a name, the other members buffered for the body's reader.
template <TaggedRecord V>
struct TextKind<kind::Tagged<V>> {
    using Decl = TaggedOf<V>;

    static Result<V> read(TextSource& src) {
        json::Scanner& sc = src.scanner();
        const json::Token t = sc.peek_token();
        if (t == json::Token::object) return read_object(sc);
        if (t == json::Token::array) return read_array(sc);
        return std::unexpected(sc.invalid_type_here(Decl::expecting));
    }

private:
    static Result<std::size_t> read_tag(json::Scanner& sc) {
        if (sc.peek_token() != json::Token::string) return std::unexpected(sc.invalid_type_here("variant identifier"));
        auto name = sc.read_string();
        if (!name) return text_detail::fail(std::move(name));
        auto pos = match_variant_name(*name, Decl::names);
        if (!pos) return std::unexpected(sc.locate(std::move(pos.error())));
        return pos;
    }

    static Result<V> read_object(json::Scanner& sc) {
        if (auto b = sc.begin_object(); !b) return text_detail::fail(std::move(b));
        std::optional<std::size_t> tag;
        json::Object held;
        for (;;) {
            auto key = sc.next_key();
            if (!key) return text_detail::fail(std::move(key));
            if (!*key) break;
            if (**key == Decl::tag) {
                if (tag) return std::unexpected(sc.locate(json::duplicate_field(Decl::tag)));
                if (auto c = sc.expect_colon(); !c) return text_detail::fail(std::move(c));
                auto pos = read_tag(sc);
                if (!pos) return text_detail::fail(std::move(pos));
                tag = *pos;
                continue;
            }
            if (auto c = sc.expect_colon(); !c) return text_detail::fail(std::move(c));
            auto v = sc.read_value();
            if (!v) return text_detail::fail(std::move(v));
            held.emplace_back(std::move(**key), std::move(*v));
        }
        if (!tag) return std::unexpected(sc.locate(json::missing_field(Decl::tag)));
        auto body = read_alternative<V>(*tag, [&]<class Body>() { return read_record_entries<Body>(held); });
        if (!body) return std::unexpected(sc.locate(std::move(body.error())));
        return body;
    }

    static Result<V> read_array(json::Scanner& sc) {
        if (auto b = sc.begin_array(); !b) return text_detail::fail(std::move(b));
        auto first = sc.next_element();
        if (!first) return text_detail::fail(std::move(first));
        if (!*first) return std::unexpected(sc.locate(json::missing_field(Decl::tag)));
        auto tag = read_tag(sc);
        if (!tag) return text_detail::fail(std::move(tag));
        json::Array rest;
        for (;;) {
            auto more = sc.next_element();
            if (!more) return text_detail::fail(std::move(more));
            if (!*more) break;
            auto v = sc.read_value();
            if (!v) return text_detail::fail(std::move(v));
            rest.push_back(std::move(*v));
        }
        auto body = read_alternative<V>(*tag, [&]<class Body>() { return read_record_elements<Body>(rest); });
        if (!body) return std::unexpected(sc.locate(std::move(body.error())));
        return body;
    }
};

inline Result<SeatOccupant> read_seat_occupant_json(json::Scanner& sc) { return read_text<SeatOccupant>(sc); }

}  // namespace velvary::protocol
