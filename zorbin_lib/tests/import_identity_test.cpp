/*
 * Exercises how an imported record is recognised by its parent and localId, how several copies are
 * settled by a stored resolution, and how a changed baseline or link review is accepted or
 * refused. Small builders make the records and the JSON they carry; lookup tests put them in a
 * fresh MemoryStore, while the review checks get an earlier and a later record as arguments.
 * message_of turns a result into one string, so accepted and refused cases are compared alike and
 * the exact error texts are held fixed.
 */
#include "velvary/zorbin/import_identity.hpp"

#include <gtest/gtest.h>

#include "velvary/zorbin/memory_store.hpp"
#include "velvary/zorbin/parent_chain.hpp"

namespace velvary::zorbin {
namespace {

json::Value js(std::string_view text) { return json::parse(text).value(); }

const std::string kTitle = "https://example.test/props/title";
const std::string kLink = "https://example.test/props/link";

// The results of set are discarded, so a refused property would show up in a later expectation and
// not here. The shared title leaves subject, parent and localId as the differences between two
// records.
Resource imported(std::string subject, std::string parent, std::string local_id) {
    Resource r(subject);
    (void)r.set(property_url("parent"), Value::zorbin_url(Subject::parse(parent)));
    (void)r.set(property_url("localId"), Value::string(local_id));
    (void)r.set(kTitle, Value::string("same"));
    return r;
}

std::string message_of(const auto& result) { return result ? std::string("<ok>") : result.error().message; }

TEST(ImportIdentity, SingleCopyIsFoundUnlessItsResolutionIsInvalid) {
    MemoryStore store;
    ASSERT_TRUE(store.add_resource(Resource("https://example.test/importer")));
    ASSERT_TRUE(store.add_resource(imported("https://example.test/a", "https://example.test/importer", "x")));
    Subject parent = Subject::parse("https://example.test/importer");
    // The last argument makes no difference here because the importer is the direct parent; the
    // loop test uses true to reach a parent's parent.
    EXPECT_EQ(find_by_local_id(store, "x", parent, false).value(), "https://example.test/a");
    EXPECT_EQ(find_by_local_id(store, "x", parent, true).value(), "https://example.test/a");
    EXPECT_EQ(find_by_local_id(store, "y", parent, true).value(), std::nullopt);
    EXPECT_EQ(find_by_local_id(store, "x", Subject::parse("https://example.test/other"), false).value(), std::nullopt);

    // Same subject, parent and localId, now with a resolution of version 2, where the valid ones
    // below carry 1, and with no other members. The lookup must not fall back to the one copy it
    // has.
    Resource bad = imported("https://example.test/a", "https://example.test/importer", "x");
    (void)bad.set(property_url("importResolution"), Value::json_value(js(R"({"version":2})")));
    ASSERT_TRUE(store.add_resource(bad));
    EXPECT_EQ(message_of(find_by_local_id(store, "x", parent, false)),
              "Ambiguous import identity: review all copies again before importing");
}

// Records whose parents go round in a loop: the walk up ends, answering
// false for a subject off the loop and true for one on it, and a search
// under another parent finds nothing rather than failing.
TEST(ImportIdentity, AParentLoopOfAnyLengthEndsTheWalk) {
    for (int length : {1, 2, 3}) {
        SCOPED_TRACE(length);
        MemoryStore store;
        auto at = [](int i) { return "https://example.test/loop" + std::to_string(i); };
        std::vector<Resource> loop;
        for (int i = 0; i < length; ++i) {
            // The modulo closes the loop: with length 3 the parents run from loop0 to loop1, loop1
            // to loop2 and loop2 back to loop0.
            loop.push_back(imported(at(i), at((i + 1) % length), "x" + std::to_string(i)));
            ASSERT_TRUE(store.add_resource(loop.back()));
        }
        EXPECT_FALSE(has_ancestor(loop[0], store, "https://example.test/nowhere"));
        // A record naming itself has no parent to stand on; a longer loop holds every other member.
        EXPECT_EQ(has_ancestor(loop[0], store, at(length - 1)), length > 1);
        EXPECT_EQ(find_by_local_id(store, "x0", Subject::parse("https://example.test/nowhere"), true).value(),
                  std::nullopt);
        // With length 2 the last member is the direct parent of loop0, with length 3 it is the
        // parent's parent, so the search has to climb more than one step. Length 1 is left out
        // because a record does not count as its own ancestor.
        if (length > 1) {
            EXPECT_EQ(find_by_local_id(store, "x0", Subject::parse(at(length - 1)), true).value(), at(0));
        }
    }
}

// supersedes is JSON text such as ["rb"] and gets parsed, while canonical and id are taken as
// plain strings. members maps a subject to the comparable form expected of that copy.
json::Value resolution(const std::string& canonical, const json::Value& members, std::string supersedes, std::string id) {
    json::Object o;
    o.emplace_back("version", json::Value(1));
    o.emplace_back("canonical", json::Value(canonical));
    o.emplace_back("members", members);
    o.emplace_back("supersedes", js(supersedes));
    o.emplace_back("id", json::Value(id));
    return json::Value(std::move(o));
}

TEST(ImportIdentity, ResolutionPicksTheOneValidCanonicalCopy) {
    Resource a = imported("https://example.test/a", "https://example.test/p", "x");
    Resource b = imported("https://example.test/b", "https://example.test/p", "x");
    // The comparable form ignores lastCommit and @id.
    (void)b.set(property_url("lastCommit"), Value::zorbin_url(Subject::parse("zorbin:commit:1")));
    // Entries go in by position, a at 0 and b at 1, and the updates further down rely on that. The
    // canonical copy's own entry may stay an empty object here.
    json::Object members;
    members.emplace_back("https://example.test/a", json::Value(json::Object{}));
    // Computed from a fresh b without lastCommit, while the b under test has one; the entry must
    // match all the same.
    members.emplace_back("https://example.test/b", import_comparable_json(imported("https://example.test/b", "https://example.test/p", "x")).value());
    (void)a.set(property_url("importResolution"),
                Value::json_value(resolution("https://example.test/a", json::Value(members), "[]", "ra")));
    EXPECT_EQ(import_resolution_of({a, b}).value(), "https://example.test/a");

    // Both claim to be canonical and supersede each other: ambiguous.
    json::Object members_b;
    members_b.emplace_back("https://example.test/a", import_comparable_json(a).value());
    members_b.emplace_back("https://example.test/b", json::Value(json::Object{}));
    (void)a.set(property_url("importResolution"),
                Value::json_value(resolution("https://example.test/a", json::Value(members), R"(["rb"])", "ra")));
    members_b[0].second = import_comparable_json(a).value();
    (void)b.set(property_url("importResolution"),
                Value::json_value(resolution("https://example.test/b", json::Value(members_b), R"(["ra"])", "rb")));
    // a's members entry for b no longer matches b's comparable form (b now has a resolution, which is dropped, but
    // its lastCommit is dropped as well), so recompute it.
    members[1].second = import_comparable_json(b).value();
    (void)a.set(property_url("importResolution"),
                Value::json_value(resolution("https://example.test/a", json::Value(members), R"(["rb"])", "ra")));
    // A resolution holds its own copy of the members, so changing an entry does not reach one that
    // is already stored. That is why the resolution is set again after each change.
    members_b[0].second = import_comparable_json(a).value();
    (void)b.set(property_url("importResolution"),
                Value::json_value(resolution("https://example.test/b", json::Value(members_b), R"(["ra"])", "rb")));
    // Resolution ra supersedes rb and rb supersedes ra, so neither outranks the other and no
    // canonical copy is chosen.
    EXPECT_EQ(message_of(import_resolution_of({a, b})),
              "Ambiguous import identity: review all copies again before importing");
    EXPECT_EQ(import_resolution_of({}).value(), std::nullopt);
}

TEST(ImportIdentity, LocalIdAndParent) {
    Resource r = imported("https://example.test/a", "https://example.test/p", "x");
    auto pair = r.local_id_and_parent();
    ASSERT_TRUE(pair);
    EXPECT_EQ(pair->first.fmt(), "https://example.test/p");
    EXPECT_EQ(pair->second, "x");
    (void)r.set(property_url("localId"), Value::integer(3));
    EXPECT_FALSE(r.local_id_and_parent());
    // Both properties are set, so it is the zorbin:commit: subject that rules this record out as
    // an import.
    Resource commit = imported("zorbin:commit:abc", "https://example.test/p", "x");
    EXPECT_FALSE(commit.local_id_and_parent());
    Resource orphan("https://example.test/o");
    (void)orphan.set(property_url("localId"), Value::string("x"));
    EXPECT_FALSE(orphan.local_id_and_parent());
}

// ------------------------------------------------------------------ baseline

Resource with_baseline(PropVals values, std::string baseline) {
    Resource r = Resource::from_propvals(Subject::parse("https://example.test/r"), std::move(values));
    (void)r.set(property_url("importBaseline"), Value::json_value(js(baseline)));
    return r;
}

TEST(ImportReview, Baselines) {
    // An empty before_values means there is no earlier record and the check gets a null pointer;
    // an empty before_baseline means the earlier record exists but has no importBaseline. want is
    // compared with the text from message_of.
    struct Case {
        std::string name;
        std::optional<PropVals> before_values;
        std::optional<std::string> before_baseline;
        PropVals after_values;
        std::string after_baseline;
        std::string want;
    };
    const std::string t = kTitle;
    auto title = [&](std::string v) { return PropVals{{t, Value::string(v)}}; };
    const std::string src_a = R"({"https://example.test/props/title":"a"})";
    const std::string src_b = R"({"https://example.test/props/title":"b"})";
    // In the untouched row the earlier title a equals previous a, so taking b is allowed; with
    // mine in its place the same change conflicts. A resolution lifts the conflict when its
    // recorded value equals the current title: mine against mine passes with choice local, mine
    // against newer is stale. A float 1.5 against the string "1.5" shows that equal text is not
    // enough. In the last row the baseline does not change, so the title may move from x to
    // anything.
    const Case cases[] = {
        {"first import", std::nullopt, std::nullopt, title("a"), R"({"values":)" + src_a + R"(,"previous":{}})", "<ok>"},
        {"first import, previous missing", std::nullopt, std::nullopt, title("a"), R"({"values":)" + src_a + "}",
         "Import preview is stale; preview this source again before applying"},
        {"no values", std::nullopt, std::nullopt, title("a"), R"({"previous":{}})", "Import baseline needs source values"},
        {"reserved key", std::nullopt, std::nullopt, title("a"),
         R"({"values":{"https://zorbin.example/properties/parent":"x"},"previous":{}})",
         "Import source values cannot contain identity or baseline fields"},
        {"number kind changed", std::nullopt, std::nullopt, PropVals{{t, Value::floating(1.5)}},
         R"({"values":{"https://example.test/props/title":"1.5"},"previous":{}})",
         "Imported value did not preserve its source datatype"},
        {"untouched takes source", title("a"), R"({"values":)" + src_a + R"(,"previous":{}})", title("b"),
         R"({"values":)" + src_b + R"(,"previous":)" + src_a + "}", "<ok>"},
        {"local edit conflicts", title("mine"), R"({"values":)" + src_a + R"(,"previous":{}})", title("b"),
         R"({"values":)" + src_b + R"(,"previous":)" + src_a + "}",
         "Import conflicts with a local edit; preview again and resolve the conflict"},
        {"decision local keeps edit", title("mine"), R"({"values":)" + src_a + R"(,"previous":{}})", title("mine"),
         R"({"values":)" + src_b + R"(,"previous":)" + src_a +
             R"(,"resolution":{"https://example.test/props/title":{"present":true,"value":"mine","choice":"local"}}})",
         "<ok>"},
        {"decision stale", title("newer"), R"({"values":)" + src_a + R"(,"previous":{}})", title("newer"),
         R"({"values":)" + src_b + R"(,"previous":)" + src_a +
             R"(,"resolution":{"https://example.test/props/title":{"present":true,"value":"mine","choice":"local"}}})",
         "Import resolution is stale; review the current value again"},
        {"decision source not followed", title("mine"), R"({"values":)" + src_a + R"(,"previous":{}})", title("mine"),
         R"({"values":)" + src_b + R"(,"previous":)" + src_a +
             R"(,"resolution":{"https://example.test/props/title":{"present":true,"value":"mine","choice":"source"}}})",
         "Import resolution does not match the reviewed choice"},
        {"adoption without baseline", title("x"), std::nullopt, title("b"),
         R"({"values":)" + src_b + R"(,"previous":{}})",
         "Existing import has no baseline; local values must be reviewed before adoption"},
        {"unchanged baseline passes", title("x"), R"({"values":)" + src_a + R"(,"previous":{}})", title("anything"),
         R"({"values":)" + src_a + R"(,"previous":{}})", "<ok>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<Resource> before;
        if (c.before_values) {
            before = Resource::from_propvals(Subject::parse("https://example.test/r"), *c.before_values);
            if (c.before_baseline) (void)before->set(property_url("importBaseline"), Value::json_value(js(*c.before_baseline)));
        }
        Resource after = with_baseline(c.after_values, c.after_baseline);
        EXPECT_EQ(message_of(check_import_review(before ? &*before : nullptr, after)), c.want);
    }
    Resource plain("https://example.test/r");
    EXPECT_TRUE(check_import_review(nullptr, plain));
}

// ------------------------------------------------------------------ link review

json::Value link_review(std::size_t n, std::string property, std::string before, std::string after) {
    json::Array changes;
    for (std::size_t i = 0; i < n; ++i) {
        json::Object c;
        // The first change names the property itself and later ones get their index appended, so a
        // long list has no duplicates and is not refused for that.
        c.emplace_back("property", json::Value(i == 0 ? property : property + std::to_string(i)));
        c.emplace_back("before", js(before));
        c.emplace_back("after", js(after));
        changes.emplace_back(std::move(c));
    }
    return json::Value(json::Object{{"id", json::Value("review-1")}, {"changes", json::Value(std::move(changes))}});
}

TEST(ImportReview, LinkReviews) {
    Resource before("https://example.test/r");
    (void)before.set(kLink, Value::zorbin_url(Subject::parse("https://example.test/old")));
    (void)before.set(kTitle, Value::string("t"));
    Resource after = before;
    (void)after.set(kLink, Value::zorbin_url(Subject::parse("https://example.test/new")));

    // Works on a copy of after, so the review from one call is gone in the next. With use_before
    // false the check gets a null pointer, meaning no earlier record.
    auto run = [&](json::Value review, const Resource* b = nullptr, bool use_before = true) {
        Resource a = after;
        (void)a.set(property_url("importReferenceReview"), Value::json_value(std::move(review)));
        return message_of(check_link_review(use_before ? (b ? b : &before) : nullptr, a));
    };
    // The reviewed before must match the link in the earlier record, and the reviewed after the
    // link in the new one. The next two cases break one side each.
    EXPECT_EQ(run(link_review(1, kLink, R"("https://example.test/old")", R"("https://example.test/new")")), "<ok>");
    EXPECT_EQ(run(link_review(1, kLink, R"("https://example.test/gone")", R"("https://example.test/new")")),
              "Link review is stale; review the current links again");
    EXPECT_EQ(run(link_review(1, kLink, R"("https://example.test/old")", R"("https://example.test/other")")),
              "Link update does not match the reviewed value");
    EXPECT_EQ(run(link_review(0, kLink, "1", "1")), "Review between one and 100 link fields");
    EXPECT_EQ(run(link_review(101, kLink, "1", "1")), "Review between one and 100 link fields");
    // 100 changes get examined: the second names a property the resource lacks.
    EXPECT_EQ(run(link_review(100, kLink, R"("https://example.test/old")", R"("https://example.test/new")")),
              "Property https://example.test/props/link1 for resource https://example.test/r not found");
    EXPECT_EQ(run(link_review(1, property_url("parent"), "1", "1")), "Protected or duplicate link field");
    // The title has the same value in the review and in both records, so the refusal rests on its
    // kind: a string, not a link.
    EXPECT_EQ(run(link_review(1, kTitle, R"("t")", R"("t")")), "Only typed links can be rewritten");
    EXPECT_EQ(run(link_review(1, kLink, "1", "1"), nullptr, false), "Link review requires an existing record");
    // An empty list is refused too, as the count case shows, so the missing ID must be noticed
    // before the count.
    EXPECT_EQ(run(json::Value(json::Object{{"changes", json::Value(json::Array{})}})), "Link review needs an ID");
    EXPECT_EQ(run(json::Value(json::Object{{"id", json::Value("r")}})), "Link review needs changes");

    json::Value twice = link_review(1, kLink, R"("https://example.test/old")", R"("https://example.test/new")");
    twice.as_object()[1].second.as_array().push_back(twice.as_object()[1].second.as_array()[0]);
    EXPECT_EQ(run(twice), "Protected or duplicate link field");

    // A URL turned into an array is no rewrite of the same kind.
    Resource array_after = after;
    ResourceArray items;
    items.push_back(SubResource::subject(Subject::parse("https://example.test/new")));
    (void)array_after.set(kLink, Value::resource_array(items));
    (void)array_after.set(property_url("importReferenceReview"),
                          Value::json_value(link_review(1, kLink, R"("https://example.test/old")", "[]")));
    EXPECT_EQ(message_of(check_link_review(&before, array_after)), "Only typed links can be rewritten");

    // An unchanged review is not looked at again.
    Resource reviewed = after;
    (void)reviewed.set(property_url("importReferenceReview"), Value::json_value(link_review(0, kLink, "1", "1")));
    Resource later = reviewed;
    (void)later.set(kTitle, Value::string("edited"));
    // The review holds zero changes and would be refused if it were new, so success shows it was
    // skipped. The edited title makes sure the two records are not simply equal.
    EXPECT_TRUE(check_link_review(&reviewed, later));
    Resource not_json = after;
    (void)not_json.set(property_url("importReferenceReview"), Value::string("{}"));
    // The text {} would parse as JSON, but it is stored as a string value, and the kind of the
    // value is what counts.
    EXPECT_EQ(message_of(check_link_review(&before, not_json)), "Link review must be JSON");
}

}  // namespace
}  // namespace velvary::zorbin
