#pragma once
// Reading and writing one message of either family.
//
// The reference reader (parse_message_buffered) reads the text once: the tag
// is taken wherever it stands and every other member (or element) is
// buffered, so that a body is read only once the whole message has scanned.
// That costs an allocation per member and a second copy of every string, so
// messages in object form are first read straight from the text: the tag is
// found first (it is the first member in every message we write), then the
// body's record is read from the same bytes by the text-mode readers. Those
// refuse a few things the buffered mode takes and place their errors
// differently, so any refusal on that path hands the text to the reference
// reader, whose answer (value or error, with its position) is the one given.
// A message that reads on the fast path reads the same on the reference one;
// the client_message fuzz target compares the two on every input.

#include "velvary/protocol/json.hpp"
#include "velvary/protocol/messages/family.hpp"
#include "velvary/protocol/record.hpp"
#include "velvary/protocol/text_reader.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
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

// The body's record from the members of the message object, the scanner
// standing after the `{`. `first_key` is the first member's key when it has
// been read already. The tag member is skipped once (its value was read when
// the tag was found); a second one is left to the reference reader.
template <DeclaredRecord Body>
std::optional<Body> read_body_from_text(TextSource& src, std::optional<std::string> first_key, bool tag_taken) {
    json::Scanner& sc = src.scanner();
    RecordReader<Body> reader;
    for (;;) {
        std::optional<std::string> key;
        if (first_key) {
            key = std::move(first_key);
            first_key.reset();
        } else {
            auto next = sc.next_key();
            if (!next) return std::nullopt;
            if (!*next) break;
            key = std::move(**next);
        }
        if (!sc.expect_colon()) return std::nullopt;
        if (*key == tag_key) {
            if (tag_taken) return std::nullopt;
            tag_taken = true;
            if (!sc.skip_value()) return std::nullopt;
            continue;
        }
        const std::size_t pos = reader.match(*key);
        if (pos == RecordReader<Body>::skip) {
            if constexpr (refuses_unknown<Body>) return std::nullopt;
            if constexpr (has_flattened<Body>) {
                auto v = sc.read_value();
                if (!v) return std::nullopt;
                reader.set_aside(json::Member{std::move(*key), std::move(*v)});
            } else if (!sc.skip_value()) {
                return std::nullopt;
            }
            continue;
        }
        if (!reader.mark(pos)) return std::nullopt;
        if (!reader.read_field(pos, src)) return std::nullopt;
    }
    auto done = reader.finish_object();
    if (!done) return std::nullopt;
    return std::move(*done);
}

// The fast path: a message in object form read straight from its text, or
// nothing when anything on the way is refused (or the text is not an object).
template <MessageFamilyType Message>
std::optional<Message> read_message_from_text(std::string_view text, json::ParseOptions options) {
    json::Scanner sc(text, options);
    if (sc.peek_token() != json::Token::object) return std::nullopt;
    if (!sc.begin_object()) return std::nullopt;
    auto first = sc.next_key();
    if (!first || !*first) return std::nullopt;
    std::optional<std::size_t> tag;
    std::optional<std::string> first_key;
    if (**first == tag_key) {
        if (!sc.expect_colon()) return std::nullopt;
        auto t = read_message_tag<Message>(sc);
        if (!t) return std::nullopt;
        tag = *t;
    } else {
        // The tag stands later: a look ahead finds it, then the body is read
        // from the start, passing over the tag member.
        json::Scanner probe(text, options);
        if (!probe.begin_object()) return std::nullopt;
        for (;;) {
            auto key = probe.next_key();
            if (!key || !*key) return std::nullopt;
            if (!probe.expect_colon()) return std::nullopt;
            if (**key == tag_key) {
                auto t = read_message_tag<Message>(probe);
                if (!t) return std::nullopt;
                tag = *t;
                break;
            }
            if (!probe.skip_value()) return std::nullopt;
        }
        first_key = std::move(**first);
    }
    // Nested records refuse unknown keys in the buffered mode when their
    // declaration says so; text mode does so only when asked.
    TextSource src(sc, TextOptions{.refuse_unknown = true});
    const bool tag_taken = !first_key;
    std::optional<Message> message;
    auto read = read_alternative<Message>(*tag, [&]<class Body>() -> Result<Body> {
        auto body = read_body_from_text<Body>(src, std::move(first_key), tag_taken);
        if (!body) return std::unexpected(json::error(""));
        return std::move(*body);
    });
    if (!read) return std::nullopt;
    if (!sc.finish()) return std::nullopt;
    return std::move(*read);
}

template <MessageFamilyType Message>
Result<Message> parse_message_buffered(std::string_view text, json::ParseOptions options = {});

template <MessageFamilyType Message>
Result<Message> parse_message(std::string_view text, json::ParseOptions options = {}) {
    if (auto fast = read_message_from_text<Message>(text, options)) return std::move(*fast);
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
