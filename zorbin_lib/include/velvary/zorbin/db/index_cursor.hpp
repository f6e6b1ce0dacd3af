#pragma once
// Walking one key prefix of an index table a page of keys at a time, so a
// long run of the index (a collection of many members) never sits in memory
// whole, and counting a prefix's entries only up to a cap.

#include <cstdint>
#include <optional>
#include <vector>

#include "velvary/zorbin/error.hpp"
#include "velvary/zorbin/storelike.hpp"

namespace velvary::zorbin::db {

// Keys read per page of a cursor.
inline constexpr std::uint64_t index_cursor_page = 1024;

class PrefixCursor {
public:
    PrefixCursor(const StorageBackend& backend, std::uint8_t table, Bytes prefix,
                 std::uint64_t page = index_cursor_page);
    // The next key in key order; nothing at the end. A failed read is handed
    // out once as its error and ends the walk.
    std::optional<Result<Bytes>> next();

private:
    Result<void> fill();

    const StorageBackend* backend_;
    std::uint8_t table_;
    Bytes start_;
    std::optional<Bytes> end_;
    std::uint64_t page_;
    std::vector<KeyValue> keys_;
    std::size_t at_ = 0;
    bool exhausted_ = false;
    bool stopped_ = false;
};

// The number of entries under the prefix, counting no further than cap. A
// read that fails counts as cap: a prefix that cannot be read is never the
// narrowest one.
std::uint64_t count_prefix_entries(const StorageBackend& backend, std::uint8_t table, const Bytes& prefix,
                                   std::uint64_t cap);

}  // namespace velvary::zorbin::db
