/*
 * Checks how typed resource values are kept in a CRDT document, merged between copies and read
 * back. A value goes in through value_to_crdt, which stores plain CRDT data under the property
 * and, for kinds that such data can't tell apart, a datatype name in a second map; crdt_to_value
 * uses both to restore the kind. The document tests follow change times, versions, snapshots and
 * updates that arrive early or twice. The diff tests send one document's edits to another and
 * compare the reported atoms and entries, and the last tests turn a node tree into plain text. No
 * document is shared between tests.
 */
#include <gtest/gtest.h>

#include <limits>

#include "velvary/zorbin/blake3.hpp"
#include "velvary/zorbin/crdt/crdt_doc.hpp"
#include "velvary/zorbin/crdt/document_text.hpp"
#include "velvary/zorbin/crdt/resource_document.hpp"
#include "velvary/zorbin/crdt/update_diff.hpp"
#include "velvary/zorbin/crdt/value_mapping.hpp"
#include "velvary/zorbin/ontology.hpp"

namespace velvary::zorbin {
namespace {

// One key serves the mapping tests because they start from a fresh document for each case, so
// nothing written earlier under it can leak in.
const std::string prop = "https://zorbin.example/properties/p";

// The clock is fixed, so commits in this document carry exactly the given number and the expected
// times can be written as constants.
CrdtDoc doc_at(std::int64_t seconds) {
    return new_crdt_doc_with_clock([seconds] { return seconds; });
}

// Names live in a map of their own, apart from the values. An empty result is normal: integers and
// booleans, for instance, are stored without a name.
std::optional<std::string> datatype_of(const CrdtDoc& doc, const std::string& property) {
    auto types = read_crdt_datatypes(doc);
    auto it = types.find(property);
    if (it == types.end()) return std::nullopt;
    return it->second;
}

// Joins the two maps again, as a reader of a document must: the stored value alone does not say
// whether 7 is an integer or a timestamp. The string_view passed on points into the local name,
// which outlives the call.
std::optional<Value> read_back(const CrdtDoc& doc, const std::string& property) {
    auto props = read_crdt_properties(doc);
    auto it = props.find(property);
    if (it == props.end()) return std::nullopt;
    auto name = datatype_of(doc, property);
    return crdt_to_value(it->second, name ? std::optional<std::string_view>(*name) : std::nullopt);
}

// The parse result is dereferenced unchecked, so the text must be valid JSON; it is meant for
// literals in this test only.
json::Value parse(std::string_view text) { return *json::parse(text); }

// Writes a value, reads it back with its datatype name and expects an equal value of the same
// kind, first in the same document and then in a copy made from its snapshot.
TEST(CrdtValueMapping, EveryDatatypeRoundTrips) {
    // Holds a text and an integer, so the nested resource must bring back inner values of
    // different kinds, not just the outer wrapper.
    PropVals nested{{"https://zorbin.example/properties/name", Value::string("inner")},
                    {"https://zorbin.example/properties/count", Value::integer(3)}};
    // Several entries are chosen because their stored form resembles another kind. The JSON string
    // "123" must not return as the number 123, the empty JSON list must not return as an empty
    // resource array, and the unsupported value must keep its own datatype URL.
    const Value values[] = {
        Value::zorbin_url(Subject::parse("https://example.org/a")),
        Value::date("2024-02-03"),
        Value::integer(-5),
        Value::floating(2.5),
        Value::markdown("# title"),
        Value::resource_array({SubResource::subject(Subject::parse("zorbin:agent:abc")),
                               SubResource::subject(Subject::parse("https://example.org/b"))}),
        Value::slug("a-slug"),
        Value::string("plain"),
        // Saved text that looks like a list of links, a nested resource or a link stays text.
        Value::string("[\"a\",\"b\"]"),
        Value::string("https://example.org/x"),
        Value::timestamp(1'700'000'000'000),
        Value::nested_resource(SubResource::nested(nested)),
        Value::boolean(true),
        Value::uri("https://example.org/u"),
        Value::json_value(parse(R"({"a":[1.5,"x"],"b":{"c":true}})")),
        Value::json_value(json::Value("123")),
        Value::json_value(json::Value("plain words")),
        Value::json_value(parse("[]")),
        Value::loro_doc(Bytes{1, 2, 3}),
        Value::localized_text({{"en", "hello"}, {"fr", "bonjour"}}),
        Value::unsupported("raw", "https://other.example/datatypes/odd"),
    };
    for (const auto& v : values) {
        SCOPED_TRACE(v.fmt());
        // A fresh document per value matters: a datatype name left by the previous value would
        // otherwise change how a kind without a name is read.
        auto doc = new_crdt_doc();
        ASSERT_TRUE(value_to_crdt(doc, prop, v));
        auto back = read_back(doc, prop);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, v);
        // And through a snapshot into another document.
        auto copy = import_crdt_snapshot(export_crdt_snapshot(doc));
        ASSERT_TRUE(copy);
        // read_back gives an optional, and an empty one is unequal to v, so a property lost in the
        // snapshot fails here without a separate check.
        EXPECT_EQ(read_back(*copy, prop), v);
    }
}

// Pins the stored form itself, which the round trip can't do: a change made to writing and reading
// alike would still pass there, yet documents already saved would be read differently.
TEST(CrdtValueMapping, WhatIsWritten) {
    struct Case {
        Value value;
        crdt::CrdtValue stored;
        std::optional<std::string> datatype;
    };
    // Numbers depend on where they stand: -5 as the whole JSON value stays an integer, while 1 and
    // 2 inside a list become 1.0 and 2.0. 18446744073709551615 is above the int64 limit of
    // 9223372036854775807, so it is kept as a double. The null inside the list is dropped as well,
    // leaving two items out of three.
    const Case cases[] = {
        {Value::integer(5), std::int64_t{5}, std::nullopt},
        {Value::boolean(false), false, std::nullopt},
        {Value::string("s"), "s", "string"},
        {Value::timestamp(7), std::int64_t{7}, "timestamp"},
        // Null keys are skipped in objects; list numbers are floats.
        {Value::json_value(parse(R"({"n":null,"l":[1,null,2]})")), crdt::CrdtMap{{"l", crdt::CrdtList{1.0, 2.0}}}, "json"},
        {Value::json_value(parse("18446744073709551615")), 18446744073709551615.0, "json"},
        {Value::json_value(parse("-5")), std::int64_t{-5}, "json"},
        {Value::localized_text({{"en", "a"}, {"de", "b"}}), crdt::CrdtMap{{"de", "b"}, {"en", "a"}}, "localizedText"},
        {Value::resource_array({SubResource::subject(Subject::parse("https://e.org/1"))}), crdt::CrdtList{"https://e.org/1"},
         "resourceArray"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.fmt());
        auto doc = new_crdt_doc();
        ASSERT_TRUE(value_to_crdt(doc, prop, c.value));
        EXPECT_EQ(read_crdt_properties(doc).at(prop), c.stored);
        // An expected nullopt means that no name may be written; a name for plain integers or
        // booleans would fail here.
        EXPECT_EQ(datatype_of(doc, prop), c.datatype);
    }
}

// Writing an integer stores no datatype name and does not erase the one already there. So 10 as a
// timestamp followed by 11 as an integer reads back as timestamp 11, since the reader sees the
// number 11 next to the old name.
TEST(CrdtValueMapping, AnOlderDatatypeNameStaysForKindsWithoutOne) {
    auto doc = new_crdt_doc();
    ASSERT_TRUE(value_to_crdt(doc, prop, Value::timestamp(10)));
    ASSERT_TRUE(value_to_crdt(doc, prop, Value::integer(11)));
    EXPECT_EQ(datatype_of(doc, prop), "timestamp");
    EXPECT_EQ(read_back(doc, prop), Value::timestamp(11));
}

// Calls crdt_to_value directly, without a document, so stored data and names can be paired in ways
// that value_to_crdt would not produce, such as a text named as a timestamp.
TEST(CrdtValueMapping, ReadingWithAndWithoutNames) {
    struct Case {
        crdt::CrdtValue stored;
        std::optional<std::string_view> name;
        std::optional<Value> expected;
    };
    // Without a name the kind comes from the data. For a list the first item decides: a string
    // starting with a bracket makes it JSON texts, so "junk" and 3 are dropped after {"a":1}; a
    // link makes it a resource array, again without the 3; the integer 1 makes it a plain JSON
    // list that keeps "x". Subjects written with did:qv: come back with zorbin:. Null and binary
    // data give no value at all.
    const Case cases[] = {
        {std::int64_t{5}, std::nullopt, Value::integer(5)},
        {"https://e.org/x", std::nullopt, Value::zorbin_url(Subject::parse("https://e.org/x"))},
        {"zorbin://x", std::nullopt, Value::string("zorbin://x")},
        {"did:qv:abc", std::nullopt, Value::zorbin_url(Subject::parse("zorbin:abc"))},
        {R"(["https://e.org/1"])", std::nullopt, Value::resource_array({SubResource::subject(Subject::parse("https://e.org/1"))})},
        {"plain", std::nullopt, Value::string("plain")},
        {crdt::CrdtList{}, std::nullopt, Value::resource_array({})},
        {crdt::CrdtList{R"({"a":1})", "junk", std::int64_t{3}}, std::nullopt, Value::json_value(parse(R"([{"a":1}])"))},
        // Any white space before the first item's bracket makes the list JSON texts; an item that is
        // no JSON text (JSON allows only ASCII white space) is dropped.
        {crdt::CrdtList{"\u3000{\"a\":1}"}, std::nullopt, std::nullopt},
        {crdt::CrdtList{"\u3000{\"a\":1}", R"({"b":2})"}, std::nullopt, Value::json_value(parse(R"([{"b":2}])"))},
        {crdt::CrdtList{"\u00a0[1]", " \t[2]"}, std::nullopt, Value::json_value(parse("[[2]]"))},
        {crdt::CrdtList{"https://e.org/1", std::int64_t{3}}, std::nullopt,
         Value::resource_array({SubResource::subject(Subject::parse("https://e.org/1"))})},
        {crdt::CrdtList{std::int64_t{1}, "x"}, std::nullopt, Value::json_value(parse(R"([1,"x"])"))},
        {crdt::CrdtList{crdt::CrdtBinary{1}}, std::nullopt, std::nullopt},
        {crdt::CrdtMap{{"k", 1.5}}, std::nullopt, Value::json_value(parse(R"({"k":1.5})"))},
        {crdt::CrdtValue{}, std::nullopt, std::nullopt},
        {crdt::CrdtBinary{1}, std::nullopt, std::nullopt},
        // A name whose kind does not fit falls back.
        {"text", "timestamp", Value::string("text")},
        {"https://e.org/y", "timestamp", Value::zorbin_url(Subject::parse("https://e.org/y"))},
        {crdt::CrdtList{"did:qv:a", std::int64_t{1}}, "resourceArray",
         Value::resource_array({SubResource::subject(Subject::parse("zorbin:a"))})},
        {R"({"a":[1,2]})", "json", Value::json_value(parse(R"({"a":[1,2]})"))},
        {"not json", "json", Value::json_value(json::Value("not json"))},
        {crdt::CrdtMap{{"not a tag!", "x"}}, "localizedText", Value::json_value(parse(R"({"not a tag!":"x"})"))},
        {"x", "somethingElse", Value::string("x")},
    };
    for (const auto& c : cases) {
        // The trace shows the stored data and the name, with "-" for none, because the same text
        // occurs with different names in the table.
        SCOPED_TRACE(crdt::debug_text(c.stored) + " " + std::string(c.name.value_or("-")));
        EXPECT_EQ(crdt_to_value(c.stored, c.name), c.expected);
    }
}

// Null, binary data and infinity have no JSON number or text to become, so they turn into null.
// They are not skipped, which keeps the seven items at their positions; writing a JSON list into a
// document drops its nulls instead.
TEST(CrdtValueMapping, ValuesToJson) {
    EXPECT_EQ(crdt_value_to_json(crdt::CrdtList{crdt::CrdtValue{}, crdt::CrdtBinary{1}, std::numeric_limits<double>::infinity(), 1.5,
                                          std::int64_t{-2}, "t", true}),
              parse(R"([null,null,null,1.5,-2,"t",true])"));
}

// ---------------------------------------------------------------- documents

TEST(CrdtDocLayer, NewDocumentReadsEmpty) {
    // Reading must work on a document that was never written to: the maps come back empty and the
    // two change queries give no result rather than an error.
    auto doc = new_crdt_doc();
    EXPECT_TRUE(read_crdt_properties(doc).empty());
    EXPECT_TRUE(read_crdt_datatypes(doc).empty());
    EXPECT_TRUE(crdt_version_map(doc).empty());
    EXPECT_FALSE(crdt_first_change(doc));
    EXPECT_FALSE(crdt_latest_message(doc));
}

// read_crdt_property answers for text alone. An integer, a list and a missing key all give an
// empty result, so a caller can't take that result as proof that the property is absent.
TEST(CrdtDocLayer, ReadPropertyOnlyGivesText) {
    auto doc = new_crdt_doc();
    ASSERT_TRUE(value_to_crdt(doc, "t", Value::string("x")));
    ASSERT_TRUE(value_to_crdt(doc, "i", Value::integer(1)));
    ASSERT_TRUE(value_to_crdt(doc, "l", Value::resource_array({})));
    EXPECT_EQ(read_crdt_property(doc, "t"), "x");
    EXPECT_FALSE(read_crdt_property(doc, "i"));
    EXPECT_FALSE(read_crdt_property(doc, "l"));
    EXPECT_FALSE(read_crdt_property(doc, "none"));
    // Removal erases the value but leaves the datatype name behind. Code that lists properties
    // must therefore go by the properties map and not by the datatypes map.
    ASSERT_TRUE(remove_crdt_property(doc, "t"));
    EXPECT_FALSE(read_crdt_properties(doc).contains("t"));
    EXPECT_TRUE(read_crdt_datatypes(doc).contains("t"));
}

// Stored times may be seconds or milliseconds, and the size decides: 999'999'999'999 is taken as
// seconds and multiplied by 1000, while 1'700'000'000'000 is already milliseconds and stays as it
// is.
TEST(CrdtDocLayer, FirstChangeTimesAndMessages) {
    struct Case {
        std::int64_t stored;
        std::int64_t ms;
    };
    // The lowest int64 is -9223372036854775808. Divided by 1000 it gives -9223372036854775, which
    // still fits when multiplied back; one second earlier would need -9223372036854776000, which
    // does not fit, so the lowest value is expected there.
    constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
    // Times before 1970 come from other hosts' bytes too; past the range they are clamped.
    const Case cases[] = {{1'700'000'000, 1'700'000'000'000}, {1'700'000'000'000, 1'700'000'000'000},
                          {999'999'999'999, 999'999'999'999'000}, {-1, -1000},
                          {lowest / 1000, lowest / 1000 * 1000}, {lowest / 1000 - 1, lowest}, {lowest, lowest}};
    for (const auto& c : cases) {
        auto doc = doc_at(c.stored);
        ASSERT_TRUE(value_to_crdt(doc, "a", Value::integer(1)));
        commit_crdt_doc(doc, "zorbin:agent:first");
        // The second commit writes the same key, so the first change no longer holds the current
        // value. It must still be found as the first change, while the latest message moves on to
        // "second".
        ASSERT_TRUE(value_to_crdt(doc, "a", Value::integer(2)));
        commit_crdt_doc(doc, "second");
        auto first = crdt_first_change(doc);
        ASSERT_TRUE(first);
        EXPECT_EQ(first->timestamp_ms, c.ms);
        EXPECT_EQ(first->message, "zorbin:agent:first");
        // Lamport numbers start at 0, so the document's first commit has 0 whatever its clock
        // says.
        EXPECT_EQ(first->lamport, 0u);
        EXPECT_EQ(crdt_latest_message(doc), "second");
    }
}

// A blob found by fuzzing: its one change is dated some 14 billion years
// before 1970. Read through the resource layer, its time is clamped where it
// becomes milliseconds (multiplied, it would run past the range), and no
// creation time is made of it.
TEST(CrdtDocLayer, AChangeDatedFarBeforeTheRangeReadsClamped) {
    const std::string body_hex =
        "0004045155494c0101ad6c058a9f1c5e490101000101080080c49fd50c80c49fd50c02010000ffffffff80c49fd50c0116632d3137303030"
        "30303030303030302d6162636465660004000a70726f7065727469657300002668747470733a2f2f7a6f7262696e2e6578616d706c652f70"
        "726f706572746965732f6e616d65050568656c6c6f000964617461747970657300002668747470733a2f2f7a6f7262696e2e6578616d706c"
        "652f70726f706572746965732f6e616d650506737472696e67000a70726f70652c7469657300012668747470733a2f2f7a6f7262696e2e65"
        "78616d706c652f70726f326572746965732f7265616401010102010305107a6f7262696e3a6167656e743a6139d17b94bf7fda05d50c0001"
        "010304000f646f63756d656e74436f6e74656e740205000168000f646f63756d656e74436f6e74656e74020501010402c3a90007456e7472"
        "6965730000016b07010163030a000a70726f7065727469657300022668747470733a2f2f7a6f7262696e2e6578616d706c652f70726f7065"
        "72746965732f6e616d65";
    // Turns the hex text into bytes, two digits at a time; the condition i + 1 keeps substr from
    // working on a single digit left at the end.
    Bytes body;
    for (std::size_t i = 0; i + 1 < body_hex.size(); i += 2)
        body.push_back(static_cast<std::uint8_t>(std::stoi(body_hex.substr(i, 2), nullptr, 16)));
    // The blob is the tag and two fixed bytes, then eight bytes of hash, then the body. The order
    // matters, since the import reads the parts from these positions.
    Bytes blob{'Q', 'U', 'I', 'L', 1, 1};
    // The hash is computed from the bytes just built, so the body can be edited here without also
    // working out a new checksum by hand. Just the first 8 of the 32 digest bytes go into the
    // blob.
    const auto hash = Blake3().update(body).finalize();
    blob.insert(blob.end(), hash.begin(), hash.begin() + 8);
    blob.insert(blob.end(), body.begin(), body.end());

    // The receiving document's own clock plays no part: the imported change brings its time along.
    auto doc = doc_at(0);
    ASSERT_TRUE(import_crdt_bytes(doc, blob));
    auto first = crdt_first_change(doc);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->timestamp_ms, std::numeric_limits<std::int64_t>::min());
    EXPECT_FALSE(propvals_from_crdt_doc(doc).contains(ontology_url("/properties/createdAt")));
    // The document already holds this change, so the second import brings nothing new. It must
    // still succeed, which also takes the out-of-range time through the diff path.
    EXPECT_TRUE(import_crdt_update_and_diff(doc, blob, "https://zorbin.example/r"));
}

// The two changes are concurrent, made in documents that had not seen each other. The tie must be
// broken the same way on both sides, or two stores would disagree about who created a resource.
TEST(CrdtDocLayer, OfEqualFirstLamportNumbersTheFirstVisitedWins) {
    auto a = doc_at(100), b = doc_at(200);
    ASSERT_TRUE(set_crdt_peer_id(a, 9));
    ASSERT_TRUE(set_crdt_peer_id(b, 4));
    ASSERT_TRUE(value_to_crdt(a, "x", Value::integer(1)));
    commit_crdt_doc(a, "from a");
    ASSERT_TRUE(value_to_crdt(b, "y", Value::integer(1)));
    commit_crdt_doc(b, "from b");
    // The order is deliberate: a takes in b's change first, and the snapshot then sent to b holds
    // both changes, so both documents end with the same history.
    ASSERT_TRUE(apply_crdt_update(a, export_crdt_snapshot(b)));
    ASSERT_TRUE(apply_crdt_update(b, export_crdt_snapshot(a)));
    // Both start at Lamport 0; changes are visited by peer, so peer 4's comes first on both sides.
    EXPECT_EQ(crdt_first_change(a), (CrdtFirstChange{"from b", 200'000, 0}));
    // The winner is dated 200 seconds although the other change is dated 100, so the peer number
    // settles the tie and the clock does not.
    EXPECT_EQ(crdt_first_change(b), crdt_first_change(a));
}

// A message has two parts, the step that failed and the reason given by the CRDT library. Both are
// compared in full, so rewording either one breaks this test.
TEST(CrdtDocLayer, ImportErrorsNameTheStep) {
    const std::vector<std::uint8_t> junk{1, 2, 3};
    EXPECT_EQ(import_crdt_snapshot(junk).error().message, "import of a snapshot failed: Quilt: not a document blob");
    EXPECT_EQ(import_crdt_bytes(new_crdt_doc(), junk).error().message,
              "import of an update failed: Quilt: not a document blob");
    EXPECT_EQ(decode_crdt_blob_meta(junk).error().message,
              "decoding of blob metadata failed: Quilt: not a document blob");
    EXPECT_EQ(decode_crdt_frontiers(junk).error().message, "decoding of a version failed: Quilt: not an encoded version");
    // The highest 64-bit number is refused as a peer id, so code that picks ids must be ready for
    // a failure from set_crdt_peer_id.
    EXPECT_EQ(set_crdt_peer_id(new_crdt_doc(), ~std::uint64_t{0}).error().message,
              "setting the peer id failed: Quilt: invalid peer id");
}

TEST(CrdtDocLayer, PendingImportAndRepeat) {
    auto a = new_crdt_doc();
    ASSERT_TRUE(set_crdt_peer_id(a, 1));
    ASSERT_TRUE(value_to_crdt(a, "x", Value::integer(1)));
    commit_crdt_doc(a, "one");
    // Taken between the two commits, so the update exported since v1 holds the second change alone
    // and depends on a first change that b does not have yet.
    auto v1 = crdt_version_vector(a);
    auto first = export_crdt_snapshot(a);
    ASSERT_TRUE(value_to_crdt(a, "y", Value::integer(2)));
    commit_crdt_doc(a, "two");
    auto second = export_crdt_updates_since(a, v1);

    auto b = new_crdt_doc();
    // Success and completeness are separate answers: the call succeeds, and its value true says
    // that changes are waiting for earlier ones. Nothing of them can be read until those arrive.
    auto pending = import_crdt_bytes(b, second);
    ASSERT_TRUE(pending);
    EXPECT_TRUE(*pending);
    EXPECT_TRUE(read_crdt_properties(b).empty());
    // Only the first state is delivered here, yet the version then equals a's: the waiting second
    // change is applied as soon as its predecessor is in.
    ASSERT_TRUE(apply_crdt_update(b, first));
    auto version = crdt_version_map(b);
    EXPECT_EQ(version, crdt_version_map(a));
    // A repeated update must leave the version unchanged, so delivering an update twice is
    // harmless.
    ASSERT_TRUE(apply_crdt_update(b, second));
    EXPECT_EQ(crdt_version_map(b), version);
    EXPECT_TRUE(crdt_docs_equal_values(a, b));
    EXPECT_EQ(crdt_blob_version_map(export_crdt_snapshot(a)).value(), crdt_version_map(a));
    // The two integer writes have counters 0 and 1, and a version map names the next counter,
    // hence 2. The update holds the second write alone but still reports the version it leads to.
    EXPECT_EQ(crdt_blob_version_map(second).value(), (CrdtVersionMap{{1, 2}}));
}

TEST(CrdtDocLayer, CheckoutAndForkAtAnOldVersion) {
    auto doc = new_crdt_doc();
    ASSERT_TRUE(set_crdt_peer_id(doc, 3));
    ASSERT_TRUE(value_to_crdt(doc, "k", Value::integer(1)));
    commit_crdt_doc(doc, "a");
    // Must be taken before the second write; these frontiers name the state in which "k" is 1.
    auto old = crdt_frontiers(doc);
    ASSERT_TRUE(value_to_crdt(doc, "k", Value::integer(2)));
    commit_crdt_doc(doc, "b");

    // The version passes through its encoded bytes here, so this also checks that an encoded
    // version can be read again.
    auto fork = fork_crdt_doc_at(doc, encode_crdt_frontiers(old));
    ASSERT_TRUE(fork);
    EXPECT_EQ(read_crdt_properties(*fork).at("k"), crdt::CrdtValue(std::int64_t{1}));
    // Per peer the last counter included: 0 is the first write.
    auto checkout = checkout_crdt_doc(doc, CrdtVersionMap{{3, 0}});
    ASSERT_TRUE(checkout);
    EXPECT_EQ(read_crdt_properties(*checkout).at("k"), crdt::CrdtValue(std::int64_t{1}));
    // Checkout and fork give separate documents. The original stays at its newest state and can be
    // written to further.
    EXPECT_EQ(read_crdt_properties(doc).at("k"), crdt::CrdtValue(std::int64_t{2}));
    // The update since that version starts at counter 1; less one names the checkout.
    auto meta = decode_crdt_blob_meta(export_crdt_updates_since(doc, crdt_version_vector(*checkout)));
    ASSERT_TRUE(meta);
    // The argument of checkout_crdt_doc and the start version use one type but count differently:
    // {3, 0} includes write 0, whereas {3, 1} says that the update begins with write 1. Mixing
    // them up shifts the state by one write.
    EXPECT_EQ(meta->start_version, (CrdtVersionMap{{3, 1}}));
}

// Entries are whole maps under an id. Inserting "a" a second time replaces its map, so two entries
// remain out of three inserts, and reading gives them in key order, with "a" before the earlier
// inserted "b".
TEST(CrdtDocLayer, EntriesHoldPlainMaps) {
    auto doc = new_crdt_doc();
    ASSERT_TRUE(insert_crdt_entry(doc, "b", crdt::CrdtMap{{"a", "zorbin:agent:x"}, {"c", std::int64_t{5}}}));
    ASSERT_TRUE(insert_crdt_entry(doc, "a", crdt::CrdtMap{{"t", "hi"}}));
    ASSERT_TRUE(insert_crdt_entry(doc, "a", crdt::CrdtMap{{"t", "hello"}}));
    auto entries = read_crdt_entries(doc);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries.begin()->first, "a");
    EXPECT_EQ(entries.at("a"), crdt::CrdtValue(crdt::CrdtMap{{"t", "hello"}}));
}

// ---------------------------------------------------------------- update diff

struct DiffFixture {
    // The receiving side, as a server would hold it. Tests put the old state here, and send()
    // reports changes relative to it.
    CrdtDoc stored = new_crdt_doc();
    // The editing side. Its changes reach the stored document through send() or an explicit import
    // and in no other way.
    CrdtDoc client = new_crdt_doc();

    // The ids must differ, because a write is identified by its peer and counter; two documents
    // writing under one id would give different writes the same identity.
    DiffFixture() {
        (void)set_crdt_peer_id(stored, 1);
        (void)set_crdt_peer_id(client, 2);
    }
    // Lets the client start from the stored state.
    void sync() { (void)apply_crdt_update(client, export_crdt_snapshot(stored)); }
    // Exports only what the stored document lacks, judged by its version vector, and imports it
    // with a diff. The tests do not commit their edits first; the export carries them all the
    // same. A failed import is recorded and gives an empty diff, since ASSERT macros can't be used
    // in a function that returns a value.
    CrdtUpdateDiff send() {
        auto update = export_crdt_updates_since(client, crdt_version_vector(stored));
        auto diff = import_crdt_update_and_diff(stored, update, "https://e.org/r");
        EXPECT_TRUE(diff);
        return diff ? *diff : CrdtUpdateDiff{};
    }
};

// The subject must be the one that send() passes to the import, or no expected atom would equal a
// reported one.
crdt::Atom atom(const std::string& property, Value v) {
    return crdt::Atom{Subject::parse("https://e.org/r"), property, std::move(v)};
}

// A changed property gives two atoms, the old value removed and the new one added; a new property
// gives just an added atom and a deleted one just a removed atom.
TEST(CrdtUpdateDiffTest, ChangedRemovedAndAddedProperties) {
    DiffFixture f;
    ASSERT_TRUE(value_to_crdt(f.stored, "n", Value::integer(1)));
    ASSERT_TRUE(value_to_crdt(f.stored, "gone", Value::string("old")));
    f.sync();
    ASSERT_TRUE(value_to_crdt(f.client, "n", Value::integer(2)));
    ASSERT_TRUE(remove_crdt_property(f.client, "gone"));
    ASSERT_TRUE(value_to_crdt(f.client, "new", Value::boolean(true)));
    auto diff = f.send();
    // Properties that still exist come first and deleted ones follow, which is why "gone" stands
    // last.
    EXPECT_EQ(diff.changed_properties, (std::vector<std::string>{"n", "new", "gone"}));
    EXPECT_EQ(diff.removed_atoms, (std::vector{atom("n", Value::integer(1)), atom("gone", Value::string("old"))}));
    EXPECT_EQ(diff.added_atoms, (std::vector{atom("n", Value::integer(2)), atom("new", Value::boolean(true))}));
    // Stays false although a text property was deleted: its datatype name remains in the document,
    // and the integer and the boolean were written without names.
    EXPECT_FALSE(diff.datatypes_changed);
    EXPECT_FALSE(diff.has_pending);
}

// Imports one snapshot twice. The second diff must be empty in every field, so that a resent
// update causes no second round of index changes.
TEST(CrdtUpdateDiffTest, ARepeatedUpdateChangesNothing) {
    DiffFixture f;
    ASSERT_TRUE(value_to_crdt(f.client, "n", Value::integer(1)));
    auto update = export_crdt_snapshot(f.client);
    ASSERT_TRUE(import_crdt_update_and_diff(f.stored, update, "https://e.org/r"));
    auto again = import_crdt_update_and_diff(f.stored, update, "https://e.org/r");
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->added_atoms.empty());
    EXPECT_TRUE(again->removed_atoms.empty());
    EXPECT_TRUE(again->changed_properties.empty());
    EXPECT_TRUE(again->entry_changes.empty());
    EXPECT_FALSE(again->datatypes_changed);
    EXPECT_FALSE(again->has_pending);
}

// The text of "d" is the same as a string and as a date, so only its datatype name changes. That
// sets datatypes_changed but lists no property, so a caller that looks at changed_properties alone
// would miss it.
TEST(CrdtUpdateDiffTest, DatatypeOnlyAndNullValues) {
    DiffFixture f;
    ASSERT_TRUE(value_to_crdt(f.stored, "d", Value::string("2024-01-01")));
    f.sync();
    ASSERT_TRUE(value_to_crdt(f.client, "d", Value::date("2024-01-01")));
    // A null with no datatype name.
    ASSERT_TRUE(f.client.with([](crdt::Document& d) { return d.map_set(crdt_roots::properties, "z", crdt::CrdtValue{}); }));
    auto diff = f.send();
    EXPECT_TRUE(diff.datatypes_changed);
    // "z" is listed but a null gives no atom; "d" kept its value.
    EXPECT_EQ(diff.changed_properties, (std::vector<std::string>{"z"}));
    EXPECT_TRUE(diff.added_atoms.empty());
}

TEST(CrdtUpdateDiffTest, EntriesAndPendingAndErrors) {
    DiffFixture f;
    ASSERT_TRUE(insert_crdt_entry(f.stored, "old", crdt::CrdtMap{{"t", "x"}}));
    f.sync();
    ASSERT_TRUE(insert_crdt_entry(f.client, "old", crdt::CrdtMap{{"t", "y"}}));
    ASSERT_TRUE(insert_crdt_entry(f.client, "new", crdt::CrdtMap{{"t", "z"}}));
    auto diff = f.send();
    // An entry change holds the id, the map before and the map after. For an added entry the map
    // before is empty, and "new" precedes "old" by key.
    EXPECT_EQ(diff.entry_changes,
              (std::vector{crdt::EntryChange{"new", std::nullopt, crdt::CrdtMap{{"t", "z"}}},
                           crdt::EntryChange{"old", crdt::CrdtMap{{"t", "x"}}, crdt::CrdtMap{{"t", "y"}}}}));

    // An update whose predecessor is missing.
    auto v = crdt_version_vector(f.client);
    ASSERT_TRUE(value_to_crdt(f.client, "a", Value::integer(1)));
    commit_crdt_doc(f.client, "m");
    // Exported but never given to the stored document, which creates the gap that the next update
    // depends on.
    auto skipped = export_crdt_updates_since(f.client, v);
    // Moves the starting point past the write of "a", so the following export holds the write of
    // "b" alone.
    v = crdt_version_vector(f.client);
    ASSERT_TRUE(value_to_crdt(f.client, "b", Value::integer(2)));
    auto late = export_crdt_updates_since(f.client, v);
    auto pending = import_crdt_update_and_diff(f.stored, late, "https://e.org/r");
    ASSERT_TRUE(pending);
    // Waiting changes must not appear in the diff: "b" is not readable yet, so reporting it now
    // would announce a value that the document does not show.
    EXPECT_TRUE(pending->has_pending);
    EXPECT_TRUE(pending->changed_properties.empty());
    (void)skipped;

    auto bad = import_crdt_update_and_diff(f.stored, std::vector<std::uint8_t>{9}, "https://e.org/r");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "import of an update failed: Quilt: not a document blob");
}

// ---------------------------------------------------------------- document text

TEST(CrdtDocumentText, NodeTexts) {
    // One row pairs a node as JSON with the text expected from it; the rows cover both spellings
    // of a tree, type with content and nodeName with children.
    struct Case {
        std::string_view json;
        std::string_view text;
    };
    // A paragraph with content ends in a newline, while text and hardBreak nodes add nothing.
    // Children of a paragraph or heading are joined by a space, those of a span directly. A
    // nodeName that is no text still hides the type: with nodeName 5 the heading is not recognised
    // and "a", "b" give "ab". A text that is a number is passed over in favour of the content.
    const Case cases[] = {
        {R"({"type":"paragraph","content":[{"type":"text","text":"Hello world"}]})", "Hello world\n"},
        {R"({"type":"text","content":[{"type":"text","text":"a"}]})", "a"},
        {R"({"type":"hardBreak","content":[{"type":"text","text":"a"}]})", "a"},
        // Runs keep the spaces at their edges, so words stay apart.
        {R"({"type":"paragraph","content":[{"type":"text","text":"Hello "},{"type":"text","text":"world"}]})",
         "Hello world\n"},
        {R"({"nodeName":"paragraph","children":["Hello","world"]})", "Hello world"},
        {R"({"nodeName":"span","children":["Hello","world"]})", "Helloworld"},
        {R"({"type":"heading","children":["Hello","world"]})", "Hello world"},
        {R"({"nodeName":5,"type":"heading","children":["a","b"]})", "ab"},
        {R"({"text":5,"content":["x"]})", "x"},
        {R"({"children":"x"})", ""},
        {R"(["a",1,null,true,"b"])", "a b"},
        {"42", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(json_node_text(parse(c.json)), c.text);
    }
}

// White space includes Unicode characters such as the no-break space, the ideographic space and
// the line separator. Collapsing turns a run of them into one space and drops those at the ends;
// trimming leaves the inside as it is.
TEST(CrdtDocumentText, CollapseAndTrim) {
    EXPECT_EQ(collapse_whitespace("  a\n\tb   c \u00a0d\u3000e "), "a b c d e");
    EXPECT_EQ(trim_whitespace("\u2028 x y\u00a0"), "x y");
    EXPECT_EQ(collapse_whitespace(""), "");
}

TEST(CrdtDocumentText, DocumentSources) {
    auto empty = new_crdt_doc();
    EXPECT_EQ(crdt_document_text(empty), "");

    // The map holds a type but no text, so the text comes from the separate content field, with
    // its white space collapsed.
    auto content_only = new_crdt_doc();
    content_only.with([](crdt::Document& d) {
        (void)d.text_insert(crdt_roots::document_content, 0, "  a\nb\t\tc   ");
        (void)d.map_set(crdt_roots::doc, "type", "doc");
    });
    EXPECT_EQ(crdt_document_text(content_only), "a b c");

    // Once the node tree yields text, the content field is not used at all; the two sources are
    // not joined.
    auto both = new_crdt_doc();
    both.with([](crdt::Document& d) {
        (void)d.text_insert(crdt_roots::document_content, 0, "ignored");
        (void)d.map_set(crdt_roots::doc, "nodeName", "doc");
        // Nested containers are attached first and filled through the returned handle. The handles
        // are dereferenced unchecked, which relies on the parent being attached already.
        auto children = d.map_set_container(crdt_roots::doc, "children", crdt::ContainerKind::list);
        auto p1 = d.list_push_container(*children, crdt::ContainerKind::map);
        (void)d.map_set(*p1, "type", "paragraph");
        auto c1 = d.map_set_container(*p1, "content", crdt::ContainerKind::list);
        auto run = d.list_push_container(*c1, crdt::ContainerKind::map);
        (void)d.map_set(*run, "text", "first");
        // This node carries its text directly, without a type or content, so both ways of holding
        // text meet in one tree.
        auto p2 = d.list_push_container(*children, crdt::ContainerKind::map);
        (void)d.map_set(*p2, "text", "second");
    });
    // Paragraphs stay separate words.
    EXPECT_EQ(crdt_document_text(both), "first second");
}

}  // namespace
}  // namespace velvary::zorbin
