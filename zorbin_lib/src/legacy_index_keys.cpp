/*
 * Builds the two delete operations that take one index atom out of a pair of storage tables, whose
 * keys hold the same four parts in different order.
 */
#include "velvary/zorbin/legacy_index_keys.hpp"

#include <initializer_list>
#include <string>
#include <string_view>

#include "velvary/zorbin/db/tables.hpp"

namespace velvary::zorbin {

namespace {

constexpr std::uint8_t kSep = 0xFF;

Bytes joined(std::initializer_list<std::string_view> parts) {
    Bytes out;
    bool first = true;
    for (std::string_view part : parts) {
        // The separator goes only between parts, so an empty part still leaves its place in the
        // key.
        if (!first) out.push_back(kSep);
        first = false;
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

}  // namespace

std::pair<StorageOp, StorageOp> atom_index_removal_ops(const IndexAtom& atom) {
    const std::string subject = atom.subject.fmt();
    using db::StorageTable;
    // With ref_val "r", property "p" and sort_val "s", the first key starts r, 0xFF, p and the
    // second p, 0xFF, r.
    return {StorageOp::remove(db::id(StorageTable::reference_index_v1),
                              joined({atom.ref_val, atom.property, atom.sort_val, subject})),
            StorageOp::remove(db::id(StorageTable::prop_val_sub_index),
                              joined({atom.property, atom.ref_val, atom.sort_val, subject}))};
}

}  // namespace velvary::zorbin
