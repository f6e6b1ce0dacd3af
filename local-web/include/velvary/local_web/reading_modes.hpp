/*
 * Reads JSON into declared records by picking a reader specialisation for each field kind at
 * compile time, one family for text still being scanned and one for a parsed tree. The record
 * specialisations match keys or positions and hand the source to the protocol's RecordReader; the
 * ReadFrom specialisations at the end lead from a field's kind back into the same family. One
 * WebTextSource is passed by reference through a whole text read, so scanner position and path
 * trail are shared at every depth. The first error ends the read and is returned outwards, and on
 * the text side the enclosing levels add their key or index as it passes.
 */
#pragma once
// Two reading modes of the web side over the shared record declarations.
//
// WebTextSource reads straight from JSON text as the daemon's text mode does
// (text_reader.hpp), which reads every scalar, enumeration, tagged and held
// value here, and departs from it where the web formats do: records that
// declare it refuse unknown keys, the value of a skipped key is walked
// without the nesting limit, and, when asked, the path of the failing value
// (keys joined by dots, positions as [n]) is kept for the caller.
//
// ValueSource reads a parsed document: keys arrive in ascending order with
// repeats already reduced, errors carry no position, and an array longer than
// its record is "invalid length N, expected fewer elements in array".
//
// Records, lists, maps and optional values are walked by the mode so that
// those rules reach every depth.

#include "velvary/protocol/record.hpp"
#include "velvary/protocol/text_reader.hpp"

#include <string>
#include <vector>

namespace velvary::local_web {

using json::Error;
using json::Result;
using json::Value;

class WebTextSource;
class ValueSource;

// Declared ahead of the class because `WebTextSource::read` names it. A specialisation has to be
// declared before anything instantiates its kind, since the general template would otherwise take
// that kind and the web rules would be lost for it.
template <class K>
struct TextRead;
template <class K>
struct ValueRead;

// ---------------------------------------------------------------- text

class WebTextSource {
public:
    // Keeps a reference, so the scanner must outlive the source. With `track_path` off the step
    // calls do nothing, and no strings are built for the path.
    explicit WebTextSource(json::Scanner& scanner, bool track_path = false) : sc_(scanner), track_(track_path) {}

    json::Scanner& scanner() { return sc_; }

    template <class K>
    Result<typename K::type> read() {
        return TextRead<K>::read(*this);
    }

    // Called while an error travels outwards, innermost step first.
    void step_out_key(std::string_view key) {
        if (track_) trail_.push_back(Step{false, std::string(key)});
    }
    // The brackets are stored with the number, so position 3 is kept as "[3]". The flag only tells
    // failed_path to put no dot before it.
    void step_out_index(std::size_t index) {
        if (track_) trail_.push_back(Step{true, "[" + std::to_string(index) + "]"});
    }

    // Where the last error came from: "a.b[0]", empty when it was not below any key or position.
    std::string failed_path() const {
        std::string out;
        // The trail holds the innermost step first, so it is read backwards. A failure in key b of
        // the third element of a adds "b", "[2]", "a" and comes out as "a[2].b"; an index at the
        // very front gives "[0].b".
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
    bool track_;
    // Steps are only ever added, so the trail describes one failed read. Use a new source for each
    // read whose path is wanted.
    std::vector<Step> trail_;
};

// Any other kind is read as the daemon's text mode reads it.
template <class K>
struct TextRead {
    static Result<typename K::type> read(WebTextSource& src) { return protocol::TextKind<K>::read(src.scanner()); }
};

template <protocol::DeclaredRecord R>
struct TextRead<protocol::kind::Record<R>> {
    static Result<R> read(WebTextSource& src) {
        json::Scanner& sc = src.scanner();
        const json::Token token = sc.peek_token();
        if (token == json::Token::object) return read_object(src);
        // A record with a flattened member has no array form. An array then falls through to the
        // type error below, like a number or a string would.
        if constexpr (!protocol::has_flattened<R>) {
            if (token == json::Token::array) return read_array(src);
        }
        return std::unexpected(sc.invalid_type_here(protocol::RecordOf<R>::expecting));
    }

private:
    using Reader = protocol::RecordReader<R>;

    static Result<R> read_object(WebTextSource& src) {
        json::Scanner& sc = src.scanner();
        if (auto r = sc.begin_object(); !r) return std::unexpected(std::move(r.error()));
        Reader reader;
        for (;;) {
            auto key = sc.next_key();
            if (!key) return std::unexpected(std::move(key.error()));
            // Two layers: a missing outer result is a scanner error, while a good result holding
            // no key means the object has ended.
            if (!*key) break;
            // A reference into `key`, which lives for one turn of the loop. The name must stay
            // intact until the value has been read, because the failure paths still add it to the
            // trail.
            std::string& name = **key;
            const std::size_t pos = Reader::match(name);
            if (pos == Reader::skip) {
                // Refused before the colon is read, so the value behind an unknown key is never
                // looked at and an error inside it is never reported.
                if constexpr (protocol::refuses_unknown<R>) return std::unexpected(sc.locate(Reader::unknown_key(name)));
                if (auto c = sc.expect_colon(); !c) return std::unexpected(std::move(c.error()));
                if constexpr (protocol::has_flattened<R>) {
                    // Kept for the flattened member; its nesting counts.
                    auto kept = sc.read_value();
                    if (!kept) {
                        src.step_out_key(name);
                        return std::unexpected(std::move(kept.error()));
                    }
                    // Moving the name is fine only here: the failure path that needs it has
                    // already returned.
                    reader.set_aside(json::Member{std::move(name), std::move(*kept)});
                } else if (auto s = sc.skip_value(json::Nesting::unbounded); !s) {
                    src.step_out_key(name);
                    return std::unexpected(std::move(s.error()));
                }
                continue;
            }
            // Done before the value is read. An error from here adds no path step, so failed_path
            // names the record holding the key, not the key; for the outermost record it is empty.
            if (auto m = reader.mark(pos); !m) return std::unexpected(sc.locate(std::move(m.error())));
            if (auto c = sc.expect_colon(); !c) return std::unexpected(std::move(c.error()));
            if (auto r = reader.read_field(pos, src); !r) {
                src.step_out_key(name);
                // An error from a nested record has already been through locate once and goes
                // through it again at each enclosing record.
                return std::unexpected(sc.locate(std::move(r.error())));
            }
        }
        auto done = reader.finish_object();
        if (!done) return std::unexpected(sc.locate(std::move(done.error())));
        return done;
    }

    // The loop ends either at the closing bracket or after `Reader::count` elements. With three
    // fields, `[1,2]` meets the bracket on the third turn, sets `closed` and finishes with 2
    // taken. `[1,2,3]` leaves the loop with the bracket still unread, so end_array has to take it,
    // and that is also where a fourth element is turned down.
    static Result<R> read_array(WebTextSource& src) {
        json::Scanner& sc = src.scanner();
        if (auto r = sc.begin_array(); !r) return std::unexpected(std::move(r.error()));
        Reader reader;
        std::size_t taken = 0;
        bool closed = false;
        for (; taken < Reader::count; ++taken) {
            auto more = sc.next_element();
            if (!more) return std::unexpected(std::move(more.error()));
            if (!*more) {
                closed = true;
                break;
            }
            if (auto r = reader.take_element(taken, src); !r) {
                src.step_out_index(taken);
                return std::unexpected(sc.locate(std::move(r.error())));
            }
        }
        if (!closed) {
            if (auto r = sc.end_array(); !r) return std::unexpected(std::move(r.error()));
        }
        // The number taken tells the reader which trailing fields had no element.
        auto done = reader.finish_array(taken);
        if (!done) return std::unexpected(sc.locate(std::move(done.error())));
        return done;
    }
};

template <class K>
struct TextRead<protocol::kind::List<K>> {
    using type = typename protocol::kind::List<K>::type;
    static Result<type> read(WebTextSource& src) {
        json::Scanner& sc = src.scanner();
        if (sc.peek_token() != json::Token::array) return std::unexpected(sc.invalid_type_here("a sequence"));
        if (auto r = sc.begin_array(); !r) return std::unexpected(std::move(r.error()));
        type list;
        for (std::size_t i = 0;; ++i) {
            auto more = sc.next_element();
            if (!more) return std::unexpected(std::move(more.error()));
            if (!*more) break;
            auto element = src.read<K>();
            if (!element) {
                // Only the path step is added here; unlike in the record reader, the error does
                // not go through locate.
                src.step_out_index(i);
                return std::unexpected(std::move(element.error()));
            }
            list.push_back(std::move(*element));
        }
        return list;
    }
};

template <class K>
struct TextRead<protocol::kind::Optional<K>> {
    using type = typename protocol::kind::Optional<K>::type;
    static Result<type> read(WebTextSource& src) {
        json::Scanner& sc = src.scanner();
        if (sc.peek_token() == json::Token::null) {
            // Read as a value so that a broken literal is a syntax error, not none.
            if (auto r = sc.skip_value(); !r) return std::unexpected(std::move(r.error()));
            return type{};
        }
        auto inner = src.read<K>();
        // An optional adds no step of its own, so a failure inside it is reported at the key or
        // position that holds it.
        if (!inner) return std::unexpected(std::move(inner.error()));
        return type{std::move(*inner)};
    }
};

template <class Key, class K>
struct TextRead<protocol::kind::Map<Key, K>> {
    using type = typename protocol::kind::Map<Key, K>::type;
    static Result<type> read(WebTextSource& src) {
        json::Scanner& sc = src.scanner();
        if (sc.peek_token() != json::Token::object) return std::unexpected(sc.invalid_type_here("a map"));
        if (auto r = sc.begin_object(); !r) return std::unexpected(std::move(r.error()));
        type map;
        for (;;) {
            auto name = sc.next_key();
            if (!name) return std::unexpected(std::move(name.error()));
            if (!*name) break;
            auto key = Key::read_key(**name);
            // A name that cannot be turned into a key fails before its value is read and adds no
            // step, so the path ends at the map itself.
            if (!key) return std::unexpected(sc.locate(std::move(key.error())));
            if (auto c = sc.expect_colon(); !c) return std::unexpected(std::move(c.error()));
            auto element = src.read<K>();
            if (!element) {
                src.step_out_key(**name);
                return std::unexpected(std::move(element.error()));
            }
            // The last value wins when a key repeats: `{"a":1,"a":2}` leaves 2. The earlier value
            // is still read in full first, so an invalid one fails the map even though it would
            // have been replaced.
            map.insert_or_assign(std::move(*key), std::move(*element));
        }
        return map;
    }
};

// ---------------------------------------------------------------- parsed value

class ValueSource {
public:
    // Refers to a node of the parsed document and copies nothing, so the document must outlive the
    // source.
    explicit ValueSource(const Value& node) : node_(node) {}

        const Value& node() const { return node_; }

private:
    const Value& node_;
};

template <class K>
struct ValueRead {
    static Result<typename K::type> read(const Value& node) { return K::read(node); }
};

template <protocol::DeclaredRecord R>
struct ValueRead<protocol::kind::Record<R>> {
    using Reader = protocol::RecordReader<R>;
    static Result<R> read(const Value& node) {
        if (node.is_object()) {
            Reader reader;
            for (const json::Member& entry : node.as_object()) {
                const std::size_t pos = Reader::match(entry.first);
                if (pos == Reader::skip) {
                    if constexpr (protocol::refuses_unknown<R>) return std::unexpected(Reader::unknown_key(entry.first));
                    // Passes a pointer into the parsed object, where the text side hands over a
                    // moved member. The node therefore has to stay unchanged until finish_object
                    // is done.
                    if constexpr (protocol::has_flattened<R>) reader.set_aside(&entry);
                    continue;
                }
                // There is no mark step as on the text side, because a parsed object holds each
                // key once.
                if (auto r = reader.take(pos, ValueSource(entry.second)); !r) return std::unexpected(std::move(r.error()));
            }
            return reader.finish_object();
        }
        if constexpr (!protocol::has_flattened<R>) {
            if (node.is_array()) {
                const auto& items = node.as_array();
                Reader reader;
                // The elements that fit are read before the length is judged. With two fields and
                // four items, a bad first or second item gives its own error; only when both read
                // well does the result become invalid length 4.
                const std::size_t taken = std::min(items.size(), Reader::count);
                for (std::size_t pos = 0; pos < taken; ++pos) {
                    if (auto r = reader.take_element(pos, ValueSource(items[pos])); !r)
                        return std::unexpected(std::move(r.error()));
                }
                if (items.size() > Reader::count)
                    return std::unexpected(json::invalid_length(items.size(), "fewer elements in array"));
                // Longer arrays have returned by now, so the size equals `taken`.
                return reader.finish_array(items.size());
            }
        }
        return std::unexpected(json::invalid_type(node, protocol::RecordOf<R>::expecting));
    }
};

template <class K>
struct ValueRead<protocol::kind::List<K>> {
    using type = typename protocol::kind::List<K>::type;
    static Result<type> read(const Value& node) {
        if (!node.is_array()) return std::unexpected(json::invalid_type(node, "a sequence"));
        type list;
        list.reserve(node.as_array().size());
        for (const Value& item : node.as_array()) {
            auto element = ValueRead<K>::read(item);
            if (!element) return std::unexpected(std::move(element.error()));
            list.push_back(std::move(*element));
        }
        return list;
    }
};

template <class K>
struct ValueRead<protocol::kind::Optional<K>> {
    using type = typename protocol::kind::Optional<K>::type;
    static Result<type> read(const Value& node) {
        // Tested before the inner kind sees the node, so null gives the empty optional even when
        // the inner kind would accept null itself.
        if (node.is_null()) return type{};
        auto inner = ValueRead<K>::read(node);
        if (!inner) return std::unexpected(std::move(inner.error()));
        return type{std::move(*inner)};
    }
};

template <class Key, class K>
struct ValueRead<protocol::kind::Map<Key, K>> {
    using type = typename protocol::kind::Map<Key, K>::type;
    static Result<type> read(const Value& node) {
        if (!node.is_object()) return std::unexpected(json::invalid_type(node, "a map"));
        type map;
        for (const auto& [name, item] : node.as_object()) {
            auto key = Key::read_key(name);
            if (!key) return std::unexpected(std::move(key.error()));
            auto element = ValueRead<K>::read(item);
            if (!element) return std::unexpected(std::move(element.error()));
            // Names are unique here, but should read_key turn two of them into the same key, the
            // later name in the object's order replaces the earlier one.
            map.insert_or_assign(std::move(*key), std::move(*element));
        }
        return map;
    }
};

}  // namespace velvary::local_web

namespace velvary::protocol {

// Sends each nested field back through TextRead. Without it, lists, maps and records inside a
// record would not follow this mode's rules or add path steps.
template <class K>
struct ReadFrom<K, local_web::WebTextSource> {
    static Result<typename K::type> read(local_web::WebTextSource& source) { return source.read<K>(); }
};

template <class K>
struct ReadFrom<K, local_web::ValueSource> {
    // Takes the source as const, unlike the text version, because reading a parsed node moves no
    // position and records no trail.
    static Result<typename K::type> read(const local_web::ValueSource& source) {
        return local_web::ValueRead<K>::read(source.node());
    }
};

}  // namespace velvary::protocol
