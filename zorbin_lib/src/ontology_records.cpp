/*
 * Converts property and class definitions between their typed form and the generic Resource, and
 * writes them as JSON text. Reading pulls each value out by its property URL and stops at the
 * first error, while building sets the values one by one on a fresh Resource. MemoryStore uses the
 * building direction to seed its core definitions. The JSON writers append straight to one string
 * that the field helper also writes to, so the order of the calls is the order of the output.
 */
#include "velvary/zorbin/ontology_records.hpp"

#include "velvary/zorbin/json_forms.hpp"

namespace velvary::zorbin {

namespace {

// An optional list property: its subjects, empty/none when absent, the conversion's error otherwise.
Result<std::optional<std::vector<std::string>>> optional_subjects(const Resource& resource, std::string_view name) {
    const Value* value = resource.find(property_url(name));
    if (!value) return std::optional<std::vector<std::string>>{};
    auto subjects = value->to_subjects();
    if (!subjects) return std::unexpected(subjects.error());
    return std::optional(std::move(*subjects));
}

// The comma goes before each item but the first, so an empty list gives [] and two items give
// ["a","b"].
void write_string_array(std::string& out, const std::vector<std::string>& items) {
    out.push_back('[');
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out.push_back(',');
        json::write_escaped_json_string(out, items[i]);
    }
    out.push_back(']');
}

Value subject_array(const std::vector<std::string>& texts) { return subjects_from_strings(texts); }

}  // namespace

// Datatype, shortname and description are required, and the first one missing ends the read with
// its error. The class type and the allowed values may be absent. The isA value is not looked at.
Result<Property> Property::from_resource(Resource resource) {
    Property p;
    auto datatype = resource.get(property_url("datatype"));
    if (!datatype) return std::unexpected(datatype.error());
    p.data_type = datatype_from_url(datatype->fmt());
    auto shortname = resource.get(property_url("shortname"));
    if (!shortname) return std::unexpected(shortname.error());
    p.shortname = shortname->fmt();
    auto description = resource.get(property_url("description"));
    if (!description) return std::unexpected(description.error());
    p.description = description->fmt();
    if (const Value* class_type = resource.find(property_url("classtype"))) p.class_type = class_type->fmt();
    auto allows = optional_subjects(resource, "allowsOnly");
    if (!allows) return std::unexpected(allows.error());
    // Stays unset when the property is absent, which keeps "no restriction listed" apart from an
    // empty list; write_json shows the two as null and [].
    p.allows_only = std::move(*allows);
    p.subject = resource.subject().fmt();
    return p;
}

Result<Resource> Property::to_resource() const {
    Resource r(subject);
    ResourceArray is_a;
    // Marks the resource as a Property, as the typed form has no field for its class.
    is_a.push_back(SubResource::subject(Subject::parse(class_url("Property"))));
    if (auto s = r.set(property_url("isA"), Value::resource_array(std::move(is_a))); !s) return std::unexpected(s.error());
    if (auto s = r.set(property_url("shortname"), Value::slug(shortname)); !s) return std::unexpected(s.error());
    if (auto s = r.set(property_url("description"), Value::string(description)); !s) return std::unexpected(s.error());
    if (auto s = r.set(property_url("datatype"), Value::zorbin_url(Subject::parse(data_type.url()))); !s) {
        return std::unexpected(s.error());
    }
    if (class_type) {
        if (auto s = r.set(property_url("classtype"), Value::zorbin_url(Subject::parse(*class_type))); !s) {
            return std::unexpected(s.error());
        }
    }
    // The set calls above count as pending changes; dropping them hands out a resource whose next
    // commit holds only what the caller changes.
    r.reset_commit_builder();
    return r;
}

std::string Property::write_json() const {
    std::string out = "{";
    // Holds a reference to out, so each value must be appended right after its key. No separator
    // is written here, as that is left to the helper.
    JsonFields fields{out};
    fields.key("class_type");
    if (class_type) json::write_escaped_json_string(out, *class_type);
    else out += "null";
    // This helper writes key and value together, so no key call comes before it.
    write_datatype_field(fields, "data_type", data_type);
    fields.key("shortname");
    json::write_escaped_json_string(out, shortname);
    fields.key("subject");
    json::write_escaped_json_string(out, subject);
    fields.key("description");
    json::write_escaped_json_string(out, description);
    fields.key("allows_only");
    if (allows_only) write_string_array(out, *allows_only);
    else out += "null";
    out.push_back('}');
    return out;
}

Result<Class> Class::from_resource(Resource resource) {
    Class c;
    auto requires_list = optional_subjects(resource, "requires");
    if (!requires_list) return std::unexpected(requires_list.error());
    // For a class, an absent list and an empty one mean the same, so absence becomes an empty
    // vector. A list that is present but can't be converted has already returned its error.
    c.requires_ = requires_list->value_or(std::vector<std::string>{});
    auto recommends = optional_subjects(resource, "recommends");
    if (!recommends) return std::unexpected(recommends.error());
    c.recommends = recommends->value_or(std::vector<std::string>{});
    auto shortname = resource.get(property_url("shortname"));
    if (!shortname) return std::unexpected(shortname.error());
    c.shortname = shortname->fmt();
    auto description = resource.get(property_url("description"));
    if (!description) return std::unexpected(description.error());
    c.description = description->fmt();
    c.subject = resource.subject().fmt();
    return c;
}

Result<Resource> Class::to_resource() const {
    Resource r(subject);
    ResourceArray is_a;
    is_a.push_back(SubResource::subject(Subject::parse(class_url("Class"))));
    if (auto s = r.set(property_url("isA"), Value::resource_array(std::move(is_a))); !s) return std::unexpected(s.error());
    if (auto s = r.set(property_url("shortname"), Value::slug(shortname)); !s) return std::unexpected(s.error());
    if (auto s = r.set(property_url("description"), Value::string(description)); !s) return std::unexpected(s.error());
    // Empty lists are left out of the resource, and from_resource reads the missing property back
    // as an empty list.
    if (!requires_.empty()) {
        if (auto s = r.set(property_url("requires"), subject_array(requires_)); !s) return std::unexpected(s.error());
    }
    if (!recommends.empty()) {
        if (auto s = r.set(property_url("recommends"), subject_array(recommends)); !s) return std::unexpected(s.error());
    }
    // As in Property::to_resource, the values set here must not appear as unsaved changes.
    r.reset_commit_builder();
    return r;
}

std::string Class::write_json() const {
    std::string out = "{";
    JsonFields fields{out};
    fields.key("requires");
    // Unlike to_resource, the JSON form keeps empty lists, so both keys are present in the output
    // whatever the class holds.
    write_string_array(out, requires_);
    fields.key("recommends");
    write_string_array(out, recommends);
    fields.key("shortname");
    json::write_escaped_json_string(out, shortname);
    fields.key("description");
    json::write_escaped_json_string(out, description);
    fields.key("subject");
    json::write_escaped_json_string(out, subject);
    out.push_back('}');
    return out;
}

}  // namespace velvary::zorbin
