#pragma once
// A resource in memory: its subject, its property values and the changes
// made to it since it was read, which a commit later carries.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velvary/protocol/json.hpp"
#include "velvary/zorbin/error.hpp"
#include "velvary/zorbin/ontology.hpp"
#include "velvary/zorbin/subject.hpp"
#include "velvary/zorbin/values.hpp"

namespace velvary::zorbin {

// Ontology property identifiers, "<base>/properties/<name>".
std::string property_url(std::string_view name);
std::string class_url(std::string_view name);

// The pending changes of one resource.
struct CommitBuilder {
    Subject subject;
    PropVals set;
    std::set<std::string> remove;
    bool destroy = false;
    std::optional<std::string> previous_commit;
    bool is_genesis = false;
};

class Resource {
public:
    explicit Resource(std::string_view subject);
    static Resource from_propvals(Subject subject, PropVals propvals);

    const Subject& subject() const { return subject_; }
    const PropVals& propvals() const { return propvals_; }
    const CommitBuilder& commit_builder() const { return builder_; }
    CommitBuilder& commit_builder() { return builder_; }

    // The value, or "Property {} for resource {} not found".
    Result<Value> get(std::string_view property) const;
    const Value* find(std::string_view property) const;
    // Sets without checking the property's definition; the change is recorded for the next commit.
    Result<void> set(std::string property, Value value);
    void set_subject(std::string_view subject);
    void set_class(std::string_view class_url);
    // Appends to a ResourceArray, creating it when missing.
    Result<void> push(std::string property, Subject subject, bool skip_existing);
    void remove_propval(std::string_view property);
    void replace_propvals(PropVals propvals);
    void reset_commit_builder();

    // The texts of isA, empty when it has none.
    std::vector<std::string> get_classes() const;
    // Its drive property, else the drive its subject names, else nothing.
    std::optional<Subject> get_drive() const;
    // The JSON-QV object, subjects on server_url (default "http://localhost").
    Result<json::Value> to_json_qv(std::optional<std::string_view> server_url = std::nullopt) const;
    // The (parent, localId) import identity; none for commits or without a String localId and a parent.
    std::optional<std::pair<Subject, std::string>> local_id_and_parent() const;

private:
    Subject subject_;
    PropVals propvals_;
    CommitBuilder builder_;
};

}  // namespace velvary::zorbin
