// A batch that touches one key more than once: the file ends as if every
// operation ran in order, and a counted table keeps the right count.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "db_support.hpp"
#include "db_test_store.hpp"
#include "velvary/zorbin/db/kv_store.hpp"
#include "velvary/zorbin/db/tables.hpp"

using namespace velvary::zorbin;
using namespace velvary::zorbin::db;
using db_test::bytes;
using db_test::TempDir;

namespace {

// One key's operations in a batch and what the key holds after it.
struct BatchCase {
    const char* name;
    bool present_before;
    std::vector<std::optional<std::string>> ops;  // a value is a put, none a removal
    std::optional<std::string> after;
};

}  // namespace

TEST(StoreBatch, RepeatedKeysEndAsTheLastOperationLeftThem) {
    constexpr std::uint8_t counted = id(StorageTable::resources_v3);
    constexpr std::uint8_t plain = id(StorageTable::search_trigrams_v2);
    const std::vector<BatchCase> cases = {
        {"put twice on a new key", false, {"a", "b"}, "b"},
        {"put twice on a stored key", true, {"a", "b"}, "b"},
        {"the same put again and again", false, {"a", "a", "a"}, "a"},
        {"put then removed, new key", false, {"a", std::nullopt}, std::nullopt},
        {"put then removed, stored key", true, {"a", std::nullopt}, std::nullopt},
        {"removed then put, new key", false, {std::nullopt, "a"}, "a"},
        {"removed then put, stored key", true, {std::nullopt, "a"}, "a"},
        {"removed twice", true, {std::nullopt, std::nullopt}, std::nullopt},
    };
    for (const BatchCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        auto opened = KvFileStore::new_file(dir.file("s.db"), CompactionOptions{.enabled = false});
        ASSERT_TRUE(opened) << opened.error().message;
        auto store = opened->store;
        ASSERT_EQ(store->count_entries(counted).value(), 0u);  // counted from here on
        ASSERT_TRUE(store->apply({StorageOp::put(counted, bytes("other"), bytes("x"))}));
        if (c.present_before) {
            ASSERT_TRUE(store->apply({StorageOp::put(counted, bytes("k"), bytes("old")),
                                      StorageOp::put(plain, bytes("k"), bytes("old"))}));
        }
        std::vector<StorageOp> batch;
        for (const auto& op : c.ops) {
            for (std::uint8_t table : {counted, plain}) {
                batch.push_back(op ? StorageOp::put(table, bytes("k"), bytes(*op)) : StorageOp::remove(table, bytes("k")));
            }
        }
        ASSERT_TRUE(store->apply(batch));
        for (std::uint8_t table : {counted, plain}) {
            auto value = store->read(table, bytes("k"));
            ASSERT_TRUE(value);
            EXPECT_EQ(*value, c.after ? std::optional<Bytes>(bytes(*c.after)) : std::nullopt) << int(table);
        }
        EXPECT_EQ(store->count_entries(counted).value(), c.after ? 2u : 1u);
        EXPECT_EQ(store->read(counted, bytes("other")).value(), bytes("x"));
    }
}

// The same through a database's batch, which takes out puts that repeat the
// operation before them on their key: only those, never one after a removal
// or a different value, so the file still ends as the last operation left it.
TEST(StoreBatch, ADatabaseBatchEndsAsItsLastOperationsLeftThem) {
    constexpr std::uint8_t table = id(StorageTable::search_trigrams_v2);
    const std::vector<BatchCase> cases = {
        {"the same put again and again", false, {"a", "a", "a"}, "a"},
        {"the same put over a stored key", true, {"old", "old"}, "old"},
        {"put, removed, put again", true, {"a", std::nullopt, "a"}, "a"},
        {"put, removed, put again, removed", false, {"a", std::nullopt, "a", std::nullopt}, std::nullopt},
        {"a value, another, the first again", false, {"a", "b", "a"}, "a"},
        {"a value, the same, another", true, {"a", "a", "b"}, "b"},
    };
    for (const BatchCase& c : cases) {
        SCOPED_TRACE(c.name);
        db_test::FileStore s(std::nullopt, false);
        ASSERT_EQ(s.file->count_entries(table).value(), 0u);  // counted from here on
        ASSERT_TRUE(s.db->apply_transaction({StorageOp::put(table, bytes("other"), bytes("x"))}));
        if (c.present_before) ASSERT_TRUE(s.db->apply_transaction({StorageOp::put(table, bytes("k"), bytes("old"))}));
        std::vector<StorageOp> batch;
        for (const auto& op : c.ops) batch.push_back(op ? StorageOp::put(table, bytes("k"), bytes(*op)) : StorageOp::remove(table, bytes("k")));
        ASSERT_TRUE(s.db->apply_transaction(batch));
        auto value = s.file->read(table, bytes("k"));
        ASSERT_TRUE(value);
        EXPECT_EQ(*value, c.after ? std::optional<Bytes>(bytes(*c.after)) : std::nullopt);
        EXPECT_EQ(s.file->count_entries(table).value(), c.after ? 2u : 1u);
    }
}
