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

void write_subject_field(JsonFields& fields, std::string_view name, const Subject& subject) {
    fields.key(name);
    json::write_escaped_json_string(fields.out, subject.fmt());
}

}  // namespace velvary::zorbin
