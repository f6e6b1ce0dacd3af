// Records read from a parsed value: profiles, the playlist and a playlist
// move. (The carried web state is read by protocol::read_web_carry.)

#include "velvary/local_web/carry.hpp"
#include "velvary/local_web/codec.hpp"
#include "velvary/local_web/room_requests.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace velvary::local_web {
namespace {

// Feeds small JSON texts to the record readers and compares either the record that comes out or
// the exact text of the refusal. A text is parsed to a Value first, so the readers never see its
// bytes and their errors must carry no position. The cases pin the two shapes a record may take,
// an object by key and an array by position, and which fields may be left off, be null or be
// written as floats.
Value doc(std::string_view text) { return json::parse(text).value(); }

template <class T>
std::string refusal(std::string_view text) {
    // A reader that accepts the text fails the test here and yields an empty string, so the
    // caller's comparison fails too instead of asking a success for its error.
    auto r = from_json_value<T>(doc(text));
    EXPECT_FALSE(r.has_value()) << text;
    if (r) return {};
    EXPECT_FALSE(r.error().has_position());
    return r.error().text();
}

template <class T>
T reads(std::string_view text) {
    // On a refusal the default T is returned; where the caller expects a default record, only the
    // check below shows the failure.
    auto r = from_json_value<T>(doc(text));
    EXPECT_TRUE(r.has_value()) << text << " -> " << (r ? "" : r.error().text());
    return r ? *r : T{};
}

TEST(FromValue, ProfileAndPlaylist) {
    // The missing skin_color takes its default, #f5e9be, and the unknown key x is ignored.
    EXPECT_EQ(reads<Profile>(R"({"id":"i","username":"u","avatar":"a","x":{"y":1}})"), (Profile{"i", "u", "#f5e9be", std::nullopt, "a"}));
    // Null is accepted for preferred_color, whereas the same null for skin_color is refused in the
    // table below.
    EXPECT_EQ(reads<Profile>(R"({"id":"i","username":"u","avatar":"a","preferred_color":null})").preferred_color, std::nullopt);
    EXPECT_EQ(reads<PlaylistSnapshot>(R"({"entries":[]})"), PlaylistSnapshot{});
    // A count may be written as a float if its value is whole: 2.0 reads as 2 and 1e0 as 1.
    EXPECT_EQ(reads<PlaylistSnapshot>(R"({"entries":[["g","G"]],"current":2.0,"queued":1e0})"),
              (PlaylistSnapshot{{{"g", "G"}}, 2, 1}));
    // By position the snapshot may stop early: with queued left off it still equals the default.
    EXPECT_EQ(reads<PlaylistSnapshot>(R"([[],null])"), PlaylistSnapshot{});
    EXPECT_EQ(reads<PlaylistEntry>(R"({"title":"T","game":"g"})"), (PlaylistEntry{"g", "T"}));

    // Each case holds a call rather than its result, because the record type differs from row to
    // row while the table needs one element type.
    struct Case {
        std::function<std::string()> got;
        std::string_view expected;
    };
    const Case cases[] = {
        {[] { return refusal<Profile>(R"({"id":"i","username":"u","avatar":"a","skin_color":null})"); },
         "invalid type: null, expected a string"},
        {[] { return refusal<Profile>(R"(["i","u","#000000",null])"); }, "invalid length 4, expected struct Profile with 5 elements"},
        {[] { return refusal<Profile>(R"(["i","u","#000000",null,"a","x"])"); }, "invalid length 6, expected fewer elements in array"},
        {[] { return refusal<Profile>("7"); }, "invalid type: integer `7`, expected struct Profile"},
        {[] { return refusal<PlaylistSnapshot>(R"({"entries":[],"current":2.5})"); }, "expected a whole number, got 2.5"},
        {[] { return refusal<PlaylistSnapshot>(R"({"entries":[],"queued":null})"); },
         "invalid type: null, expected f64"},
        {[] { return refusal<PlaylistSnapshot>(R"({"entries":{}})"); }, "invalid type: map, expected a sequence"},
        {[] { return refusal<PlaylistEntry>(R"(["g","G","x"])"); }, "invalid length 3, expected fewer elements in array"},
        {[] { return refusal<PlaylistEntry>(R"({"entries":[]})"); }, "missing field `game`"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got(), c.expected);
}

TEST(FromValue, PlaylistCountsWrittenAsIntegersAreExact) {
    // Neither number survives a double: 9007199254740993 is 2^53 + 1 and would become ...992, and
    // 2^64 - 2 would round up to 2^64.
    EXPECT_EQ(reads<PlaylistSnapshot>(R"({"entries":[],"current":9007199254740993,"queued":18446744073709551614})"),
              (PlaylistSnapshot{{}, 9007199254740993u, 18446744073709551614u}));
    // This float is exactly 2^64, one more than the field can hold, and it is clamped to the
    // largest value; the negative count below is refused instead.
    EXPECT_EQ(reads<PlaylistSnapshot>(R"({"entries":[],"queued":1.8446744073709552e19})").queued, 18446744073709551615u);
    EXPECT_EQ(refusal<PlaylistSnapshot>(R"({"entries":[],"queued":-1})"), "expected a whole number, got -1");
}

// Through the reader the playlist step runs on a selection's `edit`.
TEST(FromValue, MoveRequest) {
    // These two lambdas hide the templates of the same name, since a move is read by its own
    // function and not by from_json_value.
    auto reads = [](std::string_view text) {
        auto r = protocol::read_move_request(doc(text));
        EXPECT_TRUE(r.has_value()) << text << " -> " << (r ? "" : r.error().text());
        return r ? *r : MoveRequest{};
    };
    auto refusal = [](std::string_view text) {
        auto r = protocol::read_move_request(doc(text));
        EXPECT_FALSE(r.has_value()) << text;
        if (r) return std::string();
        EXPECT_FALSE(r.error().has_position());
        return r.error().text();
    };
    // By position only expected and from are needed; to and remove fall back to nullopt and false.
    EXPECT_EQ(reads(R"([{"entries":[]},3])"), (MoveRequest{{}, 3, std::nullopt, false}));
    EXPECT_EQ(reads(R"({"expected":[[],null,0],"from":3,"to":null})"), (MoveRequest{{}, 3, std::nullopt, false}));
    EXPECT_EQ(reads(R"({"expected":{"entries":[{"game":"a","title":"A"}]},"from":0,"to":1,"remove":true})"),
              (MoveRequest{{{{"a", "A"}}, std::nullopt, 0}, 0, 1, true}));
    // The nested snapshot keeps its tolerance for 2.0, and the unknown key zz is ignored.
    EXPECT_EQ(reads(R"({"expected":{"entries":[],"current":2.0,"queued":1},"from":0,"zz":[]})"),
              (MoveRequest{{{}, 2, 1}, 0, std::nullopt, false}));
    // Unlike the playlist's counts, from must be written as an integer, so even a whole 3.0 is
    // refused.
    EXPECT_EQ(refusal(R"({"expected":{"entries":[]},"from":3.0})"), "invalid type: floating point `3`, expected usize");
    EXPECT_EQ(refusal(R"({"expected":{"entries":[],"current":2.5},"from":0})"), "expected a whole number, got 2.5");
    EXPECT_EQ(refusal(R"([{"entries":[]}])"), "invalid length 1, expected struct MoveRequest with 4 elements");
    // Too long an array is refused too; the step drops the text, only the refusal counts.
    EXPECT_FALSE(protocol::read_move_request(doc(R"([{"entries":[]},0,null,false,1])")));
    EXPECT_FALSE(protocol::read_move_request(doc(R"({"expected":[[],null,0,1],"from":0})")));
    EXPECT_EQ(refusal(R"("move")"), "invalid type: string \"move\", expected struct MoveRequest");
}

TEST(FromValue, RecordsThatRefuseUnknownKeys) {
    EXPECT_EQ(refusal<Command>(R"({"action":"set","instance":"00112233445566778899aabbccddeeff","expected_revision":1,"zz":0})"),
              "unknown field `zz`, expected one of `action`, `instance`, `expected_revision`, `values`");
    EXPECT_EQ(refusal<Request>(R"({"ticket":"t","a":0})"), "unknown field `a`, expected `ticket` or `game`");
    // The buffered reader of the shared layer applies the same two rules.
    auto buffered = protocol::read<Request>(doc(R"({"ticket":"t","a":0})"));
    ASSERT_FALSE(buffered.has_value());
    EXPECT_EQ(buffered.error().text(), "unknown field `a`, expected `ticket` or `game`");
    // By position the game cannot be left off, but an explicit null, as in the check further down,
    // reads as no game.
    auto short_array = protocol::read<Request>(doc(R"(["t"])"));
    ASSERT_FALSE(short_array.has_value());
    EXPECT_EQ(short_array.error().text(), "invalid length 1, expected struct Request with 2 elements");
    EXPECT_EQ(protocol::read<Request>(doc(R"(["t",null])")), (Request{"t", std::nullopt}));
    // From a parsed value a repeated key has already been reduced to its last occurrence.
    EXPECT_EQ(reads<Request>(R"({"ticket":"a","ticket":"b"})").ticket, "b");
}

}  // namespace
}  // namespace velvary::local_web
