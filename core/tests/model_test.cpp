/*
 * Pins down the party model's starting state, the questions asked of it, and the id sources it
 * draws from. The query tests set model fields directly and then ask, without going through
 * events, so each case isolates the condition it names. Sessions, presence and the overlay are
 * varied one at a time. The id tests cover format, repeatability and what copying a model means
 * for later draws.
 */
#include "support.hpp"

#include "velvary/core/invariant.hpp"
#include "velvary/core/model.hpp"

#include <gtest/gtest.h>

#include <set>

namespace velvary::core {
namespace {

using namespace test;

// The lobby focus flag is the one that starts true. The id source must exist from the start, since
// new ids are drawn through it.
TEST(PartyModel, NewPartyHasFourEmptySeatsAndDefaults) {
    PartyModel model = new_party();
    ASSERT_EQ(model.seats.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(model.seats[i].index, i);
        EXPECT_TRUE(std::holds_alternative<protocol::SeatEmpty>(model.seats[i].occupant));
        EXPECT_FALSE(model.seats[i].controller);
    }
    EXPECT_TRUE(model.playlist.empty());
    EXPECT_FALSE(model.current);
    EXPECT_FALSE(model.pinned_next);
    EXPECT_FALSE(model.vote.open);
    EXPECT_FALSE(model.vote.decided);
    EXPECT_FALSE(model.advance_pending);
    EXPECT_FALSE(model.overlay_open);
    EXPECT_FALSE(model.paused_by_overlay);
    EXPECT_FALSE(model.lobby_api);
    EXPECT_TRUE(model.lobby_focus_sent);
    EXPECT_TRUE(model.ids);
}

// Somebody is awake only with an entry that is active or warning. A missing entry counts as
// asleep, and so a party without players is asleep as well.
TEST(PartyModel, AllPlayersAsleep) {
    struct Case {
        const char* name;
        std::vector<std::optional<PresenceState>> states;  // one per player; none = no entry
        bool asleep;
    };
    const Case cases[] = {
        {"no players", {}, true},
        {"one player without entry", {std::nullopt}, true},
        {"one warning player", {PresenceState::warning}, false},
        {"one active player", {PresenceState::active}, false},
        {"all sleeping", {PresenceState::sleeping, PresenceState::sleeping}, true},
        {"sleeping and no entry", {PresenceState::sleeping, std::nullopt}, true},
        {"sleeping and active", {PresenceState::sleeping, PresenceState::active}, false},
    };
    for (const Case& c : cases) {
        PartyModel model = party();
        for (std::size_t i = 0; i < c.states.size(); ++i) {
            model.players.push_back(player(static_cast<std::uint8_t>(i + 1), "P"));
            // Ids start at 1, so state i belongs to player i + 1; an empty state leaves the map
            // without an entry for that player.
            if (c.states[i]) model.presence[id(static_cast<std::uint8_t>(i + 1))] = PresenceEntry{{}, *c.states[i]};
        }
        EXPECT_EQ(all_players_asleep(model), c.asleep) << c.name;
    }
    // An entry of somebody who left does not keep the party awake.
    PartyModel model = party();
    model.presence[id(9)] = PresenceEntry{{}, PresenceState::active};
    EXPECT_TRUE(all_players_asleep(model));
}

// Adding 65 ids overflows the limit by one: the oldest is dropped, and the second one added
// becomes the front of the list.
TEST(PartyModel, EndedSessionsKeepTheNewest64) {
    EndedSessions ended;
    auto ids = seeded_id_source(1);
    std::vector<SessionId> all;
    for (int i = 0; i < 65; ++i) {
        all.push_back(ids->next());
        ended.add(all.back());
    }
    EXPECT_EQ(ended.size(), 64u);
    EXPECT_FALSE(ended.contains(all.front()));
    for (int i = 1; i < 65; ++i) EXPECT_TRUE(ended.contains(all[static_cast<std::size_t>(i)]));
    EXPECT_EQ(ended.ids().front(), all[1]);
}

// A session in the active slot is not enough. It counts as live while running or paused, but not
// once finished or disposed, and a running one under the open overlay does not count either.
TEST(PartyModel, NoLiveSession) {
    struct Case {
        const char* name;
        std::optional<SessionPhase> active;
        bool overlay;
        bool expected;
    };
    const Case cases[] = {
        {"nothing active", std::nullopt, false, true},
        {"running", SessionPhase::running, false, false},
        {"paused", SessionPhase::paused, false, false},
        {"running under the overlay", SessionPhase::running, true, true},
        {"finished", SessionPhase::finished, false, true},
        {"disposed", SessionPhase::disposed, false, true},
    };
    for (const Case& c : cases) {
        PartyModel model = party();
        if (c.active) model.active_session = session("g", 1, *c.active);
        model.overlay_open = c.overlay;
        EXPECT_EQ(no_live_session(model), c.expected) << c.name;
    }
}

TEST(PartyModel, ReadyWarmSession) {
    PartyModel model = party();
    EXPECT_EQ(ready_warm_session(model), nullptr);
    model.warm_session = session("g", 1, SessionPhase::preparing);
    EXPECT_EQ(ready_warm_session(model), nullptr);
    model.warm_session->phase = SessionPhase::ready;
    // Asserted rather than expected, because the next line dereferences the pointer.
    ASSERT_NE(ready_warm_session(model), nullptr);
    EXPECT_EQ(ready_warm_session(model)->game, "g");
}

// An answer needs the matching game and session id, a running phase, a closed overlay and a sent
// seat with a controller. Every other combination gives nullopt, including seat 5, which was never
// sent.
TEST(PartyModel, SeatControllerForSession) {
    PartyModel model = party();
    model.active_session = session("g", 1);
    model.active_sent_seats = {seat(0, local(1), "ordinal:3"), seat(1, local(2))};
    // The party's own seats differ: the game gets the controller it was sent.
    model.seats[0].controller = "ordinal:9";
    const SessionId sid = model.active_session->id;

    EXPECT_EQ(seat_controller_for_session(model, "g", sid, 0), "ordinal:3");
    EXPECT_EQ(seat_controller_for_session(model, "g", sid, 1), std::nullopt);
    EXPECT_EQ(seat_controller_for_session(model, "g", sid, 5), std::nullopt);
    EXPECT_EQ(seat_controller_for_session(model, "other", sid, 0), std::nullopt);
    EXPECT_EQ(seat_controller_for_session(model, "g", id(99), 0), std::nullopt);
    model.overlay_open = true;
    EXPECT_EQ(seat_controller_for_session(model, "g", sid, 0), std::nullopt);
    // The overlay is closed again so that the paused phase alone explains the next refusal.
    model.overlay_open = false;
    model.active_session->phase = SessionPhase::paused;
    EXPECT_EQ(seat_controller_for_session(model, "g", sid, 0), std::nullopt);
}

// Without a profile the key falls back to the player's own id behind a "party:" prefix.
TEST(PartyModel, OwnerKey) {
    PartyModel model = party();
    model.profiles[id(1)] = "alice@example";
    EXPECT_EQ(owner_key(model, id(1)), "alice@example");
    EXPECT_EQ(owner_key(model, id(2)), "party:" + id(2).to_string());
}

TEST(Ids, EveryIdIsVersion4WithTheRfcVariant) {
    for (auto source : {random_id_source(), seeded_id_source(42)}) {
        std::set<Uuid> seen;
        for (int i = 0; i < 200; ++i) {
            Uuid id = source->next();
            // The version sits in the top four bits of byte 6 and the variant in the top two bits
            // of byte 8: 0x4a >> 4 is 4, and 0xb3 >> 6 is 2.
            EXPECT_EQ(id.bytes[6] >> 4, 4);
            EXPECT_EQ(id.bytes[8] >> 6, 2);
            // insert reports false for a value already in the set, so a repeated id fails here.
            EXPECT_TRUE(seen.insert(id).second);
        }
    }
}

TEST(Ids, SeededSourcesRepeatAndDiffer) {
    auto a = seeded_id_source(5), b = seeded_id_source(5), c = seeded_id_source(6);
    Uuid first = a->next();
    EXPECT_EQ(first, b->next());
    EXPECT_NE(first, c->next());
    // A second draw from the same source must move on, not repeat the first.
    EXPECT_NE(first, a->next());
}

TEST(Ids, ModelDrawsFromItsSource) {
    PartyModel model = new_party(4, seeded_id_source(3));
    auto reference = seeded_id_source(3);
    // A separate source with the same seed predicts the model's first id, which shows that the
    // model uses the source it was given.
    EXPECT_EQ(new_random_id(model), reference->next());
    PartyModel copy = model;
    // Copies share the source, so they never hand out the same id twice.
    EXPECT_NE(new_random_id(copy), new_random_id(model));
}

}  // namespace
}  // namespace velvary::core

namespace velvary::core {
namespace {

TEST(PartyInvariantDeathTest, StopsWithTheMessage) {
    // The call runs in a child process, and the text is matched against what that process writes
    // to stderr before it dies.
    EXPECT_DEATH(broken_invariant("live session"), "live session");
}

}  // namespace
}  // namespace velvary::core
