// A game command from the cloud: the checks before anything is sent, the
// relay's deadline, and the assistant's budget from the request's expiry.

#include "velvary/local_web/server/live_control_task.hpp"

#include <gtest/gtest.h>

#include <limits>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

namespace velvary::local_web {
namespace {

namespace asio = boost::asio;

const std::string ann = "00000000-0000-4000-8000-00000000000a";
// The fixed "now" of these tests, in seconds; expiries are given relative to it.
constexpr std::uint64_t start = 1'000'000;

// The defaults pass every check: the expiry lies 100 seconds ahead, and revision 0 matches a
// player without a revision entry. Each test then spoils just what it is about.
Selection command_selection(std::uint64_t expires = start + 100, std::uint64_t revision = 0) {
    Selection s;
    s.id = "sel-7";
    s.game = "quiz";
    s.seat = CloudSeat{1, ann, revision};
    s.expires = expires;
    s.game_command = GameCommand{"make it rain"};
    return s;
}

// An hour is far beyond the limits used here, so a wait on this ends only by being cancelled. If
// the deadline did not cancel it, io.run() would go on for that hour.
asio::awaitable<void> forever() {
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::hours(1));
    co_await timer.async_wait(asio::use_awaitable);
}

// Runs the task with a scripted relay and assistant. Outcomes and flags may be changed between
// runs, while the state and the recorded calls carry over from one run to the next, so counts in a
// test add up over its runs.
struct Live {
    AppStateHandle state = std::make_shared<SharedAppState>(app_state_new("127.0.0.1:9", "http://127.0.0.1:7913"));
    CloudSession session{"https://127.0.0.1:1", CloudHttp()};
    std::vector<CommandRelayRequest> relayed;
    std::vector<std::pair<std::string, std::string>> turns;  // mcp, id
    RelayOutcome relay_outcome = RelayAnswered{"It rains."};
    bool relay_hangs = false;
    AssistantOutcome assistant_outcome = std::string("Done by the assistant");
    bool assistant_hangs = false;
    std::chrono::milliseconds assistant_takes{0};  // before it answers

    // Each run has its own io_context. run() returns when no work is left, so the future is ready
    // by then and get() hands back the outcome or rethrows what the task threw. The handlers
    // capture this, which outlives them for the same reason.
    LiveOutcome run(Selection selection) {
        LiveControlOptions options;
        options.now = [] { return start; };
        // Short, so that the test with a hanging relay ends quickly.
        options.relay_deadline = std::chrono::milliseconds(50);
        options.relay = [this](CommandRelayRequest request) -> asio::awaitable<RelayOutcome> {
            // Recorded before any wait, so a call that is later cut off still counts.
            relayed.push_back(request);
            if (relay_hangs) co_await forever();
            co_return relay_outcome;
        };
        options.assistant = [this](std::string mcp, std::string id, CloudSession) -> asio::awaitable<AssistantOutcome> {
            turns.emplace_back(mcp, id);
            if (assistant_hangs) co_await forever();
            if (assistant_takes.count() > 0) {
                asio::steady_timer timer(co_await asio::this_coro::executor, assistant_takes);
                co_await timer.async_wait(asio::use_awaitable);
            }
            co_return assistant_outcome;
        };
        asio::io_context io;
        auto done = asio::co_spawn(io, live_control_task(std::move(selection), session, state, options), asio::use_future);
        io.run();
        return done.get();
    }
};

using Fail = std::unexpected<std::string>;

TEST(LiveControl, ChecksRunInOrderBeforeTheRelay) {
    Live live;
    Selection no_command = command_selection();
    no_command.game_command.reset();
    // This selection is also expired, so the message shows that the command is checked before the
    // expiry.
    no_command.expires = start;  // the first check decides
    EXPECT_EQ(live.run(no_command), Fail("Missing game command"));
    // An expiry equal to now is already too late; one second later, as in the first accepted run
    // below, is still in time.
    EXPECT_EQ(live.run(command_selection(start)), Fail("Request expired"));
    EXPECT_EQ(live.run(command_selection(start - 5)), Fail("Request expired"));
    Selection bad_player = command_selection();
    bad_player.seat.player = "ann";
    EXPECT_EQ(live.run(bad_player), Fail("Invalid player"));
    // No revision entry counts as 0.
    EXPECT_EQ(live.run(command_selection(start + 100, 1)), Fail("Player link changed"));
    EXPECT_TRUE(live.relayed.empty());

    EXPECT_EQ(live.run(command_selection(start + 1, 0)), LiveOutcome("It rains."));
    // From here the selection must carry exactly revision 3: 0, which passed a moment ago, is
    // refused.
    live.state->with([](AppState& s) { s.link_revisions[*json::Uuid::parse(ann)] = 3; });
    EXPECT_EQ(live.run(command_selection(start + 100, 0)), Fail("Player link changed"));
    EXPECT_EQ(live.run(command_selection(start + 100, 3)), LiveOutcome("It rains."));

    // Only the two accepted runs reached the relay; the last one carries revision 3 in its seat.
    ASSERT_EQ(live.relayed.size(), 2u);
    const auto& request = live.relayed.back();
    EXPECT_EQ(request.daemon_addr, "127.0.0.1:9");
    EXPECT_EQ(request.id, "sel-7");
    EXPECT_EQ(request.game, "quiz");
    EXPECT_EQ(request.text, "make it rain");
    EXPECT_EQ(request.seat, (CloudSeat{1, ann, 3}));
    EXPECT_TRUE(request.assistant_allowed);
}

TEST(LiveControl, TheRelaysOutcomesAndItsDeadline) {
    Live live;
    live.relay_outcome = RelayFailed{"That game is no longer running"};
    EXPECT_EQ(live.run(command_selection()), Fail("That game is no longer running"));
    // The failed outcome set above is still in place, so the different message shows that the
    // deadline ended the run, not the relay's answer.
    live.relay_hangs = true;
    EXPECT_EQ(live.run(command_selection()), Fail("The game did not answer in time"));
    EXPECT_TRUE(live.turns.empty());
}

TEST(LiveControl, TheAssistantsBudgetComesFromTheExpiry) {
    using std::chrono::seconds;
    // Ten seconds are held back from the time left: 70 gives 60, 11 gives 1, and 10 gives none. An
    // expiry already past also gives zero instead of wrapping round as unsigned numbers would.
    EXPECT_EQ(assistant_budget(start, start + 70), seconds(60));
    EXPECT_EQ(assistant_budget(start, start + 10), seconds(0));
    EXPECT_EQ(assistant_budget(start, start + 11), seconds(1));
    EXPECT_EQ(assistant_budget(start, start - 1), seconds(0));
    // Past what the timer counts, the budget is the longest it takes.
    constexpr auto top = std::numeric_limits<std::uint64_t>::max();
    const auto longest = static_cast<std::uint64_t>(longest_assistant_budget.count());
    EXPECT_EQ(assistant_budget(start, top), longest_assistant_budget);
    // The ten seconds come off before the cap applies: longest + 10 lands exactly on the cap, and
    // longest + 9 stays one second under it.
    EXPECT_EQ(assistant_budget(start, start + longest + 10), longest_assistant_budget);
    EXPECT_EQ(assistant_budget(start, start + longest + 9), longest_assistant_budget - seconds(1));

    Live live;
    // With this outcome the relay hands the command on, and the path it names reaches the
    // assistant together with the selection's id.
    live.relay_outcome = RelayUseAssistant{"/games/quiz/mcp.json"};
    EXPECT_EQ(live.run(command_selection(start + 70)), LiveOutcome("Done by the assistant"));
    ASSERT_EQ(live.turns.size(), 1u);
    EXPECT_EQ(live.turns[0], (std::pair<std::string, std::string>{"/games/quiz/mcp.json", "sel-7"}));
    // An expiry past what the timer counts, up to the top of its range: the
    // assistant has all the time it takes, and its answer is reported.
    live.assistant_takes = std::chrono::milliseconds(20);
    // The 20 ms wait makes the timer count: a budget that overflowed into the past would cut the
    // turn before its answer.
    for (std::uint64_t expires : {top, start + (std::uint64_t{1} << 62), start + longest + 11})
        EXPECT_EQ(live.run(command_selection(expires)), LiveOutcome("Done by the assistant")) << expires;
    live.assistant_takes = std::chrono::milliseconds(0);
    live.assistant_outcome = std::unexpected(std::string("The assistant gave no answer"));
    EXPECT_EQ(live.run(command_selection(start + 70)), Fail("The assistant gave no answer"));
    // Ten seconds or less left: no time at all, cut at the turn's first wait.
    live.assistant_hangs = true;
    EXPECT_EQ(live.run(command_selection(start + 10)), Fail("The assistant ran out of time"));
    // One turn for the first run, three for the loop, one for the failed answer and one for the
    // run without time: even a zero budget starts the turn.
    EXPECT_EQ(live.turns.size(), 6u);
}

}  // namespace
}  // namespace velvary::local_web
