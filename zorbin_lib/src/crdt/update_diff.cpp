/*
 * Applies a binary update to a document and works out what it changed. The properties, datatype
 * names and entries are read before and after the import, and the two readings are compared.
 * Property changes become atoms to remove and to add for the given subject, entry changes are
 * returned as they are, and a change of datatype names is reported as a flag only.
 */
#include "velvary/zorbin/crdt/update_diff.hpp"

#include "velvary/zorbin/crdt/value_mapping.hpp"
#include "velvary/zorbin/crdt_map.hpp"

namespace velvary::zorbin::crdt {

std::vector<EntryChange> diff_crdt_entries(const std::map<std::string, crdt::CrdtValue>& before,
                                           const std::map<std::string, crdt::CrdtValue>& after) {
    std::vector<EntryChange> out;
    for (auto& change : diff_crdt_maps(before, after)) {
        // The keys only before come last, and are not listed.
        if (!change.after) break;
        out.push_back(EntryChange{std::move(change.key), std::move(change.before), std::move(*change.after)});
    }
    return out;
}

}  // namespace velvary::zorbin::crdt

namespace velvary::zorbin {

Result<CrdtUpdateDiff> import_crdt_update_and_diff(const CrdtDoc& doc, std::span<const std::uint8_t> update,
                                                   std::string_view subject) {
    // The import changes the document itself, so these three readings must be taken first, or
    // there would be nothing to compare with.
    const auto props_before = read_crdt_properties(doc);
    const auto types_before = read_crdt_datatypes(doc);
    const auto entries_before = read_crdt_entries(doc);

    auto pending = import_crdt_bytes(doc, update);
    if (!pending) return std::unexpected(pending.error());

    CrdtUpdateDiff diff;
    diff.has_pending = *pending;
    const auto props_after = read_crdt_properties(doc);
    diff.entry_changes = crdt::diff_crdt_entries(entries_before, read_crdt_entries(doc));
    const auto types_after = read_crdt_datatypes(doc);
    diff.datatypes_changed = types_before != types_after;

    const Subject atom_subject = Subject::parse(subject);
    const auto to_value = [&](const std::string& property, const crdt::CrdtValue& v) {
        auto name = types_after.find(property);
        return crdt_to_value(v, name == types_after.end() ? std::nullopt
                                                          : std::optional<std::string_view>(name->second));
    };
    const auto atom = [&](std::vector<crdt::Atom>& into, const std::string& property, const crdt::CrdtValue& v) {
        // A value that crdt_to_value cannot map, such as a binary one without a datatype name,
        // gives no atom, though its key is still listed in changed_properties.
        if (auto value = to_value(property, v)) into.push_back(crdt::Atom{atom_subject, property, std::move(*value)});
    };
    // Added and changed properties first, then the removed ones; a changed
    // one gives its old atom, then its new one.
    for (const auto& change : diff_crdt_maps(props_before, props_after)) {
        diff.changed_properties.push_back(change.key);
        if (change.before) atom(diff.removed_atoms, change.key, *change.before);
        if (change.after) atom(diff.added_atoms, change.key, *change.after);
    }
    return diff;
}

}  // namespace velvary::zorbin
