/*
 * Walks the variants of both message families at compile time and checks each against the tag at
 * the same index: the text used in its errors, and a default value that must survive writing and
 * reading. The walk proves only that tags and bodies agree with each other, so a second test pins
 * the literal wire names and their order. The last one shows that a tag used by both families gets
 * the body of the family that reads it.
 */
#include "messages_test_support.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

using namespace velvary::protocol;
using namespace velvary::protocol::testing;

namespace {

// Turns a wire tag into the type name used in error texts: `set_phones` becomes `SetPhones`. Tags
// must have a lowercase letter at the start and after each underscore, since the raising is plain
// ASCII arithmetic.
std::string camel_case(std::string_view tag) {
    std::string out;
    // Starts out true so that the first letter is raised without an underscore before it.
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
    // The fold over the comma operator runs the inner lambda once per index, in variant order.
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (
            [&] {
                using Body = std::variant_alternative_t<I, Message>;
                const std::string_view tag = tags[I];
                const bool unit = unit_tags.contains(tag);
                const std::string expecting =
                    std::string(unit ? "unit variant " : "struct variant ") + std::string(family) + "::" + camel_case(tag);
                EXPECT_EQ(RecordOf<Body>::expecting, expecting) << "variant " << I;
                // A tag listed as a unit must also have a body without fields, so the list and the
                // declarations cannot drift apart.
                if (unit) {
                    EXPECT_EQ(field_count<Body>, 0u) << tag;
                }

                // Building by index picks exactly alternative I, with its body
                // default-constructed.
                const Message message(std::in_place_index<I>);
                const std::string written = write(message);
                // The closing quote makes the whole tag count, not just a prefix of it.
                EXPECT_TRUE(written.starts_with(R"({"type":")" + std::string(tag) + "\"")) << written;
                auto back = parse(written);
                // ASSERT_TRUE returns from the inner lambda alone: the dereferences below are
                // skipped for this variant, and the remaining variants are still checked.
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
    // The set names the variants without a body. `declare_companion` stays out of it although it
    // can be sent as a bare tag, because its body has fields that may be left out.
    check_family<ClientMessage>("ClientMessage",
                                {"lobby_ready", "quit_party", "retry_lobby", "apply_update", "next", "pause", "resume",
                                 "open_overlay", "close_overlay", "request_overlay", "request_start"},
                                parse_client_message, client_message_to_json);
}

TEST(MessageFamilies, ServerVariantsMatchTheirTags) {
    EXPECT_EQ(std::variant_size_v<ServerMessage>, 21u);
    check_family<ServerMessage>("ServerMessage", {}, parse_server_message, server_message_to_json);
}

// The tags are built from the bodies' declarations; the wire names stay these.
TEST(MessageFamilies, WireTagsInVariantOrder) {
    // Order matters as much as spelling, because unknown-variant errors list the tags in this
    // sequence.
    const std::vector<std::string_view> client_tags{
        "lobby_ready", "quit_party", "retry_lobby", "apply_update", "switch_lobby", "set_phones",
        "controller_frame", "participation", "rumble", "controller_input", "hello", "join_party",
        "join_phone_player", "leave_party", "rename_player", "set_player_skin_color", "set_player_color",
        "set_player_avatar", "set_player_profile", "set_couch_position", "assign_seat", "swap_seats",
        "bind_controller", "set_playlist", "move_playlist_entry", "remove_playlist_entry", "next",
        "play_next", "queue_next", "queue_game", "pause", "resume", "open_overlay", "close_overlay",
        "vote", "media_control", "set_setting", "set_player_setting", "save_player_data",
        "control_settings", "player_store_drives", "playtests", "ready", "finished", "room_log",
        "performance", "progress", "request_overlay", "request_start", "declare_settings",
        "declare_companion", "companion_message", "declare_commands", "game_command", "command_result",
        "declare_actions", "trigger_action", "companion_presence"};
    const std::vector<std::string_view> server_tags{
        "controller_frame", "party_updated", "players_updated", "welcome", "party_state", "prepare",
        "start", "pause", "resume", "dispose", "settings_accepted", "setting_changed", "player_settings",
        "player_data", "lobby_focus", "companion_message", "game_command", "command_result",
        "action_triggered", "companion_presence", "error"};
    const auto& client = MessageFamily<ClientMessage>::tags;
    const auto& server = MessageFamily<ServerMessage>::tags;
    // Copying into vectors lets the comparison cover length, order and spelling at once.
    EXPECT_EQ(std::vector<std::string_view>(client.begin(), client.end()), client_tags);
    EXPECT_EQ(std::vector<std::string_view>(server.begin(), server.end()), server_tags);
}

TEST(MessageFamilies, SharedTagsBelongToTheirFamily) {
    // A client's pause has no body, the daemon's carries the session.
    EXPECT_EQ(client_outcome(R"({"type":"pause"})"), R"({"type":"pause"})");
    EXPECT_EQ(server_outcome(R"({"type":"pause"})"), "error: missing field `session`");
    EXPECT_EQ(client_message_to_json(client::Pause{}), R"({"type":"pause"})");
    EXPECT_EQ(server_message_to_json(server::Pause{}), R"({"type":"pause","session":"00000000-0000-0000-0000-000000000000"})");
}
