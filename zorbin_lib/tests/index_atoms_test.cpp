// Index atoms and the reference index keys, byte for byte.
#include "velvary/zorbin/index_atoms.hpp"

#include <gtest/gtest.h>

#include "velvary/zorbin/memory_store.hpp"

namespace velvary::zorbin {
namespace {

// Joins the parts with 0xFF, a byte that cannot occur in UTF-8 text and so marks the borders
// clearly. No separator follows the last part, and an empty part leaves two in a row: r, p and two
// empty parts give r FF p FF FF.
Bytes raw(std::initializer_list<std::string_view> parts) {
    Bytes out;
    bool first = true;
    for (auto part : parts) {
        if (!first) out.push_back(0xFF);
        first = false;
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

Value subjects(std::initializer_list<const char*> texts) {
    ResourceArray items;
    for (const char* t : texts) items.push_back(SubResource::subject(Subject::parse(t)));
    return Value::resource_array(std::move(items));
}

TEST(IndexAtoms, OneIndexAtomPerTextOfTheValue) {
    const Subject s = Subject::parse("https://example.test/s");
    struct Case {
        const char* what;
        Value value;
        std::vector<std::string> texts;
    };
    // Order and duplicates are kept, so three array items give three atoms although the first and
    // last are equal. A string that parses as a JSON array is split into its members, while "[not
    // json" stays one text. The nested resource and the document give no atoms.
    const Case cases[] = {
        {"array in order", subjects({"https://a.test/1", "https://a.test/2", "https://a.test/1"}),
         {"https://a.test/1", "https://a.test/2", "https://a.test/1"}},
        {"json array string", Value::string(R"(["x","y"])"), {"x", "y"}},
        {"bracketed but not an array", Value::string("[not json"), {"[not json"}},
        {"plain string", Value::string("hello world"), {"hello world"}},
        {"integer", Value::integer(42), {"42"}},
        {"boolean", Value::boolean(true), {"true"}},
        {"url", Value::zorbin_url(Subject::parse("zorbin:thing")), {"zorbin:thing"}},
        {"nested", Value::nested_resource(SubResource::nested({})), {}},
        {"document", Value::loro_doc(Bytes{1, 2}), {}},
    };
    for (const auto& c : cases) {
        auto atoms = to_indexable_atoms(Atom{s, "https://example.test/p", c.value});
        std::vector<std::string> texts;
        for (const auto& a : atoms) {
            EXPECT_EQ(a.ref_val, a.sort_val) << c.what;
            EXPECT_EQ(a.subject.fmt(), s.fmt()) << c.what;
            EXPECT_EQ(a.property, "https://example.test/p") << c.what;
            texts.push_back(a.ref_val);
        }
        EXPECT_EQ(texts, c.texts) << c.what;
    }
}

TEST(IndexAtoms, WhichTextsAreReferences) {
    struct Case {
        std::string text;
        bool reference;
    };
    // A reference needs one of the prefixes in lower case and no white space after it. White space
    // is meant in the Unicode sense and not just ASCII, while a character that is merely invisible
    // does not count.
    const Case cases[] = {
        {"http://a.test/x", true},
        {"https://a.test/x", true},
        {"did:qv:abc", true},
        {"zorbin:abc", true},
        {"zorbin://x", true},
        {"internal:x", true},
        {"https://a b", false},
        {"https://a\tb", false},
        {"https://a\u00a0b", false},      // no-break space
        {"https://a\u2028b", false},      // line separator
        {"https://a\u3000b", false},      // ideographic space
        {"https://a\u200bb", true},       // zero-width space is not white space
        {"ftp://a.test/x", false},
        {"HTTPS://a.test/x", false},
        {"", false},
        {"hello", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_reference_value(c.text), c.reference) << c.text;
}

TEST(IndexAtoms, KeysOfBothTablesByteForByte) {
    IndexAtom atom{Subject::parse("https://example.test/s"), property_url("parent"), "https://example.test/p",
                   "https://example.test/p"};
    // The parent property is written as the byte 0x01 and its short name in place of the full URL.
    Bytes short_property = Bytes{0x01, 'p', 'a', 'r', 'e', 'n', 't'};
    Bytes reference = reference_index_key(atom);
    Bytes want = to_bytes("https://example.test/p");
    want.push_back(0xFF);
    want.insert(want.end(), short_property.begin(), short_property.end());
    want.push_back(0xFF);
    want.push_back(0xFF);  // equal sort value: empty sort part
    auto subject = to_bytes("https://example.test/s");
    want.insert(want.end(), subject.begin(), subject.end());
    // The order is value, property, sort value, subject, so entries for one value lie next to each
    // other.
    EXPECT_EQ(reference, want);

    Bytes prop_val = prop_val_sub_key(atom);
    // The same parts with property and value swapped, so entries for one property lie together;
    // the sort part is empty here as well.
    Bytes want_pv = short_property;
    want_pv.push_back(0xFF);
    auto ref = to_bytes("https://example.test/p");
    want_pv.insert(want_pv.end(), ref.begin(), ref.end());
    want_pv.push_back(0xFF);
    want_pv.push_back(0xFF);
    want_pv.insert(want_pv.end(), subject.begin(), subject.end());
    EXPECT_EQ(prop_val, want_pv);

    // A sort value of its own takes the sort part; another property stays whole.
    IndexAtom sorted{Subject::parse("https://example.test/s"), "https://other.test/q", "v", "w"};
    // v and w differ, so w has to be written out; an empty sort part is read back as equal to the
    // value.
    EXPECT_EQ(reference_index_key(sorted), raw({"v", "https://other.test/q", "w", "https://example.test/s"}));

    std::vector<StorageOp> batch;
    push_reference_index_op(atom, batch);
    push_reference_index_op(IndexAtom{atom.subject, atom.property, "plain text", "plain text"}, batch);
    ASSERT_EQ(batch.size(), 1u);
    EXPECT_EQ(batch[0], StorageOp::put(4, want, {}));
}

TEST(IndexAtoms, LongFormRemovalsKeepTheWholePropertyAndTheSortValue) {
    IndexAtom atom{Subject::parse("https://example.test/s"), property_url("name"), "v", "v"};
    std::vector<StorageOp> batch;
    push_long_form_removals(atom, batch);
    const std::string name = property_url("name");
    ASSERT_EQ(batch.size(), 2u);
    // Unlike the short keys, these spell out the property URL and repeat v as the sort value
    // although it equals the reference value. A removal by short key would miss such entries. The
    // key for table 4 starts with the value, the one for table 3 with the property.
    EXPECT_EQ(batch[0], StorageOp::remove(4, raw({"v", name, "v", "https://example.test/s"})));
    EXPECT_EQ(batch[1], StorageOp::remove(3, raw({name, "v", "v", "https://example.test/s"})));
}

TEST(IndexAtoms, ReadingReferenceKeys) {
    auto back = parse_reference_key(reference_index_key(
        IndexAtom{Subject::parse("https://example.test/s"), property_url("parent"), "zorbin:x", "zorbin:x"}));
    ASSERT_TRUE(back) << back.error().message;
    // The key held an empty sort part and a shortened property; reading restores both, the sort
    // value from the reference value and the property to its full URL.
    EXPECT_EQ(back->ref_val, "zorbin:x");
    EXPECT_EQ(back->sort_val, "zorbin:x");
    EXPECT_EQ(back->property, property_url("parent"));
    EXPECT_EQ(back->subject.fmt(), "https://example.test/s");

    // Four parts are needed and a fifth is tolerated, here without changing the subject.
    auto trailing = parse_reference_key(raw({"r", "p", "", "https://example.test/s", "ignored"}));
    ASSERT_TRUE(trailing);
    EXPECT_EQ(trailing->subject.fmt(), "https://example.test/s");

    struct Case {
        const char* what;
        Bytes key;
        std::string message;
    };
    // 0xC3 opens a two-byte UTF-8 sequence, so on its own it is invalid text.
    Bytes bad_ref = Bytes{0xC3};
    // The bytes are r FF p FF C3 FF: a broken sort part followed by an empty subject. The
    // separators are complete, so the error is about the text and not the shape of the key.
    Bytes bad_sort = raw({"r", "p"});
    bad_sort.push_back(0xFF);
    bad_sort.push_back(0xC3);
    bad_sort.push_back(0xFF);
    Bytes bad_subject = raw({"r", "p", "", ""});
    bad_subject.push_back(0xC3);
    Bytes bad_property = raw({"r", ""});
    // end() minus 0 is plain end(), so the bytes are appended and give r FF C3 FF FF: a broken
    // property with empty sort and subject parts.
    bad_property.insert(bad_property.end() - 0, {0xC3, 0xFF, 0xFF});
    // bad_ref has no separator either, yet its message is about the text, so the value is decoded
    // before a missing separator is reported.
    const Case cases[] = {
        {"no separator", to_bytes("https://a.test"), "Invalid key for prop_val_sub_index"},
        {"bad UTF-8 before any separator", bad_ref, "Can't parse ref_val into string"},
        {"only the value", raw({"r", "p"}), "Invalid key for prop_val_sub_index"},
        {"no subject part", raw({"r", "p", "s"}), "Invalid key for prop_val_sub_index"},
        {"bad sort part", bad_sort, "Can't parse sort_val into string"},
        {"bad subject", bad_subject, "Can't parse subject into string"},
        {"bad property", bad_property, "Can't parse prop into string"},
    };
    for (const auto& c : cases) {
        auto r = parse_reference_key(c.key);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error().message, c.message) << c.what;
    }
}

TEST(IndexAtoms, ScanningTheReferenceIndexUsesTheFirstText) {
    MemoryStore store;
    const std::string parent = property_url("parent");
    for (const char* who : {"https://example.test/a", "https://example.test/b"}) {
        for (const char* target : {"https://t.test/1", "https://t.test/2"}) {
            ASSERT_TRUE(store.backend().put(4, reference_index_key(IndexAtom{Subject::parse(who), parent, target, target}), {}));
        }
    }
    ASSERT_TRUE(store.backend().put(
        4, reference_index_key(IndexAtom{Subject::parse("https://example.test/c"), "https://o.test/p", "https://t.test/1",
                                         "https://t.test/1"}),
        {}));
    // A target ending in 10 begins with the one ending in 1, so a scan by bare prefix would return
    // d as well. The search has to take the end of the value into account.
    ASSERT_TRUE(store.backend().put(
        4, reference_index_key(IndexAtom{Subject::parse("https://example.test/d"), parent, "https://t.test/10",
                                         "https://t.test/10"}),
        {}));

    auto subjects_of = [](const std::vector<Result<IndexAtom>>& found) {
        std::vector<std::string> out;
        for (const auto& a : found) out.push_back(a ? a->subject.fmt() : "error: " + a.error().message);
        return out;
    };
    // The second target is ignored: a and b are listed once each although they also point to it.
    auto all = scan_reference_index(store, subjects({"https://t.test/1", "https://t.test/2"}), std::nullopt);
    EXPECT_EQ(subjects_of(all), (std::vector<std::string>{"https://example.test/a", "https://example.test/b",
                                                          "https://example.test/c"}));
    auto narrowed = scan_reference_index(store, Value::string("https://t.test/1"), parent);
    EXPECT_EQ(subjects_of(narrowed), (std::vector<std::string>{"https://example.test/a", "https://example.test/b"}));
    // A value without texts gives an empty result, not the whole index.
    EXPECT_TRUE(scan_reference_index(store, Value::nested_resource(SubResource::nested({})), std::nullopt).empty());
}

TEST(IndexAtoms, AtomTextForMessages) {
    EXPECT_EQ(atom_text(Atom{Subject::parse("https://example.test/s"), "https://example.test/p", Value::string("v w")}),
              "<https://example.test/s> <https://example.test/p> 'v w'");
}

}  // namespace
}  // namespace velvary::zorbin
