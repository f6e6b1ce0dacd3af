// Records read from parsed values (and written back, keys sorted): the carried web state,
// profiles, playlist moves, the old player-settings file; the two snapshot
// lookups.

#include "velvary/protocol/records/web_state.hpp"

#include <gtest/gtest.h>

#include <functional>

using namespace velvary::protocol;
namespace json = velvary::json;

namespace {

// Turns a case's text into the value tree that the record readers take. Text that does not parse
// marks the test as failed but does not stop it, because a function that returns a value cannot
// use the ASSERT macros; the caller goes on with a default value.
json::Value parsed(std::string_view text) {
    auto v = json::parse(text);
    if (!v) ADD_FAILURE() << "test input does not parse: " << text;
    return v ? std::move(*v) : json::Value();
}

// What the record's writer gives, keys sorted.
template <class T>
json::Value written_sorted(const T& value) {
    // Sorting makes the expected texts independent of the order in which the writer puts out its
    // fields.
    return json::sort_keys(json::parse(to_json(value)).value());
}

// The written value as text, or the error text.
template <class T, class Write>
std::string parsed_outcome(std::string_view text, Write write) {
    // A value tree carries no line or column, so the error texts in this file end without the `at
    // line ... column ...` that reading straight from text adds.
    auto value = read<T>(parsed(text), parsed_value_options);
    if (!value) return "error: " + value.error().text();
    return json::to_string(write(*value));
}

struct Case {
    std::string_view text;
    std::string_view outcome;
};

// A valid id spliced into the longer texts below. The word ann inside a quoted literal is just
// those three letters, as a user name or as an id that fails to parse.
constexpr std::string_view ann = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";

}  // namespace

TEST(WebState, Profiles) {
    auto outcome = [](std::string_view text) {
        return parsed_outcome<Profile>(text, [](const Profile& p) { return written_sorted(p); });
    };
    // A default stands in only for an absent key: without `skin_color` the profile gets `#f5e9be`,
    // but an explicit null there is an error, while `preferred_color` takes null and is then left
    // out of the output. The array form runs id, username, skin_color, preferred_color, avatar.
    // Fields are visited in key order, not text order, so `{"username":2.0,"id":1}` fails on `id`.
    const Case cases[] = {
        {R"({"id":"p1","username":"ann","avatar":"cat"})",
         R"({"avatar":"cat","id":"p1","skin_color":"#f5e9be","username":"ann"})"},
        {R"({"id":"p1","username":"ann","avatar":"cat","preferred_color":"#ff0000","skin_color":"#000000","x":[1]})",
         R"({"avatar":"cat","id":"p1","preferred_color":"#ff0000","skin_color":"#000000","username":"ann"})"},
        {R"({"id":"p1","username":"ann","avatar":"cat","preferred_color":null})",
         R"({"avatar":"cat","id":"p1","skin_color":"#f5e9be","username":"ann"})"},
        {R"(["p1","ann","#111111",null,"cat"])",
         R"({"avatar":"cat","id":"p1","skin_color":"#111111","username":"ann"})"},
        // a repeated key keeps its later value; no duplicate-field failure can arise
        {R"({"id":"p1","id":"p2","username":"ann","avatar":"cat"})",
         R"({"avatar":"cat","id":"p2","skin_color":"#f5e9be","username":"ann"})"},
        {R"({"id":"p1","username":"ann","avatar":"cat","skin_color":null})",
         "error: invalid type: null, expected a string"},
        {R"({"id":"p1","username":"ann"})", "error: missing field `avatar`"},
        {R"({"username":2.0,"id":1})", "error: invalid type: integer `1`, expected a string"},
        {R"({"username":2.0,"id":"x"})", "error: invalid type: floating point `2`, expected a string"},
        {R"("p1")", "error: invalid type: string \"p1\", expected struct Profile"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(c.text), c.outcome) << c.text;
}

// Through the reader the web server runs on a resume file's carry.
TEST(WebState, WebCarry) {
    auto outcome = [](std::string_view text) -> std::string {
        auto carry = read_web_carry(parsed(text));
        if (!carry) return "error: " + carry.error().text();
        return json::to_string(written_sorted(*carry));
    };
    // What two empty maps alone produce. Unlike a profile's unset `preferred_color`, the unset
    // `room_code` and `cloud_session` are written out as null.
    const std::string empty_out =
        R"({"bindings":{},"cloud_session":null,"link_revisions":{},"profiles":{},"room_code":null})";
    // The table below holds only views, so the joined texts must live in named strings; a
    // temporary built inside the table would be gone before the loop reads it.
    const std::string with_profile = std::string(R"({"bindings":{"b1":")") + std::string(ann) +
                                     R"("},"profiles":{"k":{"id":"p","username":"u","avatar":"a"}},"link_revisions":{")" +
                                     std::string(ann) + R"(":4},"room_code":"ABCD","cloud_session":"s"})";
    const std::string with_profile_out =
        std::string(R"({"bindings":{"b1":")") + std::string(ann) + R"("},"cloud_session":"s","link_revisions":{")" +
        std::string(ann) +
        R"(":4},"profiles":{"k":{"avatar":"a","id":"p","skin_color":"#f5e9be","username":"u"}},"room_code":"ABCD"})";
    // Only `profiles` and `bindings` are required, and they are the first two positions, so
    // `[{},{}]` reads while `[{}]` is an invalid length. A surplus element is counted in full
    // here, `invalid length 6`, where the text reader would stop at it with trailing characters.
    // `link_revisions` may be absent but not null, its keys must be ids, and its numbers must be
    // non-negative integers, so 3.0 is refused. An id given in upper case without hyphens comes
    // out in the canonical form.
    const Case cases[] = {
        {R"({"profiles":{},"bindings":{}})", empty_out},
        {R"([{},{}])", empty_out},
        {R"({"bindings":{},"profiles":{},"room_code":null,"other":[1]})", empty_out},
        {with_profile, with_profile_out},
        {R"({"profiles":{},"bindings":{"b":"6BA7B8109DAD11D180B400C04FD430C8"},"room_code":null})",
         R"({"bindings":{"b":"6ba7b810-9dad-11d1-80b4-00c04fd430c8"},"cloud_session":null,"link_revisions":{},"profiles":{},"room_code":null})"},
        {R"({})", "error: missing field `profiles`"},
        {R"({"profiles":{}})", "error: missing field `bindings`"},
        {R"({"profiles":[],"bindings":{}})", "error: invalid type: sequence, expected a map"},
        // Keys arrive in ascending order, so `bindings` is met first.
        {R"({"profiles":"x","bindings":1})", "error: invalid type: integer `1`, expected a map"},
        {R"({"profiles":{},"bindings":{"phone":"not-a-uuid"}})", "error: UUID parsing failed: invalid character: found `n` at 1"},
        {R"({"profiles":{},"bindings":{},"link_revisions":{"x":1}})",
         "error: UUID parsing failed: invalid character: found `x` at 1"},
        {R"([{}])", "error: invalid length 1, expected struct WebCarry with 5 elements"},
        {R"([{},{},{},null,null,1])", "error: invalid length 6, expected 5 elements in sequence"},
        {R"("carry")", "error: invalid type: string \"carry\", expected struct WebCarry"},
        {R"({"profiles":{},"bindings":{},"link_revisions":{"6ba7b810-9dad-11d1-80b4-00c04fd430c8":-1}})",
         "error: invalid value: integer `-1`, expected u64"},
        {R"({"profiles":{},"bindings":{},"link_revisions":{"6ba7b810-9dad-11d1-80b4-00c04fd430c8":3.0}})",
         "error: invalid type: floating point `3`, expected u64"},
        {R"({"profiles":{},"bindings":{},"link_revisions":null})", "error: invalid type: null, expected a map"},
        {R"({"profiles":{"k":{"id":"p","username":"u"}},"bindings":{}})", "error: missing field `avatar`"},
        // keys are visited in byte order: "bindings" fails before "profiles"
        {R"({"profiles":{"k":5},"bindings":{"b":5}})", "error: invalid type: integer `5`, expected a formatted UUID string"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(c.text), c.outcome) << c.text;

    // The form the restart step writes reads back equal.
    const WebCarry full{{{"k", Profile{"p1", "Uma", "#f5e9be", std::nullopt, "fox"}}},
                        {{"phone-1", json::Uuid::parse(ann).value()}},
                        {{json::Uuid::parse(ann).value(), 4}},
                        "ABCD",
                        "cloud-1"};
    // All five parts of `full` are filled in, so one that the writer dropped or the reader ignored
    // would make the two sides differ.
    EXPECT_EQ(read_web_carry(parsed(to_json(full))).value(), full);

    // The same bad id, once as a map key and once as a map value: both must give the UUID parser's
    // own message, with no position attached.
    for (auto text : {R"({"profiles":{},"bindings":{},"link_revisions":{"ann":1}})",
                      R"({"profiles":{},"bindings":{"b":"ann"}})"}) {
        auto r = read_web_carry(parsed(text));
        ASSERT_FALSE(r) << text;
        EXPECT_TRUE(r.error().message.starts_with("UUID parsing failed: ")) << r.error().message;
        EXPECT_FALSE(r.error().has_position());
    }
}

TEST(WebState, MoveRequests) {
    auto outcome = [](std::string_view text) {
        auto r = read_move_request(parsed(text));
        if (!r) return "error: " + r.error().text();
        std::string out = to_json(*r);
        return out;
    };
    // Two number rules meet here. `from` and `to` must be integers, so 2.0 is refused, while the
    // snapshot's `current` and `queued` also take a float with a whole value, so 2.0 becomes 2 and
    // 2.5 or -1 gives the whole-number error. 9007199254740993 is 2^53 + 1, which a double would
    // round to ...992, so its exact return shows that integers do not pass through one. Left out,
    // `queued` becomes 0 and `remove` false; an unset `to` or `current` is not written.
    const Case cases[] = {
        {R"({"expected":{"entries":[]},"from":0})",
         R"({"expected":{"entries":[],"queued":0},"from":0,"remove":false})"},
        {R"({"expected":{"entries":[{"game":"g","title":"G"},["h","H"]],"current":2.0,"queued":1},"from":1,"to":null,"remove":true})",
         R"({"expected":{"entries":[{"game":"g","title":"G"},{"game":"h","title":"H"}],"current":2,"queued":1},"from":1,"remove":true})"},
        {R"({"expected":{"entries":[],"current":null},"from":3,"to":0})",
         R"({"expected":{"entries":[],"queued":0},"from":3,"to":0,"remove":false})"},
        {R"({"expected":{"entries":[]},"from":2.0})", "error: invalid type: floating point `2`, expected usize"},
        {R"({"expected":{"entries":[]},"from":2.5})", "error: invalid type: floating point `2.5`, expected usize"},
        {R"({"expected":{"entries":[]},"from":-1})", "error: invalid value: integer `-1`, expected usize"},
        {R"({"expected":{"entries":[]},"from":0,"to":1.0})", "error: invalid type: floating point `1`, expected usize"},
        {R"({"expected":{"entries":[],"current":-1},"from":0})", "error: expected a whole number, got -1"},
        {R"({"expected":{"entries":[],"current":2.5},"from":0})", "error: expected a whole number, got 2.5"},
        // Counts given as integers are taken exactly here, unlike the daemon's playlist.
        {R"({"expected":{"entries":[],"current":9007199254740993,"queued":18446744073709551614},"from":0})",
         R"({"expected":{"entries":[],"current":9007199254740993,"queued":18446744073709551614},"from":0,"remove":false})"},
        {R"({"expected":{"entries":[],"queued":"1"},"from":0})",
         "error: invalid type: string \"1\", expected f64"},
        {R"({"expected":{"entries":[]},"from":0,"remove":"yes"})",
         "error: invalid type: string \"yes\", expected a boolean"},
        {R"({"expected":{"entries":[{"game":"g"}]},"from":0})", "error: missing field `title`"},
        {R"({"expected":{},"from":0})", "error: missing field `entries`"},
        {R"({"from":0})", "error: missing field `expected`"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(c.text), c.outcome) << c.text;
    // The snapshot and its entry are also read on their own, so a failure here points at these
    // records and not at the request around them.
    EXPECT_EQ(read<PlaylistSnapshot>(parsed(R"({"entries":[],"queued":3.0})"), parsed_value_options).value().queued, 3u);
    EXPECT_EQ(read<PlaylistEntry>(parsed(R"(["g","G"])"), parsed_value_options).value(), (PlaylistEntry{"g", "G"}));
}

// Nested maps down to setting values, as the carried settings hold them.
TEST(WebState, NestedSettingMapsFromParsedValues) {
    // The result is written without the sorting helper, so the ascending keys in the expected
    // texts come from the settings themselves.
    auto outcome = [](std::string_view text) -> std::string {
        auto r = read<CarriedPlayerSettings>(parsed(text), parsed_value_options);
        if (!r) return "error: " + r.error().text();
        return to_json(*r);
    };
    // A setting value is a boolean, an integer or a string; 1.5 and null fit none of these and
    // give the untagged-enum error, which names neither the key nor the value. Empty maps are kept
    // at every level, as `local:y` shows.
    const Case cases[] = {
        {R"({})", "{}"},
        {R"({"party:x":{"quiz":{"b":true,"a":-4,"c":"t"}},"local:y":{}})",
         R"({"local:y":{},"party:x":{"quiz":{"a":-4,"b":true,"c":"t"}}})"},
        {R"({"o":{"g":{"k":1,"k":2}}})", R"({"o":{"g":{"k":2}}})"},
        {R"({"o":{"g":{"k":1.5}}})", "error: data did not match any variant of untagged enum SettingValue"},
        {R"({"o":{"g":{"k":null}}})", "error: data did not match any variant of untagged enum SettingValue"},
        {R"([])", "error: invalid type: sequence, expected a map"},
        {R"({"o":[]})", "error: invalid type: sequence, expected a map"},
        {R"({"o":{"g":5}})", "error: invalid type: integer `5`, expected a map"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(c.text), c.outcome) << c.text;
}

TEST(WebState, SnapshotLookups) {
    // `quiz` is listed twice with different entries, so the lookup has to return the first match
    // in list order.
    const std::vector<CompanionScreen> screens{
        CompanionScreen{"quiz", "index.html", std::nullopt, std::nullopt},
        CompanionScreen{"race", std::nullopt, std::nullopt, CompanionApp{"Race Pad", std::nullopt, std::nullopt}},
        CompanionScreen{"quiz", "other.html", std::nullopt, std::nullopt},
    };
    // The pointer is null when no screen matches, so it is asserted before it is followed.
    ASSERT_NE(find_companion_screen(screens, "quiz"), nullptr);
    EXPECT_EQ(find_companion_screen(screens, "quiz")->entry, "index.html");
    ASSERT_NE(find_companion_screen(screens, "race"), nullptr);
    EXPECT_EQ(find_companion_screen(screens, "race")->app->name, "Race Pad");
    // Names are compared by exact case.
    EXPECT_EQ(find_companion_screen(screens, "Quiz"), nullptr);
    EXPECT_EQ(find_companion_screen({}, "quiz"), nullptr);

    // Only the game and the state differ between rows; the title is filler and the optional fields
    // stay empty.
    auto install = [](std::string game, InstallState state) {
        return InstallStatus{std::move(game), "T", state, std::nullopt, std::nullopt};
    };
    // `b` has a queued entry ahead of its failed one, so the lookup must not stop at the first
    // entry for a game. `c` has three entries, none of them failed.
    const std::vector<InstallStatus> installs{
        install("a", InstallState::installed), install("b", InstallState::queued),
        install("b", InstallState::failed),    install("c", InstallState::downloading),
        install("c", InstallState::verifying), install("c", InstallState::extracting),
        install("d", InstallState::failed),
    };
    struct Lookup {
        std::string_view game;
        bool failed;
    };
    // `e` has no entry at all and `D` differs from the failed `d` only in case; both must give
    // false.
    const Lookup lookups[] = {{"a", false}, {"b", true}, {"c", false}, {"d", true}, {"e", false}, {"D", false}};
    for (const auto& l : lookups) EXPECT_EQ(has_failed_install(installs, l.game), l.failed) << l.game;
}
