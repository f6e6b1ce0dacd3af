// Catalogue games installed by the running daemon, end to end: a catalogue
// directory and an install directory, downloads from a loopback HTTPS
// server whose throw-away CA the daemon trusts through SSL_CERT_FILE, the
// published catalogue refreshed from its feed, and the games joining the
// shelf with their launch specs without a restart; then a second run that
// finds them installed.

#include <gtest/gtest.h>

#include <fstream>

#include <openssl/evp.h>

#include "support/daemon_process.hpp"
#include "support/test_support.hpp"
#include "test_server.hpp"
#include "velvary/catalog/entry.hpp"
#include "velvary/platform/own_platform.hpp"
#include "velvary/protocol/hex_text.hpp"
#include "velvary/protocol/messages.hpp"

namespace velvary::daemon::testing {
namespace {

namespace fs = std::filesystem;

// Entries list their download under this key and the playtest message gives its version under it
// as well, so the daemon looks both up for the platform it runs on.
const std::string kOwnPlatform{platform::own_platform_key};
using namespace std::chrono_literals;
using installer::test::Response;
using installer::test::TestServer;

// OpenSSL sets size to the bytes it wrote, 32 for SHA-256, and just those are turned into 64 hex
// digits; the rest of the buffer is left uninitialised. The result serves both as the checksum in
// an entry and as the name of the directory the build is installed in.
std::string sha256_hex(std::string_view bytes) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), out, &size, EVP_sha256(), nullptr);
    return protocol::hex_text(std::span<const std::uint8_t>(out, size));
}

// Names no entrypoint, and the tests then expect the program under the last part of the address:
// /dl/quiz-test.exe is installed as quiz-test.exe. The title and the player numbers 2, 8 and 4
// come back in what the shelf is expected to show, so changing them here breaks those checks.
catalog::CatalogEntry game_entry(const std::string& id, const std::string& url, const std::string& sha256) {
    catalog::CatalogEntry e;
    e.id = id;
    e.title = "Title of " + id;
    e.players = {2, 8, 4, catalog::PlayWith::controller, std::nullopt};
    e.integration.level = catalog::IntegrationLevel::planned;
    catalog::Download d;
    d.url = url;
    d.sha256 = sha256;
    e.downloads.emplace(kOwnPlatform, d);
    return e;
}

// Creates the parent directories first, because opening a stream does not. Binary mode keeps the
// bytes as given, and the temporary stream is closed at the end of its statement, so the file is
// complete before a daemon starts reading it.
void write_text(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Reads party messages until one satisfies `done`; the last one read.
std::optional<protocol::PartySnapshot> party_until(LineClient& client,
                                                   const std::function<bool(const protocol::PartySnapshot&)>& done) {
    // Gives nothing back once a read yields no line. The 30 s apply to each line and not to the
    // whole wait, so a daemon that keeps sending other messages keeps this loop going.
    for (;;) {
        auto line = client.read_line(30s);
        if (!line) return std::nullopt;
        auto message = protocol::parse_server_message(*line);
        // A line the parser cannot read is skipped and does not end the wait.
        if (!message) continue;
        // Points into the message of this round and stays null for messages that carry no party.
        // The snapshot is copied on return, before that message goes away.
        const protocol::PartySnapshot* party = nullptr;
        if (auto* welcome = std::get_if<protocol::server::Welcome>(&*message)) party = &welcome->party;
        if (auto* state = std::get_if<protocol::server::PartyState>(&*message)) party = &state->party;
        if (party && done(*party)) return *party;
    }
}

// The result points into the given snapshot, so it is valid while that snapshot lives unchanged.
// It is null for a game that is not on the shelf, which is why callers assert on it before reading
// its fields.
const protocol::GameMeta* shelf_game(const protocol::PartySnapshot& party, const std::string& id) {
    for (const auto& g : party.library)
        if (g.id == id) return &g;
    return nullptr;
}

// Looks at the install reports and not at the shelf. A game without a report, or with one in
// another state, counts as not installed, even if the shelf lists it.
bool installed(const protocol::PartySnapshot& party, const std::string& id) {
    for (const auto& s : party.installs)
        if (s.game == id && s.state == protocol::InstallState::installed) return true;
    return false;
}

// The quiz comes from the catalogue directory and the race from the feed alone, so the first run
// covers both sources. The second daemon shares the install directory and the stored catalogue
// with the first but has its own working directory.
TEST(CatalogInstallsFlow, GamesInstallInTheBackgroundAndJoinTheShelf) {
    TempDir dir;
    const auto tls = installer::test::make_tls_material();
    write_text(dir.path / "ca.pem", tls.ca_pem);
    TestServer server(&tls);
    // The two bodies differ, so their checksums do too, and a mix-up of the builds would show in
    // the paths and the file contents.
    const std::string quiz = "MZ-quiz-build";
    const std::string race = "MZ-race-build";
    server.serve("/dl/quiz.exe", Response{.body = quiz});
    server.serve("/dl/race.exe", Response{.body = race});
    const fs::path catalog_dir = dir.path / "catalog";
    write_text(catalog_dir / "quiz.json", game_entry("quiz", server.url("/dl/quiz.exe"), sha256_hex(quiz)).to_json());
    // The feed adds a game the package does not list.
    std::string games;
    const std::vector<catalog::CatalogEntry> published_games = {
        game_entry("race", server.url("/dl/race.exe"), sha256_hex(race))};
    catalog::write_catalog_entries_json(published_games, games);
    // The text is kept because it is both served and later compared with the stored file, down to
    // the final line break.
    const std::string feed = R"({"schema":1,"revision":")" + std::string(64, 'e') + R"(","games":)" + games + "}\n";
    server.serve("/v1/game-catalog", Response{.body = feed});
    const fs::path install_dir = dir.path / "games";
    // The test does not create the data directory, so storing the feed there is left to the daemon
    // from the directory onwards.
    const fs::path published = dir.path / "data" / "published-catalog.json";
    auto shelf = write_shelf(dir.path, R"([{"id":"host-game","title":"Host game"}])");

    const std::vector<std::pair<std::string, std::string>> env = {
        {"VELVARY_LIBRARY", shelf.string()},
        {"VELVARY_NO_LOBBY_WATCH", ""},
        {"VELVARY_TEST_NO_CONTROLLERS", ""},
        {"VELVARY_NO_MUSIC", ""},
        {"VELVARY_CATALOG", catalog_dir.string()},
        {"VELVARY_INSTALL_DIR", install_dir.string()},
        {"VELVARY_PUBLISHED_CATALOG", published.string()},
        {"VELVARY_CATALOG_FEED", server.url("/v1/game-catalog")},
        {"SSL_CERT_FILE", (dir.path / "ca.pem").string()},
    };
    // A build lives under the install directory, then its game id, then its checksum, so two
    // builds of one game do not share a directory.
    const fs::path quiz_dir = install_dir / "quiz" / sha256_hex(quiz);
    const fs::path race_dir = install_dir / "race" / sha256_hex(race);
    {
        fs::create_directories(dir.path / "first");
        // Port 0 lets the system pick a free port, so test runs do not collide; wait_port then
        // tells which one it was.
        DaemonProcess daemon(dir.path / "first", {env, {"127.0.0.1:0"}, false, true});
        auto port = daemon.wait_port();
        ASSERT_TRUE(port) << daemon.errors();
        auto client = LineClient::connect(*port);
        ASSERT_TRUE(client);
        ASSERT_TRUE(client->send_overlay_hello());
        // The installs run in the background and may finish in either order, so the wait ends at
        // the first snapshot that reports both.
        auto party = party_until(*client, [](const auto& p) { return installed(p, "quiz") && installed(p, "race"); });
        ASSERT_TRUE(party) << daemon.output();
        // Each joined the shelf before its installed report reached the party.
        const auto* on_shelf = shelf_game(*party, "quiz");
        ASSERT_NE(on_shelf, nullptr) << daemon.output();
        EXPECT_EQ(on_shelf->title, "Title of quiz");
        // Built from the entry's numbers: minimum 2, maximum 8 and 4 in brackets, with an en dash
        // between the first two.
        EXPECT_EQ(on_shelf->players, "2\u20138 (4)");
        // The program is given by its full path and runs with its version directory as the working
        // directory; the entry asked for nothing else.
        EXPECT_EQ(on_shelf->launch,
                  (protocol::LaunchSpec{(quiz_dir / "quiz.exe").string(), {}, quiz_dir.string(), {}}));
        ASSERT_NE(shelf_game(*party, "race"), nullptr) << daemon.output();
        EXPECT_EQ(shelf_game(*party, "race")->launch->command, (race_dir / "race.exe").string());
        // The library file's game keeps the first place although two games have joined since.
        EXPECT_EQ(party->library.front().id, "host-game");
        EXPECT_EQ(read_file(quiz_dir / "quiz.exe"), quiz);
        // The feed's body is stored byte for byte.
        EXPECT_EQ(read_file(published), feed);

        const std::string out = daemon.output();
        // The daemon logs two different lines for a game joining the shelf: one for a build
        // installed during this run and one for a build found at start-up. The first run must show
        // the former for both games and the latter for none.
        EXPECT_NE(out.find("INFO velvary_daemon: Published game catalog refreshed\n"), std::string::npos) << out;
        EXPECT_NE(out.find("INFO velvary_installer: prewarming eligible games count="), std::string::npos) << out;
        EXPECT_NE(out.find("INFO velvary_daemon: background install joined the shelf game=quiz\n"), std::string::npos) << out;
        EXPECT_NE(out.find("INFO velvary_daemon: background install joined the shelf game=race\n"), std::string::npos) << out;
        EXPECT_EQ(out.find("catalogue install joined the shelf"), std::string::npos) << out;

    }
    // Read after the first daemon has gone out of scope, then compared once the second has gone
    // too. The test asks for no further download and leaves open how many requests the first run
    // made.
    const int downloads = server.requests("/dl/quiz.exe");
    {
        // A second run finds both installed: they are on the shelf at once
        // and nothing is downloaded again.
        auto without_feed = env;
        // Without the feed's address this run can know the race just from what the first run left
        // on disk, the stored catalogue and the installed build.
        without_feed.erase(std::remove_if(without_feed.begin(), without_feed.end(),
                                          [](const auto& kv) { return kv.first == "VELVARY_CATALOG_FEED"; }),
                           without_feed.end());
        fs::create_directories(dir.path / "second");
        DaemonProcess daemon(dir.path / "second", {without_feed, {"127.0.0.1:0"}, false, true});
        auto port = daemon.wait_port();
        ASSERT_TRUE(port) << daemon.errors();
        auto client = LineClient::connect(*port);
        ASSERT_TRUE(client);
        ASSERT_TRUE(client->send_overlay_hello());
        // Accepts the first party message whatever it holds, so a game that joined later than that
        // would fail the checks below.
        auto welcome = party_until(*client, [](const auto&) { return true; });
        ASSERT_TRUE(welcome);
        ASSERT_NE(shelf_game(*welcome, "quiz"), nullptr) << daemon.output();
        EXPECT_EQ(shelf_game(*welcome, "quiz")->launch->cwd, quiz_dir.string());
        ASSERT_NE(shelf_game(*welcome, "race"), nullptr) << daemon.output();
        const std::string out = daemon.output();
        // The start-up line also names the executable, which shows that the build found is the one
        // in the checksum's directory.
        EXPECT_NE(out.find("INFO velvary_daemon: catalogue install joined the shelf game=quiz executable=" +
                           (quiz_dir / "quiz.exe").string() + "\n"),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("INFO velvary_daemon: catalogue install joined the shelf game=race executable=" +
                           (race_dir / "race.exe").string() + "\n"),
                  std::string::npos)
            << out;
    }
    EXPECT_EQ(server.requests("/dl/quiz.exe"), downloads);
}

// Separates what a shelf entry says from what it starts. The current entry and the build on disk
// belong to different revisions, and the expectations take the title, tagline and players from the
// one and the launch paths from the other.
TEST(CatalogInstallsFlow, AnOlderBuildJoinsTheShelfAsTheCurrentEntry) {
    TempDir dir;
    const auto tls = installer::test::make_tls_material();
    write_text(dir.path / "ca.pem", tls.ca_pem);
    // The catalogue has moved on to a build nobody serves yet; the one from
    // an earlier revision is still installed.
    TestServer server(&tls);
    const fs::path catalog_dir = dir.path / "catalog";
    // Nothing is served under this address, so the new build cannot be installed during the test
    // and the old one remains the one that can start.
    auto current = game_entry("quiz", server.url("/dl/quiz.exe"), sha256_hex("MZ-new"));
    current.title = "Quiz Night";
    current.tagline = "Now with buzzers";
    current.players = {3, 12, 6, catalog::PlayWith::controller, std::nullopt};
    write_text(catalog_dir / "quiz.json", current.to_json());
    // The saved entry keeps the default players and has another title, so text taken from it by
    // mistake would be seen.
    auto earlier = game_entry("quiz", server.url("/dl/quiz.exe"), sha256_hex("MZ-old"));
    earlier.title = "Old Quiz";
    const fs::path install_dir = dir.path / "games";
    const fs::path old_dir = install_dir / "quiz" / sha256_hex("MZ-old");
    // Plants by hand what an earlier run would have left: the build, a record of its checksum and
    // address, and the entry of that time. The directory name, the file and the record all go by
    // the checksum of "MZ-old" and have to agree.
    write_text(old_dir / "quiz.exe", "MZ-old");
    write_text(old_dir / ".velvary-install.json",
               R"({"sha256":")" + sha256_hex("MZ-old") + R"(","url":")" + server.url("/dl/quiz.exe") + R"("})");
    write_text(old_dir / ".velvary-entry.json", earlier.to_json());
    auto shelf = write_shelf(dir.path, R"([{"id":"host-game","title":"Host game"}])");
    DaemonProcess daemon(dir.path, {{{"VELVARY_LIBRARY", shelf.string()},
                                     {"VELVARY_NO_LOBBY_WATCH", ""},
                                     {"VELVARY_TEST_NO_CONTROLLERS", ""},
                                     {"VELVARY_NO_MUSIC", ""},
                                     {"VELVARY_CATALOG", catalog_dir.string()},
                                     {"VELVARY_INSTALL_DIR", install_dir.string()},
                                     {"SSL_CERT_FILE", (dir.path / "ca.pem").string()}},
                                    {"127.0.0.1:0"},
                                    false,
                                    true});
    auto port = daemon.wait_port();
    ASSERT_TRUE(port) << daemon.errors();
    auto client = LineClient::connect(*port);
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->send_overlay_hello());
    auto welcome = party_until(*client, [](const auto&) { return true; });
    ASSERT_TRUE(welcome);
    const auto* quiz = shelf_game(*welcome, "quiz");
    ASSERT_NE(quiz, nullptr) << daemon.output();
    // What the room sees is the catalogue's word on the game today; what
    // starts is the build on disk.
    EXPECT_EQ(quiz->title, "Quiz Night");
    EXPECT_EQ(quiz->tagline, std::optional<std::string>("Now with buzzers"));
    // The players 3, 12 and 6 appear twice: as one text, and as separate minimum and maximum
    // numbers. The saved entry would have given 2, 8 and 4.
    EXPECT_EQ(quiz->players, std::optional<std::string>("3\u201312 (6)"));
    EXPECT_EQ(quiz->min_players, std::optional<std::uint8_t>(3));
    EXPECT_EQ(quiz->max_players, std::optional<std::uint8_t>(12));
    // Stops the test here if there is no launch, since the next checks read through it.
    ASSERT_TRUE(quiz->launch);
    // The current entry's checksum would lead to a directory that does not exist; the path has to
    // follow the build that is installed.
    EXPECT_EQ(quiz->launch->command, (old_dir / "quiz.exe").string());
    EXPECT_EQ(quiz->launch->cwd, std::optional<std::string>(old_dir.string()));
    EXPECT_NE(daemon.output().find("INFO velvary_daemon: catalogue install joined the shelf game=quiz executable=" +
                                   (old_dir / "quiz.exe").string() + "\n"),
              std::string::npos)
        << daemon.output();
}

// The server does offer the build, so a daemon that tried to install it would succeed. That makes
// the missing game and the request count of zero a result of the switch and not of a failed
// download.
TEST(CatalogInstallsFlow, NoPrewarmInstallsNothing) {
    TempDir dir;
    const auto tls = installer::test::make_tls_material();
    write_text(dir.path / "ca.pem", tls.ca_pem);
    TestServer server(&tls);
    server.serve("/dl/quiz.exe", Response{.body = "MZ"});
    const fs::path catalog_dir = dir.path / "catalog";
    write_text(catalog_dir / "quiz.json", game_entry("quiz", server.url("/dl/quiz.exe"), sha256_hex("MZ")).to_json());
    // Installed in an earlier run: without prewarming it stays off the shelf.
    const fs::path version = dir.path / "games" / "quiz" / sha256_hex("MZ");
    // The file matches the checksum in the catalogue entry, so the build is current and its age is
    // no reason for leaving it out.
    write_text(version / "quiz.exe", "MZ");
    write_text(version / ".velvary-install.json",
               R"({"sha256":")" + sha256_hex("MZ") + R"(","url":")" + server.url("/dl/quiz.exe") + R"("})");
    auto shelf = write_shelf(dir.path, R"([{"id":"host-game","title":"Host game"}])");
    DaemonProcess daemon(dir.path, {{{"VELVARY_LIBRARY", shelf.string()},
                                     {"VELVARY_NO_LOBBY_WATCH", ""},
                                     {"VELVARY_TEST_NO_CONTROLLERS", ""},
                                     {"VELVARY_NO_MUSIC", ""},
                                     {"VELVARY_NO_PREWARM", ""},
                                     {"VELVARY_CATALOG", catalog_dir.string()},
                                     {"VELVARY_INSTALL_DIR", (dir.path / "games").string()},
                                     {"SSL_CERT_FILE", (dir.path / "ca.pem").string()}},
                                    {"127.0.0.1:0"},
                                    false,
                                    true});
    auto port = daemon.wait_port();
    ASSERT_TRUE(port) << daemon.errors();
    auto client = LineClient::connect(*port);
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->send_overlay_hello());
    auto welcome = party_until(*client, [](const auto&) { return true; });
    ASSERT_TRUE(welcome);
    EXPECT_EQ(shelf_game(*welcome, "quiz"), nullptr);
    EXPECT_EQ(server.requests("/dl/quiz.exe"), 0);
    // Searches the whole output for the word, so any line mentioning it fails the test, including
    // the "prewarming eligible games" line that the first test expects.
    EXPECT_EQ(daemon.output().find("prewarm"), std::string::npos) << daemon.output();
}

// Covers one report with two builds, of which the first is refused and the second replaces a game
// already on the shelf. The refused one stands first, so the test also shows that it does not keep
// the next from being installed.
TEST(CatalogInstallsFlow, PlaytestBuildsInstallApartAndJoinTheShelf) {
    TempDir dir;
    const auto tls = installer::test::make_tls_material();
    write_text(dir.path / "ca.pem", tls.ca_pem);
    TestServer server(&tls);
    // Both addresses serve the same bytes with the same checksum. The builds differ in their entry
    // file, so that is what the refusal has to rest on.
    const std::string build = "MZ-test-build";
    server.serve("/dl/quiz-test.exe", Response{.body = build});
    server.serve("/dl/sneaky.exe", Response{.body = build});
    const fs::path install_dir = dir.path / "games";
    auto shelf = write_shelf(dir.path, R"([{"id":"quiz","title":"Released quiz","launch":{"command":"/opt/quiz"}}])");
    // The catalogue directory named here is not created, so the shelf starts with the library
    // file's game alone. The overlay key must equal the token in the hello below, or the link
    // would not count as the web server's.
    DaemonProcess daemon(dir.path, {{{"VELVARY_LIBRARY", shelf.string()},
                                     {"VELVARY_NO_LOBBY_WATCH", ""},
                                     {"VELVARY_TEST_NO_CONTROLLERS", ""},
                                     {"VELVARY_NO_MUSIC", ""},
                                     {"VELVARY_CATALOG", (dir.path / "no-catalog").string()},
                                     {"VELVARY_OVERLAY_KEY", "test-web-key"},
                                     {"VELVARY_INSTALL_DIR", install_dir.string()},
                                     {"SSL_CERT_FILE", (dir.path / "ca.pem").string()}}});
    auto port = daemon.wait_port();
    ASSERT_TRUE(port) << daemon.errors();
    auto client = LineClient::connect(*port);
    ASSERT_TRUE(client);
    // Only the local web server's keyed link reports playtests.
    ASSERT_TRUE(client->send_line(R"({"type":"hello","role":"overlay","token":"test-web-key"})"));
    // Waits for a first party message, which shows the hello was answered, before the playtests
    // are reported.
    ASSERT_TRUE(party_until(*client, [](const auto&) { return true; }));

    auto sneaky = game_entry("sneaky", server.url("/dl/sneaky.exe"), sha256_hex(build));
    // An entry file outside its directory is refused before any download.
    sneaky.downloads.at(kOwnPlatform).entrypoint = "../../../bin/sh";
    const auto quiz = game_entry("quiz", server.url("/dl/quiz-test.exe"), sha256_hex(build));
    // The version stands beside the entry, keyed by platform, and not inside it. The quiz is given
    // one and the other build none.
    ASSERT_TRUE(client->send_line(R"({"type":"playtests","playtests":[{"entry":)" + sneaky.to_json() +
                                  R"(},{"entry":)" + quiz.to_json() + R"(,"versions":{")" + kOwnPlatform + R"(":"1.2"}}]})"));
    auto party = party_until(*client, [](const auto& p) {
        const auto* g = shelf_game(p, "quiz");
        // The id alone would match at once, because the released game has it too. The title
        // changes from "Released quiz" to "Title of quiz" when the test build takes over.
        return g && g->title == "Title of quiz";
    });
    ASSERT_TRUE(party) << daemon.output();
    // Test builds go under .playtests and not directly under the game id, so they stay apart from
    // a released install of the same game.
    const fs::path version = install_dir / ".playtests" / "quiz" / sha256_hex(build);
    const auto* entry = shelf_game(*party, "quiz");
    // The entry has no tagline of its own; this one is made from the version "1.2" in the report.
    EXPECT_EQ(entry->tagline, "Test build 1.2, newer than the store version");
    // The launch now points at the test build, and nothing of the library file's /opt/quiz is left
    // in it.
    EXPECT_EQ(entry->launch, (protocol::LaunchSpec{(version / "quiz-test.exe").string(), {}, version.string(), {}}));
    // In the released game's place.
    EXPECT_EQ(party->library.front().id, "quiz");
    // The wait went by the title alone, so this asks that the same snapshot also carries the
    // install report.
    EXPECT_TRUE(installed(*party, "quiz"));
    // The server had this file ready, so zero requests means the refusal came before the download;
    // the next check shows that no directory was left behind either.
    EXPECT_EQ(server.requests("/dl/sneaky.exe"), 0);
    EXPECT_FALSE(fs::exists(install_dir / ".playtests" / "sneaky"));
    // The refused build counts as a failed install: logged, and so tried
    // again (corrected) by a later announcement rather than "installing" for ever.
    EXPECT_NE(daemon.output().find("WARN velvary_daemon: playtest install failed game=sneaky error=\"the build's entrypoint "
                                   "is not a relative path inside its archive\"\n"),
              std::string::npos)
        << daemon.output();
    // Test builds have a log line of their own, distinct from both lines used for catalogue games.
    EXPECT_NE(daemon.output().find("INFO velvary_daemon: playtest build joined the shelf game=quiz\n"), std::string::npos)
        << daemon.output();
}

}  // namespace
}  // namespace velvary::daemon::testing
