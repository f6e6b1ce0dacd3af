// The daemon end to end around its restarts: what a launched game is handed,
// who may speak for a pending launch, the update restart that carries the
// party into the next daemon, and the lobby watchdog.

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <map>
#include <regex>

#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>

#include "support/daemon_process.hpp"
#include "support/party_messages.hpp"
#include "support/test_support.hpp"
#include "velvary/daemon/shell/game_processes.hpp"
#include "velvary/daemon/startup/serve.hpp"
#include "velvary/platform/job.hpp"
#include "velvary/protocol/messages.hpp"
#include "velvary/platform/private_file.hpp"

namespace velvary::daemon::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The record of the fake game with this id, once it is written.
std::optional<FakeGameRecord> record_of(const fs::path& dir, const std::string& game) {
    // Polls the folder because the record is written by another process. The inner loop does not
    // stop at a match, so when a game was launched more than once the last matching record in the
    // list wins. Stays empty if none appears before wait_until gives up.
    std::optional<FakeGameRecord> found;
    wait_until([&] {
        for (auto& r : fake_game_records(dir)) {
            if (env_map(r.env)["VELVARY_GAME_ID"] == game) found = std::move(r);
        }
        return found.has_value();
    });
    return found;
}

// Gives an empty string when the process was handed no token, since indexing the map adds a
// missing key with an empty value.
std::string token_of(const FakeGameRecord& record) { return env_map(record.env)["VELVARY_TOKEN"]; }

// The parts are pasted in unescaped, so none of them may hold a quote or a backslash. An empty
// token is still sent as a token field.
std::string hello(const std::string& role, const std::string& game, const std::string& token) {
    return R"({"type":"hello","role":")" + role + R"(","game":")" + game + R"(","token":")" + token + R"("})";
}

// The party as the next welcome or party_state shows it.
std::optional<protocol::PartySnapshot> next_party(LineClient& client, std::chrono::milliseconds timeout = 10000ms) {
    // Lines that do not parse and messages that carry no party are skipped. The timeout starts
    // afresh for each line, so it bounds the silence between lines, not the whole call. Gives
    // nothing once a read brings no line.
    for (;;) {
        auto line = client.read_line(timeout);
        if (!line) return std::nullopt;
        auto message = protocol::parse_server_message(*line);
        if (!message) continue;
        if (auto* party = party_of(*message)) return *party;
    }
}

// Reads parties until one satisfies the condition.
std::optional<protocol::PartySnapshot> party_where(LineClient& client,
                                                   const std::function<bool(const protocol::PartySnapshot&)>& holds) {
    // The deadline is looked at between parties only, so a call can run past it by as long as one
    // next_party takes. Parties that do not satisfy the condition are used up, and a later call
    // sees only what comes after them.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        auto party = next_party(client);
        if (!party) return std::nullopt;
        if (holds(*party)) return party;
    }
    return std::nullopt;
}

// The next error message on the connection, skipping everything else.
std::optional<std::string> next_error(LineClient& client) {
    // Whatever comes before the error is read and dropped, party states included. A test that
    // needs one of those states has to read it before it asks for the error.
    for (;;) {
        auto line = client.read_line(10000ms);
        if (!line) return std::nullopt;
        auto message = protocol::parse_server_message(*line);
        if (!message) continue;
        if (auto* error = std::get_if<protocol::server::Error>(&*message)) return error->message;
    }
}

// Empty when the connection or the hello fails. The welcome is left unread, so the first
// next_party on the client returns the party it carries.
std::optional<LineClient> overlay(std::uint16_t port) {
    auto client = LineClient::connect(port);
    if (client && !client->send_overlay_hello()) client.reset();
    return client;
}

// Polled rather than asked once, because a process may need a moment to end after it was told to
// or after its parent went.
bool gone(int pid) { return wait_until([&] { return !platform::process_alive(pid); }); }

// Kept in the party's order, so comparing two lists also checks that the players have not changed
// places.
std::vector<std::string> names_of(const protocol::PartySnapshot& party) {
    std::vector<std::string> names;
    for (const auto& p : party.players) names.push_back(p.name);
    return names;
}

TEST(LaunchFlow, AnOrdinaryGameRunsBelowTheWrapperWithTheHandshake) {
    TempDir dir;
    auto records = dir.path / "records";
    fs::create_directory(records);
    // The entry tries to set VELVARY_GAME_ID itself. If its value reached the game, record_of
    // would find no "g1" and the test would stop there. The argument "a b" holds a space, so
    // splitting or joining the arguments anywhere on the way would show.
    auto shelf = write_shelf(dir.path, "[" + fake_game_entry("g1", {"--hang", "a b"}, R"("VELVARY_GAME_ID":"spoofed")") + "]");
    DaemonProcess daemon(dir.path, {{{"VELVARY_LIBRARY", shelf.string()},
                                     {"VELVARY_NO_LOBBY_WATCH", ""},
                                     {"VELVARY_OVERLAY_KEY", "not-for-games"},
                                     {"VELVARY_TEST_FAKE_GAME_DIR", records.string()}}});
    auto port = daemon.wait_port();
    ASSERT_TRUE(port) << daemon.errors();
    auto game = record_of(records, "g1");
    ASSERT_TRUE(game) << daemon.output();

    // The daemon's child is the hidden-launch wrapper, whose job runs the game.
    EXPECT_NE(game->ppid, daemon.child().pid());
    // Exactly one living child means that the wrapper is all the daemon started directly. The game
    // then has to have that child somewhere in its process chain, at whatever depth, which
    // together with the differing parent pid puts the wrapper between the two.
    const auto children = platform::living_children(daemon.child().pid());
    ASSERT_EQ(children.size(), 1u);
    const auto chain = platform::process_chain(game->pid);
    EXPECT_NE(std::find(chain.begin(), chain.end(), children[0]), chain.end());
    // In /proc the arguments are each ended by a zero byte. The expected strings therefore need
    // their lengths given, as a plain literal would stop at its first zero: 15 characters of
    // --launch-hidden and two zeros make 17, and 6 for --hang, 3 for "a b" and three zeros make
    // 12.
    const std::string wrapper_cmdline = read_file(fs::path("/proc") / std::to_string(children[0]) / "cmdline");
    EXPECT_EQ(wrapper_cmdline, fs::canonical(VELVARY_DAEMON_PATH).string() + std::string("\0--launch-hidden\0", 17) +
                                   FAKE_GAME_PATH + std::string("\0--hang\0a b\0", 12));
    EXPECT_EQ(game->args, (std::vector<std::string>{"--hang", "a b"}));

    auto env = env_map(game->env);
    const std::string token = env["VELVARY_TOKEN"];
    // The fixed 4 is the version digit of a random UUID, and the digit from 8 to b is its variant.
    static const std::regex uuid_v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    EXPECT_TRUE(std::regex_match(token, uuid_v4)) << token;
    EXPECT_EQ(env["VELVARY"], "1");
    EXPECT_EQ(env["VELVARY_ADDR"], "127.0.0.1:" + std::to_string(*port));
    EXPECT_EQ(env["VELVARY_GAME_ID"], "g1") << "the handshake wins over the launch entry";
    EXPECT_EQ(env["VELVARY_FOREGROUND_HELPER"], fs::canonical(VELVARY_DAEMON_PATH).string());
    EXPECT_FALSE(env.contains("VELVARY_OVERLAY_URL"));
    EXPECT_FALSE(env.contains("VELVARY_LOBBY_API"));
    // The daemon was started with this key in its own environment, so its absence here shows that
    // it was held back from the game, not merely never set.
    EXPECT_FALSE(env.contains("VELVARY_OVERLAY_KEY"));
    // Whoever holds the token may speak for the launch, so it must not be readable in the daemon's
    // log.
    EXPECT_EQ(daemon.output().find(token), std::string::npos);

    // Someone without the token cannot take the launch over; it stays pending
    // for the process that holds the token.
    for (const std::string& wrong : {std::string("wrong"), token + "x", std::string()}) {
        // The three tokens fail in different ways: a plain mismatch, the right token with one
        // character more, which a comparison of the beginning alone would let through, and an
        // empty one. All get the same answer and are then disconnected.
        auto impostor = LineClient::connect(*port);
        ASSERT_TRUE(impostor);
        ASSERT_TRUE(impostor->send_line(hello("game", "g1", wrong)));
        EXPECT_EQ(impostor->read_line(),
                  R"({"type":"error","message":"a launched process for 'g1' is expected; bad or missing launch token"})");
        EXPECT_TRUE(impostor->wait_closed());
    }
    auto real = LineClient::connect(*port);
    ASSERT_TRUE(real);
    ASSERT_TRUE(real->send_line(hello("game", "g1", token)));
    auto welcome = real->read_line();
    ASSERT_TRUE(welcome);
    EXPECT_TRUE(welcome->starts_with(R"({"type":"welcome")")) << *welcome;
    // Read without waiting, so the daemon must have logged the connection by the time its welcome
    // arrives. launched=true shows that the connection was matched to the pending launch.
    EXPECT_NE(daemon.output().find("game connected game=g1 launched=true"), std::string::npos) << daemon.output();
}


// The hand-off files of a daemon in desktop mode, as the launcher sets them.
struct HandOff {
    // `ready` is written by the launcher, here the test, and read by the daemon. `resume` is
    // written by a daemon that restarts and taken up by the next one. `splash` is put there from
    // outside and removed by the daemon once the lobby is ready.
    fs::path ready, resume, splash;
    explicit HandOff(const fs::path& dir)
        : ready(dir / "update-ready.json"), resume(dir / "resume.json"), splash(dir / "update-splash.flag") {}
    // Built from the paths as they are at the call, so a test that points one of them elsewhere
    // has to do so before asking for the environment.
    std::vector<std::pair<std::string, std::string>> env() const {
        return {{"VELVARY_EXIT_WITH_LOBBY", "1"},
                {"VELVARY_UPDATE_READY_FILE", ready.string()},
                {"VELVARY_RESUME_FILE", resume.string()},
                {"VELVARY_UPDATE_SPLASH_FILE", splash.string()}};
    }
};

// A client that speaks for the launched lobby with its token.
LineClient lobby_client(std::uint16_t port, const fs::path& records) {
    // The token is known only to the launched process, so it is read from that process's record,
    // which also waits for the launch. The answer to the hello is left unread for the caller: a
    // welcome, or an error if the token was not accepted.
    auto lobby = record_of(records, "lobby");
    EXPECT_TRUE(lobby.has_value());
    auto client = LineClient::connect(port);
    EXPECT_TRUE(client.has_value());
    EXPECT_TRUE(client->send_line(hello("lobby", "lobby", lobby ? token_of(*lobby) : "")));
    return std::move(*client);
}

// What a daemon whose shelf holds only a lobby that stays needs beside
// `env`: the shelf, and the folder (made here) its launches are recorded in.
std::vector<std::pair<std::string, std::string>> lobby_only(const fs::path& dir, const fs::path& records,
                                                            std::vector<std::pair<std::string, std::string>> env = {}) {
    // The folder has to exist before the lobby starts, because the lobby writes its record there.
    // Callers pass the result straight to DaemonProcess, so the folder and the shelf are made
    // first.
    fs::create_directory(records);
    auto shelf = write_shelf(dir, "[" + fake_game_entry("lobby", {"--hang"}) + "]");
    env.insert(env.end(), {{"VELVARY_LIBRARY", shelf.string()}, {"VELVARY_TEST_FAKE_GAME_DIR", records.string()}});
    return env;
}

// Two daemons run one after the other over the same hand-off files. The first gathers a party, two
// games and a room log, refuses the update twice and then exits into it. The test plays the
// launcher in between, and the second daemon must show the same players and log, with the games
// not yet played.
TEST(UpdateRestart, AnEveningSurvivesAnUpdateRestartWithThePartyIntact) {
    TempDir dir;
    auto records = dir.path / "records";
    fs::create_directory(records);
    HandOff hand_off(dir.path);
    // The lobby has a program of its own: the host is between games while it is in front.
    const fs::path lobby_program = dir.path / "lobby-program";
    // The link gives the same program a second path, so the lobby's process can be told from g1
    // and g2, which run from FAKE_GAME_PATH. A hard link cannot cross file systems, so the
    // temporary folder has to be on the same one as the fake game.
    fs::create_hard_link(FAKE_GAME_PATH, lobby_program);
    const std::string lobby_entry = R"({"id":"lobby","title":"Lobby","launch":{"command":")" + lobby_program.string() +
                                    R"(","args":["--hang"],"env":{"VELVARY_LOBBY_API":"1"}}})";
    auto shelf = write_shelf(dir.path, "[" + lobby_entry + "," + fake_game_entry("g1", {}) + "," +
                                           fake_game_entry("g2", {}) + "]");
    const fs::path front = dir.path / "foreground";
    auto env = hand_off.env();
    env.emplace_back("VELVARY_LIBRARY", shelf.string());
    env.emplace_back("VELVARY_TEST_FAKE_GAME_DIR", records.string());
    env.emplace_back("VELVARY_TEST_FOREGROUND_FILE", front.string());

    // The log and the playlist are declared outside the block because they are compared with the
    // second daemon's party. The end of the block destroys the first daemon before the second one
    // starts.
    std::vector<protocol::ActivityEntry> log_before;
    protocol::PlaylistSnapshot playlist_before;
    std::vector<int> children;
    {
        // The launcher has an update ready from the start.
        std::ofstream(hand_off.ready) << R"({"version":"9.1"})";
        DaemonProcess daemon(dir.path, {env});
        auto port = daemon.wait_port();
        ASSERT_TRUE(port) << daemon.errors();
        // The update cover stays up until the lobby is ready.
        std::ofstream(hand_off.splash) << "1";
        auto lobby = lobby_client(*port, records);
        // Reading the welcome first makes sure the daemon has taken this client as the lobby
        // before it claims to be ready.
        ASSERT_TRUE(next_party(lobby)) << daemon.output();
        ASSERT_TRUE(lobby.send_line(R"({"type":"lobby_ready"})"));
        EXPECT_TRUE(wait_until([&] { return !fs::exists(hand_off.splash); }));
        auto screen = overlay(*port);
        ASSERT_TRUE(screen);
        ASSERT_TRUE(next_party(*screen));
        for (const char* name : {"Ada", "Bo"}) {
            ASSERT_TRUE(screen->send_line(std::string(R"({"type":"join_party","name":")") + name + R"("})"));
        }
        // Waits for the log lines as well as the players, so both joins are in the room log that
        // is carried over.
        auto joined = party_where(*screen, [](const auto& p) { return p.players.size() == 2 && p.activity.size() >= 2; });
        ASSERT_TRUE(joined) << daemon.output();

        // Both games of the evening are up: the first launched by the daemon,
        // the second started by hand.
        auto g1 = record_of(records, "g1");
        ASSERT_TRUE(g1) << daemon.output();
        platform::SpawnOptions by_hand;
        by_hand.program = FAKE_GAME_PATH;
        by_hand.env = {{"VELVARY_ADDR", "127.0.0.1:" + std::to_string(*port)}, {"VELVARY_GAME_ID", "g2"},
                       {"VELVARY_TEST_FAKE_GAME_DIR", records.string()}};
        // Keeps a token in the test's own environment from reaching g2, which is to connect as a
        // game that nobody launched.
        by_hand.env_remove = {"VELVARY_TOKEN"};
        auto g2 = platform::spawn(by_hand);
        ASSERT_TRUE(g2);
        // The two games connect in no set order, so the log is searched for both lines at each
        // try.
        ASSERT_TRUE(wait_until([&] {
            auto out = daemon.output();
            return out.find("game connected game=g1") != std::string::npos &&
                   out.find("game connected game=g2") != std::string::npos;
        })) << daemon.output();

        // The party moves on to the first game, warmed and ready.
        ASSERT_TRUE(party_where(*screen, [](const auto& p) {
            // The `next` below is sent only once the warmed session is ready.
            return p.warm_session && p.warm_session->phase == protocol::SessionPhase::ready;
        })) << daemon.output();
        ASSERT_TRUE(screen->send_line(R"({"type":"next"})"));
        auto ready = party_where(*screen, [](const auto& p) {
            // Both conditions must hold in one party, since this snapshot is the reference for the
            // log and the playlist later on. A game has to be running for the first refusal below
            // to have its reason.
            return p.update_ready == "9.1" && p.active_session && p.active_session->phase == protocol::SessionPhase::running;
        });
        ASSERT_TRUE(ready) << daemon.output();
        // A game is on: the update waits until the lobby is in front.
        ASSERT_TRUE(lobby.send_line(R"({"type":"apply_update"})"));
        EXPECT_EQ(next_error(lobby), "finish the current game before updating");
        auto lobby_record = record_of(records, "lobby");
        ASSERT_TRUE(lobby_record);
        // The file tells the daemon which process is in front. It did not exist until now, and the
        // lobby's request was refused; with the lobby's pid in it the same request goes through
        // further down, although g1's session has not been ended.
        std::ofstream(front) << lobby_record->pid;
        // Taken from the party seen before the refused requests. That the resume file holds an
        // equal log therefore also shows that neither the refusals nor the restart wrote a line to
        // it.
        log_before = ready->activity;
        playlist_before = ready->playlist;
        ASSERT_TRUE(screen->send_line(R"({"type":"apply_update"})"));
        // The lobby is already in front here, so the running game is no longer a reason to refuse.
        // What is left is the sender: an overlay may not apply an update.
        EXPECT_EQ(next_error(*screen), "only the lobby can apply an update");

        // Collected while the daemon lives, because its children cannot be looked up by its pid
        // once it has gone. The lobby and g1 are added by their own pids since they run below
        // wrappers. g2 is not the daemon's process; the test started it and waits for it itself.
        children = platform::living_children(daemon.child().pid());
        children.push_back(lobby_record->pid);
        children.push_back(g1->pid);
        ASSERT_TRUE(lobby.send_line(R"({"type":"apply_update"})"));
        EXPECT_EQ(daemon.wait_exit(), 0) << daemon.errors();
        EXPECT_NE(daemon.output().find("INFO velvary_daemon: restarting into a host update; party saved"),
                  std::string::npos);
        EXPECT_EQ(daemon.errors(), "");
        // The daemon must take its launches with it. One left running would still be there beside
        // the copy that the next daemon starts.
        for (int pid : children) EXPECT_TRUE(gone(pid)) << pid;
        (void)g2->wait();
    }

    // The resume file: compact, owner only, the party and its room log, no next lobby.
    struct stat info{};
    ASSERT_EQ(::stat(hand_off.resume.c_str(), &info), 0);
    // The mode also holds the file's type, so it is masked down to the permission bits: read and
    // write for the owner and nothing for others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const std::string text = read_file(hand_off.resume);
    auto resume = protocol::read_resume_text(text);
    ASSERT_TRUE(resume);
    // The text is read and written again and must come out byte for byte the same. Extra spaces,
    // or a field that reading drops, would make the two differ.
    EXPECT_TRUE(text == protocol::write_resume_text(*resume)) << "written compact";
    EXPECT_TRUE(text.ends_with(R"(,"web":null})")) << "no next lobby";
    EXPECT_EQ(resume->party.activity, log_before);
    for (const auto& entry : fs::directory_iterator(dir.path)) {
        // Any other name with this beginning, such as a temporary file beside the real one, would
        // mean that the save did not clean up after itself.
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(!name.starts_with("resume") || name == "resume.json") << "left behind: " << name;
    }

    // The launcher applied the update and starts the daemon again.
    fs::remove(hand_off.ready);
    // The records of the first daemon's launches have to go. They name the same games, so
    // record_of would find them at once and the checks at the end would pass without a new launch.
    fs::remove_all(records);
    fs::create_directory(records);
    // A log of its own, so the port read is the new daemon's.
    fs::create_directory(dir.path / "second");
    // The environment is the same as before, so this daemon finds the resume file under the path
    // where the first one wrote it.
    DaemonProcess daemon(dir.path / "second", {env});
    auto port = daemon.wait_port();
    ASSERT_TRUE(port) << daemon.errors();
    auto screen = overlay(*port);
    ASSERT_TRUE(screen);
    auto restored = next_party(*screen);
    ASSERT_TRUE(restored) << daemon.output() << daemon.errors();
    // The file is used up by the restore, so a later start does not bring this party back once
    // more.
    EXPECT_FALSE(fs::exists(hand_off.resume));
    EXPECT_EQ(names_of(*restored), (std::vector<std::string>{"Ada", "Bo"}));
    EXPECT_EQ(restored->activity, log_before) << "the restore writes no lines of its own";
    auto games_of = [](const protocol::PlaylistSnapshot& playlist) {
        std::vector<std::string> games;
        for (const auto& e : playlist.entries) games.push_back(e.game);
        return games;
    };
    // The party carries the games still to come after the one being played.
    ASSERT_TRUE(playlist_before.current);
    // `current` is an index into the entries, checked just above because it is dereferenced here.
    // With g1 at index 0 and g2 behind it, begin() + 0 + 1 leaves only g2: the game being played
    // is not carried over.
    const auto before = games_of(playlist_before);
    const std::vector<std::string> to_come(before.begin() + static_cast<std::ptrdiff_t>(*playlist_before.current) + 1,
                                           before.end());
    EXPECT_EQ(games_of(restored->playlist), to_come);
    ASSERT_FALSE(to_come.empty());
    EXPECT_EQ(restored->update_ready, std::nullopt);
    EXPECT_NE(daemon.output().find("INFO velvary_daemon: party restored after update players=2"), std::string::npos);

    ASSERT_TRUE(screen->send_line(R"({"type":"join_party","name":"Cy"})"));
    auto later = party_where(*screen, [](const auto& p) { return p.players.size() == 3; });
    ASSERT_TRUE(later);
    ASSERT_EQ(later->activity.size(), log_before.size() + 1);
    // The ids must go on from the restored log instead of starting again. If the carried lines end
    // at id 5, Cy's line gets 6; a counter that began anew would give out an id that a restored
    // line already has.
    std::uint64_t highest = 0;
    for (const auto& e : log_before) highest = std::max(highest, e.id);
    EXPECT_EQ(later->activity.back().id, highest + 1);
    EXPECT_EQ(later->activity.back().text, "Cy joined");
    // The lobby and the next game are launched for the restored party.
    EXPECT_TRUE(record_of(records, "lobby"));
    EXPECT_TRUE(record_of(records, to_come.front()));
}

TEST(UpdateRestart, TheLobbyIsKnownBeforeTheCarriedPartyIsRestored) {
    // A carried party with nothing left to play gets suggestions from the
    // shelf as it is restored; the lobby must not be one of them, or it
    // would enter the playlist and be warmed as a game.
    TempDir dir;
    auto records = dir.path / "records";
    HandOff hand_off(dir.path);
    // Written before the daemon starts, since the party is restored at startup. It has players and
    // seats but no playlist, which is the case where suggestions are made. The room log is missing
    // too, and the file must still be accepted.
    std::ofstream(hand_off.resume)
        << R"({"party":{"players":[{"id":"00000000-0000-4000-8000-0000000000aa","name":"Ada"}],"seats":[]},"web":null})";
    DaemonProcess daemon(dir.path, {lobby_only(dir.path, records, hand_off.env())});
    auto port = daemon.wait_port();
    ASSERT_TRUE(port) << daemon.errors();
    auto screen = overlay(*port);
    ASSERT_TRUE(screen);
    auto restored = next_party(*screen);
    ASSERT_TRUE(restored) << daemon.output() << daemon.errors();
    EXPECT_EQ(names_of(*restored), (std::vector<std::string>{"Ada"}));
    // The lobby is the only game on this shelf, so there is nothing else to suggest, and an empty
    // playlist passes.
    for (const auto& entry : restored->playlist.entries) EXPECT_NE(entry.game, "lobby");
    // The lobby's own launch is the only one.
    auto lobby = lobby_client(*port, records);
    auto welcome = lobby.read_line(10000ms);
    ASSERT_TRUE(welcome);
    EXPECT_TRUE(welcome->starts_with(R"({"type":"welcome")")) << *welcome;
    // Each launch leaves a record of its own whose name begins with the game's id. A lobby warmed
    // as a game as well would leave a second one, so the files are counted instead of asking
    // record_of, which is content with one.
    int launched = 0;
    for (const auto& entry : fs::directory_iterator(records)) {
        if (entry.path().extension() == ".record" && entry.path().filename().string().starts_with("lobby-")) ++launched;
    }
    EXPECT_EQ(launched, 1);
}

TEST(UpdateRestart, NothingHappensWhileNoUpdateIsReady) {
    TempDir dir;
    auto records = dir.path / "records";
    HandOff hand_off(dir.path);
    DaemonProcess daemon(dir.path, {lobby_only(dir.path, records, hand_off.env())});
    auto port = daemon.wait_port();
    ASSERT_TRUE(port) << daemon.errors();
    auto lobby = lobby_client(*port, records);
    ASSERT_TRUE(lobby.send_line(R"({"type":"apply_update"})"));
    EXPECT_EQ(next_error(lobby), "no update is ready");
    // No exit status within 300 ms means that the daemon is still running. The short wait gives a
    // mistaken restart the time to show itself.
    EXPECT_FALSE(daemon.wait_exit(300ms).has_value());
    EXPECT_FALSE(fs::exists(hand_off.resume));
}

// A restart whose resume file cannot be written is refused: the lobby is
// told, the host reads why in the log, and the evening goes on.
TEST(UpdateRestart, AnUpdateWhosePartyCannotBeSavedIsRefusedAndLogged) {
    TempDir dir;
    auto records = dir.path / "records";
    HandOff hand_off(dir.path);
    // The file's folder is never created, so it cannot be written. The path is changed before
    // env() is called, so the daemon is given this one.
    hand_off.resume = dir.path / "missing" / "resume.json";
    DaemonProcess daemon(dir.path, {lobby_only(dir.path, records, hand_off.env())});
    auto port = daemon.wait_port();
    ASSERT_TRUE(port) << daemon.errors();
    auto lobby = lobby_client(*port, records);
    std::ofstream(hand_off.ready) << R"({"version":"9.1"})";
    // The file appears while the daemon runs, and the daemon has to notice it by itself. Asking
    // before this log line would be answered with "no update is ready", and the save would not be
    // tried.
    ASSERT_TRUE(wait_until([&] { return daemon.output().find("host update readiness changed") != std::string::npos; },
                           60s))
        << daemon.output();
    // Only the lobby is on the shelf, so no game is on that could hold the update back, and the
    // request gets as far as the save.
    ASSERT_TRUE(lobby.send_line(R"({"type":"apply_update"})"));
    const auto error = next_error(lobby);
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->starts_with("could not save the party: ")) << *error;
    EXPECT_NE(daemon.output().find("WARN velvary_daemon: restart refused: the party could not be saved error="),
              std::string::npos)
        << daemon.output();
    EXPECT_FALSE(daemon.wait_exit(300ms).has_value());
}

TEST(UpdateRestart, WithoutTheHandOffTheHostCannotUpdateItself) {
    TempDir dir;
    auto records = dir.path / "records";
    // Started without any hand-off path, so the daemon has nowhere to leave a party for the next
    // one. Updating and switching lobbies both depend on that and are both refused.
    DaemonProcess daemon(dir.path, {lobby_only(dir.path, records)});
    auto port = daemon.wait_port();
    ASSERT_TRUE(port) << daemon.errors();
    auto lobby = lobby_client(*port, records);
    ASSERT_TRUE(lobby.send_line(R"({"type":"apply_update"})"));
    EXPECT_EQ(next_error(lobby), "this host cannot update itself");
    // No lobby called "other" exists here, yet the answer is about the host: whether it can switch
    // at all is settled before the id is looked up.
    ASSERT_TRUE(lobby.send_line(R"({"type":"switch_lobby","lobby":"other"})"));
    EXPECT_EQ(next_error(lobby), "this host cannot switch lobbies");
    EXPECT_FALSE(daemon.wait_exit(300ms).has_value());
}

// A lobby list entry that launches fake-game with the lobby protocol.
std::string lobby_entry(const std::string& id, const std::string& title) {
    // FAKE_GAME_PATH has to be a string literal, because it is joined to the raw strings on both
    // sides of it by standing next to them. The id and the title are put in unescaped.
    return R"({"id":")" + id + R"(","title":")" + title + R"(","launch":{"command":")" FAKE_GAME_PATH
           R"(","args":["--hang"],"env":{"VELVARY_LOBBY_API":"1"}}})";
}

TEST(LobbySwitch, TheChoiceIsRecordedAndTheDaemonRestartsIntoIt) {
    TempDir dir;
    auto records = dir.path / "records";
    fs::create_directory(records);
    HandOff hand_off(dir.path);
    // The shelf holds only "couch"; "other" comes from the bundled list alone. The choices checked
    // below therefore show that lobbies beyond the shelf are offered, and that "couch", which is
    // in both, is offered once.
    auto shelf = write_shelf(dir.path, "[" + lobby_entry("couch", "Couch") + "]");
    const fs::path bundled = dir.path / "bundled-lobbies.json";
    const fs::path local = dir.path / "local-games.json";
    const fs::path selected = dir.path / "selected-lobby.json";
    std::ofstream(bundled) << "[" << lobby_entry("couch", "Couch") << "," << lobby_entry("other", "Other")
                           << "]";
    std::ofstream(local) << "[]";
    auto env = hand_off.env();
    env.insert(env.end(), {{"VELVARY_LIBRARY", shelf.string()},
                           {"VELVARY_LOBBY_GAME", "couch"},
                           {"VELVARY_BUNDLED_LOBBIES", bundled.string()},
                           {"VELVARY_LOCAL_GAMES", local.string()},
                           {"VELVARY_LOBBY_CONFIG", selected.string()},
                           {"VELVARY_TEST_FAKE_GAME_DIR", records.string()}});
    DaemonProcess daemon(dir.path, {env});
    auto port = daemon.wait_port();
    ASSERT_TRUE(port) << daemon.errors();
    auto screen = overlay(*port);
    ASSERT_TRUE(screen);
    auto party = next_party(*screen);
    ASSERT_TRUE(party);
    // The last value of a choice marks the lobby in use, here the one named by VELVARY_LOBBY_GAME.
    EXPECT_EQ(party->lobbies, (std::vector<protocol::LobbyChoice>{{"couch", "Couch", true},
                                                                   {"other", "Other", false}}));

    // The current lobby is no switch at all: nothing is answered, nothing saved.
    ASSERT_TRUE(screen->send_line(R"({"type":"switch_lobby","lobby":"couch"})"));
    // Sent right behind the switch to "couch". Lines from one connection are taken in order, so if
    // that switch had been answered with an error, it would be read here first in place of the one
    // about "missing".
    ASSERT_TRUE(screen->send_line(R"({"type":"switch_lobby","lobby":"missing"})"));
    EXPECT_EQ(next_error(*screen), "that lobby is not installed");
    EXPECT_FALSE(fs::exists(selected));
    EXPECT_FALSE(fs::exists(hand_off.resume));

    // Unlike an update, a switch may be asked for by the overlay, and it needs no ready file.
    ASSERT_TRUE(screen->send_line(R"({"type":"switch_lobby","lobby":"other"})"));
    EXPECT_EQ(daemon.wait_exit(), 0) << daemon.errors();
    // The choice is left in two places: the selection file, and the resume file next to the party
    // it is carried with.
    EXPECT_EQ(read_file(selected), R"({"id":"other"})");
    auto resume = protocol::read_resume_text(read_file(hand_off.resume));
    ASSERT_TRUE(resume);
    EXPECT_EQ(resume->lobby, "other");
    EXPECT_NE(daemon.output().find("INFO velvary_daemon: restarting into another lobby; party saved lobby=other"),
              std::string::npos)
        << daemon.output();
}

TEST(DesktopStart, ALobbyThatCannotBeLaunchedEndsTheDaemonWithAnError) {
    struct Case {
        const char* what;
        std::string shelf;
    };
    // One lobby has nothing to launch and the other names a program that does not exist. The two
    // fail at different points but must end in the same exit status, error text and log line.
    const std::vector<Case> cases = {
        {"no launch spec", R"([{"id":"lobby","title":"Lobby"}])"},
        {"missing program", R"([{"id":"lobby","title":"Lobby","launch":{"command":"/nonexistent/lobby"}}])"},
    };
    for (const auto& c : cases) {
        // Each case gets a folder of its own, so neither sees the other's shelf or log.
        TempDir dir;
        auto shelf = write_shelf(dir.path, c.shelf);
        DaemonProcess daemon(dir.path, {{{"VELVARY_LIBRARY", shelf.string()}, {"VELVARY_EXIT_WITH_LOBBY", "1"}}});
        EXPECT_EQ(daemon.wait_exit(), 1) << c.what << daemon.output();
        EXPECT_EQ(daemon.errors(), "Error: other error: the lobby 'lobby' could not be launched\n") << c.what;
        EXPECT_NE(daemon.output().find("ERROR velvary_daemon: the lobby could not be launched; ending the evening game=lobby"),
                  std::string::npos)
            << c.what << daemon.output();
    }
}

TEST(LobbyWatchdogFlow, ALobbyThatKeepsExitingIsRelaunchedThreeTimesThenRecovered) {
    // The recovery page goes through the launcher's request file, or, with
    // no launcher, to xdg-open (the test's stand-in logs what it is given).
    for (const bool through_launcher : {true, false}) {
        SCOPED_TRACE(through_launcher ? "through the launcher" : "opened by the daemon");
        TempDir dir;
        auto records = dir.path / "records";
        fs::create_directory(records);
        auto shelf = write_shelf(dir.path, "[" + fake_game_entry("lobby", {"--exit-early=0"}, R"("VELVARY_LOBBY_API":"1")") + "]");
        const fs::path browser = dir.path / "onboarding-browser.txt";
        // The recovery page is on the port the web server bound.
        const std::uint16_t web_port = free_loopback_port();
        const std::string recovery = "http://127.0.0.1:" + std::to_string(web_port) + "/host/lobby?recovery=1";
        std::vector<std::pair<std::string, std::string>> env = {{"VELVARY_LIBRARY", shelf.string()},
                                                                {"VELVARY_WEB", ""},
                                                                {"VELVARY_TEST_WEB_PORT", std::to_string(web_port)},
                                                                {"VELVARY_TEST_FAKE_GAME_DIR", records.string()}};
        // The one setting in which the two rounds differ. With it the address is written to the
        // request file; without it the daemon opens the page itself.
        if (through_launcher) env.emplace_back("VELVARY_BROWSER_REQUEST", browser.string());
        DaemonProcess daemon(dir.path, {env});
        auto port = daemon.wait_port();
        ASSERT_TRUE(port) << daemon.errors();
        auto screen = overlay(*port);
        ASSERT_TRUE(screen);
        // The overlay opens when the daemon gives up on relaunching. By then the attempts are
        // over, so the log and the records can be checked without further waiting.
        auto recovered = party_where(*screen, [](const auto& p) { return p.overlay_open; });
        ASSERT_TRUE(recovered) << daemon.output();
        for (int attempt = 1; attempt <= 3; ++attempt) {
            EXPECT_NE(daemon.output().find("WARN velvary_daemon: restarting replacement lobby; party retained attempt=" +
                                           std::to_string(attempt)),
                      std::string::npos)
                << attempt << daemon.output();
        }
        EXPECT_EQ(daemon.output().find("attempt=4"), std::string::npos);
        // The first launch and three relaunches make four records. A fifth would mean that the
        // daemon went on past its limit, even if it logged no fourth attempt.
        EXPECT_EQ(fake_game_records(records).size(), 4u);
        // The host is shown the page where another lobby can be picked.
        if (through_launcher) {
            // Polled because the file may be written after the party that showed the open overlay.
            // The address must be the whole content, with no line break behind it.
            EXPECT_TRUE(wait_until([&] { return read_file(browser) == recovery; }))
                << daemon.output();
        } else {
            // The log holds the address once with a line break behind it, so opening the page
            // twice would not match.
            EXPECT_TRUE(wait_until([&] {
                return read_file(dir.path / "xdg-open.log") == recovery + "\n";
            })) << daemon.output();
            EXPECT_FALSE(fs::exists(browser));
        }
        EXPECT_EQ(daemon.output().find("could not open lobby recovery"), std::string::npos) << daemon.output();
        // Giving up on the lobby does not end the daemon: the party and the overlay stay, which
        // the request below relies on.
        EXPECT_FALSE(daemon.wait_exit(300ms).has_value());

        // The recovery screen may end the evening.
        ASSERT_TRUE(screen->send_line(R"({"type":"quit_party"})"));
        EXPECT_EQ(daemon.wait_exit(), 0) << daemon.errors();
    }
}

// The watchdog relaunches a lobby whose process is gone even when the end of
// its connection has not been recorded yet.
TEST(LobbyRelaunch, ADeadLobbyStillListedAsConnectedIsLaunchedAgain) {
    // Calls the launch and the watch pass directly on a state made by hand, since the moment
    // between a process's end and the end of its connection cannot be hit reliably from outside.
    protocol::GameMeta meta;
    meta.id = "lobby";
    meta.title = "Lobby";
    meta.launch = protocol::LaunchSpec{FAKE_GAME_PATH, {"--exit-early=0"}, std::nullopt, {{"VELVARY_LOBBY_API", "1"}}};
    // The context is never run, so no asynchronous work queued on it gets its turn. The state
    // changes only through the calls made here.
    boost::asio::io_context io;
    DaemonState state({meta}, "127.0.0.1:1", std::nullopt, io.get_executor());
    state.party.lobby_game = "lobby";
    state.party.lobby_api = true;
    ASSERT_TRUE(launch_game(state, "lobby"));
    ASSERT_TRUE(state.processes.pending_launches.contains("lobby"));
    // Its hello moved it to the running games; then the process ended.
    platform::Child first = std::move(state.processes.pending_launches.at("lobby").child);
    state.processes.pending_launches.erase("lobby");
    // Kept for the comparison below, where the relaunched process must be a different one.
    const pid_t first_pid = first.pid();
    // Waits for the end, so the watch pass cannot find the process still alive and leave it be.
    ASSERT_TRUE(first.wait());
    state.processes.running_games.emplace("lobby", std::move(first));
    // The lobby stays listed as connected, in both the games' and the lobbies' lists, although its
    // process is gone. This is the contradiction the watch pass has to settle.
    state.connections.game_connections.emplace("lobby", ConnectionOutbox{});
    state.connections.lobby_connections.insert("lobby");

    // One pass must do all of it: count the restart, launch a new process that waits for its
    // hello, and drop the dead one from all three lists. An old connection entry left in place
    // would stand for a process that has not connected yet.
    EXPECT_EQ(watch_pass(state), false);
    EXPECT_EQ(state.lobby.lobby_restarts, 1);
    ASSERT_TRUE(state.processes.pending_launches.contains("lobby"));
    EXPECT_NE(state.processes.pending_launches.at("lobby").child.pid(), first_pid);
    EXPECT_FALSE(state.connections.game_connections.contains("lobby"));
    EXPECT_FALSE(state.connections.lobby_connections.contains("lobby"));
    EXPECT_FALSE(state.processes.running_games.contains("lobby"));
}

}  // namespace
}  // namespace velvary::daemon::testing
