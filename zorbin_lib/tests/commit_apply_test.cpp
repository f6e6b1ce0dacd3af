// Applying a commit's update to a copy of its resource, and the causality guard.
#include "velvary/zorbin/commit_apply.hpp"

#include <gtest/gtest.h>

#include "velvary/zorbin/crdt/value_mapping.hpp"
#include "velvary/zorbin/log.hpp"

namespace velvary::zorbin {
namespace {

const std::string name_prop = property_url("name");
const std::string desc_prop = property_url("description");
const std::string subject_text = "zorbin:thing1";

CrdtDoc copy_of(const CrdtDoc& doc) { return import_crdt_snapshot(export_crdt_snapshot(doc)).value(); }

// ASSERT_TRUE returns only from this helper, so a failed write is reported but the calling test
// goes on.
void write(const CrdtDoc& doc, const std::string& property, const std::string& text) {
    ASSERT_TRUE(value_to_crdt(doc, property, Value::string(text)));
    commit_crdt_doc(doc, "change");
}

// Gives the resource a copy of the document, so applying a commit to it leaves the server document
// as it was and a test can call this more than once.
Resource resource_of(const CrdtDoc& doc) {
    Resource r(subject_text);
    r.from_crdt_doc(copy_of(doc));
    return r;
}

Commit commit_with(std::optional<Bytes> update, bool destroy = false) {
    Commit c;
    c.subject = Subject::parse(subject_text);
    c.signer = Subject::parse("zorbin:agent:someone");
    c.created_at = 1;
    c.loro_update = std::move(update);
    if (destroy) c.destroy = true;
    return c;
}

// Collects the causality guard's log lines while it is in scope; lines without the tag are
// dropped. The sink holds this object's address, so the object must not be moved, and the
// destructor must put the old sink back. Declare it before the call whose lines a test looks for.
struct Log {
    Log() {
        old = set_log_sink([this](spdlog::level::level_enum, std::string_view, std::string_view line) {
            if (line.find("[causality-guard]") != std::string_view::npos) lines.emplace_back(line);
        });
    }
    ~Log() { set_log_sink(old); }
    bool has(std::string_view text) const {
        for (const auto& l : lines)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
    LogSink old;
    std::vector<std::string> lines;
};

class ApplyTest : public ::testing::Test {
protected:
    // The name is written twice so that the stored value comes third in the server's history. A
    // fresh document's first write is earlier in Lamport order and loses to it, which the test of
    // the unseeded client depends on.
    void SetUp() override {
        write(server, name_prop, "first");
        write(server, desc_prop, "d");
        write(server, name_prop, "stored");
    }
    // A client seeded from the server's state.
    CrdtDoc seeded_client() { return copy_of(server); }
    Bytes updates_since(const CrdtDoc& doc, const crdt::VersionVector& since) { return export_crdt_updates_since(doc, since); }

    CrdtDoc server = new_crdt_doc();
};

TEST_F(ApplyTest, UpdateChangesAtoms) {
    auto client = seeded_client();
    // Must be taken before the write: the export sends what is newer than this vector, so taking
    // it afterwards would leave the name change out.
    auto before = crdt_version_vector(client);
    write(client, name_prop, "new");
    auto out = apply_commit_update(commit_with(updates_since(client, before)), resource_of(server));
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_TRUE(out->new_ops);
    EXPECT_FALSE(out->pending_ops);
    EXPECT_EQ(out->new_resource.find(name_prop)->fmt(), "new");
    EXPECT_EQ(out->old_resource.find(name_prop)->fmt(), "stored") << "the old copy keeps its own document";
    ASSERT_EQ(out->atoms_to_add.size(), 1u);
    EXPECT_EQ(out->atoms_to_add[0].value, Value::string("new"));
    ASSERT_EQ(out->atoms_to_remove.size(), 1u);
    EXPECT_EQ(out->atoms_to_remove[0].value, Value::string("stored"));
    EXPECT_EQ(out->changed_property_set, std::set<std::string>{name_prop});
    EXPECT_TRUE(out->version_before);
    EXPECT_TRUE(causality_guard(commit_with(updates_since(client, before)), false, *out));

    // The same update again: nothing new, nothing changed, accepted as a replay.
    Log log;
    // Starts from new_resource, which already holds these operations, so the import finds none to
    // add. Starting from the old copy would be a first application again.
    auto again = apply_commit_update(commit_with(updates_since(client, before)), out->new_resource);
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->new_ops);
    EXPECT_TRUE(again->atoms_to_add.empty());
    EXPECT_TRUE(again->atoms_to_remove.empty());
    EXPECT_TRUE(causality_guard(commit_with(updates_since(client, before)), false, *again));
    EXPECT_TRUE(log.has("accepting idempotent replay"));
}

TEST_F(ApplyTest, DestroyRemovesEveryAtom) {
    // Built from plain values, with no document behind it. The two removals come from the destroy
    // and not from an update, so changed_property_set stays empty.
    Resource stored = Resource::from_propvals(Subject::parse(subject_text),
                                              {{name_prop, Value::string("n")}, {desc_prop, Value::string("d")}});
    auto out = apply_commit_update(commit_with(std::nullopt, true), stored);
    ASSERT_TRUE(out);
    EXPECT_FALSE(out->new_resource.crdt_doc()) << "no update, no document built";
    EXPECT_TRUE(out->atoms_to_add.empty());
    EXPECT_EQ(out->atoms_to_remove.size(), 2u);
    EXPECT_FALSE(out->version_before);
    EXPECT_TRUE(out->changed_property_set.empty());

    auto client = seeded_client();
    auto before = crdt_version_vector(client);
    write(client, name_prop, "last");
    // Here the import replaces "stored" by "last" and records the removal of "stored"; the destroy
    // then removes what the resource now holds, "last" included. That is why the count is one more
    // than the atoms of new_resource.
    auto with_update = apply_commit_update(commit_with(updates_since(client, before), true), resource_of(server));
    ASSERT_TRUE(with_update);
    // The import's own removal first, then every atom of the resulting resource.
    ASSERT_EQ(with_update->atoms_to_remove.size(), 1u + with_update->new_resource.to_atoms().size());
    EXPECT_EQ(with_update->atoms_to_remove[0].value, Value::string("stored"));
}

TEST_F(ApplyTest, BadUpdateIsWrapped) {
    auto out = apply_commit_update(commit_with(Bytes{1, 2, 3}), resource_of(server));
    ASSERT_FALSE(out);
    EXPECT_TRUE(out.error().message.starts_with("Error applying changes to Resource zorbin:thing1. "))
        << out.error().message;
    EXPECT_EQ(out.error().error_type, ZorbinErrorType::OtherError);
}

TEST_F(ApplyTest, MissingDependenciesAreRefusedByTheGuard) {
    auto client = seeded_client();
    auto v0 = crdt_version_vector(client);
    write(client, name_prop, "one");
    // Falls between the two writes, so the export from here holds "two" but not "one", on which it
    // depends. The server has not seen "one" and cannot place the later operation.
    auto v1 = crdt_version_vector(client);
    write(client, desc_prop, "two");
    auto second_only = updates_since(client, v1);
    (void)v0;
    auto out = apply_commit_update(commit_with(second_only), resource_of(server));
    ASSERT_TRUE(out) << "the import itself keeps the operations pending";
    EXPECT_TRUE(out->pending_ops);
    EXPECT_TRUE(out->atoms_to_add.empty());
    Log log;
    // The second argument says whether the resource is new. Missing dependencies are refused even
    // then, whereas the silent loss in the next test is let through for a new resource.
    auto refused = causality_guard(commit_with(second_only), true, *out);
    ASSERT_FALSE(refused) << "even for a new resource";
    EXPECT_EQ(refused.error().message,
              "Commit's Quilt update depends on ops the server does not have — the update was parked as pending and "
              "none of its changes could be applied. An earlier commit from this client likely never arrived. Refetch "
              "the resource and re-send the missing changes. subject=zorbin:thing1");
    EXPECT_TRUE(log.has("rejecting commit whose Quilt update depends on ops missing"));
}

TEST_F(ApplyTest, SilentLossByAnUnseededClientIsRefused) {
    auto client = new_crdt_doc();  // never saw the server's state
    write(client, name_prop, "mine");
    auto update = export_crdt_snapshot(client);
    auto out = apply_commit_update(commit_with(update), resource_of(server));
    ASSERT_TRUE(out);
    ASSERT_TRUE(out->atoms_to_add.empty()) << "the stored value wins";
    // The operations are new to the server although no value changed. That tells a lost write from
    // the replay in UpdateChangesAtoms, where there are no atoms either but new_ops is false.
    ASSERT_TRUE(out->new_ops);
    Log log;
    EXPECT_TRUE(causality_guard(commit_with(update), true, *out)) << "a new resource is never refused here";
    auto refused = causality_guard(commit_with(update), false, *out);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message,
              "Commit's Quilt update produced no state changes — its writes were silently dropped by LWW against "
              "stored state. The client's Quilt doc wasn't seeded from the server's current state. Refetch the "
              "resource and retry the commit. subject=zorbin:thing1 dropped=[\"" +
                  name_prop + "\"]");
    EXPECT_TRUE(log.has("rejecting commit with non-trivial loroUpdate"));

    auto genesis = commit_with(update);
    genesis.is_genesis = true;
    EXPECT_TRUE(causality_guard(genesis, false, *out));
}

TEST_F(ApplyTest, LosingOnlyBookkeepingKeysIsAccepted) {
    auto client = new_crdt_doc();
    write(client, property_url("lastCommit"), "zorbin:commit:x");
    // Two writes on top of the fixture's three put the stored lastCommit later than the client's
    // single one, so the client loses here as well. The guard does not count this key as something
    // the client meant to write, so it finds nothing dropped.
    write(server, property_url("lastCommit"), "zorbin:commit:y");
    write(server, property_url("lastCommit"), "zorbin:commit:z");
    auto update = export_crdt_snapshot(client);
    auto out = apply_commit_update(commit_with(update), resource_of(server));
    ASSERT_TRUE(out);
    ASSERT_TRUE(out->atoms_to_add.empty());
    Log log;
    EXPECT_TRUE(causality_guard(commit_with(update), false, *out));
    EXPECT_TRUE(log.has("accepting commit (propval intent is empty or matches stored state)"));
}

TEST_F(ApplyTest, ConcurrentLossWithStoredHistoryIsAccepted) {
    // The client's document carries the stored history; the server moves on
    // while the client writes on the older state and sends its whole document.
    // Fixed peers, and the server's writes later in Lamport order and from the
    // higher peer: the stored value wins on every tie-break, so the client's
    // write is the one lost.
    auto client = seeded_client();
    ASSERT_TRUE(set_crdt_peer_id(client, 1));
    ASSERT_TRUE(set_crdt_peer_id(server, 2));
    // Both sides continue from the same history. The client's one write sits level with "server0",
    // and "server4" comes four writes later, so it wins before peer ids are compared.
    for (int i = 0; i < 5; ++i) write(server, name_prop, "server" + std::to_string(i));
    write(client, name_prop, "client");
    auto update = export_crdt_snapshot(client);
    auto out = apply_commit_update(commit_with(update), resource_of(server));
    ASSERT_TRUE(out);
    ASSERT_TRUE(out->atoms_to_add.empty()) << "the client's write won";
    EXPECT_EQ(out->new_resource.find(name_prop)->fmt(), "server4");
    Log log;
    // As with the unseeded client there are new operations and no atoms, but this update contains
    // the history that was stored when the client wrote. The guard therefore takes it for a
    // concurrent edit and lets it pass.
    auto accepted = causality_guard(commit_with(update), false, *out);
    EXPECT_TRUE(accepted) << accepted.error().message;
    EXPECT_TRUE(log.has("accepting a concurrent loss"));
}

TEST(CausalityGuard, ShortUpdatesAreNotInspected) {
    ApplyOutcome outcome;
    // Keeps the guard off the replay path, which would accept the commit for another reason and
    // leave the size limit untested.
    outcome.new_ops = true;
    Log log;
    EXPECT_TRUE(causality_guard(commit_with(Bytes(16, 0)), false, outcome));
    EXPECT_TRUE(log.lines.empty());
    EXPECT_TRUE(causality_guard(commit_with(Bytes(17, 0)), false, outcome)) << "unreadable intent counts as empty";
    EXPECT_TRUE(log.has("accepting commit"));
}

TEST(ContentIdentity, PropSubjectsMustDeriveFromTheirFields) {
    ApplyOutcome outcome;
    Commit c = commit_with(std::nullopt);
    c.subject = Subject::parse("zorbin:prop:notderived");
    // The subject's last part does not follow from the fields, so the check fails. The outcome is
    // reused below, where first the destroy flag and then a subject of another kind turns the
    // check off.
    outcome.new_resource = Resource::from_propvals(c.subject, {{property_url("shortname"), Value::slug("x")}});
    EXPECT_FALSE(check_content_identity(c, true, outcome));
    c.destroy = true;
    EXPECT_TRUE(check_content_identity(c, true, outcome)) << "a destroy is not checked";
    EXPECT_TRUE(check_content_identity(commit_with(std::nullopt), true, outcome)) << "not content-addressed";
}

}  // namespace
}  // namespace velvary::zorbin
