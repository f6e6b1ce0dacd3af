// The atom indexes: each atom of a stored resource becomes entries in
// prop_val_sub_index and (for references) reference_index_v1, and may make
// the resource a member of watched queries. These only append to the
// caller's batch, so a resource and its entries change in one transaction.
#include <fmt/format.h>

#include "velvary/zorbin/db/db.hpp"
#include "velvary/zorbin/db/tables.hpp"
#include "velvary/zorbin/db/index_keys_migration.hpp"
#include "velvary/zorbin/index_atoms.hpp"
#include "velvary/zorbin/legacy_index_keys.hpp"
#include "velvary/zorbin/log.hpp"

namespace velvary::zorbin::db {

namespace {

constexpr std::string_view log_target = "zorbin_lib::db";

}  // namespace

// Index keys name the subject as the store keys it.
IndexAtom Db::normalised(IndexAtom atom) const {
    // Adding and removing both pass their atoms through here, so the two build their keys from the
    // same subject form. If only one of them did, a removal could aim at a key that was never
    // written.
    atom.subject = keyed_subject(atom.subject).keyed;
    return atom;
}

namespace {

bool is_genesis_property(std::string_view property) { return property == property_url("genesis"); }

}  // namespace

// Nothing is written here: the operations pile up in batch until the caller applies it. An atom
// can expand into several index atoms, and each gets its own entries and its own check against the
// watched queries. On an error the operations queued so far stay in batch, so a caller that sees a
// failure holds a partial set.
Result<void> Db::add_atom_to_index(const Atom& atom, const Resource& resource, std::vector<StorageOp>& batch) {
    log_event(spdlog::level::trace, log_target, "add_atom_to_index");
    // Genesis atoms get no entries at all, which is why the removal below skips the same keys for
    // them.
    if (is_genesis_property(atom.property)) return {};
    auto hooks = index_hooks();
    for (IndexAtom& expanded : to_indexable_atoms(atom)) {
        IndexAtom index_atom = normalised(std::move(expanded));
        push_reference_index_op(index_atom, batch);
        // The key carries all the information and the value is empty, so putting the same atom
        // twice still leaves one entry.
        batch.push_back(StorageOp::put(id(StorageTable::prop_val_sub_index), prop_val_sub_key(index_atom), {}));
        if (auto checked = hooks->check_atom(*this, index_atom, atom, false, resource, batch); !checked) {
            return fail("Failed to check_if_atom_matches_watched_collections. " + checked.error().message);
        }
    }
    return {};
}

// Does more than undo the add: each index atom also queues the two removals from
// atom_index_removal_ops, besides those for the keys that adding writes.
Result<void> Db::remove_atom_from_index(const Atom& atom, const Resource& resource, std::vector<StorageOp>& batch) {
    log_event(spdlog::level::trace, log_target, "remove_atom_from_index");
    const bool genesis = is_genesis_property(atom.property);
    auto hooks = index_hooks();
    for (IndexAtom& expanded : to_indexable_atoms(atom)) {
        IndexAtom index_atom = normalised(std::move(expanded));
        auto [long_reference, long_prop_val] = atom_index_removal_ops(index_atom);
        batch.push_back(std::move(long_reference));
        batch.push_back(std::move(long_prop_val));
        // For a genesis atom only the two removals above apply. Adding wrote neither the other
        // entries nor any query membership for it, so there is nothing more to take back.
        if (genesis) continue;
        batch.push_back(StorageOp::remove(id(StorageTable::reference_index_v1), reference_index_key(index_atom)));
        batch.push_back(StorageOp::remove(id(StorageTable::prop_val_sub_index), prop_val_sub_key(index_atom)));
        if (auto checked = hooks->check_atom(*this, index_atom, atom, true, resource, batch); !checked) {
            return fail("Checking atom went wrong: " + checked.error().message);
        }
    }
    return {};
}

// The store interface's form, used by the removal of a resource tree while
// the resource is still stored.
Result<void> Db::remove_atom_from_index(const Subject& subject, std::string_view property, const Value& value,
                                        std::vector<StorageOp>& ops) {
    Subject parsed = parse_subject(subject.fmt());
    auto stored = get_propvals_by_subject(parsed);
    // The resource is loaded whole because the query check takes it along with the atom. If it
    // cannot be read, a resource with just the subject stands in, and the index keys are still
    // removed.
    Resource resource = stored ? Resource::from_propvals(parsed, std::move(stored->second)) : Resource(parsed.fmt());
    return remove_atom_from_index(Atom{parsed, std::string(property), value}, resource, ops);
}

Result<void> Db::remove_from_search_index(std::string_view subject, std::vector<StorageOp>& ops) {
    return index_hooks()->remove_text(*this, subject, ops);
}

Result<void> Db::apply_transaction(std::vector<StorageOp>& batch) {
    log_event(spdlog::level::trace, log_target, "apply_transaction");
    return write_batch(batch, std::nullopt);
}

Result<void> Db::apply_transaction(std::vector<StorageOp>&& batch) {
    log_event(spdlog::level::trace, log_target, "apply_transaction");
    // Taken here, so what is left of the values goes with the write, not
    // with the caller's scope.
    std::vector<StorageOp> taken = std::move(batch);
    return write_batch(taken, std::nullopt, true);
}

Result<void> Db::apply_transaction(const std::vector<StorageOp>& ops) {
    // The copy leaves the caller's operations untouched. As a named, non-const variable it selects
    // the overload taking a plain reference, so this does not call itself.
    std::vector<StorageOp> batch = ops;
    return apply_transaction(batch);
}

// Commits one batch per resource, so a failure midway leaves the resources before it indexed.
// Entries are only added here: whatever the index tables held before stays unless the caller
// cleared them.
Result<void> Db::build_index(bool include_external) {
    log_event(spdlog::level::info, log_target, "Building index (this could take a few minutes for larger databases)");
    auto hooks = index_hooks();
    ResourceScan scan = all_resources(include_external);
    std::uint64_t i = 0;
    for (; auto item = scan.next(); ++i) {
        // The scan yields an optional holding a result: an empty optional ends the loop, while a
        // held error stops the whole build.
        if (!*item) return std::unexpected(item->error());
        const Resource& resource = **item;
        std::vector<StorageOp> batch;
        for (const auto& [property, value] : resource.propvals()) {
            Atom atom{resource.subject(), property, value};
            if (auto added = add_atom_to_index(atom, resource, batch); !added) {
                return fail(fmt::format("Failed to add atom to index {}. {}", atom_text(atom), added.error().message));
            }
        }
        // The text index adds to the same batch, so a resource's atom entries and its text entries
        // are committed together.
        if (auto text = hooks->index_text(*this, resource, batch); !text) return text;
        if (auto applied = apply_transaction(batch); !applied) {
            return fail("Failed to commit transaction. " + applied.error().message);
        }
        // Counting starts at 0, so the first resource both logs and flushes. After that a log line
        // comes at 1000, 2000 and so on, and a flush at 10000, 20000 and so on.
        if (i % 1000 == 0) log_event(spdlog::level::info, log_target, fmt::format("Building index, applied transaction: {}", i));
        if (i % 10000 == 0) {
            log_event(spdlog::level::info, log_target, "Building index, flushing to disk");
            if (auto flushed = flush(); !flushed) return flushed;
        }
    }
    log_event(spdlog::level::info, log_target, "Building index finished!");
    return {};
}

}  // namespace velvary::zorbin::db
