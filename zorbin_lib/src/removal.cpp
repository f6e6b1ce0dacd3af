#include "velvary/zorbin/removal.hpp"

#include <fmt/format.h>

#include "velvary/zorbin/log.hpp"

namespace velvary::zorbin {

namespace {

Result<void> walk(const std::optional<Subject>& inherited_drive, Storelike& store, const Subject& subject,
                  std::vector<StorageOp>& ops, std::vector<RemovedResource>& removed, std::set<std::string>& visiting) {
    std::string canonical = subject.to_canonical_string();
    auto stored = store.get_propvals_by_subject(subject);
    if (!stored) {
        return fail(fmt::format("Resource {} could not be deleted, because it was not found in the store.",
                                subject.fmt()));
    }
    if (!visiting.insert(canonical).second) {
        return fail(fmt::format("Resource {} could not be deleted, because its children lead back to it.",
                                subject.fmt()));
    }
    Resource resource = Resource::from_propvals(subject, stored->second);
    ops.push_back(StorageOp::remove(table::resources, to_bytes(stored->first)));
    ops.push_back(StorageOp::remove(table::crdt_snapshots, to_bytes(stored->first)));
    std::optional<Subject> drive = resource.get_drive();
    if (!drive) drive = inherited_drive;
    removed.push_back(RemovedResource{subject.strip_query_and_fragment(), drive});

    auto children = get_children(resource, store);
    if (!children) return std::unexpected(children.error());
    for (const auto& child : *children) {
        if (auto r = walk(drive, store, child.subject(), ops, removed, visiting); !r) return r;
    }
    for (const auto& [property, value] : resource.propvals()) {
        if (auto r = store.remove_atom_from_index(resource.subject(), property, value, ops); !r) return r;
    }
    if (auto r = store.remove_from_search_index(canonical, ops); !r) return r;
    if (auto r = store.remove_from_search_index(stored->first, ops); !r) return r;
    return {};
}

void broadcast(Storelike& store, const std::vector<RemovedResource>& removed, std::optional<std::string_view> excluded) {
    for (const auto& entry : removed) {
        if (excluded && entry.subject.to_canonical_string() == *excluded) continue;
        store.send_change(ChangeNotice{entry.subject, entry.drive});
    }
}

}  // namespace

std::string tombstone_key(std::string_view subject) {
    return "tombstone:" + Subject::parse(subject).to_canonical_string();
}

void write_tombstone(Storelike& store, std::string_view subject) {
    (void)store.backend().put(table::plugin_meta, to_bytes(tombstone_key(subject)), Bytes{0x01});
}

void clear_tombstone(Storelike& store, std::string_view subject) {
    (void)store.backend().remove(table::plugin_meta, to_bytes(tombstone_key(subject)));
}

bool has_tombstone(Storelike& store, std::string_view subject) {
    return store.backend().get(table::plugin_meta, to_bytes(tombstone_key(subject))).has_value();
}

Result<std::vector<Resource>> get_children(const Resource& resource, Storelike& store) {
    log_event(spdlog::level::trace, "zorbin_lib::db", "get_children", {{"subject", resource.subject().fmt()}});
    auto found = store.query(Query::new_prop_val(property_url("parent"), resource.subject().fmt()));
    if (!found) return std::unexpected(found.error());
    return std::move(found->resources);
}

Result<void> remove_resource_tree(const std::optional<Subject>& inherited_drive, Storelike& store,
                                  const Subject& subject, std::vector<StorageOp>& ops,
                                  std::vector<RemovedResource>& removed) {
    std::set<std::string> visiting;
    return walk(inherited_drive, store, subject, ops, removed, visiting);
}

Result<std::vector<RemovedResource>> remove_resource(Storelike& store, const Subject& subject) {
    std::vector<StorageOp> ops;
    std::vector<RemovedResource> removed;
    if (auto r = remove_resource_tree(std::nullopt, store, subject, ops, removed); !r) return std::unexpected(r.error());
    if (auto r = store.apply_transaction(ops); !r) return std::unexpected(r.error());
    for (const auto& entry : removed) write_tombstone(store, entry.subject.fmt());
    broadcast_changes(store, removed);
    return removed;
}

void broadcast_changes(Storelike& store, const std::vector<RemovedResource>& removed) {
    broadcast(store, removed, std::nullopt);
}

void broadcast_changes_except(Storelike& store, const std::vector<RemovedResource>& removed,
                              std::string_view excluded) {
    broadcast(store, removed, excluded);
}

}  // namespace velvary::zorbin
