// The player links: the list and the local room view, and the unlink that
// raises the link revision and leaves the links gone whatever the daemon says.

#include "velvary/local_web/server/player_links.hpp"
#include "run_now.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>

namespace velvary::local_web {
namespace {

// Pads n to the twelve digits of the last UUID group, so player(7) ends in 000000000007 and
// different numbers give different ids. A negative n would put a sign into the group and fail to
// parse.
protocol::PlayerId player(int n) {
    return json::Uuid::parse(fmt::format("00000000-0000-4000-8000-{:012}", n)).value();
}

// Name and avatar are derived from the id, so a value in the expected JSON shows which profile it
// came from.
Profile profile(std::string id, std::optional<std::string> color = std::nullopt) {
    return Profile{id, "name-" + id, "#f5e9be", std::move(color), "avatar-" + id};
}

// The base address ends in a slash on purpose: the join address built from it must still have a
// single one before "?r=".
AppState room_state() {
    AppState s;
    s.room_code = "ABC234";
    s.base_url = "http://192.168.1.20:7913/";
    return s;
}

// The port is the same for all callers, so the address alone decides between the cases. Text that
// is not an IP address makes make_address throw.
PeerAddress peer(std::string_view address) {
    return PeerAddress{boost::asio::ip::make_address(address), 50000};
}

TEST(PlayerLinks, LocalRoomListsLiveKnownJoinsInJoinOrder) {
    AppState s = room_state();
    for (const char* id : {"zed", "amy", "bob", "cat", "gone", "late", "nobody-knows"}) {
        // nobody-knows gets a join but no profile, while late gets a profile but no join; neither
        // may show up in the view.
        if (std::string_view(id) != "nobody-knows") s.profiles[id] = profile(id);
    }
    s.profiles["amy"].preferred_color = "#ff0000";
    const std::uint64_t now = 1000;
    // A join is live while its expiry is greater than now. At 1000, bob's 1001 is still shown and
    // gone's 1000 is not, so four of the six joins remain.
    s.pending_joins = {{"zed", {"j-zed", 1300}}, {"amy", {"j-amy", 1300}}, {"bob", {"j-bob", 1001}},
                       {"cat", {"j-cat", 1300}}, {"gone", {"j-gone", 1000}}, {"nobody-knows", {"j-x", 1300}}};
    // zed joined first although its id sorts last; bob and cat have no order.
    s.join_order = {{"zed", 1}, {"amy", 2}};
    // Ordered joins come first, zed (1) before amy (2), then those without an order by id: bob,
    // cat. The comparison is on the whole text, so key order and the null for a missing preferred
    // colour count too.
    EXPECT_EQ(json::to_string(local_room_json(s, now)),
              R"({"pending":[)"
              R"({"expires":1300,"id":"j-zed","profile":{"avatar":"avatar-zed","display_name":"name-zed","preferred_color":null,"skin_color":"#f5e9be"}},)"
              R"({"expires":1300,"id":"j-amy","profile":{"avatar":"avatar-amy","display_name":"name-amy","preferred_color":"#ff0000","skin_color":"#f5e9be"}},)"
              R"({"expires":1001,"id":"j-bob","profile":{"avatar":"avatar-bob","display_name":"name-bob","preferred_color":null,"skin_color":"#f5e9be"}},)"
              R"({"expires":1300,"id":"j-cat","profile":{"avatar":"avatar-cat","display_name":"name-cat","preferred_color":null,"skin_color":"#f5e9be"}}],)"
              R"("room_code":"ABC234"})");
    // Left out of the view, not out of the room.
    EXPECT_EQ(s.pending_joins.size(), 6u);
}

TEST(PlayerLinks, ListWithoutCloudBridge) {
    AppState s = room_state();
    s.bindings = {{"phone-a", player(1)}, {"phone-b", player(1)}, {"phone-c", player(2)}};
    // player(7) has a revision but no link: revisions are listed for players whose links are gone
    // as well.
    s.link_revisions = {{player(2), 3}, {player(7), 1}};
    json::Value answer = player_links_json(s, peer("127.0.0.1"), 0);
    ASSERT_TRUE(answer.is_object());
    const auto& members = answer.as_object();
    std::vector<std::string> keys;
    for (const auto& [k, v] : members) keys.push_back(k);
    // The exact key list: a field added to the answer has to be added here too.
    EXPECT_EQ(keys, (std::vector<std::string>{"cloud", "links", "pairing_urls", "revisions", "room"}));
    EXPECT_EQ(json::to_string(*answer.find("cloud")), "false");
    EXPECT_EQ(json::to_string(*answer.find("pairing_urls")), "{}");
    // A player bound to two phones is listed twice; profile ids are not shown.
    std::multiset<std::string> links;
    // A multiset leaves the order of the links open but still counts the player who appears twice.
    for (const auto& v : answer.find("links")->as_array()) links.insert(v.as_string());
    EXPECT_EQ(links, (std::multiset<std::string>{player(1).to_string(), player(1).to_string(), player(2).to_string()}));
    // Searches the whole answer rather than just the links, so a profile id would be noticed in
    // any field.
    EXPECT_EQ(json::to_string(answer).find("phone-a"), std::string::npos);
    EXPECT_EQ(json::to_string(*answer.find("revisions")),
              fmt::format(R"({{"{}":3,"{}":1}})", player(2).to_string(), player(7).to_string()));

    const json::Value& room = *answer.find("room");
    std::vector<std::string> room_keys;
    for (const auto& [k, v] : room.as_object()) room_keys.push_back(k);
    EXPECT_EQ(room_keys, (std::vector<std::string>{"join_url", "pending", "qr_svg", "room_code"}));
    EXPECT_EQ(room.find("join_url")->as_string(), "http://192.168.1.20:7913/?r=ABC234");
    EXPECT_NE(room.find("qr_svg")->as_string().find("<svg"), std::string::npos);

    // A code that is not plain letters and digits gets no join address.
    s.room_code = "AB-12";
    // The room code is read when the answer is built, so a changed code needs a new call; answer
    // and room above still hold the old one.
    const json::Value odd = player_links_json(s, peer("127.0.0.1"), 0);
    EXPECT_EQ(odd.find("room")->find("join_url"), nullptr);
}

TEST(PlayerLinks, PairingAddressesOnlyReachCallersOnThisMachine) {
    const AppState s = room_state();
    const std::map<std::string, std::string> pairings = {{"seat-1", "https://cloud.velvary.example/pair?ticket=t1"}};
    const struct {
        std::string_view address;
        std::string shown;
    } cases[] = {
        {"127.0.0.1", R"({"seat-1":"https://cloud.velvary.example/pair?ticket=t1"})"},
        {"127.3.4.5", R"({"seat-1":"https://cloud.velvary.example/pair?ticket=t1"})"},
        {"::1", R"({"seat-1":"https://cloud.velvary.example/pair?ticket=t1"})"},
        {"::ffff:127.0.0.1", R"({"seat-1":"https://cloud.velvary.example/pair?ticket=t1"})"},
        {"192.168.1.30", "{}"},
        {"10.0.0.2", "{}"},
        {"fe80::1", "{}"},
    };
    for (const auto& c : cases) {
        const json::Value answer = player_links_json(s, peer(c.address), 0, pairings);
        EXPECT_EQ(json::to_string(*answer.find("pairing_urls")), c.shown) << c.address;
    }
}

// The number picks the word unless the player already has that name, in which case the next word
// is taken. Index 7 gives Mango; for a player named Mango the step goes past the end, back to
// Rocket at index 0.
TEST(PlayerLinks, GuestNames) {
    EXPECT_EQ(guest_name_for("Ann", 0), "Rocket");
    EXPECT_EQ(guest_name_for("Ann", 7), "Mango");
    EXPECT_EQ(guest_name_for("Pickle", 2), "Tiger");
    EXPECT_EQ(guest_name_for("Mango", 7), "Rocket");
}

struct UnlinkRoutes {
    AppStateHandle state = std::make_shared<SharedAppState>(room_state());
    std::vector<std::pair<std::string, protocol::PlayerId>> calls;
    bool daemon_says = true;
    Router router;

    // The coroutine takes the answer by value, so it keeps its own copy. The lambda that calls it
    // is no coroutine itself: the call is noted at once, not when the result is awaited.
    static boost::asio::awaitable<bool> said(bool answer) { co_return answer; }

    UnlinkRoutes() {
        state->with([](AppState& s) { s.daemon_addr = "127.0.0.1:7912"; });
        add_player_link_routes(router, state,
                               PlayerLinkRoutes{[this](DaemonTarget target, protocol::PlayerId p) {
                                                    calls.emplace_back(target.addr, p);
                                                    return said(daemon_says);
                                                },
                                                [] { return std::uint64_t{1000}; }});
    }
    WebResponse post(const std::string& target) {
        WebRequest request;
        request.method = "POST";
        request.target = target;
        request.peer = peer("127.0.0.1");
        return handle_now(router, request);
    }
};

// Three unlinks of one player raise the revision to 1, 2 and 3, whether or not a link is left and
// whatever the daemon answers.
TEST(PlayerLinks, UnlinkRaisesTheRevisionAndRemovesEveryLinkOfThePlayer) {
    UnlinkRoutes r;
    r.state->with([](AppState& s) {
        s.bindings = {{"phone-a", player(1)}, {"phone-b", player(1)}, {"phone-c", player(2)}};
    });
    const std::string target = "/api/player-links/" + player(1).to_string() + "/unlink";
    auto first = r.post(target);
    EXPECT_EQ(first.status, 204u);
    EXPECT_TRUE(first.body.empty());
    // Two phones were linked to the player, but the daemon is asked once: the exchange is per
    // player, not per link.
    ASSERT_EQ(r.calls.size(), 1u);
    EXPECT_EQ(r.calls[0], (std::pair<std::string, protocol::PlayerId>("127.0.0.1:7912", player(1))));
    r.state->with([](AppState& s) {
        EXPECT_EQ(s.bindings.size(), 1u);
        EXPECT_TRUE(s.bindings.contains("phone-c"));
        EXPECT_EQ(s.link_revisions.at(player(1)), 1u);
    });

    // The daemon does not know the player: 502, and the change stands.
    r.daemon_says = false;
    EXPECT_EQ(r.post(target).status, 502u);
    r.state->with([](AppState& s) { EXPECT_EQ(s.link_revisions.at(player(1)), 2u); });

    // The UUID in its other forms names the same player.
    std::string bare = player(1).to_string();
    std::erase(bare, '-');
    r.daemon_says = true;
    // The 32 digits without dashes are parsed to the same id, so the count goes on to 3 instead of
    // starting at 1 under a second key.
    EXPECT_EQ(r.post("/api/player-links/" + bare + "/unlink").status, 204u);
    r.state->with([](AppState& s) { EXPECT_EQ(s.link_revisions.at(player(1)), 3u); });
}

TEST(PlayerLinks, MalformedPlayerIdChangesNothing) {
    UnlinkRoutes r;
    r.state->with([](AppState& s) { s.bindings = {{"phone-a", player(1)}}; });
    auto refused = r.post("/api/player-links/not-a-uuid/unlink");
    EXPECT_EQ(refused.status, 400u);
    EXPECT_TRUE(refused.body.starts_with("Invalid URL: UUID parsing failed")) << refused.body;
    // The id is parsed before anything else happens: no daemon call, no link removed, no revision
    // raised.
    EXPECT_TRUE(r.calls.empty());
    r.state->with([](AppState& s) {
        EXPECT_EQ(s.bindings.size(), 1u);
        EXPECT_TRUE(s.link_revisions.empty());
    });
    WebRequest get;
    get.method = "GET";
    get.target = "/api/player-links/" + player(1).to_string() + "/unlink";
    // The path is known and the id is valid, so only the method is wrong: 405, not 404.
    EXPECT_EQ(handle_now(r.router, get).status, 405u);
}

TEST(PlayerLinks, RouteAnswersJson) {
    UnlinkRoutes r;
    r.state->with([](AppState& s) {
        s.profiles["p"] = profile("p");
        s.pending_joins = {{"p", {"j", 999}}};  // expired at the routes' clock
    });
    WebRequest get;
    get.method = "GET";
    get.target = "/api/player-links";
    get.peer = peer("192.168.1.30");
    auto answer = handle_now(r.router, get);
    EXPECT_EQ(answer.status, 200u);
    EXPECT_EQ(answer.header("content-type"), std::optional<std::string_view>("application/json"));
    // Only the beginning is compared, up to the join address, which leaves the long QR code out of
    // the expected text.
    EXPECT_TRUE(answer.body.starts_with(R"({"cloud":false,"links":[],"pairing_urls":{},"revisions":{},"room":{"join_url":)"))
        << answer.body;
    EXPECT_NE(answer.body.find(R"("pending":[])"), std::string::npos) << answer.body;
}

TEST(PlayerLinks, WithTheCloudTheRoomAndItsJoinAddressComeFromTheCloud) {
    // An hour past the clock's zero, so that start minus 200 seconds is still a positive time.
    const auto start = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    auto at = start;
    UnlinkRoutes r;
    // A router of its own, because the fixture's sets no steady clock. The clock lambda holds at
    // by reference, so assigning to at moves the time the routes see.
    Router router;
    add_player_link_routes(router, r.state,
                           PlayerLinkRoutes{.now = [] { return std::uint64_t{1000}; }, .steady_now = [&] { return at; }});
    // Nothing is sent: the session only names the cloud's origin.
    CloudSession cloud("https://cloud.velvary.example/", CloudHttp());
    r.state->with([&](AppState& s) {
        s.profiles["p"] = profile("p");
        // This join is still live at the routes' clock of 1000, so its absence below comes from
        // the cloud bridge and not from its expiry.
        s.pending_joins = {{"p", {"j-local", 1300}}};
        // The state is given a copy, yet what is set on cloud afterwards shows up in the answers:
        // copies of a session share their contents.
        s.cloud_session = cloud;
        s.cloud_bridge = true;
    });
    auto links = [&](std::string_view address) {
        WebRequest get;
        get.method = "GET";
        get.target = "/api/player-links";
        get.peer = peer(address);
        auto answer = handle_now(router, get);
        EXPECT_EQ(answer.status, 200u);
        auto value = json::parse(answer.body);
        // EXPECT rather than ASSERT, since ASSERT needs a function returning void and this lambda
        // returns a value.
        EXPECT_TRUE(value) << answer.body;
        return value ? *value : json::Value();
    };

    // Before the first poll reply the cloud's room is {}: no code, no join
    // address, and none of the local room's pending joins.
    json::Value before = links("127.0.0.1");
    EXPECT_EQ(json::to_string(*before.find("cloud")), "true");
    EXPECT_EQ(json::to_string(*before.find("room")), "{}");
    EXPECT_EQ(json::to_string(*before.find("pairing_urls")), "{}");

    // A poll reply gave the cloud's room: it is shown as received.
    cloud.set_player_links(json::parse(R"({"pending":[{"id":"c1","name":"Zed"}],"room_code":"QWERTY"})").value());
    // party:p3 is missing from the seats on purpose; its cached link below is as new as
    // party:p1's, so age cannot be what hides it.
    const std::vector<CloudSeat> seats = {{0, "party:p1", 2}, {1, "party:p2", 0}};
    cloud.set_seats(seats);
    cloud.with_link_cache([&](std::map<std::string, CachedPairingLink>& cache) {
        cache["party:p1"] = {seats[0], "https://cloud.velvary.example/pair?ticket=fresh", start};
        cache["party:p2"] = {seats[1], "https://cloud.velvary.example/pair?ticket=old", start - std::chrono::seconds(200)};
        // A seat that changed since: its link is not shown.
        cache["party:p3"] = {CloudSeat{2, "party:p3", 1}, "https://cloud.velvary.example/pair?ticket=gone", start};
    });
    at = start + std::chrono::seconds(39);
    json::Value polled = links("127.0.0.1");
    const json::Value& room = *polled.find("room");
    std::vector<std::string> room_keys;
    for (const auto& [k, v] : room.as_object()) room_keys.push_back(k);
    EXPECT_EQ(room_keys, (std::vector<std::string>{"join_url", "pending", "qr_svg", "room_code"}));
    // Both parts come from the cloud: its origin instead of the local base address, and QWERTY
    // instead of ABC234.
    EXPECT_EQ(room.find("join_url")->as_string(), "https://cloud.velvary.example/?r=QWERTY");
    EXPECT_EQ(json::to_string(*room.find("pending")), R"([{"id":"c1","name":"Zed"}])");
    // party:p2's link is 239 seconds old: still given out; a second later it is not.
    EXPECT_EQ(json::to_string(*polled.find("pairing_urls")),
              R"({"party:p1":"https://cloud.velvary.example/pair?ticket=fresh",)"
              R"("party:p2":"https://cloud.velvary.example/pair?ticket=old"})");
    // party:p2's link is now 200 + 40 = 240 seconds old and drops out, while party:p1's is 40
    // seconds old and stays. A link is given out while its age is below 240 seconds.
    at = start + std::chrono::seconds(40);
    EXPECT_EQ(json::to_string(*links("127.0.0.1").find("pairing_urls")),
              R"({"party:p1":"https://cloud.velvary.example/pair?ticket=fresh"})");
    // The same moment as the line above, so only the caller's address makes the difference: the
    // loopback rule holds for cloud links too.
    EXPECT_EQ(json::to_string(*links("192.168.1.30").find("pairing_urls")), "{}");

    // A 401 emptied the cloud's room: the view is empty again, not the local room.
    cloud.set_player_links(json::Value(json::Object{}));
    // The local join has been in the state all along and would still be live; an empty cloud room
    // does not fall back to it while cloud_bridge is set.
    EXPECT_EQ(json::to_string(*links("127.0.0.1").find("room")), "{}");
}

}  // namespace
}  // namespace velvary::local_web
