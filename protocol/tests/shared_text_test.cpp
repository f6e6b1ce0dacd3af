// A player's avatar is held as a shared text: its copies share one string and
// compare by identity first. Its JSON must stay that of a plain string, so
// every reader and writer is checked against a record that holds the avatar
// as std::string, field for field the same.

#include <gtest/gtest.h>

#include "velvary/protocol/avatar.hpp"
#include "velvary/protocol/messages.hpp"
#include "velvary/protocol/record.hpp"
#include "velvary/protocol/records/player.hpp"
#include "velvary/protocol/shared_text.hpp"
#include "velvary/protocol/text_reader.hpp"

namespace velvary::protocol {

namespace {
// The player record as it was before its avatar was shared.
struct PlainPlayer {
    PlayerId id;
    std::string name;
    std::optional<std::string> color;
    std::optional<std::string> skin_color;
    // Absent and empty are different values here, and the tests rely on telling them apart.
    std::optional<std::string> avatar;
    std::vector<std::string> library;
    std::optional<std::string> profile_key;
    std::optional<std::uint8_t> couch;

    friend bool operator==(const PlainPlayer&, const PlainPlayer&) = default;
};
}  // namespace

template <>
struct RecordOf<PlainPlayer> {
    // This names Player, not PlainPlayer, because the tests compare the error texts of both
    // records for equality.
    static constexpr std::string_view expecting = "struct Player";
    // The order is part of the format: a player may also be read from a JSON array, where values
    // are matched by position. The avatar is the fifth element, so the array texts below put two
    // nulls, for color and skin_color, before it.
    static constexpr auto fields = std::tuple{
        field("id", &PlainPlayer::id, Read::required),
        field("name", &PlainPlayer::name, Read::required),
        field("color", &PlainPlayer::color, Read::optional, Write::omit_absent),
        field("skin_color", &PlainPlayer::skin_color, Read::optional, Write::omit_absent),
        field("avatar", &PlainPlayer::avatar, Read::optional, Write::omit_absent),
        field("library", &PlainPlayer::library, Read::defaulted, Write::omit_empty),
        field("profile_key", &PlainPlayer::profile_key, Read::optional, Write::omit_absent),
        field("couch", &PlainPlayer::couch, Read::optional, Write::omit_absent),
    };
};

}  // namespace velvary::protocol

using namespace velvary::protocol;
namespace json = velvary::json;

namespace {

// The quotes are part of the value, so it can be spliced into an object or an array as it stands.
const std::string id_text = "\"0b1c2d3e-4f50-4617-8293-a4b5c6d7e8f9\"";

// The avatar is inserted raw, so the caller passes a whole JSON value with its own quotes. That
// also lets a test put a wrong type there: "5" gives "avatar":5.
std::string player_text(std::string_view avatar_json) {
    return "{\"id\":" + id_text + ",\"name\":\"Ann\",\"avatar\":" + std::string(avatar_json) + "}";
}

// Converts to the type PlainPlayer uses, keeping an absent avatar as nullopt instead of folding it
// into the empty string.
std::optional<std::string> avatar_bytes(const Player& p) {
    if (!p.avatar) return std::nullopt;
    return p.avatar->str();
}

TEST(SharedText, CopiesShareOneTextAndCompareByIdentityOrBytes) {
    const SharedText face(std::string(4096, 'x'));
    const SharedText copy = face;  // NOLINT(performance-unnecessary-copy-initialization)
    EXPECT_TRUE(copy.shares_with(face));
    // Equal addresses show that the copy points at the same characters, which equal contents alone
    // would not.
    EXPECT_EQ(copy.view().data(), face.view().data());
    EXPECT_EQ(copy, face);

    // Same bytes, built separately: sharing must be false while equality still holds, so the
    // comparison has to fall back to the contents.
    const SharedText apart(std::string(4096, 'x'));
    EXPECT_FALSE(apart.shares_with(face));
    EXPECT_EQ(apart, face);
    // One text has the same length and differs only in its last byte; the next is a prefix one
    // byte short. Neither a length check nor a prefix check alone would catch both.
    EXPECT_NE(SharedText(std::string(4095, 'x') + "y"), face);
    EXPECT_NE(SharedText(std::string(4095, 'x')), face);

    // Nothing held reads as the empty text.
    const SharedText none;
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(none.size(), 0u);
    EXPECT_EQ(none, SharedText(""));
    EXPECT_EQ(none.str(), "");

    const std::string plain = "abc";
    const SharedText abc(plain);
    // Equality is checked with the plain string on either side, then against a literal and a
    // string_view.
    EXPECT_EQ(abc, plain);
    EXPECT_EQ(plain, abc);
    EXPECT_EQ(abc, "abc");
    EXPECT_EQ(abc, std::string_view("abc"));
    EXPECT_NE(abc, "abd");
}

TEST(SharedText, PlayerCopiesShareTheAvatar) {
    Player ann;
    ann.name = "Ann";
    ann.avatar = avatar_to_json(generate_avatar(ann.id.bytes));
    const Player copy = ann;  // NOLINT(performance-unnecessary-copy-initialization)
    ASSERT_TRUE(copy.avatar);
    EXPECT_TRUE(copy.avatar->shares_with(*ann.avatar));
    EXPECT_EQ(copy, ann);

    Player redrawn = ann;
    // Going through a new std::string gives the avatar its own storage, so the players must
    // compare equal by bytes alone.
    redrawn.avatar = std::string(ann.avatar->str());
    EXPECT_FALSE(redrawn.avatar->shares_with(*ann.avatar));
    EXPECT_EQ(redrawn, ann);
    // A single trailing space is enough to make the players unequal, as is dropping the avatar
    // altogether.
    redrawn.avatar = ann.avatar->str() + " ";
    EXPECT_NE(redrawn, ann);
    redrawn.avatar.reset();
    EXPECT_NE(redrawn, ann);
}

// Every avatar reads and writes as it did when it was a plain string: the
// same value, the same written bytes and the same error texts, read from a
// buffered value or straight from the text.
TEST(SharedText, AvatarJsonIsAPlainStringsJson) {
    Player face_owner;
    const std::string face = avatar_to_json(generate_avatar(face_owner.id.bytes));
    std::string face_json;
    json::write_escaped_json_string(face_json, face);

    // The texts cover an empty, null and missing avatar, a generated one, escapes and raw UTF-8,
    // wrong types, malformed strings, and the array form with a good and a bad avatar.
    const std::vector<std::string> texts = {
        player_text("\"\""),
        player_text("null"),
        "{\"id\":" + id_text + ",\"name\":\"Ann\"}",
        player_text(face_json),
        player_text(R"("quote \" backslash \\ slash \/ tab \t nl \n ctl \u0001 e \u00e9 \ud83d\ude00 raw é")"),
        player_text("5"),
        player_text("[\"a\"]"),
        player_text("{\"v\":1}"),
        player_text("\"bad escape \\q\""),
        player_text("\"lone surrogate \\ud800\""),
        "[" + id_text + ",\"Ann\",null,null,\"a\\\"b\"]",
        "[" + id_text + ",\"Ann\",null,null,7]",
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        // Buffered: from the value tree.
        auto value = json::parse(text);
        // A text that does not parse has no tree to read, so it is checked only by the direct
        // reader below.
        if (value) {
            auto shared = read<Player>(*value);
            auto plain = read<PlainPlayer>(*value);
            // This has to be an ASSERT: the branches below dereference both results or take both
            // errors, which is valid only if the two agree on success.
            ASSERT_EQ(shared.has_value(), plain.has_value());
            if (shared) {
                EXPECT_EQ(avatar_bytes(*shared), plain->avatar);
                EXPECT_EQ(to_json(*shared), to_json(*plain));
            } else {
                EXPECT_EQ(shared.error().text(), plain.error().text());
            }
        }
        // Straight from the text, errors with their positions.
        auto shared = from_json_text<Player>(text);
        auto plain = from_json_text<PlainPlayer>(text);
        ASSERT_EQ(shared.has_value(), plain.has_value());
        if (shared) {
            EXPECT_EQ(avatar_bytes(*shared), plain->avatar);
            // The written text is also read back, so a player must survive the full round trip as
            // well as match the plain record's bytes.
            const std::string written = to_json(*shared);
            EXPECT_EQ(written, to_json(*plain));
            auto back = from_json_text<Player>(written);
            ASSERT_TRUE(back);
            EXPECT_EQ(*back, *shared);
        } else {
            EXPECT_EQ(shared.error().text(), plain.error().text());
        }
    }
}

TEST(SharedText, SnapshotWithAvatarsReadsAndWritesTheSameText) {
    PartySnapshot party;
    // The party ends up with one player of each kind: 0 has a generated avatar, 1 has none, and 2
    // has its generated avatar replaced by an empty one after the loop.
    for (int i = 0; i < 3; ++i) {
        Player p;
        // Sets the last id byte to 1, 2 or 3, so the players have distinct ids.
        p.id.bytes[15] = static_cast<std::uint8_t>(i + 1);
        p.name = "P" + std::to_string(i);
        if (i != 1) p.avatar = avatar_to_json(generate_avatar(p.id.bytes));
        party.players.push_back(p);
    }
    // Present but empty must stay distinct from player 1's absent avatar through writing and
    // reading.
    party.players[2].avatar = std::string();
    const std::string text = server_message_to_json(server::PartyState{party});
    // The direct and the buffered parser get the same text, and each must give equal players and
    // write back identical bytes.
    for (auto parsed : {parse_server_message(text), parse_server_message_buffered(text)}) {
        ASSERT_TRUE(parsed);
        // The pointer refers into parsed, so it is valid only within this pass.
        auto* state = std::get_if<server::PartyState>(&*parsed);
        ASSERT_NE(state, nullptr);
        EXPECT_EQ(state->party.players, party.players);
        EXPECT_EQ(server_message_to_json(*parsed), text);
    }
}

}  // namespace
