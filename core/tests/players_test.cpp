/*
 * Checks how events about players change a PartyModel and which effects they hand back: joins,
 * colours, seats, couch places, leaving, phones, record edits and profiles. Most tests fill a
 * model by hand, send an event through apply_party_event, then compare the effects and the fields
 * concerned; a few call the colour or couch functions directly. Writing into the model skips the
 * event handling, so a setup has to keep ids, seats, colours and sent copies in step by itself.
 * The last fixture drives an Evening instead and compares lines of text, which show when a
 * prepared session is dropped and replaced.
 */
#include "evening.hpp"
#include "party_cases.hpp"

#include "velvary/core/joining.hpp"
#include "velvary/protocol/avatar.hpp"

#include <gtest/gtest.h>

namespace velvary::core {
namespace {

using namespace test;
using protocol::SeatEmpty;

// Leaves seat, library and avatar at their defaults, so a test that needs one of them sets it on
// the returned event before applying it.
event::JoinParty join(std::string name, std::optional<std::string> color = std::nullopt) {
    event::JoinParty e;
    e.name = std::move(name);
    e.color = std::move(color);
    return e;
}

// A party whose players were placed by hand: ids 1, 2, 3 ... seated in order.
PartyModel party_of(std::vector<std::string> names) {
    PartyModel model = party();
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Ids start at 1 while list positions and couch places start at 0, so names[1] becomes id
        // 2 on couch place 1 and in seat 1.
        Player p = player(static_cast<std::uint8_t>(i + 1), names[i]);
        p.couch = static_cast<std::uint8_t>(i);
        model.players.push_back(p);
        // Names beyond the last seat still become players; they just stay unseated.
        if (i < model.seats.size()) model.seats[i].occupant = local(static_cast<std::uint8_t>(i + 1));
    }
    // The players were pushed without a join event, so nothing has coloured them yet. With no held
    // or preferred colours this hands out the palette in list order: the first player gets
    // #4daf7c, the second #e36c76.
    assign_party_colour(model);
    return model;
}

// Keeps the optionals, so a player left without a colour shows up as nullopt in a comparison
// instead of vanishing from the list.
std::vector<std::optional<std::string>> colours(const PartyModel& model) {
    std::vector<std::optional<std::string>> out;
    for (const Player& p : model.players) out.push_back(p.color);
    return out;
}

// The palette runs out after eight players, so the ninth, at list position 8, needs a computed
// colour. Its value is the one GeneratedColours expects for k = 8.
TEST(Players, NineJoinsTakeThePaletteInOrderThenAGeneratedColour) {
    PartyModel model = party();
    for (int i = 0; i < 9; ++i) {
        Effects effects = apply_party_event(model, join("P" + std::to_string(i)));
        // The new player's id is drawn while the event is handled, so the expected effect can be
        // built only afterwards, from the last player in the list.
        expect_effects(effects, Effects{effect::StateChanged{}, effect::PlayerJoined{model.players.back().id}});
    }
    std::vector<std::optional<std::string>> expected;
    for (std::string_view c : party_palette) expected.emplace_back(std::string(c));
    expected.emplace_back("#f1bbc8");
    EXPECT_EQ(colours(model), expected);
    // Couch places go on past the four seats: the ninth player has place 8 but no seat.
    for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(model.players[i].couch, i);
    // Four seats: the first four are seated in join order, the rest are not.
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(model.seats[i].occupant, SeatOccupant(protocol::SeatLocal{model.players[i].id}));
    EXPECT_EQ(model.seats.size(), 4u);
}

// The expected values match k times 0x9e3779 with just the low 24 bits kept. For k = 2 the product
// 0x13c6ef2 loses its leading 1 and gives #3c6ef2. The largest k acts as -1, so it gives 0x1000000
// - 0x9e3779 = 0x61c887, which shows that overflow must wrap and not saturate.
TEST(Players, GeneratedColours) {
    struct Case {
        std::uint32_t k;
        std::string colour;
    };
    for (const Case& c : std::vector<Case>{{0, "#000000"}, {1, "#9e3779"}, {2, "#3c6ef2"}, {8, "#f1bbc8"},
                                           {0xFFFFFFFF, "#61c887"}}) {
        EXPECT_EQ(generated_colour(c.k), c.colour) << c.k;
    }
}

// Covers the order in which claims are met: preferences first, in list order, then colours already
// held, then the first free palette entry. In the fourth case the first player holds #648cdd but
// has no preference for it, so the second player's preference takes it and the first falls back to
// #4daf7c. Comparisons ignore letter case, which is why #d7ad43 and #D7AD43 count as one colour
// with two holders.
TEST(Players, ColourAssignment) {
    struct Case {
        std::string name;
        std::vector<std::optional<std::string>> held;       // colours before, per player
        std::map<std::size_t, std::string> preferred;       // list position -> preferred colour
        std::vector<std::optional<std::string>> expected;
    };
    const std::vector<Case> cases = {
        {"earlier preference wins; later keeps own free colour",
         {std::nullopt, "#123456"},
         {{0, "#e36c76"}, {1, "#e36c76"}},
         {"#e36c76", "#123456"}},
        {"later preferrer without a free own colour takes first free palette colour",
         {"#e36c76", "#e36c76"},
         {{0, "#e36c76"}, {1, "#e36c76"}},
         {"#e36c76", "#4daf7c"}},
        {"upper-case own colour kept in lower case", {"#4DAF7C"}, {}, {"#4daf7c"}},
        {"a holder loses its colour to a later player who prefers it",
         {"#648cdd", std::nullopt},
         {{1, "#648cdd"}},
         {"#4daf7c", "#648cdd"}},
        {"two holders of one colour: the first keeps it", {"#d7ad43", "#D7AD43"}, {}, {"#d7ad43", "#4daf7c"}},
    };
    for (const Case& c : cases) {
        PartyModel model = party();
        for (std::size_t i = 0; i < c.held.size(); ++i) {
            Player p = player(static_cast<std::uint8_t>(i + 1), "p");
            p.color = c.held[i];
            model.players.push_back(p);
        }
        // Cases name players by list position because preferred_colors is keyed by id; the lookup
        // works only once the players have been pushed.
        for (const auto& [i, colour] : c.preferred) model.preferred_colors[model.players[i].id] = colour;
        assign_party_colour(model);
        EXPECT_EQ(colours(model), c.expected) << c.name;
    }
}

// A colour that is held but not preferred does not protect its holder. Cat's request becomes a
// preference and wins #e36c76; Bob then gets #648cdd, as #4daf7c stays with Ann and is not free.
// The preference is stored in lower case although it was sent in upper case.
TEST(Players, JoinWithAColourAnotherPlayerMerelyHolds) {
    PartyModel model = party_of({"Ann", "Bob"});  // #4daf7c, #e36c76
    apply_party_event(model, join("Cat", "#E36C76"));
    EXPECT_EQ(colours(model), (std::vector<std::optional<std::string>>{"#4daf7c", "#648cdd", "#e36c76"}));
    EXPECT_EQ(model.preferred_colors.at(model.players[2].id), "#e36c76");
}

// A requested seat counts only if it exists and is empty; otherwise the first empty seat is used.
// With seat 0 taken, a request for 7 or for 0 both end in seat 1. With no empty seat the player
// still joins, unseated.
TEST(Players, JoinSeatChoice) {
    struct Case {
        std::string name;
        std::vector<SeatOccupant> seats;
        std::optional<std::uint8_t> requested;
        std::optional<std::size_t> taken;
    };
    const std::vector<Case> cases = {
        {"requested empty seat", {SeatEmpty(), SeatEmpty(), SeatEmpty(), SeatEmpty()}, 2, 2},
        {"requested beyond the seats", {local(1), SeatEmpty(), SeatEmpty(), SeatEmpty()}, 7, 1},
        {"requested seat taken", {local(1), SeatEmpty(), SeatEmpty(), SeatEmpty()}, 0, 1},
        {"requested seat held by ai", {ai(), SeatEmpty(), ai(), SeatEmpty()}, 2, 1},
        {"no request", {ai(), local(1), SeatEmpty(), SeatEmpty()}, std::nullopt, 2},
        {"every seat occupied", {local(1), ai(), local(2), ai()}, 1, std::nullopt},
    };
    for (const Case& c : cases) {
        PartyModel model = party();
        model.players = {player(1, "Ann"), player(2, "Bob")};
        for (std::size_t i = 0; i < c.seats.size(); ++i) {
            model.seats[i].occupant = c.seats[i];
            // Gives the seats distinct controllers, so the loop below can tell that a join changes
            // the occupant and leaves the controller with its seat.
            model.seats[i].controller = "ordinal:" + std::to_string(i);
        }
        event::JoinParty e = join("New");
        e.seat = c.requested;
        apply_party_event(model, std::move(e));
        const PlayerId id = model.players.back().id;
        for (std::size_t i = 0; i < model.seats.size(); ++i) {
            // An empty c.taken equals no index, so in the full case the loop expects the seats
            // exactly as they were set up.
            SeatOccupant expected = c.taken == i ? SeatOccupant(protocol::SeatLocal{id}) : c.seats[i];
            EXPECT_EQ(model.seats[i].occupant, expected) << c.name << " seat " << i;
            EXPECT_EQ(model.seats[i].controller, "ordinal:" + std::to_string(i)) << c.name;
        }
        // An ordinary join does not add a seat even when the others are occupied, unlike the phone
        // join tested in PhoneJoins.
        EXPECT_EQ(model.seats.size(), 4u) << c.name;
    }
}

// Without an avatar in the event, both looks come from the id: the skin tone is picked by byte 5
// modulo 6 and the avatar is generated from the id bytes, so the same id gives the same look.
TEST(Players, JoinRecord) {
    PartyModel model = party();
    event::JoinParty e = join("Ann");
    e.library = {"quiz", "kart"};
    apply_party_event(model, std::move(e));
    // Refers into model.players, so it is read only before the second join below changes that
    // list.
    const Player& ann = model.players.at(0);
    EXPECT_EQ(ann.name, "Ann");
    EXPECT_EQ(ann.library, (std::vector<std::string>{"quiz", "kart"}));
    EXPECT_EQ(ann.skin_color, std::string(skin_tones[ann.id.bytes[5] % 6]));
    EXPECT_EQ(ann.avatar, protocol::avatar_to_json(protocol::generate_avatar(ann.id.bytes)));
    EXPECT_EQ(ann.profile_key, std::nullopt);
    EXPECT_EQ(ann.couch, 0);
    // A colour handed out from the palette is not a wish of the player. If it were stored as a
    // preference, Ann could no longer be moved off it by a later player's choice.
    EXPECT_TRUE(model.preferred_colors.empty());
    EXPECT_EQ(ann.id.bytes[6] >> 4, 4);  // version 4

    // An avatar sent with the join is kept as it came and stops the skin tone from being filled
    // in. The requested colour is lower-cased both on the player and in the preferences.
    event::JoinParty drawn = join("Bob", "#A67BDD");
    drawn.avatar = "{\"v\":1}";
    apply_party_event(model, std::move(drawn));
    const Player& bob = model.players.at(1);
    EXPECT_EQ(bob.avatar, "{\"v\":1}");
    EXPECT_EQ(bob.skin_color, std::nullopt);
    EXPECT_EQ(bob.color, "#a67bdd");
    EXPECT_EQ(model.preferred_colors.at(bob.id), "#a67bdd");
    EXPECT_EQ(bob.couch, 1);
}

// A phone player must end up in a seat. An empty one is used first, then seats are appended up to
// eight, and after that the join is refused with players and seats untouched.
TEST(Players, PhoneJoins) {
    struct Case {
        std::string name;
        std::size_t seats;
        std::size_t occupied;
        std::optional<std::size_t> seated_at;  // none: refused
        std::size_t seats_after;
    };
    const std::vector<Case> cases = {
        {"an empty seat is used", 4, 3, 3, 4},
        {"a fifth seat is added", 4, 4, 4, 5},
        {"up to the eighth seat", 7, 7, 7, 8},
        {"eight occupied seats", 8, 8, std::nullopt, 8},
    };
    for (const Case& c : cases) {
        PartyModel model = new_party(c.seats, seeded_id_source(3));
        for (std::size_t i = 0; i < c.occupied; ++i) {
            model.players.push_back(player(static_cast<std::uint8_t>(i + 1), "p"));
            model.seats[i].occupant = local(static_cast<std::uint8_t>(i + 1));
        }
        // Copied before the event so that the refused case can be compared with the state as it
        // was.
        PartyModel before = model;
        event::JoinPhonePlayer e{"Phone", std::nullopt, "{}"};
        Effects effects = apply_party_event(model, std::move(e));
        ASSERT_EQ(model.seats.size(), c.seats_after) << c.name;
        if (!c.seated_at) {
            expect_effects(effects, only_reject("the party is full"));
            EXPECT_EQ(model.players, before.players) << c.name;
            EXPECT_EQ(model.seats, before.seats) << c.name;
            continue;
        }
        // A successful phone join reports just the state change, whereas JoinParty also reports
        // PlayerJoined.
        expect_effects(effects, only_state_changed());
        const Player& phone = model.players.back();
        EXPECT_EQ(phone.name, "Phone");
        EXPECT_TRUE(phone.library.empty());
        EXPECT_EQ(phone.skin_color, std::nullopt) << c.name;  // the join carried an avatar
        EXPECT_EQ(model.seats[*c.seated_at].occupant, SeatOccupant(protocol::SeatLocal{phone.id})) << c.name;
        // An appended seat must carry its own position as index: the fifth seat has index 4.
        EXPECT_EQ(model.seats[*c.seated_at].index, *c.seated_at) << c.name;
    }
}

// Leaving has to clear what hangs on the player's id: each seat held, the preferred colour, the
// profile link and values stored under the guest key. Values stored under a profile name outlive
// the visit and stay. Bob is given both kinds here so that the two can be told apart.
TEST(Players, LeaveParty) {
    PartyModel model = party_of({"Ann", "Bob", "Cat"});
    model.seats[1].controller = "ordinal:1";
    model.seats[3].occupant = local(2);  // Bob holds two seats
    model.preferred_colors[id(2)] = "#cf7aaf";
    model.profiles[id(2)] = "bob@example";
    model.profiles[id(3)] = "cat@example";
    const std::string guest = guest_owner_key(id(2));
    model.player_settings[guest]["quiz"]["hard"] = true;
    model.player_settings["bob@example"]["quiz"]["hard"] = false;
    model.player_data[guest]["quiz"] = SavedPlayerData{json::Value(1), 1};
    model.player_data["bob@example"]["quiz"] = SavedPlayerData{json::Value(2), 1};
    // The preference was added after party_of had handed out colours, so they are settled again
    // before the event under test.
    assign_party_colour(model);

    expect_effects(apply_party_event(model, event::LeaveParty{id(2)}), only_state_changed());
    ASSERT_EQ(model.players.size(), 2u);
    EXPECT_EQ(model.players[0].couch, 0);
    // Cat moves up from place 2 to 1, as leaving closes the gap on the couch.
    EXPECT_EQ(model.players[1].couch, 1);
    EXPECT_EQ(model.seats[1].occupant, SeatOccupant(SeatEmpty()));
    EXPECT_EQ(model.seats[1].controller, "ordinal:1");
    EXPECT_EQ(model.seats[3].occupant, SeatOccupant(SeatEmpty()));
    EXPECT_FALSE(model.preferred_colors.contains(id(2)));
    EXPECT_EQ(model.profiles, (std::map<PlayerId, std::string>{{id(3), "cat@example"}}));
    EXPECT_FALSE(model.player_settings.contains(guest));
    EXPECT_FALSE(model.player_data.contains(guest));
    EXPECT_TRUE(model.player_settings.contains("bob@example"));
    EXPECT_TRUE(model.player_data.contains("bob@example"));

    // Nobody with that id: still a change for the room.
    expect_effects(apply_party_event(model, event::LeaveParty{id(77)}), only_state_changed());
}

// The two votes are written straight into the model, so nothing has been tallied when Cat, who has
// not voted, leaves. That event must count again: both remaining players want to skip, so the vote
// closes with that result and the advance becomes pending.
TEST(Players, LeavingDecidesTheVoteOfThoseStillCounting) {
    PartyModel model = party_of({"Ann", "Bob", "Cat"});
    model.vote.open = true;
    model.vote.positions = {{id(1), VoteOption::skip}, {id(2), VoteOption::skip}};
    expect_effects(apply_party_event(model, event::LeaveParty{id(3)}), only_state_changed());
    EXPECT_EQ(model.vote.decided, VoteOption::skip);
    EXPECT_FALSE(model.vote.open);
    EXPECT_TRUE(model.advance_pending);
}

// The phone list is stored sorted and without duplicates, so {3, 1, 3} becomes {1, 3}. The
// comparison happens on that form: sending the same ids in another order or twice yields no
// effects, while an empty list clears the phones and counts as a change.
TEST(Players, SetPhones) {
    PartyModel model = party_of({"Ann"});
    expect_effects(apply_party_event(model, event::SetPhones{{id(3), id(1), id(3)}}), only_state_changed());
    EXPECT_EQ(model.phones, (std::vector<PlayerId>{id(1), id(3)}));
    for (std::vector<PlayerId> same : {std::vector<PlayerId>{id(3), id(1)}, std::vector<PlayerId>{id(1), id(1), id(3)}}) {
        expect_effects(apply_party_event(model, event::SetPhones{same}), {});
    }
    expect_effects(apply_party_event(model, event::SetPhones{{}}), only_state_changed());
    EXPECT_TRUE(model.phones.empty());
}

// A case without a check function is a refusal, after which players and preferences must be as
// before. Accepted edits all aim at id 1, which is players[0]; id 9 belongs to nobody.
TEST(Players, RecordEdits) {
    struct Case {
        std::string name;
        PartyEvent event;
        Effects effects;
        std::function<void(const Player&)> check;
    };
    const std::string unknown = "unknown player";
    // Colour forms are tested before the id is looked up, so a bad colour for an unknown player
    // reports the form. A player colour is lower-cased, but a skin colour, a name and an avatar
    // are kept exactly as sent. An unknown id has its own message for avatars, which includes the
    // id.
    const std::vector<Case> cases = {
        {"rename kept exactly", event::RenamePlayer{id(1), "  Anna  "}, only_state_changed(),
         [](const Player& p) { EXPECT_EQ(p.name, "  Anna  "); }},
        {"rename unknown", event::RenamePlayer{id(9), "X"}, only_reject(unknown), nullptr},
        {"skin kept as sent", event::SetPlayerSkinColor{id(1), "#ABCDEF"}, only_state_changed(),
         [](const Player& p) { EXPECT_EQ(p.skin_color, "#ABCDEF"); }},
        {"skin bad digit", event::SetPlayerSkinColor{id(1), "#12345g"}, only_reject("skin colour must be #rrggbb"),
         nullptr},
        {"skin bad form before unknown id", event::SetPlayerSkinColor{id(9), "123456"},
         only_reject("skin colour must be #rrggbb"), nullptr},
        {"skin unknown", event::SetPlayerSkinColor{id(9), "#123456"}, only_reject(unknown), nullptr},
        {"colour lower-cased", event::SetPlayerColor{id(1), "#ABCDEF"}, only_state_changed(),
         [](const Player& p) { EXPECT_EQ(p.color, "#abcdef"); }},
        {"colour bad digit", event::SetPlayerColor{id(1), "#12345g"}, only_reject("invalid player colour"), nullptr},
        {"colour without hash", event::SetPlayerColor{id(1), "123456"}, only_reject("invalid player colour"), nullptr},
        {"colour too long", event::SetPlayerColor{id(1), "#1234567"}, only_reject("invalid player colour"), nullptr},
        {"colour bad form before unknown id", event::SetPlayerColor{id(9), "#12"}, only_reject("invalid player colour"),
         nullptr},
        {"colour unknown", event::SetPlayerColor{id(9), "#123456"}, only_reject(unknown), nullptr},
        {"avatar as sent", event::SetPlayerAvatar{id(1), "not json"}, only_state_changed(),
         [](const Player& p) { EXPECT_EQ(p.avatar, "not json"); }},
        {"avatar unknown", event::SetPlayerAvatar{id(9), "x"}, only_reject("no such player: " + id(9).to_string()),
         nullptr},
        {"couch unknown", event::SetCouchPosition{id(9), 0}, only_reject(unknown), nullptr},
        {"profile unknown", event::SetPlayerProfile{id(9), "x"}, only_reject(unknown), nullptr},
    };
    for (const Case& c : cases) {
        PartyModel model = party_of({"Ann", "Bob"});
        PartyModel before = model;
        expect_effects(apply_party_event(model, c.event), c.effects);
        if (c.check) {
            c.check(model.players[0]);
        } else {
            EXPECT_EQ(model.players, before.players) << c.name;
            EXPECT_EQ(model.preferred_colors, before.preferred_colors) << c.name;
        }
    }
}

// Bob's preference takes #4daf7c from Ann, who only held it. That frees #e36c76, now the first
// free palette colour, so the two swap.
TEST(Players, PreferredColourMovesTheHolder) {
    PartyModel model = party_of({"Ann", "Bob"});  // #4daf7c, #e36c76
    apply_party_event(model, event::SetPlayerColor{id(2), "#4DAF7C"});
    EXPECT_EQ(colours(model), (std::vector<std::optional<std::string>>{"#e36c76", "#4daf7c"}));
    EXPECT_EQ(model.preferred_colors.at(id(2)), "#4daf7c");
}

// A position past the end is cut to the last place: 200 among three players puts Ann at 2 and
// moves Bob and Cat up to 0 and 1. Moving to the place already held gives no effects at all.
TEST(Players, CouchMoves) {
    struct Case {
        std::uint8_t position;
        std::vector<std::uint8_t> places;  // of Ann, Bob, Cat after moving Ann
        bool changed;
    };
    for (const Case& c : std::vector<Case>{{200, {2, 0, 1}, true}, {1, {1, 0, 2}, true}, {0, {0, 1, 2}, false}}) {
        PartyModel model = party_of({"Ann", "Bob", "Cat"});
        Effects effects = apply_party_event(model, event::SetCouchPosition{id(1), c.position});
        expect_effects(effects, c.changed ? only_state_changed() : Effects{});
        // The cast makes a failure print the position as a number; a uint8_t would be streamed as
        // a character.
        for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(model.players[i].couch, c.places[i]) << int(c.position);
    }
}

// Places are eight bits wide, so at most 256 players, at 0 to 255, can have one. Player 257
// already has place 0 and stays first; the others follow in list order, so player 0 gets 1, player
// 254 gets 255, and players 255 and 256 get none. The ids repeat after 256 players, so the
// arrangement cannot rely on them being unique.
TEST(Players, CouchBeyondTwoHundredFiftySixPlayers) {
    PartyModel model = party();
    for (int i = 0; i < 258; ++i) model.players.push_back(player(static_cast<std::uint8_t>(i % 256), "p"));
    model.players[257].couch = 0;
    arrange_couch(model);
    EXPECT_EQ(model.players[257].couch, 0);
    EXPECT_EQ(model.players[0].couch, 1);
    EXPECT_EQ(model.players[254].couch, 255);
    EXPECT_EQ(model.players[255].couch, std::nullopt);
    EXPECT_EQ(model.players[256].couch, std::nullopt);
}

// Profiles

PartyModel profile_party() {
    // Sets up one connected game with a per-player toggle that is off by default. Without the
    // connection and the setting, a profile change would have no values to send to a game.
    PartyModel model = party_of({"Ann", "Bob"});
    GameSettings quiz;
    quiz.game = "quiz";
    SettingSpec hard;
    hard.key = "hard";
    hard.label = "Hard";
    hard.kind = protocol::SettingToggle{false};
    hard.scope = protocol::SettingScope::player;
    quiz.specs = {hard};
    model.settings = {quiz};
    model.connected_games = {"quiz"};
    return model;
}

// Both ends of the length range are tried, with 200 accepted and 201 and 0 refused. The reserved
// prefix is matched by exact case, so Party:x passes, and a bare party: is refused too.
TEST(Profiles, LengthAndFormRules) {
    struct Case {
        std::string profile;
        std::optional<std::string> refusal;
    };
    const std::vector<Case> cases = {
        {std::string(200, 'p'), std::nullopt},
        {"a", std::nullopt},
        {std::string(201, 'p'), "profile must be 1-200 characters"},
        {"", "profile must be 1-200 characters"},
        {"party:" + id(1).to_string(), "profile must not begin with 'party:'"},
        {"party:", "profile must not begin with 'party:'"},
        {"Party:x", std::nullopt},
    };
    for (const Case& c : cases) {
        PartyModel model = profile_party();
        Effects effects = apply_party_event(model, event::SetPlayerProfile{id(1), c.profile});
        if (c.refusal) {
            expect_effects(effects, only_reject(*c.refusal));
            EXPECT_TRUE(model.profiles.empty());
        } else {
            EXPECT_EQ(model.profiles.at(id(1)), c.profile);
        }
    }
}

TEST(Profiles, SetMoveAndClear) {
    PartyModel model = profile_party();
    // Nothing is stored for the quiz game under either owner, so the values sent are the setting's
    // default, false.
    const Effects pushed_to_ann = {effect::PlayerSettings{"quiz", id(1), {{"hard", false}}}, effect::StateChanged{}};
    const Effects pushed_to_bob = {effect::PlayerSettings{"quiz", id(2), {{"hard", false}}}, effect::StateChanged{}};

    expect_effects(apply_party_event(model, event::SetPlayerProfile{id(1), std::nullopt}), {});
    expect_effects(apply_party_event(model, event::SetPlayerProfile{id(1), "ann"}), pushed_to_ann);
    expect_effects(apply_party_event(model, event::SetPlayerProfile{id(1), "ann"}), {});

    // Bob takes Ann's profile: only Bob's values are sent.
    expect_effects(apply_party_event(model, event::SetPlayerProfile{id(2), "ann"}), pushed_to_bob);
    EXPECT_EQ(model.profiles, (std::map<PlayerId, std::string>{{id(2), "ann"}}));

    // Clearing a profile changes whose stored values apply, so Bob's values are sent again even
    // though they come out the same.
    expect_effects(apply_party_event(model, event::SetPlayerProfile{id(2), std::nullopt}), pushed_to_bob);
    EXPECT_TRUE(model.profiles.empty());
}

// On a clash the profile's own value wins and the guest's is dropped; where the profile has
// nothing, the guest's value moves over. So g1 keeps hard = false and "ann g1" with 9, while g2's
// setting and the quiz data come from the guest.
TEST(Profiles, GuestValuesMergeIntoTheProfile) {
    PartyModel model = profile_party();
    const std::string guest = guest_owner_key(id(1));
    model.player_settings[guest]["g1"]["hard"] = true;
    model.player_settings[guest]["g2"]["side"] = std::string("left");
    model.player_settings["ann"]["g1"]["hard"] = false;
    model.player_data[guest]["g1"] = SavedPlayerData{json::Value("guest g1"), 4};
    model.player_data[guest]["quiz"] = SavedPlayerData{json::Value("guest quiz"), 2};
    model.player_data["ann"]["g1"] = SavedPlayerData{json::Value("ann g1"), 9};

    // Stored data is reported for quiz alone, because the entry for g1 did not change. Values go
    // out for quiz and not for g1 or g2, as it is the one connected game.
    expect_effects(apply_party_event(model, event::SetPlayerProfile{id(1), "ann"}),
                   {effect::PlayerSettingsStored{}, effect::PlayerDataStored{"ann", "quiz"},
                    effect::PlayerSettings{"quiz", id(1), {{"hard", false}}},
                    effect::PlayerData{"quiz", id(1), json::Value("guest quiz"), 2}, effect::StateChanged{}});
    EXPECT_FALSE(model.player_settings.contains(guest));
    EXPECT_FALSE(model.player_data.contains(guest));
    EXPECT_EQ(model.player_settings.at("ann").at("g1").at("hard"), SettingValue(false));
    EXPECT_EQ(model.player_settings.at("ann").at("g2").at("side"), SettingValue(std::string("left")));
    EXPECT_EQ(model.player_data.at("ann").at("g1"), (SavedPlayerData{json::Value("ann g1"), 9}));
    EXPECT_EQ(model.player_data.at("ann").at("quiz"), (SavedPlayerData{json::Value("guest quiz"), 2}));
}

TEST(Profiles, ChangeReachesTheActiveGameAndItsPartyUpdate) {
    PartyModel model = profile_party();
    model.settings.clear();
    model.connected_games.clear();
    model.active_session = session("quiz", 1);
    // The sent copies equal the current players and seats, so the profile is the one difference
    // left that can cause an update to the running game.
    model.active_sent_players = model.players;
    model.active_sent_seats = model.seats;
    model.participation[model.active_session->id] = false;
    Effects effects = apply_party_event(model, event::SetPlayerProfile{id(1), "ann"});
    const LiveSession& s = *model.active_session;
    const auto update = command::PartyUpdated{model.seats, model.players, {}};
    expect_effects(effects, {effect::StateChanged{}, to_game(s, update), to_game(s, command::PlayersUpdated{model.players}),
                             to_game(s, update)});
    // What was sent is recorded, so a later comparison starts from the new profile.
    EXPECT_EQ(model.active_sent_profiles, (std::map<PlayerId, std::string>{{id(1), "ann"}}));
}

}  // namespace
}  // namespace velvary::core

namespace velvary::core {
namespace {

using namespace test;

// A warm game prepared for the party re-prepares when the roster or an
// owner key changes.
class WarmRoster : public ::testing::Test {
protected:
    Evening evening;
    void SetUp() override {
        evening.model.connected_games = {"quiz"};
        evening.model.playlist = {PlaylistEntry{"quiz", "Quiz"}};
        evening.model.queued = 1;
        evening.seat_players({{1, "Ann"}});
        evening.apply(event::JoinParty{});  // a nameless second player; the first warm session is prepared
        // Stops here if no session was prepared, since the next line needs its id.
        ASSERT_TRUE(evening.model.warm_session.has_value());
        // Labels the prepared session first, so that it appears as s1 in the tests and its
        // replacement as s2.
        evening.name(evening.warm_id());
    }
};

// The old session is disposed of before the new one is prepared, and the join is announced last.
// The gap in "Ann,,Bob" is the nameless player from SetUp.
TEST_F(WarmRoster, JoinPreparesAgain) {
    event::JoinParty e;
    e.name = "Bob";
    EXPECT_EQ(evening.apply(std::move(e)),
              (Lines{"state", "quiz s1 dispose", "quiz s2 prepare Ann,,Bob", "joined Bob"}));
}

// The names stay the same, yet the prepared session was made for Ann's guest key and must be
// replaced. Setting the same profile again changes no key, so nothing happens.
TEST_F(WarmRoster, ProfileChangePreparesAgain) {
    EXPECT_EQ(evening.apply(event::SetPlayerProfile{id(1), "ann"}),
              (Lines{"state", "quiz s1 dispose", "quiz s2 prepare Ann,"}));
    EXPECT_EQ(evening.apply(event::SetPlayerProfile{id(1), "ann"}), (Lines{}));
}

}  // namespace
}  // namespace velvary::core
