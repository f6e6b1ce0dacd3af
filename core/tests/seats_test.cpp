/*
 * Drives apply_party_event with seat, controller-binding and controller-input events, and checks
 * the effects it returns together with the model it leaves behind. Most tests start from
 * seated_party, or from running_game, which adds a running session to it. Seats own their
 * controller tokens, so moving players leaves the tokens in place, while binding a token changes
 * tokens and leaves players in place. Controller input looks up the seat holding the token: a
 * seated holder is marked active, and an unclaimed token can bring a new player into the running
 * game. Ignored input gives no effects, whereas an invalid seat or bind request gives a reject.
 */
#include "party_cases.hpp"

#include <gtest/gtest.h>

namespace velvary::core {
namespace {

using namespace test;
using protocol::SeatEmpty;

// Ann (1) on seat 0 with ordinal:0, Bob (2) on seat 1 with ordinal:1, Cat (3) unseated.
PartyModel seated_party() {
    PartyModel model = party();
    model.players = {player(1, "Ann"), player(2, "Bob"), player(3, "Cat")};
    model.seats[0] = seat(0, local(1), "ordinal:0");
    model.seats[1] = seat(1, local(2), "ordinal:1");
    return model;
}

// Reads the occupants in seat order, so that a test can compare them apart from the controllers on
// the same seats.
std::vector<SeatOccupant> occupants(const PartyModel& model) {
    std::vector<SeatOccupant> out;
    for (const Seat& s : model.seats) out.push_back(s.occupant);
    return out;
}

std::vector<std::optional<std::string>> controllers(const PartyModel& model) {
    std::vector<std::optional<std::string>> out;
    for (const Seat& s : model.seats) out.push_back(s.controller);
    return out;
}

// The tokens seated_party hands out. Tests compare against this list wherever an event must leave
// the controllers alone.
const std::vector<std::optional<std::string>> initial_controllers = {"ordinal:0", "ordinal:1", std::nullopt,
                                                                     std::nullopt};

// A player assigned to a new seat leaves the old one, so nobody ends up on two seats through this
// event. Whoever sat on the target seat is unseated, not swapped: Ann moving to seat 1 leaves seat
// 0 empty and Bob without a seat. A rejected event leaves all four seats as they were.
TEST(Seats, AssignAndSwap) {
    struct Case {
        std::string name;
        PartyEvent event;
        Effects effects;
        std::vector<SeatOccupant> after;
    };
    // The party has four seats, 0 to 3, so 4 is the first number out of range. SwapSeats tests
    // both of its numbers, which is why the bad one appears once in each position. Swapping a seat
    // with itself is accepted and still reports a state change.
    const std::vector<Case> cases = {
        {"player moves to another seat", event::AssignSeat{2, local(1)}, only_state_changed(),
         {SeatEmpty(), local(2), local(1), SeatEmpty()}},
        {"remote occupant", event::AssignSeat{3, remote(3)}, only_state_changed(),
         {local(1), local(2), SeatEmpty(), remote(3)}},
        {"ai replaces a player", event::AssignSeat{0, ai()}, only_state_changed(),
         {ai(), local(2), SeatEmpty(), SeatEmpty()}},
        {"a player into another's seat", event::AssignSeat{1, local(1)}, only_state_changed(),
         {SeatEmpty(), local(1), SeatEmpty(), SeatEmpty()}},
        {"empty frees a seat", event::AssignSeat{1, SeatEmpty()}, only_state_changed(),
         {local(1), SeatEmpty(), SeatEmpty(), SeatEmpty()}},
        {"seat past the end", event::AssignSeat{4, ai()}, only_reject("no seat 4"),
         {local(1), local(2), SeatEmpty(), SeatEmpty()}},
        {"seat 255", event::AssignSeat{255, ai()}, only_reject("no seat 255"),
         {local(1), local(2), SeatEmpty(), SeatEmpty()}},
        {"unknown player", event::AssignSeat{2, local(9)}, only_reject("unknown player"),
         {local(1), local(2), SeatEmpty(), SeatEmpty()}},
        {"swap", event::SwapSeats{0, 3}, only_state_changed(), {SeatEmpty(), local(2), SeatEmpty(), local(1)}},
        {"swap a seat with itself", event::SwapSeats{1, 1}, only_state_changed(),
         {local(1), local(2), SeatEmpty(), SeatEmpty()}},
        {"swap past the end", event::SwapSeats{0, 9}, only_reject("no such seats to swap: 0, 9"),
         {local(1), local(2), SeatEmpty(), SeatEmpty()}},
        {"swap first past the end", event::SwapSeats{4, 0}, only_reject("no such seats to swap: 4, 0"),
         {local(1), local(2), SeatEmpty(), SeatEmpty()}},
    };
    for (const Case& c : cases) {
        PartyModel model = seated_party();
        expect_effects(apply_party_event(model, c.event), c.effects);
        EXPECT_EQ(occupants(model), c.after) << c.name;
        // Controllers and numbers stay with the seats.
        EXPECT_EQ(controllers(model), initial_controllers) << c.name;
        for (std::size_t i = 0; i < model.seats.size(); ++i) EXPECT_EQ(model.seats[i].index, i) << c.name;
    }
}

// Binding puts the token on the player's seat and takes it off a seat held by someone else. Ann
// binding ordinal:1 leaves Bob seated but with no controller. A player without a seat gets the
// same reject as an id that is not in the party.
TEST(Seats, BindController) {
    struct Case {
        std::string name;
        event::BindController event;
        Effects effects;
        std::vector<std::optional<std::string>> after;
    };
    const std::vector<Case> cases = {
        {"new token on the player's seat", {id(1), "ordinal:5"}, only_state_changed(),
         {"ordinal:5", "ordinal:1", std::nullopt, std::nullopt}},
        {"token taken from another player's seat", {id(1), "ordinal:1"}, only_state_changed(),
         {"ordinal:1", std::nullopt, std::nullopt, std::nullopt}},
        {"any text is accepted", {id(2), "pad-x"}, only_state_changed(),
         {"ordinal:0", "pad-x", std::nullopt, std::nullopt}},
        {"unseated player", {id(3), "ordinal:5"}, only_reject("unknown seated player"), initial_controllers},
        {"unknown player", {id(9), "ordinal:5"}, only_reject("unknown seated player"), initial_controllers},
    };
    for (const Case& c : cases) {
        PartyModel model = seated_party();
        expect_effects(apply_party_event(model, c.event), c.effects);
        EXPECT_EQ(controllers(model), c.after) << c.name;
        EXPECT_EQ(occupants(model), (std::vector<SeatOccupant>{local(1), local(2), SeatEmpty(), SeatEmpty()}))
            << c.name;
    }
}

TEST(Seats, BindControllerFirstSeatAndPresence) {
    PartyModel model = seated_party();
    model.seats[3] = seat(3, local(1), "ordinal:1");  // Ann also on seat 3, holding Bob's token there too
    model.presence[id(1)] = PresenceEntry{std::chrono::seconds(40), PresenceState::warning};
    // Ann sits on seats 0 and 3, and the first of them gets the token. Bob's seat 1 loses it, but
    // seat 3 keeps its copy because it belongs to Ann herself, so the same token may stand on two
    // seats of one player.
    apply_party_event(model, event::BindController{id(1), "ordinal:1"});
    EXPECT_EQ(controllers(model),
              (std::vector<std::optional<std::string>>{"ordinal:1", std::nullopt, std::nullopt, "ordinal:1"}));
    // An existing entry is left as it was; a missing one is created active.
    EXPECT_EQ(model.presence.at(id(1)), (PresenceEntry{std::chrono::seconds(40), PresenceState::warning}));
    apply_party_event(model, event::BindController{id(2), "ordinal:2"});
    EXPECT_EQ(model.presence.at(id(2)), PresenceEntry{});
}

// ControllerInput

event::ControllerInput from_lobby(std::string token) { return event::ControllerInput{std::nullopt, std::nullopt, token}; }

// Numbered tokens are compared by their number, not by their text: one plus sign and leading zeros
// are allowed, so ordinal:+07 finds the seat that stores ordinal:7. The prefix is case-sensitive,
// and spaces, a second sign or trailing characters keep the token from matching.
TEST(Controllers, TokenForms) {
    struct Case {
        std::string token;
        bool wakes;  // the token names Ann's seat
    };
    const std::vector<Case> cases = {
        {"ordinal:7", true},  {"ordinal:+07", true}, {"ordinal:007", true}, {"ordinal:+7", true},
        {"ordinal:256", false}, {"ordinal:-1", false}, {"ordinal:+", false}, {"ordinal:", false},
        {"ordinal:7x", false},  {"ordinal: 7", false}, {"Ordinal:7", false}, {"ordinal:++7", false},
        {"ordinal:99999999999999999999", false},
    };
    for (const Case& c : cases) {
        PartyModel model = seated_party();
        model.seats[0].controller = "ordinal:7";
        // Ann starts asleep, so a match shows up as a changed presence entry and a miss as an
        // untouched one.
        model.presence[id(1)] = PresenceEntry{std::chrono::minutes(5), PresenceState::sleeping};
        Effects effects = apply_party_event(model, from_lobby(c.token));
        if (c.wakes) {
            expect_effects(effects, only_state_changed());
            EXPECT_EQ(model.presence.at(id(1)), PresenceEntry{}) << c.token;
        } else {
            // A token that matches no seat is dropped silently here, without a reject.
            expect_effects(effects, {});
            EXPECT_EQ(model.presence.at(id(1)).state, PresenceState::sleeping) << c.token;
        }
    }
}

// Input from a seated player's controller resets the presence entry to its default, active with no
// idle time, and creates the entry if there was none. A state change is reported only when the
// entry was missing or not active. Three idle seconds on an active entry go back to zero without
// an effect, so steady input does not cause an update each time.
TEST(Controllers, HolderIsMarkedActive) {
    struct Case {
        std::string name;
        std::optional<PresenceEntry> before;
        bool state_changed;
    };
    const std::vector<Case> cases = {
        {"sleeping", PresenceEntry{std::chrono::minutes(5), PresenceState::sleeping}, true},
        {"warning", PresenceEntry{std::chrono::seconds(50), PresenceState::warning}, true},
        {"no entry", std::nullopt, true},
        {"already active: only the idle time resets", PresenceEntry{std::chrono::seconds(3), PresenceState::active},
         false},
    };
    for (const Case& c : cases) {
        PartyModel model = seated_party();
        if (c.before) model.presence[id(2)] = *c.before;
        expect_effects(apply_party_event(model, from_lobby("ordinal:1")),
                       c.state_changed ? only_state_changed() : Effects{});
        EXPECT_EQ(model.presence.at(id(2)), PresenceEntry{}) << c.name;
    }
}

// A running game with Ann and Bob seated that declared participation.
PartyModel running_game(bool instant_join, std::optional<std::uint8_t> max_players) {
    PartyModel model = seated_party();
    GameMeta kart = game("kart");
    kart.max_players = max_players;
    model.library = {kart};
    model.active_session = session("kart", 1);
    // The roster the session was given is recorded as equal to the present one, so the game starts
    // out up to date with the party.
    model.active_sent_players = model.players;
    model.active_sent_seats = model.seats;
    // Participation is kept per session id, and its value says whether the game takes new players
    // instantly. Having no entry at all is a third case, which SourceChecks covers.
    model.participation[model.active_session->id] = instant_join;
    // The shelf's one game is already ahead, so the re-plan leaves the playlist alone.
    model.playlist = {PlaylistEntry{"kart", "kart"}, PlaylistEntry{"kart", "kart"}};
    model.current = 0;
    return model;
}

// Input from a game names both the game and its session, while from_lobby leaves both empty.
// SourceChecks relies on that difference.
event::ControllerInput from_game(const PartyModel& model, std::string token) {
    return event::ControllerInput{model.active_session->game, model.active_session->id, token};
}

// Input counts only if its source fits the state of the party. Lobby input must not carry a
// session. Game input must name the active game and the active session, and that session must be
// running, with no overlay open and with participation declared.
TEST(Controllers, SourceChecks) {
    struct Case {
        std::string name;
        std::function<void(PartyModel&)> setup;
        std::function<event::ControllerInput(const PartyModel&)> event;
    };
    const std::vector<Case> cases = {
        {"lobby input carrying a session", nullptr,
         [](const PartyModel& m) { return event::ControllerInput{std::nullopt, m.active_session->id, "ordinal:1"}; }},
        {"game input for another session", nullptr,
         [](const PartyModel&) { return event::ControllerInput{"kart", id(99), "ordinal:1"}; }},
        {"game input without a session", nullptr,
         [](const PartyModel&) { return event::ControllerInput{"kart", std::nullopt, "ordinal:1"}; }},
        {"game input from another game", nullptr,
         [](const PartyModel& m) { return event::ControllerInput{"quiz", m.active_session->id, "ordinal:1"}; }},
        {"game input for the warm session",
         [](PartyModel& m) {
             // The warm session gets its own participation entry, so that the input is turned down
             // for not coming from the active session and not for lack of participation.
             m.warm_session = session("quiz", 2, SessionPhase::ready);
             m.participation[m.warm_session->id] = false;
         },
         [](const PartyModel& m) { return event::ControllerInput{"quiz", m.warm_session->id, "ordinal:1"}; }},
        {"overlay open", [](PartyModel& m) { m.overlay_open = true; },
         [](const PartyModel& m) { return from_game(m, "ordinal:1"); }},
        {"game paused", [](PartyModel& m) { m.active_session->phase = SessionPhase::paused; },
         [](const PartyModel& m) { return from_game(m, "ordinal:1"); }},
        {"no participation", [](PartyModel& m) { m.participation.clear(); },
         [](const PartyModel& m) { return from_game(m, "ordinal:1"); }},
    };
    for (const Case& c : cases) {
        // Bob sleeps on the seat that holds ordinal:1, so input accepted by mistake would wake him
        // and show up in the presence map.
        PartyModel model = running_game(false, std::nullopt);
        model.presence[id(2)] = PresenceEntry{std::chrono::minutes(5), PresenceState::sleeping};
        // Rows without a setup hold an empty std::function, and calling one throws.
        if (c.setup) c.setup(model);
        // The copy is taken after the setup, so the comparison below sees only what the event
        // itself changed.
        PartyModel before = model;
        expect_effects(apply_party_event(model, c.event(model)), {});
        EXPECT_EQ(model.presence, before.presence) << c.name;
        EXPECT_EQ(model.players, before.players) << c.name;
    }
    // The counterpart to the table: the same sleeping Bob is woken once game, session and phase
    // all fit. This shows that the rows above fail because of their source and not because of the
    // token.
    PartyModel model = running_game(false, std::nullopt);
    model.presence[id(2)] = PresenceEntry{std::chrono::minutes(5), PresenceState::sleeping};
    Effects effects = apply_party_event(model, from_game(model, "ordinal:+1"));
    EXPECT_EQ(model.presence.at(id(2)), PresenceEntry{});
    EXPECT_FALSE(effects.empty());
}

// A token that no seat holds adds a player to the running game and puts them on the first empty
// seat. The limit is tested only for games with instant join, and it counts seated players: Ann
// and Bob fill a limit of 2, while a limit of 3 has room although Cat makes the party three
// strong.
TEST(Controllers, NewControllerJoinsTheRunningGame) {
    struct Case {
        std::string name;
        bool instant_join;
        std::optional<std::uint8_t> max_players;
        bool joins;
    };
    const std::vector<Case> cases = {
        {"instant join at capacity", true, 2, false},
        {"instant join with room", true, 3, true},
        {"instant join without a limit", true, std::nullopt, true},
        {"no instant join: no capacity test", false, 2, true},
    };
    for (const Case& c : cases) {
        PartyModel model = running_game(c.instant_join, c.max_players);
        // The token is stored in its plain form, so ordinal:+09 ends up on the seat as ordinal:9.
        Effects effects = apply_party_event(model, from_game(model, "ordinal:+09"));
        if (!c.joins) {
            expect_effects(effects, {});
            EXPECT_EQ(model.players.size(), 3u) << c.name;
            // Nobody was added in this case, so the last player would be Cat and the checks below
            // would look at the wrong person.
            continue;
        }
        ASSERT_EQ(model.players.size(), 4u) << c.name;
        const Player& newcomer = model.players.back();
        // The newcomer is the fourth player in the party but is called Player 3, because unseated
        // Cat does not push the number up.
        EXPECT_EQ(newcomer.name, "Player 3") << c.name;
        EXPECT_TRUE(newcomer.library.empty());
        EXPECT_EQ(model.seats[2].occupant, SeatOccupant(protocol::SeatLocal{newcomer.id})) << c.name;
        EXPECT_EQ(model.seats[2].controller, "ordinal:9") << c.name;
        EXPECT_EQ(model.presence.at(newcomer.id), PresenceEntry{}) << c.name;
        // Only the first two effects are pinned down. More may follow them, and the size check
        // guards the indexing.
        ASSERT_GE(effects.size(), 2u);
        EXPECT_EQ(effects[0], Effect(effect::StateChanged{}));
        EXPECT_EQ(effects[1], Effect(effect::StateChanged{}));
    }
}

// Each setup takes away one condition for joining, and the token is then dropped without an effect
// or a reject. The input comes from the lobby, which may add players during a game, as the last
// test in this group shows.
TEST(Controllers, NewControllerIgnored) {
    struct Case {
        std::string name;
        std::function<void(PartyModel&)> setup;
    };
    const std::vector<Case> cases = {
        {"no active session", [](PartyModel& m) { m.active_session.reset(); }},
        {"overlay open", [](PartyModel& m) { m.overlay_open = true; }},
        {"game paused", [](PartyModel& m) { m.active_session->phase = SessionPhase::paused; }},
        {"no empty seat",
         [](PartyModel& m) {
             // Both free seats have to be filled. An AI takes up a seat just as a player does, and
             // a newcomer does not replace it.
             m.seats[2].occupant = ai();
             m.seats[3].occupant = local(3);
         }},
    };
    for (const Case& c : cases) {
        PartyModel model = running_game(false, std::nullopt);
        c.setup(model);
        expect_effects(apply_party_event(model, from_lobby("ordinal:9")), {});
        EXPECT_EQ(model.players.size(), 3u) << c.name;
        EXPECT_EQ(controllers(model), initial_controllers) << c.name;
    }
}

// A token on an empty seat has no holder to mark active, so it is treated like a new controller.
// The newcomer goes to seat 2, the first empty one, and not to seat 3 where the token was found.
TEST(Controllers, TokenOnAnEmptySeatSeatsTheNewcomerThere) {
    PartyModel model = running_game(false, std::nullopt);
    model.seats[3].controller = "ordinal:9";  // held by nobody
    apply_party_event(model, from_lobby("ordinal:9"));
    ASSERT_EQ(model.players.size(), 4u);
    // The first empty seat gets the player and the token; the old seat keeps it too.
    EXPECT_EQ(model.seats[2].occupant, SeatOccupant(protocol::SeatLocal{model.players.back().id}));
    EXPECT_EQ(model.seats[2].controller, "ordinal:9");
    EXPECT_EQ(model.seats[3].controller, "ordinal:9");
}

}  // namespace
}  // namespace velvary::core
