/*
 * Covers deciding which resources belong to a query and keeping the stored member index in step
 * with them. The first tests compare single values, whole conditions and subject origins. The
 * later ones register filters in a cache, pass in a changed atom or two states of a resource, and
 * compare the storage operations added to a batch. A member's key contains its sort value, so a
 * change to that value moves the member to another key.
 */
#include "velvary/zorbin/query/filter_eval.hpp"

#include <gtest/gtest.h>

#include "velvary/zorbin/db/tables.hpp"
#include "velvary/zorbin/query/members_index.hpp"

namespace velvary::zorbin {
namespace {

// Builds a resource directly from property values, without a store. A repeated property keeps its
// last value.
Resource make(std::string_view subject, std::initializer_list<std::pair<std::string, Value>> values) {
    PropVals pv;
    for (const auto& [k, v] : values) pv.insert_or_assign(k, v);
    return Resource::from_propvals(Subject::parse(subject), std::move(pv));
}

// Builds a filter from its conditions, an optional sort property and a drive, which defaults to
// the internal root. The other fields of QueryFilter keep their defaults.
QueryFilter filter_of(std::vector<PropVal> conditions, std::optional<std::string> sort_by = std::nullopt,
                      std::string_view drive = "internal:/") {
    QueryFilter f;
    f.drive = Subject::parse(drive);
    f.filters = std::move(conditions);
    f.sort_by = std::move(sort_by);
    return f;
}

TEST(FilterEval, Operators) {
    struct Case {
        Value resource;
        Value filter;
        FilterOperator op;
        bool holds;
    };
    using F = FilterOperator;
    // When both sides read as numbers they are compared as numbers, otherwise as text. So "9" is
    // not greater than "10", although text order would say so, while "b" against "a10" uses text
    // order. "NaN" also reads as a number, and <= and >= hold with it on either side, where text
    // order would refuse both rows. Equal works on the normalised text, so did:qv:abc equals
    // zorbin:abc, and a text holding a JSON array equals one of its elements.
    std::vector<Case> cases = {
        {Value::string("9"), Value::string("10"), F::GreaterThan, false},
        {Value::string("b"), Value::string("a10"), F::GreaterThan, true},
        {Value::string("10"), Value::string("abc"), F::LessThan, true},
        {Value::string("NaN"), Value::string("3"), F::LessThanOrEqual, true},
        {Value::string("3"), Value::string("nan"), F::GreaterThanOrEqual, true},
        {Value::string("5"), Value::string("5.0"), F::GreaterThanOrEqual, true},
        {Value::string("-inf"), Value::string("-1e300"), F::LessThan, true},
        {Value::string(" 5"), Value::string("40"), F::GreaterThan, false},  // no white space: text order
        {Value::integer(12), Value::string("12"), F::Equal, true},
        {Value::zorbin_url(Subject::parse("did:qv:abc")), Value::string("zorbin:abc"), F::Equal, true},
        {Value::string("[\"a\",\"b\"]"), Value::string("b"), F::Equal, true},
        {Value::string("abc"), Value::string(""), F::StartsWith, true},
        {Value::string("abc"), Value::string("AB"), F::StartsWith, false},
        {Value::string("abc"), Value::string("abcd"), F::Contains, false},
        {Value::string("abc"), Value::string(""), F::Contains, true},
        {Value::string("xabcx"), Value::string("bc"), F::Contains, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(matches_operator(c.resource, c.filter, c.op), c.holds)
            << c.resource.fmt() << " " << static_cast<int>(c.op) << " " << c.filter.fmt();
    }
}

TEST(FilterEval, Conditions) {
    const auto r = make("internal:/r", {{"https://p.example/a", Value::string("x")}, {"https://p.example/n", Value::integer(4)}});
    const auto empty = make("internal:/e", {});
    struct Case {
        const char* name;
        PropVal condition;
        bool on_r;
        bool on_empty;
    };
    // A condition with neither property nor value accepts anything, even a resource without
    // values. A property alone asks for its presence, a value alone is looked for in all
    // properties, and both together compare that one property's value.
    std::vector<Case> cases = {
        {"nothing asked", PropVal{}, true, true},
        {"presence", PropVal{"https://p.example/a", std::nullopt}, true, false},
        {"absent property", PropVal{"https://p.example/z", std::nullopt}, false, false},
        {"value compares", PropVal{"https://p.example/n", Value::string("3"), FilterOperator::GreaterThan}, true, false},
        {"value does not", PropVal{"https://p.example/n", Value::string("4"), FilterOperator::GreaterThan}, false, false},
        {"any property", PropVal{std::nullopt, Value::string("x")}, true, false},
        {"no property has it", PropVal{std::nullopt, Value::string("y")}, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(resource_matches_filters(r, filter_of({c.condition})), c.on_r) << c.name;
        EXPECT_EQ(resource_matches_filters(empty, filter_of({c.condition})), c.on_empty) << c.name;
    }
    // An empty list of conditions matches every resource. With several conditions all must hold,
    // so the absent property z below defeats the match on a.
    EXPECT_TRUE(resource_matches_filters(empty, filter_of({})));
    EXPECT_FALSE(resource_matches_filters(
        r, filter_of({PropVal{"https://p.example/a", std::nullopt}, PropVal{"https://p.example/z", std::nullopt}})));
}

TEST(FilterEval, SubjectOrigins) {
    // An HTTP subject is reduced to scheme, host and port, losing its path and query. An internal
    // subject keeps its drive label, so internal:team:/notes/1 belongs to internal:team:/. Other
    // identifiers have no shorter origin and stand for themselves.
    std::vector<std::pair<std::string, std::string>> cases = {
        {"internal:/drive/x", "internal:/"},
        {"internal:team:/notes/1", "internal:team:/"},
        {"http://h.example:80/a?b", "http://h.example"},
        {"http://h.example:8080/a", "http://h.example:8080"},
        {"https://H.example/a/b", "https://h.example"},
        {"zorbin://abc/x", "zorbin://abc/x"},
        {"mailto:a@b.example", "mailto:a@b.example"},
    };
    for (const auto& [subject, origin] : cases) {
        // The origin is read back as a subject, as drive texts are.
        EXPECT_EQ(subject_origin(Subject::parse(subject)).fmt(), Subject::parse(origin).fmt()) << subject;
    }
}

// A cache of filters with the view that the index functions read. The cache has to be declared
// first, because members are initialised in that order and the view is built from it. Filters
// added to the cache later are seen through the view. The drive test accepts everything by
// default, so the outcome depends on the rest of the matching unless a test replaces it.
struct Watched {
    WatchedQueryCache cache;
    WatchedFilters view{cache, [](const Resource&, const QueryFilter&) { return true; }};
};

// Builds the expected index key from the filter, the member's subject and its encoded sort value.
Bytes key_of(const QueryFilter& f, std::string_view subject, const Bytes& seg) {
    return members_key(f, subject, seg).value();
}

TEST(FilterEval, AtomsReachTheFiltersTheyConcern) {
    Watched w;
    const std::string p = "https://p.example/p";
    const std::string q = "https://p.example/q";
    // The first two filters differ in their drive alone, so a match on the wrong drive would show
    // up as an extra operation. The third has a condition without a property, which means it
    // cannot be found by property name alone.
    const QueryFilter by_p = filter_of({PropVal{p, Value::string("1")}}, std::nullopt, "http://h.example");
    const QueryFilter other_drive = filter_of({PropVal{p, Value::string("1")}}, std::nullopt, "http://o.example");
    const QueryFilter unkeyed = filter_of({PropVal{std::nullopt, Value::string("1")}, PropVal{q, std::nullopt}},
                                          std::nullopt, "http://h.example");
    w.cache.add(by_p);
    w.cache.add(other_drive);
    w.cache.add(unkeyed);

    const auto r = make("http://h.example:80/r", {{p, Value::string("1")}, {q, Value::integer(7)}});
    std::vector<StorageOp> batch;
    ASSERT_TRUE(check_if_atom_matches_watched_query_filters(w.view, IndexAtom{r.subject(), p, "1", "1"}, r, false, batch));
    // by_p sorts by its first property; unkeyed by q, through its value-only condition matching ref "1".
    const auto table = db::id(db::StorageTable::members_index_v6);
    // The third filter has the same condition as by_p but another drive, so it must add nothing:
    // two operations, not three.
    ASSERT_EQ(batch.size(), 2u);
    EXPECT_EQ(batch[0], StorageOp::put(table, key_of(by_p, "http://h.example/r", encode_sort_value(Value::string("1"))), {}));
    EXPECT_EQ(batch[1], StorageOp::put(table, key_of(unkeyed, "http://h.example/r", encode_sort_value(Value::integer(7))), {}));

    // An atom of another property: only the unkeyed filter is a candidate, and it mentions q.
    batch.clear();
    // Passing true produces removals instead of puts. The key is built from the value 7 that the
    // resource passed in still holds, so it names the entry written above.
    ASSERT_TRUE(check_if_atom_matches_watched_query_filters(w.view, IndexAtom{r.subject(), q, "7", "7"}, r, true, batch));
    ASSERT_EQ(batch.size(), 1u);
    EXPECT_EQ(batch[0], StorageOp::remove(table, key_of(unkeyed, "http://h.example/r", encode_sort_value(Value::integer(7)))));

    // A resource that fails the conditions changes nothing.
    batch.clear();
    // The value "2" fails by_p, and the resource also lacks the q that the unkeyed filter
    // requires.
    const auto miss = make("http://h.example/m", {{p, Value::string("2")}});
    ASSERT_TRUE(check_if_atom_matches_watched_query_filters(w.view, IndexAtom{miss.subject(), p, "2", "2"}, miss, false, batch));
    EXPECT_TRUE(batch.empty());

    // Identifiers without an origin are looked for in every drive.
    batch.clear();
    const auto did = make("did:qv:abc", {{p, Value::string("1")}});
    ASSERT_TRUE(check_if_atom_matches_watched_query_filters(w.view, IndexAtom{did.subject(), p, "1", "1"}, did, false, batch));
    EXPECT_EQ(batch.size(), 2u);  // by_p and other_drive; the unkeyed filter needs q

    // The drive test has the last word.
    Watched none;
    // This atom and resource gave a put for by_p above. With the drive test now refusing, the
    // matching conditions alone must not add a member.
    none.view.in_drive = [](const Resource&, const QueryFilter&) { return false; };
    none.cache.add(by_p);
    batch.clear();
    ASSERT_TRUE(check_if_atom_matches_watched_query_filters(none.view, IndexAtom{r.subject(), p, "1", "1"}, r, false, batch));
    EXPECT_TRUE(batch.empty());
}

// Two filters accept the same resource but sort it differently, so a change to one sort value
// should touch one index entry and leave the other alone.
TEST(FilterEval, SortOrderChangesMoveMembers) {
    Watched w;
    const std::string sort_order = property_url("sortOrder");
    const std::string p = "https://p.example/p";
    const QueryFilter sorted = filter_of({PropVal{p, std::nullopt}}, sort_order);
    const QueryFilter by_p = filter_of({PropVal{p, std::nullopt}}, p);
    w.cache.add(sorted);
    w.cache.add(by_p);
    // Only the sort order differs between the two states. Once it is gone, the sort value falls
    // back to createdAt, so the member moves from 3 to the timestamp 100.
    const auto before = make("internal:/r", {{p, Value::string("x")}, {sort_order, Value::integer(3)},
                                             {property_url("createdAt"), Value::timestamp(100)}});
    const auto after = make("internal:/r", {{p, Value::string("x")}, {property_url("createdAt"), Value::timestamp(100)}});
    std::vector<StorageOp> batch;
    // Two identical states need no writes, since the old and new keys are the same.
    ASSERT_TRUE(reindex_resource_members(w.view, before, before, batch));
    EXPECT_TRUE(batch.empty());
    ASSERT_TRUE(reindex_resource_members(w.view, before, after, batch));
    const auto table = db::id(db::StorageTable::members_index_v6);
    // Both operations belong to the filter sorted by sortOrder. The old entry has to be removed as
    // well as the new one put, or the resource would be listed under both keys. The filter sorted
    // by p keeps its key, so it adds nothing.
    ASSERT_EQ(batch.size(), 2u);
    EXPECT_EQ(batch[0], StorageOp::remove(table, key_of(sorted, "internal:/r", encode_sort_value(Value::integer(3)))));
    EXPECT_EQ(batch[1], StorageOp::put(table, key_of(sorted, "internal:/r", encode_sort_value(Value::timestamp(100))), {}));
}

}  // namespace
}  // namespace velvary::zorbin
