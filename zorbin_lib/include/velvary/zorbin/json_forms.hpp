#pragma once
// Entry writers for records written as compact JSON objects in their declared
// field order, for the field types with forms of their own: datatypes by
// variant name, subjects as their text. (A trigger event's edge is written by
// its record declaration, as "enter" or "leave".)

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
void write_subject_field(JsonFields& fields, std::string_view name, const Subject& subject);

}  // namespace velvary::zorbin
