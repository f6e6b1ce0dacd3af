// A game's phone screen on the web server: its files served only from inside
// the declared folder, the phone-screen socket's refusals, and the relay's
// state routing messages between phones and the daemon link.

#include "velvary/protocol/hex_text.hpp"
#include "run_now.hpp"
#include "velvary/local_web/server/companion.hpp"
#include "velvary/local_web/server/phone_files.hpp"
#include "velvary/local_web/server/web_routes.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

namespace velvary::local_web {
namespace {

namespace fs = std::filesystem;

// A folder of its own for one test, made on construction and removed with everything in it on
// destruction. The process id and a random number in the name keep test processes that run side by
// side out of each other's files.
struct TempDir {
    fs::path path;
    TempDir() {
        std::random_device rd;
        path = fs::temp_directory_path() / ("velvary-phone-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
        fs::create_directories(path);
    }
    ~TempDir() {
        // The overload that takes an error code reports a failed removal there instead of
        // throwing. An exception leaving a destructor would end the whole test program.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// Makes the missing parent folders first, so callers can name a nested path directly. The stream
// is a temporary that closes at the end of its statement, so the whole text is in the file when
// this returns.
void write(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

TEST(PhoneFiles, ContentTypesByExactExtension) {
    // Only the text after the last dot counts, and its case matters: archive.tar.gz is looked up
    // as gz, and app.MJS does not match mjs. A name that is nothing but a dot and an extension,
    // such as .png, counts as having none. Whatever is not known gets application/octet-stream.
    const std::pair<const char*, const char*> cases[] = {
        {"index.html", "text/html; charset=utf-8"},
        {"page.htm", "text/html; charset=utf-8"},
        {"app.js", "text/javascript; charset=utf-8"},
        {"app.mjs", "text/javascript; charset=utf-8"},
        {"app.MJS", "application/octet-stream"},
        {"Page.Html", "application/octet-stream"},
        {"font.woff", "application/octet-stream"},
        {"font.woff2", "font/woff2"},
        {"track.mp3", "audio/mpeg"},
        {"pad.apk", "application/vnd.android.package-archive"},
        {"sub/pic.jpeg", "image/jpeg"},
        {".png", "application/octet-stream"},
        {"archive.tar.gz", "application/octet-stream"},
        {"README", "application/octet-stream"},
        {"..", "application/octet-stream"},
        {"dir/", "application/octet-stream"},
    };
    for (const auto& [name, type] : cases) EXPECT_EQ(content_type_for_path(name), type) << name;
}

// The file tree the path tests run against. The served root lies two levels below the temporary
// folder, so there are real files beside and above it that a request could reach if the check
// failed. The member dir has to stay declared before root, whose initializer reads dir.path.
struct PhoneFolder {
    TempDir dir;
    fs::path root = dir.path / "game" / "phone";
    PhoneFolder() {
        write(root / "index.html", "<p>root</p>");
        write(root / "page.html", "page");
        write(root / "a" / "index.html", "<p>a</p>");
        write(root / "b" / "note.txt", "b has no index");
        // A folder that bears the name of an index file: asking for c finds something called
        // index.html there, but it is no regular file and must not be served.
        fs::create_directories(root / "c" / "index.html");
        write(dir.path / "game" / "secret.txt", "outside");
        write(dir.path / "elsewhere" / "x.html", "elsewhere");
        // Three links: one to a file outside the root, one to a folder outside it, and one whose
        // target stays inside. Only the last may be served.
        fs::create_symlink(dir.path / "game" / "secret.txt", root / "leak.txt");
        fs::create_symlink(dir.path / "elsewhere", root / "away");
        fs::create_symlink(root / "page.html", root / "alias.html");
    }
    // The expected paths are canonical because the resolver answers with the link-free path, and
    // the temporary folder may itself be reached through a link. It throws if the path does not
    // exist, so use it only for files the fixture made.
    fs::path canon(const fs::path& p) const { return fs::canonical(p); }
};

TEST(PhoneFiles, ResolvesOnlyRegularFilesInsideTheRoot) {
    PhoneFolder f;
    const std::string root = f.root.string();
    const fs::path index = f.canon(f.root / "index.html");
    // An empty path, or one of slashes alone, means the root folder, and a folder is answered with
    // its index.html. Dot segments are fine as long as the result stays inside the root.
    for (const char* request : {"", "/", "///", "index.html", "a/../index.html", "./index.html"})
        EXPECT_EQ(resolve_phone_file(root, request), index) << request;
    EXPECT_EQ(resolve_phone_file(root, "a"), f.canon(f.root / "a" / "index.html"));
    EXPECT_EQ(resolve_phone_file(root, "/a/"), f.canon(f.root / "a" / "index.html"));
    EXPECT_EQ(resolve_phone_file(root, "a/../page.html"), f.canon(f.root / "page.html"));
    // A link that stays inside is followed to its target.
    EXPECT_EQ(resolve_phone_file(root, "alias.html"), f.canon(f.root / "page.html"));

    // An absolute path to a file that does exist. It is tried as it stands and with one more slash
    // in front, so neither form may replace the root when the two are joined.
    const std::string secret = (f.dir.path / "game" / "secret.txt").string();
    // These fail for different reasons: dot segments or links that leave the root, folders without
    // a usable index, and a file that is missing. The text with a zero byte is given its length,
    // 15 (10 + 1 + 4), because a plain literal would end at that byte and become index.html, which
    // is served.
    for (const std::string& request :
         {std::string("../secret.txt"), std::string("a/../../secret.txt"), std::string("../../game/secret.txt"),
          secret, "/" + secret, std::string("leak.txt"), std::string("away/x.html"), std::string("away"),
          std::string("b"), std::string("c"), std::string("missing.html"), std::string("index.html\0.png", 15),
          std::string("..")})
        EXPECT_FALSE(resolve_phone_file(root, request).has_value()) << request;
    // The root itself through a link is fine; a root that is not there serves nothing.
    fs::create_symlink(f.root, f.dir.path / "root-link");
    EXPECT_EQ(resolve_phone_file((f.dir.path / "root-link").string(), "page.html"), f.canon(f.root / "page.html"));
    EXPECT_FALSE(resolve_phone_file((f.dir.path / "nowhere").string(), "").has_value());
}

// A party whose game "quiz" declares its phone screen in that folder.
protocol::PartySnapshot party_with_screen(const std::string& root, bool with_entry = true) {
    protocol::PartySnapshot party;
    protocol::CompanionScreen screen;
    screen.game = "quiz";
    // Without an entry the game still has a declaration and a folder, but no page to open. The
    // socket test uses this to tell a declared screen from a usable one.
    if (with_entry) screen.entry = "index.html";
    screen.root = root;
    party.companions.push_back(screen);
    return party;
}

// The web routes without a server: requests go straight into the router, and a test plays the
// daemon by storing snapshots in the hub. The member state must stay declared before router, whose
// initializer hands it to the routes.
struct Routes {
    AppStateHandle state = std::make_shared<SharedAppState>(app_state_new("127.0.0.1:1", "http://192.168.1.20:7913"));
    Router router = [this] {
        RouteOptions options;
        options.lan_base = [] { return std::string("http://192.168.1.20:7913"); };
        return local_web_router(state, std::move(options));
    }();
    // This is the hub the routes themselves read, so a snapshot stored through it shows in the
    // next request.
    std::shared_ptr<CompanionHub> hub() { return state->with([](AppState& s) { return s.companion; }); }
    WebResponse get(std::string target) {
        WebRequest request;
        request.method = "GET";
        request.target = std::move(target);
        return handle_now(router, request);
    }
};

TEST(PhoneFiles, TheFileRouteServesTheDeclaredFolderAndNothingElse) {
    PhoneFolder f;
    Routes routes;
    // No snapshot yet: nothing is served.
    EXPECT_EQ(routes.get("/play/quiz/index.html").status, 404u);
    routes.hub()->store_party_snapshot(party_with_screen(f.root.string()));

    auto page = routes.get("/play/quiz/a/index.html");
    EXPECT_EQ(page.status, 200u);
    EXPECT_EQ(page.body, "<p>a</p>");
    EXPECT_EQ(page.header("content-type"), "text/html; charset=utf-8");
    EXPECT_EQ(page.header("cache-control"), "no-store");
    EXPECT_EQ(routes.get("/play/quiz/a").body, "<p>a</p>");
    EXPECT_EQ(routes.get("/play/quiz/b/note.txt").header("content-type"), "application/octet-stream");

    // The way out is spelled with plain dots, with encoded dots in either case, and with the slash
    // encoded as well. A game that is not declared and a file that is missing get the same empty
    // 404, so the answer does not tell a forbidden file from an absent one.
    for (const char* target :
         {"/play/quiz/../secret.txt", "/play/quiz/%2e%2e/secret.txt", "/play/quiz/%2E%2E%2Fsecret.txt",
          "/play/quiz/a/%2e%2e/%2e%2e/secret.txt", "/play/quiz/leak.txt", "/play/quiz/away/x.html",
          "/play/quiz/index.html%00.png", "/play/other/index.html", "/play/quiz/missing.html"}) {
        auto answer = routes.get(target);
        EXPECT_EQ(answer.status, 404u) << target;
        EXPECT_TRUE(answer.body.empty()) << target;
    }
    // A declaration without a root serves nothing.
    auto party = party_with_screen(f.root.string());
    // Only the root is taken away and the entry stays, so the 404 below comes from the missing
    // folder alone. The change counts once the party is stored again.
    party.companions[0].root.reset();
    routes.hub()->store_party_snapshot(party);
    EXPECT_EQ(routes.get("/play/quiz/index.html").status, 404u);
}

TEST(PhoneFiles, TheSocketRouteNeedsAnUpgradeThenABoundPhoneAndADeclaredPage) {
    PhoneFolder f;
    Routes routes;
    auto player = *json::Uuid::parse("6f1c2a8e-0b7d-4c1e-9a55-3d2b1f0e4c7a");
    // A complete opening handshake, from which the cases below each take one header away.
    // Connection holds a list, so the server has to find Upgrade among its items and not compare
    // the whole value.
    const HeaderList handshake{{"Connection", "keep-alive, Upgrade"},
                               {"Upgrade", "websocket"},
                               {"Sec-WebSocket-Version", "13"},
                               {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}};
    auto ask = [&](std::string query, HeaderList headers) {
        WebRequest request;
        request.method = "GET";
        request.target = "/api/companion/ws?" + query;
        request.headers = std::move(headers);
        return handle_now(routes.router, request);
    };
    // Names are compared exactly here, so the argument must be spelled as in the list above.
    // Otherwise nothing is removed and the case tests a full handshake.
    auto without = [&](std::string_view name) {
        HeaderList headers;
        for (const auto& h : handshake)
            if (h.first != name) headers.push_back(h);
        return headers;
    };

    // Not an opening handshake: the server's refusal comes first, before
    // the phone's binding, the game or its screen are looked at, even for a
    // phone that would be let in.
    const struct {
        std::string_view what;
        HeaderList headers;
        unsigned status;
    } not_upgrades[] = {
        {"a plain GET", {}, 400},
        {"no Connection: upgrade", without("Connection"), 400},
        {"no Upgrade: websocket", without("Upgrade"), 400},
        {"no version", without("Sec-WebSocket-Version"), 426},
        {"no key", without("Sec-WebSocket-Key"), 400},
    };
    // Run twice, before the phone is bound and again when it is bound and has a screen. In the
    // second round the query with the game would be accepted with full headers, so only the
    // missing header can cause the refusal.
    auto refusals = [&](const char* stage) {
        for (const auto& c : not_upgrades) {
            for (const char* query : {"profile=p1", "profile=p1&game=quiz"}) {
                auto answer = ask(query, c.headers);
                EXPECT_EQ(answer.status, c.status) << stage << ", " << c.what << ", " << query;
                EXPECT_FALSE(answer.upgrade) << stage << ", " << c.what;
                EXPECT_NE(answer.body, sign_in_first) << stage << ", " << c.what;
                EXPECT_NE(answer.body, no_phone_screen) << stage << ", " << c.what;
            }
        }
    };
    refusals("unbound");
    EXPECT_EQ(ask("profile=p1", {}).header("content-type"), "text/plain; charset=utf-8");
    // The 426 answer names the version the server speaks, so that a client can try again with it.
    EXPECT_EQ(ask("profile=p1", without("Sec-WebSocket-Version")).header("sec-websocket-version"), "13");

    // A handshake: the binding, then the game, then its screen.
    auto unbound = ask("profile=p1", handshake);
    // The query has no game either, yet the answer is 403 and not 400: the binding is checked
    // before the game is missed.
    EXPECT_EQ(unbound.status, 403u);
    EXPECT_EQ(unbound.body, sign_in_first);
    EXPECT_EQ(ask("game=quiz", handshake).status, 400u) << "the query is read first";
    routes.state->with([&](AppState& s) { s.bindings["p1"] = player; });
    auto no_game = ask("profile=p1", handshake);
    EXPECT_EQ(no_game.status, 400u);
    EXPECT_TRUE(no_game.body.empty());
    auto none = ask("profile=p1&game=quiz", handshake);
    EXPECT_EQ(none.status, 404u);
    EXPECT_EQ(none.body, no_phone_screen);
    routes.hub()->store_party_snapshot(party_with_screen(f.root.string(), false));
    EXPECT_EQ(ask("profile=p1&game=quiz", handshake).status, 404u) << "a screen without a page";
    routes.hub()->store_party_snapshot(party_with_screen(f.root.string()));
    auto accepted = ask("profile=p1&game=quiz", handshake);
    EXPECT_EQ(accepted.status, 101u);
    // The status alone would not open a socket; the answer must also carry the upgrade. It is not
    // run here, as there is no connection behind the request.
    EXPECT_TRUE(static_cast<bool>(accepted.upgrade));
    EXPECT_FALSE(ask("profile=p1&game=race", handshake).upgrade);
    refusals("bound, with a screen");
}

TEST(PhoneFiles, TheStatusRouteTellsWhereTheRunningGamesScreenIs) {
    Routes routes;
    auto player = *json::Uuid::parse("6f1c2a8e-0b7d-4c1e-9a55-3d2b1f0e4c7a");
    auto status = [&](std::string profile) {
        // The profile is encoded because the one used below holds a space and an ampersand. Sent
        // raw, "a b&c" would be cut at the ampersand and the route would look up "a b".
        return routes.get("/api/companion?profile=" + protocol::percent_encode(profile, protocol::uri_component_set)).body;
    };
    auto party = party_with_screen("/srv/quiz");
    protocol::SessionInfo session;
    session.id = *json::Uuid::parse("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");
    session.game = "quiz";

    // No snapshot, no binding: not linked, whatever the game declares.
    EXPECT_EQ(status("a b"), R"({"game":null,"linked":false})");
    routes.state->with([&](AppState& s) { s.bindings["a b&c"] = player; });
    routes.hub()->store_party_snapshot(party);
    // Bound, but nothing running.
    EXPECT_EQ(status("a b&c"), R"({"game":null,"linked":true})");
    EXPECT_FALSE(routes.hub()->active_session_id());

    // The snapshot must name a running session before the route reports a game; a declared screen
    // is not enough.
    party.active_session = session;
    routes.hub()->store_party_snapshot(party);
    EXPECT_EQ(routes.hub()->active_session_id(), "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");
    // The game is not in the library: its id is its title; only the profile is encoded.
    EXPECT_EQ(status("a b&c"),
              R"({"app":null,"game":"quiz","player_id":"6f1c2a8e-0b7d-4c1e-9a55-3d2b1f0e4c7a","title":"quiz",)"
              R"("url":"/play/quiz/index.html?profile=a%20b%26c&game=quiz"})");
    EXPECT_EQ(status("someone"), R"({"game":null,"linked":false})");

    struct Case {
        std::optional<std::string> download;
        std::string expected;
    };
    // An https download is passed on unchanged. Any other text is taken as a path in the game's
    // own folder, even one that begins with http, and no download gives null.
    const Case cases[] = {
        {std::nullopt, "null"},
        {"https://apps.example/quiz.apk", R"("https://apps.example/quiz.apk")"},
        {"http://apps.example/quiz.apk", R"("/play/quiz/http://apps.example/quiz.apk")"},
        {"dl/quiz.apk", R"("/play/quiz/dl/quiz.apk")"},
    };
    protocol::GameMeta meta;
    meta.id = "quiz";
    meta.title = "Quiz Night";
    party.library.push_back(meta);
    // With no entry there is no page, so url is null, but the game is still reported because it
    // declares an app. The title now comes from the library entry and no longer from the id.
    party.companions[0].entry.reset();
    for (const auto& c : cases) {
        party.companions[0].app = protocol::CompanionApp{"Quiz pad", "example.quiz", c.download};
        routes.hub()->store_party_snapshot(party);
        EXPECT_EQ(status("a b&c"), R"({"app":{"android":"example.quiz","download":)" + c.expected +
                                       R"(,"name":"Quiz pad"},"game":"quiz","player_id":"6f1c2a8e-0b7d-4c1e-9a55-3d2b1f0e4c7a",)"
                                       R"("title":"Quiz Night","url":null})");
    }
    // A running game without a phone screen.
    party.active_session->game = "race";
    // The running game is now race, which declares no screen, so the bound phone gets the same
    // answer as when nothing runs.
    routes.hub()->store_party_snapshot(party);
    EXPECT_EQ(status("a b&c"), R"({"game":null,"linked":true})");
    EXPECT_EQ(routes.get("/api/companion").status, 400u);

    auto script = routes.get("/assets/companion.js");
    EXPECT_EQ(script.status, 200u);
    EXPECT_EQ(script.header("content-type"), "text/javascript; charset=utf-8");
    EXPECT_EQ(script.header("cache-control"), "no-store");
    EXPECT_NE(script.body.find("window.Velvary"), std::string::npos);
}

// Texts for one phone, and whether its queue was closed.
struct RecordingQueue final : PhoneQueue {
    // The hub owns the queue and destroys it to close the phone, so what was recorded is held by
    // shared pointers that outlive it. Destruction is the only sign of the close.
    std::shared_ptr<std::vector<std::string>> texts = std::make_shared<std::vector<std::string>>();
    std::shared_ptr<bool> closed = std::make_shared<bool>(false);
    void send(std::string text) override { texts->push_back(std::move(text)); }
    ~RecordingQueue() override { *closed = true; }
};

struct Phone {
    std::uint64_t id = 0;
    std::shared_ptr<std::vector<std::string>> texts;
    std::shared_ptr<bool> closed;
};

Phone open_phone(CompanionHub& hub, const std::string& game, const protocol::PlayerId& player) {
    auto queue = std::make_unique<RecordingQueue>();
    // The two pointers are taken before the queue is moved into the hub, since queue is empty
    // afterwards. The id is known only once the hub has answered, so it starts at 0 and is filled
    // in next.
    Phone phone{0, queue->texts, queue->closed};
    phone.id = hub.open_companion_channel(game, player, std::move(queue));
    return phone;
}

TEST(CompanionRelay, MessagesReachThePhonesTheyAreFor) {
    CompanionHub hub;
    auto ann = *json::Uuid::parse("00000000-0000-4000-8000-00000000000a");
    auto bob = *json::Uuid::parse("00000000-0000-4000-8000-00000000000b");
    auto ann1 = open_phone(hub, "quiz", ann);
    auto ann2 = open_phone(hub, "quiz", ann);
    auto bob1 = open_phone(hub, "quiz", bob);
    auto other = open_phone(hub, "race", ann);
    // A second phone of the same player in the same game is a connection of its own with the next
    // id; it does not replace the first.
    EXPECT_EQ(ann2.id, ann1.id + 1);

    // No player means every phone of that game; a player means all of that player's phones in it.
    // So ann's two phones get both texts, bob's gets the first alone, and the phone in race gets
    // none.
    hub.push_to_phone_screen("quiz", std::nullopt, *json::parse(R"({"z":1,"a":{"y":2,"b":3}})"));
    hub.push_to_phone_screen("quiz", ann, json::Value(42));
    hub.push_to_phone_screen("nobody", std::nullopt, json::Value("lost"));
    // Object keys come out sorted at every depth, whatever order they were parsed in: z before a
    // goes in, a before z comes out.
    const std::vector<std::string> both{R"({"a":{"b":3,"y":2},"z":1})", "42"};
    EXPECT_EQ(*ann1.texts, both);
    EXPECT_EQ(*ann2.texts, both);
    EXPECT_EQ(*bob1.texts, std::vector<std::string>{R"({"a":{"b":3,"y":2},"z":1})"});
    EXPECT_TRUE(other.texts->empty());

    hub.drop_companion_connection(ann2.id);
    EXPECT_TRUE(*ann2.closed);
    hub.drop_companion_connection(ann2.id);  // already gone: nothing
    EXPECT_EQ(hub.connection_count(), 3u);
}

TEST(CompanionRelay, SnapshotsCloseThePhonesOfUndeclaredScreens) {
    CompanionHub hub;
    auto ann = *json::Uuid::parse("00000000-0000-4000-8000-00000000000a");
    auto quiz = open_phone(hub, "quiz", ann);
    auto race = open_phone(hub, "race", ann);
    // Before any snapshot the phones stay; the first one closes race's.
    hub.store_party_snapshot(party_with_screen("/x"));
    EXPECT_FALSE(*quiz.closed);
    EXPECT_TRUE(*race.closed);
    EXPECT_EQ(hub.connection_count(), 1u);
    // Dropping a phone the snapshot already closed changes nothing.
    hub.drop_companion_connection(race.id);
    // The socket side may still drop a phone after a snapshot has closed it, so a stale id has to
    // be harmless and must not take the quiz phone with it.
    EXPECT_EQ(hub.connection_count(), 1u);
    EXPECT_EQ(hub.phone_screen_for_game("quiz")->root, "/x");
    EXPECT_FALSE(hub.phone_screen_for_game("race").has_value());
}

TEST(CompanionRelay, PhoneFramesBecomeMessagesFromThatPlayer) {
    auto ann = *json::Uuid::parse("00000000-0000-4000-8000-00000000000a");
    // The game and the player come from the arguments, not from what the phone sent. The frame
    // itself becomes data and is written out anew: outer spaces vanish and x comes before y.
    auto message = phone_frame_message(R"( {"tap":{"y":1,"x":2}} )", "quiz", ann);
    ASSERT_TRUE(message);
    EXPECT_EQ(protocol::client_message_to_json(*message),
              R"({"type":"companion_message","game":"quiz","player_id":"00000000-0000-4000-8000-00000000000a","data":{"tap":{"x":2,"y":1}}})");
    // Any single JSON value will do, null included, so a null frame must not be mistaken for a
    // failed parse.
    for (const char* ok : {"42", "[1,2]", "\"hi\"", "null"}) EXPECT_TRUE(phone_frame_message(ok, "quiz", ann)) << ok;
    // The whole frame must be one JSON value. Text left over after a valid start, as in "1 2",
    // refuses it all, and so does an empty frame.
    for (const char* bad : {"hello", "", "{", "1 2", "{\"a\":1}x"}) EXPECT_FALSE(phone_frame_message(bad, "quiz", ann)) << bad;
}

}  // namespace
}  // namespace velvary::local_web
