#include "evening.hpp"
#include "party_cases.hpp"

#include "velvary/core/votes.hpp"

#include <gtest/gtest.h>

namespace velvary::core {
namespace {

using namespace test;
using protocol::SeatEmpty;

// Ann (1), Bob (2) and Cat (3) seated with controllers; A on screen, B
// prepared and ready behind it; a round of A has just finished.
struct Round {
    Evening evening;
    Round() {
        PartyModel& m = evening.model;
        m.players = {player(1, "Ann"), player(2, "Bob"), player(3, "Cat"), player(4, "Dan")};
        for (std::uint8_t i = 0; i < 3; ++i) m.seats[i] = seat(i, local(i + 1), "ordinal:" + std::to_string(i));
        m.connected_games = {"A", "B"};
        m.playlist = {PlaylistEntry{"A", "A"}, PlaylistEntry{"B", "B"}};
        m.queued = 2;
        evening.apply(event::Next{});
        evening.apply(event::SessionReady{evening.warm_id()});  // A starts, B is prepared
        evening.apply(event::SessionReady{evening.warm_id()});
        EXPECT_EQ(m.active_session->game, "A");
        EXPECT_EQ(m.warm_session->phase, SessionPhase::ready);
        evening.apply(event::SessionFinished{evening.active_id()});
        EXPECT_TRUE(m.vote.open);
    }
    Lines vote(std::uint8_t voter, VoteOption option) { return evening.apply(event::Vote{id(voter), option}); }
};

class Votes : public ::testing::Test, protected Round {};

TEST_F(Votes, UnanimityDecides) {
    EXPECT_EQ(vote(1, VoteOption::skip), (Lines{"state"}));
    EXPECT_EQ(vote(2, VoteOption::quit), (Lines{"state"}));
    EXPECT_EQ(vote(3, VoteOption::skip), (Lines{"state"}));
    EXPECT_EQ(evening.model.vote.decided, std::nullopt);
    EXPECT_EQ(evening.model.vote.positions.size(), 3u);
    // The quit voter changes their mind.
    EXPECT_EQ(vote(2, VoteOption::skip), (Lines{"A s1 dispose", "B s2 start", "A s3 prepare Ann,Bob,Cat,Dan", "state"}));
    EXPECT_EQ(evening.model.vote.decided, VoteOption::skip);
    EXPECT_FALSE(evening.model.vote.open);
    EXPECT_EQ(evening.model.active_session->game, "B");

    // After the decision votes are ignored, and the decision stays readable.
    EXPECT_EQ(vote(1, VoteOption::quit), (Lines{"state"}));
    EXPECT_EQ(evening.model.vote.decided, VoteOption::skip);
    EXPECT_TRUE(evening.model.vote.positions.empty());  // the switch closed the vote
}

TEST_F(Votes, VotersOutsideTheElectorate) {
    PartyModel& m = evening.model;
    m.seats[2].controller.reset();
    m.phones = {id(3)};                                                      // Cat holds only a phone
    m.presence[id(2)] = PresenceEntry{std::chrono::minutes(3), PresenceState::sleeping};  // Bob sleeps
    EXPECT_EQ(vote_electorate(m), (std::vector<PlayerId>{id(1)}));
    for (std::uint8_t outsider : {2, 3, 4, 9}) {  // sleeping, phone only, unseated, unknown
        EXPECT_EQ(vote(outsider, VoteOption::quit), (Lines{"state"})) << int(outsider);
    }
    EXPECT_TRUE(m.vote.positions.empty());
    EXPECT_TRUE(m.vote.open);
    // The one who counts decides alone.
    EXPECT_EQ(vote(1, VoteOption::quit), (Lines{"B s2 dispose", "A s1 dispose", "party_over", "state"}));
}

TEST_F(Votes, ElectorateRules) {
    PartyModel& m = evening.model;
    m.seats[0].controller.reset();  // Ann without a controller but without a phone: counts
    m.phones = {id(2)};             // Bob has a phone and a controller: counts
    m.seats[3] = seat(3, local(1), "ordinal:3");  // Ann twice
    m.presence[id(3)] = PresenceEntry{std::chrono::seconds(61), PresenceState::warning};  // warning still counts
    EXPECT_EQ(vote_electorate(m), (std::vector<PlayerId>{id(1), id(2), id(3), id(1)}));
    m.seats = {seat(0, ai()), seat(1, SeatEmpty())};
    EXPECT_TRUE(vote_electorate(m).empty());
    EXPECT_EQ(vote(1, VoteOption::skip), (Lines{"state"}));
    EXPECT_TRUE(m.vote.positions.empty());
}

TEST_F(Votes, ClosedVoteIgnoresVotes) {
    close_vote(evening.model.vote);
    EXPECT_EQ(vote(1, VoteOption::skip), (Lines{"state"}));
    EXPECT_TRUE(evening.model.vote.positions.empty());
}

TEST_F(Votes, Decisions) {
    struct Case {
        VoteOption option;
        Lines lines;  // of the deciding vote
    };
    const std::vector<Case> cases = {
        {VoteOption::skip, {"A s1 dispose", "B s2 start", "A s3 prepare Ann,Bob,Cat,Dan", "state"}},
        {VoteOption::next_game, {"A s1 dispose", "B s2 start", "A s3 prepare Ann,Bob,Cat,Dan", "state"}},
        // A goes to the front of the queue, so B is no longer next; then A
        // ends and is prepared again as a new session.
        {VoteOption::replay, {"B s2 dispose", "state", "A s1 dispose", "A s3 prepare Ann,Bob,Cat,Dan", "state"}},
        {VoteOption::quit, {"B s2 dispose", "A s1 dispose", "party_over", "state"}},
    };
    for (const Case& c : cases) {
        Round fresh;
        fresh.vote(1, c.option);
        fresh.vote(2, c.option);
        EXPECT_EQ(fresh.vote(3, c.option), c.lines);
        EXPECT_EQ(fresh.evening.model.vote.decided, c.option);
        EXPECT_EQ(fresh.evening.model.advance_pending, c.option == VoteOption::replay);
    }
}

TEST_F(Votes, ReplayStartsTheSameGameAgain) {
    vote(1, VoteOption::replay);
    vote(2, VoteOption::replay);
    vote(3, VoteOption::replay);
    EXPECT_EQ(evening.playlist(), (std::vector<std::string>{"A", "A", "B"}));
    EXPECT_EQ(evening.model.history, (std::vector<GameId>{"A"}));
    EXPECT_EQ(evening.apply(event::SessionReady{evening.warm_id()}), (Lines{"A s3 start", "B s4 prepare Ann,Bob,Cat,Dan", "state"}));
    EXPECT_EQ(evening.model.current, 1u);
}

TEST_F(Votes, ReplayOfAGameThatNoLongerFitsMovesOn) {
    PartyModel& m = evening.model;
    m.library = {launchable("A", std::nullopt, 2), launchable("B")};
    // Cat fell asleep on the couch: no vote of hers is needed, but she still
    // takes a place, and A takes only two.
    m.presence[id(3)] = PresenceEntry{std::chrono::minutes(3), PresenceState::sleeping};
    vote(1, VoteOption::replay);
    EXPECT_EQ(vote(2, VoteOption::replay), (Lines{"reject: this game cannot fit everyone in the party", "A s1 dispose",
                                                  "B s2 start", "state", "state"}));
    // The party moved on to B; the re-plan fills up with B, as A fits no more.
    EXPECT_EQ(m.active_session->game, "B");
    EXPECT_EQ(evening.playlist(), (std::vector<std::string>{"A", "B", "B"}));
    EXPECT_FALSE(m.advance_pending);
    EXPECT_EQ(m.vote.decided, VoteOption::replay);
}

TEST_F(Votes, LeavingOrSleepingDecidesForThoseLeft) {
    vote(1, VoteOption::quit);
    vote(2, VoteOption::quit);
    EXPECT_EQ(evening.model.vote.decided, std::nullopt);
    Lines lines = evening.apply(event::LeaveParty{id(3)});
    EXPECT_EQ(evening.model.vote.decided, VoteOption::quit);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "party_over"), lines.end());
    EXPECT_FALSE(evening.model.advance_pending);
}

TEST(VoteOperations, RetallyNeedsTheFirstVoter) {
    struct Case {
        std::string name;
        std::map<PlayerId, VoteOption> positions;
        std::vector<PlayerId> electorate;
        std::optional<VoteOption> decided;
    };
    const std::vector<Case> cases = {
        {"all agree", {{id(1), VoteOption::skip}, {id(2), VoteOption::skip}}, {id(2), id(1)}, VoteOption::skip},
        {"outsiders' positions do not count", {{id(1), VoteOption::skip}, {id(5), VoteOption::quit}}, {id(1)},
         VoteOption::skip},
        {"first voter without a position", {{id(2), VoteOption::skip}}, {id(1), id(2)}, std::nullopt},
        {"disagreement", {{id(1), VoteOption::skip}, {id(2), VoteOption::quit}}, {id(1), id(2)}, std::nullopt},
        {"no positions", {}, {id(1)}, std::nullopt},
        {"empty electorate", {{id(1), VoteOption::skip}}, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        VoteState vote;
        open_vote(vote);
        vote.positions = c.positions;
        EXPECT_EQ(retally_vote(vote, c.electorate), c.decided) << c.name;
        EXPECT_EQ(vote.decided, c.decided) << c.name;
        EXPECT_EQ(vote.open, !c.decided) << c.name;
    }
    VoteState decided;
    decided.decided = VoteOption::quit;
    decided.positions = {{id(1), VoteOption::skip}};
    EXPECT_EQ(retally_vote(decided, {id(1)}), std::nullopt);  // closed
    open_vote(decided);
    EXPECT_EQ(decided.decided, std::nullopt);
    EXPECT_TRUE(decided.positions.empty());
}

}  // namespace
}  // namespace velvary::core
