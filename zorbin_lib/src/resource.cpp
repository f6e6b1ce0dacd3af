#include "velvary/zorbin/resource.hpp"

#include <fmt/format.h>

#include "velvary/zorbin/json_qv.hpp"

namespace velvary::zorbin {

std::string property_url(std::string_view name) { return fmt::format("{}/properties/{}", ontology_base_url, name); }
std::string class_url(std::string_view name) { return fmt::format("{}/classes/{}", ontology_base_url, name); }

Resource::Resource(std::string_view subject) : subject_(Subject::parse(subject)) { builder_.subject = subject_; }

Resource Resource::from_propvals(Subject subject, PropVals propvals) {
    Resource r("");
    r.subject_ = std::move(subject);
    r.builder_.subject = r.subject_;
    r.propvals_ = std::move(propvals);
    return r;
}

Result<Value> Resource::get(std::string_view property) const {
    if (const Value* v = find(property)) return *v;
    return fail(fmt::format("Property {} for resource {} not found", property, subject_.fmt()));
}

const Value* Resource::find(std::string_view property) const {
    auto it = propvals_.find(std::string(property));
    return it == propvals_.end() ? nullptr : &it->second;
}

Result<void> Resource::set(std::string property, Value value) {
    builder_.remove.erase(property);
    builder_.set.insert_or_assign(property, value);
    propvals_.insert_or_assign(std::move(property), std::move(value));
    return {};
}

void Resource::set_subject(std::string_view subject) {
    subject_ = Subject::parse(subject);
    builder_.subject = subject_;
}

void Resource::set_class(std::string_view class_subject) {
    ResourceArray items;
    items.push_back(SubResource::subject(Subject::parse(class_subject)));
    (void)set(property_url("isA"), Value::resource_array(std::move(items)));
}

Result<void> Resource::push(std::string property, Subject subject, bool skip_existing) {
    ResourceArray items;
    if (const Value* existing = find(property)) {
        if (existing->kind() != Value::Kind::ResourceArray) return fail("Wrong datatype, expected ResourceArray");
        items = existing->get<Value::Kind::ResourceArray>();
    }
    if (skip_existing) {
        for (const auto& item : items) {
            if (item.kind() == SubResource::Kind::Subject && item.subject().fmt() == subject.fmt()) return {};
        }
    }
    items.push_back(SubResource::subject(std::move(subject)));
    return set(std::move(property), Value::resource_array(std::move(items)));
}

void Resource::remove_propval(std::string_view property) {
    std::string key(property);
    propvals_.erase(key);
    builder_.set.erase(key);
    builder_.remove.insert(std::move(key));
}

void Resource::replace_propvals(PropVals propvals) { propvals_ = std::move(propvals); }

void Resource::reset_commit_builder() {
    builder_ = CommitBuilder{};
    builder_.subject = subject_;
}

std::vector<std::string> Resource::get_classes() const {
    const Value* is_a = find(property_url("isA"));
    if (!is_a) return {};
    auto subjects = is_a->to_subjects();
    return subjects ? std::move(*subjects) : std::vector<std::string>{};
}

std::optional<Subject> Resource::get_drive() const {
    if (const Value* drive = find(property_url("drive"))) return Subject::parse(drive->fmt());
    if (subject_.drive_hint()) return Subject::parse(*subject_.drive_hint());
    return std::nullopt;
}

Result<json::Value> Resource::to_json_qv(std::optional<std::string_view> server_url) const {
    std::string_view server = server_url.value_or("http://localhost");
    std::string id = subject_.with_server_url(server);
    return propvals_to_json_qv_map(propvals_, id, server, true);
}

std::optional<std::pair<Subject, std::string>> Resource::local_id_and_parent() const {
    if (did_subject_kind(subject_.fmt()) == DidSubjectKind::commit) return std::nullopt;
    const Value* local_id = find(property_url("localId"));
    if (!local_id || local_id->kind() != Value::Kind::String) return std::nullopt;
    const Value* parent = find(property_url("parent"));
    if (!parent) return std::nullopt;
    return std::pair{Subject::parse(parent->fmt()), local_id->get<Value::Kind::String>()};
}

}  // namespace velvary::zorbin
