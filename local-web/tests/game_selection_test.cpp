// Game selection and the game list against the real daemon, and the game
// list builders on files in a temporary folder.

#include "daemon_process.hpp"
#include "run_now.hpp"
#include "scripted_daemon.hpp"
#include "velvary/local_web/discovery.hpp"
#include "velvary/local_web/server/game_list.hpp"
#include "velvary/platform/own_platform.hpp"
#include "velvary/local_web/server/game_selection.hpp"
#include "velvary/local_web/server/playlist.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>

namespace velvary::local_web {
namespace {

using testing::DaemonProcess;

// Finds the seat by its local occupant; seats held in another way are passed over. The 0 returned
// on failure is also a valid index, so only the recorded test failure tells the two apart.
std::uint8_t seat_of(const protocol::PartySnapshot& party, const protocol::PlayerId& player) {
    for (const auto& s : party.seats) {
        if (auto* local = std::get_if<protocol::SeatLocal>(&s.occupant); local && local->player_id == player) return s.index;
    }
    ADD_FAILURE() << "the player has no seat";
    return 0;
}

std::string upper(std::string text) {
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char can hold.
    for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// A shelf of two launchable games whose processes never say hello, so the
// one queued stays warming; the daemon warms the first by itself.
struct ShelfFile {
    // The process id keeps test processes running side by side from sharing a file. Tests within
    // one process reuse the path one after the other.
    std::filesystem::path path = std::filesystem::temp_directory_path() /
                                 ("velvary-selection-shelf-" + std::to_string(::getpid()) + ".json");
    ShelfFile() {
        // The stream is a temporary, so the file is flushed and closed when this statement ends,
        // before a daemon can read it.
        std::ofstream(path) << R"([{"id":"alpha","title":"Alpha","launch":{"command":"/bin/sleep","args":["30"]}},)"
                           R"({"id":"beta","title":"Beta","launch":{"command":"/bin/sleep","args":["30"]}}])";
    }
    // Each test declares the shelf ahead of its daemon; locals are destroyed in reverse order, so
    // the file goes only after the daemon object.
    ~ShelfFile() { std::filesystem::remove(path); }
};

// Calls apply_selection_async directly with a fixed clock and a counting edit hook. The order of
// the steps matters: refusals and edits come first, because the plain pick at the end makes the
// game the next one, and from then on a success no longer shows that anything was sent.
TEST(GameSelection, ChecksAndQueuesAgainstTheDaemon) {
    ShelfFile shelf;
    DaemonProcess daemon({"VELVARY_LIBRARY=" + shelf.path.string(), "VELVARY_NO_PREWARM=1"});
    ASSERT_TRUE(daemon.snapshot()) << "the daemon did not come up at " << daemon.addr;
    auto ann = daemon.join("Ann");
    ASSERT_TRUE(ann);
    auto party = daemon.snapshot();
    ASSERT_TRUE(party);
    ASSERT_FALSE(party->library.empty());
    ASSERT_EQ(party->library.size(), 2u);
    // The one the daemon is not warming already.
    const std::string game = is_next_game(*party, "alpha") ? "beta" : "alpha";
    // A game that is already next would be accepted without a change, and the pick below would
    // prove nothing.
    ASSERT_FALSE(is_next_game(*party, game)) << json::to_string(discovery_state(*party, std::nullopt).value());
    const std::uint8_t seat = seat_of(*party, *ann);

    auto state = std::make_shared<SharedAppState>(app_state_new(daemon.addr, "http://127.0.0.1:1"));
    // Matches the revision that pick() puts in the seat, so the case with revision 2 counts as out
    // of date.
    state->with([&](AppState& s) { s.link_revisions[*ann] = 3; });
    // A clock that stands still makes the expiry exact: selections run to 1,000,030 by default,
    // and the one that expires at 1,000,000 is refused, so the limit itself is already too late.
    const std::uint64_t now = 1'000'000;
    int edits = 0;
    // Takes the place of the real playlist exchange. It counts its calls and accepts only a move
    // from 0 to 1, so a test can get either outcome by choosing the target.
    SelectionHooks hooks{.now = [&] { return now; },
                         .playlist_edit = [&](protocol::MoveRequest edit) -> boost::asio::awaitable<bool> {
                             ++edits;
                             co_return edit.from == 0 && edit.to == std::optional<std::uint64_t>(1);
                         }};

    // Starts from a selection that would be applied and lets the caller alter it, so a refusal can
    // be put down to that one change. It runs the coroutine to its end before returning, which
    // keeps the captured references valid.
    auto pick = [&](auto change) {
        Selection s;
        s.id = "sel";
        s.game = game;
        s.seat = CloudSeat{seat, ann->to_string(), 3};
        s.expires = now + 30;
        change(s);
        return run_now(apply_selection_async(state, s, hooks));
    };
    struct Case {
        std::string_view what;
        std::function<void(Selection&)> change;
        bool applied;
    };
    // Each row spoils a single field. The upper-case row still spells the same UUID, so its
    // refusal shows that the player is compared as exact text and not only by value.
    const Case refused[] = {
        {"expires this very second", [&](Selection& s) { s.expires = now; }, false},
        {"not a UUID", [](Selection& s) { s.seat.player = "ann"; }, false},
        {"the link was taken over since", [](Selection& s) { s.seat.revision = 2; }, false},
        {"another seat", [&](Selection& s) { s.seat.index = static_cast<std::uint8_t>(seat + 1); }, false},
        {"upper-case player text", [&](Selection& s) { s.seat.player = upper(ann->to_string()); }, false},
        {"a game the room does not have", [](Selection& s) { s.game = "no-such-game"; }, false},
        {"an edit that is not a move", [](Selection& s) { s.edit = json::Value("up"); }, false},
    };
    for (const auto& c : refused) EXPECT_EQ(pick(c.change), c.applied) << c.what;
    // The last refused row carries an edit, so a count of zero shows that it was turned down
    // before the hook was called.
    EXPECT_EQ(edits, 0) << "no edit reached the exchange";

    // An edit is handed over once the seat check passed; its outcome is the answer.
    auto edit = [](std::uint64_t to) {
        // Captures the target by value, because the returned lambda is used after this call has
        // ended and its parameter is gone.
        return [to](Selection& s) {
            s.edit = json::parse(R"({"expected":{"entries":[],"current":null,"queued":0},"from":0,"to":)" +
                                 std::to_string(to) + "}")
                         .value();
        };
    };
    EXPECT_TRUE(pick(edit(1)));
    EXPECT_FALSE(pick(edit(2)));
    // Both edits were counted, so the false for target 2 is the hook's own answer and not an
    // earlier refusal.
    EXPECT_EQ(edits, 2);

    // The game becomes the next one and the daemon shows it so.
    EXPECT_TRUE(pick([](Selection&) {})) << json::to_string(discovery_state(*daemon.snapshot(), std::nullopt).value());
    // A fresh snapshot is needed: the one taken at the start is a copy from before the pick.
    auto after = daemon.snapshot();
    ASSERT_TRUE(after);
    EXPECT_TRUE(is_next_game(*after, game));
    // Already next: nothing more to send, still a success.
    EXPECT_TRUE(pick([](Selection&) {}));
}

// A phone steers the next game through the routes: the game list, then
// POST /api/playlist/next, and the daemon shows the pick warming.
TEST(GameSelection, ThroughTheRoutes) {
    ShelfFile shelf;
    DaemonProcess daemon({"VELVARY_LIBRARY=" + shelf.path.string(), "VELVARY_NO_PREWARM=1"});
    ASSERT_TRUE(daemon.snapshot()) << "the daemon did not come up at " << daemon.addr;
    auto ann = daemon.join("Ann");
    ASSERT_TRUE(ann);
    auto party = daemon.snapshot();
    ASSERT_TRUE(party);
    const std::string game = is_next_game(*party, "alpha") ? "beta" : "alpha";

    auto state = std::make_shared<SharedAppState>(app_state_new(daemon.addr, "http://127.0.0.1:1"));
    // Ties the profile to Ann's player. The profile "stranger" has no such entry and gets 403
    // below.
    state->with([&](AppState& s) { s.bindings["p-ann"] = *ann; });
    Router router;
    add_room_routes(router, state, room_steering_routes());
    add_game_list_routes(router, state);
    auto call = [&](std::string method, std::string target, std::string body = {}) {
        WebRequest request;
        request.method = std::move(method);
        request.target = std::move(target);
        // Looks at the body before it is moved into the request; afterwards the parameter could no
        // longer be relied on to tell whether there was one.
        if (!body.empty()) request.headers = {{"Content-Type", "application/json"}};
        request.body = std::move(body);
        return handle_now(router, request);
    };

    EXPECT_EQ(call("GET", "/api/games?profile=stranger").status, 403u);
    // The additional query parameter must not change the answer; the list is compared in full
    // below.
    auto list = call("GET", "/api/games?profile=p-ann&game=ignored");
    EXPECT_EQ(list.status, 200u);
    const std::string next = game == "alpha" ? "beta" : "alpha";
    const auto entry = [](std::string_view id, std::string_view state, std::string_view title) {
        // Doubled braces are fmt's way to write a literal one, so only the three plain pairs are
        // filled in.
        return fmt::format(R"({{"id":"{}","selectable":true,"state":"{}","title":"{}"}})", id, state, title);
    };
    // Compares the whole body, which also fixes the order of the games and of the keys. If the
    // daemon is already warming alpha, the pick is beta: alpha then reads "loading" and beta
    // "available".
    EXPECT_EQ(list.body, R"({"games":[)" + entry("alpha", game == "alpha" ? "available" : "loading", "Alpha") + "," +
                             entry("beta", game == "beta" ? "available" : "loading", "Beta") + "]}");

    // An unknown game is a conflict, not a bad request. It is tried before the real pick, so the
    // success that follows also shows that the refusal left the route usable.
    EXPECT_EQ(call("POST", "/api/playlist/next", R"({"profile":"p-ann","game":"nothing"})").status, 409u);
    auto picked = call("POST", "/api/playlist/next", R"({"profile":"p-ann","game":")" + game + R"("})");
    EXPECT_EQ(picked.status, 200u) << picked.body;
    auto after = daemon.snapshot();
    ASSERT_TRUE(after);
    EXPECT_TRUE(is_next_game(*after, game));
}

// An edit carried by a selection shares the selection's limit: a daemon
// that shows the new order later than that makes the selection fail, though
// the edit's own exchange would still have waited for it.
TEST(GameSelection, ACarriedEditEndsWithTheSelectionsLimit) {
    namespace asio = boost::asio;
    using testing::ScriptedDaemon;
    // Has to be a well-formed UUID, since the selection carries the player as text and text that
    // is no UUID is refused.
    const auto ann = protocol::PlayerId::parse("00000000-0000-4000-8000-000000000001").value();
    protocol::PartySnapshot party;
    protocol::Seat seat;
    seat.index = 0;
    seat.occupant = protocol::SeatLocal{ann};
    party.seats.push_back(seat);
    party.playlist.entries = {{"alpha", "Alpha"}, {"beta", "Beta"}};
    // Same party with the two entries swapped, which is what moving entry 0 to position 1 gives.
    protocol::PartySnapshot moved = party;
    moved.playlist.entries = {{"beta", "Beta"}, {"alpha", "Alpha"}};

    struct Case {
        std::string_view what;
        std::optional<std::chrono::milliseconds> limit;
        std::chrono::milliseconds shown_after;  // the new order, after the move came
        bool applied;
    };
    // In the second row the new order comes about three seconds after the move while the selection
    // may take only one, so it has to give up some two seconds before the daemon answers.
    const Case cases[] = {
        {"shown at once", std::nullopt, std::chrono::milliseconds(0), true},
        {"shown after the selection's limit", std::chrono::milliseconds(1000), std::chrono::milliseconds(3000), false},
    };
    for (const auto& c : cases) {
        const auto delay = c.shown_after;
        // Made outside the script: g++ 12 destroys temporaries of an awaited expression twice.
        const std::string welcome = protocol::server_message_to_json(ScriptedDaemon::welcome(party));
        const std::string shown = protocol::server_message_to_json(protocol::server::PartyState{moved});
        ScriptedDaemon daemon([welcome, shown, delay](ScriptedDaemon& d, ScriptedDaemon::Socket& ws) -> asio::awaitable<void> {
            co_await d.read(ws);
            co_await d.send_raw(ws, welcome);
            for (;;) {
                auto text = co_await d.read(ws);
                if (!text) co_return;
                auto message = protocol::parse_client_message(*text);
                // Anything unparsable or of another kind is skipped without a reply, so only the
                // move sets off the delayed new order.
                if (!message || !std::holds_alternative<protocol::client::MovePlaylistEntry>(*message)) continue;
                co_await d.pause(delay);
                co_await d.send_raw(ws, shown);
            }
        });
        auto state = std::make_shared<SharedAppState>(app_state_new(daemon.addr, "http://127.0.0.1:1"));
        const std::uint64_t now = 1'000'000;
        // Uses the real playlist hook, unlike the counting one above, so the edit truly waits for
        // the daemon to show the new order.
        SelectionHooks hooks{.now = [&] { return now; }, .playlist_edit = playlist_edit_hook(state), .limit = c.limit};
        Selection s;
        s.id = "sel";
        s.game = "alpha";
        // No revision was recorded for this player in the fresh state, and a selection carrying 0
        // passes the seat check.
        s.seat = CloudSeat{0, ann.to_string(), 0};
        s.expires = now + 30;
        // The "expected" part mirrors the playlist in the welcome, entry by entry, and from 0 to 1
        // asks for the order held in the second snapshot.
        s.edit = json::parse(R"({"expected":{"entries":[{"game":"alpha","title":"Alpha"},{"game":"beta","title":"Beta"}],)"
                             R"("current":null,"queued":0},"from":0,"to":1})")
                     .value();
        EXPECT_EQ(run_now(apply_selection_async(state, s, hooks)), c.applied) << c.what;
        // The move went out on a link of its own either way.
        const auto got = daemon.received();
        // Exactly one, also for the row that fails: running out of time does not mean the move was
        // never sent, nor is it sent again.
        EXPECT_EQ(std::ranges::count_if(got, [](const std::string& t) { return t.find("move_playlist_entry") != std::string::npos; }),
                  1)
            << c.what;
    }
}

TEST(GameList, TheDaemonsShelfWithTitles) {
    DaemonProcess daemon;
    auto party = daemon.snapshot();
    ASSERT_TRUE(party) << "the daemon did not come up at " << daemon.addr;
    // The checks below index the first game, so an empty shelf has to stop the test here.
    ASSERT_FALSE(party->library.empty());
    const auto list = game_list(*party).value();
    const auto& games = list.find("games")->as_array();
    ASSERT_EQ(games.size(), party->library.size());
    EXPECT_EQ(games[0].find("id")->as_string(), party->library[0].id);
    EXPECT_EQ(games[0].find("title")->as_string(), party->library[0].title);
    // The four keys are id, selectable, state and title; this catches any further field that slips
    // through to the phone.
    EXPECT_EQ(games[0].as_object().size(), 4u);
}

TEST(GameList, EntriesFromTheDiscoveryView) {
    protocol::GameMeta shelf_game;
    shelf_game.id = "a";
    shelf_game.title = "Alpha";
    protocol::InstallStatus install_a;
    install_a.game = "a";
    // Differs from the shelf's title for the same game on purpose, so the result shows which
    // source was used.
    install_a.title = "Alpha installing";
    protocol::InstallStatus install_b;
    install_b.game = "b";
    install_b.title = "Beta";
    const std::vector<protocol::GameMeta> shelf{shelf_game};
    const std::vector<protocol::InstallStatus> installs{install_a, install_b};
    // Pairs of discovery entry and expected list entry. For "a" the shelf's title wins over the
    // install's and percent is dropped; "b" is not on the shelf and takes the install's title; "c"
    // is in neither, so its title is null. A missing field becomes null and an odd "selectable" is
    // passed on as it is, but an id that is not a string becomes empty text.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {R"({"id":"a","selectable":true,"state":"available","percent":3})",
         R"({"id":"a","selectable":true,"state":"available","title":"Alpha"})"},
        {R"({"id":"b","selectable":false,"state":"queued"})", R"({"id":"b","selectable":false,"state":"queued","title":"Beta"})"},
        {R"({"id":"c","selectable":"maybe"})", R"({"id":"c","selectable":"maybe","state":null,"title":null})"},
        {R"({"id":7})", R"({"id":"","selectable":null,"state":null,"title":null})"},
    };
    for (const auto& [entry, shown] : cases)
        EXPECT_EQ(json::to_string(game_list_entry(json::parse(entry).value(), shelf, installs)), shown) << entry;
}

// Gives each test a folder of its own, named after the process and the test, with a file to serve
// as command and a subfolder to serve as working directory. The file is an ordinary one that is
// never marked executable, and that is enough for a game to be kept.
class LobbyGames : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("velvary-lobby-games-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Creates the parent folder too, so it has to come before the file is written there.
        std::filesystem::create_directories(dir_ / "work");
        std::ofstream(dir_ / "lobby.bin") << "x";
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Builds a game that qualifies by default once it has an absolute command. Without a command
    // the launch part stays empty, and cwd and api have no effect.
    protocol::GameMeta game(std::string id, std::optional<std::string> command, std::optional<std::string> cwd = {},
                            std::string api = "1") const {
        protocol::GameMeta g;
        g.id = std::move(id);
        g.title = "T " + g.id;
        if (command) {
            protocol::LaunchSpec spec;
            spec.command = *command;
            spec.cwd = std::move(cwd);
            spec.env["VELVARY_LOBBY_API"] = std::move(api);
            g.launch = spec;
        }
        return g;
    }

    std::filesystem::path dir_;
};

TEST_F(LobbyGames, OnlyGamesThatCanServeAsTheLobby) {
    const std::string bin = (dir_ / "lobby.bin").string();
    const std::string work = (dir_ / "work").string();
    // Apart from "ok" and "with-cwd", each game breaks one condition: the id "lobby" itself, no
    // launch part, an API value that is not exactly "1" (a trailing space is enough), a command
    // that is relative, absent or a folder, or a working directory that is a file, relative or
    // absent.
    const std::vector<protocol::GameMeta> games{
        game("ok", bin),
        game("lobby", bin),
        game("no-launch", std::nullopt),
        game("api-2", bin, std::nullopt, "2"),
        game("api-1-space", bin, std::nullopt, "1 "),
        game("relative", "lobby.bin"),
        game("missing", (dir_ / "nothing").string()),
        game("folder-command", work),
        game("with-cwd", bin, work),
        game("cwd-is-file", bin, bin),
        game("cwd-relative", bin, "work"),
        game("cwd-missing", bin, (dir_ / "gone").string()),
    };
    std::vector<std::string> kept;
    for (const auto& g : lobby_capable_games(games)) kept.push_back(g.id);
    // Leaving out the working directory is fine, while one that is given must hold up. The kept
    // games stay in their input order.
    EXPECT_EQ(kept, (std::vector<std::string>{"ok", "with-cwd"}));

    auto env_case = game("lower-key", bin);
    // Replaces the whole environment, so the upper-case variable set by game() is gone and only
    // the lower-case one is left; names are matched with their case.
    env_case.launch->env = {{"velvary_lobby_api", "1"}};
    EXPECT_TRUE(lobby_capable_games(std::vector{env_case}).empty());
}

// Two entries share the id "a" under different titles. Selection goes by id, so both are marked,
// and neither duplicate is merged or dropped.
TEST(LobbyChoices, MarksEverySelectedEntry) {
    std::vector<protocol::GameMeta> games(3);
    games[0].id = "a";
    games[0].title = "A";
    games[1].id = "b";
    games[1].title = "B";
    games[2].id = "a";
    games[2].title = "A2";
    EXPECT_EQ(to_lobby_choices(games, "a"),
              (std::vector<protocol::LobbyChoice>{{"a", "A", true}, {"b", "B", false}, {"a", "A2", true}}));
    // With nothing selected the same three entries come back, all unmarked.
    EXPECT_EQ(to_lobby_choices(games, std::nullopt),
              (std::vector<protocol::LobbyChoice>{{"a", "A", false}, {"b", "B", false}, {"a", "A2", false}}));
}

TEST(OnboardingChoices, OwnPlatformGamesOtherThanTheDemoAndTheLobby) {
    std::vector<catalog::CatalogEntry> entries(4);
    const std::string ids[] = {"demo-game", "x", "lobby", "y"};
    for (std::size_t i = 0; i < entries.size(); ++i) {
        entries[i].id = ids[i];
        entries[i].title = "T " + ids[i];
        // Adds an empty download under this platform's key; the presence of the key is enough to
        // make an entry count.
        entries[i].downloads[std::string(platform::own_platform_key)] = {};
    }
    // Assigns a new map, so the platform key set in the loop is gone for "y". Of the four entries
    // two then fall out by id and "y" by platform, which leaves "x".
    entries[3].downloads = {{"elsewhere", {}}};
    auto choices = onboarding_game_choices(entries);
    ASSERT_EQ(choices.size(), 1u);
    // The choice carries id and title only; the downloads are not passed on.
    EXPECT_EQ(json::to_string(choices[0]), R"({"id":"x","title":"T x"})");
}

}  // namespace
}  // namespace velvary::local_web
