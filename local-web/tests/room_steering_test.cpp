// A phone steers the room through the API against the real daemon: the
// playlist with its guarded edits, queueing, actions, and the settings routes.

#include "daemon_process.hpp"
#include "refusing_address.hpp"
#include "run_now.hpp"

#include "velvary/core/game_fit.hpp"
#include "velvary/local_web/server/playlist.hpp"
#include "velvary/local_web/server/room_controls.hpp"
#include "velvary/local_web/server/settings_relay.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>

namespace velvary::local_web {
namespace {

using testing::DaemonProcess;

// Holds the state and router for one test, with requests passed directly to handle_now. The route
// hooks come from the test and may capture its locals by reference, so those locals must be
// declared before the Room and outlive it.
struct Room {
    std::filesystem::path dir;
    AppStateHandle state;
    Router router;

    Room(std::string daemon_addr, RoomRoutes routes) {
        std::string pattern = (std::filesystem::temp_directory_path() / "velvary-steer-XXXXXX").string();
        dir = ::mkdtemp(pattern.data());
        AppState initial = app_state_new(std::move(daemon_addr), "http://192.168.1.20:7913");
        // The folder was just created, so this also relies on the load accepting a file that does
        // not exist.
        initial.memory = load_player_memory(dir / "players.json").value();
        state = std::make_shared<SharedAppState>(std::move(initial));
        add_room_routes(router, state, std::move(routes));
    }
    ~Room() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    WebResponse get(std::string target) const {
        WebRequest request;
        request.method = "GET";
        request.target = std::move(target);
        return handle_now(router, request);
    }
    // The content type can be changed because the body routes check it: a test can send good or
    // bad JSON under the wrong type and see which check answers.
    WebResponse post(std::string target, std::string body, std::string type = "application/json") const {
        WebRequest request;
        request.method = "POST";
        request.target = std::move(target);
        request.headers = {{"Content-Type", std::move(type)}};
        request.body = std::move(body);
        return handle_now(router, request);
    }
};

// Uses the protocol's own writer, so the text can be pasted as the "expected" member of an edit
// and still match the daemon's queue when it is read back.
std::string playlist_text(const protocol::PlaylistSnapshot& playlist) { return protocol::to_json(playlist); }

// Checks the planning and writing steps without a daemon, so each refusal comes from planned_order
// itself.
TEST(Playlist, PureSteps) {
    protocol::PlaylistSnapshot three;
    three.entries = {{"a", "A"}, {"b", "B"}, {"c", "C"}};
    // Starts from a matching picture of the queue, so an error can come only from the indices or
    // the remove flag until a case alters `expected`.
    auto edit = [&](std::uint64_t from, std::optional<std::uint64_t> to, bool remove) {
        return protocol::MoveRequest{three, from, to, remove};
    };
    using Order = std::vector<protocol::PlaylistEntry>;
    // The target is a position in the finished list. Taking A out leaves B, C; putting it in at 2
    // gives B, C, A. Reading 2 as a position in the old list would give B, A, C.
    EXPECT_EQ(planned_order(three, edit(0, 2, false)).value(), (Order{{"b", "B"}, {"c", "C"}, {"a", "A"}}));
    // Moving an entry onto itself is accepted and changes nothing.
    EXPECT_EQ(planned_order(three, edit(1, 1, false)).value(), three.entries);
    EXPECT_EQ(planned_order(three, edit(2, std::nullopt, true)).value(), (Order{{"a", "A"}, {"b", "B"}}));
    // An edit is either a move with a target or a removal without one. Both together, and neither
    // as in the next case, are refused.
    EXPECT_EQ(planned_order(three, edit(0, 0, true)).error(), 400u);
    EXPECT_EQ(planned_order(three, edit(0, std::nullopt, false)).error(), 400u);
    // With three entries the last valid index is 2, so 3 is refused as a source here and as a
    // target below.
    EXPECT_EQ(planned_order(three, edit(3, 0, false)).error(), 400u);
    EXPECT_EQ(planned_order(three, edit(0, 3, false)).error(), 400u);
    // A stale picture is a conflict before the indices are looked at.
    auto stale = edit(9, 9, true);
    // The indices 9 and 9 along with remove would be a 400 on their own, so getting 409 proves
    // that the pictures are compared first.
    stale.expected.queued = 1;
    EXPECT_EQ(planned_order(three, stale).error(), 409u);
    stale = edit(0, 1, false);
    // An unset current and a current of 0 are different pictures, although 0 is also the first
    // index.
    stale.expected.current = 0;
    EXPECT_EQ(planned_order(three, stale).error(), 409u);
    stale = edit(0, 1, false);
    // Titles are part of the comparison too: the game ids still agree here, and the edit is
    // refused nonetheless.
    stale.expected.entries[1].title = "b";
    EXPECT_EQ(planned_order(three, stale).error(), 409u);

    PlaylistView view;
    // An unset current is left out of the playlist object, while unset playing and next are
    // written as null. A reader of this text must handle both forms.
    EXPECT_EQ(write_playlist_view(view), R"({"playlist":{"entries":[],"queued":0},"playing":null,"next":null})");
    view.playlist = three;
    view.playlist.current = 1;
    view.playing = "b";
    view.next = "c";
    EXPECT_EQ(write_playlist_view(view),
              R"({"playlist":{"entries":[{"game":"a","title":"A"},{"game":"b","title":"B"},{"game":"c","title":"C"}],)"
              R"("current":1,"queued":0},"playing":"b","next":"c"})");
}

// A shelf file of three titles in a temporary folder.
struct Shelf {
    std::filesystem::path dir;
    Shelf() {
        std::string pattern = (std::filesystem::temp_directory_path() / "velvary-shelf-XXXXXX").string();
        dir = ::mkdtemp(pattern.data());
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before a daemon is started on it.
        std::ofstream(dir / "shelf.json")
            << R"([{"id":"alpha","title":"Alpha"},{"id":"beta","title":"Beta"},{"id":"gamma","title":"Gamma"}])";
    }
    ~Shelf() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    // Gives a NAME=value entry for the daemon's environment. The file lasts as long as the Shelf
    // does, so the Shelf must be declared before the daemon that reads it.
    std::string env() const { return "VELVARY_LIBRARY=" + (dir / "shelf.json").string(); }
};

// Goes through the queue in order, each step building on the one before: reading, refused edits,
// queueing two games, then a move. The snapshots are taken again after each change because an edit
// must carry the current picture.
TEST(Playlist, PhoneSteersTheQueue) {
    Shelf shelf;
    DaemonProcess daemon({shelf.env()});
    auto first = daemon.snapshot();
    ASSERT_TRUE(first) << "the daemon did not come up at " << daemon.addr;
    auto ann = daemon.join("Ann");
    ASSERT_TRUE(ann);
    RoomRoutes routes;
    std::vector<std::string> offered;
    // Looks at `offered` by reference on each call. The test can therefore make a game selectable
    // later by changing the list, without building the routes again; while the list is empty, no
    // game is selectable.
    routes.playlist.selectable = [&](const protocol::PartySnapshot&, std::string_view game) {
        return std::find(offered.begin(), offered.end(), game) != offered.end();
    };
    Room r(daemon.addr, routes);
    r.state->with([&](AppState& s) { s.bindings["p-ann"] = *ann; });

    auto read = r.get("/api/playlist");
    ASSERT_EQ(read.status, 200u) << read.body;
    EXPECT_EQ(read.header("content-type"), std::optional<std::string_view>("application/json"));
    auto party = daemon.snapshot();
    ASSERT_TRUE(party);
    // Compares the playlist part with the daemon's own snapshot and leaves the playing and next
    // values open.
    EXPECT_TRUE(read.body.starts_with(R"({"playlist":)" + playlist_text(party->playlist) + R"(,"playing":)")) << read.body;

    // Bodies of the wrong kind never reach the daemon.
    EXPECT_EQ(r.post("/api/playlist", "{}", "text/plain").status, 415u);
    EXPECT_EQ(r.post("/api/playlist", "{", "application/json").status, 400u);
    EXPECT_EQ(r.post("/api/playlist", R"({"from":0})").status, 422u);

    // A picture of the queue that is not the daemon's: 409, whatever the indices.
    protocol::PlaylistSnapshot stale = party->playlist;
    // One changed counter is enough to make the picture stale, even though the entries are the
    // same.
    stale.queued += 1;
    auto refused = r.post("/api/playlist", fmt::format(R"({{"expected":{},"from":0,"to":0}})", playlist_text(stale)));
    EXPECT_EQ(refused.status, 409u);
    EXPECT_TRUE(refused.body.empty());
    // The right picture with indices that do not fit: 400.
    const std::string seen = playlist_text(party->playlist);
    // The size is one past the last valid index, so it fails for a queue of any length, including
    // an empty one where it is 0.
    const auto n = party->playlist.entries.size();
    EXPECT_EQ(r.post("/api/playlist", fmt::format(R"({{"expected":{},"from":{},"to":0}})", seen, n)).status, 400u);
    EXPECT_EQ(r.post("/api/playlist", fmt::format(R"({{"expected":{},"from":0,"to":0,"remove":true}})", seen)).status,
              400u);

    // Queueing: the profile must be seated, the game selectable.
    ASSERT_FALSE(party->library.empty()) << "the daemon's shelf is empty";
    const std::string game = party->library.front().id;
    // The stranger gets 403 although the game is not selectable either, so the seat is checked
    // before the game. The next request, from a seated profile, gets as far as the 409.
    EXPECT_EQ(r.post("/api/playlist/queue", fmt::format(R"({{"profile":"stranger","game":"{}"}})", game)).status, 403u);
    EXPECT_EQ(r.post("/api/playlist/queue", fmt::format(R"({{"profile":"p-ann","game":"{}"}})", game)).status, 409u);
    // The same request now succeeds, which shows that the 409 came from the selectable hook and
    // not from the request itself.
    offered = {game};
    auto queued = r.post("/api/playlist/queue", fmt::format(R"({{"profile":"p-ann","game":"{}"}})", game));
    ASSERT_EQ(queued.status, 200u) << queued.body;
    party = daemon.snapshot();
    ASSERT_TRUE(party);
    EXPECT_TRUE(core::window_contains(party->playlist, game)) << playlist_text(party->playlist);

    // A move the daemon applies, confirmed by the broadcast that shows it.
    // A second pick, so that there is something to move.
    const std::string other = party->library.size() > 1 ? party->library[1].id : game;
    offered.push_back(other);
    ASSERT_EQ(r.post("/api/playlist/queue", fmt::format(R"({{"profile":"p-ann","game":"{}"}})", other)).status, 200u);
    party = daemon.snapshot();
    ASSERT_TRUE(party);
    // The move below needs two entries: with one, last would be 0 and moving it to 0 would show
    // nothing. It also keeps size() - 1 from wrapping around.
    ASSERT_GE(party->playlist.entries.size(), 2u) << playlist_text(party->playlist) << " shelf " << party->library.size();
    {
        // Kept as text from before the move, so that the repeated request can send exactly the
        // same picture after the queue has changed.
        const std::string now = playlist_text(party->playlist);
        const std::uint64_t last = party->playlist.entries.size() - 1;
        auto moved = r.post("/api/playlist", fmt::format(R"({{"expected":{},"from":{},"to":0}})", now, last));
        ASSERT_EQ(moved.status, 200u) << moved.body;
        auto after = daemon.snapshot();
        ASSERT_TRUE(after);
        // The old last entry must now be in front. Comparing whole entries covers both the game
        // and its title.
        EXPECT_EQ(after->playlist.entries.front(), party->playlist.entries.back());
        // The same edit again is made on a stale picture.
        EXPECT_EQ(r.post("/api/playlist", fmt::format(R"({{"expected":{},"from":{},"to":0}})", now, last)).status,
                  409u);
    }

    // The next game: without a selection step every pick is refused; a
    // stranger is refused before that.
    EXPECT_EQ(r.post("/api/playlist/next", fmt::format(R"({{"profile":"stranger","game":"{}"}})", game)).status, 403u);
    EXPECT_EQ(r.post("/api/playlist/next", fmt::format(R"({{"profile":"p-ann","game":"{}"}})", game)).status, 409u);
}

TEST(RoomControls, ActionsAndSettingsForASeatedPhone) {
    DaemonProcess daemon;
    ASSERT_TRUE(daemon.snapshot()) << "the daemon did not come up at " << daemon.addr;
    auto ann = daemon.join("Ann");
    ASSERT_TRUE(ann);
    RoomRoutes routes;
    int views = 0;
    // Echoes the game it is given, so the reply shows what the route passed in, and counts its
    // calls so that the test can tell whether a view was built at all.
    routes.game_settings = [&](const protocol::PartySnapshot&, const std::optional<std::string>& game) {
        ++views;
        return std::optional<json::Value>(json::Value(game.value_or("none")));
    };
    Room r(daemon.addr, routes);
    r.state->with([&](AppState& s) { s.bindings["p-ann"] = *ann; });

    // Nothing is being played: no buttons.
    auto actions = r.get("/api/actions?profile=p-ann&game=x");
    EXPECT_EQ(actions.status, 200u);
    EXPECT_EQ(actions.body, "null");
    EXPECT_EQ(r.get("/api/actions?profile=stranger").status, 403u);
    EXPECT_EQ(r.post("/api/actions", R"({"profile":"stranger","game":"g","key":"k"})").status, 403u);
    // The daemon refuses a press for a game that is not running; its text comes through.
    auto press = r.post("/api/actions", R"({"profile":"p-ann","game":"no-such-game","key":"k"})");
    EXPECT_EQ(press.status, 409u) << press.body;
    EXPECT_TRUE(press.body.starts_with(R"({"error":")")) << press.body;
    // The missing key is a fault in the body, hence 422 and not the daemon's 409.
    EXPECT_EQ(r.post("/api/actions", R"({"profile":"p-ann","game":"g"})").status, 422u);

    // The settings view is handed the query's game.
    auto settings = r.get("/api/settings?profile=p-ann&game=g");
    // The hook's JSON string becomes the whole body, quotes included.
    EXPECT_EQ(settings.body, R"("g")");
    EXPECT_EQ(r.get("/api/settings?profile=stranger").status, 403u);
    // A complete command for an instance that is not running. Being well formed, it gets past the
    // body check and reaches the seat and session checks.
    const std::string command =
        R"({"action":"set","instance":"00000000-0000-4000-8000-000000000001","expected_revision":0,"values":{}})";
    EXPECT_EQ(r.post("/api/settings", R"({"profile":"stranger","command":)" + command + "}").status, 403u);
    // An unknown action is refused while the body is read, even for a seated profile.
    EXPECT_EQ(r.post("/api/settings", R"({"profile":"p-ann","command":{"action":"redo"}})").status, 422u);
    // The settings request above already raised the counter. Starting again from 0 lets the last
    // check show that a refused change builds no view.
    views = 0;
    auto gone = r.post("/api/settings", R"({"profile":"p-ann","command":)" + command + "}");
    EXPECT_EQ(gone.status, 409u);
    EXPECT_EQ(gone.body, R"({"error":"That game is no longer running"})");
    EXPECT_EQ(views, 0);

    // Per-player settings: nothing to show without a view, and a stranger is refused.
    EXPECT_EQ(r.get("/api/player-settings?profile=p-ann").body, "null");
    // A whole number is accepted as a value, so the stranger's request gets as far as the seat
    // check. With 1.5 in the next request the body itself is refused, although Ann is seated.
    EXPECT_EQ(r.post("/api/player-settings", R"({"profile":"stranger","game":"g","key":"k","value":5})").status, 403u);
    EXPECT_EQ(r.post("/api/player-settings", R"({"profile":"p-ann","game":"g","key":"k","value":1.5})").status, 422u);
}

// Calls relay_settings_change directly, so that a seat can be given that does not match the party;
// the routes look the seat up themselves.
TEST(RoomControls, SettingsRelayChecksTheSeatAndTheSession) {
    DaemonProcess daemon;
    ASSERT_TRUE(daemon.snapshot()) << "the daemon did not come up at " << daemon.addr;
    auto ann = daemon.join("Ann");
    ASSERT_TRUE(ann);
    auto party = daemon.snapshot();
    ASSERT_TRUE(party);
    // The seat is taken from the daemon's snapshot and not assumed, since the relay compares the
    // index it is given with the party it sees.
    std::optional<std::uint8_t> seat;
    for (const auto& s : party->seats) {
        if (auto* local = std::get_if<protocol::SeatLocal>(&s.occupant); local && local->player_id == *ann) seat = s.index;
        if (auto* remote = std::get_if<protocol::SeatRemote>(&s.occupant); remote && remote->player_id == *ann) {
            seat = s.index;
        }
    }
    ASSERT_TRUE(seat);
    Command command;
    command.instance = json::Uuid::parse("00000000-0000-4000-8000-000000000001").value();
    // Turns the three possible outcomes into one text: no result within six seconds, success, or
    // the relay's own error. Each case below can then be a plain string comparison.
    auto relay = [&](std::string addr, std::uint8_t index, std::optional<std::string> game) {
        auto done = run_within(relay_settings_change(DaemonTarget{std::move(addr), ""},
                                                     CloudSeat{index, ann->to_string(), 0}, *ann, std::move(game),
                                                     command),
                               std::chrono::seconds(6));
        if (!done) return std::string("timed out");
        return done->has_value() ? std::string("ok") : done->error();
    };
    const testing::RefusingAddress refusing;
    EXPECT_EQ(relay(refusing.addr(), *seat, std::nullopt), "Host unavailable");
    // The next index does not hold Ann. No game is running either, yet the answer is about the
    // seat, so the seat is checked before the session. The cast is there because adding 1 turns
    // the small index into an int.
    EXPECT_EQ(relay(daemon.addr, static_cast<std::uint8_t>(*seat + 1), std::nullopt), "Player left or changed seat");
    // With the right seat the relay gets one step further and finds no running game for the
    // command's instance.
    EXPECT_EQ(relay(daemon.addr, *seat, std::nullopt), "That game is no longer running");
    // A named game goes to the daemon, whose refusal comes back as its own text.
    const std::string refused = relay(daemon.addr, *seat, "no-such-game");
    // The wording belongs to the daemon, so the test only rules out success and a timeout.
    EXPECT_NE(refused, "ok");
    EXPECT_NE(refused, "timed out");
}

}  // namespace
}  // namespace velvary::local_web
