// Party records turned into JSON values: which members each holds, which are
// left out, and the ascending key order once written.

#include "velvary/local_web/json_values.hpp"
#include "velvary/protocol/records/actions.hpp"
#include "velvary/protocol/records/activity.hpp"
#include "velvary/protocol/records/playlist.hpp"
#include "velvary/protocol/records/session.hpp"

#include <gtest/gtest.h>

namespace velvary::local_web {
namespace {

using namespace velvary::protocol;

// The hex letters are upper case here and lower case in the expected texts, so the rows with this
// id also show that writing a UUID changes its case. value() throws if the text does not parse.
const json::Uuid id = json::Uuid::parse("00112233-4455-6677-8899-AABBCCDDEEFF").value();

// Each row is converted while the table is built and written as text only in the loop. Field order
// in the structs does not matter: an ActivityEntry starts with its id, yet "at" is written first.
// A key that is the start of another comes before it, as progress does before progress_label.
TEST(JsonValues, RecordsBecomeObjectsOrderedByKey) {
    struct Case {
        std::string_view what;
        json::Result<Value> value;
        std::string_view text;
    };
    // Distinct numbers make swapped members show: frames 1, elapsed_us 2, slow_frames 3,
    // max_frame_us 4, memory_mib 5, then width 640 and height 480.
    const PerformanceSample sample{1, 2, 3, 4, "c", "g", "o", 5, 640, 480};
    // An empty optional inside a record drops its member, and so does a false confirm; zero
    // counters and an empty entries list are still written. An empty optional converted on its own
    // becomes null.
    const Case cases[] = {
        {"session without progress", to_json_value(SessionInfo{id, "g", SessionPhase::running, {}, std::nullopt, std::nullopt}),
         R"({"diagnostics":{"active_ms":0,"paused_ms":0,"rounds_reported":0},"game":"g","id":"00112233-4455-6677-8899-aabbccddeeff","phase":"running"})"},
        {"session with progress",
         to_json_value(SessionInfo{id, "g", SessionPhase::paused, {1, 2, 3, sample}, 40, "Round 2"}),
         R"({"diagnostics":{"active_ms":1,"paused_ms":2,"performance":{"cpu":"c","elapsed_us":2,"frames":1,"gpu":"g","height":480,"max_frame_us":4,"memory_mib":5,"os":"o","slow_frames":3,"width":640},"rounds_reported":3},"game":"g","id":"00112233-4455-6677-8899-aabbccddeeff","phase":"paused","progress":40,"progress_label":"Round 2"})"},
        {"issue", to_json_value(GameIssue{"g", GameIssueKind::failed_to_start}), R"({"game":"g","kind":"failed_to_start"})"},
        {"room-log line with a game", to_json_value(ActivityEntry{7, 1700000000, ActivityKind::game_started, "Started", "g"}),
         R"({"at":1700000000,"game":"g","id":7,"kind":"game_started","text":"Started"})"},
        {"room-log line without a game", to_json_value(ActivityEntry{1, 2, ActivityKind::joined, "Hi", std::nullopt}),
         R"({"at":2,"id":1,"kind":"joined","text":"Hi"})"},
        {"playlist with nothing current", to_json_value(PlaylistSnapshot{{}, std::nullopt, 0}), R"({"entries":[],"queued":0})"},
        {"playlist", to_json_value(PlaylistSnapshot{{{"a", "A"}, {"b", "B"}}, 1, 2}),
         R"({"current":1,"entries":[{"game":"a","title":"A"},{"game":"b","title":"B"}],"queued":2})"},
        {"action, plain", to_json_value(GameAction{"k", "L", std::nullopt, false}), R"({"key":"k","label":"L"})"},
        {"action, confirmed", to_json_value(GameAction{"k", "L", "d", true}),
         R"({"confirm":true,"description":"d","key":"k","label":"L"})"},
        {"room log", to_json_value(std::vector<ActivityEntry>{{1, 2, ActivityKind::left, "x", std::nullopt}}),
         R"([{"at":2,"id":1,"kind":"left","text":"x"}])"},
        {"UUID", to_json_value(id), R"("00112233-4455-6677-8899-aabbccddeeff")"},
        {"none", to_json_value(std::optional<std::uint64_t>{}), "null"},
        // The writer copies the bytes; reading them back finds them not UTF-8.
        {"text that is not UTF-8", to_json_value(ActivityEntry{1, 2, ActivityKind::joined, "caf\xe9", std::nullopt}),
         "error"},
        {"a lone continuation byte", to_json_value(std::string("\x80")), "error"},
    };
    // A failed result holds no value to write, so it is compared as the word error.
    for (const auto& c : cases) EXPECT_EQ(c.value ? json::to_string(*c.value) : "error", c.text) << c.what;
}

TEST(JsonValues, PutFieldKeepsKeyOrderAndReplaces) {
    json::Object object;
    // Put first, yet written last: the key decides the position, not the order of the calls.
    put_field(object, "text", std::string("t"));
    put_field(object, "at", std::uint64_t{5});
    put_field(object, "kind", ActivityKind::round);
    // Unlike an empty optional in a record, one put by itself keeps its key, with null as the
    // value.
    put_field(object, "game", std::optional<std::string>{});
    // The key is already there, so 6 takes the place of 5 and no second "at" appears.
    put_field(object, "at", std::uint64_t{6});
    EXPECT_EQ(json::to_string(Value(object)), R"({"at":6,"game":null,"kind":"round","text":"t"})");
    // A value that does not convert leaves the object as it was.
    EXPECT_FALSE(put_field(object, "text", std::string("\xff")).has_value());
    // The earlier "t" survives the failed put.
    EXPECT_EQ(json::to_string(Value(object)), R"({"at":6,"game":null,"kind":"round","text":"t"})");
}

TEST(JsonValues, TextsToArray) {
    EXPECT_EQ(json::to_string(texts_to_array({})), "[]");
    // The repeated word stays and the input order is kept: the array is neither sorted nor made
    // unique.
    const std::vector<std::string> options{"easy", "hard", "easy"};
    EXPECT_EQ(json::to_string(texts_to_array(options)), R"(["easy","hard","easy"])");
}

}  // namespace
}  // namespace velvary::local_web
