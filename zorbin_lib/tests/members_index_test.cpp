/*
 * Pins the exact bytes of members-index keys and the way back from them. A key is a 16-byte digest
 * of the encoded query filter, a tagged sort segment, two zero bytes and the member's subject. The
 * tests first fix how encode_sort_value turns a value into a segment whose byte order is the sort
 * order, then how update_indexed_member joins the parts into one storage operation, and how
 * parse_members_key takes them apart again. Expected bytes are mostly written out by hand, so a
 * change to the layout shows up here even when encoder and parser still agree with each other.
 */
#include "velvary/zorbin/query/members_index.hpp"

#include <gtest/gtest.h>

#include "velvary/zorbin/blake3.hpp"
#include "velvary/zorbin/db/tables.hpp"
#include "velvary/zorbin/index_keys.hpp"

namespace velvary::zorbin {
namespace {

// A literal converts to a view that ends before its first zero byte, so keys and texts holding
// zeros are built from Bytes lists or from strings with an explicit length.
Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Builds an equal filter on each call. The update test relies on that: the digest it computes from
// one instance must match the one in keys made from another, so encoding has to depend on the
// content alone.
QueryFilter filter() {
    QueryFilter f;
    f.drive = Subject::parse("internal:/d");
    f.filters.push_back(PropVal{"p", std::nullopt, FilterOperator::Equal});
    return f;
}

// A name given twice keeps its last value, because insert_or_assign overwrites.
Resource resource_with(std::initializer_list<std::pair<std::string, Value>> values) {
    PropVals pv;
    for (const auto& [k, v] : values) pv.insert_or_assign(k, v);
    return Resource::from_propvals(Subject::parse("internal:/r"), std::move(pv));
}

TEST(MembersIndex, SortSegmentsByteForByte) {
    struct Case {
        const char* name;
        std::optional<Value> value;
        Bytes segment;
    };
    // Numbers become the big-endian bits of a double, changed so that bytes compare like values: a
    // non-negative number has its sign bit flipped, a negative one has all bits inverted. 1.5 is
    // 3F F8 and becomes BF F8; -1 is BF F0 00 and becomes 40 0F FF. Integers, floats and
    // timestamps share tag 0x20 and so sort among each other. In text a zero byte is followed by
    // FF, which keeps it apart from the 00 00 that ends a segment. The sigma case needs
    // lower-casing that knows a word's end, since a letter-by-letter mapping gives the other small
    // sigma.
    std::vector<Case> cases = {
        {"none", std::nullopt, Bytes{0x05}},
        {"false", Value::boolean(false), Bytes{0x10, 0x00}},
        {"true", Value::boolean(true), Bytes{0x10, 0x01}},
        {"integer 0", Value::integer(0), Bytes{0x20, 0x80, 0, 0, 0, 0, 0, 0, 0}},
        {"integer -1", Value::integer(-1), Bytes{0x20, 0x40, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"float 1.5", Value::floating(1.5), Bytes{0x20, 0xBF, 0xF8, 0, 0, 0, 0, 0, 0}},
        {"minus zero", Value::floating(-0.0), Bytes{0x20, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"timestamp", Value::timestamp(1700000000000), Bytes{0x20, 0xC2, 0x78, 0xBC, 0xFE, 0x56, 0x80, 0x00, 0x00}},
        {"text lower-cased", Value::string("ABC"), Bytes{0x30, 'a', 'b', 'c'}},
        {"zero byte escaped", Value::string(std::string("a\0b", 3)), Bytes{0x30, 'a', 0x00, 0xFF, 'b'}},
        {"final sigma", Value::string("ΟΔΟΣ"), cat({Bytes{0x30}, bytes_of("οδος")})},
    };
    for (const auto& c : cases) EXPECT_EQ(encode_sort_value(c.value), c.segment) << c.name;
    EXPECT_EQ(encode_sort_value(Value::string("abc")), encode_sort_value(Value::string("ABC")));
}

TEST(MembersIndex, LongTextsAreCutAtACharacterBoundary) {
    // Bytes 119 and 120 form one two-byte character: it is dropped whole.
    std::string text(119, 'a');
    // The text is 119 + 2 + 79 = 200 bytes. A cut after 120 bytes would keep the first half of the
    // two-byte character, so the segment holds 119 bytes of text after its tag.
    text += "é";
    text += std::string(79, 'b');
    Bytes seg = encode_sort_value(Value::string(text));
    EXPECT_EQ(seg, cat({Bytes{0x30}, bytes_of(std::string(119, 'a'))}));
}

TEST(MembersIndex, SegmentsSortLikeTheirValues) {
    // The list runs through all four tags, 0x05, 0x10, 0x20 and 0x30, so a missing value sorts
    // first and text last. 9 before 10 shows numeric rather than textual order, and "B" after "ab"
    // shows that case is ignored.
    std::vector<std::optional<Value>> ordered = {std::nullopt,         Value::boolean(false), Value::boolean(true),
                                                 Value::floating(-2.5), Value::integer(-1),   Value::floating(-0.0),
                                                 Value::integer(0),     Value::integer(9),    Value::integer(10),
                                                 Value::string("a"),    Value::string("ab"),  Value::string("B")};
    // Comparing neighbours is enough, because byte order is transitive. The index in the failure
    // output names the later one of the pair.
    for (std::size_t i = 1; i < ordered.size(); ++i) {
        EXPECT_LT(encode_sort_value(ordered[i - 1]), encode_sort_value(ordered[i])) << i;
    }
}

TEST(MembersIndex, SortValueFallsBackToCreatedAtForSortOrder) {
    const std::string sort_order = property_url("sortOrder");
    auto created = resource_with({{property_url("createdAt"), Value::timestamp(1700000000000)}});
    // The timestamp stands in for the missing sort order and is encoded as a plain number, so it
    // equals the segment of the same value given as a float.
    EXPECT_EQ(sort_value_for_resource(created, sort_order), encode_sort_value(Value::floating(1700000000000.0)));
    // The fallback belongs to sortOrder alone: another absent property gives the segment for no
    // value, even though createdAt is present.
    EXPECT_EQ(sort_value_for_resource(created, property_url("name")), Bytes{0x05});
    auto both = resource_with({{property_url("createdAt"), Value::timestamp(5)}, {sort_order, Value::integer(2)}});
    EXPECT_EQ(sort_value_for_resource(both, sort_order), encode_sort_value(Value::integer(2)));
}

TEST(MembersIndex, UpdateAppendsOneKeyedOperation) {
    std::vector<StorageOp> batch;
    const Bytes seg = encode_sort_value(Value::boolean(true));
    // The flag before the batch selects the operation: false adds a put, true a remove. Both calls
    // append to the same batch, so their order is kept.
    ASSERT_TRUE(update_indexed_member(filter(), "did:qv:abc", seg, false, batch));
    ASSERT_TRUE(update_indexed_member(filter(), "internal:/x", Bytes{0x05}, true, batch));
    ASSERT_EQ(batch.size(), 2u);
    // The key holds the first 16 bytes of the BLAKE3 hash of the encoded filter. Both temporaries
    // behind the pointer and the size live until the end of this statement, so the view is valid
    // while it is hashed.
    auto hash = blake3_hash(std::string_view(reinterpret_cast<const char*>(filter().encode()->data()),
                                             filter().encode()->size()));
    Bytes digest(hash.begin(), hash.begin() + 16);
    // A subject given as did:qv:abc is keyed as zorbin:abc, while internal:/x goes in unchanged.
    // The put has an empty value: the key carries all the information.
    EXPECT_EQ(batch[0], StorageOp::put(db::id(db::StorageTable::members_index_v6),
                                       cat({digest, Bytes{0x10, 0x01, 0x00, 0x00}, bytes_of("zorbin:abc")}), Bytes{}));
    EXPECT_EQ(batch[1], StorageOp::remove(db::id(db::StorageTable::members_index_v6),
                                          cat({digest, Bytes{0x05, 0x00, 0x00}, bytes_of("internal:/x")})));
}

TEST(MembersIndex, ParsesKeysBack) {
    const Bytes digest(16, 0xAB);
    struct Good {
        const char* name;
        Bytes segment;
    };
    // Where a segment ends follows from its tag: one byte for none, two for a boolean, nine for a
    // number, and the first unescaped 00 00 for text. Searching for 00 00 in all of them would
    // fail, since the number 0 is 20 80 followed by seven zero bytes.
    std::vector<Good> good = {
        {"none", Bytes{0x05}},
        {"boolean", Bytes{0x10, 0x00}},
        {"number", encode_sort_value(Value::integer(0))},
        {"text with escaped zero", encode_sort_value(Value::string(std::string("x\0y", 3)))},
        {"empty text", Bytes{0x30}},
    };
    for (const auto& g : good) {
        Bytes key = cat({digest, g.segment, Bytes{0, 0}, bytes_of("internal:/m")});
        auto parsed = parse_members_key(key);
        ASSERT_TRUE(parsed) << g.name << ": " << parsed.error().message;
        EXPECT_EQ(Bytes(parsed->digest.begin(), parsed->digest.end()), digest) << g.name;
        EXPECT_EQ(Bytes(parsed->sort_segment.begin(), parsed->sort_segment.end()), g.segment) << g.name;
        EXPECT_EQ(parsed->subject, "internal:/m") << g.name;
        auto owned = parse_members_key_owned(key).value();
        EXPECT_EQ(owned.subject, "internal:/m");
    }
    // An empty subject after the separator is accepted.
    EXPECT_EQ(parse_members_key(cat({digest, Bytes{0x05, 0, 0}})).value().subject, "");

    struct Bad {
        const char* name;
        Bytes key;
        std::string message;
    };
    // In the number case five bytes follow the tag where eight are needed, so its zeros count as
    // payload and not as a separator. In the text case 00 FF is an escaped zero, after which the
    // key ends. The index in the UTF-8 message counts from the start of the subject, not of the
    // key.
    std::vector<Bad> bad = {
        {"16 bytes", digest, "QueryMembers key too short"},
        {"none without separator", cat({digest, Bytes{0x05}}), "QueryMembers key: missing sort terminator"},
        {"number cut off", cat({digest, Bytes{0x20, 1, 2, 3, 0, 0}}), "QueryMembers key: missing sort terminator"},
        {"boolean, one zero", cat({digest, Bytes{0x10, 0x01, 0x00, 'x'}}), "QueryMembers key: missing sort terminator"},
        {"text without separator", cat({digest, Bytes{0x30, 'a', 'b', 0x00, 0xFF}}),
         "QueryMembers key: unterminated string sort segment"},
        {"unknown tag", cat({digest, Bytes{0x07, 0, 0}}), "QueryMembers key: unknown sort tag 0x7"},
        {"unknown tag ff", cat({digest, Bytes{0xFF, 0, 0}}), "QueryMembers key: unknown sort tag 0xff"},
        {"subject not utf-8", cat({digest, Bytes{0x05, 0, 0, 'a', 0xC3}}),
         "Can't parse subject in members_key: incomplete utf-8 byte sequence from index 1"},
    };
    for (const auto& b : bad) {
        auto parsed = parse_members_key(b.key);
        ASSERT_FALSE(parsed) << b.name;
        EXPECT_EQ(parsed.error().message, b.message) << b.name;
    }
}

TEST(MembersIndex, PropertyTextsShortenAndExpand) {
    // The common prefix of property URLs is stored as the single byte 01. Texts without that
    // prefix stay as they are, and the empty text stays empty.
    const std::string prefix = property_url("");
    EXPECT_EQ(shorten_property_url(prefix), Bytes{0x01});
    EXPECT_EQ(expand_property_key(Bytes{0x01}).value(), prefix);
    EXPECT_EQ(shorten_property_url(prefix + "name"), cat({Bytes{0x01}, bytes_of("name")}));
    EXPECT_EQ(shorten_property_url("https://other.example/p"), bytes_of("https://other.example/p"));
    EXPECT_EQ(shorten_property_url(""), Bytes{});
    EXPECT_EQ(expand_property_key(cat({Bytes{0x01}, bytes_of("x")})).value(), prefix + "x");
    // FF can't occur in UTF-8, so the key is refused instead of yielding a broken string.
    EXPECT_EQ(expand_property_key(Bytes{0xFF}).error().message, "Can't parse prop into string");
}

}  // namespace
}  // namespace velvary::zorbin
