/*
 * Checks the byte layout of prop_val_sub index keys by building them from atoms, parsing them back
 * and scanning a memory store that holds them. A key is the property, reference value, sort value
 * and subject joined by 0xFF, a byte that valid UTF-8 cannot contain. The last test covers word
 * splitting and the JSON text of the migration state.
 */
#include "velvary/zorbin/index_keys.hpp"

#include <gtest/gtest.h>

#include "velvary/zorbin/memory_store.hpp"

namespace velvary::zorbin {
namespace {

IndexAtom atom(std::string property, std::string ref, std::string sort, std::string subject) {
    return IndexAtom{Subject::parse(subject), std::move(property), std::move(ref), std::move(sort)};
}

TEST(IndexKeys, RoundTrip) {
    const std::string name = property_url("name");
    // Two shortenings show here: the ontology URL in front of "name" becomes the single byte 0x01,
    // and a sort value equal to the reference value is written as nothing, so "ab" is followed by
    // two 0xFF bytes. Parsing undoes both, which is why sort_val reads back as "ab".
    Bytes key = prop_val_sub_key(atom(name, "ab", "ab", "https://example.test/s"));
    Bytes want{0x01};
    for (char c : std::string("name")) want.push_back(static_cast<std::uint8_t>(c));
    want.push_back(0xFF);
    want.push_back('a');
    want.push_back('b');
    want.push_back(0xFF);
    want.push_back(0xFF);
    for (char c : std::string("https://example.test/s")) want.push_back(static_cast<std::uint8_t>(c));
    EXPECT_EQ(key, want);
    auto back = parse_prop_val_sub_key(key).value();
    EXPECT_EQ(back.property, name);
    EXPECT_EQ(back.sort_val, "ab");
    EXPECT_EQ(back.subject.fmt(), "https://example.test/s");

    auto empty = parse_prop_val_sub_key(prop_val_sub_key(atom("https://example.test/p", "", "", "https://example.test/s"))).value();
    EXPECT_EQ(empty.ref_val, "");
    EXPECT_EQ(empty.sort_val, "");
    EXPECT_EQ(empty.property, "https://example.test/p");
}

TEST(IndexKeys, MalformedKeys) {
    EXPECT_EQ(parse_prop_val_sub_key(to_bytes("https://example.test/p")).error().message, "Invalid key for prop_val_sub_index");
    // The third separator is enough for the key to parse, even with an empty subject after it.
    Bytes ends = to_bytes("p");
    for (int b : {0xFF, int('r'), 0xFF, int('s'), 0xFF}) ends.push_back(static_cast<std::uint8_t>(b));
    auto no_subject = parse_prop_val_sub_key(ends);
    ASSERT_TRUE(no_subject.has_value());
    // 0xC3 opens a two-byte UTF-8 sequence that the separator cuts short.
    Bytes bad_ref = to_bytes("p");
    for (int b : {0xFF, 0xC3, 0xFF, 0xFF}) bad_ref.push_back(static_cast<std::uint8_t>(b));
    EXPECT_EQ(parse_prop_val_sub_key(bad_ref).error().message, "Can't parse ref_val into string");
}

TEST(IndexKeys, ScanMatchesTheWholeValueText) {
    MemoryStore store;
    const std::string p = "https://example.test/p";
    for (auto [ref, subject] : {std::pair{"ab", "https://example.test/1"}, std::pair{"abc", "https://example.test/2"}}) {
        ASSERT_TRUE(store.backend().put(table::prop_val_sub_index, prop_val_sub_key(atom(p, ref, ref, subject)), {}));
    }
    auto all = scan_prop_val_sub_index(store, p, std::nullopt);
    EXPECT_EQ(all.size(), 2u);
    // The match has to include the separator after the value, since a bare prefix match on "ab"
    // would return the "abc" entry too.
    auto ab = scan_prop_val_sub_index(store, p, Value::string("ab"));
    ASSERT_EQ(ab.size(), 1u);
    EXPECT_EQ(ab[0]->subject.fmt(), "https://example.test/1");
}

TEST(WordSplitting, Table) {
    struct Case {
        std::string text;
        std::vector<std::string> words;
    };
    // Underscore splits words, while "½" counts as one. U+0130 lowercases to "i" plus U+0307, so
    // two bytes become three.
    const Case cases[] = {
        {"Hello, wörld 42x!", {"hello", "wörld", "42x"}},
        {"", {}},
        {"--", {}},
        {"Ünïcode_2", {"ünïcode", "2"}},
        {"\xC4\xB0stanbul", {"i\xCC\x87stanbul"}},
        {"ΣΟΦΙΑ και ½", {"σοφια", "και", "½"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(tokenize_words(c.text), c.words);
    }
    EXPECT_EQ((IndexKeysMigrationState{3, 10, "a\"b"}.to_json()), R"({"done":3,"total":10,"cursor":"a\"b"})");
}

}  // namespace
}  // namespace velvary::zorbin
