// The rights, chat log and drive rules of a commit, and the applied commit.
#include "velvary/zorbin/commit_apply_rules.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "velvary/zorbin/agent.hpp"
#include "velvary/zorbin/memory_store.hpp"
#include "velvary/zorbin/removal.hpp"

namespace velvary::zorbin {
namespace {

// Entry times and the future limit below are counted from this fixed moment, so the results don't
// depend on when the tests run.
constexpr std::int64_t now_ms = 1'700'000'000'000;
std::int64_t fixed_now() { return now_ms; }

// Answers with what the test has set in answer and allow_enrol, and records each question. The
// lists keep growing over a test, so checks look at the last entry or compare sizes.
class RecordingPolicy final : public DrivePolicy {
public:
    DriveStatus status(std::string_view drive) override {
        // The view is copied into a string, so the record outlives the caller's text.
        asked.emplace_back(drive);
        return answer;
    }
    bool may_enrol(std::string_view, const ForAgent& owner) override {
        owners.push_back(owner.fmt());
        return allow_enrol;
    }
    void enrol(std::string_view drive) override { enrolled.emplace_back(drive); }
    std::string refusal(std::string_view drive) override { return fmt::format("not kept: {}", drive); }

    DriveStatus answer = DriveStatus::Allowed;
    bool allow_enrol = true;
    std::vector<std::string> asked, owners, enrolled;
};

// A memory store whose drive policy the test holds.
class PolicyStore final : public Storelike {
public:
    std::optional<std::string> base_url() const override { return inner.base_url(); }
    Result<Resource> get_resource(const Subject& s) override { return inner.get_resource(s); }
    std::optional<std::pair<std::string, PropVals>> get_propvals_by_subject(const Subject& s) override {
        return inner.get_propvals_by_subject(s);
    }
    Result<void> add_resource_opts(const Resource& r, bool a, bool b, bool c) override {
        return inner.add_resource_opts(r, a, b, c);
    }
    Result<QueryResult> query(const Query& q) override { return inner.query(q); }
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
    // The one method that is not forwarded to inner. It lets a test steer the drive decisions
    // while storage behaves as in a plain MemoryStore.
    DrivePolicy& drive_policy() override { return policy; }

    MemoryStore inner;
    RecordingPolicy policy;
};

// Tests build the state before and after a commit by hand with outcome and pass it to
// check_commit_rules through rules. The folder names no drive, the chat names one, and alice holds
// no rights until a test grants them.
class RulesTest : public ::testing::Test {
protected:
    void SetUp() override {
        alice = Agent::generate("alice");
        ASSERT_TRUE(store.add_resource_opts(Resource::from_propvals(Subject::parse(folder), {}), false, false, true));
        ASSERT_TRUE(store.add_resource_opts(
            Resource::from_propvals(Subject::parse(chat), {{property_url("drive"), Value::zorbin_url(Subject::parse(drive))}}),
            false, false, true));
        // Rights are checked for alice unless a test puts another text here.
        options.rights_agent = alice.subject.fmt();
    }
    Commit commit_for(std::string subject, bool destroy = false) {
        // The commit is left unsigned, so the rules are tested apart from signature validation.
        Commit c;
        c.subject = Subject::parse(subject);
        c.signer = alice.subject;
        c.created_at = now_ms;
        if (destroy) c.destroy = true;
        return c;
    }
    ApplyOutcome outcome(std::string subject, PropVals old_values, PropVals new_values) {
        ApplyOutcome o;
        // The old resource is filled for creations too, with empty values. It is the is_new
        // argument that tells the rules which case applies.
        o.old_resource = Resource::from_propvals(Subject::parse(subject), std::move(old_values));
        o.new_resource = Resource::from_propvals(Subject::parse(subject), std::move(new_values));
        return o;
    }
    // The outcome is passed by reference because the rules may add properties to its new_resource,
    // and the tests read them afterwards.
    Result<void> rules(const Commit& c, bool is_new, ApplyOutcome& o) {
        return check_commit_rules(store, c, options, is_new, o, fixed_now);
    }
    // Lists alice under the right ("write", "append") on a stored resource, or on one not stored.
    void grant(const std::string& subject, const std::string& right) {
        auto r = store.get_resource(Subject::parse(subject)).value();
        grant_on(r, right);
        ASSERT_TRUE(store.add_resource_opts(r, false, false, true));
    }
    void grant_on(Resource& r, const std::string& right) {
        // This changes only the Resource passed in. Rights on a stored one need grant, which
        // writes the result back.
        ASSERT_TRUE(r.set(property_url(right), subjects_from_strings({who()})));
    }
    std::string denial(const std::string& right) const {
        return "Unauthorized. No " + property_url(right) + " right has been found for " + who() +
               " in this resource or its parents";
    }
    std::string who() const { return alice.subject.fmt(); }
    static Value parent_value(const std::string& p) { return Value::zorbin_url(Subject::parse(p)); }
    static Value chat_class() { return subjects_from_strings({class_url("ChatLog")}); }

    const std::string folder = "zorbin:folder";
    const std::string chat = "zorbin:chat";
    // Here drive is the subject of a drive, not the property URL.
    const std::string drive = "zorbin:drive-d";
    PolicyStore store;
    Agent alice;
    CommitApplyOptions options;
};

TEST_F(RulesTest, WithoutRightsEnforcementOnlyTheTombstoneGoes) {
    options.enforce_rights = false;
    write_tombstone(store, "zorbin:new1");
    auto o = outcome("zorbin:new1", {}, {{property_url("parent"), parent_value(folder)}});
    ASSERT_TRUE(rules(commit_for("zorbin:new1"), true, o));
    // The tombstone is cleared even though no rights are checked, while the steps tested below it
    // are skipped: no write entry, no drive and no question to the policy.
    EXPECT_FALSE(has_tombstone(store, "zorbin:new1"));
    EXPECT_FALSE(o.new_resource.find(property_url("write")));
    EXPECT_FALSE(o.new_resource.find(property_url("drive")));
    EXPECT_TRUE(store.policy.asked.empty());
}

TEST_F(RulesTest, RefusedCreationKeepsTheTombstone) {
    write_tombstone(store, "zorbin:new2");
    auto o = outcome("zorbin:new2", {}, {{property_url("parent"), parent_value(folder)}});
    // The folder is stored but alice isn't listed under append there, so the creation is refused
    // before the tombstone is touched.
    auto refused = rules(commit_for("zorbin:new2"), true, o);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().error_type, ZorbinErrorType::UnauthorizedError);
    EXPECT_TRUE(has_tombstone(store, "zorbin:new2")) << "a refused commit leaves the tombstone";

    grant(folder, "append");
    ASSERT_TRUE(rules(commit_for("zorbin:new2"), true, o));
    EXPECT_FALSE(has_tombstone(store, "zorbin:new2"));
}

TEST_F(RulesTest, CreatorOfADidResourceGetsWrite) {
    grant(folder, "append");
    auto o = outcome("zorbin:new3", {}, {{property_url("parent"), parent_value(folder)}});
    ASSERT_TRUE(rules(commit_for("zorbin:new3"), true, o));
    // The creator is added to write, since append on the parent lets her create the resource but a
    // later change needs write.
    EXPECT_EQ(o.new_resource.find(property_url("write"))->to_subjects().value(), std::vector<std::string>{who()});
    EXPECT_EQ(o.new_resource.find(property_url("drive"))->fmt(), folder) << "a parent without drive is the drive";

    auto listed = outcome("zorbin:new4", {}, {{property_url("parent"), parent_value(chat)},
                                              {property_url("write"), subjects_from_strings({"zorbin:x", who()})}});
    grant(chat, "append");
    ASSERT_TRUE(rules(commit_for("zorbin:new4"), true, listed));
    // Alice was already in the list, so she is not added again and the count stays at two.
    EXPECT_EQ(listed.new_resource.find(property_url("write"))->to_subjects().value().size(), 2u);
    EXPECT_EQ(listed.new_resource.find(property_url("drive"))->fmt(), drive) << "the parent's drive";

    auto agent_resource = outcome("zorbin:new5", {}, {{property_url("parent"), parent_value(folder)},
                                                     {property_url("isA"), subjects_from_strings({class_url("Agent")})}});
    ASSERT_TRUE(rules(commit_for("zorbin:new5"), true, agent_resource));
    // Agent resources are the exception: the creator gets no write entry on them.
    EXPECT_FALSE(agent_resource.new_resource.find(property_url("write")));
}

TEST_F(RulesTest, ExistingResources) {
    PropVals values{{property_url("parent"), parent_value(folder)}};
    auto o = outcome("zorbin:old1", values, values);
    auto refused = rules(commit_for("zorbin:old1"), false, o);
    // An existing resource needs write, so the refusal names write even though a parent is set.
    EXPECT_EQ(refused.error().message, denial("write"));
    options.rights_agent = std::string(ForAgent::sudo_text);
    EXPECT_EQ(rules(commit_for("zorbin:old1"), false, o).error().error_type, ZorbinErrorType::UnauthorizedError)
        << "a rights agent reading sudo:agent holds no rights";
    options.rights_agent = who();
    // Write is granted on the old state only, and neither the new state nor the store has it.
    // Rights are thus read from before the change, and a commit can't grant itself the right it
    // needs.
    grant_on(o.old_resource, "write");
    EXPECT_TRUE(rules(commit_for("zorbin:old1"), false, o));
}

TEST_F(RulesTest, ChatLogPagesWithoutWriteRights) {
    PropVals page{{property_url("isA"), chat_class()}, {property_url("parent"), parent_value(chat)}};
    // The entry is alice's own and dated at the fixed time, so only her rights on the page can
    // decide.
    auto mine = crdt::CrdtValue(crdt::CrdtMap{{"a", who()}, {"c", now_ms}});
    auto o = outcome("zorbin:page1", page, page);
    o.changed_entries = {{"e1", std::nullopt, mine}};
    EXPECT_EQ(rules(commit_for("zorbin:page1"), false, o).error().message, denial("append"))
        << "without append either, the append refusal";
    grant_on(o.old_resource, "append");
    // Append is enough to add one's own entry to a chat log page, where other existing resources
    // ask for write.
    EXPECT_TRUE(rules(commit_for("zorbin:page1"), false, o));
    EXPECT_EQ(rules(commit_for("zorbin:page1", true), false, o).error().message, denial("write"))
        << "a destroy gets the write refusal";

    // Ten minutes are 600,000 ms, so this entry lies one millisecond past the limit. It is
    // otherwise the entry that was just accepted.
    o.changed_entries = {{"late", std::nullopt, crdt::CrdtValue(crdt::CrdtMap{{"a", who()}, {"c", now_ms + 600001}})}};
    EXPECT_TRUE(rules(commit_for("zorbin:page1"), false, o).error().message.starts_with(
        "Chat log entry late lies more than 10 minutes in the future"));

    auto with_write = page;
    // The new page lists alice under write, but that must not count: an appender could otherwise
    // make herself a writer of a page in someone else's chat.
    with_write.insert_or_assign(property_url("write"), subjects_from_strings({who()}));
    auto fresh = outcome("zorbin:page2", {}, with_write);
    grant(chat, "append");
    EXPECT_EQ(rules(commit_for("zorbin:page2"), true, fresh).error().message,
              "Unauthorized. Only a writer of the chat may set `write` on a chat log page");
    // The right is taken from the stored chat, so the same unchanged page passes once alice is a
    // writer there.
    grant(chat, "write");
    EXPECT_TRUE(rules(commit_for("zorbin:page2"), true, fresh));
}

TEST_F(RulesTest, DrivePolicy) {
    // With append granted the creations pass the rights check, so the policy's answer is what
    // decides them.
    grant(folder, "append");
    PropVals values{{property_url("parent"), parent_value(folder)}};

    store.policy.answer = DriveStatus::OverQuota;
    auto o = outcome("zorbin:new6", {}, values);
    // The new resource has no drive of its own and takes the folder as its drive, so the message
    // names the folder.
    EXPECT_EQ(rules(commit_for("zorbin:new6"), true, o).error().message,
              "Drive zorbin:folder has reached its storage quota on this node.");

    store.policy.answer = DriveStatus::NotEnrolled;
    auto existing = outcome("zorbin:old2", values, values);
    grant_on(existing.old_resource, "write");
    // Enrolment is allowed at this point, yet a change to an existing resource does not trigger
    // it. The values carry no drive property, and the resource itself is named as the drive.
    EXPECT_EQ(rules(commit_for("zorbin:old2"), false, existing).error().message, "not kept: zorbin:old2");
    EXPECT_TRUE(store.policy.enrolled.empty());

    auto fresh = outcome("zorbin:new7", {}, values);
    ASSERT_TRUE(rules(commit_for("zorbin:new7"), true, fresh));
    // A creation does enrol its drive, after may_enrol has agreed for the owner checked in the
    // next line.
    EXPECT_EQ(store.policy.enrolled, std::vector<std::string>{folder});
    EXPECT_EQ(store.policy.owners.back(), who());
    options.check_signature = false;
    ASSERT_TRUE(rules(commit_for("zorbin:new7"), true, fresh));
    // With the signature check off, the owner passed to may_enrol is sudo and no longer the
    // signer.
    EXPECT_EQ(store.policy.owners.back(), "sudo:agent");
    store.policy.allow_enrol = false;
    // When may_enrol says no, the creation fails with the policy's own refusal text.
    EXPECT_EQ(rules(commit_for("zorbin:new7"), true, fresh).error().message, "not kept: zorbin:folder");

    auto asked = store.policy.asked.size();
    auto own = outcome(who(), {}, {});
    // The policy still answers NotEnrolled and enrolment is off, but alice's own agent resource
    // passes because it belongs to no drive that would have to be asked about.
    ASSERT_TRUE(rules(commit_for(who()), true, own));
    EXPECT_EQ(store.policy.asked.size(), asked) << "an agent's own resource never asks the policy";
}

TEST_F(RulesTest, AppliedCommit) {
    Class needy;
    needy.subject = "https://h.example/classes/Needy";
    needy.shortname = "needy";
    needy.requires_ = {property_url("name")};
    // The class has to be stored for the schema check to find out that name is required.
    ASSERT_TRUE(store.add_resource_opts(needy.to_resource().value(), false, false, true));
    // These are fresh options, separate from the fixture's member, because finish_applied_commit
    // is called directly here.
    CommitApplyOptions o;
    auto c = commit_for("zorbin:made");
    auto out = outcome("zorbin:made", {}, {{property_url("isA"), subjects_from_strings({needy.subject})}});
    o.check_schema = false;
    auto applied = finish_applied_commit(store, c, o, true, out);
    ASSERT_TRUE(applied) << applied.error().message;
    ASSERT_TRUE(applied->new_resource);
    // The outcome does hold an old resource, but for a creation it is not passed on.
    EXPECT_FALSE(applied->old_resource);
    EXPECT_FALSE(applied->crdt_delta);
    EXPECT_EQ(applied->new_resource->find(property_url("lastCommit"))->fmt(), applied->commit_resource.subject().fmt());

    // Commit and outcome are the same as before. Only the schema check is new, and it now reports
    // the missing name.
    o.check_schema = true;
    auto missing = finish_applied_commit(store, c, o, true, out);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message,
              "Property " + property_url("name") + " missing. Is required in class https://h.example/classes/Needy ");

    PropVals page{{property_url("isA"), chat_class()},
                  {property_url("lastCommit"), Value::zorbin_url(Subject::parse("zorbin:commit:before"))}};
    o.check_schema = false;
    auto kept = finish_applied_commit(store, commit_for("zorbin:page9"), o, false, outcome("zorbin:page9", page, page));
    ASSERT_TRUE(kept);
    // A chat log page keeps its earlier lastCommit, whereas the resource above was pointed to the
    // new commit.
    EXPECT_EQ(kept->new_resource->find(property_url("lastCommit"))->fmt(), "zorbin:commit:before");
    EXPECT_TRUE(kept->old_resource);

    auto gone = finish_applied_commit(store, commit_for("zorbin:page9", true), o, false, outcome("zorbin:page9", page, page));
    ASSERT_TRUE(gone);
    // A destroy leaves no new resource, although the outcome still contains one.
    EXPECT_FALSE(gone->new_resource);
}

}  // namespace
}  // namespace velvary::zorbin
