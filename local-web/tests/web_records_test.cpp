// The player-memory file, profiles, ticket replies, token files and the
// phone-screen socket's query.

#include "velvary/local_web/web_records.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velvary::local_web {
namespace {

// Runs one record reader over a whole text. T has to be named by the caller, since it cannot be
// deduced from the arguments; the reader's type is deduced.
template <class T, class Read>
Result<T> read_all(std::string_view text, Read read) {
    json::Scanner sc(text);
    auto value = read(sc);
    // The reader's own error is returned unchanged, so the tests below can compare its line and
    // column.
    if (!value) return value;
    // A record that was read correctly is still dropped if finish() reports an error, so a success
    // here means that both steps succeeded.
    if (auto end = sc.finish(); !end) return std::unexpected(end.error());
    return value;
}

Result<Profile> profile(std::string_view text) { return read_all<Profile>(text, read_profile_json); }
Result<Memory> memory(std::string_view text) { return read_all<Memory>(text, read_memory_json); }
Result<TokenFile> token_file(std::string_view text) { return read_all<TokenFile>(text, read_token_file_json); }

TEST(WebRecords, Profiles) {
    auto plain = profile(R"({"id":"p","username":"Ann","avatar":"a","added_later":{"x":[1]}})");
    ASSERT_TRUE(plain) << plain.error().text();
    // A skin colour that is left out gets this default, while a missing preferred colour stays
    // empty. The unknown member with its nested array is skipped.
    EXPECT_EQ(plain->skin_color, "#f5e9be");
    EXPECT_EQ(plain->preferred_color, std::nullopt);

    // The array form takes the fields in the order id, username, skin colour, preferred colour,
    // avatar. All five places must be filled, so an absent preferred colour is written as null.
    auto array = profile(R"(["p","Ann","#000000",null,"a"])");
    ASSERT_TRUE(array) << array.error().text();
    EXPECT_EQ(*array, (Profile{"p", "Ann", "#000000", std::nullopt, "a"}));

    // Leaving out the skin colour is allowed but null is not, as the first row shows. A missing
    // field is noticed at the closing brace, so {"id":"p","username":"Ann"} reports column 27, its
    // full length. A repeated field is noticed at the end of its second key, column 14, before the
    // value is read.
    const struct {
        std::string text;
        std::string error;
    } refused[] = {
        {R"({"id":"p","username":"Ann","skin_color":null,"avatar":"a"})",
         "invalid type: null, expected a string at line 1 column 44"},
        {R"({"id":"p","username":"Ann"})", "missing field `avatar` at line 1 column 27"},
        {R"({"username":"Ann","avatar":"a"})", "missing field `id` at line 1 column 31"},
        {R"({"id":"p","avatar":"a"})", "missing field `username` at line 1 column 23"},
        {R"(["p","Ann","#000000",null])", "invalid length 4, expected struct Profile with 5 elements at line 1 column 26"},
        {R"({"id":"p","id":"q","username":"Ann","avatar":"a"})", "duplicate field `id` at line 1 column 14"},
        {R"("p")", "invalid type: string \"p\", expected struct Profile at line 1 column 3"},
    };
    for (const auto& c : refused) EXPECT_EQ(profile(c.text).error().text(), c.error) << c.text;
}

TEST(WebRecords, Memory) {
    auto sparse = memory(R"({"device":"d","profiles":{}})");
    ASSERT_TRUE(sparse) << sparse.error().text();
    // The main profile and the initialised flag may be left out and become empty and false. The
    // device and the profiles map have no default.
    EXPECT_EQ(*sparse, (Memory{"d", {}, std::nullopt, false}));

    // Profiles is a map with free keys, so a repeated key is no error and the later entry replaces
    // the earlier one, unlike a repeated field inside a profile.
    auto repeated = memory(R"({"device":"d","main_profile":"k","main_initialized":true,"profiles":{)"
                           R"("k":{"id":"1","username":"A","avatar":"a"},"k":{"id":"2","username":"B","avatar":"b"}}})");
    ASSERT_TRUE(repeated) << repeated.error().text();
    ASSERT_EQ(repeated->profiles.size(), 1u);
    EXPECT_EQ(repeated->profiles.at("k").id, "2");
    EXPECT_EQ(repeated->main_profile, std::optional<std::string>("k"));
    EXPECT_TRUE(repeated->main_initialized);

    // In array form the two fields with defaults may be cut off at the end, so two or three
    // elements are enough. One element is refused, because the profiles map is then missing.
    EXPECT_TRUE(memory(R"(["d",{}])"));
    EXPECT_TRUE(memory(R"(["d",{},"k"])"));
    EXPECT_EQ(memory(R"(["d"])").error().text(), "invalid length 1, expected struct Memory with 4 elements at line 1 column 5");
    EXPECT_EQ(memory(R"({"device":"d"})").error().text(), "missing field `profiles` at line 1 column 14");
    // The column belongs to the inner record: the brace that closes profile "k" is at 40, before
    // the two that close the map and the file.
    EXPECT_EQ(memory(R"({"device":"d","profiles":{"k":{"id":"1"}}})").error().text(),
              "missing field `username` at line 1 column 40");
}

TEST(WebRecords, TicketsAndTokenFiles) {
    // The reader is called directly on a scanner, without the check for the end of the text. The
    // leading space and the unknown member must not disturb it.
    json::Scanner sc(R"( {"ticket":"t","other":[1]} )");
    EXPECT_EQ(read_ticket_json(sc).value().ticket, "t");

    EXPECT_EQ(token_file(R"({"token":"s","url":"http://127.0.0.1:1/"})").value(),
              token_file(R"({"url":"http://127.0.0.1:1/","token":"s"})").value());
    EXPECT_EQ(token_file(R"({"url":"http://127.0.0.1:1/"})").error().text(), "missing field `token` at line 1 column 29");
}

TEST(WebRecords, CompanionQuery) {
    // Values are percent-decoded, so %20 becomes a space. The unknown key x is ignored, and a
    // missing game is left empty.
    EXPECT_EQ(read_companion_query("profile=p%20q&x=1").value(), (CompanionQuery{"p q", std::nullopt}));
    // A profile that is present but empty is accepted and differs from one that is missing, which
    // the table below refuses.
    EXPECT_EQ(read_companion_query("game=g&profile=").value(), (CompanionQuery{"", "g"}));
    const struct {
        std::string query;
        std::string text;
    } refused[] = {
        {"game=g", "Failed to deserialize query string: missing field `profile`"},
        {"profile=a&profile=b", "Failed to deserialize query string: duplicate field `profile`"},
        {"profile=a&game=g&game=h", "Failed to deserialize query string: duplicate field `game`"},
        {"", "Failed to deserialize query string: missing field `profile`"},
    };
    // Compares the status together with the whole text, so every refused query must give 400 with
    // the prefix and the reason.
    for (const auto& c : refused) EXPECT_EQ(read_companion_query(c.query).error(), (Refusal{400, c.text})) << c.query;
}

}  // namespace
}  // namespace velvary::local_web
