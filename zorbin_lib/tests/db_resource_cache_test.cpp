// Reads served from the resources kept between reads: every kind of write is
// seen by the next read, a failed or unfinished write leaves nothing it did
// not store, and what a read hands out is the caller's own.
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db_test_store.hpp"
#include "velvary/zorbin/commit_apply_rules.hpp"
#include "velvary/zorbin/commit_signing.hpp"
#include "velvary/zorbin/crdt/value_mapping.hpp"
#include "velvary/zorbin/db/resource_cache.hpp"
#include "velvary/zorbin/db/tables.hpp"
#include "velvary/zorbin/sync/ws_apply.hpp"

using namespace velvary::zorbin;
using namespace velvary::zorbin::db;
using db_test::FileStore;

namespace {

class DbResourceCache : public ::testing::Test {
protected:
    void SetUp() override {
        owner = db_test::test_agent(3);
        s.db->set_agent(owner);
    }
    Commit sign(Resource& resource) {
        MillisClock clock = [this] { return s.now; };
        auto commit = sign_at(resource.commit_builder(), owner, *s.db, resource, clock);
        EXPECT_TRUE(commit) << commit.error().message;
        return *commit;
    }
    Result<Resource> read() { return s.db->get_resource(Subject::parse(doc)); }
    // Read twice, so the second read is the one kept from the first.
    std::string name() {
        EXPECT_TRUE(read());
        auto again = read();
        if (!again) return "<" + again.error().message + ">";
        auto value = again->get(property_url("name"));
        return value ? value->fmt() : "<no name>";
    }
    Resource named(std::string text) {
        Resource r(doc);
        EXPECT_TRUE(r.set(property_url("name"), Value::string(std::move(text))));
        return r;
    }
    std::string key() const { return s.db->parse_subject(doc).to_canonical_string(); }

    FileStore s{std::string("https://home.example")};
    Agent owner;
    const std::string doc = "https://home.example/doc";
};

}  // namespace

TEST_F(DbResourceCache, EveryKindOfWriteIsSeenByTheNextRead) {
    // A commit of this store's own resource.
    Resource local(doc);
    ASSERT_TRUE(local.set(property_url("name"), Value::string("first")));
    ASSERT_TRUE(local.set(property_url("write"), subjects_from_strings({owner.subject.fmt()})));
    ASSERT_TRUE(local.save(*s.db, sign(local)));
    EXPECT_EQ(name(), "first");
    s.now += 1000;
    ASSERT_TRUE(local.set(property_url("name"), Value::string("second")));
    ASSERT_TRUE(local.save(*s.db, sign(local)));
    EXPECT_EQ(name(), "second");

    // A commit signed on another copy, applied as one that arrives signed.
    s.now += 1000;
    Resource elsewhere = read().value();
    ASSERT_TRUE(elsewhere.set(property_url("name"), Value::string("third")));
    ASSERT_TRUE(s.db->save_commit(sign(elsewhere), CommitApplyOptions{}));
    EXPECT_EQ(name(), "third");

    // A whole resource written over it.
    ASSERT_TRUE(s.db->add_resource_opts(named("fourth"), false, true, true));
    EXPECT_EQ(name(), "fourth");

    // Another peer's edit pushed by the hub.
    const Bytes stored = s.db->get_crdt_snapshot(key()).value();
    CrdtDoc peer = import_crdt_snapshot(stored).value();
    ASSERT_TRUE(set_crdt_peer_id(peer, 77));
    ASSERT_TRUE(value_to_crdt(peer, property_url("name"), Value::string("fifth")));
    commit_crdt_doc(peer, "edit");
    const Bytes update = export_crdt_updates_since(peer, crdt_version_vector(import_crdt_snapshot(stored).value()));
    ASSERT_EQ(sync::import_sync_update(*s.db, {sync::SyncPushEntry{doc, update}}).value(), 1u);
    EXPECT_EQ(name(), "fifth");

    // Removed.
    ASSERT_TRUE(s.db->remove_resource(Subject::parse(doc)));
    EXPECT_FALSE(read());
}

TEST_F(DbResourceCache, AFailedBatchLeavesNothingItGathered) {
    ASSERT_TRUE(s.db->add_resource_opts(named("stored"), false, true, true));
    EXPECT_EQ(name(), "stored");

    s.db->begin_batch();
    ASSERT_TRUE(s.db->add_resource_opts(named("gathered"), false, true, true));
    // A batch's reads see what it gathered.
    EXPECT_EQ(name(), "gathered");
    // A table the file does not have: the whole batch is refused.
    ASSERT_TRUE(s.db->backend().put(250, db_test::bytes("x"), db_test::bytes("y")));
    EXPECT_FALSE(s.db->commit_batch());
    EXPECT_EQ(name(), "stored");

    // A failed write outside a batch changes nothing either.
    std::vector<StorageOp> ops;
    ASSERT_TRUE(push_resource_write_ops(*s.db, named("refused"), ops));
    ops.push_back(StorageOp::put(250, db_test::bytes("x"), db_test::bytes("y")));
    EXPECT_FALSE(s.db->apply_transaction(ops));
    EXPECT_EQ(name(), "stored");
}

// A read while a write is under way finds the old value; it must not be the
// one served once the write is in.
TEST_F(DbResourceCache, AReadDuringAWriteKeepsNothingOld) {
    ASSERT_TRUE(s.db->add_resource_opts(named("old"), false, true, true));
    EXPECT_EQ(name(), "old");
    std::optional<std::string> during;
    s.file->set_before_commit([&] {
        if (during) return;
        auto reader = std::async(std::launch::async, [&] {
            auto r = read();
            return r ? r->get(property_url("name"))->fmt() : r.error().message;
        });
        if (reader.wait_for(std::chrono::seconds(10)) == std::future_status::ready) during = reader.get();
    });
    ASSERT_TRUE(s.db->add_resource_opts(named("new"), false, true, true));
    s.file->set_before_commit({});
    EXPECT_EQ(during, "old");
    EXPECT_EQ(name(), "new");
}

// A record and its snapshot are read in one view of the store: a write
// landing between the two point reads cannot pair the old record with the
// new snapshot.
TEST_F(DbResourceCache, TheRecordAndItsSnapshotComeFromOneCommit) {
    Resource local(doc);
    ASSERT_TRUE(local.set(property_url("name"), Value::string("first")));
    ASSERT_TRUE(local.set(property_url("write"), subjects_from_strings({owner.subject.fmt()})));
    ASSERT_TRUE(local.save(*s.db, sign(local)));
    const Bytes first_snapshot = s.db->get_crdt_snapshot(key()).value();

    std::optional<std::string> record_name;
    std::optional<Bytes> snapshot;
    {
        auto view = s.db->backend().read_view();
        ASSERT_TRUE(view);
        auto record = s.db->get_propvals_by_subject(std::string_view(key()));
        ASSERT_TRUE(record);
        record_name = record->second.at(property_url("name")).fmt();
        auto written = std::async(std::launch::async, [&] {
            Resource next = s.db->get_resource(Subject::parse(doc)).value();
            EXPECT_TRUE(next.set(property_url("name"), Value::string("second")));
            s.now += 1000;
            return next.save(*s.db, sign(next)).has_value();
        });
        ASSERT_EQ(written.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        ASSERT_TRUE(written.get());
        snapshot = s.db->get_crdt_snapshot(key());
    }
    EXPECT_EQ(record_name, "first");
    EXPECT_EQ(snapshot, first_snapshot);
    EXPECT_NE(s.db->get_crdt_snapshot(key()), first_snapshot);
    EXPECT_EQ(name(), "second");
}

TEST_F(DbResourceCache, AReadHandsOutADocumentOfItsOwn) {
    Resource local(doc);
    ASSERT_TRUE(local.set(property_url("name"), Value::string("kept")));
    ASSERT_TRUE(local.set(property_url("write"), subjects_from_strings({owner.subject.fmt()})));
    ASSERT_TRUE(local.save(*s.db, sign(local)));
    EXPECT_EQ(name(), "kept");

    Resource first = read().value();
    Resource second = read().value();
    ASSERT_TRUE(first.crdt_doc() && second.crdt_doc());
    EXPECT_FALSE(first.crdt_doc()->same(*second.crdt_doc()));
    // Edits and peers of one copy stay out of the next.
    ASSERT_TRUE(first.set(property_url("name"), Value::string("edited, not saved")));
    EXPECT_NE(crdt_version_vector(*first.crdt_doc()), crdt_version_vector(*second.crdt_doc()));
    EXPECT_NE(first.crdt_doc()->with([](crdt::Document& d) { return d.peer(); }),
              second.crdt_doc()->with([](crdt::Document& d) { return d.peer(); }));
    EXPECT_EQ(name(), "kept");
    EXPECT_EQ(export_crdt_snapshot(*read()->crdt_doc()), s.db->get_crdt_snapshot(key()).value());
}

// The cache on its own: generations, capacity, and lenses.
TEST(ResourceCacheUnit, KeepsOnlyWhatNoWriteCrossedAndTheMostRecent) {
    ResourceCache cache(2);
    auto lenses = SharedLensRegistry::new_shared();
    auto make = [](const std::string& name) {
        Resource r("https://x.example/" + name);
        EXPECT_TRUE(r.set(property_url("name"), Value::string(name)));
        return r;
    };
    const auto seen = cache.generation();
    cache.forget("elsewhere");
    cache.keep("a", "a", nullptr, make("a"), std::nullopt, seen);
    EXPECT_FALSE(cache.find("a", "a", nullptr)) << "kept across a write";

    cache.keep("a", "a", nullptr, make("a"), std::nullopt, cache.generation());
    cache.keep("b", "b", nullptr, make("b"), std::nullopt, cache.generation());
    EXPECT_TRUE(cache.find("a", "a", nullptr));
    EXPECT_FALSE(cache.find("a", "a spelt otherwise", nullptr));
    EXPECT_FALSE(cache.find("a", "a", lenses)) << "kept under other lenses";
    // b is now the least recently used.
    cache.keep("c", "c", nullptr, make("c"), std::nullopt, cache.generation());
    EXPECT_EQ(cache.size(), 2u);
    EXPECT_TRUE(cache.find("a", "a", nullptr));
    EXPECT_FALSE(cache.find("b", "b", nullptr));
    EXPECT_EQ(cache.find("c", "c", nullptr)->get(property_url("name"))->fmt(), "c");

    cache.forget("c");
    EXPECT_FALSE(cache.find("c", "c", nullptr));
    cache.clear();
    EXPECT_EQ(cache.size(), 0u);
}
