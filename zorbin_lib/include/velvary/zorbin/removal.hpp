#pragma once
// Removing a resource with its whole tree (every resource whose parent chain
// leads to it), the tombstones kept for removed subjects, and the change
// notices that tell the store's listeners.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "velvary/zorbin/error.hpp"
#include "velvary/zorbin/resource.hpp"
#include "velvary/zorbin/storelike.hpp"

namespace velvary::zorbin {

struct RemovedResource {
    Subject subject;  // without query and fragment
    std::optional<Subject> drive;
};

// "tombstone:" and the canonical subject text.
std::string tombstone_key(std::string_view subject);
void write_tombstone(Storelike& store, std::string_view subject);
void clear_tombstone(Storelike& store, std::string_view subject);
bool has_tombstone(Storelike& store, std::string_view subject);

// The resources whose parent is this resource, in query order.
Result<std::vector<Resource>> get_children(const Resource& resource, Storelike& store);

// Queues the deletions of subject and its tree and lists what goes, parent
// first. Nothing is applied; a tree that leads back into itself is refused.
Result<void> remove_resource_tree(const std::optional<Subject>& inherited_drive, Storelike& store,
                                  const Subject& subject, std::vector<StorageOp>& ops,
                                  std::vector<RemovedResource>& removed);

// Walks, applies in one transaction, then tombstones and notices.
Result<std::vector<RemovedResource>> remove_resource(Storelike& store, const Subject& subject);

void broadcast_changes(Storelike& store, const std::vector<RemovedResource>& removed);
void broadcast_changes_except(Storelike& store, const std::vector<RemovedResource>& removed,
                              std::string_view excluded);

}  // namespace velvary::zorbin
