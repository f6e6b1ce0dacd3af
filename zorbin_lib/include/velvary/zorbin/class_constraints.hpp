#pragma once
// Class constraints: a class may restrict the values its instances carry for
// chosen properties, with a small set of JSON-Schema-like keywords stored on
// the class as <base>/properties/constraints.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velvary/protocol/json.hpp"
#include "velvary/zorbin/error.hpp"
#include "velvary/zorbin/resource.hpp"

namespace re2 {
class RE2;
}

namespace velvary::zorbin {

class Storelike;

struct ClassConstraint {
    std::optional<std::vector<json::Value>> enum_values;
    std::optional<double> minimum;
    std::optional<double> maximum;
    std::optional<double> exclusive_minimum;
    std::optional<double> exclusive_maximum;
    std::optional<std::uint64_t> min_length;
    std::optional<std::uint64_t> max_length;
    std::optional<std::uint64_t> min_items;
    std::optional<std::uint64_t> max_items;
    std::shared_ptr<const re2::RE2> pattern;
    std::string pattern_source;
    std::optional<std::string> class_subject;
};

// Property URL (did:qv: keys in zorbin: form) to its constraint.
using ClassConstraints = std::map<std::string, ClassConstraint>;

struct ConstraintViolation {
    std::string message;
    std::string keyword;
};

// Nothing when the class has no constraints value.
Result<std::optional<ClassConstraints>> read_class_constraints(const Resource& class_resource);
// The reading as a check: "Invalid constraints on {}: {}".
Result<void> load_class_constraints(const Resource& resource);
Result<ClassConstraint> read_constraint(const json::Value& value);

// The JSON a constraint judges, or nothing when the value is not judged.
std::optional<json::Value> value_to_constraint_json(const Value& value);
std::optional<ConstraintViolation> check_value_constraints(const ClassConstraint& constraint, const json::Value& value);

// Every class the resource names in isA is asked; the first violation refuses it.
Result<void> check_class_constraints(Storelike& store, const Resource& resource);

}  // namespace velvary::zorbin
