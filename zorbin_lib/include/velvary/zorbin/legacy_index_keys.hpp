#pragma once
// The long key layout the atom indexes had before their keys were shortened:
// the property URL in full and the sort value always written. Removing an atom
// deletes these keys too, so no entry of the old layout outlives its atom.

#include <utility>

#include "velvary/zorbin/index_keys.hpp"
#include "velvary/zorbin/storelike.hpp"

namespace velvary::zorbin {

// (reference_index_v1 delete, prop_val_sub_index delete), in the order they go into the batch.
std::pair<StorageOp, StorageOp> atom_index_removal_ops(const IndexAtom& atom);

}  // namespace velvary::zorbin
