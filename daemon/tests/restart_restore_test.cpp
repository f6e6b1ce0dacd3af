// Restoring a carried party on the daemon state: the room log comes back
// with its numbering and the restore writes no lines of its own.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "velvary/core/events.hpp"
#include "velvary/daemon/shell/game_processes.hpp"
#include "velvary/daemon/shell/restore.hpp"
#include "velvary/daemon/shell/broadcast.hpp"

namespace velvary::daemon {
namespace {

// The parse result is dereferenced without a check, so callers must pass a well-formed UUID.
protocol::PlayerId id(const char* text) { return *json::Uuid::parse(text); }

// The time is derived from the id, so entries with different ids also differ in time.
protocol::ActivityEntry line(std::uint64_t n, std::string text) {
    return {n, 1700000000 + n, protocol::ActivityKind::joined, std::move(text), std::nullopt};
}

TEST(RestoreParty, TheRoomLogContinuesAfterTheHighestIdAndTheRestoreAddsNoLines) {
    struct Case {
        std::vector<protocol::ActivityEntry> carried;
        std::uint64_t next;
    };
    // The highest id, 9, stands in the middle on purpose. Counting on from the last entry, 7,
    // would give 8 and later reuse 9; the right answer is 10. An empty log starts at 0.
    const std::vector<Case> cases = {
        {{}, 0},
        {{line(4, "Ada joined"), line(9, "Bo joined"), line(7, "Ada renamed")}, 10},
    };
    for (const auto& c : cases) {
        // Declared before the state so that it outlives it. The context is not run in this test.
        boost::asio::io_context io;
        DaemonState state({}, "127.0.0.1:1", std::nullopt, io.get_executor());
        protocol::PartyCarry carry;
        carry.players = {{id("7d1c61c4-77b5-4a3e-9d4f-2a4a1f0c9b11"), "Ada", {}, {}, {}, {}, {}, std::uint8_t{0}},
                         {id("0b7e4c5e-9a53-4c55-8f0e-51d0c1e7a2f3"), "Bo", {}, {}, {}, {}, {}, std::uint8_t{1}}};
        carry.activity = c.carried;

        restore_party(state, carry);
        EXPECT_EQ(state.party.players.size(), 2u);
        EXPECT_EQ(state.room_log.entries, c.carried) << "no joined lines for the restored players";
        EXPECT_EQ(state.room_log.next_id, c.next);
        // Lines for the restored players could also turn up at the next broadcast instead of
        // during the restore, so the log is compared again afterwards.
        broadcast_party_state(state);
        EXPECT_EQ(state.room_log.entries, c.carried);

        // A real join must still be logged. It adds one line and takes the next free id, 10 in the
        // second case and 0 in the first.
        dispatch(state, core::event::JoinParty{"Cy", std::nullopt, std::nullopt, std::nullopt, {}});
        ASSERT_EQ(state.room_log.entries.size(), c.carried.size() + 1);
        EXPECT_EQ(state.room_log.entries.back().id, c.next);
        EXPECT_EQ(state.room_log.entries.back().text, "Cy joined");
    }
}

}  // namespace
}  // namespace velvary::daemon
