#include "messages_test_support.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

using namespace velvary::protocol;
using namespace velvary::protocol::testing;

namespace {

std::string camel_case(std::string_view tag) {
    std::string out;
    bool raise = true;
    for (char c : tag) {
        if (c == '_') {
            raise = true;
            continue;
        }
        out += raise ? static_cast<char>(c - 'a' + 'A') : c;
        raise = false;
    }
    return out;
}

// For each variant: its expecting text against its tag, and a default value
// written and read back as the same variant.
template <class Message, class Parse, class Write>
void check_family(std::string_view family, const std::set<std::string_view>& unit_tags, Parse parse, Write write) {
    constexpr auto& tags = MessageFamily<Message>::tags;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (
            [&] {
                using Body = std::variant_alternative_t<I, Message>;
                const std::string_view tag = tags[I];
                const bool unit = unit_tags.contains(tag);
                const std::string expecting =
                    std::string(unit ? "unit variant " : "struct variant ") + std::string(family) + "::" + camel_case(tag);
                EXPECT_EQ(RecordOf<Body>::expecting, expecting) << "variant " << I;
                if (unit) {
                    EXPECT_EQ(field_count<Body>, 0u) << tag;
                }

                const Message message(std::in_place_index<I>);
                const std::string written = write(message);
                EXPECT_TRUE(written.starts_with(R"({"type":")" + std::string(tag) + "\"")) << written;
                auto back = parse(written);
                ASSERT_TRUE(back) << written << ": " << back.error().text();
                EXPECT_EQ(back->index(), I) << written;
                EXPECT_EQ(*back, message) << written;
            }(),
            ...);
    }(std::make_index_sequence<std::variant_size_v<Message>>{});
}

}  // namespace

TEST(MessageFamilies, ClientVariantsMatchTheirTags) {
    EXPECT_EQ(std::variant_size_v<ClientMessage>, 58u);
    check_family<ClientMessage>("ClientMessage",
                                {"lobby_ready", "quit_party", "retry_lobby", "apply_update", "next", "pause", "resume",
                                 "open_overlay", "close_overlay", "request_overlay", "request_start"},
                                parse_client_message, client_message_to_json);
}

TEST(MessageFamilies, ServerVariantsMatchTheirTags) {
    EXPECT_EQ(std::variant_size_v<ServerMessage>, 21u);
    check_family<ServerMessage>("ServerMessage", {}, parse_server_message, server_message_to_json);
}

TEST(MessageFamilies, SharedTagsBelongToTheirFamily) {
    // A client's pause has no body, the daemon's carries the session.
    EXPECT_EQ(client_outcome(R"({"type":"pause"})"), R"({"type":"pause"})");
    EXPECT_EQ(server_outcome(R"({"type":"pause"})"), "error: missing field `session`");
    EXPECT_EQ(client_message_to_json(client::Pause{}), R"({"type":"pause"})");
    EXPECT_EQ(server_message_to_json(server::Pause{}), R"({"type":"pause","session":"00000000-0000-0000-0000-000000000000"})");
}
