// The cloud's open request in the poll reply: game commands run on their
// own and answered with a receipt once done, settings changes relayed and
// answered in the cycle, selections acknowledged once they went through.

#include "velvary/local_web/server/remote_requests.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

namespace velvary::local_web {
namespace {

namespace asio = boost::asio;

// Drives apply_remote_request through a Stage: a test puts a request into reply, cycle() hands the
// reply over and runs io until no work is left, and the fake calls count themselves and return
// scripted outcomes. The request state, the session and the counters outlive a cycle, so calling
// cycle() again shows what happens when the same request is handed over twice. Results are read
// from the counters, from requests and from the receipt as JSON text.
const std::string ann = "00000000-0000-4000-8000-00000000000a";
// The fake clock always returns this value, so expiry cases are exact: a request that expires at
// 5000 is already late, one at 5001 is not.
constexpr std::uint64_t now = 5'000;

struct Stage {
    AppStateHandle state = std::make_shared<SharedAppState>(app_state_new("127.0.0.1:9", "http://127.0.0.1:7913"));
    CloudSession session{"https://127.0.0.1:1", CloudHttp()};
    RemoteRequestState requests;
    protocol::PartySnapshot party;
    // The same seat, player and trailing 0 that request() puts into a selection. They must stay in
    // step, or the tests would be turned down for their seat.
    std::vector<CloudSeat> seats{{1, ann, 0}};
    std::optional<std::string> agent;
    Updates reply;
    asio::io_context io;

    int commands = 0;
    int settings = 0;
    int selections = 0;
    // A string stands for success and an unexpected for failure; either text becomes the receipt's
    // message, with ok set to match.
    LiveOutcome command_outcome = std::string("It rains.");
    // A default-constructed expected<void> holds success, so the settings relay works unless a
    // test says otherwise.
    std::expected<void, std::string> settings_outcome;
    bool selection_works = true;

    // Links an account to the seat by default. Clearing reply.updates is all it takes to make a
    // request fail as no longer linked.
    Stage() {
        Update linked;
        linked.seat = seats[0];
        linked.account = "acct";
        reply.updates.push_back(linked);
    }
    RemoteRequestCalls calls() {
        RemoteRequestCalls c;
        c.now = [] { return now; };
        // The coroutine reaches this through the lambda object, so both that object and the Stage
        // have to be alive while its body runs.
        c.live_control = [this](Selection, CloudSession, AppStateHandle) -> asio::awaitable<LiveOutcome> {
            ++commands;
            co_return command_outcome;
        };
        c.settings = [this](DaemonTarget, CloudSeat, protocol::PlayerId, std::optional<std::string>,
                            Command) -> asio::awaitable<std::expected<void, std::string>> {
            ++settings;
            co_return settings_outcome;
        };
        c.apply_selection = [this](AppStateHandle, Selection) -> asio::awaitable<bool> {
            ++selections;
            co_return selection_works;
        };
        return c;
    }
    // One stage call, then whatever it spawned runs to its end.
    void cycle() {
        // The view is a local of cycle() and io.run() returns before cycle() does, so the view
        // outlives the work spawned here.
        const CloudCycle view{party, seats, agent, reply};
        asio::co_spawn(io, apply_remote_request(session, state, requests, view, calls()), asio::detached);
        // An io_context that ran out of work stays stopped. Without the restart, run() in a second
        // cycle would return at once and the coroutine would not run.
        io.restart();
        io.run();
    }
    std::string receipt() const { return requests.receipt ? json::to_string(*requests.receipt) : "none"; }
};

// A request that passes as it stands: Ann's linked seat and an expiry 60 past the clock, at 5060.
// The two builders below add what makes it a game command or a settings change.
Selection request(std::string id) {
    Selection s;
    s.id = std::move(id);
    s.game = "quiz";
    s.seat = CloudSeat{1, ann, 0};
    s.expires = now + 60;
    return s;
}

Selection game_command(std::string id) {
    Selection s = request(std::move(id));
    s.game_command = GameCommand{"rain"};
    return s;
}

Selection settings_change(std::string id) {
    Selection s = request(std::move(id));
    s.command = Command{};
    return s;
}

TEST(RemoteRequests, AGameCommandIsAnsweredOnceItFinished) {
    Stage stage;
    Selection both = game_command("g1");
    both.command = Command{};  // a game command all the same
    stage.reply.selection = both;
    stage.cycle();
    // The command has already run, since cycle() drains io, yet no receipt exists: its result
    // waits in command_task until a later cycle picks it up.
    EXPECT_EQ(stage.commands, 1);
    EXPECT_EQ(stage.settings, 0);
    ASSERT_TRUE(stage.requests.command_task);
    EXPECT_EQ(stage.receipt(), "none");

    // The next cycle collects it and wakes the bridge for the receipt.
    EXPECT_FALSE(stage.session.wake().take());
    stage.cycle();
    EXPECT_EQ(stage.receipt(), R"({"id":"g1","ok":true,"message":"It rains."})");
    EXPECT_FALSE(stage.requests.command_task);
    EXPECT_TRUE(stage.session.wake().take());
    // Handed again after its receipt: not started again.
    stage.cycle();
    EXPECT_EQ(stage.commands, 1);

    // A new id starts a new command even though g1 was answered. The first cycle starts it, the
    // second turns the error into a receipt with ok false.
    stage.command_outcome = std::unexpected(std::string("The game did not answer in time"));
    stage.reply.selection = game_command("g2");
    stage.cycle();
    stage.cycle();
    EXPECT_EQ(stage.receipt(), R"({"id":"g2","ok":false,"message":"The game did not answer in time"})");
}

TEST(RemoteRequests, SeatLinksAreCheckedForEveryKind) {
    Stage stage;
    // A current seat that no update links a phone account to.
    stage.reply.updates.clear();
    // One cycle is enough for this receipt, as no command is started whose end would have to be
    // collected.
    stage.reply.selection = game_command("g1");
    stage.cycle();
    EXPECT_EQ(stage.receipt(), R"({"id":"g1","ok":false,"message":"Player is no longer linked to this room"})");
    stage.reply.selection = settings_change("s1");
    stage.cycle();
    EXPECT_EQ(stage.receipt(), R"({"id":"s1","ok":false,"message":"Player is no longer linked to this room"})");
    stage.reply.selection = request("p1");
    stage.cycle();
    // A plain selection shows the refusal by staying unacknowledged.
    EXPECT_EQ(stage.requests.acknowledged_selection, std::nullopt);
    EXPECT_EQ(stage.commands + stage.settings + stage.selections, 0);
}

TEST(RemoteRequests, SettingsChangesAndTheirReceipts) {
    struct Case {
        const char* name;
        std::uint64_t expires;
        std::uint64_t revision;  // the player's current one
        std::expected<void, std::string> relayed;
        std::string message;
        bool ok;
    };
    // The first two cases sit on either side of the expiry limit, and the third pits revision 2
    // against the 0 in the request's seat.
    const std::vector<Case> cases{
        {"accepted", now + 1, 0, {}, "Host accepted the settings. They take effect at the time specified by the game.", true},
        {"expired this second", now, 0, {}, "Request expired", false},
        {"link changed", now + 60, 2, {}, "Player link changed", false},
        {"refused", now + 60, 0, std::unexpected(std::string("That game is no longer running")), "That game is no longer running", false},
    };
    for (const auto& c : cases) {
        Stage stage;
        // Revision 0 leaves the map without an entry for Ann.
        if (c.revision) stage.state->with([&](AppState& s) { s.link_revisions[*json::Uuid::parse(ann)] = c.revision; });
        stage.settings_outcome = c.relayed;
        Selection change = settings_change("s1");
        change.expires = c.expires;
        stage.reply.selection = change;
        stage.cycle();
        EXPECT_EQ(stage.receipt(), json::to_string(remote_receipt("s1", c.ok, c.message))) << c.name;
        // The same id again: not relayed a second time.
        const int relayed = stage.settings;
        stage.cycle();
        // Compared with the count after the first cycle and not with 1, since a request may be
        // turned down before it is relayed.
        EXPECT_EQ(stage.settings, relayed) << c.name;
    }
}

TEST(RemoteRequests, SelectionsAreRetriedUntilTheyGoThrough) {
    Stage stage;
    stage.selection_works = false;
    stage.reply.selection = request("p1");
    stage.cycle();
    stage.cycle();
    // Two failed cycles make two attempts, because the id is not recorded until an attempt
    // succeeds.
    EXPECT_EQ(stage.selections, 2);
    EXPECT_EQ(stage.requests.acknowledged_selection, std::nullopt);
    stage.selection_works = true;
    stage.cycle();
    stage.cycle();
    // The third cycle succeeds and records p1; the fourth finds it recorded and makes no call, so
    // the count stays at 3.
    EXPECT_EQ(stage.selections, 3);
    EXPECT_EQ(stage.requests.acknowledged_selection, "p1");
    EXPECT_EQ(stage.receipt(), "none");
}

}  // namespace
}  // namespace velvary::local_web
