// The restart file's record, the party it carries and the install record,
// read from text.

#include "text_expect.hpp"
#include "velvary/local_web/codec.hpp"
#include "velvary/protocol/records/marker.hpp"
#include "velvary/protocol/records/saved.hpp"

#include <gtest/gtest.h>

namespace velvary::local_web {
namespace {

using namespace velvary::protocol;

// Parses PartyCarry, SavedPlayerData, Resume and Marker from JSON text and checks either the value
// that comes out or the wording of the refusal, often down to line and column. reads gives the
// parsed record and refusal the error text, both through the DaemonText helpers. The records are
// accepted as an object with named fields or as an array in field order, so both shapes have
// cases. Resume and Marker are also written with to_json and read back.
template <class T>
const auto& refusal = testing::refusal_in<testing::DaemonText, T>;
template <class T>
const auto& reads = testing::reads_in<testing::DaemonText, T>;

// One player in two forms: the text goes into the documents, the parsed id is the map key expected
// back.
constexpr std::string_view pid = "00112233-4455-6677-8899-aabbccddeeff";
const PlayerId player_id = json::Uuid::parse(pid).value();

// Adds to a party that already has its two required fields. A non-empty rest has to begin with a
// comma, and naming players again yields a duplicate field.
std::string party_with(std::string_view rest) { return std::string(R"({"players":[],"seats":[])") + std::string(rest) + "}"; }

TEST(PartyCarryText, DefaultsAndRefusals) {
    EXPECT_EQ(reads<PartyCarry>(R"({"players":[],"seats":[]})"), PartyCarry{});
    // Six array elements reach as far as seats, the last required field; the five after it take
    // their defaults. With five elements seats is missing, which is refused below as invalid
    // length 5.
    EXPECT_EQ(reads<PartyCarry>(R"([[],{},{},{},{},[]])"), PartyCarry{});
    // The number is 2^64 - 1, the largest a 64-bit unsigned integer holds, and must come back
    // exact. The unknown field junk is skipped with all its nested content.
    EXPECT_EQ(reads<PartyCarry>(party_with(R"(,"queued":18446744073709551615,"junk":{"a":[1,{"b":null}]})")).queued,
              18446744073709551615u);

    // The second key is the same id wrapped in braces. Both spellings parse to one player, so the
    // map ends up with one entry and the later colour wins.
    const std::string key_twice = std::string(R"(,"preferred_colors":{")") + std::string(pid) + R"(":"#111111","{)" +
                                  std::string(pid) + R"(}":"#222222"})";
    EXPECT_EQ(reads<PartyCarry>(party_with(key_twice)).preferred_colors, (std::map<PlayerId, std::string>{{player_id, "#222222"}}));

    struct Case {
        std::string text;
        // Compared as a prefix, so a case can leave out the position or the tail of the message.
        std::string_view starts;
    };
    // A field that may be absent still may not be null. For a missing field or a short array the
    // column is that of the closing bracket, as in column 14 of the first text; for a twelfth
    // element it is that element's own, column 34.
    const Case cases[] = {
        {R"({"players":[]})", "missing field `seats` at line 1 column 14"},
        {"{}", "missing field `players` at line 1 column 2"},
        {R"([[],{},{},{},{}])", "invalid length 5, expected struct PartyCarry with 11 elements at line 1 column 16"},
        {R"([[],{},{},{},{},[],[],0,[],[],[],1])", "trailing characters at line 1 column 34"},
        {R"("party")", "invalid type: string \"party\", expected struct PartyCarry"},
        {party_with(R"(,"preferred_colors":null)"), "invalid type: null, expected a map"},
        {party_with(R"(,"profiles":null)"), "invalid type: null, expected a map"},
        {party_with(R"(,"player_settings":null)"), "invalid type: null, expected a map"},
        {party_with(R"(,"player_data":null)"), "invalid type: null, expected a map"},
        {party_with(R"(,"playlist":null)"), "invalid type: null, expected a sequence"},
        {party_with(R"(,"queued":null)"), "invalid type: null, expected usize"},
        {party_with(R"(,"history":null)"), "invalid type: null, expected a sequence"},
        {party_with(R"(,"settings":null)"), "invalid type: null, expected a sequence"},
        {party_with(R"(,"activity":null)"), "invalid type: null, expected a sequence"},
        {party_with(R"(,"queued":-1)"), "invalid value: integer `-1`, expected usize"},
        {party_with(R"(,"queued":1.5)"), "invalid type: floating point `1.5`, expected usize"},
        {party_with(R"(,"preferred_colors":{"red":"#ff0000"})"), "UUID parsing failed: "},
        {party_with(R"(,"player_data":{"party:x":{"g":{"revision":1}}})"), "missing field `data`"},
        {party_with(R"(,"player_data":{"party:x":{"g":{"data":1,"revision":-1}}})"), "invalid value: integer `-1`, expected u64"},
        {party_with(R"(,"player_settings":{"o":{"g":{"k":null}}})"), "data did not match any variant of untagged enum SettingValue"},
        {party_with(R"(,"players":[])"), "duplicate field `players`"},
    };
    for (const auto& c : cases) {
        const std::string got = refusal<PartyCarry>(c.text);
        EXPECT_TRUE(got.starts_with(c.starts)) << c.text << " -> " << got;
    }
}

TEST(PartyCarryText, SavedDataKeepsNull) {
    // Null is a value the data may hold, so it is kept, while leaving data out is refused.
    const PartyCarry carry = reads<PartyCarry>(party_with(R"(,"player_data":{"party:x":{"g":{"data":null,"revision":2}}})"));
    const SavedPlayerData& saved = carry.player_data.at("party:x").at("g");
    EXPECT_TRUE(saved.data.is_null());
    EXPECT_EQ(saved.revision, 2u);
    EXPECT_EQ(refusal<SavedPlayerData>(R"({"revision":1})"), "missing field `data` at line 1 column 14");
    EXPECT_EQ(refusal<SavedPlayerData>(R"([1])"), "invalid length 1, expected struct SavedPlayerData with 2 elements at line 1 column 3");
}

TEST(ResumeText, ReadsAndRoundTrips) {
    const std::string party = R"({"players":[],"seats":[]})";
    // Four spellings of one record: web as null, both optional fields left out, lobby as null, and
    // an array that stops after party.
    for (const std::string& text : {R"({"party":)" + party + R"(,"web":null})", R"({"party":)" + party + "}",
                                    R"({"party":)" + party + R"(,"lobby":null})", "[" + party + "]"}) {
        EXPECT_EQ(reads<Resume>(text), Resume{}) << text;
    }
    // Unlike web and lobby, party must be a real record; column 13 is the last letter of null.
    EXPECT_EQ(refusal<Resume>(R"({"party":null})"), "invalid type: null, expected struct PartyCarry at line 1 column 13");
    EXPECT_EQ(refusal<Resume>("[]"), "invalid length 0, expected struct Resume with 3 elements at line 1 column 2");
    EXPECT_EQ(refusal<Resume>(R"({"web":{}})"), "missing field `party` at line 1 column 10");
    // The wrapped party takes 9 + 25 + 1 = 35 characters, then a space, so the stray x stands at
    // column 37.
    EXPECT_EQ(refusal<Resume>("{\"party\":" + party + "} x"), "trailing characters at line 1 column 37");

    // A full party as the writer writes it reads back equal.
    PartyCarry carry;
    carry.players = {Player{player_id, "Ann", "#ff0000", std::nullopt, "fox", {"g"}, "prof", 1}};
    carry.preferred_colors = {{player_id, "#ff0000"}};
    carry.profiles = {{player_id, "prof"}};
    // A boolean and a negative integer, so two kinds of setting value have to survive the round
    // trip.
    carry.player_settings = {{"prof", {{"g", {{"fast", true}, {"level", std::int64_t{-2}}}}}}};
    // The keys stand out of order, b before a, and the value mixes an integer, a fraction and a
    // null.
    carry.player_data = {{"party:x", {{"g", SavedPlayerData{json::parse(R"({"b":[1,2.5],"a":null})").value(), 3}}}}};
    carry.seats = {Seat{0, SeatLocal{player_id}, "pad"}, Seat{1, SeatEmpty{}, std::nullopt}};
    carry.playlist = {{"g", "G"}};
    carry.queued = 1;
    carry.history = {"g"};
    carry.settings = {GameSettings{"g", 2, true,
                                   {SettingSpec{"mode", "Mode", std::nullopt, SettingChoice{"a", {"a", "b"}}, SettingScope::party}},
                                   {{"mode", std::string("a")}},
                                   {}}};
    carry.activity = {ActivityEntry{1, 2, ActivityKind::joined, "Ann joined", std::nullopt}};
    Resume resume{carry, json::parse(R"({"profiles":{},"bindings":{}})").value(), "party-lobby"};
    // Both free-form JSON values get their keys sorted before the record is written, so the
    // written value and the one compared with have the same key order.
    resume.web = json::sort_keys(*resume.web);
    resume.party.player_data["party:x"]["g"].data = json::sort_keys(resume.party.player_data["party:x"]["g"].data);
    EXPECT_EQ(reads<Resume>(to_json(resume)), resume);
}

TEST(MarkerText, ReadsAndRefuses) {
    // Named fields may come in any order and unknown ones are skipped. The expected Marker lists
    // sha256 first, which is also the order the array form below follows.
    EXPECT_EQ(reads<Marker>(R"({"url":"u","sha256":"s","size":5,"extra":[{}]})"), (Marker{"s", "u"}));
    EXPECT_EQ(reads<Marker>(R"(["s","u"])"), (Marker{"s", "u"}));
    EXPECT_EQ(refusal<Marker>(R"({"url":"u"})"), "missing field `sha256` at line 1 column 11");
    EXPECT_EQ(refusal<Marker>(R"({"sha256":"s"})"), "missing field `url` at line 1 column 14");
    EXPECT_EQ(refusal<Marker>(R"(["s"])"), "invalid length 1, expected struct Marker with 2 elements at line 1 column 5");
    // The null is refused where it stands, at column 14, before url is read.
    EXPECT_EQ(refusal<Marker>(R"({"sha256":null,"url":"u"})"), "invalid type: null, expected a string at line 1 column 14");
    EXPECT_EQ(reads<Marker>(to_json(Marker{"abc", "https://x/y.zip"})), (Marker{"abc", "https://x/y.zip"}));
}

}  // namespace
}  // namespace velvary::local_web
