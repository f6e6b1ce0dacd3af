/*
 * Walks the keys of one table that share a prefix, a page at a time, so a caller can stop early
 * without the whole range being read. The cursor hands out keys from a buffer and refills it when
 * it runs dry, each page starting just past the last key of the one before. Counting is separate
 * and stops at a cap.
 */
#include "velvary/zorbin/db/index_cursor.hpp"

#include <algorithm>

#include "velvary/zorbin/db/kv_store.hpp"

namespace velvary::zorbin::db {

PrefixCursor::PrefixCursor(const StorageBackend& backend, std::uint8_t table, Bytes prefix, std::uint64_t page)
    : backend_(&backend), table_(table), start_(std::move(prefix)), page_(std::max<std::uint64_t>(page, 1)) {
    // Taken from start_, as prefix has been moved from by now. The prefix 61 FF gives the bound
    // 62.
    end_ = prefix_upper_bound(start_);
}

Result<void> PrefixCursor::fill() {
    keys_.clear();
    at_ = 0;
    if (!end_) {
        // A prefix of nothing but 0xFF has no upper bound: read the rest of it in one go.
        for (auto& item : backend_->scan_prefix(table_, start_)) {
            if (!item) return std::unexpected(item.error());
            keys_.push_back(std::move(*item));
        }
        exhausted_ = true;
        return {};
    }
    auto read = backend_->read_range(table_, start_, *end_, page_);
    if (!read) return std::unexpected(read.error());
    keys_ = std::move(*read);
    // A full page may also be the last one; then the next read comes back empty, which next()
    // takes as the end.
    if (keys_.size() < page_) {
        exhausted_ = true;
    } else {
        // The smallest key after the last one read.
        start_ = keys_.back().first;
        start_.push_back(0x00);
    }
    return {};
}

std::optional<Result<Bytes>> PrefixCursor::next() {
    if (stopped_) return std::nullopt;
    if (at_ >= keys_.size()) {
        if (exhausted_) return std::nullopt;
        if (auto filled = fill(); !filled) {
            // An error is handed out once; after it the cursor stays at its end and does not
            // retry.
            stopped_ = true;
            return Result<Bytes>(std::unexpected(filled.error()));
        }
        if (keys_.empty()) return std::nullopt;
    }
    return Result<Bytes>(std::move(keys_[at_++].first));
}

std::uint64_t count_prefix_entries(const StorageBackend& backend, std::uint8_t table, const Bytes& prefix,
                                   std::uint64_t cap) {
    auto end = prefix_upper_bound(prefix);
    if (!end) return std::min<std::uint64_t>(backend.scan_prefix(table, prefix).size(), cap);
    auto read = backend.read_range(table, prefix, *end, cap);
    if (!read) return cap;
    return std::min<std::uint64_t>(read->size(), cap);
}

}  // namespace velvary::zorbin::db
