#pragma once
// Reading and writing one message of either family.
//
// The reference reader (parse_message_buffered) reads the text once: the tag
// is taken wherever it stands and every other member (or element) is
// buffered, so that a body is read only once the whole message has scanned.
// That costs an allocation per member and a second copy of every string, so
// messages in object form are first read straight from the text: the tag is
// found first (it is the first member in every message we write), then the
// body's record is read from the same bytes, field by field. Errors there
// would be placed differently, so any refusal on that path hands the text to
// the reference reader, whose answer (value or error, with its position) is
// the one given. A message that reads on the fast path reads the same on the
// reference one; the client_message and server_message fuzz targets compare
// the two on every input.

#include "velvary/protocol/json.hpp"
#include "velvary/protocol/messages/family.hpp"
#include "velvary/protocol/record.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace velvary::protocol::detail {

inline constexpr std::string_view tag_key = "type";

// The tag's value: a string naming one of the family's variants. Refusals sit
// where reading stands, just after the value.
template <MessageFamilyType Message>
Result<std::size_t> read_message_tag(json::Scanner& sc) {
    constexpr const auto& tags = MessageFamily<Message>::tags;
    if (sc.peek_token() != json::Token::string) return std::unexpected(sc.invalid_type_here("variant identifier"));
    auto tag = sc.read_string();
    if (!tag) return std::unexpected(std::move(tag.error()));
    auto pos = match_variant_name(*tag, tags);
    if (!pos) return std::unexpected(sc.error_here(std::move(pos.error().message)));
    return pos;
}

template <MessageFamilyType Message>
Result<Message> read_object_form(json::Scanner& sc) {
    if (auto r = sc.begin_object(); !r) return std::unexpected(std::move(r.error()));
    json::Object members;
    // Bodies hold a few fields: one allocation covers most messages.
    members.reserve(8);
    std::optional<std::size_t> tag;
    for (;;) {
        auto key = sc.next_key();
        if (!key) return std::unexpected(std::move(key.error()));
        if (!*key) break;
        if (**key == tag_key) {
            // A second tag is refused before its value is looked at.
            if (tag) return std::unexpected(sc.error_here(json::duplicate_field(tag_key).message));
            if (auto c = sc.expect_colon(); !c) return std::unexpected(std::move(c.error()));
            auto t = read_message_tag<Message>(sc);
            if (!t) return std::unexpected(std::move(t.error()));
            tag = *t;
            continue;
        }
        if (auto c = sc.expect_colon(); !c) return std::unexpected(std::move(c.error()));
        auto value = sc.read_value();
        if (!value) return std::unexpected(std::move(value.error()));
        members.emplace_back(std::move(**key), std::move(*value));
    }
    if (!tag) return std::unexpected(sc.error_here(json::missing_field(tag_key).message));
    return read_alternative<Message>(*tag, [&]<class Body>() { return read_record_entries<Body>(members); });
}

template <MessageFamilyType Message>
Result<Message> read_array_form(json::Scanner& sc) {
    if (auto r = sc.begin_array(); !r) return std::unexpected(std::move(r.error()));
    auto first = sc.next_element();
    if (!first) return std::unexpected(std::move(first.error()));
    if (!*first) return std::unexpected(sc.error_here(json::missing_field(tag_key).message));
    auto tag = read_message_tag<Message>(sc);
    if (!tag) return std::unexpected(std::move(tag.error()));
    json::Array elements;
    elements.reserve(8);
    for (;;) {
        auto more = sc.next_element();
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) break;
        auto value = sc.read_value();
        if (!value) return std::unexpected(std::move(value.error()));
        elements.push_back(std::move(*value));
    }
    return read_alternative<Message>(
        *tag, [&]<class Body>() { return read_record_elements<Body>(std::span<const Value>(elements)); });
}

// The fast path reads with the buffered mode's rules exactly, so that what it
// accepts the reference reader accepts with the same value: texts (and lists
// and records of them) are taken straight from the text, every other value
// is read whole with read_value, which checks what the buffered reader
// checks (escapes, number ranges, nesting), and given to its kind's buffered
// reader. Any refusal returns false; the reference reader then answers.
template <class K>
bool read_lean(json::Scanner& sc, typename K::type& out);

template <DeclaredRecord R>
bool read_record_lean(json::Scanner& sc, R& record, std::optional<std::string> first_key, bool tag_taken,
                      bool message);

template <class K>
struct LeanList : std::false_type {};
template <class K>
struct LeanList<kind::List<K>> : std::true_type {
    using element = K;
};
template <class K>
inline constexpr bool lean_record = false;
template <DeclaredRecord R>
inline constexpr bool lean_record<kind::Record<R>> = !has_flattened<R> && !refuses_unknown<R>;

template <class K>
bool read_lean(json::Scanner& sc, typename K::type& out) {
    if constexpr (std::is_same_v<K, kind::String>) {
        if (sc.peek_token() != json::Token::string) return false;
        return sc.read_string_into(out).has_value();
    } else if constexpr (std::is_same_v<K, kind::UuidText>) {
        // A player or session id: its text parsed as the buffered reader does.
        if (sc.peek_token() != json::Token::string) return false;
        auto text = sc.read_string();
        if (!text) return false;
        auto id = kind::UuidText::read_key(*text);
        if (!id) return false;
        out = *id;
        return true;
    } else if constexpr (std::is_same_v<K, kind::Optional<kind::String>>) {
        const json::Token t = sc.peek_token();
        if (t == json::Token::null) {
            if (!sc.skip_value()) return false;
            out.reset();
            return true;
        }
        if (t != json::Token::string) return false;
        return sc.read_string_into(out.emplace()).has_value();
    } else if constexpr (LeanList<K>::value) {
        if (sc.peek_token() != json::Token::array) return false;
        if (!sc.begin_array()) return false;
        out.clear();
        for (;;) {
            auto more = sc.next_element();
            if (!more) return false;
            if (!*more) return true;
            if (!read_lean<typename LeanList<K>::element>(sc, out.emplace_back())) return false;
        }
    } else if constexpr (lean_record<K>) {
        if (sc.peek_token() != json::Token::object) return false;
        if (!sc.begin_object()) return false;
        return read_record_lean(sc, out, std::nullopt, true, false);
    } else {
        auto v = sc.read_value();
        if (!v) return false;
        auto r = K::read(*v);
        if (!r) return false;
        out = std::move(*r);
        return true;
    }
}

// A record's members, the scanner standing after its `{`. For a message's
// body (`message`), `first_key` is the first member's key when it has been
// read already, and the tag member is passed over once (its value was read
// when the tag was found); a second one is left to the reference reader.
template <DeclaredRecord R>
bool read_record_lean(json::Scanner& sc, R& record, std::optional<std::string> first_key, bool tag_taken,
                      bool message) {
    static_assert(!has_flattened<R>);
    constexpr std::size_t count = field_count<R>;
    std::array<bool, count> seen{};
    // Fields mostly come in their declared order: the one after the last
    // matched is tried first.
    std::size_t hint = 0;
    bool take_first = first_key.has_value();
    for (;;) {
        // A view of the text (or of the scanner's copy of an escaped key),
        // used only before the member's value is read.
        std::string_view key;
        if (take_first) {
            key = *first_key;
            take_first = false;
        } else {
            auto next = sc.next_key_view();
            if (!next) return false;
            if (!*next) break;
            key = **next;
        }
        if (!sc.expect_colon()) return false;
        if (message && key == tag_key) {
            if (tag_taken) return false;
            tag_taken = true;
            if (!sc.skip_value()) return false;
            continue;
        }
        const std::size_t pos = RecordReader<R>::match(key, hint);
        if (pos == RecordReader<R>::skip) {
            if constexpr (refuses_unknown<R>) return false;
            // Read, not skipped: the buffered reader checks what it holds.
            if (!sc.read_value()) return false;
            continue;
        }
        if (seen[pos]) return false;
        seen[pos] = true;
        hint = pos + 1;
        auto read = visit_field<R>(pos, [&](const auto& f) -> Result<void> {
            using F = std::remove_cvref_t<decltype(f)>;
            if (!read_lean<typename F::kind>(sc, record.*f.member)) return std::unexpected(json::error(""));
            return {};
        });
        if (!read) return false;
    }
    bool complete = true;
    std::size_t i = 0;
    for_each_field<R>([&](const auto& f) {
        if (!seen[i++] && f.read == Read::required) complete = false;
    });
    return complete;
}

// The array form of a variant without a body (the lobby's `["next"]`): the
// tag alone. Anything more is left to the reference reader.
template <MessageFamilyType Message>
bool read_bare_array_from_text(json::Scanner& sc, Result<Message>& out) {
    if (!sc.begin_array()) return false;
    auto first = sc.next_element();
    if (!first || !*first) return false;
    auto tag = read_message_tag<Message>(sc);
    if (!tag) return false;
    auto more = sc.next_element();
    if (!more || *more) return false;
    bool read = false;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (void)((*tag == I ? (read = [&] {
                                 using Body = std::variant_alternative_t<I, Message>;
                                 if constexpr (field_count<Body> == 0) {
                                     out->template emplace<I>();
                                     return true;
                                 } else {
                                     return false;
                                 }
                             }(),
                             true)
                          : false) ||
               ...);
    }(std::make_index_sequence<std::variant_size_v<Message>>{});
    return read && sc.finish().has_value();
}

// The fast path: a message in object form read straight from its text into
// `out`; false when anything on the way is refused, the text is not an
// object, or a body holds a flattened field (none of ours do at the top).
template <MessageFamilyType Message>
bool read_message_from_text(std::string_view text, json::ParseOptions options, Result<Message>& out) {
    json::Scanner sc(text, options);
    if (sc.peek_token() == json::Token::array) return read_bare_array_from_text<Message>(sc, out);
    if (sc.peek_token() != json::Token::object) return false;
    if (!sc.begin_object()) return false;
    auto first = sc.next_key();
    if (!first || !*first) return false;
    std::optional<std::size_t> tag;
    std::optional<std::string> first_key;
    if (**first == tag_key) {
        if (!sc.expect_colon()) return false;
        auto t = read_message_tag<Message>(sc);
        if (!t) return false;
        tag = *t;
    } else {
        // The tag stands later: a look ahead finds it, then the body is read
        // from the start, passing over the tag member.
        json::Scanner probe(text, options);
        if (!probe.begin_object()) return false;
        for (;;) {
            auto key = probe.next_key();
            if (!key || !*key) return false;
            if (!probe.expect_colon()) return false;
            if (**key == tag_key) {
                auto t = read_message_tag<Message>(probe);
                if (!t) return false;
                tag = *t;
                break;
            }
            if (!probe.skip_value()) return false;
        }
        first_key = std::move(**first);
    }
    const bool tag_taken = !first_key;
    bool read = false;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (void)((*tag == I ? (read = [&] {
                                 using Body = std::variant_alternative_t<I, Message>;
                                 if constexpr (has_flattened<Body> || refuses_unknown<Body>) {
                                     return false;
                                 } else {
                                     Body& body = out->template emplace<I>();
                                     return read_record_lean<Body>(sc, body, std::move(first_key), tag_taken, true);
                                 }
                             }(),
                             true)
                          : false) ||
               ...);
    }(std::make_index_sequence<std::variant_size_v<Message>>{});
    return read && sc.finish().has_value();
}

template <MessageFamilyType Message>
Result<Message> parse_message_buffered(std::string_view text, json::ParseOptions options = {});

template <MessageFamilyType Message>
Result<Message> parse_message(std::string_view text, json::ParseOptions options = {}) {
    Result<Message> message{std::in_place};
    if (read_message_from_text<Message>(text, options, message)) return message;
    return parse_message_buffered<Message>(text, options);
}

template <MessageFamilyType Message>
Result<Message> parse_message_buffered(std::string_view text, json::ParseOptions options) {
    json::Scanner sc(text, options);
    Result<Message> message = std::unexpected(json::error(""));
    switch (sc.peek_token()) {
        case json::Token::object:
            message = read_object_form<Message>(sc);
            break;
        case json::Token::array:
            message = read_array_form<Message>(sc);
            break;
        case json::Token::end:
        case json::Token::other: {
            // Not the start of a value: the reader's own syntax error.
            auto value = sc.read_value();
            if (!value) return std::unexpected(std::move(value.error()));
            return std::unexpected(
                sc.error_here(json::invalid_type(*value, MessageFamily<Message>::expecting).message));
        }
        default:
            return std::unexpected(sc.invalid_type_here(MessageFamily<Message>::expecting));
    }
    // A faulty body is reported before anything after the message is looked at.
    if (!message) return message;
    if (auto f = sc.finish(); !f) return std::unexpected(std::move(f.error()));
    return message;
}

template <MessageFamilyType Message>
std::string write_message(const Message& message) {
    // Room for as much as the last message of this kind took, so that a
    // large snapshot is not copied again each time the text outgrows it.
    thread_local std::array<std::size_t, std::variant_size_v<Message>> last_size{};
    std::size_t& hint = last_size[message.index()];
    std::string out;
    out.reserve(std::max<std::size_t>(hint, 128));
    out += '{';
    json::write_escaped_json_string(out, tag_key);
    out += ':';
    json::write_escaped_json_string(out, tag_of(message));
    bool first = false;
    std::visit(
        [&]<class Body>(const Body& body) {
            static_assert(declaration_is_sound<Body>(), "message body declaration breaks a field rule");
            write_fields(out, body, first);
        },
        message);
    out += '}';
    hint = out.size();
    return out;
}

}  // namespace velvary::protocol::detail
