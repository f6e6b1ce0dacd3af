#pragma once
// Entry writers for records written as compact JSON objects in their declared
// field order, for the field types with forms of their own: datatypes by
// variant name, trigger edges as "enter"/"leave", subjects as their text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "velvary/protocol/json.hpp"
#include "velvary/zorbin/subject.hpp"
#include "velvary/zorbin/values.hpp"

namespace velvary::zorbin {

// The object being written: entries after the first are preceded by ",".
struct JsonFields {
    std::string& out;
    bool first = true;

    // Writes the separator and "<name>":.
    void key(std::string_view name);
};

// "ZorbinUrl", ..., or {"Unsupported":"<identifier>"}.
json::Value datatype_json(const DataType& datatype);

void write_datatype_field(JsonFields& fields, std::string_view name, const DataType& datatype);
// 0 is "enter", any other byte "leave".
void serialize_edge(JsonFields& fields, std::string_view name, std::uint8_t edge);
void write_subject_field(JsonFields& fields, std::string_view name, const Subject& subject);
void write_optional_subject_field(JsonFields& fields, std::string_view name, const std::optional<Subject>& subject);

}  // namespace velvary::zorbin
