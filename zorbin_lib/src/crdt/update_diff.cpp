#include "velvary/zorbin/crdt/update_diff.hpp"

#include "velvary/zorbin/crdt/value_mapping.hpp"

namespace velvary::zorbin::crdt {

std::vector<EntryChange> diff_crdt_entries(const std::map<std::string, crdt::CrdtValue>& before,
                                           const std::map<std::string, crdt::CrdtValue>& after) {
    std::vector<EntryChange> out;
    for (const auto& [key, value] : after) {
        auto it = before.find(key);
        if (it == before.end()) {
            out.push_back(EntryChange{key, std::nullopt, value});
        } else if (!(it->second == value)) {
            out.push_back(EntryChange{key, it->second, value});
        }
    }
    return out;
}

}  // namespace velvary::zorbin::crdt

namespace velvary::zorbin {

Result<CrdtUpdateDiff> import_crdt_update_and_diff(const CrdtDoc& doc, std::span<const std::uint8_t> update,
                                                   std::string_view subject) {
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
        if (auto value = to_value(property, v)) into.push_back(crdt::Atom{atom_subject, property, std::move(*value)});
    };
    for (const auto& [property, after] : props_after) {
        auto it = props_before.find(property);
        if (it == props_before.end()) {
            diff.changed_properties.push_back(property);
            atom(diff.added_atoms, property, after);
        } else if (!(it->second == after)) {
            diff.changed_properties.push_back(property);
            atom(diff.removed_atoms, property, it->second);
            atom(diff.added_atoms, property, after);
        }
    }
    for (const auto& [property, before] : props_before)
        if (!props_after.contains(property)) {
            diff.changed_properties.push_back(property);
            atom(diff.removed_atoms, property, before);
        }
    return diff;
}

}  // namespace velvary::zorbin
