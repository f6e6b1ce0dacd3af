/*
 * Exercises the removal of a resource together with everything below it in the parent chain. The
 * tests put linked resources into an in-memory store, then call either remove_resource, which
 * applies the removal, writes tombstones and sends notices, or remove_resource_tree, which only
 * collects storage operations and the list of removed resources. Callers rely on the order between
 * the two stages: the tree is walked first and applied afterwards, so a walk that fails leaves the
 * store as it was.
 */
#include "velvary/zorbin/removal.hpp"

#include <gtest/gtest.h>

#include "velvary/zorbin/memory_store.hpp"

namespace velvary::zorbin {
namespace {

class RemovalTest : public ::testing::Test {
protected:
    // Links a resource through its parent and drive properties. The removal finds children by the
    // parent value, not by the path in the subject.
    void add(std::string subject, std::optional<std::string> parent, std::optional<std::string> drive = std::nullopt) {
        Resource r(subject);
        if (parent) (void)r.set(property_url("parent"), Value::zorbin_url(Subject::parse(*parent)));
        if (drive) (void)r.set(property_url("drive"), Value::zorbin_url(Subject::parse(*drive)));
        ASSERT_TRUE(store.add_resource(r));
    }

    static std::vector<std::string> listed(const std::vector<RemovedResource>& removed) {
        std::vector<std::string> out;
        // A removed resource becomes "subject @drive", or the subject alone without a drive, so
        // order and drive can be compared in one go.
        for (const auto& r : removed) out.push_back(r.subject.fmt() + (r.drive ? " @" + r.drive->fmt() : ""));
        return out;
    }

    MemoryStore store;
};

TEST_F(RemovalTest, TreeIsRemovedParentFirstThenTombstonedAndAnnounced) {
    add("https://example.test/top", std::nullopt, "https://example.test/drive");
    // The resources below top are stored without a drive of their own; the expected list still
    // names top's drive for each of them, so it is handed down the walk.
    add("https://example.test/top/a", "https://example.test/top");
    add("https://example.test/top/a/deep", "https://example.test/top/a");
    add("https://example.test/top/b", "https://example.test/top");
    std::vector<std::string> notices;
    store.subscribe([&](const ChangeNotice& n) {
        // A listener already finds the removal applied.
        EXPECT_FALSE(store.get_propvals_for_url(n.subject.fmt()));
        notices.push_back(n.subject.fmt());
    });
    auto removed = remove_resource(store, Subject::parse("https://example.test/top"));
    ASSERT_TRUE(removed.has_value()) << removed.error().message;
    // Depth first: a is followed by its own child deep before the sibling b.
    const std::vector<std::string> want{
        "https://example.test/top @https://example.test/drive", "https://example.test/top/a @https://example.test/drive",
        "https://example.test/top/a/deep @https://example.test/drive", "https://example.test/top/b @https://example.test/drive"};
    EXPECT_EQ(listed(*removed), want);
    EXPECT_EQ(notices.size(), 4u);
    for (const auto& s : {"https://example.test/top", "https://example.test/top/a/deep"}) {
        EXPECT_FALSE(store.get_propvals_for_url(s));
        EXPECT_TRUE(has_tombstone(store, s));
    }
    clear_tombstone(store, "https://example.test/top");
    EXPECT_FALSE(has_tombstone(store, "https://example.test/top"));
}

TEST_F(RemovalTest, QueuedOperationsAndQueryAndFragment) {
    add("https://example.test/x", std::nullopt);
    std::vector<StorageOp> ops;
    std::vector<RemovedResource> removed;
    // The query and fragment are dropped before the lookup, so ?v=1#f reaches the stored resource
    // x.
    ASSERT_TRUE(remove_resource_tree(std::nullopt, store, Subject::parse("https://example.test/x?v=1#f"), ops, removed));
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0].subject.fmt(), "https://example.test/x");
    EXPECT_FALSE(removed[0].drive);
    ASSERT_GE(ops.size(), 2u);
    // The resource and its snapshot are queued first; the loose check on the size leaves open how
    // many further operations follow.
    EXPECT_EQ(ops[0], StorageOp::remove(table::resources, to_bytes("https://example.test/x")));
    EXPECT_EQ(ops[1], StorageOp::remove(table::crdt_snapshots, to_bytes("https://example.test/x")));
    EXPECT_TRUE(store.get_propvals_for_url("https://example.test/x")) << "the walk applies nothing";
}

TEST_F(RemovalTest, MissingSubjectFailsAndQueuesNothing) {
    std::vector<StorageOp> ops;
    std::vector<RemovedResource> removed;
    auto r = remove_resource_tree(std::nullopt, store, Subject::parse("https://example.test/none"), ops, removed);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message,
              "Resource https://example.test/none could not be deleted, because it was not found in the store.");
    EXPECT_TRUE(ops.empty());
}

TEST_F(RemovalTest, ParentCycleIsRefusedNotLooped) {
    add("https://example.test/a", "https://example.test/b");
    // Each names the other as parent, so going down from a leads to b and from there back to a.
    add("https://example.test/b", "https://example.test/a");
    auto r = remove_resource(store, Subject::parse("https://example.test/a"));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message,
              "Resource https://example.test/a could not be deleted, because its children lead back to it.");
    EXPECT_TRUE(store.get_propvals_for_url("https://example.test/a")) << "a failed removal changes nothing";
}

TEST_F(RemovalTest, TombstoneKeysAndFilteredNotices) {
    // The two spellings of one identifier share a key, so a tombstone written under did:qv: is
    // found under zorbin: as well.
    EXPECT_EQ(tombstone_key("did:qv:abc"), tombstone_key("zorbin:abc"));
    EXPECT_EQ(tombstone_key("zorbin:abc"), "tombstone:zorbin:abc");
    std::vector<std::string> notices;
    store.subscribe([&](const ChangeNotice& n) { notices.push_back(n.subject.fmt()); });
    std::vector<RemovedResource> removed{{Subject::parse("https://example.test/a"), std::nullopt},
                                         {Subject::parse("https://example.test/b"), std::nullopt}};
    // The excluded subject matches no entry, so both notices go out; naming the first entry below
    // leaves just the second.
    broadcast_changes_except(store, removed, "https://example.test/nothing");
    EXPECT_EQ(notices.size(), 2u);
    notices.clear();
    broadcast_changes_except(store, removed, "https://example.test/a");
    EXPECT_EQ(notices, std::vector<std::string>{"https://example.test/b"});
    // A failing backend is not reported.
    store.shared_backend()->write_error = "disk full";
    write_tombstone(store, "https://example.test/a");
    EXPECT_FALSE(has_tombstone(store, "https://example.test/a"));
}

}  // namespace
}  // namespace velvary::zorbin

namespace velvary::zorbin {
namespace {

TEST(RemovalDepth, AChainListsEveryLevelAndCleansUpDeepestFirst) {
    MemoryStore store;
    std::string parent = "https://example.test/n0";
    ASSERT_TRUE(store.add_resource(Resource(parent)));
    constexpr int depth = 200;
    for (int i = 1; i <= depth; ++i) {
        std::string subject = "https://example.test/n" + std::to_string(i);
        Resource r(subject);
        (void)r.set(property_url("parent"), Value::zorbin_url(Subject::parse(parent)));
        ASSERT_TRUE(store.add_resource(r));
        parent = subject;
    }
    std::vector<StorageOp> ops;
    std::vector<RemovedResource> removed;
    ASSERT_TRUE(remove_resource_tree(std::nullopt, store, Subject::parse("https://example.test/n0"), ops, removed));
    // The starting resource n0 counts too, which makes 201 entries for 200 levels.
    ASSERT_EQ(removed.size(), depth + 1u);
    EXPECT_EQ(removed.back().subject.fmt(), "https://example.test/n" + std::to_string(depth));
    // Index clean-ups come after the whole subtree: the deepest resource's first.
    EXPECT_EQ(ops[2 * (depth + 1)], StorageOp::remove(table::prop_val_sub_index,
                                                      to_bytes("https://example.test/n" + std::to_string(depth) + " " +
                                                               property_url("parent"))));
}

}  // namespace
}  // namespace velvary::zorbin
