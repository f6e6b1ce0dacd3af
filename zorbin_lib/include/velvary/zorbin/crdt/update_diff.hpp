#pragma once
// What importing an update into a resource's document changed.

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velvary/zorbin/crdt/crdt_doc.hpp"
#include "velvary/zorbin/subject.hpp"
#include "velvary/zorbin/values.hpp"

namespace velvary::zorbin::crdt {

// One (subject, property, value) triple.
struct Atom {
    Subject subject;
    std::string property;
    Value value;
    friend bool operator==(const Atom&, const Atom&) = default;
};

// One changed key of the root map "entries".
struct EntryChange {
    std::string key;
    std::optional<crdt::CrdtValue> before;  // absent for a new key
    crdt::CrdtValue after;
    friend bool operator==(const EntryChange&, const EntryChange&) = default;
};

// Every key of `after` whose value is new or differs from `before`, in key
// order; keys present only before are not listed.
std::vector<EntryChange> diff_crdt_entries(const std::map<std::string, crdt::CrdtValue>& before,
                                           const std::map<std::string, crdt::CrdtValue>& after);

}  // namespace velvary::zorbin::crdt

namespace velvary::zorbin {

struct CrdtUpdateDiff {
    std::vector<crdt::Atom> added_atoms;
    std::vector<crdt::Atom> removed_atoms;
    std::vector<std::string> changed_properties;
    std::vector<crdt::EntryChange> entry_changes;
    bool has_pending = false;
    bool datatypes_changed = false;
};

// Imports the update and reports what it changed; on an import error the document is unchanged.
Result<CrdtUpdateDiff> import_crdt_update_and_diff(const CrdtDoc& doc, std::span<const std::uint8_t> update,
                                                   std::string_view subject);

}  // namespace velvary::zorbin
