#pragma once
// Atoms as the two atom indexes hold them: one index atom per text a value
// holds, the reference index keys (value first, then property and subject)
// and which texts count as references.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velvary/zorbin/error.hpp"
#include "velvary/zorbin/index_keys.hpp"
#include "velvary/zorbin/resource.hpp"
#include "velvary/zorbin/storelike.hpp"

namespace velvary::zorbin {

// One index atom per text of the value, in its order; none for nested
// resources and documents.
std::vector<IndexAtom> to_indexable_atoms(const Atom& atom);

// Begins with http://, https://, did:qv:, zorbin: or internal: and holds no white space.
bool is_reference_value(std::string_view text);

Bytes reference_index_key(const IndexAtom& atom);
// A put of the reference key when ref_val is a reference; nothing otherwise.
void push_reference_index_op(const IndexAtom& atom, std::vector<StorageOp>& batch);
Result<IndexAtom> parse_reference_key(std::span<const std::uint8_t> key);

// The key prefix of the reference entries of the value's first text (narrowed
// to one property when given); nothing for a value without texts.
std::optional<Bytes> reference_index_prefix(const Value& value, const std::optional<std::string>& property);
// The reference entries of the value's first text, narrowed to one property when given.
std::vector<Result<IndexAtom>> scan_reference_index(Storelike& store, const Value& value,
                                                    const std::optional<std::string>& property);

}  // namespace velvary::zorbin
