#pragma once
// What the two message families share: each is a std::variant of declared
// bodies, in wire order, with one tag per variant. A body is declared like a
// record (RecordOf<Body>, expecting text "struct variant <Family>::<Name>" or
// "unit variant <Family>::<Name>" for one without fields).

#include "velvary/protocol/record.hpp"

#include <cstddef>
#include <string_view>
#include <variant>

namespace velvary::protocol {

// Specialised per family: `name` ("ClientMessage"), `tags` (wire names in
// variant order) and `expecting` (the text naming the family when a message
// is neither object nor array).
template <class Message>
struct MessageFamily {};

template <class Message>
concept MessageFamilyType = requires {
    MessageFamily<Message>::tags;
    MessageFamily<Message>::expecting;
} && std::variant_size_v<Message> == MessageFamily<Message>::tags.size();

template <MessageFamilyType Message>
constexpr std::string_view tag_of(const Message& message) {
    return MessageFamily<Message>::tags[message.index()];
}

}  // namespace velvary::protocol
