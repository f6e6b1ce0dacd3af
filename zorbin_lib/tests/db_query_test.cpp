// Queries on a store file: candidates, paging and counting, the reader's
// rights on and off the page, nested members, and aggregates.
#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "db_query_support.hpp"
#include "velvary/zorbin/binary.hpp"
#include "velvary/zorbin/collections.hpp"
#include "velvary/zorbin/db/forwarding_backend.hpp"
#include "velvary/zorbin/db/index_cursor.hpp"
#include "velvary/zorbin/db/tables.hpp"
#include "velvary/zorbin/log.hpp"

using namespace velvary::zorbin;
using namespace velvary::zorbin::db;
using namespace velvary::zorbin::db_test;

namespace {

std::vector<std::string> paths_of(const db::Db& db, const std::vector<std::string>& subjects) {
    std::vector<std::string> out;
    for (const auto& s : subjects) out.push_back(db.parse_subject(s).path());
    return out;
}

// Leaves the reader unset. Each test sets for_agent on its own, as the answer and the count depend
// on it.
Query kind_query(std::string kind) {
    Query q;
    q.property = prop("kind");
    q.value = Value::string(std::move(kind));
    return q;
}

// Five members of kind "x" and one of kind "y".
void seed_kinds(FileStore& s) {
    // The title repeats the path, which lets a test tell whether a nested resource belongs to the
    // subject in the same place.
    for (std::string name : {"/m1", "/m2", "/m3", "/m4", "/m5"}) {
        put_indexed(*s.db, make({name, {{prop("kind"), Value::string("x")}, {prop("title"), Value::string(name)}}}));
    }
    // A member of another kind, which would turn the expected count of 5 into 6 if the value were
    // not compared.
    put_indexed(*s.db, make({"/other", {{prop("kind"), Value::string("y")}}}));
}

}  // namespace

TEST(DbQuery, PagesCountEveryMatch) {
    FileStore s(local_base);
    seed_kinds(s);
    struct Case {
        std::uint64_t offset;
        std::optional<std::uint64_t> limit;
        std::vector<std::string> page;
    };
    // The last two rows have empty pages for different reasons, an offset past the end and a limit
    // of zero, and both still count all five. Offset 4 with limit 10 shows a page cut short by the
    // end of the list.
    const std::vector<Case> cases = {
        {0, std::nullopt, {"/m1", "/m2", "/m3", "/m4", "/m5"}},
        {1, 2, {"/m2", "/m3"}},
        {4, 10, {"/m5"}},
        {7, std::nullopt, {}},
        {0, 0, {}},
    };
    for (const auto& c : cases) {
        for (bool nested : {false, true}) {
            Query q = kind_query("x");
            q.for_agent = ForAgent::sudo();
            q.offset = c.offset;
            q.limit = c.limit;
            q.include_nested = nested;
            auto r = s.db->query(q);
            ASSERT_TRUE(r) << r.error().message;
            SCOPED_TRACE(testing::Message() << "offset " << c.offset << " nested " << nested);
            EXPECT_EQ(paths_of(*s.db, r->subjects), c.page);
            EXPECT_EQ(r->count, 5u);
            // Nested resources run parallel to the subjects of the page; without the flag the list
            // stays empty even though subjects are returned.
            EXPECT_EQ(r->resources.size(), nested ? c.page.size() : 0u);
            if (nested && !c.page.empty()) {
                EXPECT_EQ(r->resources[0].get(prop("title"))->fmt(), c.page[0]);
            }
        }
    }
}

TEST(DbQuery, CandidatesByValueByPropertyAndOncePerSubject) {
    FileStore s(local_base);
    put_indexed(*s.db, make({"/box", {{prop("name"), Value::string("box")}}}));
    // An array gets one index entry per item, so /a stands under "holds" twice, once for /box and
    // once for /pen. The query by property has to fold the two into one member.
    put_indexed(*s.db, make({"/a", {{prop("holds"), refs({local("/box"), local("/pen")})}}}));
    put_indexed(*s.db, make({"/b", {{prop("near"), link_to("/box")}}}));
    put_indexed(*s.db, make({"/c", {{prop("holds"), refs({local("/pen")})}}}));
    // Stored without index entries: a value query reads the index, not the records.
    ASSERT_TRUE(s.db->add_resource_opts(make({"/unlisted", {{prop("near"), link_to("/box")}}}), false, false, true));

    Query by_value;
    // No property is set, so the text is matched under whatever property it stands: as an item of
    // the array in /a and as the single link in /b. /c holds only /pen, and /unlisted has no entry
    // to be found by.
    by_value.value = Value::string(local("/box"));
    by_value.for_agent = ForAgent::sudo();
    auto r = s.db->query(by_value);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(paths_of(*s.db, r->subjects), (std::vector<std::string>{"/a", "/b"}));

    Query by_property;
    by_property.property = prop("holds");
    by_property.for_agent = ForAgent::sudo();
    r = s.db->query(by_property);
    ASSERT_TRUE(r) << r.error().message;
    // /a has two entries in the index and is still one member.
    EXPECT_EQ(paths_of(*s.db, r->subjects), (std::vector<std::string>{"/a", "/c"}));
    EXPECT_EQ(r->count, 2u);
}

TEST(DbQuery, ExternalSubjectsOnlyWhenAsked) {
    FileStore s(local_base);
    put_indexed(*s.db, make({"/mine", {{prop("kind"), Value::string("x")}}}));
    Resource far("https://far.example/theirs");
    ASSERT_TRUE(far.set(prop("kind"), Value::string("x")));
    // The resource is stored and indexed like a local one, so only its host can keep it out of the
    // first answer.
    put_indexed(*s.db, far);
    Query q = kind_query("x");
    q.for_agent = ForAgent::sudo();
    auto r = s.db->query(q);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(paths_of(*s.db, r->subjects), (std::vector<std::string>{"/mine"}));
    EXPECT_EQ(r->count, 1u);
    q.include_external = true;
    r = s.db->query(q);
    ASSERT_TRUE(r) << r.error().message;
    // The far subject sorts before the local one. The local one is compared in the form the store
    // gives it, which is why it passes through parse_subject.
    EXPECT_EQ(r->subjects, (std::vector<std::string>{"https://far.example/theirs", s.db->parse_subject(local("/mine")).fmt()}));
    EXPECT_EQ(r->count, 2u);
}

// Totals are what the reader may see: hidden members count neither on the
// page nor before or after it.
TEST(DbQuery, HiddenMembersAreNeitherListedNorCounted) {
    FileStore s(local_base);
    const std::string alice = local("/agents/alice");
    const std::string bob = local("/agents/bob");
    // The members carry no rights of their own. Each has a drive as its parent, and the read right
    // on that drive decides: alice sees the two under /da, bob the three under /db.
    put_indexed(*s.db, make({"/da", {{property_url("read"), refs({alice})}}}));
    put_indexed(*s.db, make({"/db", {{property_url("read"), refs({bob})}}}));
    for (const auto& [path, drive] : std::vector<std::pair<std::string, std::string>>{
             {"/a1", "/da"}, {"/a2", "/da"}, {"/b1", "/db"}, {"/b2", "/db"}, {"/b3", "/db"}}) {
        put_indexed(*s.db, make(Item{path, {{prop("kind"), Value::string("x")}, {property_url("parent"), link_to(drive)}}}));
    }
    struct Case {
        std::string agent;
        std::uint64_t offset;
        std::uint64_t limit;
        std::vector<std::string> page;
        std::uint64_t count;
    };
    // In key order /a1 and /a2 come before /b1, yet bob's first page starts with /b1: hidden
    // members do not use up the offset. The offset of 3 passes all that bob can see and still
    // counts 3. The public reader sees none, so the count is 0 as well.
    const std::vector<Case> cases = {
        {alice, 0, 1, {"/a1"}, 2},
        {alice, 1, 1, {"/a2"}, 2},
        {alice, 0, 10, {"/a1", "/a2"}, 2},
        {bob, 0, 1, {"/b1"}, 3},
        {bob, 1, 1, {"/b2"}, 3},
        {bob, 3, 1, {}, 3},
        {ForAgent::public_text.data(), 0, 10, {}, 0},
    };
    for (const auto& c : cases) {
        for (bool nested : {false, true}) {
            Query q = kind_query("x");
            q.for_agent = ForAgent::agent(c.agent);
            q.offset = c.offset;
            q.limit = c.limit;
            q.include_nested = nested;
            auto r = s.db->query(q);
            ASSERT_TRUE(r) << r.error().message;
            SCOPED_TRACE(testing::Message() << c.agent << " offset " << c.offset << " nested " << nested);
            EXPECT_EQ(paths_of(*s.db, r->subjects), c.page);
            EXPECT_EQ(r->count, c.count);
        }
    }
    // The store's own reads see everything.
    Query q = kind_query("x");
    q.for_agent = ForAgent::sudo();
    // 2 + 3 members, with no rights looked at.
    EXPECT_EQ(s.db->query(q)->count, 5u);
}

// Off the page a member is judged from the stored records alone: neither a
// member nor a parent that is not stored here is fetched to count it, and a
// member that cannot be judged so is left out of the count.
TEST(DbQuery, MembersOffThePageAreNeverFetchedToBeCounted) {
    FileStore s(local_base);
    const std::string alice = local("/agents/alice");
    put_indexed(*s.db, make({"/da", {{property_url("read"), refs({alice})}}}));
    for (std::string path : {"/a1", "/a2"}) {
        put_indexed(*s.db, make(Item{path, {{prop("kind"), Value::string("x")}, {property_url("parent"), link_to("/da")}}}));
    }
    // Under a parent on a server this store does not hold.
    put_indexed(*s.db, make(Item{"/far", {{prop("kind"), Value::string("x")},
                                          {property_url("parent"),
                                           Value::zorbin_url(Subject::parse("https://far.example/drive"))}}}));
    // An entry whose record is not stored here: the page's read would fetch it.
    const IndexAtom ghost{Subject::parse("https://far.example/ghost"), prop("kind"), "x", "x"};
    ASSERT_TRUE(s.db->apply_transaction({StorageOp::put(table::prop_val_sub_index, prop_val_sub_key(ghost), {})}));

    // In key order: the ghost, /a1, /a2, /far; the members index leaves
    // the ghost out, as its record does not load. The page is /a2 alone.
    for (bool sorted : {false, true}) {
        SCOPED_TRACE(sorted ? "members index" : "atom index");
        Query q = kind_query("x");
        q.for_agent = ForAgent::agent(alice);
        q.include_external = true;
        // The offset is used up by /a1, the first member alice may read, and the limit by /a2. The
        // ghost and /far lie off the page on either side and are left out of the count, which
        // therefore is 2 and not 4.
        q.offset = 1;
        q.limit = 1;
        // Sorting sends the query through the members index, which needs a drive. No member has a
        // rank, so the order among them stays that of their subjects.
        if (sorted) {
            q.sort_by = prop("rank");
            q.drive = s.db->parse_subject(local_base);
        }
        auto r = s.db->query(q);
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(paths_of(*s.db, r->subjects), std::vector<std::string>{"/a2"});
        EXPECT_EQ(r->count, 2u);
        // The text after the check is evaluated only when the check fails, so front() is not
        // called on an empty list.
        EXPECT_TRUE(s.fetcher->requests.empty()) << s.fetcher->requests.front().url;
    }
}

// A collection larger than any page the index is read in reaches every
// member, whatever its page size.
TEST(DbQuery, ACollectionOfManyMembersPagesThroughAllOfThem) {
    FileStore s(local_base, false);
    constexpr int members = 2500;
    std::vector<StorageOp> ops;
    // Four digits with leading zeros make the order of the keys the order of the numbers, so the
    // last member is /n2499. Only index entries are written and no records, which is enough for a
    // reader without limits who asks for no nested resources.
    for (int i = 0; i < members; ++i) {
        IndexAtom atom{Subject::parse(local(fmt::format("/n{:04}", i)), local_base), prop("kind"), "x", "x"};
        ops.push_back(StorageOp::put(table::prop_val_sub_index, prop_val_sub_key(atom), {}));
    }
    ASSERT_TRUE(s.db->apply_transaction(ops));

    Query q = kind_query("x");
    q.for_agent = ForAgent::sudo();
    // Once without a limit and once with one above the number of members; neither may stop where a
    // page of the index ends.
    for (std::optional<std::uint64_t> limit : {std::optional<std::uint64_t>{}, std::optional<std::uint64_t>{5000}}) {
        q.limit = limit;
        auto r = s.db->query(q);
        ASSERT_TRUE(r) << r.error().message;
        ASSERT_EQ(r->subjects.size(), static_cast<std::size_t>(members));
        EXPECT_EQ(paths_of(*s.db, {r->subjects.back()}), (std::vector<std::string>{"/n2499"}));
        EXPECT_EQ(r->count, static_cast<std::uint64_t>(members));
    }

    // 1000 needs three pages of 1000, 1000 and 500 members, 2500 fits exactly into one, and 4000
    // is larger than the whole collection.
    for (std::uint64_t page_size : {std::uint64_t{1000}, std::uint64_t{2500}, std::uint64_t{4000}}) {
        std::set<std::string> seen;
        std::uint64_t pages = 0;
        for (std::uint64_t page = 0;; ++page) {
            CollectionParams params;
            params.subject = local("/collections/x");
            params.property = prop("kind");
            params.value = "x";
            params.page_size = page_size;
            params.current_page = page;
            params.store = s.db.get();
            params.for_agent = ForAgent::sudo();
            auto got = collect_members(params);
            ASSERT_TRUE(got) << got.error().message;
            EXPECT_EQ(got->total_items, static_cast<std::uint64_t>(members));
            pages = got->total_pages;
            // insert reports whether the member is new, so one that turns up on two pages fails
            // here. Together with the size check below, this shows that pages neither overlap nor
            // leave gaps.
            for (auto& m : got->members) EXPECT_TRUE(seen.insert(m).second) << m;
            // Pages count from zero, so the last one is total_pages - 1. A total of zero would
            // also end the loop after one round.
            if (page + 1 >= pages) break;
        }
        SCOPED_TRACE(page_size);
        EXPECT_EQ(seen.size(), static_cast<std::size_t>(members));
        // Division rounded up: (2500 + 999) / 1000 = 3, and (2500 + 3999) / 4000 = 1.
        EXPECT_EQ(pages, (members + page_size - 1) / page_size);
    }
}

// A record that cannot be read ends a query that walks the records with the
// store's corruption message; no partial answer comes back and no index is
// built without the record. A query that names a property or a value is
// answered from the indexes, on either path, and never meets the record.
TEST(DbQuery, AStoreWithADamagedRecordFailsTheQuery) {
    FileStore s(local_base);
    seed_kinds(s);
    put_indexed(*s.db, make({"/box", {{prop("name"), Value::string("box")}}}));
    put_indexed(*s.db, make({"/near2", {{prop("near"), link_to("/box")}, {prop("rank"), Value::integer(2)}}}));
    put_indexed(*s.db, make({"/near1", {{prop("near"), link_to("/box")}, {prop("rank"), Value::integer(1)}}}));
    // Goes into the file directly, as bytes that do not decode cannot be made through a Resource.
    // It comes after all the regular writes, which are therefore complete and indexed.
    ASSERT_TRUE(s.file->put(id(StorageTable::resources_v3), to_bytes("zorbin:broken"), to_bytes("\x01garbage")));
    const std::string message =
        "Could not deserialize item zorbin:broken from database. DB is possibly corrupt, could be due to an update or "
        "a lack of migrations. Restore to a previous version, export your data and import your data again.. " +
        decode_propvals(to_bytes("\x01garbage")).error().message;

    // Neither property, value nor filter is given, so there is no index to start from and the
    // query walks the records themselves.
    Query every;
    every.for_agent = ForAgent::sudo();
    auto plain = s.db->query(every);
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error().message, message);

    // A filter whose only condition names no property, on a query with
    // neither, is built from every record.
    Query indexed;
    indexed.for_agent = ForAgent::sudo();
    indexed.filters.push_back(PropVal{std::nullopt, Value::string("x"), FilterOperator::Equal});
    indexed.drive = s.db->parse_subject(local_base);
    // The snapshot shows that the failed build leaves nothing behind, neither a watched filter nor
    // part of the members. A filter left behind without its members would make the index look
    // built.
    auto before = s.everything();
    auto built = s.db->query(indexed);
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().message, message);
    EXPECT_EQ(differences(before, s.everything()), std::vector<std::string>{});

    // The property leads to the index entries of the five good records. The damaged one was stored
    // without any entry, so it is not met.
    auto by_kind = s.db->query([] {
        Query q = kind_query("x");
        q.for_agent = ForAgent::sudo();
        return q;
    }());
    ASSERT_TRUE(by_kind) << by_kind.error().message;
    EXPECT_EQ(by_kind->count, 5u);

    // A value alone, sorted: its first build reads the subjects that name
    // the value from the reference index.
    Query by_value;
    // /near2 was written before /near1, so the expected order can come only from the ranks 2 and
    // 1.
    by_value.value = link_to("/box");
    by_value.sort_by = prop("rank");
    by_value.drive = s.db->parse_subject(local_base);
    by_value.for_agent = ForAgent::sudo();
    auto sorted = s.db->query(by_value);
    ASSERT_TRUE(sorted) << sorted.error().message;
    EXPECT_EQ(paths_of(*s.db, sorted->subjects), (std::vector<std::string>{"/near1", "/near2"}));
    EXPECT_EQ(sorted->count, 2u);
}

// Index reads go a page of keys at a time and pick up after the last key of
// each page, on and off page boundaries; a count stops at its cap.
TEST(DbIndexCursor, WalksEveryKeyOfItsPrefixOnly) {
    FileStore s(local_base, false);
    const auto t = id(StorageTable::prop_val_sub_index);
    // Together with the page sizes below, these counts end on a page boundary (2 keys in pages of
    // 2), in the middle of a page (3 keys in pages of 2) and with nothing at all. On a boundary
    // the cursor has to look once more to learn that it is done.
    for (int n : {0, 1, 2, 3, 5}) {
        // Removes the keys of the previous round, which would otherwise be counted again under the
        // same prefix.
        ASSERT_TRUE(s.file->clear_table(t));
        std::vector<StorageOp> ops;
        std::vector<Bytes> want;
        for (int i = 0; i < n; ++i) {
            want.push_back(to_bytes(fmt::format("p\xFF{}", i)));
            ops.push_back(StorageOp::put(t, want.back(), {}));
        }
        // Neighbours on either side of the prefix.
        ops.push_back(StorageOp::put(t, to_bytes("o\xFF" "9"), {}));
        // The prefix ends in 0xFF, so its upper bound cannot be had by raising the last byte. The
        // first key past it is exactly "q", one above "p", and a bound that is off by one would
        // let this key in.
        ops.push_back(StorageOp::put(t, to_bytes("q"), {}));
        ASSERT_TRUE(s.file->apply(ops));
        for (std::uint64_t page : {1, 2, 3, 1024}) {
            PrefixCursor cursor(s.db->backend(), t, to_bytes("p\xFF"), page);
            std::vector<Bytes> got;
            while (auto key = cursor.next()) got.push_back(key->value());
            EXPECT_EQ(got, want) << n << " keys, pages of " << page;
        }
        // With a cap of 2, five keys count as 2 and one key as 1. The cap of 512 below is above
        // all the counts tried, so it gives the true number.
        EXPECT_EQ(count_prefix_entries(s.db->backend(), t, to_bytes("p\xFF"), 2), static_cast<std::uint64_t>(std::min(n, 2)));
        EXPECT_EQ(count_prefix_entries(s.db->backend(), t, to_bytes("p\xFF"), 512), static_cast<std::uint64_t>(n));
    }
}

TEST(DbQuery, NestedMembersCarryTheirSnapshotAndTheIncompleteMark) {
    FileStore s(local_base);
    const std::string thing = local("/classes/Thing");
    put_indexed(*s.db, make({"/plain", {{prop("kind"), Value::string("x")}}}));
    put_indexed(*s.db, make({"/thing", {{prop("kind"), Value::string("x")}, {property_url("isA"), refs({thing})}}}));
    // Snapshots are looked up by the canonical text of the subject, not by the URL the resource
    // was made with.
    const std::string key = s.db->parse_subject(local("/plain")).to_canonical_string();
    ASSERT_TRUE(s.db->backend().put(id(StorageTable::loro_snapshots), to_bytes(key), Bytes{1, 2, 3}));

    int handler_runs = 0;
    // Two extenders for the same class check that a member matched twice is still listed once and
    // carries one mark. Their handlers only count, so the check at the end can tell whether either
    // was run.
    for (std::string name : {"first", "second"}) {
        ClassExtender e;
        e.name = name;
        e.set_classes({thing});
        e.on_get = [&](Resource r) -> Result<Resource> {
            ++handler_runs;
            return r;
        };
        ASSERT_TRUE(s.db->register_class_extender(e));
    }

    Query q = kind_query("x");
    q.for_agent = ForAgent::sudo();
    q.include_nested = true;
    auto r = s.db->query(q);
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_EQ(r->resources.size(), 2u);
    // The members come in key order, so /plain is first and /thing second. /plain has no class and
    // no mark but has the stored snapshot; /thing has the class with the extenders and so gets the
    // mark.
    const Resource& plain = r->resources[0];
    const Resource& marked = r->resources[1];
    ASSERT_TRUE(plain.find(property_url("loroUpdate")));
    EXPECT_EQ(*plain.find(property_url("loroUpdate")), Value::loro_doc(Bytes{1, 2, 3}));
    EXPECT_FALSE(plain.find(property_url("incomplete")));
    ASSERT_TRUE(marked.find(property_url("incomplete")));
    EXPECT_EQ(*marked.find(property_url("incomplete")), Value::boolean(true));
    EXPECT_EQ(handler_runs, 0) << "listing a member never runs its extender";
}

// ---------------------------------------------------------------- aggregates

namespace {

// Without a property, Count takes in every member; with one, only the members that have it. The id
// comes back with the result and tells the requests apart.
AggregateRequest agg(AggregateFunction f, std::optional<std::string> property, std::string id) {
    AggregateRequest request;
    request.id = std::move(id);
    request.property = std::move(property);
    request.function = f;
    return request;
}

}  // namespace

TEST(DbQueryAggregates, OverEveryMemberWhateverThePage) {
    FileStore s(local_base);
    struct Row {
        std::string path;
        std::optional<std::int64_t> score;
        std::optional<std::string> team;
    };
    // /p4 has no score and /p5 no team, so each of the two properties is missing once among the
    // five members.
    for (const Row& row : std::vector<Row>{{"/p1", 10, "red"},
                                           {"/p2", 30, "blue"},
                                           {"/p3", 20, "red"},
                                           {"/p4", std::nullopt, "green"},
                                           {"/p5", 5, std::nullopt}}) {
        Item item{row.path, {{prop("kind"), Value::string("x")}}};
        if (row.score) item.values.emplace_back(prop("score"), Value::integer(*row.score));
        if (row.team) item.values.emplace_back(prop("team"), Value::string(*row.team));
        put_indexed(*s.db, make(item));
    }
    Aggregation aggregation;
    aggregation.aggregates = {agg(AggregateFunction::Count, std::nullopt, "all"),
                              agg(AggregateFunction::Count, prop("team"), "teams"),
                              agg(AggregateFunction::Sum, prop("score"), "sum"),
                              agg(AggregateFunction::Avg, prop("score"), "avg"),
                              agg(AggregateFunction::Min, prop("score"), "min"),
                              agg(AggregateFunction::Max, prop("score"), "max"),
                              agg(AggregateFunction::Avg, prop("missing"), "none"),
                              agg(AggregateFunction::Count, prop("missing"), "zero")};
    // The second and third pages hold fewer members than the aggregates cover, and the third holds
    // none. The results must be the same for all three.
    for (auto [offset, limit] : std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 100}, {3, 1}, {9, 0}}) {
        Query q = kind_query("x");
        q.for_agent = ForAgent::sudo();
        q.offset = offset;
        q.limit = limit;
        q.aggregation = aggregation;
        auto r = s.db->query(q);
        ASSERT_TRUE(r) << r.error().message;
        ASSERT_EQ(r->aggregates.size(), 8u);
        struct Want {
            std::optional<double> value;
            std::uint64_t count;
        };
        // In the order of the requests: five members, four with a team, and four scores with 10 +
        // 30 + 20 + 5 = 65 and 65 / 4 = 16.25. For a property no member has, an average has no
        // value, while a count has the value 0.
        const std::vector<Want> want = {{5, 5}, {4, 4}, {65, 4}, {16.25, 4}, {5, 4}, {30, 4}, {std::nullopt, 0}, {0, 0}};
        for (std::size_t i = 0; i < want.size(); ++i) {
            SCOPED_TRACE(*r->aggregates[i].id);
            EXPECT_EQ(r->aggregates[i].value, want[i].value);
            EXPECT_EQ(r->aggregates[i].count, want[i].count);
            EXPECT_EQ(r->aggregates[i].id, aggregation.aggregates[i].id);
        }
    }
}

TEST(DbQueryAggregates, GroupsLargestFirstWithoutValueLastAndBounded) {
    FileStore s(local_base);
    struct Row {
        std::string path;
        std::string team;
        std::optional<std::int64_t> score;
    };
    // The sums are 10 + 25 = 35 for red and 30 for blue. Green has a member but no score, so its
    // sum has no value and the group goes to the end instead of being dropped.
    for (const Row& row : std::vector<Row>{
             {"/g1", "red", 10}, {"/g2", "blue", 30}, {"/g3", "red", 25}, {"/g4", "green", std::nullopt}}) {
        Item item{row.path, {{prop("kind"), Value::string("x")}, {prop("team"), Value::string(row.team)}}};
        if (row.score) item.values.emplace_back(prop("score"), Value::integer(*row.score));
        put_indexed(*s.db, make(item));
    }
    Query q = kind_query("x");
    q.for_agent = ForAgent::sudo();
    q.aggregation = Aggregation{{agg(AggregateFunction::Sum, prop("score"), "s")},
                                AggregateGrouping{prop("team"), Granularity::Exact, 0, std::nullopt}};
    auto r = s.db->query(q);
    ASSERT_TRUE(r) << r.error().message;
    const auto& groups = r->aggregates.at(0).groups;
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].key, "red");
    EXPECT_EQ(groups[0].value, 35.0);
    EXPECT_EQ(groups[0].count, 2u);
    EXPECT_EQ(groups[1].key, "blue");
    EXPECT_EQ(groups[2].key, "green");
    EXPECT_EQ(groups[2].value, std::nullopt);
    EXPECT_FALSE(r->aggregates[0].groups_truncated);

    // Two of the three groups fit, so the third is cut off and the flag has to say so.
    q.aggregation->group_by->limit = 2;
    r = s.db->query(q);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->aggregates[0].groups.size(), 2u);
    EXPECT_TRUE(r->aggregates[0].groups_truncated);
}

TEST(DbQueryAggregates, HundredGroupsUnlessALimitIsGiven) {
    // 100 groups fill the default limit exactly and are not marked as cut off; 150 go beyond it.
    // An off-by-one in the check would show in the first round.
    for (int distinct : {100, 150}) {
        FileStore s(local_base, false);
        for (int i = 0; i < distinct; ++i) {
            // The team is padded to three digits so that key order is number order and "team000"
            // comes first. The path needs no padding, as it plays no part in the order of the
            // groups.
            put_indexed(*s.db, make(Item{fmt::format("/t{}", i),
                                     {{prop("kind"), Value::string("x")}, {prop("team"), Value::string(fmt::format("team{:03}", i))}}}));
        }
        Query q = kind_query("x");
        q.for_agent = ForAgent::sudo();
        q.aggregation = Aggregation{{agg(AggregateFunction::Count, std::nullopt, "n")},
                                    AggregateGrouping{prop("team"), Granularity::Exact, 0, std::nullopt}};
        auto r = s.db->query(q);
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(r->aggregates[0].groups.size(), 100u);
        EXPECT_EQ(r->aggregates[0].groups_truncated, distinct > 100);
        // Equal counts fall back to key order.
        EXPECT_EQ(r->aggregates[0].groups[0].key, "team000");
    }
}

TEST(DbQueryAggregates, MembersRespectTheReadersRights) {
    FileStore s(local_base);
    const std::string alice = local("/agents/alice");
    put_indexed(*s.db, make({"/open", {{property_url("read"), refs({alice})}}}));
    put_indexed(*s.db, make({"/v1", {{prop("kind"), Value::string("x")}, {property_url("parent"), link_to("/open")}}}));
    // Has neither a parent nor a read right of its own, so alice cannot see it. The aggregate has
    // to leave it out just as the count does.
    put_indexed(*s.db, make({"/v2", {{prop("kind"), Value::string("x")}}}));
    Query q = kind_query("x");
    q.for_agent = ForAgent::agent(alice);
    q.aggregation = Aggregation{{agg(AggregateFunction::Count, std::nullopt, "n")}, std::nullopt};
    auto r = s.db->query(q);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->aggregates[0].value, 1.0);
    EXPECT_EQ(r->count, 1u);
}

// ---------------------------------------------------------------- indexed and watched

namespace {

// Collects the log lines written during its lifetime. The sink holds a pointer to this object, so
// it must not be copied or moved, and a test creates it only when the lines of interest are about
// to come.
struct Capture {
    std::vector<std::string> lines;
    LogSink old;
    Capture() {
        old = set_log_sink([this](spdlog::level::level_enum, std::string_view, std::string_view line) {
            lines.emplace_back(line);
        });
    }
    // Runs on an early return from a failed ASSERT too, so later log lines are not sent to a
    // vector that is gone.
    ~Capture() { set_log_sink(old); }
    int count(std::string_view text) const {
        int n = 0;
        // Adds one for each line that holds the text, however often the text occurs within it.
        for (const auto& line : lines) n += line.find(text) != std::string::npos;
        return n;
    }
};

// The sort property is what sends the query to the members index, and the drive is what that path
// requires.
Query sorted_kind(const FileStore& s) {
    Query q = kind_query("x");
    q.for_agent = ForAgent::sudo();
    q.sort_by = prop("rank");
    q.drive = s.db->parse_subject(local_base);
    return q;
}

void seed_ranks(FileStore& s) {
    // Written as 3, 1, 2, so an answer in the order of writing would not pass for a sorted one.
    for (auto [path, rank] : std::vector<std::pair<std::string, int>>{{"/r3", 3}, {"/r1", 1}, {"/r2", 2}}) {
        put_indexed(*s.db, make(Item{path, {{prop("kind"), Value::string("x")}, {prop("rank"), Value::integer(rank)}}}));
    }
    // Its rank of 0 would put it ahead of all the others if the kind were not part of the filter.
    put_indexed(*s.db, make(Item{"/ry", {{prop("kind"), Value::string("y")}, {prop("rank"), Value::integer(0)}}}));
}

}  // namespace

TEST(DbIndexedQuery, ADriveIsRequiredAndNothingIsWrittenWithoutOne) {
    FileStore s(local_base);
    seed_ranks(s);
    auto before = s.everything();
    Query q = sorted_kind(s);
    // Everything else about the query is valid, so the missing drive alone has to stop it, before
    // the filter is stored as watched.
    q.drive.reset();
    auto r = s.db->query(q);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Indexed queries require a drive scope. Set Query::drive to the drive Subject.");
    EXPECT_EQ(differences(before, s.everything()), std::vector<std::string>{});
}

TEST(DbIndexedQuery, BuiltOnFirstUseThenReadAndKeptCurrent) {
    FileStore s(local_base);
    seed_ranks(s);
    Capture log;
    auto r = s.db->query(sorted_kind(s));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(paths_of(*s.db, r->subjects), (std::vector<std::string>{"/r1", "/r2", "/r3"}));
    EXPECT_EQ(r->count, 3u);
    EXPECT_EQ(log.count("Building query index"), 1);

    struct Case {
        bool desc;
        std::optional<std::int64_t> start, end;
        std::uint64_t offset;
        std::optional<std::uint64_t> limit;
        std::vector<std::string> page;
        std::uint64_t count;
    };
    // Both bounds are inclusive, as 2 to 2 finds /r2. A bound narrows the count too, so starting
    // from 2 counts 2, while offset and limit leave it alone: a page with only /r2 still counts 3.
    for (const Case& c : std::vector<Case>{{true, {}, {}, 0, {}, {"/r3", "/r2", "/r1"}, 3},
                                           {false, 2, 2, 0, {}, {"/r2"}, 1},
                                           {false, 2, {}, 0, {}, {"/r2", "/r3"}, 2},
                                           {false, {}, {}, 1, 1, {"/r2"}, 3}}) {
        Query q = sorted_kind(s);
        q.sort_desc = c.desc;
        if (c.start) q.start_val = Value::integer(*c.start);
        if (c.end) q.end_val = Value::integer(*c.end);
        q.offset = c.offset;
        q.limit = c.limit;
        auto page = s.db->query(q);
        ASSERT_TRUE(page) << page.error().message;
        EXPECT_EQ(paths_of(*s.db, page->subjects), c.page);
        EXPECT_EQ(page->count, c.count);
    }
    EXPECT_EQ(log.count("Building query index"), 1) << "later queries read the built index";

    // A write after the build reaches the members index through the watched filter.
    ASSERT_TRUE(s.db->add_resource_opts(make(Item{"/r0", {{prop("kind"), Value::string("x")}, {prop("rank"), Value::integer(0)}}}),
                                        false, true, true));
    r = s.db->query(sorted_kind(s));
    ASSERT_TRUE(r) << r.error().message;
    // The rank of 0 puts the new member first. The log shows no second build, so it was the write
    // that added the entry.
    EXPECT_EQ(paths_of(*s.db, r->subjects), (std::vector<std::string>{"/r0", "/r1", "/r2", "/r3"}));
    EXPECT_EQ(log.count("Building query index"), 1);
}

// Reading a built index is a read: it answers while a write holds the
// writer. A first build reads its candidates beside the running write and
// waits for the writer only to write its entries; a write that went through
// while it read makes it read again, so the member that write added is in
// the index.
TEST(DbIndexedQuery, ReadsAnswerBesideAWriteAndABuildWaitsForItOnlyToWrite) {
    using namespace std::chrono_literals;
    FileStore s(local_base);
    seed_ranks(s);
    // Builds the index beforehand. A first build would need the writer and could not answer while
    // the turn below is held.
    ASSERT_TRUE(s.db->query(sorted_kind(s)));
    {
        // Futures before the turn: on a failure the turn goes first, so no thread is left waiting for it.
        std::future<Result<QueryResult>> read;
        std::optional<WriteLane::Turn> held(s.db->write_turn());
        read = std::async(std::launch::async, [&] { return s.db->query(sorted_kind(s)); });
        // The bounded wait turns a read that blocks into a failed check instead of a test that
        // hangs.
        ASSERT_EQ(read.wait_for(10s), std::future_status::ready) << "a read of a built index waited for the write";
        auto r = read.get();
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(r->count, 3u);
    }

    Query fresh = sorted_kind(s);
    // Another value makes another filter, which has no index yet even though the one for "x" is
    // built.
    fresh.value = Value::string("y");
    // Noted before the build starts, so that a higher number later proves that candidates were
    // read while the turn was still held.
    const std::uint64_t loads = s.db->resource_loads();
    std::future<Result<QueryResult>> build;
    std::optional<WriteLane::Turn> held(s.db->write_turn());
    build = std::async(std::launch::async, [&] { return s.db->query(fresh); });
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (s.db->writers() < 2 && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
    // One is the turn held here, the other the build waiting for its own. By then the build has
    // done its first read, so the write below is certain to fall between its read and its write.
    ASSERT_EQ(s.db->writers(), 2u) << "the build did not ask for the turn";
    EXPECT_GT(s.db->resource_loads(), loads) << "the build read no candidate before it asked for the turn";
    // Written in the held turn: after the build's first read, before its write.
    ASSERT_TRUE(s.db->add_resource_opts(
        make(Item{"/ry5", {{prop("kind"), Value::string("y")}, {prop("rank"), Value::integer(5)}}}), false, true, true));
    // Lets the build go on. What it read at first lacks /ry5, so it has to notice the write and
    // read again before it stores its entries.
    held.reset();
    ASSERT_EQ(build.wait_for(10s), std::future_status::ready);
    auto built = build.get();
    ASSERT_TRUE(built) << built.error().message;
    EXPECT_EQ(paths_of(*s.db, built->subjects), (std::vector<std::string>{"/ry", "/ry5"}));

    // The index keeps the member once the build is over.
    auto again = s.db->query(fresh);
    // The second query reads the finished index, so /ry5 must have been stored there and not
    // merely added to the first answer.
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(paths_of(*s.db, again->subjects), (std::vector<std::string>{"/ry", "/ry5"}));
}

// Off the page the indexed path counts a member from its key, external or
// not; inside the page an external member that was not asked for is neither
// listed nor counted.
TEST(DbIndexedQuery, ExternalMembersOffThePageAreCounted) {
    FileStore s(local_base);
    seed_ranks(s);
    Resource far("https://far.example/theirs");
    ASSERT_TRUE(far.set(prop("kind"), Value::string("x")));
    // The lowest rank, so the far member is first when ascending and last when descending.
    ASSERT_TRUE(far.set(prop("rank"), Value::integer(0)));
    put_indexed(*s.db, far);
    struct Case {
        bool desc;
        bool external;
        std::uint64_t offset;
        std::optional<std::uint64_t> limit;
        std::vector<std::string> page;
        std::uint64_t count;
    };
    // Ascending: the far member, /r1, /r2, /r3.
    for (const Case& c : std::vector<Case>{{false, false, 0, {}, {"/r1", "/r2", "/r3"}, 3},
                                           {false, false, 1, 10, {"/r1", "/r2", "/r3"}, 4},
                                           {true, false, 0, 2, {"/r3", "/r2"}, 4},
                                           {true, false, 0, 4, {"/r3", "/r2", "/r1"}, 3},
                                           {false, true, 0, {}, {"/theirs", "/r1", "/r2", "/r3"}, 4}}) {
        // Ascending with offset 1, the far member is skipped and counted by its key: 1 + 3 = 4.
        // With offset 0 it falls on the page and is dropped, which leaves 3. Descending with limit
        // 2, it lies behind the page and counts, giving 4; with limit 4 the page reaches it and
        // the count is 3 again.
        Query q = sorted_kind(s);
        q.sort_desc = c.desc;
        q.include_external = c.external;
        q.offset = c.offset;
        q.limit = c.limit;
        SCOPED_TRACE(testing::Message() << "desc " << c.desc << " external " << c.external << " offset " << c.offset);
        auto r = s.db->query(q);
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(paths_of(*s.db, r->subjects), c.page);
        EXPECT_EQ(r->count, c.count);
    }
}

TEST(DbWatchedQueries, StoredOnceAndReloadedAfterARestart) {
    FileStore s(local_base);
    QueryFilter filter{{PropVal{prop("kind"), Value::string("x"), FilterOperator::Equal}}, prop("rank"),
                       s.db->parse_subject(local_base)};
    // Names no property, so a change to any property may concern it. It is therefore expected
    // under every key looked up for its drive below.
    QueryFilter by_value{{PropVal{std::nullopt, Value::string("x"), FilterOperator::Equal}}, std::nullopt,
                         s.db->parse_subject(local_base)};
    ASSERT_TRUE(s.db->register_watched_query(filter));
    ASSERT_TRUE(s.db->register_watched_query(filter));
    ASSERT_TRUE(s.db->register_watched_query(by_value));
    // Three registrations but two entries, as the repeated filter falls on the one already stored.
    EXPECT_EQ(s.file->count_entries(id(StorageTable::watched_queries_v5)).value(), 2u);
    const std::string drive = s.db->parse_subject(local_base).fmt();
    EXPECT_EQ(s.db->watched_queries_for_key(drive, prop("kind")).size(), 2u);
    EXPECT_EQ(s.db->watched_queries_for_key(drive, prop("rank")).size(), 2u) << "found under its sort property";
    EXPECT_EQ(s.db->watched_queries_for_key(drive, prop("other")).size(), 1u) << "the value-only filter meets all";
    EXPECT_TRUE(s.db->watched_queries_for_key("https://unknown.example", prop("kind")).empty());

    // A stored key that does not decode as a filter. Loading has to pass over it and still take in
    // the two good ones.
    ASSERT_TRUE(s.file->put(id(StorageTable::watched_queries_v5), Bytes{0xFF, 0x01}, Bytes{}));
    s.reopen();
    // Reopening alone does not load the filters; the lookup answers from memory, which stays empty
    // until populate_watched_queries_cache has run.
    EXPECT_TRUE(s.db->scan_watched_queries(prop("kind")).empty());
    Capture log;
    s.db->populate_watched_queries_cache();
    EXPECT_EQ(log.count("populate_watched_queries_cache: skipping undecodable entry (2 bytes): "), 1);
    EXPECT_EQ(s.db->scan_watched_queries(prop("kind")).size(), 2u);
    // Compares the whole filter after its way through the file, not just the property it was found
    // under.
    EXPECT_EQ(*s.db->scan_watched_queries(prop("rank")).front(), filter);
}

// When the store cannot say whether a filter is watched already, it counts
// as not watched: the indexed query goes on and its filter is stored and kept
// current. Only a failed insert fails the registration, and the query with it.
TEST(DbWatchedQueries, AFailedQuestionCountsAsNotRegistered) {
    // Passes everything on to the real file except for the two calls on the watched queries table,
    // each of which can be made to fail on its own. The rest of the query thus works on real data.
    struct Refusing final : ForwardingBackend {
        using ForwardingBackend::ForwardingBackend;
        std::atomic<bool> question_fails{true};
        bool insert_fails = false;
        Result<bool> contains_key(std::uint8_t table, const Bytes& key) const override {
            if (table == id(StorageTable::watched_queries_v5) && question_fails) return fail("the disk said no");
            return inner_->contains_key(table, key);
        }
        Result<void> put(std::uint8_t table, const Bytes& key, const Bytes& value) override {
            if (table == id(StorageTable::watched_queries_v5) && insert_fails) return fail("the disk is full");
            return inner_->put(table, key, value);
        }
    };
    for (bool insert_fails : {false, true}) {
        SCOPED_TRACE(insert_fails ? "the insert fails" : "only the question fails");
        FileStore s(local_base);
        seed_ranks(s);
        auto backend = std::make_shared<Refusing>(s.file);
        backend->insert_fails = insert_fails;
        // A second Db over the same file, with the refusing backend in between. The test can then
        // look at s.file directly to see what was really stored.
        Db db(s.dir.path(), backend, local_base);
        const std::string drive = db.parse_subject(local_base).fmt();
        auto r = db.query(sorted_kind(s));
        if (insert_fails) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().message, "the disk is full");
            // After a failed insert the filter must not be kept in memory either, or the Db would
            // treat a filter as watched that is not in the file.
            EXPECT_TRUE(db.watched_queries_for_key(drive, prop("kind")).empty());
            continue;
        }
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(paths_of(db, r->subjects), (std::vector<std::string>{"/r1", "/r2", "/r3"}));
        // The question failed, yet the filter was stored, and stored once.
        EXPECT_EQ(s.file->count_entries(id(StorageTable::watched_queries_v5)).value(), 1u);
        EXPECT_EQ(db.watched_queries_for_key(drive, prop("kind")).size(), 1u);

        // Watched: a later write reaches the members index, read without another build.
        backend->question_fails = false;
        // Set up after the first build, so a count of 0 below means that the later query built
        // nothing and /r0 reached the index by the write itself.
        Capture log;
        ASSERT_TRUE(db.add_resource_opts(
            make(Item{"/r0", {{prop("kind"), Value::string("x")}, {prop("rank"), Value::integer(0)}}}), false, true, true));
        r = db.query(sorted_kind(s));
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(paths_of(db, r->subjects), (std::vector<std::string>{"/r0", "/r1", "/r2", "/r3"}));
        EXPECT_EQ(log.count("Building query index"), 0);
    }
}
