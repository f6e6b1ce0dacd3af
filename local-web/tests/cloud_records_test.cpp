// The cloud lobby replies read whole, and the seats written into requests.

#include "text_expect.hpp"
#include "velvary/local_web/cloud_records.hpp"
#include "velvary/local_web/codec.hpp"
#include "velvary/local_web/json_values.hpp"

#include <gtest/gtest.h>

namespace velvary::local_web {
namespace {

// Reads cloud replies from JSON text into their records, compares either the exact refusal text or
// the value read, and then writes seats back out. refusal and reads are variable templates that
// bind the shared test helpers to this kind of text, so a case can say refusal<Ticket>(text).
// Records come as an object or as an array that gives the fields by position, and the tests expect
// equal values from both forms.
template <class T>
const auto& refusal = testing::refusal_in<testing::WebText, T>;
template <class T>
const auto& reads = testing::reads_in<testing::WebText, T>;

// Seat text shared by both tests of the replies; its length enters a column number expected below.
constexpr std::string_view seat3 = R"({"index":3,"player":"p","revision":7})";

// The column is where reading stopped. For {"x":1} the absent token is noticed at the closing
// brace, the seventh character. For a value of the wrong type it is the value's last character, as
// with {"token":null}, where null ends at 13. For a repeated or unknown key it is the key's
// closing quote.
TEST(CloudReplies, Refusals) {
    // got is filled while the table is built, as the rows read different types.
    struct Case {
        std::string_view what;
        std::string got;
        std::string_view text;
    };
    // For arrays the length named is the position, counted from 0, of the first required field
    // that isn't there. [] as Selection gives 3, as the three fields before id may be left out,
    // while six elements give 6, as expires is required. Strictness differs between records:
    // GameCommand and the settings command refuse an unknown key, and a null room code is refused
    // although a null selection is accepted.
    const Case cases[] = {
        {"registration without token", refusal<Registration>(R"({"x":1})"), "missing field `token` at line 1 column 7"},
        {"registration with null token", refusal<Registration>(R"({"token":null})"),
         "invalid type: null, expected a string at line 1 column 13"},
        {"registration followed by a word", refusal<Registration>("{\"token\":\"t\"}\nx"), "trailing characters at line 2 column 1"},
        {"ticket as a text", refusal<Ticket>(R"("t")"), "invalid type: string \"t\", expected struct Ticket at line 1 column 3"},
        {"poll: empty object", refusal<Updates>("{}"), "missing field `updates` at line 1 column 2"},
        {"poll: empty array refused at updates", refusal<Updates>("[]"),
         "invalid length 1, expected struct Updates with 6 elements at line 1 column 2"},
        {"poll: null room code", refusal<Updates>(R"({"updates":[],"room_code":null})"),
         "invalid type: null, expected a string at line 1 column 30"},
        {"poll: text where a list is due", refusal<Updates>(R"({"updates":"none"})"),
         "invalid type: string \"none\", expected a sequence at line 1 column 17"},
        {"poll: broken null literal", refusal<Updates>(R"({"updates":[],"selection":nul})"), "expected ident at line 1 column 30"},
        {"poll: updates twice", refusal<Updates>(R"({"updates":[],"updates":[]})"), "duplicate field `updates` at line 1 column 23"},
        {"update without profile revision",
         refusal<Update>(std::string(R"({"seat":)") + std::string(seat3) +
                         R"(,"account":"a","profile":{"display_name":"d","skin_color":"s","avatar":"v"}})"),
         "missing field `profile_revision` at line 1 column 121"},
        {"profile without avatar", refusal<CloudProfile>(R"({"display_name":"d","skin_color":"s"})"),
         "missing field `avatar` at line 1 column 37"},
        {"profile array: leaving out the colour leaves out the name", refusal<CloudProfile>("[]"),
         "invalid length 1, expected struct CloudProfile with 4 elements at line 1 column 2"},
        {"seat index 256", refusal<CloudSeat>(R"({"index":256,"player":"p","revision":0})"),
         "invalid value: integer `256`, expected u8 at line 1 column 12"},
        {"seat index -1", refusal<CloudSeat>(R"({"index":-1,"player":"p","revision":0})"),
         "invalid value: integer `-1`, expected u8 at line 1 column 11"},
        {"seat index 1.0", refusal<CloudSeat>(R"({"index":1.0,"player":"p","revision":0})"),
         "invalid type: floating point `1.0`, expected u8 at line 1 column 12"},
        {"selection array without start and expires",
         refusal<Selection>(std::string(R"([null,null,null,"i","g",[3,"p",7]])")),
         "invalid length 6, expected struct Selection with 8 elements at line 1 column 34"},
        {"selection: empty array", refusal<Selection>("[]"),
         "invalid length 3, expected struct Selection with 8 elements at line 1 column 2"},
        {"selection: negative expiry", refusal<Selection>(R"({"expires":-5})"),
         "invalid value: integer `-5`, expected u64 at line 1 column 13"},
        {"game command with another key", refusal<GameCommand>(R"({"text":"go","x":1})"),
         "unknown field `x`, expected `text` at line 1 column 16"},
        {"selection whose command holds another key",
         refusal<Selection>(R"({"command":{"action":"set","y":0}})"),
         "unknown field `y`, expected one of `action`, `instance`, `expected_revision`, `values` at line 1 column 30"},
        {"playtest without entry", refusal<Playtest>(R"({"versions":{}})"), "missing field `entry` at line 1 column 15"},
        {"playtest versions with a number", refusal<Playtest>(R"({"entry":1,"versions":{"a":1}})"),
         "invalid type: integer `1`, expected a string at line 1 column 28"},
        {"empty drives object", refusal<ZorbinDrives>("{}"), "missing field `path` at line 1 column 2"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.text) << c.what;
}

TEST(CloudReplies, Accepted) {
    // Keys that Registration doesn't know are skipped, whatever they hold.
    EXPECT_EQ(reads<Registration>(R"({"token":"tok","expires":5,"extra":{"a":[]}})").token, "tok");
    EXPECT_EQ(reads<Ticket>("[\"t\"]\n").ticket, "t");

    // Three ways to the same default value: optional fields left out, given as null, or given by
    // position, where updates is the second element.
    for (std::string_view text : {R"({"updates":[]})", R"({"updates":[],"selection":null,"zorbin":null})", "[null,[]]"}) {
        EXPECT_EQ(reads<Updates>(text), Updates{}) << text;
    }

    // Pending entries are kept as plain JSON values of mixed kinds, in their order and with nulls,
    // so one odd entry doesn't spoil the whole reply.
    const Updates pending = reads<Updates>(R"({"updates":[],"pending":[5,"t",null,{"b":1,"a":2}],"room_code":"WXYZ"})");
    ASSERT_EQ(pending.pending.size(), 4u);
    EXPECT_EQ(pending.pending[0], Value(5));
    EXPECT_EQ(pending.pending[1], Value("t"));
    EXPECT_TRUE(pending.pending[2].is_null());
    // An object's keys come out sorted, not as they stood in the text.
    EXPECT_EQ(json::to_string(pending.pending[3]), R"({"a":2,"b":1})");
    EXPECT_EQ(pending.room_code, "WXYZ");

    const CloudProfile colourless{std::nullopt, "d", "s", "v"};
    EXPECT_EQ(reads<CloudProfile>(R"({"display_name":"d","skin_color":"s","avatar":"v"})"), colourless);
    EXPECT_EQ(reads<CloudProfile>(R"({"preferred_color":null,"display_name":"d","skin_color":"s","avatar":"v"})"), colourless);
    // The colour is kept as text and not checked while reading.
    EXPECT_EQ(reads<CloudProfile>(R"({"preferred_color":"not a colour","display_name":"d","skin_color":"s","avatar":"v"})")
                  .preferred_color,
              "not a colour");

    // The top values of the index and the revision; a revision read through a double would lose
    // its last digits.
    EXPECT_EQ(reads<CloudSeat>(R"({"index":255,"player":"p","revision":18446744073709551615})"),
              (CloudSeat{255, "p", 18446744073709551615u}));

    const Selection bare{std::nullopt, std::nullopt, std::nullopt, "i", "g", CloudSeat{3, "p", 7}, 99, false};
    EXPECT_EQ(reads<Selection>(std::string(R"({"id":"i","game":"g","seat":)") + std::string(seat3) + R"(,"expires":99})"), bare);
    EXPECT_EQ(reads<Selection>(R"([null,null,null,"i","g",[3,"p",7],99])"), bare);
    // edit holds a plain value, the seat may be an array inside an object, and the unknown "x" is
    // skipped here although the nested commands refuse such keys.
    EXPECT_EQ(reads<Selection>(R"({"edit":5,"id":"i","game":"g","seat":[3,"p",7],"expires":99,"game_command":{"text":"go"},"x":[]})"),
              (Selection{std::nullopt, Value(5), GameCommand{"go"}, "i", "g", CloudSeat{3, "p", 7}, 99, false}));
    // A null edit reads as no edit, not as a value that is null.
    EXPECT_EQ(reads<Selection>(R"({"edit":null,"id":"i","game":"g","seat":[3,"p",7],"expires":99})").edit, std::nullopt);

    // Arrays and objects are mixed in one reply. The command array stops after its third field, so
    // values is left out.
    const Updates full = reads<Updates>(
        R"({"selection":{"command":["undo","00112233-4455-6677-8899-aabbccddeeff",3],"id":"i","game":"g","seat":[3,"p",7],"expires":9,"start":true},)"
        R"("updates":[{"seat":[1,"q",2],"account":"acc","profile":["#ff0000","D","#000000","a"],"profile_revision":4}],)"
        R"("playtests":[{"entry":null},{"entry":"e","versions":{"a":"1","a":"2","b":"3"}}],"zorbin":{"path":"/z"}})");
    ASSERT_TRUE(full.selection.has_value());
    ASSERT_TRUE(full.selection->command.has_value());
    EXPECT_EQ(full.selection->command->action, SettingsAction::undo);
    EXPECT_EQ(full.selection->command->expected_revision, 3u);
    EXPECT_TRUE(full.selection->start);
    ASSERT_EQ(full.updates.size(), 1u);
    EXPECT_EQ(full.updates[0], (Update{CloudSeat{1, "q", 2}, "acc", CloudProfile{"#ff0000", "D", "#000000", "a"}, 4}));
    ASSERT_EQ(full.playtests.size(), 2u);
    // An entry given as null is accepted, while leaving the key out is refused.
    EXPECT_TRUE(full.playtests[0].entry.is_null());
    EXPECT_TRUE(full.playtests[0].versions.empty());
    // A key repeated inside this map keeps its last value, "2" for "a", unlike the repeated
    // updates field, which is refused.
    EXPECT_EQ(full.playtests[1].versions, (std::map<std::string, std::string>{{"a", "2"}, {"b", "3"}}));
    EXPECT_EQ(full.zorbin, (ZorbinDrives{"/z", {}}));
}

TEST(CloudSeats, WrittenAsValues) {
    EXPECT_EQ(json::to_string(cloud_seat_value(CloudSeat{3, "p", 7})), R"({"index":3,"player":"p","revision":7})");
    const std::vector<CloudSeat> seats{{3, "p", 7}, {0, "q", 0}};
    EXPECT_EQ(json::to_string(cloud_seats_value(seats)), R"([{"index":3,"player":"p","revision":7},{"index":0,"player":"q","revision":0}])");
    // No seats are written as an empty list, not as null.
    EXPECT_EQ(json::to_string(cloud_seats_value({})), "[]");
    // What is written reads back.
    EXPECT_EQ(reads<CloudSeat>(json::to_string(cloud_seat_value(seats[0]))), seats[0]);
}

}  // namespace
}  // namespace velvary::local_web
