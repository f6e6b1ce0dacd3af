// The stored progress of the chat-log migrations read back from text.

#include "text_expect.hpp"
#include "velvary/local_web/codec.hpp"
#include "velvary/local_web/migration_state.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace velvary::local_web {
namespace {

using chat_migration::Group;
using chat_migration::State;

// Fixes the text reader to `WebText`, so a test names only the type to read, as in
// `refusal<Group>(text)`.
template <class T>
const auto& refusal = testing::refusal_in<testing::WebText, T>;
template <class T>
const auto& reads = testing::reads_in<testing::WebText, T>;

TEST(MigrationState, Reads) {
    EXPECT_EQ(reads<State>(R"({"done":0,"total":0,"next":0,"groups":[]})"), State{});
    // A record can also come as a bare array in field order. Whitespace after the value is
    // accepted, while a second value there is refused below.
    EXPECT_EQ(reads<State>("[0,0,0,[]] \n\t"), State{});
    EXPECT_EQ(reads<Group>(R"({"parent":"p","count":2})"), (Group{"p", std::nullopt, 2}));
    // A null `about` reads the same as an absent one, and the unknown key `x` is skipped along
    // with its array.
    EXPECT_EQ(reads<Group>(R"({"parent":"p","about":null,"count":2,"x":[1]})"), (Group{"p", std::nullopt, 2}));
    // By position the optional field can't be left out: null has to hold its place, or `count`
    // would move up and the length would be wrong.
    EXPECT_EQ(reads<Group>(R"(["p",null,2])"), (Group{"p", std::nullopt, 2}));
    // The two forms mix inside one list: the first chat is keyed, the second positional.
    EXPECT_EQ(reads<AiState>(R"({"done":1,"total":5,"next":1,"chats":[{"chat":"c","count":4},["d",1]]})"),
              (AiState{1, 5, 1, {{"c", 4}, {"d", 1}}}));

    // Written by the record writers, read back equal.
    const State state{3, 10, 1, {{"p", "topic", 3}, {"q", std::nullopt, 7}}};
    // The writer puts out `"about":null` for the empty optional, although the reader would accept
    // the key's absence.
    EXPECT_EQ(protocol::to_json(state),
              R"({"done":3,"total":10,"next":1,"groups":[{"parent":"p","about":"topic","count":3},{"parent":"q","about":null,"count":7}]})");
    EXPECT_EQ(reads<State>(protocol::to_json(state)), state);
    const AiState ai{2, 4, 1, {{"c", 2}, {"d", 2}}};
    EXPECT_EQ(protocol::to_json(ai), R"({"done":2,"total":4,"next":1,"chats":[{"chat":"c","count":2},{"chat":"d","count":2}]})");
    EXPECT_EQ(reads<AiState>(protocol::to_json(ai)), ai);
}

TEST(MigrationState, Refusals) {
    struct Case {
        std::function<std::string()> got;
        std::string_view expected;
    };
    // Columns count from 1 and mark where reading stopped. In `{"done":0,"done":0}` the second
    // key's closing quote is character 16, so the duplicate is reported before its value is read.
    // When several fields are missing, as in `{"groups":[]}`, only the first in field order is
    // named, here `done`.
    const Case cases[] = {
        {[] { return refusal<Group>(R"(["p",null])"); }, "invalid length 2, expected struct Group with 3 elements at line 1 column 10"},
        {[] { return refusal<Group>(R"(["p"])"); }, "invalid length 1, expected struct Group with 3 elements at line 1 column 5"},
        {[] { return refusal<State>(R"({"done":0,"total":0,"groups":[]})"); }, "missing field `next` at line 1 column 32"},
        {[] { return refusal<State>(R"({"groups":[]})"); }, "missing field `done` at line 1 column 13"},
        {[] { return refusal<State>(R"({"done":-1,"total":0,"next":0,"groups":[]})"); },
         "invalid value: integer `-1`, expected u64 at line 1 column 10"},
        {[] { return refusal<State>(R"({"done":0,"total":0,"next":0,"groups":[{"parent":"p","count":3.0}]})"); },
         "invalid type: floating point `3.0`, expected u64 at line 1 column 64"},
        {[] { return refusal<State>(R"({"done":0,"done":0})"); }, "duplicate field `done` at line 1 column 16"},
        {[] { return refusal<State>(R"({"done":0,"total":0,"next":0,"groups":[]}{})"); }, "trailing characters at line 1 column 42"},
        {[] { return refusal<State>(R"([0,0,0])"); }, "invalid length 3, expected struct State with 4 elements at line 1 column 7"},
        {[] { return refusal<AiGroup>(R"({"count":1})"); }, "missing field `chat` at line 1 column 11"},
        {[] { return refusal<AiState>(R"([0,0,0,[],1])"); }, "trailing characters at line 1 column 11"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got(), c.expected);
    // The counterpart to the refusals: an unknown key between known ones is no error, even with a
    // nested value.
    EXPECT_EQ(reads<State>(R"({"done":0,"x":{"y":[]},"total":0,"next":0,"groups":[]})"), State{});
}

}  // namespace
}  // namespace velvary::local_web
