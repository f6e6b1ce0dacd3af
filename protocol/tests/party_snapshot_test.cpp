// The party snapshot's exact written form and its reading rules.

#include "party_samples.hpp"
#include "record_test_support.hpp"

#include "velvary/protocol/records/party.hpp"

using namespace velvary::protocol;
using namespace velvary::protocol::testing;
namespace json = velvary::json;

namespace {

// Strips the quote at each end, because the shared ids are JSON string text ready to be pasted
// into a document, so the argument must hold both quotes. Text that does not parse fails the
// running test, yet a default id still comes back so the caller can finish building its object.
PlayerId uuid(std::string_view quoted) {
    auto u = json::Uuid::parse(quoted.substr(1, quoted.size() - 2));
    EXPECT_TRUE(u.has_value());
    return u.value_or(json::Uuid{});
}

// Sets the id, game and phase alone; diagnostics and progress keep their defaults until the caller
// fills them. Both sessions of a snapshot built here carry the same id.
SessionInfo session(std::string game, SessionPhase phase) {
    SessionInfo s;
    s.id = uuid(session_id);
    s.game = std::move(game);
    s.phase = phase;
    return s;
}

// The snapshot of full_party_text, built field by field.
PartySnapshot full_party() {
    // One id stands for the player, the sleeping presence, the seat, the vote and the phone, just
    // as the sample text repeats it.
    const PlayerId ann = uuid(id);
    PartySnapshot p;
    p.onboarding_error = "could not start";
    p.game_issues = {{"quiz", GameIssueKind::closed}};
    p.presence = {{ann, PresenceState::sleeping}};
    Player player;
    player.id = ann;
    player.name = "Ann";
    player.couch = 0;
    p.players = {player};
    p.seats = {{0, SeatLocal{ann}, "ordinal:0"}};
    // The two numbers are current 0, which points at dice, and queued 1.
    p.playlist = {{{"dice", "Dice"}, {"quiz", "Quiz"}}, 0, 1};
    p.active_session = session("dice", SessionPhase::running);
    p.active_session->diagnostics.active_ms = 5;
    p.active_session->diagnostics.rounds_reported = 1;
    p.warm_session = session("quiz", SessionPhase::ready);
    p.warm_session->progress = 100;
    // Zero is a present value here. A writer that took zero for absent would drop the key and fail
    // the exact comparison.
    p.next_game_index = 0;
    p.history = {"quiz", "dice"};
    p.vote = {false, {{ann, VoteOption::next_game}}, VoteOption::next_game};
    p.overlay_open = true;
    GameMeta dice;
    dice.id = "dice";
    dice.title = "Dice";
    dice.play_with = PlayWith::phone;
    p.library = {dice};
    p.connected_games = {"dice"};
    p.warming = PlaylistEntry{"quiz", "Quiz"};
    GameSettings settings;
    settings.game = "dice";
    settings.revision = 1;
    settings.can_undo = true;
    // The toggle's default is true while the value stored below is false, so a mix-up of the two
    // shows in the text.
    settings.specs = {{"fast", "Fast", std::nullopt, SettingToggle{true}, SettingScope::party}};
    settings.values = {{"fast", false}};
    p.settings = {settings};
    p.installs = {{"quiz", "Quiz", InstallState::downloading, 40, std::nullopt}};
    p.now_playing = NowPlaying{"Song", "", true, "player.exe"};
    p.phones = {ann};
    p.companions = {{"dice", "index.html", "C:\\games\\dice",
                     CompanionApp{"Dice", "com.example.dice", "https://example.com/d.apk"}}};
    p.commands = {{"dice", "Say a number", {"roll 3"}, "C:\\t\\m.json"}};
    p.actions = {{"dice", {{"reroll", "Reroll", "Again", true}}}};
    p.update_ready = "1.4.0";
    p.lobbies = {{"lobby", "Lobby", true}, {"arcade", "Arcade", false}};
    p.activity = {{7, 1700000000, ActivityKind::game_started, "Dice started", "dice"}};
    return p;
}

// The text of a default snapshot. Beside the five required keys it holds overlay_open, library and
// connected_games, which are written even when false or empty; the other 17 of the 25 fields leave
// no trace at their defaults. The same goes inside: queued and open are written, current and
// decided are not.
const std::string minimal_text =
    "{\"players\":[],\"seats\":[],\"playlist\":{\"entries\":[],\"queued\":0},\"history\":[],"
    "\"vote\":{\"open\":false,\"positions\":[]},\"overlay_open\":false,\"library\":[],\"connected_games\":[]}";

}  // namespace

TEST(PartySnapshot, EveryFieldPresentWritesInDeclarationOrderAndReadsBack) {
    const PartySnapshot party = full_party();
    EXPECT_EQ(to_json(party), full_party_text);
    // Reads the sample constant and not the text just written, so a slip shared by the writer and
    // the reader cannot cancel itself out.
    auto back = read_party_snapshot(parse_json(full_party_text));
    // Stops here on a failed read, since the next line dereferences the result.
    ASSERT_TRUE(back.has_value()) << back.error().message;
    EXPECT_TRUE(*back == party);
}

TEST(PartySnapshot, EveryOptionalFieldAbsentWritesEightKeysAndReadsBack) {
    const PartySnapshot party;
    EXPECT_EQ(to_json(party), minimal_text);
    auto back = read_party_snapshot(parse_json(minimal_text));
    ASSERT_TRUE(back.has_value()) << back.error().message;
    EXPECT_TRUE(*back == party);
    // The five required fields alone read with every other field defaulted.
    auto required_only = read_party_snapshot(parse_json(
        "{\"players\":[],\"seats\":[],\"playlist\":{\"entries\":[]},\"history\":[],\"vote\":{\"positions\":[]}}"));
    ASSERT_TRUE(required_only.has_value()) << required_only.error().message;
    EXPECT_TRUE(*required_only == party);
}

TEST(PartySnapshot, WriterAppendsToWhatTheBufferHolds) {
    // Unfinished JSON on purpose: the writer has to leave the earlier bytes alone and add its
    // object after them.
    std::string out = "[1,";
    write_party_snapshot(out, PartySnapshot{});
    EXPECT_EQ(out, "[1," + minimal_text);
}

TEST(PartySnapshot, Cases) {
    // The five required fields in their smallest form; the outer braces are left to the user of
    // the string so that more keys can follow.
    const std::string required =
        "\"players\":[],\"seats\":[],\"playlist\":{\"entries\":[]},\"history\":[],\"vote\":{\"positions\":[]}";
    // Adds keys after the required ones, so naming a required key again makes a duplicate.
    const auto with = [&](const std::string& extra) { return "{" + required + "," + extra + "}"; };
    // Each row pairs an input with its outcome: either an error text or the record written back.
    // Where several required fields are missing, the first in declaration order is named, as in
    // the second row, which lacks both seats and vote. A short array is reported by the position
    // of the first missing required field: [] leaves positions 0 to 2 at their defaults and fails
    // at players, position 3, while nine elements fail at history, position 9. Eleven are enough
    // because nothing after vote is required.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"{\"players\":[],\"seats\":[],\"playlist\":{\"entries\":[]},\"vote\":{\"positions\":[]}}",
         "error: missing field `history`"},
        {"{\"players\":[],\"playlist\":{\"entries\":[]},\"history\":[]}", "error: missing field `seats`"},
        {"{\"Players\":[],\"seats\":[],\"playlist\":{\"entries\":[]},\"history\":[],\"vote\":{\"positions\":[]}}",
         "error: missing field `players`"},
        {with("\"players\":[]"), "error: duplicate field `players`"},
        {with("\"overlay_open\":null"), "error: invalid type: null, expected a boolean"},
        {with("\"overlay_open\":1"), "error: invalid type: integer `1`, expected a boolean"},
        {with("\"game_issues\":null"), "error: invalid type: null, expected a sequence"},
        {with("\"phones\":[\"nope\"]"),
         "error: UUID parsing failed: invalid character: found `n` at 1"},
        {with("\"next_game_index\":null,\"warming\":null,\"now_playing\":null,\"active_session\":null,"
              "\"update_ready\":null,\"onboarding_error\":null,\"warm_session\":null"),
         minimal_text},
        {with("\"next_game_index\":0"),
         "{\"players\":[],\"seats\":[],\"playlist\":{\"entries\":[],\"queued\":0},\"next_game_index\":0,"
         "\"history\":[],\"vote\":{\"open\":false,\"positions\":[]},\"overlay_open\":false,\"library\":[],"
         "\"connected_games\":[]}"},
        // Unlike the playlist's own numbers, the index takes integers only.
        {with("\"next_game_index\":1.0"), "error: invalid type: floating point `1.0`, expected usize"},
        {with("\"next_game_index\":-1"), "error: invalid value: integer `-1`, expected usize"},
        // The reader does not hold the index against the playlist.
        {with("\"next_game_index\":99"),
         "{\"players\":[],\"seats\":[],\"playlist\":{\"entries\":[],\"queued\":0},\"next_game_index\":99,"
         "\"history\":[],\"vote\":{\"open\":false,\"positions\":[]},\"overlay_open\":false,\"library\":[],"
         "\"connected_games\":[]}"},
        // A nested record's error comes up unchanged, naming only its own field.
        {with("\"presence\":[{\"player_id\":" + id + ",\"state\":\"asleep\"}]"),
         "error: unknown variant `asleep`, expected one of `active`, `warning`, `sleeping`"},
        {"{\"players\":[{\"id\":" + id + "}],\"seats\":[],\"playlist\":{\"entries\":[]},\"history\":[],"
         "\"vote\":{\"positions\":[]}}",
         "error: missing field `name`"},
        {with("\"playlist\":{\"entries\":[]}"), "error: duplicate field `playlist`"},
        {"{\"players\":[],\"seats\":[],\"playlist\":{\"entries\":[],\"current\":-1},\"history\":[],"
         "\"vote\":{\"positions\":[]}}",
         "error: expected a whole number, got -1"},
        // Array form.
        {"[]", "error: invalid length 3, expected struct PartySnapshot with 25 elements"},
        {"[null,[],[]]", "error: invalid length 3, expected struct PartySnapshot with 25 elements"},
        {"[null,[],[],[],[],[[]],null,null,null]",
         "error: invalid length 9, expected struct PartySnapshot with 25 elements"},
        {"[null,[],[],[],[],[[]],null,null,null,[]]",
         "error: invalid length 10, expected struct PartySnapshot with 25 elements"},
        {"[null,[],[],[],[],[[]],null,null,null,[],[false,[]]]", minimal_text},
        {"[null,[],[],[],[],[[]],null,null,null,[],[false,[]],false,[],[],null,[],[],null,[],[],[],[],null,[],[]]",
         minimal_text},
        {"[null,[],[],[],[],[[]],null,null,null,[],[false,[]],false,[],[],null,[],[],null,[],[],[],[],null,[],[],"
         "null]",
         "error: invalid length 26, expected 25 elements in sequence"},
        {"[null,null]", "error: invalid type: null, expected a sequence"},
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(input);
        EXPECT_EQ(outcome_of<PartySnapshot>(input), expected);
    }
}

// Every list field refuses null and reads as empty when left out; every
// optional field reads null as absent.
TEST(PartySnapshot, NullAndMissingByFieldKind) {
    const std::string required =
        "\"players\":[],\"seats\":[],\"playlist\":{\"entries\":[]},\"history\":[],\"vote\":{\"positions\":[]}";
    // The twelve list fields. With the seven optional fields further down, the five required ones
    // and overlay_open they make up all 25, so a new field needs a place in one of these groups.
    for (const std::string key : {"game_issues", "presence", "library", "connected_games", "settings", "installs",
                                  "phones", "companions", "commands", "actions", "lobbies", "activity"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(outcome_of<PartySnapshot>("{" + required + ",\"" + key + "\":null}"),
                  "error: invalid type: null, expected a sequence");
        // library and connected_games are written even when empty, so the same text is due whether
        // the list was given as [] or left out.
        EXPECT_EQ(outcome_of<PartySnapshot>("{" + required + ",\"" + key + "\":[]}"), minimal_text);
    }
    for (const std::string key : {"onboarding_error", "active_session", "warm_session", "next_game_index",
                                  "warming", "now_playing", "update_ready"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(outcome_of<PartySnapshot>("{" + required + ",\"" + key + "\":null}"), minimal_text);
    }
}
