// The settings and commands views and the room discovery view, built from
// snapshots made up for each case.

#include "velvary/local_web/cloud_views.hpp"
#include "velvary/local_web/discovery.hpp"
#include "velvary/local_web/json_values.hpp"

#include <gtest/gtest.h>

namespace velvary::local_web {
namespace {

using namespace protocol;

const PlayerId ann = *json::Uuid::parse("00000000-0000-0000-0000-0000000000a1");
const PlayerId bob = *json::Uuid::parse("00000000-0000-0000-0000-0000000000b2");
// Every session made here carries this one id, so cases tell sessions apart by game; it is also
// the "instance" in the expected party view.
const json::Uuid session_a = *json::Uuid::parse("11111111-2222-3333-4444-555555555555");

SessionInfo session(std::string game, SessionPhase phase = SessionPhase::running, std::optional<std::uint8_t> progress = {}) {
    SessionInfo s;
    s.id = session_a;
    s.game = std::move(game);
    s.phase = phase;
    s.progress = progress;
    return s;
}

// The kind is left at its default, which the views write as "toggle"; callers that need a number
// or a choice replace it afterwards.
SettingSpec toggle(std::string key, SettingScope scope = SettingScope::party) {
    SettingSpec s;
    s.key = std::move(key);
    s.label = "Label " + s.key;
    s.scope = scope;
    return s;
}

// Game "a" warm and connected, with a party toggle, a number and a choice,
// and a player toggle that Ann has set.
PartySnapshot settings_party() {
    PartySnapshot p;
    // There is no active session in this base, so a view asked for without a game name falls back
    // to this warm one.
    p.warm_session = session("a");
    p.connected_games = {"a"};
    GameSettings g;
    g.game = "a";
    // The revision and the undo flag show up in the party view only.
    g.revision = 7;
    g.can_undo = true;
    auto fast = toggle("fast");
    fast.description = "Go faster";
    auto rounds = toggle("rounds");
    rounds.kind = SettingNumber{.default_value = 3, .min = -5, .max = 9};
    auto map = toggle("map");
    map.kind = SettingChoice{.default_value = "x", .options = {"x", "y"}};
    // The order matters to the cases below: erasing the first three specs leaves only the player
    // setting, and pop_back leaves only the party ones. The views write settings by key instead,
    // so map comes before rounds there.
    g.specs = {fast, rounds, map, toggle("hints", SettingScope::player)};
    // The stored number and choice differ from their defaults (-2 against 3, "y" against "x"), so
    // a view that wrote defaults in place of values would fail the comparison.
    g.values = {{"fast", true}, {"rounds", std::int64_t{-2}}, {"map", std::string("y")}};
    g.players[ann] = {{"hints", false}};
    p.settings = {g};
    GameMeta meta;
    meta.id = "a";
    meta.title = "Alpha";
    p.library = {meta};
    return p;
}

// An absent view reads as "none", which keeps it apart from a view that is present but holds JSON
// null.
std::string text(const std::optional<json::Value>& view) { return view ? json::to_string(*view) : "none"; }

// Compared as exact text, so key order counts as well as content. A setting without a description
// still gets an empty one, and a number carries its bounds and "integer".
constexpr std::string_view party_view_a =
    R"({"can_undo":true,"game":"a","instance":"11111111-2222-3333-4444-555555555555","revision":7,"settings":{)"
    R"("fast":{"applies":"See game description","description":"Go faster","kind":"toggle","label":"Label fast","value":true},)"
    R"("map":{"applies":"See game description","description":"","kind":"choice","label":"Label map","options":["x","y"],"value":"y"},)"
    R"("rounds":{"applies":"See game description","description":"","integer":true,"kind":"number","label":"Label rounds","max":9,"min":-5,"value":-2}}})";
// Unlike the party view this one has a title, taken from the library, and no instance, revision or
// undo flag.
constexpr std::string_view player_view_a =
    R"({"game":"a","settings":{"hints":{"applies":"See game description","description":"","kind":"toggle","label":"Label hints","value":false}},"title":"Alpha"})";

TEST(SettingsViews, ChoosingTheSessionAndWhatMakesAViewAbsent) {
    struct Case {
        std::string_view what;
        std::function<void(PartySnapshot&)> change;
        std::optional<std::string_view> game;
        std::string party;
        std::string player;
    };
    const std::string party_a(party_view_a), player_a(player_view_a);
    // Without a name the active session is picked before the warm one, and if it has no settings
    // the view is absent rather than falling back. With a name, the warm session is still found
    // behind an active one. One missing value drops the whole view for its scope, not just that
    // setting, while the other scope's view stays.
    const Case cases[] = {
        {"warm session, no game named", [](PartySnapshot&) {}, std::nullopt, party_a, player_a},
        {"warm session, its game named", [](PartySnapshot&) {}, "a", party_a, player_a},
        {"warm session, another game named", [](PartySnapshot&) {}, "b", "none", "none"},
        {"active session of another game hides the warm one without a name",
         [](PartySnapshot& p) { p.active_session = session("b"); }, std::nullopt, "none", "none"},
        {"active session of another game, warm one named",
         [](PartySnapshot& p) { p.active_session = session("b"); }, "a", party_a, player_a},
        {"no session at all", [](PartySnapshot& p) { p.warm_session.reset(); }, std::nullopt, "none", "none"},
        {"game not connected: only the player view",
         [](PartySnapshot& p) { p.connected_games.clear(); }, std::nullopt, "none", player_a},
        {"one party value missing", [](PartySnapshot& p) { p.settings[0].values.erase("map"); }, std::nullopt, "none",
         player_a},
        {"player value missing", [](PartySnapshot& p) { p.settings[0].players[ann].clear(); }, std::nullopt, party_a,
         "none"},
        {"player has no entry", [](PartySnapshot& p) { p.settings[0].players.clear(); }, std::nullopt, party_a, "none"},
        {"no settings record", [](PartySnapshot& p) { p.settings.clear(); }, std::nullopt, "none", "none"},
        {"only player settings",
         [](PartySnapshot& p) { p.settings[0].specs.erase(p.settings[0].specs.begin(), p.settings[0].specs.begin() + 3); },
         std::nullopt, "none", player_a},
        {"only party settings", [](PartySnapshot& p) { p.settings[0].specs.pop_back(); }, std::nullopt, party_a, "none"},
        {"game missing from the library",
         [](PartySnapshot& p) { p.library.clear(); }, std::nullopt, party_a,
         R"({"game":"a","settings":{"hints":{"applies":"See game description","description":"","kind":"toggle","label":"Label hints","value":false}},"title":null})"},
        {"the first settings record counts",
         [](PartySnapshot& p) {
             // This record has no specs and goes in front of the full one for the same game. Both
             // views vanish, because the first match is used even when it is empty.
             GameSettings empty;
             empty.game = "a";
             p.settings.insert(p.settings.begin(), empty);
         },
         std::nullopt, "none", "none"},
    };
    for (const auto& c : cases) {
        // Built anew for each case, since the changes edit it in place and index settings[0] and
        // its specs as settings_party lays them out.
        auto party = settings_party();
        c.change(party);
        EXPECT_EQ(text(game_settings_view(party, c.game)), c.party) << c.what;
        EXPECT_EQ(text(player_settings_view(party, c.game, ann)), c.player) << c.what;
    }
}

TEST(SettingsViews, LaterSpecWithTheSameKeyWins) {
    auto party = settings_party();
    auto again = toggle("fast");
    again.label = "Second";
    // Added at the end, so two specs named "fast" now exist. The later one replaces the first as a
    // whole: its empty description shows instead of "Go faster", while the value still comes from
    // the values stored under the key.
    party.settings[0].specs.push_back(again);
    auto view = game_settings_view(party, std::nullopt);
    ASSERT_TRUE(view);
    // This points into view, which must outlive it.
    const json::Value* fast = view->find("settings")->find("fast");
    EXPECT_EQ(json::to_string(*fast),
              R"({"applies":"See game description","description":"","kind":"toggle","label":"Second","value":true})");
    // Bob has no entry of his own.
    EXPECT_FALSE(player_settings_view(party, std::nullopt, bob));
}

TEST(CommandsView, TheCurrentGamesFirstDeclaration) {
    auto party = settings_party();
    // The base party declares no commands, so the view is absent although a session is warm.
    EXPECT_EQ(text(game_commands_view(party)), "none");
    // With "a" warm, the record for "b" is passed over and the first of the two for "a" is used;
    // "Second" must not show.
    party.commands = {GameCommands{"b", "B commands", {"x"}, {}}, GameCommands{"a", "Say things", {"hi", "bye"}, {}},
                      GameCommands{"a", "Second", {}, {}}};
    EXPECT_EQ(text(game_commands_view(party)), R"({"description":"Say things","examples":["hi","bye"],"game":"a"})");
    // An active session goes before the warm one, so the answer moves from "a" to "b".
    party.active_session = session("b");
    EXPECT_EQ(text(game_commands_view(party)), R"({"description":"B commands","examples":["x"],"game":"b"})");
    // Game "c" has no declaration, and the view does not fall back to that of the warm game.
    party.active_session = session("c");
    EXPECT_EQ(text(game_commands_view(party)), "none");
}

// ---------------------------------------------------------------- discovery

GameMeta shelf_game(std::string id, bool launch, std::optional<std::uint8_t> min_players = {}) {
    GameMeta g;
    g.id = std::move(id);
    g.title = "Title " + g.id;
    // Having a launch spec is what lets a shelf game count as available without being connected.
    // Games made without one depend on connected_games or an install record for their state.
    if (launch) g.launch = LaunchSpec{.command = "/bin/true"};
    g.min_players = min_players;
    return g;
}

// The percent is passed through to the entry, while the label is only seen through the failure
// sentence chosen from it.
InstallStatus install(std::string game, InstallState state, std::optional<std::uint8_t> percent = {},
                      std::optional<std::string> label = {}) {
    InstallStatus i;
    i.game = std::move(game);
    i.title = "Installing " + i.game;
    i.state = state;
    i.percent = percent;
    i.label = std::move(label);
    return i;
}

// An occupied seat counts towards the party's size: one such seat is too few for a game with
// min_players 3, while a party with nobody seated is not held to be too small in the cases here.
Seat local_seat(std::uint8_t index, PlayerId player) {
    Seat s;
    s.index = index;
    s.occupant = SeatLocal{player};
    return s;
}

// The whole chain has to stay one expression: the view is a temporary, and the pointer from find
// is valid only until that expression ends.
std::string games_text(const PartySnapshot& party) { return json::to_string(*discovery_state(party, std::nullopt).value().find("games")); }

TEST(Discovery, EmptyParty) {
    // Every key is written even when there is nothing to say, as null or an empty list. The
    // playlist part is taken from a default snapshot's own JSON, so this case does not repeat the
    // playlist's defaults.
    EXPECT_EQ(json::to_string(discovery_state(PartySnapshot{}, std::nullopt).value()),
              R"({"acknowledged":null,"commands":null,"controls":null,"current":null,"games":[],"next":null,"playlist":)" +
                  json::to_string(to_json_value(PartySnapshot{}.playlist).value()) + R"(,"session":null})");
}

// Entry text with the members in written order; "-" leaves "issue" out.
std::string entry(std::string_view id, std::string_view state, bool selectable, std::string_view percent = "null",
                  std::string_view failure = "null", std::string_view issue = "null") {
    // Only id and state get their quotes here. The percent, failure and issue are pasted in as raw
    // JSON, so a sentence must come already quoted and an absent value is the word null.
    std::string out = "{\"failure\":" + std::string(failure) + ",\"id\":\"" + std::string(id) + "\"";
    // Entries for installs that are not on the shelf have no "issue" member at all, which differs
    // from one that is null.
    if (issue != "-") out += ",\"issue\":" + std::string(issue);
    out += ",\"percent\":" + std::string(percent) + ",\"selectable\":" + (selectable ? "true" : "false") +
           ",\"state\":\"" + std::string(state) + "\"}";
    return out;
}

// The quotes are part of the text because entry pastes it in unquoted.
const std::string no_space = "\"Free some disk space on the host, then retry.\"";
const std::string generic = "\"The game could not be installed. Retry the download.\"";

TEST(Discovery, GameEntries) {
    struct Case {
        std::string_view what;
        std::function<void(PartySnapshot&)> build;
        std::string games;
    };
    // Several facts about one game compete for its state, and most cases set two of them to pin
    // down which one wins and whether the percent survives.
    const Case cases[] = {
        {"launchable game, nobody seated", [](PartySnapshot& p) { p.library = {shelf_game("a", true)}; },
         "[" + entry("a", "available", true) + "]"},
        {"launchable game the party does not fit, while installing",
         [](PartySnapshot& p) {
             // One seated player is fewer than three, so the game is unavailable and cannot be
             // selected. Since it has a launch spec, the running download shows neither as the
             // state nor as a percent.
             p.library = {shelf_game("a", true, 3)};
             p.seats = {local_seat(0, ann)};
             p.installs = {install("a", InstallState::downloading, 40)};
         },
         "[" + entry("a", "unavailable", false) + "]"},
        {"unlaunchable game downloading",
         [](PartySnapshot& p) {
             // Without a launch spec the install record decides: state and percent come from it,
             // and the game can already be selected while it downloads.
             p.library = {shelf_game("a", false)};
             p.installs = {install("a", InstallState::downloading, 40)};
         },
         "[" + entry("a", "downloading", true, "40") + "]"},
        {"unlaunchable game downloading, the party does not fit",
         [](PartySnapshot& p) {
             // The same misfit as for the launchable game, but here the state stays "downloading"
             // at 40 and only selectable turns false.
             p.library = {shelf_game("a", false, 3)};
             p.seats = {local_seat(0, ann)};
             p.installs = {install("a", InstallState::downloading, 40)};
         },
         "[" + entry("a", "downloading", false, "40") + "]"},
        {"unlaunchable game once connected",
         [](PartySnapshot& p) {
             // Being connected outranks the finished install: the state is "available" rather than
             // "installed", and the 100 percent is dropped.
             p.library = {shelf_game("a", false)};
             p.installs = {install("a", InstallState::installed, 100)};
             p.connected_games = {"a"};
         },
         "[" + entry("a", "available", true) + "]"},
        {"unlaunchable, unconnected, not installing", [](PartySnapshot& p) { p.library = {shelf_game("a", false)}; },
         "[" + entry("a", "unavailable", false) + "]"},
        {"warming without an install record",
         [](PartySnapshot& p) {
             // Nothing else is known about the game's progress, so warming alone turns "available"
             // into "loading" with a null percent.
             p.library = {shelf_game("a", true)};
             p.warming = PlaylistEntry{"a", "A"};
         },
         "[" + entry("a", "loading", true) + "]"},
        {"warming with an install record keeps the install state",
         [](PartySnapshot& p) {
             // The install record is more exact than "loading", so its state and its 90 percent
             // are kept.
             p.library = {shelf_game("a", false)};
             p.installs = {install("a", InstallState::verifying, 90)};
             p.warming = PlaylistEntry{"a", "A"};
         },
         "[" + entry("a", "verifying", true, "90") + "]"},
        {"warm session ready",
         [](PartySnapshot& p) {
             p.library = {shelf_game("a", true)};
             p.warm_session = session("a", SessionPhase::ready);
         },
         "[" + entry("a", "ready", true) + "]"},
        {"warm session preparing with progress",
         [](PartySnapshot& p) {
             // The session's progress becomes the percent, so 55 shows up although there is no
             // install record.
             p.library = {shelf_game("a", true)};
             p.warm_session = session("a", SessionPhase::preparing, 55);
         },
         "[" + entry("a", "loading", true, "55") + "]"},
        {"active session",
         [](PartySnapshot& p) {
             p.library = {shelf_game("a", true)};
             p.active_session = session("a");
         },
         "[" + entry("a", "playing", true) + "]"},
        {"issue while active: stopped, first issue",
         [](PartySnapshot& p) {
             p.library = {shelf_game("a", true)};
             // The progress of 30 must not appear: once the game has an issue, the entry says
             // "stopped" with a null percent, even though the session is still marked running.
             p.active_session = session("a", SessionPhase::running, 30);
             // The issue of "b" is skipped as another game's, and of the two for "a" the earlier
             // one, closed, is reported.
             p.game_issues = {GameIssue{"b", GameIssueKind::closed}, GameIssue{"a", GameIssueKind::closed},
                              GameIssue{"a", GameIssueKind::disconnected}};
         },
         "[" + entry("a", "stopped", true, "null", "null", R"({"game":"a","kind":"closed"})") + "]"},
        {"installs off the shelf come last, once each",
         [](PartySnapshot& p) {
             p.library = {shelf_game("a", true)};
             // The record for "a" adds no second entry because the shelf already lists that game.
             // Of the two for "z" the first counts, so it reads "queued" and not "failed".
             p.installs = {install("z", InstallState::queued), install("a", InstallState::queued),
                           install("z", InstallState::failed)};
         },
         "[" + entry("a", "available", true) + "," + entry("z", "queued", true, "null", "null", "-") + "]"},
        {"failed install without a label",
         [](PartySnapshot& p) { p.installs = {install("z", InstallState::failed, 12)}; },
         "[" + entry("z", "failed", true, "12", generic, "-") + "]"},
        {"failed shelf install, disk full in mixed case",
         [](PartySnapshot& p) {
             p.library = {shelf_game("a", false)};
             // The label is matched without regard to case and picks the disk space sentence; its
             // own wording does not reach the entry.
             p.installs = {install("a", InstallState::failed, {}, "write: OS Error 112 (disk)")};
         },
         "[" + entry("a", "failed", true, "null", no_space) + "]"},
    };
    for (const auto& c : cases) {
        PartySnapshot party;
        c.build(party);
        EXPECT_EQ(games_text(party), c.games) << c.what;
    }
}

TEST(Discovery, CurrentNextSessionAndAcknowledged) {
    auto party = settings_party();
    auto view = discovery_state(party, "sel-1").value();
    EXPECT_EQ(json::to_string(*view.find("acknowledged")), R"("sel-1")");
    // With no active session, the warm one serves as the current game and, as nothing is warming,
    // as the next one too.
    EXPECT_EQ(json::to_string(*view.find("current")), R"("a")");
    EXPECT_EQ(json::to_string(*view.find("next")), R"("a")");
    // The warm session is never written as the session.
    EXPECT_EQ(json::to_string(*view.find("session")), "null");
    // The controls are the same party settings view that game_settings_view gives without a game
    // name.
    EXPECT_EQ(json::to_string(*view.find("controls")), std::string(party_view_a));

    // From here the three roles differ: "b" is active and so current, and "c" is warming and goes
    // before the warm "a" as next. The controls turn null because "b" has no settings record.
    party.active_session = session("b");
    party.warming = PlaylistEntry{"c", "C"};
    view = discovery_state(party, std::nullopt).value();
    EXPECT_EQ(json::to_string(*view.find("current")), R"("b")");
    EXPECT_EQ(json::to_string(*view.find("next")), R"("c")");
    EXPECT_EQ(*view.find("session"), to_json_value(*party.active_session).value());
    EXPECT_EQ(json::to_string(*view.find("controls")), "null");

    // A record whose text is not UTF-8 fails the view rather than the server.
    party.active_session->game = "b\xc3";
    EXPECT_FALSE(discovery_state(party, std::nullopt).has_value());
}

TEST(Discovery, FailureSentences) {
    // The sentence is chosen by words found anywhere in the error, in either case. Order matters
    // when several match: "network down; sha256 missing" speaks of both the network and a
    // checksum, and the checksum wins. No error, or one with no known word, gives the general
    // sentence.
    const std::pair<std::optional<std::string_view>, std::string_view> cases[] = {
        {std::nullopt, "The game could not be installed. Retry the download."},
        {"No space left on device", "Free some disk space on the host, then retry."},
        {"os error 28", "Free some disk space on the host, then retry."},
        {"SHA256 mismatch", "The download could not be verified. Retry to fetch a fresh copy."},
        {"Checksum wrong", "The download could not be verified. Retry to fetch a fresh copy."},
        {"HTTP 404", "The download could not be reached. Check the host's connection, then retry."},
        {"Connection Timed Out", "The download could not be reached. Check the host's connection, then retry."},
        {"network down; sha256 missing", "The download could not be verified. Retry to fetch a fresh copy."},
        {"zip is broken", "The game could not be installed. Retry the download."},
    };
    for (const auto& [error, sentence] : cases) EXPECT_EQ(install_failure_text(error), sentence) << error.value_or("(none)");
}

TEST(Discovery, SelectableLookUp) {
    auto parsed = json::parse(
        R"([{"id":"a","selectable":false},{"id":"b","selectable":"true"},{"selectable":true},{"id":"a","selectable":true}])");
    // A reference into parsed, which has to stay alive for all four look-ups.
    const auto& games = parsed->as_array();
    EXPECT_TRUE(is_game_selectable(games, "a"));
    EXPECT_FALSE(is_game_selectable(games, "b"));
    // The span holds just the first entry, "a" with false. The answer changes from the full list,
    // which shows that a later entry with the same id can still make the game selectable.
    EXPECT_FALSE(is_game_selectable(std::span(games).first(1), "a"));
    EXPECT_FALSE(is_game_selectable(games, "c"));

    // Each list is searched for "a". The id must match exactly, so "A" and "ab" do not count, and
    // selectable must be the boolean true, not the text "true". Entries that are not objects or
    // lack a usable id are stepped over without ending the search.
    const std::pair<std::string_view, bool> cases[] = {
        {R"([{"id":"a","selectable":false},{"id":"a","selectable":true}])", true},
        {R"([{"id":"a","selectable":"true"}])", false},
        {R"([{"id":"A","selectable":true}])", false},
        {R"([{"id":"ab","selectable":true}])", false},
        {R"([])", false},
        {R"([null,"a",1,{"selectable":true},{"id":null,"selectable":true},{"id":"a"},{"id":"a","selectable":true}])", true},
        {R"([{"id":"b","selectable":true}])", false},
    };
    for (const auto& [list, expected] : cases) {
        auto entries = json::parse(list);
        ASSERT_TRUE(entries) << list;
        EXPECT_EQ(is_game_selectable(entries->as_array(), "a"), expected) << list;
    }
}

}  // namespace
}  // namespace velvary::local_web
