#pragma once
// Reading the store's binary records: an array of the fields in order, or a
// map keyed by field name (text or bin) or position. The caller reads each
// field and then decides, from what was given, which fields take defaults.

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velvary/protocol/json.hpp"
#include "velvary/zorbin/binary.hpp"

namespace velvary::zorbin {

struct StoredRecordShape {
    std::string_view type_name;    // "struct PropVal"
    std::string_view length_name;  // "struct PropVal with 3 elements"
    std::span<const std::string_view> fields;
    // What the first field's reader expects, for a bin read as bytes.
    std::string_view first_expected;
};

// Which fields the input held.
struct StoredRecordRead {
    bool array_form = false;
    std::vector<bool> given;
};

using StoredFieldReader = std::function<json::Result<void>(std::size_t field, BinaryReader& reader)>;

json::Result<StoredRecordRead> read_stored_record(BinaryReader& reader, const StoredRecordShape& shape,
                                                  const StoredFieldReader& read_field);

// The failure for the first required field not given: in the array form the
// invalid length at its position, in the map form the missing field.
// `required` tells, per field, whether the given form needs it.
json::Result<void> check_required_fields(const StoredRecordRead& read, const StoredRecordShape& shape,
                                         std::span<const bool> required);

// Nil, or the reader of the type: nil is looked at before the reader runs.
json::Result<std::optional<std::string>> read_optional_stored_text(BinaryReader& reader);

}  // namespace velvary::zorbin
