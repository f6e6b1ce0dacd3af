#include "velvary/zorbin/json_forms.hpp"

namespace velvary::zorbin {

void JsonFields::key(std::string_view name) {
    if (!first) out.push_back(',');
    first = false;
    json::write_escaped_json_string(out, name);
    out.push_back(':');
}

json::Value datatype_json(const DataType& datatype) {
    if (datatype.kind() == DataType::Kind::Unsupported) {
        return json::Value(json::Object{{"Unsupported", json::Value(datatype.url())}});
    }
    return json::Value(datatype.name());
}

void write_datatype_field(JsonFields& fields, std::string_view name, const DataType& datatype) {
    fields.key(name);
    json::write_value(fields.out, datatype_json(datatype));
}

void serialize_edge(JsonFields& fields, std::string_view name, std::uint8_t edge) {
    fields.key(name);
    fields.out += edge == 0 ? "\"enter\"" : "\"leave\"";
}

void write_subject_field(JsonFields& fields, std::string_view name, const Subject& subject) {
    fields.key(name);
    json::write_escaped_json_string(fields.out, subject.fmt());
}

void write_optional_subject_field(JsonFields& fields, std::string_view name, const std::optional<Subject>& subject) {
    if (subject) return write_subject_field(fields, name, *subject);
    fields.key(name);
    fields.out += "null";
}

}  // namespace velvary::zorbin
