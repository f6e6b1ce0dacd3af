// One stored record per import identity, enforced on commits in a store file:
// copies stand side by side only under a reviewed decision.
#include "velvary/zorbin/db/import_identity_check.hpp"

#include <gtest/gtest.h>

#include "db_test_store.hpp"
#include "velvary/zorbin/commit_signing.hpp"
#include "velvary/zorbin/import_identity.hpp"

namespace velvary::zorbin {
namespace {

using db_test::FileStore;

// Records reach the store file in two ways: commit signs and saves with the identity check in
// force, while store writes past it to set up copies that a commit would refuse. The importer is
// the parent that the test records share.
class ImportIdentityCheck : public ::testing::Test {
protected:
    // The owner is both the store's agent and the signer of every commit here. The records carry
    // no write right of their own and name the importer, which grants it to the owner, as their
    // parent.
    void SetUp() override {
        owner = db_test::test_agent(1);
        s.db->set_agent(owner);
        Resource parent(importer);
        ASSERT_TRUE(parent.set(property_url("write"), subjects_from_strings({owner.subject.fmt()})));
        ASSERT_TRUE(s.db->add_resource_opts(parent, false, false, true));
    }
    // A record of the identity (importer, local_id), stored as it is.
    Resource record(const std::string& subject, const std::string& local_id, const std::string& name) {
        // This builds the record in memory; it reaches the database when passed to commit or
        // store.
        Resource r(subject);
        EXPECT_TRUE(r.set(property_url("localId"), Value::string(local_id)));
        EXPECT_TRUE(r.set(property_url("parent"), Value::zorbin_url(Subject::parse(importer))));
        EXPECT_TRUE(r.set(property_url("name"), Value::string(name)));
        EXPECT_TRUE(r.set(property_url("isA"), subjects_from_strings({class_url("Folder")})));
        return r;
    }
    // Written past the identity check, as stores of older builds may hold copies.
    void store(const Resource& r) {
        // The operations are first gathered in the batch and then applied together in one
        // transaction.
        std::vector<StorageOp> batch;
        ASSERT_TRUE(s.db->collect_resource_write(std::nullopt, r, batch, false, true, true));
        ASSERT_TRUE(s.db->apply_transaction(batch));
    }
    Resource stored(const std::string& subject) { return s.db->get_resource(Subject::parse(subject)).value(); }
    // Commits the pending changes; the error text, or "" when it went in.
    std::string commit(Resource& r) {
        // The clock moves on by 1000 milliseconds before each signing, so successive commits carry
        // rising times.
        s.now += 1000;
        MillisClock clock = [this] { return s.now; };
        auto signed_commit = sign_at(r.commit_builder(), owner, *s.db, r, clock);
        // The prefix keeps a failed signing from being taken for a refusal by the identity check,
        // whose texts the tests compare exactly.
        if (!signed_commit) return "signing: " + signed_commit.error().message;
        auto saved = r.save(*s.db, *signed_commit);
        return saved ? "" : saved.error().message;
    }
    // A commit that is refused leaves every table as it was.
    std::string refused(Resource& r) {
        // The snapshot has to be taken before the commit. Should the commit go in after all, the
        // differences fail here and the caller gets an empty text in place of the expected error.
        auto before = s.everything();
        std::string error = commit(r);
        EXPECT_EQ(db_test::differences(before, s.everything()), std::vector<std::string>{}) << error;
        return error;
    }
    // Each member maps a copy's canonical subject to its comparable JSON, so the decision records
    // the values as they were when reviewed. The check holds these against the stored copies,
    // which is why passing a changed Resource makes a stale decision. Without choices the key is
    // left out altogether.
    json::Value decision(const std::vector<const Resource*>& copies, std::string_view canonical,
                         std::optional<json::Value> choices = std::nullopt, std::string id = "d1") {
        json::Object members;
        for (const Resource* c : copies) {
            members.emplace_back(c->subject().to_canonical_string(), import_comparable_json(*c).value());
        }
        json::Object o;
        o.emplace_back("version", json::Value(1));
        o.emplace_back("canonical", json::Value(canonical));
        o.emplace_back("members", json::Value(std::move(members)));
        o.emplace_back("supersedes", json::Value(json::Array{}));
        o.emplace_back("id", json::Value(std::move(id)));
        if (choices) o.emplace_back("choices", *choices);
        return json::Value(std::move(o));
    }

    FileStore s{std::string("https://home.example")};
    Agent owner;
    const std::string importer = "https://home.example/importer";
    const std::string a = "https://home.example/a";
    const std::string b = "https://home.example/b";
};

TEST_F(ImportIdentityCheck, OneRecordPerIdentity) {
    Resource plain("https://home.example/plain");
    ASSERT_TRUE(plain.set(property_url("localId"), Value::string("x")));  // no parent: no identity
    // There is no parent to take the right from, so the record grants write to its owner itself.
    ASSERT_TRUE(plain.set(property_url("write"), subjects_from_strings({owner.subject.fmt()})));
    EXPECT_EQ(commit(plain), "");

    // This has the same localId as the plain record, which does not collide because it has no
    // parent and so no identity.
    Resource first = record(a, "x", "first");
    EXPECT_EQ(commit(first), "");
    // The only copy may change.
    ASSERT_TRUE(first.set(property_url("name"), Value::string("renamed")));
    EXPECT_EQ(commit(first), "");

    Resource second = record(b, "x", "second");
    EXPECT_EQ(refused(second), "Import identity already exists; preview again");
    // Another localId, or the same localId under another parent, is another identity.
    Resource other = record(b, "y", "other");
    // The subject b is still free, because the refused commit before it stored nothing.
    EXPECT_EQ(commit(other), "");
}

// Two copies of one identity are set up past the check, and then the one that the decision does
// not name tries to change.
TEST_F(ImportIdentityCheck, CopiesWithoutAPrimaryCannotChange) {
    Resource ra = record(a, "x", "a");
    Resource rb = record(b, "x", "b");
    store(ra);
    store(rb);
    ra = stored(a);
    rb = stored(b);
    json::Value d = decision({&ra, &rb}, ra.subject().to_canonical_string());
    // The decision is written with store as well, so no review of it takes place in this test.
    ASSERT_TRUE(ra.set(property_url("importResolution"), Value::json_value(d)));
    store(ra);
    // b is not the primary copy that a's decision names.
    // Even a commit that leaves its reviewed values as they were.
    Resource later = stored(b);
    // The name is set to the value it already has. The reviewed copy of b therefore still matches,
    // and the refusal is due to b not being the primary copy, not to a stale decision.
    ASSERT_TRUE(later.set(property_url("name"), Value::string("b")));
    EXPECT_EQ(refused(later), "Import identity already exists; preview again instead of creating a duplicate");
}

// Every attempt starts again from the stored record, so each refusal answers to a single change.
TEST_F(ImportIdentityCheck, ReviewedPrimaryKeepsItsIdentity) {
    Resource ra = record(a, "x", "a");
    // A resolution with nothing but an id is enough for the record to count as reviewed.
    ASSERT_TRUE(ra.set(property_url("importResolution"), Value::json_value(json::parse(R"({"id":"d0"})").value())));
    store(ra);
    const std::string kept = "A reviewed primary record must retain its identity and history";

    Resource moved = stored(a);
    ASSERT_TRUE(moved.set(property_url("localId"), Value::string("other")));
    EXPECT_EQ(refused(moved), kept);
    // The parent is the other half of the identity, so changing it is refused in the same way as
    // changing the localId.
    Resource reparented = stored(a);
    ASSERT_TRUE(reparented.set(property_url("parent"), Value::zorbin_url(Subject::parse("https://home.example/else"))));
    EXPECT_EQ(refused(reparented), kept);
    Resource destroyed = stored(a);
    // Destroying is a flag on the pending commit and not a property of the record.
    destroyed.commit_builder().destroy = true;
    EXPECT_EQ(refused(destroyed), kept);
    Resource dropped = stored(a);
    // Here the identity stays and the decision alone goes, which has a refusal of its own.
    ASSERT_TRUE(dropped.remove_propval(property_url("importResolution")));
    EXPECT_EQ(refused(dropped), "Removing an import resolution requires a new reviewed decision");
}

// First come decisions that are refused for one reason each, then one that is accepted, and then
// what that decision means for later changes to either copy.
TEST_F(ImportIdentityCheck, ReviewOfANewDecision) {
    Resource ra = record(a, "x", "a");
    Resource rb = record(b, "x", "b");
    // Only b has this property, so choosing b's value later means adding a property to a, not just
    // replacing one.
    ASSERT_TRUE(rb.set(ontology_url("/custom/colour"), Value::string("red")));
    store(ra);
    store(rb);
    // The copies as the store holds them (subjects rebased on its own base).
    ra = stored(a);
    rb = stored(b);
    const std::string primary = ra.subject().to_canonical_string();
    const std::string other = rb.subject().to_canonical_string();
    // Each case starts from the stored copy of a. As refused leaves the store unchanged, the same
    // two reviewed copies serve all the cases.
    auto with_decision = [&](json::Value d) {
        Resource r = stored(a);
        EXPECT_TRUE(r.set(property_url("importResolution"), Value::json_value(std::move(d))));
        return r;
    };
    // Makes a choices object with one entry: the field, and the subject of the copy whose value is
    // to be taken.
    auto choose = [](std::string field, json::Value copy) {
        json::Object o;
        o.emplace_back(std::move(field), std::move(copy));
        return json::Value(std::move(o));
    };

    // The change stays in memory. A decision made from it says "old b" while the store holds "b",
    // and that mismatch is what makes it stale.
    Resource stale_b = stored(b);
    ASSERT_TRUE(stale_b.set(property_url("name"), Value::string("old b")));
    // This subject is no member of the decision, so it cannot be chosen from.
    const std::string three = "https://home.example/c";
    struct Case {
        const char* name;
        json::Value decision;
        std::string error;
    };
    // Each decision is otherwise acceptable up to the point it tests. Reviewing a alone, for
    // instance, gives one member where at least two are needed, and an empty id is refused with
    // the same text.
    const std::vector<Case> cases = {
        {"no members", json::parse(R"({"id":"d"})").value(), "Resolution needs reviewed copies"},
        {"one of two copies", decision({&ra}, primary), "Resolution must review every existing copy (two to 100)"},
        {"empty id", decision({&ra, &rb}, primary, std::nullopt, ""), "Resolution must review every existing copy (two to 100)"},
        {"stale copy", decision({&ra, &stale_b}, primary), "Import resolution is stale; review every copy again"},
        {"choices not an object", decision({&ra, &rb}, primary, json::Value("b")), "Resolution choices must be an object"},
        {"protected field", decision({&ra, &rb}, primary, choose(property_url("shortname"), json::Value(other))),
         "This field is protected from consolidation"},
        {"@id", decision({&ra, &rb}, primary, choose("@id", json::Value(other))), "This field is protected from consolidation"},
        {"unreviewed copy", decision({&ra, &rb}, primary, choose(property_url("name"), json::Value(three))),
         "Choose a reviewed copy"},
        {"choice not text", decision({&ra, &rb}, primary, choose(property_url("name"), json::Value(3))), "Choose a reviewed copy"},
        // Taking b's name means the committed record must carry it.
        {"choice not carried out", decision({&ra, &rb}, primary, choose(property_url("name"), json::Value(other))),
         "Consolidated values must match the reviewed field choices"},
    };
    for (const auto& c : cases) {
        Resource r = with_decision(c.decision);
        EXPECT_EQ(refused(r), c.error) << c.name;
    }

    // A decision whose choices the record carries out goes in.
    json::Object choices;
    // Both choices name b, so the committed record must end up with b's name and b's colour.
    choices.emplace_back(property_url("name"), json::Value(other));
    choices.emplace_back(ontology_url("/custom/colour"), json::Value(other));
    Resource good = with_decision(decision({&ra, &rb}, primary, json::Value(choices)));
    // Choices do not copy values by themselves. The commit has to set them: the name goes from "a"
    // to "b", and the colour from absent to "red".
    ASSERT_TRUE(good.set(property_url("name"), Value::string("b")));
    ASSERT_TRUE(good.set(ontology_url("/custom/colour"), Value::string("red")));
    EXPECT_EQ(commit(good), "");
    // Unchanged decision: straight to placement, and a is the primary copy.
    Resource again = stored(a);
    // The decision still lists a under its reviewed name "a", though the record is now called "b".
    // The commit goes in all the same, so changes to the primary copy do not make its decision
    // stale.
    ASSERT_TRUE(again.set(property_url("description"), Value::markdown("kept")));
    EXPECT_EQ(commit(again), "");
    // The other copy still may not change.
    Resource b_later = stored(b);
    // Setting the same name again keeps b as it was reviewed, so this refusal is about b not being
    // primary. The description set next is a real change and gets a different text.
    ASSERT_TRUE(b_later.set(property_url("name"), Value::string("b")));
    EXPECT_EQ(refused(b_later), "Import identity already exists; preview again instead of creating a duplicate");
    // A change to it would make the decision stale: no copy is primary then.
    ASSERT_TRUE(b_later.set(property_url("description"), Value::markdown("b too")));
    EXPECT_EQ(refused(b_later), "Ambiguous import identity: review all copies again before importing");
}

// The decision covers both stored copies and names a as canonical, but it sits on a third record
// with the same identity that is not stored yet.
TEST_F(ImportIdentityCheck, DecisionOnARecordBeingCreated) {
    Resource ra = record(a, "x", "a");
    Resource rb = record(b, "x", "b");
    store(ra);
    store(rb);
    ra = stored(a);
    rb = stored(b);
    Resource fresh = record("https://home.example/c", "x", "c");
    ASSERT_TRUE(fresh.set(property_url("importResolution"),
                          Value::json_value(decision({&ra, &rb}, ra.subject().to_canonical_string()))));
    EXPECT_EQ(refused(fresh), "A primary record must already exist");
}

}  // namespace
}  // namespace velvary::zorbin
