#pragma once
// The filter of an indexed query: the conditions, the sort property and the
// drive. Its stored form (drive length, drive text, then the rest as the
// store's MessagePack) is also its identity: watched_queries_v5 is keyed by
// it and members-index keys begin with a digest of it, so it is written the
// same way, byte for byte, every time.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velvary/zorbin/binary.hpp"
#include "velvary/zorbin/error.hpp"
#include "velvary/zorbin/query_conditions.hpp"
#include "velvary/zorbin/storelike.hpp"
#include "velvary/zorbin/subject.hpp"

namespace velvary::zorbin {

// Where the refusal of an unwatchable filter points its readers.
inline constexpr std::string_view unwatchable_query_report_url = "https://velvary.example/issues";

struct QueryFilter;
// Registers a filter as watched (the database's part: drive mapping, table, cache).
using WatchRegistration = std::function<Result<void>(QueryFilter)>;

struct QueryFilter {
    std::vector<PropVal> filters;
    std::optional<std::string> sort_by;
    Subject drive;

    // "Indexed queries require a drive scope. ..." without a drive.
    static Result<QueryFilter> from_query(const Query& query);
    static Result<QueryFilter> from_bytes(std::span<const std::uint8_t> bytes);
    Result<Bytes> encode() const;

    // Whether watched_queries_v5 holds the stored form.
    bool is_watched(const StorageBackend& backend) const;
    // Refuses a filter without any condition that has a property or a value.
    Result<void> watch(const WatchRegistration& registration) const;

    // Whether some condition has no property (such filters meet every atom of their drive).
    bool has_unkeyed_condition() const;
    std::string debug() const;

    friend bool operator==(const QueryFilter& a, const QueryFilter& b) {
        return a.filters == b.filters && a.sort_by == b.sort_by && a.drive.fmt() == b.drive.fmt();
    }
};

// One condition: [property or nil, stored value or nil, operator name].
json::Result<void> write_prop_val(const PropVal& condition, BinaryWriter& writer);

// The stored records: arrays of their fields or maps keyed by name or position.
json::Result<PropVal> read_stored_prop_val(BinaryReader& reader);
struct QueryFilterRestOwned {
    std::vector<PropVal> filters;
    std::optional<std::string> sort_by;
};
json::Result<QueryFilterRestOwned> read_query_filter_rest(BinaryReader& reader);
// The record form [filters, sort_by, drive] that plugin triggers carry.
json::Result<QueryFilter> read_query_filter_record(BinaryReader& reader);

// The whole registration apart from the drive mapping: nothing happens when the
// key is already stored; else (also when the backend cannot say) the key goes
// into watched_queries_v5, and `add_to_cache` gets the filter. Only encoding
// and the insert can fail it.
Result<void> store_watched_filter(StorageBackend& backend, const QueryFilter& filter,
                                  const std::function<void(QueryFilter)>& add_to_cache);

}  // namespace velvary::zorbin
