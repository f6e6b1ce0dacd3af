#pragma once
// The in-memory index of watched filters, keyed by drive text: all filters of
// the drive, those with a property-less condition (they meet every atom of
// their drive), and the rest by every property they mention.

#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "velvary/zorbin/query/query_filter.hpp"

namespace velvary::zorbin {

using FilterHandle = std::shared_ptr<const QueryFilter>;

class WatchedQueryCache {
public:
    void add(QueryFilter filter);
    // Takes fresh's filters in place of its own, in one step for its readers.
    void replace_with(WatchedQueryCache&& fresh);
    // The filters of the drive listed under the property, then its unkeyed ones.
    std::vector<FilterHandle> lookup(std::string_view drive, std::string_view property) const;
    // The same lookup in every drive.
    std::vector<FilterHandle> scan(std::string_view property) const;
    std::vector<FilterHandle> all() const;

private:
    struct Entry {
        std::vector<FilterHandle> all;
        std::vector<FilterHandle> unkeyed;
        std::map<std::string, std::vector<FilterHandle>, std::less<>> by_property;
    };
    static void collect(const Entry& entry, std::string_view property, std::vector<FilterHandle>& out);

    mutable std::shared_mutex mutex_;
    std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace velvary::zorbin
