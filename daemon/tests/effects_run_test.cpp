// Effect execution and dispatch on a daemon state of the test's own, with
// real connections (a loopback transport server hands out their outboxes)
// and real child processes for the stop step.

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <mutex>

#include <boost/asio/io_context.hpp>
#include <fmt/format.h>

#include "support/net_test_server.hpp"
#include "support/test_support.hpp"
#include "velvary/core/player_data.hpp"
#include "velvary/core/session_lifecycle.hpp"
#include "velvary/core/snapshot.hpp"
#include "velvary/daemon/shell/connection.hpp"
#include "velvary/daemon/shell/game_processes.hpp"
#include "velvary/daemon/shell/broadcast.hpp"
#include "velvary/daemon/shell/catalog_installs.hpp"
#include "velvary/daemon/shell/dispatch.hpp"
#include "velvary/daemon/shell/effects.hpp"
#include "velvary/daemon/shell/player_store_updates.hpp"
#include "velvary/daemon/shell/playtest_installs.hpp"
#include "velvary/daemon/startup/serve.hpp"
#include "velvary/protocol/messages.hpp"
#include "velvary/protocol/profile_key.hpp"
#include "velvary/store/player_games.hpp"
#include "velvary/store/store_db.hpp"

namespace velvary::daemon {
namespace {

using namespace std::chrono_literals;
using testing::LineClient;
namespace fx = core::effect;

// The parse result is dereferenced without a look, so this helper is for well-formed literals such
// as the ids just below.
protocol::PlayerId uuid(const char* text) { return *json::Uuid::parse(text); }

// The test of `describe_effect` at the end spells this id out in its expected text, so the two
// have to change together.
const protocol::PlayerId ann = uuid("7d1c61c4-77b5-4a3e-9d4f-2a4a1f0c9b11");
const protocol::PlayerId bob = uuid("0b7e4c5e-9a53-4c55-8f0e-51d0c1e7a2f3");
const protocol::PlayerId cai = uuid("3c2a1b0d-1e2f-4a3b-8c4d-5e6f7a8b9c0d");
const protocol::SessionId s1 = uuid("11111111-1111-4111-8111-111111111111");

// The title is always "The " plus the id, and expected texts further down such as "Round 1 over in
// The quiz" are built on that. Without `launchable` the game carries no launch spec, which several
// tests rely on to keep real processes out of the way.
protocol::GameMeta game(const std::string& id, bool launchable = false) {
    protocol::GameMeta meta;
    meta.id = id;
    meta.title = "The " + id;
    // The fake game is told to hang, so a game started from this spec stays up until something
    // kills it, instead of leaving in the middle of a test.
    if (launchable) meta.launch = protocol::LaunchSpec{FAKE_GAME_PATH, {"--hang"}, std::nullopt, {}};
    return meta;
}

// Sets neither a profile nor a profile key. A test that wants Ann to have a profile writes it to
// `party.profiles`; without that she counts as a guest, and her saved data goes under the key that
// `core::owner_key` gives.
protocol::Player player(const protocol::PlayerId& id, const std::string& name) {
    protocol::Player p;
    p.id = id;
    p.name = name;
    return p;
}

// One client connection: the test reads what the daemon side queues on it.
struct Screen {
    // The two ends of one connection: the test reads from `client` what the daemon's code queues
    // on `outbox`.
    LineClient client;
    ConnectionOutbox outbox;

    // None comes back both when nothing arrives in time and when a line does not parse, but only
    // the second also fails the test. One call takes one line off the connection, so a series of
    // calls checks the order of arrival too.
    std::optional<protocol::ServerMessage> next(std::chrono::milliseconds timeout = 5000ms) {
        auto line = client.read_line(timeout);
        if (!line) return std::nullopt;
        auto message = protocol::parse_server_message(*line);
        EXPECT_TRUE(message.has_value()) << *line;
        if (!message) return std::nullopt;
        return std::move(*message);
    }
    // The tags of what arrives until the line stays quiet for a moment.
    std::vector<std::string> tags() {
        // The first line may take five seconds to come, each later one half a second after the one
        // before. A call that finds nothing therefore costs the full five seconds, which is why a
        // check for silence uses `quiet` instead.
        std::vector<std::string> out;
        for (auto wait = 5000ms; auto line = client.read_line(wait); wait = 500ms) {
            auto at = line->find(R"("type":")");
            // The searched text is 8 characters long, so the tag starts at `at + 8` and runs to
            // the next quote. In {"type":"start"} `at` is 1, the tag starts at 9, the closing
            // quote is at 14, and 14 - 1 - 8 gives the 5 letters of "start". A line without a tag
            // is returned whole, so a failed comparison shows it.
            out.push_back(at == std::string::npos ? *line : line->substr(at + 8, line->find('"', at + 8) - at - 8));
        }
        return out;
    }
    // Looks for 150 ms only, and a line that does come is consumed by the look. It is therefore a
    // check to make when everything expected has been read, not a way to peek at the next message.
    bool quiet() { return !client.read_line(150ms).has_value(); }
};

// A daemon state with the parts it needs around it. The test calls the daemon's functions on
// `state` directly, and the connections are real ones made through `server`. The I/O context is
// declared first because the state holds its executor and must be destroyed before it. Nothing
// runs that context in the background: tasks queued on it move only while `reaped` runs it.
struct Evening {
    boost::asio::io_context io;
    // The state's clock reads this field, so time stands still unless a test moves it, and times
    // can be compared for exact equality.
    Clock::time_point now = Clock::now();
    // Before the state: the outboxes the state keeps must go first.
    net::testing::TestServer server{[](const std::string&, const ConnectionOutbox&) { return true; }, {}, 1};
    DaemonState state;
    // Counts the connections opened so far, which is also the number under which the server is
    // asked for the next one's outbox. `open` waits for that outbox before it returns, so
    // connections are made one at a time and the two counts stay in step.
    int connections = 0;

    explicit Evening(Shelf shelf, std::optional<PrewarmHandle> prewarm = std::nullopt)
        : state(std::move(shelf), "127.0.0.1:1", prewarm, io.get_executor()) {
        // The lambda holds the address of this object, so an `Evening` has to stay where it was
        // built; moving or copying one would leave the clock reading the old object.
        state.now = [this] { return now; };
    }

    // Connects and waits until the server can hand out the daemon's end. The screen is entered
    // nowhere in the state, so broadcasts and game messages pass it by; it hears something only
    // when a test passes its outbox along, as the requester for example.
    Screen open() {
        auto client = LineClient::connect(server.port());
        EXPECT_TRUE(client.has_value());
        EXPECT_TRUE(client->send_line("hello there"));
        const int id = connections++;
        std::optional<ConnectionOutbox> outbox;
        // The outbox is assigned inside the polled condition, so the value that ended the wait is
        // the one that is kept. When five seconds pass without one, the check below fails and the
        // screen gets an empty outbox.
        testing::wait_until([&] { return (outbox = server.outbox(id)).has_value(); }, 5000ms);
        EXPECT_TRUE(outbox.has_value());
        return Screen{std::move(*client), outbox.value_or(ConnectionOutbox{})};
    }
    Screen overlay() {
        Screen s = open();
        // The overlay's number is the count of overlays so far. That gives fresh numbers as long
        // as none is taken out again, and makes the first overlay number 0, the identity the lobby
        // recovery test speaks with.
        state.connections.overlay_connections.emplace(state.connections.overlay_connections.size(), s.outbox);
        return s;
    }
    Screen connected_game(const std::string& id) {
        Screen s = open();
        // Enters the connection in the table and nothing more: no event is dispatched, so the
        // party does not know that the game is there. Tests that need a session for it dispatch
        // `GameConnected` themselves. A second screen with the same id takes the place of the
        // first.
        state.connections.game_connections.insert_or_assign(id, s.outbox);
        return s;
    }
    // A lobby is an ordinary game connection whose id is also in `lobby_connections`. Taking a
    // lobby away by hand means erasing it from both.
    Screen lobby(const std::string& id) {
        Screen s = connected_game(id);
        state.connections.lobby_connections.insert(id);
        return s;
    }
    // The caller owns the child. Since tests move it into the state's process tables, they read
    // its pid before the move.
    platform::Child spawn_hanging() {
        platform::SpawnOptions o;
        o.program = FAKE_GAME_PATH;
        o.args = {"--hang"};
        auto child = platform::spawn(o);
        EXPECT_TRUE(child.has_value());
        return std::move(*child);
    }
    // Runs the reaping tasks until the processes are gone.
    bool reaped(const std::vector<pid_t>& pids) {
        return testing::wait_until([&] {
            // Runs the tasks for a short slice within each poll, because the reaping happens on
            // this context and would not get on while the test merely waits.
            io.run_for(10ms);
            // A context that has run out of work is stopped, and a later run would return at once
            // without doing anything. The restart lets the next poll pick up tasks queued since.
            io.restart();
            // Signal 0 sends nothing and only asks whether the pid exists. A child that has ended
            // but was not yet waited for still exists, so this turns true once the process has
            // been reaped, not merely killed.
            return std::all_of(pids.begin(), pids.end(), [](pid_t pid) { return ::kill(pid, 0) != 0; });
        });
    }
};

// Takes the next message and requires it to be an `M`. A missing message or one of another type
// fails the test but does not stop it: the caller gets an empty `M` to go on with.
template <class M>
M expect(Screen& screen) {
    auto message = screen.next();
    EXPECT_TRUE(message.has_value());
    if (!message) return M{};
    auto* m = std::get_if<M>(&*message);
    EXPECT_NE(m, nullptr) << protocol::server_message_to_json(*message);
    return m ? std::move(*m) : M{};
}

// Three players cover the cases: Ann has a profile but no data, Bob has data but no profile, Cai
// has neither. All three get settings, one gets saved data, and one gets a profile key.
TEST(RunEffects, ASessionMessageComesWithEachPlayersSettingsAndSavedData) {
    Evening evening({game("quiz")});
    auto& party = evening.state.party;
    party.players = {player(ann, "Ann"), player(bob, "Bob"), player(cai, "Cai")};
    party.profiles[ann] = "ann@profile";
    protocol::GameSettings settings;
    settings.game = "quiz";
    // The setting belongs to the player and is off by default. No player has stored a value for
    // it, so the false that each of them is sent below comes from this default.
    settings.specs.push_back(protocol::SettingSpec{"hints", "Hints", std::nullopt, protocol::SettingToggle{false},
                                                   protocol::SettingScope::player});
    party.settings.push_back(settings);
    // Bob has no profile, so his data lies under the owner key the party gives a guest. The lookup
    // has to go through the same function, since a key written out by hand here could miss it.
    party.player_data[core::owner_key(party, bob)]["quiz"] = protocol::SavedPlayerData{json::Value(42), 3};
    Screen quiz = evening.connected_game("quiz");

    // The reducer's copies may carry any key; the game sees only its own.
    auto sent = party.players;
    sent[1].profile_key = "a key made for another game";
    run_effects(evening.state, {fx::ToGame{"quiz", s1, core::command::PartyUpdated{{}, sent, {}}}});
    auto updated = expect<protocol::server::PartyUpdated>(quiz);
    EXPECT_EQ(updated.session, s1);
    ASSERT_EQ(updated.players.size(), 3u);
    // The key is worked out from the game and the profile, so Ann gets one although the list that
    // was sent had none for her. Bob's made-up key is removed, not passed on, because he has no
    // profile to make one from.
    EXPECT_EQ(updated.players[0].profile_key, protocol::profile_key("quiz", "ann@profile"));
    EXPECT_EQ(updated.players[1].profile_key, std::nullopt);
    EXPECT_EQ(updated.players[2].profile_key, std::nullopt);
    // The settings follow in the order of the party's players, one message for each, and all of
    // them come before any saved data.
    for (const auto& id : {ann, bob, cai}) {
        auto values = expect<protocol::server::PlayerSettings>(quiz);
        EXPECT_EQ(values.player_id, id);
        EXPECT_EQ(values.values, (protocol::SettingValues{{"hints", false}}));
    }
    auto data = expect<protocol::server::PlayerData>(quiz);
    EXPECT_EQ(data, (protocol::server::PlayerData{"quiz", bob, json::Value(42), 3}));
    EXPECT_TRUE(quiz.quiet());

    run_effects(evening.state, {fx::ToGame{"quiz", s1, core::command::Prepare{{}, sent}}});
    EXPECT_EQ(quiz.tags(), (std::vector<std::string>{"prepare", "player_settings", "player_settings",
                                                      "player_settings", "player_data"}));
    // A bare change of players repeats the saved data but not the settings, unlike the two
    // messages before it.
    run_effects(evening.state, {fx::ToGame{"quiz", s1, core::command::PlayersUpdated{sent}}});
    EXPECT_EQ(quiz.tags(), (std::vector<std::string>{"players_updated", "player_data"}));
    // These commands bring neither settings nor data along, so four effects make exactly four
    // messages.
    run_effects(evening.state, {fx::ToGame{"quiz", s1, core::command::Start{}},
                                fx::ToGame{"quiz", s1, core::command::Pause{}},
                                fx::ToGame{"quiz", s1, core::command::Resume{}},
                                fx::ToGame{"quiz", s1, core::command::Dispose{}},
                                // Nobody to send to: dropped.
                                fx::ToGame{"kart", s1, core::command::Start{}}});
    EXPECT_EQ(quiz.tags(), (std::vector<std::string>{"start", "pause", "resume", "dispose"}));
}

// The game's messages are found through its connection and the two answers through the outbox
// given as requester. `asker` is in no table of the state, so whatever reaches it can have come
// only by that second way.
TEST(RunEffects, MessagesGoToTheirGameOrTheRequesterOnly) {
    Evening evening({game("quiz")});
    Screen quiz = evening.connected_game("quiz");
    Screen asker = evening.open();
    const core::Effects effects = {
        fx::SettingChanged{"quiz", "rounds", std::int64_t{3}},
        fx::LobbyFocus{"quiz", true},
        fx::PlayerSettings{"quiz", ann, {{"hints", true}}},
        fx::PlayerData{"quiz", ann, json::Value("x"), 1},
        // The same for a game without a connection: nothing.
        fx::SettingChanged{"kart", "rounds", std::int64_t{3}},
        fx::LobbyFocus{"kart", true},
        fx::PlayerSettings{"kart", ann, {}},
        fx::PlayerData{"kart", ann, json::Value("x"), 1},
        fx::SettingsAccepted{"quiz", s1, 7},
        fx::Reject{"no such player"},
    };
    run_effects(evening.state, effects, &asker.outbox);
    EXPECT_EQ(expect<protocol::server::SettingChanged>(quiz),
              (protocol::server::SettingChanged{"quiz", "rounds", std::int64_t{3}}));
    EXPECT_EQ(expect<protocol::server::LobbyFocus>(quiz), (protocol::server::LobbyFocus{true}));
    EXPECT_EQ(expect<protocol::server::PlayerSettings>(quiz),
              (protocol::server::PlayerSettings{"quiz", ann, {{"hints", true}}}));
    EXPECT_EQ(expect<protocol::server::PlayerData>(quiz),
              (protocol::server::PlayerData{"quiz", ann, json::Value("x"), 1}));
    EXPECT_TRUE(quiz.quiet());
    EXPECT_EQ(expect<protocol::server::SettingsAccepted>(asker), (protocol::server::SettingsAccepted{"quiz", s1, 7}));
    // A rejection arrives as an `error` message. The raw line is compared, so this also pins the
    // written form, down to the order of its members.
    EXPECT_EQ(asker.client.read_line(), R"({"type":"error","message":"no such player"})");
    EXPECT_TRUE(asker.quiet());

    // Without a requester the answers have nowhere to go.
    run_effects(evening.state, {fx::SettingsAccepted{"quiz", s1, 8}, fx::Reject{"again"}});
    EXPECT_TRUE(asker.quiet());
    EXPECT_TRUE(quiz.quiet());
}

// Overlays get the whole party, with launch specs and the activity list. The lobby gets a reduced
// view without either, and a plain game gets nothing.
TEST(RunEffects, ManyChangesMakeOneBroadcastInTwoFormsAndNothingForGames) {
    Evening evening({game("quiz", true), game("lobby", true)});
    Screen first = evening.overlay();
    Screen second = evening.overlay();
    Screen lobby = evening.lobby("lobby");
    Screen quiz = evening.connected_game("quiz");
    // A lobby that has no connection any more is skipped.
    evening.state.connections.lobby_connections.insert("gone");
    // Ann is put straight into the party, without a join event. The "Ann joined" entry expected
    // below therefore has to come from the broadcast noticing a player it had not seen before.
    evening.state.party.players = {player(ann, "Ann")};

    // Three changes in one list and still one snapshot for each screen, as the `quiet` checks
    // after each first message show.
    run_effects(evening.state, {fx::StateChanged{}, fx::StateChanged{}, fx::StateChanged{}});
    for (Screen* overlay : {&first, &second}) {
        auto full = expect<protocol::server::PartyState>(*overlay);
        ASSERT_EQ(full.party.library.size(), 2u);
        EXPECT_TRUE(full.party.library[0].launch.has_value());
        ASSERT_EQ(full.party.activity.size(), 1u);
        EXPECT_EQ(full.party.activity[0].text, "Ann joined");
        EXPECT_TRUE(overlay->quiet());
    }
    auto view = expect<protocol::server::PartyState>(lobby);
    ASSERT_EQ(view.party.library.size(), 2u);
    EXPECT_FALSE(view.party.library[0].launch.has_value());
    EXPECT_TRUE(view.party.activity.empty());
    EXPECT_EQ(view.party.players.size(), 1u);
    EXPECT_TRUE(lobby.quiet());
    EXPECT_TRUE(quiz.quiet());

    // No change, no broadcast.
    run_effects(evening.state, {});
    EXPECT_TRUE(first.quiet());
    EXPECT_TRUE(lobby.quiet());
}

TEST(RunEffects, AnInstallJoiningTheShelfTellsAParticipatingGameOnce) {
    Evening evening({game("quiz", true)});
    auto& party = evening.state.party;
    party.players = {player(ann, "Ann")};
    // The running session is put together by hand, with the playlist, the current entry and the
    // live session all naming the same game, so no launch or ready report is needed to get here.
    party.playlist = {protocol::PlaylistEntry{"quiz", "The quiz"}};
    party.current = 0;
    party.active_session = core::LiveSession{"quiz", s1, protocol::SessionPhase::running};
    party.participation[s1] = false;
    Screen quiz = evening.connected_game("quiz");

    // The game joins the shelf, then its installed report reaches the party,
    // as the background install task does it.
    const std::filesystem::path install = "/srv/velvary/games";
    // The new game may be started at once: it is one that starts and stays,
    // so no departure adds news of its own.
    protocol::GameMeta race = game("race", true);
    join_shelf_from_install(evening.state, race, install);
    // The step before this one has already put the game on the shelf, so both steps touch the
    // library. The game must still be told once, and the shelf must not get a second "race".
    apply_install_status(evening.state, protocol::InstallStatus{"race", "The race", protocol::InstallState::installed, 100, std::nullopt});
    ASSERT_EQ(party.library.size(), 2u);
    EXPECT_EQ(party.library[1].id, "race");
    // Being listed on the shelf is not enough to start a game: its launch spec must also be in the
    // process table.
    EXPECT_EQ(evening.state.processes.launch_specs.at("race"), *race.launch);

    // A marker queued behind both: whatever the game hears of them comes first.
    run_effects(evening.state, {fx::ToGame{"quiz", s1, core::command::Pause{}}});
    int party_updates = 0;
    // Messages on one connection arrive in the order they were queued, so everything the install
    // caused has been read by the time the pause shows up. Other messages on the way are passed
    // over, and only `PartyUpdated` is counted.
    for (;;) {
        auto message = quiz.next(30000ms);
        ASSERT_TRUE(message.has_value()) << "the marker never came";
        if (std::holds_alternative<protocol::server::Pause>(*message)) break;
        if (std::holds_alternative<protocol::server::PartyUpdated>(*message)) ++party_updates;
    }
    EXPECT_EQ(party_updates, 1);
}

// Four processes cover the cases: "retired" runs but is on no shelf, "kart" is still launching and
// not needed, "quiz" is needed, and "lobby" is kept although the list of needed games does not
// name it.
TEST(RunEffects, TheStopStepEndsEveryGameThePartyNoLongerNeedsButTheLobby) {
    Evening evening({game("quiz", true), game("kart", true), game("lobby", true)});
    auto& state = evening.state;
    state.party.lobby_game = "lobby";
    // The playlist's next game to warm up is still needed.
    const auto needed = core::games_in_use(state.party);
    // Checked first because the rest of the test depends on it: if "quiz" were not in use, it
    // would rightly be stopped as well.
    ASSERT_EQ(needed, std::vector<GameId>{"quiz"});
    platform::Child retired = evening.spawn_hanging();
    platform::Child kart = evening.spawn_hanging();
    platform::Child quiz = evening.spawn_hanging();
    platform::Child lobby = evening.spawn_hanging();
    // The pids are noted now because the children are moved into the state's tables next, after
    // which two of them are taken out of there again.
    const std::vector<pid_t> stopped = {retired.pid(), kart.pid()};
    const std::vector<pid_t> kept = {quiz.pid(), lobby.pid()};
    state.processes.running_games.emplace("retired", std::move(retired));
    state.processes.pending_launches.emplace("kart", PendingLaunch{std::move(kart), "token", evening.now});
    state.processes.running_games.emplace("quiz", std::move(quiz));
    state.processes.running_games.emplace("lobby", std::move(lobby));
    // The one stopped game with a connection. "kart" has none, so no disconnect is to be expected
    // from it and it must not be left among the stopping games.
    Screen retired_screen = evening.connected_game("retired");

    // An empty list still runs the stop step.
    run_effects(state, {});
    EXPECT_TRUE(state.processes.pending_launches.empty());
    EXPECT_EQ(state.processes.running_games.size(), 2u);
    EXPECT_TRUE(state.processes.running_games.contains("lobby"));
    EXPECT_TRUE(state.processes.running_games.contains("quiz"));
    // Only the connected one will say goodbye; its disconnect is no issue.
    EXPECT_EQ(state.processes.stopping_games, (std::unordered_set<GameId>{"retired"}));
    // Leaving the tables is not enough; the processes themselves have to be gone, while the check
    // after this one makes sure the other two still exist.
    EXPECT_TRUE(evening.reaped(stopped));
    for (pid_t pid : kept) EXPECT_EQ(::kill(pid, 0), 0);

    // The end of the party kills the rest, and tells every screen.
    Screen overlay = evening.overlay();
    // The lobby, which the stop step spares, goes here too. The overlay gets one last snapshot
    // although the list holds no `StateChanged`.
    run_effects(state, {fx::PartyOver{}});
    EXPECT_TRUE(state.processes.running_games.empty());
    EXPECT_TRUE(evening.reaped(kept));
    expect<protocol::server::PartyState>(overlay);
    EXPECT_TRUE(overlay.quiet());
}

TEST(RunEffects, AGameTheSessionsStillUseKeepsRunning) {
    Evening evening({game("quiz", true)});
    auto& state = evening.state;
    Screen quiz = evening.connected_game("quiz");
    state.party.players = {player(ann, "Ann")};
    state.party.seats[0].occupant = protocol::SeatLocal{ann};
    // With a player seated, the game's connection gives it a warm session, and that session is the
    // reason to keep it running. The process is entered after this, so the empty list below is the
    // first run that has to decide about it.
    dispatch(state, core::event::GameConnected{"quiz"});
    ASSERT_TRUE(state.party.warm_session);
    platform::Child child = evening.spawn_hanging();
    // Kept because the child is moved away. The test expects the game to be left alone, so it has
    // to end the process itself.
    const pid_t pid = child.pid();
    state.processes.running_games.emplace("quiz", std::move(child));
    run_effects(state, {});
    EXPECT_TRUE(state.processes.running_games.contains("quiz"));
    EXPECT_TRUE(state.processes.stopping_games.empty());
    ::kill(pid, SIGKILL);
}

// `stored_player_settings` is the daemon's note of what the store holds. It may move on only when
// there is a store to write to; otherwise it would claim things that were never saved.
TEST(RunEffects, SettingsAreWrittenThroughOnlyWithAStoreAndOnlyWhenTheyChanged) {
    Evening evening({game("quiz")});
    auto& state = evening.state;
    state.party.players = {player(ann, "Ann"), player(bob, "Bob")};
    state.party.profiles[ann] = "ann@profile";
    state.party.player_settings["ann@profile"]["quiz"] = {{"hints", true}};
    // A guest's settings stay in the party.
    state.party.player_settings[core::owner_key(state.party, bob)]["quiz"] = {{"hints", false}};
    // An entry the party knows nothing of. As long as it is still there, the note has not been
    // rewritten.
    state.services.stored_player_settings["gone@profile"]["quiz"] = {{"hints", true}};

    run_effects(state, {fx::PlayerSettingsStored{}});
    EXPECT_EQ(state.services.stored_player_settings.size(), 1u);
    EXPECT_TRUE(state.services.stored_player_settings.contains("gone@profile"));

    // An empty `PlayerStore` counts as having a store, which is all this test needs: the note
    // becomes exactly the party's own entries, without Bob's guest settings and without the entry
    // planted above.
    state.services.player_store = PlayerStore{};
    run_effects(state, {fx::PlayerSettingsStored{}, fx::PlayerSettingsStored{}});
    EXPECT_EQ(state.services.stored_player_settings, core::player_settings_entries(state.party));
    EXPECT_EQ(state.services.stored_player_settings,
              (std::map<std::string, std::map<GameId, protocol::SettingValues>>{
                  {"ann@profile", {{"quiz", {{"hints", true}}}}}}));
}

// A store of the tests' own, which need not wait for the disk.
store::OpenStoreOptions quick_store() {
    store::OpenStoreOptions options;
    options.durable_flush = false;
    return options;
}

// Values that came from the store must be noted as already stored. Otherwise the next change of
// one game would send every other game's settings back as well.
TEST(RunEffects, SettingsFromTheStoreAreNotedSoOnlyTheNextChangeGoesBack) {
    testing::TempDir dir;
    {
        Evening evening({game("quiz"), game("board")});
        auto& state = evening.state;
        state.party.players = {player(ann, "Ann")};
        state.party.profiles[ann] = "ann@profile";
        state.party.player_settings["ann@profile"]["trivia"] = {{"speed", std::int64_t{2}}};
        // The party and the note agree on "trivia" from the start, so it counts as stored although
        // it was never written to this file. Finding it there at the end would mean that an
        // unchanged game had been sent.
        state.services.stored_player_settings["ann@profile"]["trivia"] = {{"speed", std::int64_t{2}}};
        auto opened = store::open_store_db(dir.path, quick_store());
        ASSERT_TRUE(opened) << opened.error();
        state.services.player_store = PlayerStore{store::spawn_store_task(std::move(*opened))};

        // Another host's values, brought by a sync.
        store::StoredPlayerState update;
        update.settings["ann@profile"]["quiz"] = {{"hints", true}};
        update.settings["ann@profile"]["board"] = {{"level", std::int64_t{3}}};
        apply_player_store_update(state, std::move(update));
        EXPECT_EQ(state.party.player_settings["ann@profile"]["quiz"], (protocol::SettingValues{{"hints", true}}));
        // The update is merged into the note: "board" and "quiz" come in and "trivia", which the
        // update does not mention, stays.
        EXPECT_EQ(state.services.stored_player_settings["ann@profile"],
                  (std::map<GameId, protocol::SettingValues>{{"board", {{"level", std::int64_t{3}}}},
                                                             {"quiz", {{"hints", true}}},
                                                             {"trivia", {{"speed", std::int64_t{2}}}}}));

        // One change here: only that game goes back.
        state.party.player_settings["ann@profile"]["quiz"] = {{"hints", false}};
        run_effects(state, {fx::PlayerSettingsStored{}});
        state.services.player_store.reset();  // the store's task writes what is queued, then ends
    }
    auto reopened = store::open_store_db(dir.path, quick_store());
    ASSERT_TRUE(reopened) << reopened.error();
    // One record, for "quiz". "board" and "trivia" were noted but not changed here, so neither of
    // them was written.
    EXPECT_EQ(reopened->record_index.size(), 1u);
    auto saved = store::read_player_games(*reopened);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->settings,
              (store::SettingsByOwner{{"ann@profile", {{"quiz", store::SettingMap{{"hints", false}}}}}}));
}

// What a store file holds, read from a fresh opening once the evening's store has ended.
store::StoreResult<store::StoredPlayerState> stored_state(const std::filesystem::path& dir) {
    auto reopened = store::open_store_db(dir, quick_store());
    if (!reopened) return std::unexpected(reopened.error());
    return store::read_player_games(*reopened);
}

// The store's answers as the daemon gets them, taken on the test's thread.
struct Answers {
    // Guards the list, which the store's callback fills while the test polls it.
    std::mutex mutex;
    std::vector<store::DataSettled> settled;
    // `count` starts at 1 and runs over all answers since the list was made; nothing is taken out.
    // Asking for 2 returns `settled[1]`, after waiting for it if need be. None means that thirty
    // seconds passed without that many answers.
    std::optional<store::DataSettled> wait_next(std::size_t count) {
        std::optional<store::DataSettled> out;
        testing::wait_until([&] {
            std::lock_guard lock(mutex);
            if (settled.size() < count) return false;
            out = settled[count - 1];
            return true;
        }, 30000ms);
        return out;
    }
};

// The evening's store in `dir`, its first `failing` data writes failing
// ("the disk is full"), each save tried `attempts` times; its answers are
// collected in `answers`. None when the store file does not open.
std::optional<PlayerStore> store_failing_saves(const std::filesystem::path& dir, int attempts, int failing,
                                               std::shared_ptr<Answers> answers) {
    auto opened = store::open_store_db(dir, quick_store());
    if (!opened) {
        ADD_FAILURE() << opened.error();
        return std::nullopt;
    }
    store::StoreTaskOptions options;
    options.save_attempts = attempts;
    options.run_command = [calls = 0, failing](store::PlayerStore& s, store::HubSync& hub,
                                               const store::StoreCommand& command) mutable -> store::StoreResult<void> {
        // Counts tries, not saves, and other commands neither count nor fail. With 2 attempts and
        // 1 failing, the first save gets in on its second try. With 1 and 2, the first two saves
        // are given up. With 2 and 2, the first save uses up both failures and the second is
        // stored.
        if (std::holds_alternative<store::SaveData>(command) && ++calls <= failing)
            return std::unexpected(std::string("the disk is full"));
        return store::run_store_command(s, hub, command);
    };
    // The callback holds a share of the answers, so they live for as long as the store's task may
    // still report to them.
    options.data_settled = [answers](const store::DataSettled& d) {
        std::lock_guard lock(answers->mutex);
        answers->settled.push_back(d);
    };
    return PlayerStore{store::spawn_store_task(std::move(*opened), options)};
}

// The store's `count`th answer of the test, handed to the held saves as the daemon does.
void settle(DaemonState& state, Answers& answers, std::size_t count, bool stored) {
    // The asserts here end this helper and not the test that called it. The held messages are
    // released on the test's own thread, so nothing touches the state while the test reads it.
    auto answer = answers.wait_next(count);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->stored, stored);
    answer_held_saves(state.party, state.services.save_acks, *answer);
}

TEST(RunEffects, ASaveIsAnsweredOnceAndTrueAfterARetry) {
    testing::TempDir dir;
    Evening evening({game("quiz")});
    auto& state = evening.state;
    state.party.players = {player(ann, "Ann")};
    state.party.profiles[ann] = "ann@profile";
    // The save below names revision 3 as the one it builds on, so it is taken and the answer
    // carries revision 4.
    state.party.player_data["ann@profile"]["quiz"] = protocol::SavedPlayerData{json::Value(3), 3};
    Screen quiz = evening.connected_game("quiz");

    auto answers = std::make_shared<Answers>();
    // The first write fails: the save gets in on its retry.
    auto failing = store_failing_saves(dir.path, 2, 1, answers);
    ASSERT_TRUE(failing);
    state.services.player_store = std::move(*failing);

    // The answer and what follows it wait for the retry.
    dispatch(state, core::event::SavePlayerData{"quiz", ann, json::Value(4), 3}, &quiz.outbox);
    // This has nothing to do with the save, but it must not overtake the save's answer: the game
    // would otherwise see messages in another order than the daemon made them.
    run_effects(state, {fx::ToGame{"quiz", s1, core::command::Start{}}});
    EXPECT_TRUE(quiz.quiet());
    // Two tries, but one answer, and it says stored: the failed first try is not reported by
    // itself.
    settle(state, *answers, 1, true);
    EXPECT_EQ(expect<protocol::server::PlayerData>(quiz), (protocol::server::PlayerData{"quiz", ann, json::Value(4), 4}));
    EXPECT_EQ(quiz.tags(), std::vector<std::string>{"start"});
    state.services.player_store.reset();
}

// Saves the store does not keep: the party keeps the data for the evening
// and its revisions go on; only the game's own save hears of the failure.
TEST(RunEffects, ASaveTheStoreDoesNotKeepIsToldOnceAndThePartyKeepsTheData) {
    testing::TempDir dir;
    Evening evening({game("quiz")});
    auto& state = evening.state;
    state.party.players = {player(ann, "Ann")};
    // Taken before Ann picks a profile, because afterwards the same call would name the profile
    // and the data below would be planted in the wrong place.
    const std::string guest = core::owner_key(state.party, ann);
    const json::Value evening_data = json::parse(R"({"stars":["a","b"]})").value();
    state.party.player_data[guest]["quiz"] = protocol::SavedPlayerData{evening_data, 2};
    state.party.connected_games = {"quiz"};
    Screen quiz = evening.connected_game("quiz");

    auto answers = std::make_shared<Answers>();
    // The first two writes fail for good.
    auto failing = store_failing_saves(dir.path, 1, 2, answers);
    ASSERT_TRUE(failing);
    state.services.player_store = std::move(*failing);
    auto held = [&] { return core::saved_player_data(state.party, "ann@profile", "quiz"); };

    // The guest picks a profile: the data moves under it and is saved, the
    // store refuses; the game was never asking, so it is shown the data and
    // gets no error, and the party keeps it.
    dispatch(state, core::event::SetPlayerProfile{ann, "ann@profile"});
    EXPECT_TRUE(quiz.quiet());
    // A refused write, yet no error follows: this save came from the change of profile and not
    // from a request of the game.
    settle(state, *answers, 1, false);
    EXPECT_EQ(expect<protocol::server::PlayerData>(quiz), (protocol::server::PlayerData{"quiz", ann, evening_data, 2}));
    EXPECT_TRUE(quiz.quiet());
    EXPECT_EQ(held(), (protocol::SavedPlayerData{evening_data, 2}));

    // The game's own save given up: it is told once; a burst behind it shows
    // what the party holds, the new revision.
    dispatch(state, core::event::SavePlayerData{"quiz", ann, json::Value(3), 2}, &quiz.outbox);
    // A players update brings the saved data along, so the revision the store has just refused is
    // shown twice: once right behind the error and once behind this message.
    run_effects(state, {fx::ToGame{"quiz", s1, core::command::PlayersUpdated{state.party.players}}});
    EXPECT_TRUE(quiz.quiet());
    settle(state, *answers, 2, false);
    EXPECT_EQ(expect<protocol::server::Error>(quiz).message, "player data could not be stored");
    EXPECT_EQ(expect<protocol::server::PlayerData>(quiz), (protocol::server::PlayerData{"quiz", ann, json::Value(3), 3}));
    (void)expect<protocol::server::PlayersUpdated>(quiz);
    EXPECT_EQ(expect<protocol::server::PlayerData>(quiz), (protocol::server::PlayerData{"quiz", ann, json::Value(3), 3}));
    EXPECT_TRUE(quiz.quiet());
    EXPECT_EQ(held(), (protocol::SavedPlayerData{json::Value(3), 3}));

    // The next save goes on from there and is stored whole; no old refusal
    // answers it.
    dispatch(state, core::event::SavePlayerData{"quiz", ann, json::Value(4), 3}, &quiz.outbox);
    // The third data write of the test, after the two that were set to fail.
    settle(state, *answers, 3, true);
    EXPECT_EQ(expect<protocol::server::PlayerData>(quiz), (protocol::server::PlayerData{"quiz", ann, json::Value(4), 4}));
    EXPECT_TRUE(quiz.quiet());

    // A store that refuses at once: the same, told at once.
    state.services.player_store = PlayerStore{};
    // No `settle` follows here, because this store refuses on the spot and the answer is not held.
    dispatch(state, core::event::SavePlayerData{"quiz", ann, json::Value(5), 4}, &quiz.outbox);
    EXPECT_EQ(expect<protocol::server::Error>(quiz).message, "player data could not be stored");
    EXPECT_EQ(expect<protocol::server::PlayerData>(quiz), (protocol::server::PlayerData{"quiz", ann, json::Value(5), 5}));
    run_effects(state, {fx::ToGame{"quiz", s1, core::command::PlayersUpdated{state.party.players}}});
    (void)expect<protocol::server::PlayersUpdated>(quiz);
    EXPECT_EQ(expect<protocol::server::PlayerData>(quiz), (protocol::server::PlayerData{"quiz", ann, json::Value(5), 5}));
    EXPECT_TRUE(quiz.quiet());
    EXPECT_EQ(held(), (protocol::SavedPlayerData{json::Value(5), 5}));
    state.services.player_store.reset();

    auto saved = stored_state(dir.path);
    ASSERT_TRUE(saved) << saved.error();
    // The file holds value 4 at revision 4 while the party has reached 5. The first two saves
    // failed their single try, and the last one went to the store that refuses at once and never
    // to this file.
    EXPECT_EQ(saved->data, (store::DataByOwner{{"ann@profile", {{"quiz", protocol::SavedPlayerData{json::Value(4), 4}}}}}));
}

// A game that saves with the revision of the last `player_data` it read, as
// the refusal text asks it to: a save the store could not write is told so
// and the game is then shown what the party holds, so its next save names
// that revision and is taken, and stored once the store can write again.
TEST(RunEffects, AfterASaveTheStoreCouldNotWriteTheGameSavesOnFromWhatItIsShown) {
    testing::TempDir dir;
    Evening evening({game("quiz")});
    auto& state = evening.state;
    state.party.players = {player(ann, "Ann")};
    state.party.profiles[ann] = "ann@profile";
    state.party.connected_games = {"quiz"};
    state.party.player_data["ann@profile"]["quiz"] = protocol::SavedPlayerData{json::Value(6), 6};
    Screen quiz = evening.connected_game("quiz");

    auto answers = std::make_shared<Answers>();
    // The disk is full for both tries of the first save; then space returns.
    auto failing = store_failing_saves(dir.path, 2, 2, answers);
    ASSERT_TRUE(failing);
    state.services.player_store = std::move(*failing);
    // What the game reads, in order, keeping the revision it was last told.
    std::uint64_t told = 0;
    // Reads until the line stays quiet and puts each message into a short text. On the way it
    // moves `told` forward, so calling it is part of playing the game and not just a check.
    auto reads = [&] {
        std::vector<std::string> out;
        for (auto wait = 5000ms; auto message = quiz.next(wait); wait = 500ms) {
            if (auto* data = std::get_if<protocol::server::PlayerData>(&*message)) {
                told = data->revision;
                out.push_back(fmt::format("player_data {} at {}", json::to_string(data->data), data->revision));
            } else if (auto* error = std::get_if<protocol::server::Error>(&*message)) {
                out.push_back("error: " + error->message);
            } else {
                const std::string text = protocol::server_message_to_json(*message);
                // The tag starts after the 9 characters that open every message, brace included.
                // {"type":"start"} has its closing quote at 14, and 14 - 9 leaves the 5 letters of
                // "start".
                out.push_back(text.substr(9, text.find('"', 9) - 9));
            }
        }
        return out;
    };

    run_effects(state, {fx::ToGame{"quiz", s1, core::command::PlayersUpdated{state.party.players}}});
    EXPECT_EQ(reads(), (std::vector<std::string>{"players_updated", "player_data 6 at 6"}));

    // The save and what is queued behind it wait for the store; the error
    // comes in the answer's place, the party's data right after it.
    dispatch(state, core::event::SavePlayerData{"quiz", ann, json::Value(7), told}, &quiz.outbox);
    run_effects(state, {fx::ToGame{"quiz", s1, core::command::Start{}}});
    EXPECT_TRUE(quiz.quiet());
    // Both tries fail, but the store reports once, when it gives the save up.
    settle(state, *answers, 1, false);
    // Showing the data after the error moves `told` from 6 to 7. With 6 the next save would name a
    // revision the party has already left behind.
    EXPECT_EQ(reads(), (std::vector<std::string>{"error: player data could not be stored", "player_data 7 at 7",
                                                 "start"}));
    EXPECT_EQ(core::saved_player_data(state.party, "ann@profile", "quiz"),
              (protocol::SavedPlayerData{json::Value(7), 7}));

    // The next save, with the revision the game was told, is taken and stored.
    dispatch(state, core::event::SavePlayerData{"quiz", ann, json::Value(8), told}, &quiz.outbox);
    // The third write succeeds, and the save built on 7 becomes revision 8.
    settle(state, *answers, 2, true);
    EXPECT_EQ(reads(), (std::vector<std::string>{"player_data 8 at 8"}));
    state.services.player_store.reset();

    auto saved = stored_state(dir.path);
    ASSERT_TRUE(saved) << saved.error();
    // Revision 7 never reached the file, and 8 is stored without it: the store does not insist on
    // having seen every revision.
    EXPECT_EQ(saved->data, (store::DataByOwner{{"ann@profile", {{"quiz", protocol::SavedPlayerData{json::Value(8), 8}}}}}));
}

// When a later save of the pair is still out as the store gives one up, the
// error is not followed by the party's data: that shows the later save,
// which its own answer tells once the store has kept it.
TEST(RunEffects, AGivenUpSaveLeavesANewerSaveStillOutToItsOwnAnswer) {
    Evening evening({game("quiz")});
    auto& state = evening.state;
    state.party.players = {player(ann, "Ann")};
    state.party.profiles[ann] = "ann@profile";
    Screen quiz = evening.connected_game("quiz");
    // Held saves are kept by owner and game, so two saves of the same pair wait under one key and
    // are told apart by their revision.
    const SaveAcks::Key key{"ann@profile", "quiz"};
    auto& acks = state.services.save_acks;
    // Both saves are out before either is settled, and the party already holds the later one, 8.
    // The test calls the bookkeeping itself, in the order needed here: the save is noted as sent,
    // then its answer comes up and is held.
    for (std::uint64_t revision : {7, 8}) {
        state.party.player_data["ann@profile"]["quiz"] = protocol::SavedPlayerData{json::Value(revision), revision};
        save_sent(acks, key, revision);
        run_effects(state, {fx::PlayerData{"quiz", ann, json::Value(revision), revision, true}}, &quiz.outbox);
    }
    EXPECT_TRUE(quiz.quiet());

    answer_held_saves(state.party, acks, store::DataSettled{"ann@profile", "quiz", 7, false, std::nullopt});
    // After the error for 7 comes silence. The party's data is revision 8 by now, and showing it
    // would tell the game that 8 is saved while the store could still refuse it.
    EXPECT_EQ(expect<protocol::server::Error>(quiz).message, "player data could not be stored");
    EXPECT_TRUE(quiz.quiet());
    answer_held_saves(state.party, acks,
                      store::DataSettled{"ann@profile", "quiz", 8, true, protocol::SavedPlayerData{json::Value(8), 8}});
    EXPECT_EQ(expect<protocol::server::PlayerData>(quiz), (protocol::server::PlayerData{"quiz", ann, json::Value(8), 8}));
    EXPECT_TRUE(quiz.quiet());
}

TEST(Dispatch, AnOverlayRequestFromAConnectionNotesItsTimeOnce) {
    Evening evening({game("quiz")});
    auto& state = evening.state;
    Screen game_screen = evening.connected_game("quiz");

    // Not from a connection: no time.
    dispatch(state, core::event::OverlayOpened{});
    EXPECT_EQ(state.devices.overlay_opened_at, std::nullopt);
    // Closed again, so that the next event is a real opening and not a repeat of one already in
    // effect.
    dispatch(state, core::event::OverlayClosed{});

    dispatch(state, core::event::OverlayOpened{}, &game_screen.outbox);
    EXPECT_EQ(state.devices.overlay_opened_at, evening.now);
    const auto first = evening.now;
    // Without this step the repeated opening would carry the same time, and a wrongly replaced
    // value could not be told from the first one.
    evening.now += 5s;
    // Already open: the first time stays.
    dispatch(state, core::event::OverlayOpened{}, &game_screen.outbox);
    EXPECT_EQ(state.devices.overlay_opened_at, first);
}

TEST(Dispatch, MovingOnTakesTheOnboardingErrorOffEveryScreenFirst) {
    Evening evening({game("quiz")});
    auto& state = evening.state;
    state.restarts.onboarding_error = "the catalogue could not be read";
    Screen overlay = evening.overlay();
    // Noted before the event, so the first snapshot can be shown to come from between the two
    // steps: the error already gone, the playlist still the old one.
    const auto playlist_before = core::build_party_snapshot(state.party).playlist;
    dispatch(state, core::event::QueueNext{"quiz"});
    EXPECT_EQ(state.restarts.onboarding_error, std::nullopt);
    // The text that was taken off is remembered, apart from the error that is on show.
    EXPECT_EQ(state.restarts.dismissed_onboarding_error, "the catalogue could not be read");
    auto first = expect<protocol::server::PartyState>(overlay);
    EXPECT_EQ(first.party.onboarding_error, std::nullopt);
    // The error went before the queue changed.
    EXPECT_EQ(first.party.playlist, playlist_before);
    EXPECT_NE(core::build_party_snapshot(state.party).playlist, playlist_before);
    overlay.tags();

    // Nothing to take off: no extra snapshot.
    dispatch(state, core::event::Pause{});
    dispatch(state, core::event::Next{});
    // With no error on show there is nothing to dismiss, and the earlier note is not wiped by an
    // empty one.
    EXPECT_EQ(state.restarts.dismissed_onboarding_error, "the catalogue could not be read");
}

TEST(PresencePass, ATickAndAnOnboardingChangeReachTheRoomInOneSnapshot) {
    testing::TempDir dir;
    Evening evening({game("quiz")});
    auto& state = evening.state;
    // The pass reads the launcher's report from this path, so the test plays the launcher by
    // writing the file itself.
    state.config.onboarding_file = dir.path / "onboarding.json";
    state.party.players = {player(ann, "Ann")};
    state.party.presence[ann] = core::PresenceEntry{};
    Screen overlay = evening.overlay();

    // Ann has been away long enough to be asleep, and the launcher has just
    // written an onboarding error: one pass, one snapshot carrying both.
    std::ofstream(*state.config.onboarding_file) << R"({"complete":false,"game":"quiz","error":"no space left"})";
    // The time that has passed is handed in, so an hour goes by without any waiting.
    presence_pass(state, std::chrono::hours(1));
    auto seen = expect<protocol::server::PartyState>(overlay);
    EXPECT_EQ(seen.party.onboarding_error, std::optional<std::string>("no space left"));
    ASSERT_EQ(seen.party.presence.size(), 1u);
    EXPECT_EQ(seen.party.presence[0].state, protocol::PresenceState::sleeping);
    EXPECT_TRUE(overlay.quiet());

    // Nothing new in either: nothing sent.
    presence_pass(state, std::chrono::seconds(1));
    EXPECT_TRUE(overlay.quiet());
    // Only the file changed: one snapshot too.
    std::ofstream(*state.config.onboarding_file, std::ios::trunc) << R"({"complete":true})";
    presence_pass(state, std::chrono::seconds(1));
    // The new file has no "error" member, and that alone takes the error off the screens.
    EXPECT_EQ(expect<protocol::server::PartyState>(overlay).party.onboarding_error, std::nullopt);
    EXPECT_TRUE(overlay.quiet());
}

// Asking for a game by any of these four events clears what kept it from starting: its place among
// the closed games and its issue. "kart" carries the same marks and must keep them, which shows
// that no more than the named game is cleared.
TEST(Dispatch, AGameAskedForAgainMayStartAgain) {
    Evening evening({game("quiz"), game("kart")});
    auto& state = evening.state;
    struct Case {
        core::PartyEvent event;
        std::string game;
    };
    const std::vector<Case> cases = {
        {core::event::PlayNext{"quiz"}, "quiz"},
        {core::event::QueueNext{"quiz"}, "quiz"},
        {core::event::QueueGame{"quiz", true}, "quiz"},
        {core::event::RequestStart{"quiz"}, "quiz"},
    };
    for (const auto& c : cases) {
        // Both tables are set anew for every case, because the dispatch of the case before has
        // already cleared "quiz".
        state.processes.closed_games = {"quiz", "kart"};
        state.processes.game_issues = {{"quiz", protocol::GameIssueKind::failed_to_start},
                             {"kart", protocol::GameIssueKind::closed}};
        dispatch(state, c.event);
        EXPECT_EQ(state.processes.closed_games, (std::unordered_set<GameId>{"kart"})) << core::event_name(c.event);
        EXPECT_EQ(state.processes.game_issues.size(), 1u);
        EXPECT_TRUE(state.processes.game_issues.contains("kart"));
    }
}

// `Next` names no game, so the one to clear has to be found in the party. Here that is "quiz",
// whose warm session is up next; "kart" stays closed.
TEST(Dispatch, NextLetsTheGameItMovesToStartAgain) {
    Evening evening({game("quiz")});
    auto& state = evening.state;
    Screen quiz = evening.connected_game("quiz");
    dispatch(state, core::event::JoinParty{"Ann", 0, std::nullopt, std::nullopt, {}});
    dispatch(state, core::event::GameConnected{"quiz"});
    ASSERT_TRUE(state.party.warm_session);
    state.processes.closed_games = {"quiz", "kart"};
    state.processes.game_issues = {{"quiz", protocol::GameIssueKind::closed}};
    dispatch(state, core::event::Next{});
    EXPECT_EQ(state.processes.closed_games, (std::unordered_set<GameId>{"kart"}));
    EXPECT_TRUE(state.processes.game_issues.empty());
}

TEST(Dispatch, FinishedReportsOfTheActiveSessionCountRounds) {
    Evening evening({game("quiz")});
    auto& state = evening.state;
    Screen quiz = evening.connected_game("quiz");
    dispatch(state, core::event::JoinParty{"Ann", 0, std::nullopt, std::nullopt, {}});
    dispatch(state, core::event::GameConnected{"quiz"});
    ASSERT_TRUE(state.party.warm_session);
    // The id is kept because the same session goes from warm to active when it reports ready, and
    // all later reports go by this id.
    const auto session = state.party.warm_session->id;
    // A warm session's report is not a round.
    dispatch(state, core::event::SessionFinished{session}, &quiz.outbox);
    dispatch(state, core::event::SessionReady{session}, &quiz.outbox);
    ASSERT_TRUE(state.party.active_session);
    // Three reports from one session are three rounds; a repeated report is not taken for a
    // duplicate.
    for (int i = 0; i < 3; ++i) dispatch(state, core::event::SessionFinished{session}, &quiz.outbox);
    std::vector<std::string> rounds;
    for (const auto& entry : state.room_log.entries) {
        if (entry.kind == protocol::ActivityKind::round) rounds.push_back(entry.text);
    }
    // Counting starts at 1, so the report made while the session was still warm has not used up a
    // number.
    EXPECT_EQ(rounds, (std::vector<std::string>{"Round 1 over in The quiz", "Round 2 over in The quiz",
                                                "Round 3 over in The quiz"}));
}

TEST(Dispatch, AChangeOfTheHostsMusicReachesEveryRunningGameOnce) {
    Evening evening({game("quiz"), game("kart"), game("lobby")});
    auto& state = evening.state;
    Screen quiz = evening.connected_game("quiz");
    Screen kart = evening.connected_game("kart");
    Screen lobby = evening.lobby("lobby");
    state.party.players = {player(ann, "Ann")};
    state.party.profiles[ann] = "ann@profile";
    const protocol::NowPlaying track{"Song", "Band", true, "player.app"};

    dispatch(state, core::event::NowPlaying{track});
    for (auto* game_screen : {&quiz, &kart}) {
        auto view = expect<protocol::server::PartyState>(*game_screen);
        EXPECT_EQ(view.party.now_playing, track);
        ASSERT_EQ(view.party.players.size(), 1u);
        // The same player is shown to each game under a key made for that game, so the message
        // cannot be written once and sent to both.
        EXPECT_EQ(view.party.players[0].profile_key,
                  protocol::profile_key(game_screen == &quiz ? "quiz" : "kart", "ann@profile"));
        EXPECT_TRUE(game_screen->quiet());
    }
    // The lobby hears of it through the broadcast alone.
    EXPECT_LE(lobby.tags().size(), 1u);

    // The same track again is no change and sends nothing. Music that stops is a change, so the
    // empty value after it does go out.
    dispatch(state, core::event::NowPlaying{track});
    EXPECT_TRUE(quiz.quiet());
    dispatch(state, core::event::NowPlaying{std::nullopt});
    EXPECT_EQ(expect<protocol::server::PartyState>(quiz).party.now_playing, std::nullopt);
}

// The remembered size follows the party only when there is a prewarm queue to tell. Without one it
// stays 0 even after a join.
TEST(Dispatch, ThePartySizeGoesToThePrewarmQueueOnlyWhenItChanges) {
    Evening off({game("quiz")});
    dispatch(off.state, core::event::JoinParty{"Ann", std::nullopt, std::nullopt, std::nullopt, {}});
    EXPECT_EQ(off.state.services.prewarm_party_size, 0);

    Evening on({game("quiz")}, PrewarmHandle{});
    // An event that leaves the party empty: the size is still the 0 it began with.
    dispatch(on.state, core::event::Pause{});
    EXPECT_EQ(on.state.services.prewarm_party_size, 0);
    dispatch(on.state, core::event::JoinParty{"Ann", std::nullopt, std::nullopt, std::nullopt, {}});
    EXPECT_EQ(on.state.services.prewarm_party_size, 1);
    dispatch(on.state, core::event::JoinParty{"Bob", std::nullopt, std::nullopt, std::nullopt, {}});
    EXPECT_EQ(on.state.services.prewarm_party_size, 2);
}

TEST(Dispatch, TheQueueHearsThePartySizeAndTheGamesAskedFor) {
    auto [handle, commands] = installer::prewarm_queue_channel();
    auto launchable = game("ready");
    // A launch spec is what makes this game count as ready. Its program ends at once by itself, so
    // the test leaves no process behind.
    launchable.launch = protocol::LaunchSpec{"/bin/true", {}, std::nullopt, {}};
    Evening on({game("quiz"), launchable}, handle);
    dispatch(on.state, core::event::JoinParty{"Ann", std::nullopt, std::nullopt, std::nullopt, {}});
    // Asked for without a launch spec: bumped; with one: not.
    dispatch(on.state, core::event::QueueGame{"ready", false});
    dispatch(on.state, core::event::QueueGame{"quiz", false});
    std::vector<installer::PrewarmCommand> got;
    std::optional<installer::PrewarmCommand> next;
    while (commands.try_receive(next) == installer::PrewarmReceiver::Poll::item) got.push_back(*next);
    // The size is sent once, at the join; the two queue requests do not change it and do not
    // repeat it. "ready" is missing because it can be started already.
    EXPECT_EQ(got, (std::vector<installer::PrewarmCommand>{{installer::PrewarmCommand::PartySize{1}},
                                                            {installer::PrewarmCommand::Prioritize{"quiz"}}}));
}

// For texts that are known to parse. A failure is recorded, and the plain `Next` is there so that
// the function has something to return.
protocol::ClientMessage message(const std::string& text) {
    auto parsed = protocol::parse_client_message(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    return parsed ? std::move(*parsed) : protocol::ClientMessage{protocol::client::Next{}};
}

TEST(LobbyRecovery, RetryStartsAGoneLobbyAgainAndAlwaysAnswersWithTheParty) {
    Evening evening({game("lobby", true)});
    auto& state = evening.state;
    state.party.lobby_game = "lobby";
    // The lobby has been given up: recovery is on, the restarts are used, and the game is marked
    // closed. A retry has to undo all of it before the lobby can start again.
    state.party.lobby_api = true;
    state.lobby.lobby_recovery = true;
    state.lobby.lobby_restarts = 3;
    state.processes.closed_games = {"lobby"};
    Screen overlay = evening.overlay();
    const auto who = ConnectionIdentity::for_overlay(0, false);

    // While the lobby is connected the retry only answers.
    Screen lobby = evening.lobby("lobby");
    handle_client_message(state, who, overlay.outbox, message(R"({"type":"retry_lobby"})"));
    expect<protocol::server::PartyState>(overlay);
    EXPECT_TRUE(state.lobby.lobby_recovery);
    EXPECT_EQ(state.lobby.lobby_restarts, 3);
    EXPECT_TRUE(state.processes.pending_launches.empty());

    // The connection is taken out of both tables by hand, so the same request now finds the lobby
    // gone and really starts it.
    state.connections.game_connections.erase("lobby");
    state.connections.lobby_connections.erase("lobby");
    handle_client_message(state, who, overlay.outbox, message(R"({"type":"retry_lobby"})"));
    expect<protocol::server::PartyState>(overlay);
    EXPECT_FALSE(state.lobby.lobby_recovery);
    EXPECT_EQ(state.lobby.lobby_restarts, 0);
    EXPECT_FALSE(state.processes.closed_games.contains("lobby"));
    ASSERT_TRUE(state.processes.pending_launches.contains("lobby"));
    // Kept to make sure at the end that the lobby process started by the retry is gone.
    const pid_t pid = state.processes.pending_launches.at("lobby").child.pid();

    // Recovery is over: the overlay may not retry or quit any more.
    handle_client_message(state, who, overlay.outbox, message(R"({"type":"retry_lobby"})"));
    EXPECT_EQ(overlay.client.read_line(),
              R"({"type":"error","message":"only a local party UI can retry a replacement lobby"})");
    handle_client_message(state, who, overlay.outbox, message(R"({"type":"quit_party"})"));
    EXPECT_EQ(overlay.client.read_line(),
              R"({"type":"error","message":"quit is only available through the lobby or its recovery screen"})");
    EXPECT_FALSE(state.restarts.shutdown);

    // In recovery an overlay's quit is answered with the party, then the evening ends.
    state.lobby.lobby_recovery = true;
    // The same request was refused a moment ago; the recovery flag makes the difference. The party
    // arrives as the answer even though the shutdown is set by then.
    handle_client_message(state, who, overlay.outbox, message(R"({"type":"quit_party"})"));
    expect<protocol::server::PartyState>(overlay);
    EXPECT_TRUE(state.restarts.shutdown);
    kill_all_games(state.processes, state.executor);
    EXPECT_TRUE(evening.reaped({pid}));
}

// Both connections carry the same identity, so the id alone cannot say which of them has left. The
// outbox decides: a departure counts only when it comes from the connection that is in the table
// now.
TEST(Departure, ALateDepartureLeavesTheConnectionThatReplacedIt) {
    Evening evening({game("lobby", true)});
    auto& state = evening.state;
    state.party.lobby_game = "lobby";
    state.party.lobby_api = true;
    const auto who = ConnectionIdentity::for_lobby("lobby");
    // Opened but not entered in the tables, which is the position of an old connection after a new
    // one has taken its place.
    Screen old_lobby = evening.open();
    Screen new_lobby = evening.lobby("lobby");

    record_departure(state, who, old_lobby.outbox);
    ASSERT_TRUE(state.connections.game_connections.contains("lobby"));
    EXPECT_TRUE(state.connections.game_connections.at("lobby").same_queue(new_lobby.outbox));
    EXPECT_TRUE(state.connections.lobby_connections.contains("lobby"));

    record_departure(state, who, new_lobby.outbox);
    EXPECT_FALSE(state.connections.game_connections.contains("lobby"));
    EXPECT_FALSE(state.connections.lobby_connections.contains("lobby"));
}

TEST(DaemonSnapshot, TheDaemonsOwnListsComeSortedByGame) {
    Evening evening({game("quiz")});
    auto& state = evening.state;
    // The ids go in out of order, and "ab" beside "a" and "b" makes sure that whole strings are
    // compared: a, ab, b, c.
    for (const char* id : {"b", "ab", "a", "c"}) {
        state.processes.game_issues[id] = protocol::GameIssueKind::closed;
        state.declared.game_commands[id] = protocol::GameCommands{id, "ask", {}, std::nullopt};
        state.declared.game_actions[id] = protocol::GameActions{id, {}};
    }
    state.lobby.lobbies = {protocol::LobbyChoice{"lobby", "Lobby", true}};
    const auto snapshot = daemon_snapshot(state);
    std::vector<std::string> issues, commands, actions;
    for (const auto& issue : snapshot.game_issues) issues.push_back(issue.game);
    for (const auto& entry : snapshot.commands) commands.push_back(entry.game);
    for (const auto& entry : snapshot.actions) actions.push_back(entry.game);
    const std::vector<std::string> sorted = {"a", "ab", "b", "c"};
    EXPECT_EQ(issues, sorted);
    EXPECT_EQ(commands, sorted);
    EXPECT_EQ(actions, sorted);
    EXPECT_EQ(snapshot.lobbies, state.lobby.lobbies);
}

TEST(DescribeEffect, SavedDataAndOwnersShowOnlyTheirLengthOrNothing) {
    EXPECT_EQ(describe_effect(fx::PlayerData{"quiz", ann, json::Value("hidden"), 2}),
              "PlayerData(game=quiz player=7d1c61c4-77b5-4a3e-9d4f-2a4a1f0c9b11 revision=2 data=8 bytes)");
    EXPECT_EQ(describe_effect(fx::PlayerDataStored{"ann@profile", "quiz"}).find("ann@profile"), std::string::npos);
}

}  // namespace
}  // namespace velvary::daemon
