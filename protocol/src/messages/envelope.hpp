#pragma once
// Reading and writing one message of either family. The text is read once:
// the tag is taken wherever it stands and every other member (or element) is
// buffered, so that a body is read only once the whole message has scanned.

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

template <MessageFamilyType Message>
Result<Message> parse_message(std::string_view text, json::ParseOptions options = {}) {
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
