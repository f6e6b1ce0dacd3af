/*
 * Checks the per-subject list of commit envelopes, using an in-memory store. applied() builds the
 * facts of a commit, record() turns them into storage operations and applies these as one
 * transaction, and subject_envelopes() reads the list back. Recording by itself fills a batch, so
 * an entry can be read once that batch is applied. The store's keep_history flag decides whether a
 * subject's older entries outlive a newer one.
 */
#include "velvary/zorbin/commit_envelopes.hpp"

#include <gtest/gtest.h>

#include "velvary/zorbin/memory_store.hpp"

namespace velvary::zorbin {
namespace {

// The time goes in twice, as a field and as a property of the commit resource, because a creating
// commit is listed from that resource alone.
AppliedCommitInfo applied(std::string subject, std::int64_t created_at, std::string signature) {
    AppliedCommitInfo a;
    a.subject = subject;
    a.created_at = created_at;
    a.signature = signature;
    a.commit_resource = Resource("zorbin:commit:" + signature);
    (void)a.commit_resource.set(property_url("createdAt"), Value::timestamp(created_at));
    a.existed_before = true;
    a.exists_after = true;
    return a;
}

std::vector<std::int64_t> times(const std::vector<CommitEnvelope>& list) {
    std::vector<std::int64_t> out;
    for (const auto& e : list) out.push_back(e.created_at);
    return out;
}

void record(MemoryStore& store, const AppliedCommitInfo& a) {
    std::vector<StorageOp> batch;
    ASSERT_TRUE(record_commit_envelope(store, a, batch));
    ASSERT_TRUE(store.apply_transaction(batch));
}

TEST(CommitEnvelopes, HistoryKeepsAllOtherwiseOnlyTheNewest) {
    for (bool history : {true, false}) {
        SCOPED_TRACE(history);
        MemoryStore store;
        store.keep_history = history;
        record(store, applied("https://example.test/r", 5, "sig5"));
        record(store, applied("https://example.test/r", 7, "sig7"));
        auto list = subject_envelopes(store, "https://example.test/r");
        // Recording 5 and then 7 leaves {5, 7} with history; without it, storing 7 displaces 5.
        EXPECT_EQ(times(list), history ? (std::vector<std::int64_t>{5, 7}) : (std::vector<std::int64_t>{7}));
        EXPECT_EQ(latest_subject_envelope(store, "https://example.test/r")->commit_id, "sig7");
        remove_subject_envelopes(store, "https://example.test/r");
        EXPECT_TRUE(subject_envelopes(store, "https://example.test/r").empty());
    }
}

TEST(CommitEnvelopes, NegativeTimesFileAsZero) {
    MemoryStore store;
    store.keep_history = true;
    record(store, applied("https://example.test/r", 1, "b"));
    record(store, applied("https://example.test/r", -3, "a"));
    auto list = subject_envelopes(store, "https://example.test/r");
    // -3 is filed as 0, so it sorts ahead of 1 although it was recorded second.
    EXPECT_EQ(times(list), (std::vector<std::int64_t>{0, 1}));
    Bytes key = envelope_key("https://example.test/r", -3, "a");
    // 22 + 1 + 8 + 1 + 1 = 33 bytes: the time takes a fixed eight, so a negative one does not
    // lengthen the key.
    EXPECT_EQ(key.size(), std::string("https://example.test/r").size() + 1 + 8 + 1 + 1);
}

TEST(CommitEnvelopes, CreatingCommitOfAContentDerivedResourceStandsIn) {
    MemoryStore store;
    AppliedCommitInfo genesis = applied("zorbin:abc", 9, "abc");
    genesis.is_genesis = true;
    genesis.existed_before = false;
    std::vector<StorageOp> batch;
    ASSERT_TRUE(record_commit_envelope(store, genesis, batch));
    EXPECT_TRUE(batch.empty());
    ASSERT_TRUE(store.add_resource(genesis.commit_resource));
    // Recorded as zorbin:abc but asked for as did:qv:abc: both name the same resource, and the
    // entry answers with the spelling asked for.
    auto list = subject_envelopes(store, "did:qv:abc");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].subject, "did:qv:abc");
    EXPECT_EQ(list[0].commit_id, "abc");
    EXPECT_EQ(list[0].created_at, 9);
}

TEST(CommitEnvelopes, MalformedEntriesAreSkipped) {
    Bytes short_key = envelope_key_prefix("https://example.test/r");
    for (int i = 0; i < 8; ++i) short_key.push_back(0);
    EXPECT_FALSE(decode_envelope_entry(short_key, to_bytes("{}")));
    Bytes good = envelope_key("https://example.test/r", 1, "id");
    // 0xC3 opens a two-byte UTF-8 sequence whose second byte is missing, so the value is not valid
    // text.
    EXPECT_FALSE(decode_envelope_entry(good, Bytes{0xC3}));
    EXPECT_TRUE(decode_envelope_entry(good, to_bytes("{}")));
    EXPECT_FALSE(decode_envelope_entry(to_bytes("no zero byte"), to_bytes("{}")));

    MemoryStore store;
    ASSERT_TRUE(store.backend().put(table::envelopes, short_key, to_bytes("{}")));
    EXPECT_TRUE(subject_envelopes(store, "https://example.test/r").empty());
}

TEST(CommitEnvelopes, CreatedBy) {
    Resource r("https://example.test/r");
    EXPECT_EQ(created_by_of(r), "");
    (void)r.set(property_url("createdBy"), Value::zorbin_url(Subject::parse("zorbin:agent:key")));
    EXPECT_EQ(created_by_of(r), "zorbin:agent:key");
}

}  // namespace
}  // namespace velvary::zorbin
