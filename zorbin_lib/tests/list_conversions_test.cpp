/*
 * Exercises small helpers that turn one kind of list into another, such as subresources into
 * texts, filter parameters into filters or storage writes into encoded ones. The helpers do not
 * depend on each other, and each test feeds them short lists made by hand. Some work with
 * something the caller supplies: a set of items already seen, an encoder or a loader. The tests
 * then also check what is passed to it or kept in it between calls.
 */
#include "velvary/zorbin/list_conversions.hpp"

#include <gtest/gtest.h>

namespace velvary::zorbin {
namespace {

SubResource item(std::string_view text) { return SubResource::subject(Subject::parse(text)); }

TEST(ListConversions, Texts) {
    // Only - and _ are replaced. Other bytes pass through, here a two-byte UTF-8 character.
    EXPECT_EQ(base64_url_chars_to_standard("ab-_cd\xc3\xa9"), "ab+/cd\xc3\xa9");
    // An entry without numbers still keeps its colon, as "q:" shows.
    const std::vector<std::pair<std::string, std::vector<std::int32_t>>> entries{{"p", {3, -1}}, {"q", {}}};
    EXPECT_EQ(name_and_numbers_texts(entries), (std::vector<std::string>{"p:3,-1", "q:"}));
    const std::vector<std::string> texts{"a", "b", "a"};
    // A position is the index plus the start value, and a repeated text keeps its last one: "a"
    // stands at 0 and 2, which gives 12 and not 10.
    auto positions = texts_to_positions(texts, 10);
    EXPECT_EQ(positions.size(), 2u);
    EXPECT_EQ(positions.at("a"), 12);
    EXPECT_EQ(positions.at("b"), 11);

    const std::vector<SubResource> items{item("zorbin:x"), SubResource::nested({{"p", Value::integer(1)}})};
    auto constraint = subresources_to_constraint_json(items);
    ASSERT_EQ(constraint.size(), 2u);
    EXPECT_EQ(constraint[0], json::Value("zorbin:x"));
    // A nested resource turns into an empty object, and its property p is not carried over.
    EXPECT_EQ(constraint[1], json::Value(json::Object{}));
    EXPECT_EQ(subresources_to_texts(items).at(0), "zorbin:x");
    const std::vector<std::string> did{"did:qv:abc", "notes"};
    auto subjects = texts_to_subjects(did);
    // The did:qv: text comes back in its zorbin: spelling. The second expectation is computed with
    // Subject::parse, so it holds whatever form a bare name takes.
    EXPECT_EQ(subjects_to_texts(subjects), (std::vector<std::string>{"zorbin:abc", Subject::parse("notes").fmt()}));
}

TEST(ListConversions, UniqueItemsKeepTheFirst) {
    const std::vector<SubResource> items{item("zorbin:x"), item("zorbin:y"), item("zorbin:x")};
    // Carried from call to call. After the first call it holds both items, so the same list yields
    // nothing the second time.
    std::set<std::string> seen;
    auto kept = next_unique_array_item(items, seen);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].fmt(), "zorbin:x");
    EXPECT_EQ(kept[1].fmt(), "zorbin:y");
    EXPECT_TRUE(next_unique_array_item(items, seen).empty());
}

TEST(ListConversions, FilterOperators) {
    // Operator names are case-sensitive. "GT" is not recognised and becomes Equal, as does a
    // missing operator.
    std::vector<FilterParam> params{{"p", "1", "GT"}, {"p", "1", "="}, {"p", "1", "<="}, {"p", "1", std::nullopt},
                                    {"p", "1", ">"}, {"p", "1", "gte"}, {"p", "1", "starts_with"}, {"p", "1", "contains"}};
    auto filters = filter_params_to_filters(params);
    std::vector<FilterOperator> ops;
    for (const auto& f : filters) ops.push_back(f.op);
    EXPECT_EQ(ops, (std::vector<FilterOperator>{FilterOperator::Equal, FilterOperator::Equal,
                                                FilterOperator::LessThanOrEqual, FilterOperator::Equal,
                                                FilterOperator::GreaterThan, FilterOperator::GreaterThanOrEqual,
                                                FilterOperator::StartsWith, FilterOperator::Contains}));
    // The value stays text and is not turned into a number.
    EXPECT_EQ(filters[0].value, Value::string("1"));
    EXPECT_EQ(filters[0].property, "p");
}

TEST(ListConversions, PropertyTexts) {
    const Subject subject = Subject::parse("zorbin:prop:abc");
    const PropVals values{{property_url("parent"), Value::zorbin_url(Subject::parse("did:qv:o"))}};
    // The identity text keeps the did:qv: spelling that was stored, while optional_property_text
    // below gives the same parent as zorbin:o.
    EXPECT_EQ(property_text_for_identity(subject, values, property_url("parent"), "parent").value(), "did:qv:o");
    // A missing property is an error here, because an ID cannot be derived without it. The
    // optional variant just returns nothing.
    auto missing = property_text_for_identity(subject, values, property_url("shortname"), "shortname");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message,
              "Property zorbin:prop:abc has no shortname; its ID is derived from parent, shortname and datatype");
    EXPECT_EQ(values.size(), 1u);
    Resource r = Resource::from_propvals(subject, values);
    EXPECT_EQ(optional_property_text(property_url("parent"), r), "zorbin:o");
    EXPECT_FALSE(optional_property_text(property_url("shortname"), r));
}

TEST(ListConversions, LocalIdsAndSubjects) {
    const Subject parent = Subject::parse("https://h.example/p");
    std::vector<Resource> resources;
    for (std::string_view id : {"a", "b", "a"}) {
        Resource r("https://h.example/r" + std::to_string(resources.size()));
        EXPECT_TRUE(r.set(property_url("localId"), Value::string(std::string(id))));
        // The size is read before the push, so it is the index of the resource being built. The
        // third one gets another parent, which leaves the first as the only match for both "a" and
        // the parent.
        EXPECT_TRUE(r.set(property_url("parent"), Value::zorbin_url(resources.size() == 2 ? Subject::parse("https://h.example/q") : parent)));
        resources.push_back(std::move(r));
    }
    auto matching = resources_matching_local_id(resources, "a", parent);
    ASSERT_EQ(matching.size(), 1u);
    // The matches point into the caller's vector, so it must stay alive and unchanged while they
    // are used.
    EXPECT_EQ(matching[0], &resources[0]);

    // JSON null means no subject and succeeds, whereas a number is an error.
    EXPECT_FALSE(optional_subject_json(json::Value()).value());
    EXPECT_EQ(optional_subject_json(json::Value("zorbin:d")).value()->fmt(), "zorbin:d");
    EXPECT_EQ(optional_subject_json(json::Value(5)).error().message, "invalid type: integer `5`, expected a string");
}

TEST(ListConversions, BatchValuesAndDocuments) {
    std::vector<StorageOp> batch{StorageOp::put(table::resources, {1}, {0x80}),
                                 StorageOp::put(table::prop_val_sub_index, {2}, {}),
                                 StorageOp::remove(table::envelopes, {3}),
                                 StorageOp::put(table::crdt_snapshots, {4}, {9})};
    EXPECT_TRUE(batch_has_encoded_values(batch));
    // The middle two are a put to an index table and a removal, and neither counts as an encoded
    // value.
    EXPECT_FALSE(batch_has_encoded_values(std::span(batch).subspan(1, 2)));
    // Puts the table id and the first key byte in front of the value, so the results show which
    // arguments each call received.
    auto encoded = encode_batch_values(batch, [](std::uint8_t table_id, const Bytes& key, const Bytes& value) {
        Bytes out{table_id, key.at(0)};
        out.insert(out.end(), value.begin(), value.end());
        return out;
    });
    ASSERT_EQ(encoded.size(), 4u);
    EXPECT_EQ(encoded[0].value, (Bytes{0, 1, 0x80}));
    // Operations without an encoded value come through unchanged and in their place.
    EXPECT_EQ(encoded[1], batch[1]);
    EXPECT_EQ(encoded[2], batch[2]);
    EXPECT_EQ(encoded[3].value, (Bytes{12, 4, 9}));

    const std::vector<std::pair<std::string, Bytes>> entries{{"a", {}}, {"b", {}}, {"c", {}}};
    std::vector<std::string> loaded;
    auto failing = load_crdt_docs_all(entries, 7, [&](std::uint8_t kind, std::string_view subject, const Bytes&) -> Result<CrdtDoc> {
        EXPECT_EQ(kind, 7);
        loaded.emplace_back(subject);
        if (subject == "b") return fail("no snapshot for b");
        return new_crdt_doc();
    });
    ASSERT_FALSE(failing);
    EXPECT_EQ(failing.error().message, "no snapshot for b");
    // Loading runs in order and stops at the first failure, so "c" is never asked for.
    EXPECT_EQ(loaded, (std::vector<std::string>{"a", "b"}));
    auto all = load_crdt_docs_all(entries, 7, [](std::uint8_t, std::string_view, const Bytes&) -> Result<CrdtDoc> {
        return new_crdt_doc();
    });
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), 3u);
}

}  // namespace
}  // namespace velvary::zorbin
