// The entries of a record's document history as the store file holds them.
#include <gtest/gtest.h>

#include "velvary/zorbin/db/crdt_history.hpp"

namespace velvary::zorbin::db {
namespace {

TEST(CrdtHistoryEntry, BlobsJoinAndSplitAgainAndACutEntryIsRefused) {
    const std::vector<Bytes> blobs{{1, 2, 3}, {}, Bytes(300, 7)};
    const Bytes entry = join_crdt_history_entry(blobs);
    EXPECT_EQ(entry.size(), 3u * 4 + 303);
    EXPECT_EQ(split_crdt_history_entry(entry), blobs);
    EXPECT_EQ(split_crdt_history_entry(Bytes{}), std::vector<Bytes>{});
    // Cut inside a length, inside a blob, and a length past the end.
    for (std::size_t cut : {std::size_t{2}, std::size_t{6}, entry.size() - 1})
        EXPECT_FALSE(split_crdt_history_entry(std::span(entry).first(cut))) << cut;
    EXPECT_FALSE(split_crdt_history_entry(Bytes{0, 0, 1, 0, 9}));
}

// Each record's entries sit under its own key and a separator no stored key holds,
// so a record whose key begins with another's never reads the other's history.
TEST(CrdtHistoryEntry, KeysStayInsideTheirRecord) {
    const Bytes a = crdt_history_key("zorbin:a", Bytes{1});
    const Bytes ab = crdt_history_key("zorbin:ab", Bytes{1});
    const Bytes prefix = crdt_history_prefix("zorbin:a");
    EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), a.begin()));
    EXPECT_FALSE(std::equal(prefix.begin(), prefix.end(), ab.begin()));
    EXPECT_NE(crdt_history_key("zorbin:a", Bytes{2}), a);
}

}  // namespace
}  // namespace velvary::zorbin::db
