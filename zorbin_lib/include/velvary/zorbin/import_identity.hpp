#pragma once
// Import identity: a resource imported from an outside source remembers the
// source's id for it (localId) under its importer (parent). Re-imports find
// it again, and the review records on it (importResolution, importBaseline,
// importReferenceReview) keep an import from overwriting local edits that the
// user has not reviewed.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velvary/protocol/json.hpp"
#include "velvary/zorbin/error.hpp"
#include "velvary/zorbin/resource.hpp"

namespace velvary::zorbin {

class Storelike;

// The subject of the stored resource that (parent, localId) names. With
// search_descendants, resources anywhere below parent count; otherwise only
// its direct children.
Result<std::optional<std::string>> find_by_local_id(Storelike& store, std::string_view local_id,
                                                    const Subject& parent, bool search_descendants);
// Which of several stored copies of one import identity is the true one.
Result<std::optional<std::string>> import_resolution_of(const std::vector<Resource>& copies);
// The JSON-QV object without "@id" and the bookkeeping members.
Result<json::Value> import_comparable_json(const Resource& resource);

// Run on an update of an imported resource: the baseline review, then the link review.
Result<void> check_import_review(const Resource* before, const Resource& after);
Result<void> check_link_review(const Resource* before, const Resource& after);

}  // namespace velvary::zorbin
