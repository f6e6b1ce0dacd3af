/*
 * Checks how two party snapshots become activity lines, how a game's title is looked up and how
 * activity text is clipped. Small builders make snapshots holding just the fields a case needs,
 * and most checks run through tables of named rows. The earlier snapshot goes in first and the
 * later one second, and the resulting list is compared as a whole, so an extra line, a missing
 * line or a changed order fails the row. The tests share no state and can run in any order.
 */
#include "support.hpp"

#include "velvary/core/activity.hpp"

#include <gtest/gtest.h>

namespace velvary::core {

// GoogleTest calls this to show a line when a comparison fails. It finds the function through the
// argument's namespace, so it has to stay outside the unnamed namespace below. An absent game or
// player prints as "-".
void PrintTo(const ActivityLine& line, std::ostream* out) {
    *out << protocol::EnumOf<protocol::ActivityKind>::names[static_cast<std::size_t>(line.kind)] << " \"" << line.text
         << "\" game=" << line.game.value_or("-") << " player=" << (line.player ? line.player->to_string() : "-");
}

namespace {

using namespace test;
using protocol::ActivityKind;
using protocol::PartySnapshot;

PartySnapshot snapshot_with(std::vector<Player> players, std::vector<Seat> seats = {}) {
    PartySnapshot s;
    s.players = std::move(players);
    s.seats = std::move(seats);
    return s;
}

// Expected line about a player: the game must be absent, and the player is given by the same small
// number the player and seat builders use.
ActivityLine about(ActivityKind kind, std::string text, std::uint8_t player_n) {
    return ActivityLine{kind, std::move(text), std::nullopt, id(player_n)};
}

// The counterpart for lines about a game: here the player must be absent.
ActivityLine about_game(ActivityKind kind, std::string text, std::string game) {
    return ActivityLine{kind, std::move(text), std::move(game), std::nullopt};
}

// Session ids start at 200 to keep them apart from the small numbers used for players. As the sum
// is cut to eight bits, n must not go above 55.
protocol::SessionInfo info(std::string game, std::uint8_t n, SessionPhase phase = SessionPhase::running) {
    protocol::SessionInfo i;
    i.game = std::move(game);
    i.id = id(static_cast<std::uint8_t>(200 + n));
    i.phase = phase;
    return i;
}

TEST(ActivityLines, PlayerLines) {
    const Player ann = player(1, "Ann"), bob = player(2, "Bob");
    // Keeps Ann's id and changes just the name, which is what makes a difference between snapshots
    // a rename and not one player leaving and another joining.
    Player anna = ann;
    anna.name = "Anna";
    struct Case {
        const char* name;
        PartySnapshot previous, current;
        std::vector<ActivityLine> lines;
    };
    // Joining or leaving with a controller gives just the joined or left line, not a controller
    // line as well. A rename is applied first, so the controller line already says Anna.
    // Controllers are compared by player and not by seat: changing seats with the same one is
    // silent, and when a player holds two seats the later one counts, so "ordinal:2" on both sides
    // is no change.
    const Case cases[] = {
        {"identical", snapshot_with({ann}, {seat(0, local(1), "ordinal:1")}),
         snapshot_with({ann}, {seat(0, local(1), "ordinal:1")}), {}},
        {"join", snapshot_with({ann}), snapshot_with({ann, bob}), {about(ActivityKind::joined, "Bob joined", 2)}},
        {"rename and another controller",
         snapshot_with({ann}, {seat(0, local(1), "ordinal:1")}),
         snapshot_with({anna}, {seat(0, local(1), "ordinal:2")}),
         {about(ActivityKind::profile, "Ann is now Anna", 1),
          about(ActivityKind::controller, "Anna switched controllers", 1)}},
        {"leaves holding a controller", snapshot_with({ann, bob}, {seat(0, local(2), "ordinal:1")}),
         snapshot_with({ann}, {seat(0)}), {about(ActivityKind::left, "Bob left", 2)}},
        {"joins with a controller", snapshot_with({ann}), snapshot_with({ann, bob}, {seat(0, local(2), "ordinal:1")}),
         {about(ActivityKind::joined, "Bob joined", 2)}},
        {"moves seats with the same controller", snapshot_with({ann}, {seat(0, local(1), "ordinal:4"), seat(1)}),
         snapshot_with({ann}, {seat(0), seat(1, local(1), "ordinal:4")}), {}},
        {"picks up", snapshot_with({ann}, {seat(0, local(1))}), snapshot_with({ann}, {seat(0, local(1), "ordinal:0")}),
         {about(ActivityKind::controller, "Ann picked up a controller", 1)}},
        {"puts down", snapshot_with({ann}, {seat(0, remote(1), "ordinal:0")}), snapshot_with({ann}, {seat(0, remote(1))}),
         {about(ActivityKind::controller, "Ann put down their controller", 1)}},
        {"later seat wins", snapshot_with({ann}, {seat(0, local(1), "ordinal:1"), seat(1, local(1), "ordinal:2")}),
         snapshot_with({ann}, {seat(0, local(1), "ordinal:2")}), {}},
        {"ai seat controllers are nobody's", snapshot_with({ann}, {seat(0, ai(), "ordinal:1")}),
         snapshot_with({ann}, {seat(0, ai(), "ordinal:2")}), {}},
    };
    // The row's name is added to the failure message, as the loop alone would not tell which case
    // broke.
    for (const Case& c : cases) EXPECT_EQ(format_activity_line(c.previous, c.current), c.lines) << c.name;
}

TEST(ActivityLines, PhoneLines) {
    PartySnapshot previous = snapshot_with({player(1, "Ann"), player(2, "Bob")});
    previous.phones = {id(1)};
    PartySnapshot current = previous;
    current.phones = {id(2), id(7)};  // Ann's phone went, Bob's came, 7 is nobody
    // A phone that goes away gives no line, and neither does a phone id that matches no listed
    // player, so Bob's is the one line expected.
    EXPECT_EQ(format_activity_line(previous, current),
              (std::vector<ActivityLine>{about(ActivityKind::phone, "Bob connected a phone", 2)}));

    // A player joining with a controller and a phone: the join line and the phone line.
    PartySnapshot before = snapshot_with({});
    PartySnapshot after = snapshot_with({player(3, "Cai")}, {seat(0, local(3), "ordinal:5")});
    after.phones = {id(3)};
    // Unlike a controller, a phone brought along when joining is reported on its own, after the
    // join line.
    EXPECT_EQ(format_activity_line(before, after),
              (std::vector<ActivityLine>{about(ActivityKind::joined, "Cai joined", 3),
                                         about(ActivityKind::phone, "Cai connected a phone", 3)}));
}

TEST(ActivityLines, GameStarted) {
    PartySnapshot idle = snapshot_with({});
    PartySnapshot running = idle;
    running.library = {game("quiz", "Quiz Night")};
    running.active_session = info("quiz", 1);
    PartySnapshot paused = running;
    // The session id stays the same and just the phase changes, so this must not count as another
    // start.
    paused.active_session->phase = SessionPhase::paused;
    PartySnapshot replaced = running;
    // Same game but a new session id, as after a replay. This must be reported as a fresh start,
    // which shows that the id decides and not the game.
    replaced.active_session = info("quiz", 2);
    PartySnapshot unknown = idle;
    unknown.active_session = info("mystery", 3);
    // The previous snapshot's library is never read.
    PartySnapshot previous_with_title = idle;
    previous_with_title.library = {game("mystery", "Old Title")};

    // The rows refer to the snapshots above instead of copying them, so those locals must outlive
    // the table.
    struct Case {
        const char* name;
        const PartySnapshot& previous;
        const PartySnapshot& current;
        std::vector<ActivityLine> lines;
    };
    const Case cases[] = {
        {"first session", idle, running, {about_game(ActivityKind::game_started, "Started Quiz Night", "quiz")}},
        {"paused", running, paused, {}},
        {"same game, new session", running, replaced,
         {about_game(ActivityKind::game_started, "Started Quiz Night", "quiz")}},
        {"game ends", running, idle, {}},
        {"not on the shelf", previous_with_title, unknown,
         {about_game(ActivityKind::game_started, "Started mystery", "mystery")}},
    };
    for (const Case& c : cases) EXPECT_EQ(format_activity_line(c.previous, c.current), c.lines) << c.name;
}

// Party scope is the default because those are the settings that produce lines; the player scope
// is passed explicitly to show that it stays silent.
protocol::SettingSpec spec(std::string key, std::string label, SettingKind kind,
                           protocol::SettingScope scope = protocol::SettingScope::party) {
    protocol::SettingSpec s;
    s.key = std::move(key);
    s.label = std::move(label);
    s.kind = std::move(kind);
    s.scope = scope;
    return s;
}

TEST(ActivityLines, SettingLines) {
    GameSettings before;
    before.game = "quiz";
    // The first number is the default, followed by the lowest and highest value: Timer starts at
    // 30 and may run from 10 to 60.
    before.specs = {spec("rounds", "Rounds", protocol::SettingNumber{3, 1, 10}),
                    spec("sound", "Sound", protocol::SettingToggle{true}),
                    spec("mode", "Mode", protocol::SettingChoice{"easy", {"easy", "hard"}}),
                    spec("hat", "Hat", protocol::SettingToggle{false}, protocol::SettingScope::player),
                    spec("timer", "Timer", protocol::SettingNumber{30, 10, 60})};
    // Rounds is stored with its default of 3, while Timer is stored as 45 against a default of 30.
    // The rows about removed values depend on this difference. Sound and Mode have nothing stored,
    // so their defaults are what later values are compared with.
    before.values = {{"rounds", std::int64_t{3}}, {"timer", std::int64_t{45}}, {"hat", false}};

    struct Case {
        const char* name;
        SettingValues values;
        bool new_key;
        std::vector<std::string> texts;
    };
    // What counts is the effective value, stored or default. Removing Rounds goes from 3 to 3 and
    // is silent; removing Timer goes from 45 to 30 and is reported. Sound changes from its default
    // of on to off. The -5 lies below the minimum of 1 and is still expected as it stands, so the
    // text does not depend on the range. Hat is player scope, so neither changing nor dropping it
    // gives a line.
    const Case cases[] = {
        {"unchanged", before.values, false, {}},
        {"number", {{"rounds", std::int64_t{-5}}, {"timer", std::int64_t{45}}}, false, {"Quiz Night: Rounds set to -5"}},
        {"toggle off and text",
         {{"rounds", std::int64_t{3}}, {"timer", std::int64_t{45}}, {"sound", false}, {"mode", "hard"}},
         false,
         {"Quiz Night: Sound set to off", "Quiz Night: Mode set to hard"}},
        {"stored value removed, default equals", {{"timer", std::int64_t{45}}}, false, {}},
        {"stored value removed, default differs", {{"rounds", std::int64_t{3}}}, false, {"Quiz Night: Timer set to 30"}},
        {"player scope", {{"rounds", std::int64_t{3}}, {"timer", std::int64_t{45}}, {"hat", true}}, false, {}},
        {"key new in this declaration", before.values, true, {}},
    };
    for (const Case& c : cases) {
        PartySnapshot previous = snapshot_with({});
        previous.settings = {before};
        PartySnapshot current = snapshot_with({});
        // The title is supplied in the later snapshot alone, which is where the expected "Quiz
        // Night" must come from.
        current.library = {game("quiz", "Quiz Night")};
        GameSettings after = before;
        after.values = c.values;
        // The new key's value of 7 differs from its default of 3, but the earlier declaration has
        // no such key to compare it with, so no line is expected.
        if (c.new_key) {
            after.specs.push_back(spec("lives", "Lives", protocol::SettingNumber{3, 1, 9}));
            after.values["lives"] = std::int64_t{7};
        }
        current.settings = {after};
        std::vector<ActivityLine> expected;
        // The rows hold just texts, because each expected line has the same kind and game.
        for (const auto& text : c.texts) expected.push_back(about_game(ActivityKind::setting, text, "quiz"));
        EXPECT_EQ(format_activity_line(previous, current), expected) << c.name;
    }

    // A game that declared for the first time has no counterpart: no lines.
    PartySnapshot previous = snapshot_with({});
    PartySnapshot current = snapshot_with({});
    current.settings = {before};
    EXPECT_TRUE(format_activity_line(previous, current).empty());
}

// Puts one change of each kind into a single pair of snapshots to fix the order of the groups.
TEST(ActivityLines, AllKindsInOrder) {
    PartySnapshot previous = snapshot_with({player(1, "Ann"), player(2, "Bob")}, {seat(0, local(1))});
    GameSettings settings;
    settings.game = "quiz";
    settings.specs = {spec("sound", "Sound", protocol::SettingToggle{false})};
    // Copied here, before the same object is given a new value below, so the earlier snapshot
    // keeps Sound at its default of off.
    previous.settings = {settings};

    // Against the first snapshot, player 1 has a new name and now a controller, player 2 is gone
    // and player 3 is new.
    PartySnapshot current = snapshot_with({player(1, "Anna"), player(3, "Cai")}, {seat(0, local(1), "ordinal:1")});
    current.phones = {id(1)};
    current.active_session = info("quiz", 1);
    settings.values = {{"sound", true}};
    current.settings = {settings};

    // Neither snapshot has a library, so the id "quiz" stands where a title would be, both in the
    // start line and in the setting line.
    EXPECT_EQ(format_activity_line(previous, current),
              (std::vector<ActivityLine>{
                  about(ActivityKind::profile, "Ann is now Anna", 1),
                  about(ActivityKind::joined, "Cai joined", 3),
                  about(ActivityKind::left, "Bob left", 2),
                  about(ActivityKind::controller, "Anna picked up a controller", 1),
                  about(ActivityKind::phone, "Anna connected a phone", 1),
                  about_game(ActivityKind::game_started, "Started quiz", "quiz"),
                  about_game(ActivityKind::setting, "quiz: Sound set to on", "quiz"),
              }));
}

// With two entries for the same id the first one wins, and an id missing from the library is
// returned unchanged.
TEST(ActivityLines, GameTitleOrId) {
    PartySnapshot s;
    s.library = {game("quiz", "Quiz Night"), game("quiz", "Second")};
    EXPECT_EQ(game_title_or_id(s, "quiz"), "Quiz Night");
    EXPECT_EQ(game_title_or_id(s, "race"), "race");
}

TEST(ClipActivityText, Table) {
    // Exactly as long as a text may be without being cut.
    const std::string a120(120, 'a');
    // One short of the limit, so that the space before a following word is character 120 and the
    // cut falls right behind it.
    const std::string e119 = std::string(119, 'e');
    struct Case {
        const char* name;
        std::string input;
        // No value is expected when nothing visible remains after cleaning, as opposed to an empty
        // text.
        std::optional<std::string> output;
    };
    // White space and control characters both separate words, a run of them becomes one space, and
    // the ends are trimmed. A longer text keeps its first 120 characters and gets an ellipsis on
    // top, so the result can be 121 long. A space left at the cut is dropped: 119 letters plus "
    // tail" give 119 letters and the ellipsis. The literal "ab\x07" is split from "cd" because c
    // and d are hex digits and would be read as part of the escape.
    const Case cases[] = {
        {"empty", "", std::nullopt},
        {"spaces only", "   ", std::nullopt},
        {"control characters only", "\x01\x02\x7f", std::nullopt},
        {"C1 control and no-break space only", "\xc2\x85\xc2\xa0\xc2\x9f", std::nullopt},
        {"tab between words", "a\tb", "a b"},
        {"line break then empty line", "one\n\ntwo", "one two"},
        {"runs and edges", "  lots   of\r\n space \u3000 ", "lots of space"},
        {"unicode white space", "a\u2003b\u2028c\u00a0d\u1680e", "a b c d e"},
        {"control inside a word splits it", "ab\x07" "cd", "ab cd"},
        {"exactly 120", a120, a120},
        {"121", a120 + "b", a120 + "\u2026"},
        {"cut ends in the joining space", e119 + " tail", e119 + "\u2026"},
        {"cut right after a space-free 120", a120 + " tail", a120 + "\u2026"},
        // 120 characters of two bytes each stay whole; the cut counts characters, not bytes.
        {"multi-byte 120", [] { std::string s; for (int i = 0; i < 120; ++i) s += "\u00e9"; return s; }(),
         [] { std::string s; for (int i = 0; i < 120; ++i) s += "\u00e9"; return s; }()},
        {"multi-byte 121", [] { std::string s; for (int i = 0; i < 121; ++i) s += "\u20ac"; return s; }(),
         [] { std::string s; for (int i = 0; i < 120; ++i) s += "\u20ac"; return s + "\u2026"; }()},
        {"emoji kept", "go \U0001F600 go", "go \U0001F600 go"},
    };
    // An absent result and a present text compare as different, so the rows expecting nothing
    // would also fail on an empty string.
    for (const Case& c : cases) EXPECT_EQ(clip_activity_text(c.input), c.output) << c.name;
}

}  // namespace
}  // namespace velvary::core
