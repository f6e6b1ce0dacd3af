// Commits applied in a store file: signed, applied, read back after the
// file is reopened; refused commits leave every table as it was.
#include <gtest/gtest.h>

#include "db_test_store.hpp"
#include "velvary/zorbin/commit_apply_genesis.hpp"
#include "velvary/zorbin/commit_apply_rules.hpp"
#include "velvary/zorbin/commit_envelopes.hpp"
#include "velvary/zorbin/commit_signing.hpp"
#include "velvary/zorbin/db/tables.hpp"
#include "velvary/zorbin/parse.hpp"
#include "velvary/zorbin/removal.hpp"

using namespace velvary::zorbin;
using namespace velvary::zorbin::db;
using db_test::FileStore;

namespace {

// Two agents with different standing: owner is set as the store's agent and is named in the write
// values below, while stranger is known to neither.
class DbCommit : public ::testing::Test {
protected:
    void SetUp() override {
        owner = db_test::test_agent(1);
        stranger = db_test::test_agent(2);
        s.db->set_agent(owner);
    }
    // Signs the resource's pending changes as agent.
    Commit sign(Resource& resource, const Agent& agent) {
        MillisClock clock = [this] { return s.now; };
        auto commit = sign_at(resource.commit_builder(), agent, *s.db, resource, clock);
        EXPECT_TRUE(commit) << commit.error().message;
        return *commit;
    }
    Resource stored(const std::string& subject) { return s.db->get_resource(Subject::parse(subject)).value(); }
    // The canonical form under which the tests look a subject up in the store. Lookups by
    // has_resource, tombstone checks and notice texts are compared in this form.
    std::string key(const std::string& subject) { return s.db->parse_subject(subject).to_canonical_string(); }
    std::string name_of(const std::string& subject) { return stored(subject).get(property_url("name"))->fmt(); }

    FileStore s{std::string("https://home.example")};
    Agent owner, stranger;
    const std::string doc = "https://home.example/doc";
};

}  // namespace

// Saves the same subject three times: twice through one object in memory, and once through an
// object read from the reopened file. The last save shows that what the file holds is enough to go
// on from.
TEST_F(DbCommit, SaveAppliesAndSurvivesReopening) {
    Resource resource(doc);
    ASSERT_TRUE(resource.set(property_url("name"), Value::string("first")));
    ASSERT_TRUE(resource.set(property_url("write"), subjects_from_strings({owner.subject.fmt()})));
    auto saved = resource.save(*s.db, sign(resource, owner));
    ASSERT_TRUE(saved) << saved.error().message;
    // Nothing was stored under this subject, so there is no earlier state to hand back. The second
    // save below does return one, with the name "first".
    EXPECT_FALSE(saved->old_resource);
    ASSERT_TRUE(saved->new_resource);
    const std::string commit_subject = saved->commit_resource.subject().fmt();
    EXPECT_EQ(resource.get(property_url("lastCommit"))->fmt(), commit_subject);
    // save() also brings the caller's object up to date: lastCommit is set and the pending changes
    // are emptied. The next sign() then covers only what is set after this point.
    EXPECT_TRUE(resource.commit_builder().set.empty());

    s.now += 1000;
    ASSERT_TRUE(resource.set(property_url("name"), Value::string("second")));
    auto again = resource.save(*s.db, sign(resource, owner));
    ASSERT_TRUE(again) << again.error().message;
    ASSERT_TRUE(again->old_resource);
    EXPECT_EQ(again->old_resource->get(property_url("name"))->fmt(), "first");

    s.reopen();
    EXPECT_EQ(name_of(doc), "second");
    Resource read = stored(doc);
    EXPECT_EQ(read.get(property_url("lastCommit"))->fmt(), again->commit_resource.subject().fmt());
    // The snapshot went along: the next change builds on it.
    EXPECT_TRUE(s.db->get_crdt_snapshot(s.db->parse_subject(doc).to_canonical_string()));
    // The creating commit is kept as a record; a plain rename is not.
    EXPECT_TRUE(s.db->has_resource(commit_subject));
    EXPECT_TRUE(s.db->has_resource(key(doc)));
    EXPECT_FALSE(s.db->has_resource(again->commit_resource.subject().fmt()));
    // Only the newest envelope is kept.
    auto envelopes = subject_envelopes(*s.db, s.db->parse_subject(doc).to_canonical_string());
    ASSERT_EQ(envelopes.size(), 1u);
    // The one envelope left has the second commit's time, so it took the place of the first
    // commit's envelope.
    EXPECT_EQ(envelopes[0].created_at, again->commit.created_at);

    s.now += 1000;
    ASSERT_TRUE(read.set(property_url("name"), Value::string("third")));
    auto third = read.save(*s.db, sign(read, owner));
    ASSERT_TRUE(third) << third.error().message;
    s.reopen();
    EXPECT_EQ(name_of(doc), "third");
}

// Tries two refusals: a commit by an agent without the write right, and one by the rightful owner
// that was altered after signing.
TEST_F(DbCommit, RefusedCommitsChangeNothing) {
    Resource resource(doc);
    ASSERT_TRUE(resource.set(property_url("name"), Value::string("mine")));
    ASSERT_TRUE(resource.set(property_url("write"), subjects_from_strings({owner.subject.fmt()})));
    ASSERT_TRUE(resource.save(*s.db, sign(resource, owner)));

    CommitApplyOptions checked;
    // Only the schema check is turned off. The rights check stays at its default, and the first
    // refusal depends on it.
    checked.check_schema = false;
    ASSERT_TRUE(s.db->flush());
    // Taken after a flush, and compared after a reopen below, so the comparison is about what the
    // file holds.
    auto before = s.everything();

    Resource theirs = stored(doc);
    ASSERT_TRUE(theirs.set(property_url("name"), Value::string("taken")));
    Commit commit = sign(theirs, stranger);
    auto refused = s.db->save_commit(commit, checked);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().error_type, ZorbinErrorType::UnauthorizedError);
    EXPECT_EQ(refused.error().message, "Unauthorized. No " + property_url("write") + " right has been found for " +
                                           stranger.subject.fmt() + " in this resource or its parents");

    // Signed by the owner, so a missing right cannot be the reason for this refusal. Adding 1 to
    // created_at afterwards means that the commit no longer says what was signed.
    Commit tampered = sign(theirs, owner);
    tampered.created_at += 1;
    EXPECT_FALSE(s.db->save_commit(tampered, checked));
    s.reopen();
    EXPECT_EQ(db_test::differences(before, s.everything()), std::vector<std::string>{});
    EXPECT_EQ(name_of(doc), "mine");
}

TEST_F(DbCommit, DestroyRemovesTheTreeAndRefusesReplay) {
    Resource parent(doc);
    ASSERT_TRUE(parent.set(property_url("write"), subjects_from_strings({owner.subject.fmt()})));
    ASSERT_TRUE(parent.save(*s.db, sign(parent, owner)));
    Resource child(doc + "/child");
    // This link alone makes the child part of the tree that goes with doc. The destroy commit
    // names only doc.
    ASSERT_TRUE(child.set(property_url("parent"), Value::zorbin_url(s.db->parse_subject(doc))));
    ASSERT_TRUE(child.save(*s.db, sign(child, owner)));

    std::vector<std::string> notices;
    // Subscribed after both saves, so the list holds nothing but the notices of the destroy.
    s.db->subscribe([&](const ChangeNotice& n) { notices.push_back(n.subject.fmt()); });
    Resource doomed = stored(doc);
    doomed.commit_builder().destroy = true;
    // Kept in a variable because the very same signed commit is applied a second time below.
    Commit destroy = sign(doomed, owner);
    CommitApplyOptions options;
    options.check_schema = false;
    auto applied = s.db->save_commit(destroy, options);
    ASSERT_TRUE(applied) << applied.error().message;
    EXPECT_FALSE(applied->new_resource);
    EXPECT_FALSE(s.db->has_resource(key(doc)));
    EXPECT_FALSE(s.db->has_resource(key(doc + "/child")));
    EXPECT_TRUE(has_tombstone(*s.db, key(doc + "/child")));
    // The child is announced before its parent, so a listener hears of the inner resource first.
    EXPECT_EQ(notices, (std::vector<std::string>{key(doc + "/child"), key(doc)}));
    // A destroy alone keeps no commit record.
    EXPECT_FALSE(s.db->has_resource(applied->commit_resource.subject().fmt()));

    // With its record kept and the subject there again, the same destroy is a replay.
    ASSERT_TRUE(s.db->add_resource_opts(applied->commit_resource, false, false, true));
    ASSERT_TRUE(s.db->add_resource_opts(Resource(doc), false, false, true));
    ASSERT_TRUE(s.db->flush());
    auto before = s.everything();
    auto replay = s.db->save_commit(destroy, options);
    ASSERT_FALSE(replay);
    EXPECT_EQ(replay.error().message, "Destroy commit for " + key(doc) + " was already applied here; refusing replay");
    EXPECT_EQ(db_test::differences(before, s.everything()), std::vector<std::string>{});
}

// Covers both kinds of import: a resource that brings its own subject, and one that gets its
// subject from the commit that creates it.
TEST_F(DbCommit, SignedImportsSaveThroughCommits) {
    ParseOpts options;
    // In this mode the parser signs and applies a commit for what it reads, so it needs a signer
    // in the options.
    options.save = SaveMode::SignedCommit;
    options.signer = owner;
    options.for_agent = ForAgent::sudo();
    auto parsed = parse_json_qv_string(
        R"({"@id": "https://home.example/imported", ")" + property_url("name") + R"(": "brought in"})", *s.db, options);
    ASSERT_TRUE(parsed) << parsed.error().message;
    s.reopen();
    EXPECT_EQ(name_of("https://home.example/imported"), "brought in");
    // lastCommit is not in the imported JSON. Finding it shows that the resource came in through a
    // commit.
    EXPECT_TRUE(stored("https://home.example/imported").find(property_url("lastCommit")));

    // Without a subject a genesis commit names the resource, and it is stored
    // under that name, not under the one it was signed with.
    auto genesis = parse_json_qv_string(R"({")" + property_url("name") + R"(": "new one"})", *s.db, options);
    ASSERT_TRUE(genesis) << genesis.error().message;
    ASSERT_EQ(genesis->size(), 1u);
    // The name cannot be known beforehand, so it is taken from the parsed result and then used to
    // find the resource in the reopened store.
    const std::string named = (*genesis)[0].subject().fmt();
    ASSERT_TRUE(named.starts_with("did:qv:")) << named;
    s.reopen();
    EXPECT_EQ(name_of(named), "new one");
    for (std::string_view placeholder : {genesis_placeholder_subject, genesis_commit_placeholder_subject}) {
        EXPECT_NE(named, std::string(placeholder));
        EXPECT_FALSE(s.db->has_resource(key(std::string(placeholder)))) << placeholder;
    }
}

TEST_F(DbCommit, SaveNeedsTheStoreAgent) {
    // A second store next to the fixture's, on which set_agent is not called.
    FileStore bare{std::string("https://home.example")};
    Resource resource(doc);
    ASSERT_TRUE(resource.set(property_url("name"), Value::string("x")));
    MillisClock clock = [this] { return s.now; };
    // Spelled out because the fixture's sign() works against s.db. Signing succeeds here since the
    // agent is passed in; it is save() that asks for the store's own agent.
    Commit commit = sign_at(resource.commit_builder(), owner, *bare.db, resource, clock).value();
    auto saved = resource.save(*bare.db, commit);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message, "No agent set. Call db.setup() or db.load_agent_from_secret() first.");
    // The refusal comes before anything is stored under the subject.
    EXPECT_FALSE(bare.db->has_resource(bare.db->parse_subject(doc).to_canonical_string()));
}
