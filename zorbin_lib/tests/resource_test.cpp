/*
 * Checks that a Resource keeps its data in step across three places: the property map, the pending
 * commit builder, and a CRDT document that exists only once something has needed it. Most tests
 * change a resource with set, push or remove_propval and then read those places back, through one
 * helper that reads the document and another that builds isA lists. A recurring rule is that a
 * commit, recognised by class or by subject, gets no document, while a plain set on another
 * resource creates one. The last test covers the commit builder alone.
 */
#include "velvary/zorbin/resource.hpp"

#include <gtest/gtest.h>

#include "velvary/zorbin/crdt/resource_document.hpp"
#include "velvary/zorbin/lens.hpp"

namespace velvary::zorbin {
namespace {

// Turns each short name into a full class URL and keeps order and duplicates, so the result has
// the same shape as an isA value with several classes.
Value classes(std::initializer_list<std::string_view> names) {
    ResourceArray items;
    for (auto name : names) items.push_back(SubResource::subject(Subject::parse(class_url(name))));
    return Value::resource_array(std::move(items));
}

// Gives nullopt both when there is no document and when the document lacks the property. A test
// that must tell the two apart has to check crdt_doc() as well.
std::optional<std::string> doc_value(const Resource& r, std::string_view property) {
    if (!r.crdt_doc()) return std::nullopt;
    return read_crdt_property(*r.crdt_doc(), property);
}

TEST(Resource, GetIsExact) {
    Resource r("zorbin:abc");
    ASSERT_TRUE(r.set(property_url("name"), Value::string("n")));
    EXPECT_EQ(r.get(property_url("name")).value(), Value::string("n"));
    auto missing = r.get("did:qv:x");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "Property did:qv:x for resource zorbin:abc not found");
    // Property keys are matched as text. A value stored under zorbin:p is not found under
    // did:qv:p, even though the search tests show that subjects with these two prefixes share one
    // canonical form.
    ASSERT_TRUE(r.set("zorbin:p", Value::integer(1)));
    EXPECT_FALSE(r.get("did:qv:p"));
}

TEST(Resource, VersionedSetsWriteTheDocument) {
    Resource r("https://h.example/a");
    // A new resource starts without a document; the first versioned set creates it.
    EXPECT_FALSE(r.crdt_doc());
    ASSERT_TRUE(r.set(property_url("name"), Value::string("first")));
    ASSERT_TRUE(r.crdt_doc());
    EXPECT_EQ(doc_value(r, property_url("name")), "first");
    EXPECT_EQ(r.commit_builder().set.at(property_url("name")), Value::string("first"));
    ASSERT_TRUE(r.set(property_url("name"), Value::string("second")));
    EXPECT_EQ(doc_value(r, property_url("name")), "second");
    // Two sets of one property leave a single pending entry with the last value. The commit
    // carries the end state and not the steps that led to it.
    EXPECT_EQ(r.commit_builder().set.size(), 1u);
    EXPECT_EQ(r.commit_builder().set.at(property_url("name")), Value::string("second"));
}

// Values passed to from_propvals count as already stored, so the builder starts empty but already
// carries the right subject.
TEST(Resource, ValuesThatArriveWithTheMapAreNotPending) {
    Resource r = Resource::from_propvals(Subject::parse("https://h.example/a"), {{property_url("name"), Value::string("x")}});
    EXPECT_TRUE(r.commit_builder().set.empty());
    EXPECT_EQ(r.commit_builder().subject, r.subject());
    // The first versioned set builds the document from the values already held.
    ASSERT_TRUE(r.set(property_url("description"), Value::string("d")));
    EXPECT_EQ(doc_value(r, property_url("name")), "x");
    // Only description is pending. Copying name into the new document must not mark it as changed,
    // or the next commit would repeat values that were already there.
    EXPECT_EQ(r.commit_builder().set.size(), 1u);
}

TEST(Resource, CommitsStayPlain) {
    Resource fresh("https://h.example/c");
    // The resource has no classes yet, so the check has to look at the incoming isA value. Looking
    // only at the stored values would miss the Commit class and create a document.
    ASSERT_TRUE(fresh.set(property_url("isA"), classes({"Commit"})));
    EXPECT_FALSE(fresh.crdt_doc());
    EXPECT_TRUE(fresh.is_commit());
    ASSERT_TRUE(fresh.set(property_url("signature"), Value::string("s")));
    EXPECT_FALSE(fresh.crdt_doc());

    // Here the subject alone makes the commit, so setting isA to another class does not turn it
    // into a versioned resource.
    for (std::string_view subject : {"zorbin:commit:abc", "did:qv:commit:abc"}) {
        Resource by_subject(subject);
        EXPECT_TRUE(by_subject.is_commit()) << subject;
        ASSERT_TRUE(by_subject.set(property_url("isA"), classes({"Agent"})));
        EXPECT_FALSE(by_subject.crdt_doc()) << subject;
    }

    // The new isA decides: dropping the Commit class makes the set versioned.
    Resource stored = Resource::from_propvals(Subject::parse("https://h.example/c"),
                                              {{property_url("isA"), classes({"Commit"})}});
    ASSERT_TRUE(stored.set(property_url("isA"), classes({"Agent"})));
    EXPECT_TRUE(stored.crdt_doc());
    EXPECT_FALSE(stored.is_commit());
}

TEST(Resource, OneRuleSaysWhatIsACommit) {
    // isA as one link, as a list, with other classes; and subjects of each kind.
    struct Case {
        const char* name;
        std::string subject;
        // Empty means the resource gets no isA property at all, which differs from an isA that
        // holds something other than links.
        std::optional<Value> is_a;
        bool commit;
    };
    const Case cases[] = {
        {"a single link to Commit", "https://h.example/c", Value::zorbin_url(Subject::parse(class_url("Commit"))), true},
        {"a list holding Commit", "https://h.example/c", classes({"Agent", "Commit"}), true},
        {"a single link to another class", "https://h.example/c", Value::zorbin_url(Subject::parse(class_url("Agent"))),
         false},
        {"no classes", "https://h.example/c", std::nullopt, false},
        {"a text that is no link", "https://h.example/c", Value::integer(3), false},
        {"a zorbin: commit subject", "zorbin:commit:abc", std::nullopt, true},
        {"a did:qv: commit subject", "did:qv:commit:abc", std::nullopt, true},
    };
    for (const auto& c : cases) {
        PropVals values;
        if (c.is_a) values.emplace(property_url("isA"), *c.is_a);
        Resource r = Resource::from_propvals(Subject::parse(c.subject), values);
        // The member and the free function must agree on every row, since callers may hold only a
        // subject and a property map.
        EXPECT_EQ(r.is_commit(), c.commit) << c.name;
        EXPECT_EQ(resource_is_commit(r.subject(), r.propvals()), c.commit) << c.name;
        // And a commit gets no document when a value is set on it.
        Resource fresh(c.subject);
        // isA goes in before name. With name first, a row that is a commit only by its class would
        // not yet be one, and that set would create a document.
        if (c.is_a) ASSERT_TRUE(fresh.set(property_url("isA"), *c.is_a)) << c.name;
        ASSERT_TRUE(fresh.set(property_url("name"), Value::string("n"))) << c.name;
        EXPECT_EQ(fresh.crdt_doc().has_value(), !c.commit) << c.name;
    }
}

// The drive query in a subject is text chosen by whoever wrote the link, so get_drive ignores it
// and answers only after the drive property is set.
TEST(Resource, ADriveHintInTheSubjectIsNoDrive) {
    Resource hinted("zorbin:abc?drive=zorbin:someone-elses");
    EXPECT_FALSE(hinted.get_drive());
    ASSERT_TRUE(hinted.set(property_url("drive"), Value::zorbin_url(Subject::parse("zorbin:mine"))));
    ASSERT_TRUE(hinted.get_drive());
    EXPECT_EQ(hinted.get_drive()->fmt(), "zorbin:mine");
}

TEST(Resource, Push) {
    Resource r("https://h.example/a");
    ASSERT_TRUE(r.push(property_url("read"), Subject::parse("https://h.example/x"), false));
    EXPECT_EQ(r.get(property_url("read"))->get<Value::Kind::ResourceArray>().size(), 1u);
    // The document is not loaded by a push.
    EXPECT_FALSE(r.crdt_doc());

    // Starts from an empty builder, so the emptiness check after the next push speaks for that
    // push alone.
    r.reset_commit_builder();
    // With the last argument true, a value already in the array is skipped and nothing becomes
    // pending. With false it is appended again, so the array grows from 1 to 2 entries.
    ASSERT_TRUE(r.push(property_url("read"), Subject::parse("https://h.example/x"), true));
    EXPECT_TRUE(r.commit_builder().set.empty());
    EXPECT_EQ(r.get(property_url("read"))->get<Value::Kind::ResourceArray>().size(), 1u);
    ASSERT_TRUE(r.push(property_url("read"), Subject::parse("https://h.example/x"), false));
    EXPECT_EQ(r.get(property_url("read"))->get<Value::Kind::ResourceArray>().size(), 2u);
    EXPECT_EQ(r.commit_builder().set.count(property_url("read")), 1u);

    // With a loaded document the array goes there too.
    ASSERT_TRUE(r.set(property_url("name"), Value::string("n")));
    ASSERT_TRUE(r.push(property_url("write"), SubResource::nested({{property_url("name"), Value::string("i")}}), false));
    EXPECT_TRUE(propvals_from_crdt_doc(*r.crdt_doc()).contains(property_url("write")));

    ASSERT_TRUE(r.set(property_url("name"), Value::string("text")));
    // Pushing onto a text value fails and leaves the text in place; it is not converted into an
    // array.
    auto wrong = r.push(property_url("name"), Subject::parse("https://h.example/y"), false);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().message, "Wrong datatype, expected ResourceArray");
    EXPECT_EQ(r.get(property_url("name")).value(), Value::string("text"));
}

TEST(Resource, ClassesAndDrive) {
    Resource r("https://h.example/d");
    EXPECT_TRUE(r.get_classes().empty());
    EXPECT_FALSE(r.get_drive());
    ASSERT_TRUE(r.set_class(class_url("Drive")));
    EXPECT_EQ(r.get_classes(), std::vector<std::string>{class_url("Drive")});
    ASSERT_TRUE(r.get_drive());
    // A resource of class Drive without a drive property is its own drive. Once the property is
    // set, it wins over the class.
    EXPECT_EQ(r.get_drive()->fmt(), "https://h.example/d");
    ASSERT_TRUE(r.set(property_url("drive"), Value::zorbin_url(Subject::parse("https://h.example/other"))));
    EXPECT_EQ(r.get_drive()->fmt(), "https://h.example/other");
    // set_class replaces every earlier class.
    ASSERT_TRUE(r.set_class(class_url("Agent")));
    EXPECT_EQ(r.get_classes(), std::vector<std::string>{class_url("Agent")});
}

// The pending builder has its own copy of the subject, so both must change together, or the commit
// would be made for the old address. The document is kept, with its values.
TEST(Resource, SetSubjectMovesThePendingCommit) {
    Resource r("https://h.example/a");
    ASSERT_TRUE(r.set(property_url("name"), Value::string("n")));
    r.set_subject("https://h.example/b");
    EXPECT_EQ(r.subject().fmt(), "https://h.example/b");
    EXPECT_EQ(r.commit_builder().subject.fmt(), "https://h.example/b");
    EXPECT_EQ(doc_value(r, property_url("name")), "n");
}

TEST(Resource, JsonQv) {
    Resource r("internal:/path?q=1#f");
    auto plain = r.to_json_qv_text();
    ASSERT_TRUE(plain) << plain.error().message;
    EXPECT_EQ(*plain, R"({"@id":"http://localhost/path?q=1#f"})");

    ASSERT_TRUE(r.set(property_url("name"), Value::string("n")));
    auto with_doc = r.to_json_qv();
    ASSERT_TRUE(with_doc);
    EXPECT_TRUE(with_doc->find(property_url("loroUpdate")));
    EXPECT_TRUE(with_doc->find(property_url("name")));
    // The snapshot goes only into the copy written out.
    EXPECT_FALSE(r.find(property_url("loroUpdate")));

    Resource commit("zorbin:commit:abc");
    ASSERT_TRUE(commit.set(property_url("signature"), Value::string("s")));
    auto written = commit.to_json_qv();
    ASSERT_TRUE(written);
    // A commit has no document, so there is no snapshot to write.
    EXPECT_FALSE(written->find(property_url("loroUpdate")));
}

TEST(Resource, ClonesShareNothing) {
    Resource original("https://h.example/a");
    ASSERT_TRUE(original.set(property_url("name"), Value::string("kept")));
    Resource copy = original.clone();
    ASSERT_TRUE(copy.set(property_url("name"), Value::string("changed")));
    ASSERT_TRUE(copy.set(property_url("description"), Value::string("d")));
    EXPECT_EQ(original.get(property_url("name")).value(), Value::string("kept"));
    // The document needs a real copy too. If both resources used the same one, this would read
    // "changed" while the property map still said "kept".
    EXPECT_EQ(doc_value(original, property_url("name")), "kept");
    EXPECT_FALSE(doc_value(original, property_url("description")));
    EXPECT_EQ(original.commit_builder().set.at(property_url("name")), Value::string("kept"));
    EXPECT_EQ(doc_value(copy, property_url("name")), "changed");
}

TEST(Resource, RemoveAndReplace) {
    Resource r("https://h.example/a");
    ASSERT_TRUE(r.set(property_url("name"), Value::string("n")));
    ASSERT_TRUE(r.remove_propval(property_url("name")));
    EXPECT_FALSE(r.find(property_url("name")));
    // A removal has to reach the map, the builder and the document. The builder records it by
    // name, because a missing key in set would only mean unchanged.
    EXPECT_TRUE(r.commit_builder().remove.contains(property_url("name")));
    EXPECT_FALSE(doc_value(r, property_url("name")));
    // Swapping the whole map drops the document, which would otherwise still describe the old
    // values.
    r.replace_propvals({{property_url("name"), Value::string("other")}});
    EXPECT_FALSE(r.crdt_doc());
}

TEST(Resource, Atoms) {
    Resource r = Resource::from_propvals(Subject::parse("https://h.example/a"),
                                         {{"p", Value::integer(1)}, {"q", Value::string("x")}});
    auto atoms = r.to_atoms();
    ASSERT_EQ(atoms.size(), 2u);
    // Atoms are looked up by property, so the test does not depend on their order.
    for (const auto& atom : atoms) {
        EXPECT_EQ(atom.subject, r.subject());
        EXPECT_EQ(atom.value, r.propvals().at(atom.property));
    }
}

TEST(CommitBuilder, Basics) {
    CommitBuilder builder(Subject::parse("https://h.example/a"));
    EXPECT_TRUE(builder.set.empty());
    EXPECT_TRUE(builder.remove.empty());
    EXPECT_FALSE(builder.crdt_update);
    EXPECT_FALSE(builder.destroy);
    EXPECT_FALSE(builder.is_genesis);
    EXPECT_FALSE(builder.previous_commit);
    builder.set_value("p", Value::integer(1));
    builder.set_value("p", Value::integer(2));
    EXPECT_EQ(builder.set.size(), 1u);
    EXPECT_EQ(builder.set.at("p"), Value::integer(2));
    builder.set_crdt_update({1, 2});
    // A later update replaces the earlier one and is not appended: {1, 2} followed by {3} leaves
    // {3}.
    builder.set_crdt_update({3});
    EXPECT_EQ(builder.crdt_update, Bytes{3});
}

}  // namespace
}  // namespace velvary::zorbin
