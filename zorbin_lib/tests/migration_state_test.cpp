// The stored progress of the two chat-log migrations read back from text,
// through the readers the migrations themselves use.

#include "velvary/zorbin/db/ai_chat_migration.hpp"
#include "velvary/zorbin/db/chat_migration.hpp"
#include "velvary/zorbin/db/index_keys_migration.hpp"
#include "velvary/protocol/text_reader.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace velvary::zorbin::db {
namespace {

using Group = ChatMigrationGroup;
using State = ChatMigrationState;

// A record's text read as the migrations read theirs; the refusal's text or "".
template <class T>
std::string refusal(std::string_view text) {
    // The two state types go through their migration's own reader, whose error carries a message.
    // The group types go through the generic JSON reader, whose error is turned into words by
    // text(). The branches must be chosen at compile time, because the two kinds of error have
    // different members.
    if constexpr (std::is_same_v<T, State>) {
        auto r = read_chat_migration_state(text);
        return r ? std::string() : r.error().message;
    } else if constexpr (std::is_same_v<T, AiState>) {
        auto r = read_ai_chat_state(text);
        return r ? std::string() : r.error().message;
    } else {
        auto r = protocol::from_json_text<T>(text);
        return r ? std::string() : r.error().text();
    }
}

// Reads a record that is expected to be accepted. A refusal is recorded as a test failure and a
// default record is returned, so the caller's comparison still runs. The recorded failure matters:
// several callers expect State{}, and the default returned after a refusal would compare equal to
// it.
template <class T>
T reads(std::string_view text) {
    if constexpr (std::is_same_v<T, State>) {
        auto r = read_chat_migration_state(text);
        EXPECT_TRUE(r.has_value()) << text << " -> " << (r ? "" : r.error().message);
        return r ? *r : T{};
    } else if constexpr (std::is_same_v<T, AiState>) {
        auto r = read_ai_chat_state(text);
        EXPECT_TRUE(r.has_value()) << text << " -> " << (r ? "" : r.error().message);
        return r ? *r : T{};
    } else {
        auto r = protocol::from_json_text<T>(text);
        EXPECT_TRUE(r.has_value()) << text << " -> " << (r ? "" : r.error().text());
        return r ? *r : T{};
    }
}

TEST(MigrationState, Reads) {
    EXPECT_EQ(reads<State>(R"({"done":0,"total":0,"next":0,"groups":[]})"), State{});
    // A record may also be an array with its fields in declared order, and white space after it is
    // no trailing text.
    EXPECT_EQ(reads<State>("[0,0,0,[]] \n\t"), State{});
    // The optional field may be left out of an object, or be null as in the next case; both read
    // as no value. In the array form its place has to be filled, as the first refusal below shows.
    EXPECT_EQ(reads<Group>(R"({"parent":"p","count":2})"), (Group{"p", std::nullopt, 2}));
    EXPECT_EQ(reads<Group>(R"({"parent":"p","about":null,"count":2,"x":[1]})"), (Group{"p", std::nullopt, 2}));
    EXPECT_EQ(reads<Group>(R"(["p",null,2])"), (Group{"p", std::nullopt, 2}));
    // Object and array forms may be mixed within one list.
    EXPECT_EQ(reads<AiState>(R"({"done":1,"total":5,"next":1,"chats":[{"chat":"c","count":4},["d",1]]})"),
              (AiState{1, 5, 1, {{"c", 4}, {"d", 1}}}));
    EXPECT_EQ(reads<State>(R"({"done":0,"x":{"y":[]},"total":0,"next":0,"groups":[]})"), State{});

    // Written by the migrations' writers, read back equal.
    const State state{3, 10, 1, {{"p", "topic", 3}, {"q", std::nullopt, 7}}};
    std::string text;
    write_chat_migration_state(text, state);
    // The exact text is compared as well as the value read back: field order, the lack of spaces
    // and the explicit null are all part of the stored form.
    EXPECT_EQ(text,
              R"({"done":3,"total":10,"next":1,"groups":[{"parent":"p","about":"topic","count":3},{"parent":"q","about":null,"count":7}]})");
    EXPECT_EQ(reads<State>(text), state);
    const AiState ai{2, 4, 1, {{"c", 2}, {"d", 2}}};
    // Emptied before reuse, so that nothing of the first record can end up in the second
    // comparison.
    text.clear();
    write_ai_chat_state(text, ai);
    EXPECT_EQ(text, R"({"done":2,"total":4,"next":1,"chats":[{"chat":"c","count":2},{"chat":"d","count":2}]})");
    EXPECT_EQ(reads<AiState>(text), ai);
}

TEST(MigrationState, Refusals) {
    struct Case {
        // Each row holds a call instead of a text, because the record type is a template argument
        // and differs from row to row.
        std::function<std::string()> got;
        std::string_view expected;
    };
    // Columns count from 1 and point at the character where reading stopped. For a missing field
    // or a short array that is the closing bracket: the array with "p" and null is 10 characters
    // long and is refused at column 10. For a bad number it is the number's last character, for a
    // repeated key the closing quote of the second one (column 16), and for trailing text the
    // first extra character. With several fields missing, the first in declared order is named, so
    // done is reported before total and next. An array with one element too many is refused as
    // trailing characters, not by its length.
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
}

// The record read by a migration's reader and written by its writer; the refusal's text.
template <class T>
std::string written(Result<T> (*read)(std::string_view), void (*write)(std::string&, const T&), std::string_view text) {
    auto r = read(text);
    if (!r) return r.error().message;
    std::string out;
    write(out, *r);
    return out;
}

TEST(MigrationState, UnknownKeysAreSkippedAtAnyDepth) {
    // An unknown key holding more nesting than a known one may, then the known
    // keys: the record reads.
    const std::string deep = std::string(200, '[') + std::string(200, ']');
    struct Case {
        std::function<std::string(const std::string&)> read;
        std::string text;
        std::string expected;
    };
    const auto chat = [](const std::string& text) { return written(read_chat_migration_state, write_chat_migration_state, text); };
    const auto ai = [](const std::string& text) { return written(read_ai_chat_state, write_ai_chat_state, text); };
    // This state writes itself through to_json, so it can't use the shared helper.
    const auto index_keys = [](const std::string& text) {
        auto r = read_index_keys_state(text);
        return r ? r->to_json() : r.error().message;
    };
    // The unknown key stands before the known ones, so the reader has to find the exact end of the
    // skipped value to read the rest. It is tried at the top level and inside a list element. The
    // expected texts lack it, since nothing unknown is kept for writing. A total of 2 with an
    // empty list reads too: the total is not checked against the counts.
    const Case cases[] = {
        {chat, R"({"junk":)" + deep + R"(,"done":1,"total":2,"next":0,"groups":[]})",
         R"({"done":1,"total":2,"next":0,"groups":[]})"},
        {chat, R"({"done":1,"total":2,"next":0,"groups":[{"junk":)" + deep + R"(,"parent":"p","count":2}]})",
         R"({"done":1,"total":2,"next":0,"groups":[{"parent":"p","about":null,"count":2}]})"},
        {ai, R"({"junk":)" + deep + R"(,"done":1,"total":2,"next":0,"chats":[]})",
         R"({"done":1,"total":2,"next":0,"chats":[]})"},
        {ai, R"({"done":1,"total":2,"next":0,"chats":[{"junk":)" + deep + R"(,"chat":"c","count":2}]})",
         R"({"done":1,"total":2,"next":0,"chats":[{"chat":"c","count":2}]})"},
        {index_keys, R"({"junk":)" + deep + R"(,"done":1,"total":2,"cursor":"k"})", R"({"done":1,"total":2,"cursor":"k"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.read(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace velvary::zorbin::db
