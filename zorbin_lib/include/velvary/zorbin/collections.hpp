#pragma once
// Collections: stored resources of class Collection whose members are the
// resources matching a query, served one page at a time. The stored settings
// are the defaults; the request URL's query parameters override them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velvary/zorbin/class_extender.hpp"
#include "velvary/zorbin/collections_query.hpp"
#include "velvary/zorbin/error.hpp"
#include "velvary/zorbin/resource.hpp"
#include "velvary/zorbin/storelike.hpp"

namespace velvary::zorbin {

inline constexpr std::uint64_t default_collection_page_size = 30;

struct CollectionParams {
    std::string subject;
    std::optional<std::string> property;
    std::optional<std::string> value;
    std::optional<std::string> name;
    std::optional<Subject> drive;
    std::vector<PropVal> filters;
    std::vector<ExpressionFilter> expression_filters;
    std::optional<Aggregation> aggregation;
    std::optional<std::string> sort_by;
    bool sort_desc = false;
    std::uint64_t current_page = 0;
    std::uint64_t page_size = default_collection_page_size;
    bool include_nested = false;
    bool include_external = false;
    Storelike* store = nullptr;
    ForAgent for_agent;
};

struct CollectionPage {
    std::string subject;
    std::optional<std::string> property;
    std::optional<std::string> value;
    std::optional<std::string> name;
    std::optional<std::string> sort_by;
    bool sort_desc = false;
    bool include_nested = false;
    bool include_external = false;
    std::uint64_t current_page = 0;
    std::uint64_t page_size = 0;
    std::vector<std::string> members;
    std::optional<std::vector<Resource>> members_nested;
    std::uint64_t total_items = 0;
    std::uint64_t total_pages = 0;
    std::vector<AggregateResult> aggregates;
};

// The name/value pairs of a query string read as a form body: "&"-separated,
// empty items skipped, split at the first "=", "+" a blank, escapes decoded.
std::vector<std::pair<std::string, std::string>> form_pairs(std::string_view query);
// The query part of a request URL: after the first "?", before any "#".
std::string_view request_query(std::string_view url);

// Applies the request's parameters in order; the first bad pair ends it.
Result<void> apply_collection_query(CollectionParams& params, std::string_view query);

// The value as the member query compares it: URL-typed properties get their
// subject normalised and did:qv: written as zorbin:. Never fails.
Value normalize_filter_value(Storelike& store, std::string_view text, const std::optional<std::string>& property);

Result<CollectionPage> collect_members(const CollectionParams& params);

// Writes the requested page into the resource and returns a copy of it.
Result<ExtendedResource> construct_collection_from_params(Storelike& store, std::string_view request_url,
                                                          Resource& resource, const ForAgent& for_agent);

// The built-in extender that turns resources of class Collection into pages.
ClassExtender collection_class_extender();
// Moves the context into a new task that builds the page when run.
std::unique_ptr<GetHookTask> collection_get_hook(GetHookContext context);

}  // namespace velvary::zorbin
