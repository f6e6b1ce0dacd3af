// A received commit end to end: signed, validated, rights checked and applied.
#include "velvary/zorbin/commit_apply_rules.hpp"

#include <gtest/gtest.h>

#include "velvary/zorbin/commit_signing.hpp"
#include "velvary/zorbin/memory_store.hpp"
#include "velvary/zorbin/removal.hpp"

namespace velvary::zorbin {
namespace {

// The seed is a fixed pattern, so a given start yields the same key pair on each run: start 1
// gives the bytes 1, 6, 11 and so on up to 156. Different starts keep the two agents apart.
Agent agent_from(std::uint8_t start) {
    Bytes seed(32);
    for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(start + i * 5);
    return Agent::new_from_private_key(std::nullopt, encode_base64_url(seed)).value();
}

// The store holds a folder and a guarded resource inside it. The writer is listed under append on
// the folder and under write on the guarded resource, while the stranger is listed nowhere. Tests
// sign a change with rename and hand it to apply_changes, and both steps read the same clock.
class ApplyChanges : public ::testing::Test {
protected:
    void SetUp() override {
        writer = agent_from(1);
        stranger = agent_from(2);
        Resource folder_resource(folder);
        ASSERT_TRUE(folder_resource.set(property_url("append"), subjects_from_strings({writer.subject.fmt()})));
        ASSERT_TRUE(store.add_resource_opts(folder_resource, false, false, true));
        Resource stored(guarded);
        ASSERT_TRUE(stored.set(property_url("name"), Value::string("before")));
        ASSERT_TRUE(stored.set(property_url("write"), subjects_from_strings({writer.subject.fmt()})));
        ASSERT_TRUE(store.add_resource_opts(stored, false, false, true));
        // The resources here declare no class, so with the schema check off a refusal comes down
        // to signature, time or rights.
        options.check_schema = false;
    }
    // The stored resource's pending name change, signed by agent.
    Commit rename(const std::string& subject, const Agent& agent, std::string name) {
        // A subject that is not stored starts from an empty Resource. Nothing is written to the
        // store here.
        Resource resource = store.get_resource(Subject::parse(subject)).value_or(Resource(subject));
        CommitBuilder builder(resource.subject());
        builder.set_value(property_url("name"), Value::string(std::move(name)));
        // For a subject that is not stored the commit is a creation, and it needs a parent so that
        // the folder's append right can be found.
        if (!store.get_resource(Subject::parse(subject)))
            builder.set_value(property_url("parent"), Value::zorbin_url(Subject::parse(folder)));
        return sign_at(builder, agent, store, resource, clock).value();
    }
    std::string stored_name(const std::string& subject) {
        return store.get_resource(Subject::parse(subject)).value().get(property_url("name"))->fmt();
    }
    // The agent is taken as text because refusals are also expected for sudo:agent, which has no
    // Agent object here.
    static std::string denial(const std::string& right, const std::string& agent) {
        return "Unauthorized. No " + property_url(right) + " right has been found for " + agent +
               " in this resource or its parents";
    }

    const std::string folder = "http://localhost:9883/folder";
    const std::string guarded = "http://localhost:9883/folder/guarded";
    std::int64_t now = 1700000000000;
    // The lambda reads now at call time, so a test that moves now shifts signing and validation
    // alike.
    MillisClock clock = [this] { return now; };
    MemoryStore store;
    Agent writer, stranger;
    CommitApplyOptions options;
};

TEST_F(ApplyChanges, WriterAppliesStrangerIsRefused) {
    auto applied = apply_changes(store, rename(guarded, writer, "after"), options, clock);
    ASSERT_TRUE(applied) << applied.error().message;
    ASSERT_TRUE(applied->new_resource);
    EXPECT_EQ(applied->new_resource->get(property_url("name"))->fmt(), "after");
    EXPECT_EQ(applied->new_resource->get(property_url("lastCommit"))->fmt(), applied->commit_resource.subject().fmt());
    ASSERT_TRUE(applied->old_resource);
    EXPECT_EQ(applied->old_resource->get(property_url("name"))->fmt(), "before");

    auto refused = apply_changes(store, rename(guarded, stranger, "taken"), options, clock);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().error_type, ZorbinErrorType::UnauthorizedError);
    EXPECT_EQ(refused.error().message, denial("write", stranger.subject.fmt()));
    // The name is still the old one even though the writer's commit was accepted above:
    // apply_changes returns the new state and leaves storing it to the caller.
    EXPECT_EQ(stored_name(guarded), "before");

    // The rights agent, when given, is the one checked rather than the signer.
    options.rights_agent = writer.subject.fmt();
    EXPECT_TRUE(apply_changes(store, rename(guarded, stranger, "lent"), options, clock));
    // The writer signs and is listed under write, but the rights agent replaces the signer in the
    // check, and the text sudo:agent is listed nowhere.
    options.rights_agent = std::string(ForAgent::sudo_text);
    EXPECT_EQ(apply_changes(store, rename(guarded, writer, "lent"), options, clock).error().message,
              denial("write", "sudo:agent"));
}

TEST_F(ApplyChanges, RefusedCreationKeepsTheTombstone) {
    const std::string fresh = folder + "/fresh";
    write_tombstone(store, fresh);
    auto refused = apply_changes(store, rename(fresh, stranger, "squatter"), options, clock);
    ASSERT_FALSE(refused);
    // A creation is judged by append on the parent, so the refusal names append and not write.
    EXPECT_EQ(refused.error().message, denial("append", stranger.subject.fmt()));
    EXPECT_TRUE(has_tombstone(store, fresh));
    EXPECT_FALSE(store.get_resource(Subject::parse(fresh)));

    auto made = apply_changes(store, rename(fresh, writer, "made"), options, clock);
    ASSERT_TRUE(made) << made.error().message;
    EXPECT_FALSE(made->old_resource);
    // The accepted creation clears the tombstone inside apply_changes, the step that the refused
    // one never reached.
    EXPECT_FALSE(has_tombstone(store, fresh));
}

TEST_F(ApplyChanges, ForgedSudoSignerIsRefused) {
    Commit forged = rename(guarded, writer, "mine now");
    // The signer is swapped after signing, so the signature no longer fits the commit and the
    // first attempt fails.
    forged.signer = Subject::parse(ForAgent::sudo_text);
    auto unsigned_check = apply_changes(store, forged, options, clock);
    ASSERT_FALSE(unsigned_check);
    EXPECT_EQ(unsigned_check.error().error_type, ZorbinErrorType::UnauthorizedError);

    // Without the signature check the commit reaches the rights check, where a signer that merely
    // reads sudo:agent gets no special treatment.
    options.check_signature = false;
    auto refused = apply_changes(store, forged, options, clock);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, denial("write", "sudo:agent"));
    EXPECT_EQ(stored_name(guarded), "before");
}

TEST_F(ApplyChanges, ValidationComesFirst) {
    Commit late = rename(guarded, writer, "after");
    now += 60'000;
    EXPECT_TRUE(apply_changes(store, late, options, clock)) << "a commit from the past is fine";
    // The clock now stands 60 seconds before the commit's creation time (plus 60,000, then minus
    // 120,000), so the commit that passed above lies in the future.
    now -= 120'000;
    auto ahead = apply_changes(store, late, options, clock);
    ASSERT_FALSE(ahead);
    Commit tampered = rename(guarded, writer, "after");
    tampered.created_at += 1;
    // Moving the clock to the altered time rules out a time error, so the refusal must come from
    // the signature, which covers created_at.
    now = tampered.created_at;
    EXPECT_EQ(apply_changes(store, tampered, options, clock).error().error_type, ZorbinErrorType::UnauthorizedError);
}

}  // namespace
}  // namespace velvary::zorbin
