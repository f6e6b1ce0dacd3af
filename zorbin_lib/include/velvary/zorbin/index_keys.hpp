#pragma once
// Keys of the property-value-subject index: the property in its short index
// form, the value's reference text, its sort text and the subject, separated
// by 0xFF (a byte UTF-8 never holds). Also the word splitting of the
// full-text index.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velvary/zorbin/error.hpp"
#include "velvary/zorbin/subject.hpp"
#include "velvary/zorbin/values.hpp"

namespace velvary::zorbin {

class Storelike;

struct IndexAtom {
    Subject subject;
    std::string property;
    std::string ref_val;
    std::string sort_val;
};

// Ontology properties become 0x01 and the rest of their name.
Bytes shorten_property_url(std::string_view property);
Result<std::string> expand_property_key(std::span<const std::uint8_t> key);

Bytes prop_val_sub_key(const IndexAtom& atom);
Result<IndexAtom> parse_prop_val_sub_key(std::span<const std::uint8_t> key,
                                         std::optional<std::string_view> base_url = std::nullopt);
// The key prefix of one property's entries, or of one property and value's.
Bytes prop_val_sub_prefix(std::string_view property, const std::optional<Value>& value);
// The entries of one property, or of one property and value, in key order.
std::vector<Result<IndexAtom>> scan_prop_val_sub_index(Storelike& store, std::string_view property,
                                                       const std::optional<Value>& value);

// Lower-cased runs of letters and digits, in order of appearance.
std::vector<std::string> tokenize_words(std::string_view text);

// {"done":…,"total":…,"cursor":"…"}
struct IndexKeysMigrationState {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::string cursor;
    std::string to_json() const;
};

}  // namespace velvary::zorbin
