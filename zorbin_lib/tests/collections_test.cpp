// Collections: their query parameters, their pages and what they write back.
#include "velvary/zorbin/collections.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "velvary/zorbin/memory_store.hpp"

namespace velvary::zorbin {
namespace {

// A store that keeps the last member query and adds canned aggregates to
// what the memory store answers.
class RecordingStore final : public Storelike {
public:
    explicit RecordingStore(std::optional<std::string> base = std::nullopt) : inner(std::move(base)) {}

    // Apart from query, the overrides only forward, so stored data and errors are those of the
    // memory store.
    std::optional<std::string> base_url() const override { return inner.base_url(); }
    Result<Resource> get_resource(const Subject& s) override { return inner.get_resource(s); }
    std::optional<std::pair<std::string, PropVals>> get_propvals_by_subject(const Subject& s) override {
        return inner.get_propvals_by_subject(s);
    }
    Result<void> add_resource_opts(const Resource& r, bool a, bool b, bool c) override {
        return inner.add_resource_opts(r, a, b, c);
    }
    Result<QueryResult> query(const Query& q) override {
        // Counted and copied before the inner call, so a query that fails is recorded too.
        ++queries;
        last_query = q;
        auto result = inner.query(q);
        // Overwrites whatever the inner store computed. With the default empty vector, a test
        // therefore sees no aggregates unless it sets some.
        if (result) result->aggregates = aggregates;
        return result;
    }
    Result<void> apply_transaction(const std::vector<StorageOp>& ops) override { return inner.apply_transaction(ops); }
    Result<void> remove_atom_from_index(const Subject& s, std::string_view p, const Value& v,
                                        std::vector<StorageOp>& ops) override {
        return inner.remove_atom_from_index(s, p, v, ops);
    }
    Result<void> remove_from_search_index(std::string_view s, std::vector<StorageOp>& ops) override {
        return inner.remove_from_search_index(s, ops);
    }
    StorageBackend& backend() override { return inner.backend(); }
    void send_change(const ChangeNotice& n) override { inner.send_change(n); }
    SharedLensRegistry& lens_registry() override { return inner.lens_registry(); }

    MemoryStore inner;
    // Empty until the first query; tests dereference it directly, so they must serve a page
    // successfully first.
    std::optional<Query> last_query;
    int queries = 0;
    std::vector<AggregateResult> aggregates;
};

// The two properties differ in datatype, String for this one and ZorbinUrl for the next, and that
// difference decides whether a filter value is normalised.
const std::string tag = "https://h.example/props/tag";
const std::string link = "https://h.example/props/link";

class CollectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        using K = DataType::Kind;
        const std::pair<std::string_view, K> props[] = {
            {"collection/members", K::ResourceArray}, {"collection/property", K::ZorbinUrl},
            {"collection/value", K::String},          {"collection/includeNested", K::Boolean},
            {"collection/includeExternal", K::Boolean}, {"collection/totalMembers", K::Integer},
            {"collection/totalPages", K::Integer},    {"collection/currentPage", K::Integer},
            {"collection/pageSize", K::Integer},      {"collection/aggregates", K::Json},
        };
        // All of these share the shortname "c", which is enough because no test here looks at it.
        for (const auto& [name, kind] : props) store.inner.add_property(property_url(name), kind, "c");
        store.inner.add_property(tag, K::String, "tag");
        store.inner.add_property(link, K::ZorbinUrl, "link");
    }

    // Creates members that match the default filter of collection(), which is tag equal to "x".
    void add_members(int n) {
        for (int i = 0; i < n; ++i) {
            // The zero padding makes text order equal numeric order up to 999. Without it "m/10"
            // would sort before "m/2", and the paging test could not name the member on the last
            // page.
            auto r = Resource::from_propvals(Subject::parse(fmt::format("https://h.example/m/{:03}", i)),
                                             {{tag, Value::string("x")}});
            ASSERT_TRUE(store.inner.add_resource_opts(r, false, false, true));
        }
    }

    // Builds a collection that lives only in the test and is never added to the store.
    Resource collection(PropVals extra = {}) {
        PropVals values{{property_url("collection/property"), Value::zorbin_url(Subject::parse(tag))},
                        {property_url("collection/value"), Value::string("x")}};
        // insert_or_assign lets the extras replace the defaults, for example a value of "none"
        // that matches no member; a plain insert would keep "x".
        for (auto& [k, v] : extra) values.insert_or_assign(k, v);
        return Resource::from_propvals(Subject::parse("https://h.example/collections/things"), values);
    }

    // The page is written into `r` itself as well as returned, so tests read results from either.
    // Serving the same resource again starts from what the previous call left in it. The URL may
    // be complete, a bare query or empty.
    Result<ExtendedResource> serve(Resource& r, std::string_view url) {
        return construct_collection_from_params(store, url, r, ForAgent::sudo());
    }

    RecordingStore store;
};

std::string error_of(const Result<void>& r) { return r ? "" : r.error().message; }

TEST(CollectionQuery, ParametersAndTheirRefusals) {
    struct Case {
        std::string query;
        std::string error;
    };
    // Names and values are form-decoded before they are judged: %2B gives a plus sign that the
    // number parser accepts, while a raw + gives a blank that it refuses. Page sizes go up to
    // 18446744073709551615, the largest unsigned 64-bit number, and one more is reported as too
    // large. Booleans must be exactly true or false. Empty pairs between ampersands are skipped,
    // but an unknown name is refused even without a value.
    const Case cases[] = {
        {"page_size=%2B7", ""},
        {"page_size=+7", "invalid digit found in string"},  // a form "+" is a blank
        {"page_size=-7", "invalid digit found in string"},
        {"page_size=", "cannot parse integer from empty string"},
        {"page_size", "cannot parse integer from empty string"},
        {"page_size=+", "invalid digit found in string"},
        {"page_size=-", "invalid digit found in string"},
        {"current_page=7x", "invalid digit found in string"},
        {"page_size=18446744073709551615", ""},
        {"page_size=18446744073709551616", "number too large to fit in target type"},
        {"sort_desc=1", "provided string was not `true` or `false`"},
        {"include_nested=TRUE", "provided string was not `true` or `false`"},
        {"include_external=", "provided string was not `true` or `false`"},
        {"foo=1", "Invalid query param: foo"},
        {"a+b%21=1", "Invalid query param: a b!"},
        {"page_size=3&foo", "Invalid query param: foo"},
        {"&&sort_desc=true&", ""},
        {"filters=[1]",
         "Invalid `filters` param (expected JSON array of {property, value, operator?}): invalid type: integer `1`, "
         "expected struct FilterParam at line 1 column 2"},
        {"aggregation={}",
         "Invalid `aggregation` param (expected JSON {aggregates: [{property?, function}], group_by?}): missing field "
         "`aggregates` at line 1 column 2"},
        {"expression_filters={}",
         "Invalid `expression_filters` param (expected JSON array of {expression, operator?, value}): invalid type: "
         "map, expected a sequence at line 1 column 0"},
    };
    for (const auto& c : cases) {
        // Fresh for each row, so a value set by one query cannot affect the next.
        CollectionParams p;
        EXPECT_EQ(error_of(apply_collection_query(p, c.query)), c.error) << c.query;
    }
}

TEST(CollectionQuery, LaterPairsReplaceEarlierOnes) {
    CollectionParams p;
    // The JSON parameters are written without percent-encoding, which works because they contain
    // no &, + or % that decoding would change.
    ASSERT_TRUE(apply_collection_query(
        p, "property=a&property=b&page_size=%2B7&current_page=2&value=a%20b+c&sort_by=s&sort_desc=true"
           "&include_nested=true&include_external=false&drive=https%3A%2F%2Fd.example"
           "&filters=[{\"property\":\"p\",\"value\":\"1\"}]"
           "&filters=[{\"property\":\"q\",\"value\":\"2\",\"operator\":\"gte\"},{\"property\":\"r\",\"value\":\"3\"}]"
           "&aggregation={\"aggregates\":[{\"property\":\"p\",\"function\":\"sum\"}],\"group_by\":{\"property\":\"g\","
           "\"granularity\":\"day\"}}"
           "&expression_filters=[{\"expression\":{\"kind\":\"daysSince\",\"from\":\"p\"},\"value\":3}]"));
    EXPECT_EQ(p.property, "b");
    EXPECT_EQ(p.page_size, 7u);
    EXPECT_EQ(p.current_page, 2u);
    // Both %20 and + decode to a blank.
    EXPECT_EQ(p.value, "a b c");
    EXPECT_EQ(p.sort_by, "s");
    EXPECT_TRUE(p.sort_desc);
    EXPECT_TRUE(p.include_nested);
    EXPECT_FALSE(p.include_external);
    // The drive is parsed as a subject, which adds the trailing slash.
    EXPECT_EQ(p.drive->fmt(), "https://d.example/");
    // A repeated `filters` replaces the whole list instead of adding to it: one filter followed by
    // two leaves two, not three.
    ASSERT_EQ(p.filters.size(), 2u);
    EXPECT_EQ(p.filters[0], (PropVal{"q", Value::string("2"), FilterOperator::GreaterThanOrEqual}));
    // A filter without an operator compares for equality.
    EXPECT_EQ(p.filters[1], (PropVal{"r", Value::string("3"), FilterOperator::Equal}));
    ASSERT_TRUE(p.aggregation);
    EXPECT_EQ(p.aggregation->aggregates.at(0).function, AggregateFunction::Sum);
    EXPECT_EQ(p.aggregation->group_by->granularity, Granularity::Day);
    ASSERT_EQ(p.expression_filters.size(), 1u);
    // A bare string in `from` is read as a property operand.
    EXPECT_EQ(p.expression_filters[0].expression, (Expression{ExprDaysSince{Operand::property("p")}}));
    EXPECT_EQ(p.expression_filters[0].value, 3.0);
}

TEST(CollectionQuery, FormPairsAndRequestQuery) {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    // Only the first = splits a pair, a pair without = gets an empty value, and broken percent
    // escapes stay as they were written.
    EXPECT_EQ(form_pairs("a=1=2&b&&c=%zz%4"), (Pairs{{"a", "1=2"}, {"b", ""}, {"c", "%zz%4"}}));
    // The byte FF is not valid UTF-8, so it is replaced by U+FFFD, whose three bytes are expected
    // here.
    EXPECT_EQ(form_pairs("n=%FF"), (Pairs{{"n", "\xEF\xBF\xBD"}}));
    // The query ends at the #, and a ? inside the fragment does not start another one.
    EXPECT_EQ(request_query("https://h.example/c?x=1#frag?y"), "x=1");
    EXPECT_EQ(request_query("https://h.example/c"), "");
    EXPECT_EQ(request_query("/c?"), "");
}

// With 30 members a page, 61 members fill two pages and leave one member on a third. Page numbers
// start at 0.
TEST_F(CollectionTest, PagesOfSixtyOneMembers) {
    add_members(61);
    auto r = collection();
    auto first = serve(r, "https://h.example/collections/things");
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(store.last_query->limit, 30u) << "no stored or given page size means 30";
    EXPECT_EQ(r.find(property_url("collection/totalPages"))->fmt(), "3");
    EXPECT_EQ(r.find(property_url("collection/totalMembers"))->fmt(), "61");
    EXPECT_EQ(r.find(property_url("collection/members"))->get<Value::Kind::ResourceArray>().size(), 30u);

    // Page index 2 gives offset 2 * 30 = 60, so only the member numbered 060 is left.
    auto third = serve(r, "?current_page=2");
    ASSERT_TRUE(third);
    EXPECT_EQ(store.last_query->offset, 60u);
    const auto& members = third->resource.find(property_url("collection/members"))->get<Value::Kind::ResourceArray>();
    ASSERT_EQ(members.size(), 1u);
    EXPECT_EQ(members[0].fmt(), "https://h.example/m/060");
    EXPECT_EQ(third->resource.find(property_url("collection/currentPage"))->fmt(), "2");

    // An index equal to the page count is still accepted and gives an empty page; only a larger
    // one is refused.
    auto end = serve(r, "?current_page=3");
    ASSERT_TRUE(end) << "the page just past the last is empty, not refused";
    EXPECT_TRUE(end->resource.find(property_url("collection/members"))->get<Value::Kind::ResourceArray>().empty());

    int queries = store.queries;
    auto beyond = serve(r, "?current_page=4");
    ASSERT_FALSE(beyond);
    EXPECT_EQ(beyond.error().message, "Page number out of bounds, got 4, max 3");
    EXPECT_EQ(store.queries, queries + 1) << "the bound is checked after the query ran";
}

TEST_F(CollectionTest, NoMatches) {
    // Replaces the default "x" with a value no member has.
    auto r = collection({{property_url("collection/value"), Value::string("none")}});
    auto page = serve(r, "");
    ASSERT_TRUE(page);
    EXPECT_TRUE(r.find(property_url("collection/members"))->get<Value::Kind::ResourceArray>().empty());
    EXPECT_EQ(r.find(property_url("collection/totalMembers"))->fmt(), "0");
    EXPECT_EQ(r.find(property_url("collection/totalPages"))->fmt(), "0");
    EXPECT_EQ(r.find(property_url("collection/currentPage"))->fmt(), "0");
    // The same bound applies with zero pages: index 0 equals the maximum and is served, while 1
    // lies above it.
    auto beyond = serve(r, "?current_page=1");
    EXPECT_EQ(beyond.error().message, "Page number out of bounds, got 1, max 0");
}

TEST_F(CollectionTest, PageSizeFromResourceAndParameters) {
    add_members(3);
    // A negative stored size falls back to 30 instead of failing, and the size really used is
    // written back over it.
    auto negative = collection({{property_url("collection/pageSize"), Value::integer(-5)}});
    ASSERT_TRUE(serve(negative, ""));
    EXPECT_EQ(store.last_query->limit, 30u);
    EXPECT_EQ(negative.find(property_url("collection/pageSize"))->fmt(), "30");

    auto stored = collection({{property_url("collection/pageSize"), Value::integer(2)}});
    ASSERT_TRUE(serve(stored, ""));
    EXPECT_EQ(store.last_query->limit, 2u);
    // Three members at two a page make two pages.
    EXPECT_EQ(stored.find(property_url("collection/totalPages"))->fmt(), "2");
    ASSERT_TRUE(serve(stored, "?page_size=%2B7"));
    EXPECT_EQ(store.last_query->limit, 7u) << "the parameter overrides the stored size";

    auto zero = collection();
    int queries = store.queries;
    // A size of 0 from the parameters is an error, unlike the negative stored size, and it is
    // raised before the store is asked.
    EXPECT_EQ(serve(zero, "?page_size=0").error().message, "Page size must be greater than 0");
    EXPECT_EQ(store.queries, queries);

    // A stored size that is not a number is refused; the default of 30 does not step in here.
    auto not_a_number = collection({{property_url("collection/pageSize"), Value::string("many")}});
    EXPECT_FALSE(serve(not_a_number, ""));
}

TEST_F(CollectionTest, StoredFlagsMustBeBooleans) {
    // Neither the text "yes" nor the integer 1 is converted to a flag.
    auto r = collection({{property_url("collection/includeNested"), Value::string("yes")}});
    EXPECT_EQ(serve(r, "").error().message, "Value yes is not a Boolean");
    auto e = collection({{property_url("collection/includeExternal"), Value::integer(1)}});
    EXPECT_EQ(serve(e, "").error().message, "Value 1 is not a Boolean");
    auto bad_param = collection();
    EXPECT_EQ(serve(bad_param, "?foo=1").error().message, "Invalid query param: foo");
    // All three refusals happen before the store is queried.
    EXPECT_EQ(store.queries, 0);
}

TEST_F(CollectionTest, NestedMembersAndWrittenFlags) {
    add_members(2);
    auto plain = collection();
    auto page = serve(plain, "");
    ASSERT_TRUE(page);
    // Without include_nested the page carries no separate list of member resources.
    EXPECT_FALSE(page->referenced);
    EXPECT_FALSE(plain.find(property_url("collection/includeNested")));
    EXPECT_FALSE(plain.find(property_url("collection/includeExternal")));
    EXPECT_FALSE(plain.find(property_url("collection/aggregates"))) << "no aggregate results, no property";
    // collection() sets no isA, so this value was added by serving the page.
    EXPECT_EQ(plain.find(property_url("isA"))->fmt(), class_url("Collection"));
    EXPECT_EQ(plain.find(property_url("collection/property"))->fmt(), tag);
    EXPECT_EQ(plain.find(property_url("collection/value"))->fmt(), "x");

    auto nested = collection();
    // The flags do two things: they reach the query, and they are written to the page because they
    // are true.
    auto with = serve(nested, "?include_nested=true&include_external=true");
    ASSERT_TRUE(with);
    ASSERT_TRUE(with->referenced);
    // Both members come along as resources next to the page, which itself lists them under
    // members.
    EXPECT_EQ(with->referenced->size(), 2u);
    EXPECT_EQ(with->resource.find(property_url("collection/includeNested"))->fmt(), "true");
    EXPECT_EQ(with->resource.find(property_url("collection/includeExternal"))->fmt(), "true");
    EXPECT_TRUE(store.last_query->include_nested);

    auto stored_true = collection({{property_url("collection/includeNested"), Value::boolean(true)}});
    ASSERT_TRUE(serve(stored_true, "?include_nested=false"));
    EXPECT_EQ(stored_true.find(property_url("collection/includeNested"))->fmt(), "true")
        << "a false flag writes nothing, a stored true stays";
}

TEST_F(CollectionTest, AggregatesAreWrittenAsJson) {
    AggregateResult sum;
    sum.property = tag;
    sum.function = AggregateFunction::Sum;
    sum.value = 4.5;
    sum.count = 2;
    // Canned results separate passing aggregates on from computing them: the request below names
    // property p, yet the result about `tag` is what must appear on the page.
    store.aggregates = {sum};
    auto r = collection();
    ASSERT_TRUE(serve(r, "?aggregation={\"aggregates\":[{\"property\":\"p\",\"function\":\"sum\"}]}"));
    // The parsed parameter has to reach the store as part of the query.
    ASSERT_TRUE(store.last_query->aggregation);
    const Value* written = r.find(property_url("collection/aggregates"));
    ASSERT_TRUE(written);
    EXPECT_EQ(written->get<Value::Kind::Json>(), aggregate_results_json({sum}));
}

TEST_F(CollectionTest, DriveDefaultsToTheSubjectsOrigin) {
    auto r = collection();
    ASSERT_TRUE(serve(r, ""));
    // The origin comes from the collection's own subject, since the request URL is empty here.
    EXPECT_EQ(store.last_query->drive->fmt(), "https://h.example/");
    ASSERT_TRUE(serve(r, "?drive=zorbin:drive1"));
    EXPECT_EQ(store.last_query->drive->fmt(), "zorbin:drive1");
    // The port belongs to the origin and the path does not. This collection has neither property
    // nor value, and it can still be served.
    auto ported = Resource::from_propvals(Subject::parse("http://h.example:8080/c/x"), {});
    ASSERT_TRUE(serve(ported, ""));
    EXPECT_EQ(store.last_query->drive->fmt(), "http://h.example:8080/");
    // An internal subject has no host, so its origin is just the scheme and a slash.
    auto internal = Resource::from_propvals(Subject::parse("internal:/c/x"), {});
    ASSERT_TRUE(serve(internal, ""));
    EXPECT_EQ(store.last_query->drive->fmt(), "internal:/");
}

TEST_F(CollectionTest, FilterValuesAreNormalisedByDatatype) {
    // The collection filters on `link`, a ZorbinUrl property, so its stored did:qv: value must be
    // rewritten to the zorbin: form before the query.
    auto r = collection({{property_url("collection/property"), Value::zorbin_url(Subject::parse(link))},
                         {property_url("collection/value"), Value::string("did:qv:abc")}});
    // The three filters cover a URL property, a String property and one the store does not know.
    // Only the first value may be rewritten; changing the others would make the comparison miss
    // text stored as given.
    ASSERT_TRUE(serve(r, "?filters=" + std::string(R"([{"property":")") + link +
                             R"(","value":"did:qv:x"},{"property":")" + tag +
                             R"(","value":"did:qv:y"},{"property":"https://h.example/unknown","value":"did:qv:z"}])"));
    EXPECT_EQ(store.last_query->value, Value::string("zorbin:abc"));
    ASSERT_EQ(store.last_query->filters.size(), 3u);
    EXPECT_EQ(store.last_query->filters[0].value, Value::string("zorbin:x"));
    EXPECT_EQ(store.last_query->filters[1].value, Value::string("did:qv:y")) << "a String property compares as given";
    EXPECT_EQ(store.last_query->filters[2].value, Value::string("did:qv:z")) << "an unknown property compares as given";

    // Without a property there is no datatype to go by, so the value is left alone.
    EXPECT_EQ(normalize_filter_value(store, "did:qv:q", std::nullopt), Value::string("did:qv:q"));
    // Text that is not a subject is not refused for a URL property; it is compared as it stands.
    EXPECT_EQ(normalize_filter_value(store, "plain text", link), Value::string("plain text"));
}

TEST_F(CollectionTest, ExtenderRunsOneTaskPerRead) {
    add_members(3);
    auto extender = collection_class_extender();
    EXPECT_EQ(extender.name, "collection");
    EXPECT_EQ(extender.classes, std::vector<std::string>{class_url("Collection")});
    EXPECT_FALSE(extender.plugin);
    ASSERT_TRUE(extender.get_hook);
    // Compares pointers: each call hands out the same hook object, so anything that belongs to one
    // request has to live in the task the hook returns.
    EXPECT_EQ(collection_class_extender().get_hook, extender.get_hook) << "one shared hook";
    EXPECT_TRUE(extender.matches_classes(collection({{property_url("isA"), subjects_from_strings({class_url("Collection")})}})));

    // Both tasks are created before either runs, and they run in reverse order below, so request
    // data kept in the shared hook would mix up the two pages. The store is passed by address and
    // must outlive the tasks.
    auto a = (*extender.get_hook)(GetHookContext{"?page_size=1", collection(), &store, ForAgent::sudo()});
    auto b = (*extender.get_hook)(GetHookContext{"?page_size=2&current_page=1", collection(), &store, ForAgent::sudo()});
    EXPECT_EQ(store.queries, 0) << "the hook itself does no work";
    auto rb = b->run();
    auto ra = a->run();
    ASSERT_TRUE(ra);
    ASSERT_TRUE(rb);
    // Three members give three pages at size 1 and two pages at size 2, where page index 1 holds
    // the single member left over.
    EXPECT_EQ(ra->resource.find(property_url("collection/totalPages"))->fmt(), "3");
    EXPECT_EQ(rb->resource.find(property_url("collection/totalPages"))->fmt(), "2");
    EXPECT_EQ(rb->resource.find(property_url("collection/members"))->get<Value::Kind::ResourceArray>().size(), 1u);
}

}  // namespace
}  // namespace velvary::zorbin
