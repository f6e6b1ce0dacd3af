// The store's small texts and paths: where it lives, settings and linked
// drives as JSON text, and the revision and parent readers.
#include <gtest/gtest.h>

#include <map>

#include <pwd.h>
#include <unistd.h>

#include "velvary/store/location.hpp"
#include "velvary/store/records.hpp"
#include "velvary/zorbin/values.hpp"

using namespace velvary;
using namespace velvary::store;

namespace {

// Checks functions that turn an environment, JSON text or a resource into a plain value, mostly by
// tables in which each row pairs an input with its expected result; no store is opened here. The
// path tests pass their environment through a lookup built from a map, so the variables of the
// process running them don't matter. That lookup owns a copy of its map and tells an unset name
// (nullopt) from one set to the empty string, a difference the location cases depend on.
EnvLookup env_of(std::map<std::string, std::string> values) {
    return [values](std::string_view name) -> std::optional<std::string> {
        auto found = values.find(std::string(name));
        if (found == values.end()) return std::nullopt;
        return found->second;
    };
}

}  // namespace

TEST(StoreLocation, StoreAndDataDirectories) {
    struct Case {
        std::map<std::string, std::string> env;
        std::string store;
        std::string legacy;
    };
    // The store folder comes from VELVARY_STORE, then LOCALAPPDATA, XDG_DATA_HOME and HOME, the
    // first usable one winning. VELVARY_STORE is taken as it stands, so an empty value gives an
    // empty path instead of falling through. The legacy file ignores it: in the first row the
    // store is /srv/store while the legacy path stays under /l.
    const Case cases[] = {
        {{{"VELVARY_STORE", "/srv/store"}, {"LOCALAPPDATA", "/l"}}, "/srv/store", "/l/velvary/player-settings.json"},
        {{{"VELVARY_STORE", ""}, {"HOME", "/h"}}, "", "/h/.local/share/velvary/player-settings.json"},
        {{{"LOCALAPPDATA", "/l"}, {"XDG_DATA_HOME", "/x"}, {"HOME", "/h"}}, "/l/velvary/store",
         "/l/velvary/player-settings.json"},
        {{{"XDG_DATA_HOME", "/x"}, {"HOME", "/h"}}, "/x/velvary/store", "/x/velvary/player-settings.json"},
        // An empty or relative XDG_DATA_HOME is no folder: the home's is used.
        {{{"XDG_DATA_HOME", ""}, {"HOME", "/h"}}, "/h/.local/share/velvary/store",
         "/h/.local/share/velvary/player-settings.json"},
        {{{"XDG_DATA_HOME", "x"}, {"HOME", "/h"}}, "/h/.local/share/velvary/store",
         "/h/.local/share/velvary/player-settings.json"},
        {{{"HOME", "/h"}}, "/h/.local/share/velvary/store", "/h/.local/share/velvary/player-settings.json"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(store_dir(env_of(c.env)), std::filesystem::path(c.store));
        EXPECT_EQ(legacy_settings_path(env_of(c.env)), std::filesystem::path(c.legacy));
    }
    // Without HOME (or with a relative one), the home the password database
    // gives this user, never a folder relative to where the daemon started.
    const passwd* user = ::getpwuid(::getuid());
    // getpwuid returns null when the user has no entry, so the test stops here before pw_dir is
    // read.
    ASSERT_NE(user, nullptr);
    const std::filesystem::path home = user->pw_dir;
    for (const auto& env : {std::map<std::string, std::string>{}, std::map<std::string, std::string>{{"HOME", "h"}}}) {
        EXPECT_EQ(store_dir(env_of(env)), home / ".local/share/velvary/store");
        EXPECT_EQ(legacy_settings_path(env_of(env)), home / ".local/share/velvary/player-settings.json");
    }
}

TEST(StoreRecords, SettingsAsJsonText) {
    EXPECT_EQ(settings_json({}), "{}");
    // Keys given as b, a, c come out sorted, and the quote, backslash and newline inside the
    // string are each escaped.
    EXPECT_EQ(settings_json({{"b", std::int64_t{-3}}, {"a", true}, {"c", std::string("say \"hi\"\\\n")}}),
              R"({"a":true,"b":-3,"c":"say \"hi\"\\\n"})");

    struct Case {
        std::string text;
        std::optional<SettingMap> read;
    };
    // Reading is all or nothing: one fraction, null or trailing word refuses the whole text, and
    // empty text is an error, not an empty map. Surrounding whitespace is accepted, and of two
    // equal keys the later wins, so a reads as 2.
    const Case cases[] = {
        {R"({"hard":true,"lives":3,"name":"x"})", SettingMap{{"hard", true}, {"lives", std::int64_t{3}}, {"name", std::string("x")}}},
        {" {} \n", SettingMap{}},
        {R"({"a":1,"a":2})", SettingMap{{"a", std::int64_t{2}}}},
        {R"({"speed":1.5})", std::nullopt},
        {R"({"a":null})", std::nullopt},
        {R"({"a":true} x)", std::nullopt},
        {R"([true])", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        auto read = read_settings_json(c.text);
        EXPECT_EQ(read.has_value(), c.read.has_value()) << c.text;
        // The check above doesn't stop the test on a mismatch, so both sides must hold a value
        // before they are dereferenced.
        if (read && c.read) EXPECT_EQ(*read, *c.read) << c.text;
    }
    // The message is compared word for word, so rewording it fails here.
    EXPECT_EQ(read_settings_json(R"({"speed":1.5})").error().message,
              "data did not match any variant of untagged enum SettingValue");
}

TEST(StoreRecords, SavedDataKeepsItsJsonExactly) {
    // Object keys are sorted at both levels, while the array keeps its order.
    EXPECT_EQ(data_json(json::parse(R"({"b":1,"a":{"d":2,"c":[3,"x"]}})").value()), R"({"a":{"c":[3,"x"],"d":2},"b":1})");
    // A string holding JSON-looking text stays a string.
    const json::Value text(std::string(R"(["sword","shield"])"));
    EXPECT_EQ(read_data_json(data_json(text)).value(), text);
    EXPECT_EQ(read_data_json(R"(["sword","shield"])").value(), json::parse(R"(["sword","shield"])").value());
    EXPECT_FALSE(read_data_json("[1] [2]"));
}

TEST(StoreRecords, LinkedDrivesRecord) {
    EXPECT_EQ(linked_drives_json({}), "{}");
    EXPECT_EQ(linked_drives_json({{"b\"", "zorbin:2"}, {"a\\", "zorbin:1"}}), R"({"a\\":"zorbin:1","b\"":"zorbin:2"})");
    EXPECT_EQ(read_linked_drives_json(R"({"a":"zorbin:1"}  )"), (std::map<std::string, std::string>{{"a", "zorbin:1"}}));
    // One value that isn't a string refuses the whole record; no partial map comes back.
    for (const char* bad : {R"({"a":1})", R"({"a":"x"} y)", "[]", "", R"({"a":null})"})
        EXPECT_EQ(read_linked_drives_json(bad), std::nullopt) << bad;
}

TEST(StoreRecords, RevisionAndParentReaders) {
    struct Case {
        std::optional<zorbin::Value> revision;
        std::int64_t expected;
        std::uint64_t loaded;
    };
    // A missing or non-integer revision reads as 0, and the string "7" is not parsed. The loaded
    // revision is unsigned, so -1 becomes 0 there instead of wrapping to a huge number.
    const Case cases[] = {
        {std::nullopt, 0, 0},
        {zorbin::Value::integer(7), 7, 7},
        {zorbin::Value::integer(-1), -1, 0},
        {zorbin::Value::integer(0), 0, 0},
        {zorbin::Value::string("7"), 0, 0},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh resource, so the nullopt row really has no revision set.
        zorbin::Resource resource("zorbin:r");
        if (c.revision) ASSERT_TRUE(resource.set(data_revision_property(), *c.revision));
        EXPECT_EQ(data_revision_of(resource), c.expected);
        EXPECT_EQ(loaded_revision_of(resource), c.loaded);
    }
    zorbin::Resource resource("zorbin:r");
    EXPECT_FALSE(has_parent(resource, "zorbin:drive"));
    ASSERT_TRUE(resource.set(zorbin::property_url("parent"), zorbin::Value::zorbin_url(zorbin::Subject::parse("zorbin:drive"))));
    EXPECT_TRUE(has_parent(resource, "zorbin:drive"));
    // The parent must match exactly; a trailing slash makes it another subject.
    EXPECT_FALSE(has_parent(resource, "zorbin:drive/"));
}
