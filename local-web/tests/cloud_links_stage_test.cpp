// The bridge's reply stages without a daemon: the cloud's links turned into
// "cloud_" profiles (seat claims and guest names through stand-ins), and the
// poll body with its "activity" rule.

#include "velvary/local_web/server/cloud_bridge.hpp"
#include "run_now.hpp"
#include "velvary/local_web/server/cloud_guests.hpp"
#include "velvary/local_web/server/player_exchanges.hpp"

#include <gtest/gtest.h>

namespace velvary::local_web {
namespace {

using namespace std::chrono_literals;

protocol::PlayerId id(int n) {
    // The number is padded with zeros to twelve digits, so id(1) ends in 000000000001. A negative
    // number or one of more than twelve digits would not give a valid UUID.
    return json::Uuid::parse(fmt::format("00000000-0000-4000-8000-{:012}", n)).value();
}

CloudProfile profile(std::string name) { return CloudProfile{std::nullopt, std::move(name), "#c58c85", "a.png"}; }

// Seat claims and guest names as the daemon would answer them.
struct Daemon {
    std::vector<std::string> claims;  // "profile->player@revision"
    std::vector<protocol::PlayerId> guests;
    // The status text of each claim reply. The HTTP status stays 200 even for a refusal, so the
    // stage has to read the body to tell them apart.
    std::string answer = "claimed";

    // The calls capture this Daemon by pointer, so it must outlive them; Room keeps it as a member
    // for that.
    CloudLinkCalls calls() {
        CloudLinkCalls c;
        c.claim_seat = [this](AppStateHandle state, SeatClaim claim) -> boost::asio::awaitable<ClaimResult> {
            claims.push_back(fmt::format("{}->{}@{}", claim.profile_id, claim.player->to_string(), claim.link_revision));
            // Only a granted claim binds, and it only sets the claimed profile's own entry. Any
            // other binding that disappears in a test was removed by the stage itself.
            if (answer == "claimed") state->with([&](AppState& s) { s.bindings[claim.profile_id] = *claim.player; });
            co_return ClaimResult{200, json::Value(json::Object{{"status", json::Value(answer)}})};
        };
        c.assign_guest_name = [this](AppStateHandle, std::string, protocol::PlayerId player) -> boost::asio::awaitable<bool> {
            guests.push_back(player);
            co_return true;
        };
        return c;
    }
};

// One web server state with a party of the given players. applied lives as long as the Room, so
// repeated apply() calls act as successive poll replies and can show what is remembered between
// them.
struct Room {
    AppStateHandle state = std::make_shared<SharedAppState>(AppState{});
    AppliedLinks applied;
    protocol::PartySnapshot party;
    Daemon daemon;

    explicit Room(std::vector<int> players) {
        for (int n : players) {
            protocol::Player p;
            p.id = id(n);
            p.name = fmt::format("P{}", n);
            party.players.push_back(p);
        }
    }
    // Runs the stage to its end for one reply. A failed ASSERT in here leaves only this function,
    // and the calling test goes on.
    void apply(const std::vector<Update>& updates, const std::vector<CloudSeat>& seats) {
        auto done = run_within(
            [&]() -> boost::asio::awaitable<bool> {
                co_await apply_cloud_links(state, applied, updates, seats, party, daemon.calls());
                co_return true;
            }(),
            10s);
        ASSERT_TRUE(done);
    }
    template <class F>
    auto with(F&& f) { return state->with(std::forward<F>(f)); }
};

TEST(CloudLinkStage, AnUpdateIsClaimedOnceUntilItsProfileChanges) {
    Room room({1});
    const CloudSeat seat{0, id(1).to_string(), 0};
    room.apply({Update{seat, "acc", profile("Ann"), 1}}, {seat});
    // The same seat, account and number as before, so no second claim goes out. The update after
    // it brings a new name and the number 2, and is claimed again.
    room.apply({Update{seat, "acc", profile("Ann"), 1}}, {seat});
    EXPECT_EQ(room.daemon.claims, std::vector<std::string>{"cloud_acc->" + id(1).to_string() + "@0"});
    room.apply({Update{seat, "acc", profile("Annie"), 2}}, {seat});
    EXPECT_EQ(room.daemon.claims.size(), 2u);
    room.with([&](AppState& s) {
        EXPECT_EQ(s.profiles.at("cloud_acc").username, "Annie");
        EXPECT_EQ(s.profiles.at("cloud_acc").avatar, "a.png");
        EXPECT_EQ(s.bindings.at("cloud_acc"), id(1));
    });
    // The profile stayed with the same player throughout, so nobody was left without one.
    EXPECT_TRUE(room.daemon.guests.empty());
}

TEST(CloudLinkStage, UpdatesThatDoNotApply) {
    struct Case {
        const char* what;
        CloudSeat reported;          // the update's seat
        CloudSeat current;           // the cycle's seat
        std::uint64_t revision = 0;  // the player's link revision in the web state
        std::optional<std::string> bound;  // a profile the player is bound to already
        // The revision expected afterwards, where 0 also stands for a player with no entry in
        // link_revisions.
        std::uint64_t revision_after = 0;
    };
    const std::string p1 = id(1).to_string();
    // The first three differ between the reported and the current seat. In the fourth the two
    // agree on 2, but the state has already reached 3. In the fifth the seats and revisions agree
    // and the local binding decides: no claim is made, yet the revision goes from 0 to 1.
    const Case cases[] = {
        {"another index", {1, p1, 0}, {0, p1, 0}, 0, std::nullopt, 0},
        {"another player", {0, id(2).to_string(), 0}, {0, p1, 0}, 0, std::nullopt, 0},
        {"another revision", {0, p1, 1}, {0, p1, 0}, 0, std::nullopt, 0},
        {"a revision raised since the seats were read", {0, p1, 2}, {0, p1, 2}, 3, std::nullopt, 3},
        {"a player kept by a local phone", {0, p1, 0}, {0, p1, 0}, 0, "phone-local", 1},
    };
    for (const auto& c : cases) {
        Room room({1});
        room.with([&](AppState& s) {
            // A revision of 0 is left out of the map, so these cases also cover a player without
            // an entry.
            if (c.revision) s.link_revisions[id(1)] = c.revision;
            if (c.bound) s.bindings[*c.bound] = id(1);
        });
        room.apply({Update{c.reported, "acc", profile("Ann"), 1}}, {c.current});
        EXPECT_TRUE(room.daemon.claims.empty()) << c.what;
        // An update that was not applied must leave no trace here, or a later cycle could take it
        // for done.
        EXPECT_TRUE(room.applied.empty()) << c.what;
        room.with([&](AppState& s) {
            EXPECT_FALSE(s.profiles.contains("cloud_acc")) << c.what;
            EXPECT_EQ(s.link_revisions.contains(id(1)) ? s.link_revisions.at(id(1)) : 0, c.revision_after) << c.what;
            if (c.bound) EXPECT_EQ(s.bindings.at(*c.bound), id(1)) << c.what;
        });
    }
}

TEST(CloudLinkStage, AnotherAccountOnTheSeatGivesWayAndIsForgotten) {
    Room room({1});
    const CloudSeat seat{0, id(1).to_string(), 0};
    room.apply({Update{seat, "b", profile("Bo"), 1}}, {seat});
    ASSERT_TRUE(room.applied.contains("b"));
    // Both reported: b's update still names the seat, but a takes it.
    room.apply({Update{seat, "b", profile("Bo"), 1}, Update{seat, "a", profile("Ann"), 1}}, {seat});
    EXPECT_FALSE(room.applied.contains("b"));
    EXPECT_TRUE(room.applied.contains("a"));
    room.with([&](AppState& s) {
        EXPECT_FALSE(s.bindings.contains("cloud_b"));
        EXPECT_EQ(s.bindings.at("cloud_a"), id(1));
    });
}

TEST(CloudLinkStage, AnAccountThatMovesLeavesItsOldPlayerAGuest) {
    Room room({1, 2});
    // The binding is set directly with nothing in applied, so the old player can be found only
    // through the bindings.
    room.with([&](AppState& s) { s.bindings["cloud_a"] = id(1); });
    const CloudSeat seat2{1, id(2).to_string(), 0};
    room.apply({Update{seat2, "a", profile("Ann"), 1}}, {CloudSeat{0, id(1).to_string(), 0}, seat2});
    // A profile has one entry in bindings, so the move replaces player 1 with player 2. Player 1
    // then has no profile and is the one given a guest name.
    room.with([&](AppState& s) { EXPECT_EQ(s.bindings.at("cloud_a"), id(2)); });
    EXPECT_EQ(room.daemon.guests, std::vector<protocol::PlayerId>{id(1)});
}

TEST(CloudLinkStage, NoUpdatesUnbindsEveryCloudProfileAndGuestsOnlyWhoIsLeftUnbound) {
    Room room({1, 2, 3});
    room.with([&](AppState& s) {
        s.bindings["cloud_a"] = id(1);
        s.bindings["cloud_b"] = id(2);
        s.bindings["phone-local"] = id(2);  // still bound: no guest name
        s.bindings["cloud_c"] = id(3);
        // The value is false and the player still gets no guest name, so having an entry is what
        // counts.
        s.phone_players[id(3)] = false;  // a phone player: no guest name
        s.bindings["cloud_d"] = id(4);  // not in the party
        s.link_revisions[id(1)] = 5;
    });
    room.applied["a"] = AppliedLink{CloudSeat{0, id(1).to_string(), 5}, 1};
    // With no updates and no seats, the four cloud_ bindings go and phone-local stays.
    room.apply({}, {});
    EXPECT_TRUE(room.applied.empty());
    room.with([&](AppState& s) {
        EXPECT_EQ(s.bindings.size(), 1u);
        // Unbinding raises the player's revision by one: 5 becomes 6, and a missing entry counts
        // as 0 and becomes 1. This holds for player 4 too, who is not in the party.
        EXPECT_EQ(s.link_revisions.at(id(1)), 6u);
        EXPECT_EQ(s.link_revisions.at(id(2)), 1u);
        EXPECT_EQ(s.link_revisions.at(id(4)), 1u);
    });
    EXPECT_EQ(room.daemon.guests, std::vector<protocol::PlayerId>{id(1)});
}

TEST(CloudLinkStage, AClaimThatIsRefusedIsTriedAgain) {
    Room room({1});
    room.daemon.answer = "already_signed_in";
    const CloudSeat seat{0, id(1).to_string(), 0};
    room.apply({Update{seat, "acc", profile("Ann"), 1}}, {seat});
    EXPECT_TRUE(room.applied.empty());
    room.daemon.answer = "claimed";
    room.apply({Update{seat, "acc", profile("Ann"), 1}}, {seat});
    // The refused attempt is recorded as well, so two means one refusal and one success. The
    // refusal left applied empty, which is why the identical update was sent again.
    EXPECT_EQ(room.daemon.claims.size(), 2u);
    EXPECT_TRUE(room.applied.contains("acc"));
}

// Entry i has the id i and the time 1000 + i, so a log of 250 ends with id 249 at 1249. With 0 the
// log is empty.
protocol::PartySnapshot party_with_log(std::size_t entries) {
    protocol::PartySnapshot party;
    for (std::size_t i = 0; i < entries; ++i) {
        party.activity.push_back(protocol::ActivityEntry{i, 1000 + i, protocol::ActivityKind::joined, fmt::format("e{}", i), {}});
    }
    return party;
}

// Null when the body has no such member. The pointer leads into body and is good only until body
// is changed or assigned again.
const json::Value* activity_of(const json::Value& body) { return body.find("activity"); }

TEST(PollBody, TheLast100EntriesAndTheMark) {
    const auto now = std::chrono::steady_clock::time_point{} + 1h;
    BridgeTaskState task;
    // The outer optional tells whether this body carries the log, the inner one holds the id of
    // its last entry, so a log that was not sent differs from an empty one.
    std::optional<std::optional<std::uint64_t>> sent;
    auto party = party_with_log(250);
    party.activity.back().game = "quiz";
    // The task has no mark yet, so the log goes out whatever the time. Of the ids 0 to 249 the
    // last 100 start at 150.
    json::Value body = poll_body(party, {}, std::nullopt, task, now, sent).value();
    const json::Value* activity = activity_of(body);
    ASSERT_TRUE(activity && activity->is_array());
    ASSERT_EQ(activity->as_array().size(), 100u);
    // Members by key, as the room log's own route writes them.
    EXPECT_EQ(json::to_string(activity->as_array().front()), R"({"at":1150,"id":150,"kind":"joined","text":"e150"})");
    EXPECT_EQ(json::to_string(activity->as_array().back()),
              R"({"at":1249,"game":"quiz","id":249,"kind":"joined","text":"e249"})");
    EXPECT_EQ(sent, std::optional<std::optional<std::uint64_t>>(249));
    EXPECT_FALSE(body.find("zorbin_agent"));

    struct Case {
        const char* what;
        std::optional<std::uint64_t> mark_id;
        // The age of the mark, subtracted from now below.
        std::chrono::milliseconds since;
        std::size_t log;
        bool sent;
    };
    const Case cases[] = {
        {"unchanged, just sent", 249, 0ms, 250, false},
        {"unchanged, exactly 300 s", 249, 300'000ms, 250, false},
        {"unchanged, past 300 s", 249, 300'001ms, 250, true},
        {"a new entry", 248, 1ms, 250, true},
        {"an empty log again", std::nullopt, 1ms, 0, false},
        {"an entry against none", std::nullopt, 1ms, 1, true},
    };
    for (const auto& c : cases) {
        // Each case sets its own mark, so none depends on the one before. The last case has a
        // single entry with id 0 against a mark without an id: 0 is a real id and must not be
        // taken for none.
        task.activity_mark = ActivityMark{c.mark_id, now - c.since};
        body = poll_body(party_with_log(c.log), {}, std::nullopt, task, now, sent).value();
        EXPECT_EQ(activity_of(body) != nullptr, c.sent) << c.what;
        // sent still holds the value of the previous call, so poll_body has to clear it when it
        // leaves the log out. The first case shows this, coming right after a body that set it to
        // 249.
        EXPECT_EQ(sent.has_value(), c.sent) << c.what;
    }
}

TEST(PollBody, SeatsAgentAndReceipt) {
    BridgeTaskState task;
    // An empty log against a mark without an id, set at the very time passed as now, so neither a
    // change nor age calls for sending activity.
    task.activity_mark = ActivityMark{std::nullopt, std::chrono::steady_clock::time_point{}};
    task.requests.receipt = json::parse(R"({"id":"s1","ok":true,"message":"done"})").value();
    std::optional<std::optional<std::uint64_t>> sent;
    json::Value body = poll_body(protocol::PartySnapshot{}, {CloudSeat{2, "p", 7}}, std::string("agent:x"), task,
                                 std::chrono::steady_clock::time_point{}, sent)
                           .value();
    EXPECT_EQ(json::to_string(*body.find("seats")), R"([{"index":2,"player":"p","revision":7}])");
    EXPECT_EQ(json::to_string(*body.find("zorbin_agent")), R"("agent:x")");
    // The receipt sits inside discovery and keeps its members in the order they were parsed,
    // unlike the activity entries, which are written by key.
    EXPECT_EQ(json::to_string(*body.find("discovery")->find("agent_receipt")), R"({"id":"s1","ok":true,"message":"done"})");
    EXPECT_FALSE(body.find("activity"));
}

}  // namespace
}  // namespace velvary::local_web
