#pragma once
// Lenses tie two properties together: a resource that holds a value under one
// of them also shows the transformed value under the other. A lens's subject
// is derived from its from and to properties and its transform, so it can
// neither move nor change unnoticed.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "velvary/protocol/json.hpp"
#include "velvary/zorbin/error.hpp"
#include "velvary/zorbin/values.hpp"

namespace velvary::zorbin {

// ---------------------------------------------------------------- transforms

class LensTransform {
public:
    enum class Op { Rename, Wrap, Head, Map, Convert };

    static Result<LensTransform> parse(const json::Value& value);
    // The normalised form: "op" and only the members the op allows.
    json::Value to_json() const;

    // No result means the lens does not apply to that value.
    std::optional<json::Value> apply(const json::Value& value) const;
    std::optional<json::Value> apply_inverse(const json::Value& value) const;
    // False only for a "map" whose values are not all distinct.
    bool is_invertible() const;

    Op op() const { return op_; }
    const std::map<std::string, std::string>& values() const { return values_; }
    const std::string& to() const { return to_; }
    const std::optional<std::string>& from() const { return from_; }

    friend bool operator==(const LensTransform&, const LensTransform&) = default;

private:
    Op op_ = Op::Rename;
    std::map<std::string, std::string> values_;
    std::string to_;
    std::optional<std::string> from_;
};

// A boolean, number or string as a one-element array.
std::optional<json::Value> wrap_json_value(const json::Value& value);
std::optional<json::Value> convert_json_value(const json::Value& value, std::string_view target_datatype_url);
// Nothing when not finite; an integer when integral within 2^53 - 1; else the float.
std::optional<json::Value> json_number_from_f64(double value);

// ---------------------------------------------------------------- identity

inline constexpr std::string_view lens_identity_context = "zorbin lens identity v1";

Result<std::string> lens_identity_subject(std::string_view from, std::string_view to, const json::Value& transform);
Result<void> verify_lens_identity(std::string_view subject, std::string_view from, std::string_view to,
                                  const json::Value& transform);
// Reads lensFrom, lensTo, lensTransform and parent from the lens's properties.
Result<void> verify_lens_subject(std::string_view subject, const PropVals& properties);
// Refuses a change of parent, lensFrom, lensTo or lensTransform from `before` to `after`.
Result<void> check_lens_identity_unchanged(const PropVals& before, std::string_view after_subject,
                                           const PropVals& after);
bool is_valid_lens_subject(std::string_view subject);
// A Json value as it is; any other value's text form read as JSON.
Result<json::Value> value_as_json(const Value& value);

// ---------------------------------------------------------------- registry

struct Lens {
    std::string subject;  // "zorbin:" form, as are from and to
    std::string from;
    std::string to;
    LensTransform transform;
    std::optional<DataType> from_datatype;
    std::optional<DataType> to_datatype;
};

class LensRegistry {
public:
    using LensRef = std::shared_ptr<const Lens>;

    void insert(LensRef lens);
    bool remove(std::string_view subject);
    std::vector<LensRef> lenses_for(std::string_view property) const;
    bool has_lens(std::string_view property) const;
    // Adds the lensed values a resource lacks; returns the property URLs added.
    std::vector<std::string> translate_propvals(PropVals& propvals) const;

    const std::unordered_map<std::string, std::vector<LensRef>>& by_property() const { return by_property_; }
    const std::unordered_map<std::string, LensRef>& by_subject() const { return by_subject_; }

private:
    std::unordered_map<std::string, std::vector<LensRef>> by_property_;
    std::unordered_map<std::string, LensRef> by_subject_;
};

std::optional<json::Value> value_to_lens_json(const Value& value);
std::optional<Value> lens_json_to_value(const json::Value& value, const std::optional<DataType>& datatype);

// The store's registry: replaced as a whole on every change, so readers keep
// using the copy they took. Readers share the lock only to take the reference.
class SharedLensRegistry {
public:
    SharedLensRegistry();
    static std::shared_ptr<const LensRegistry> new_shared() { return std::make_shared<const LensRegistry>(); }
    std::shared_ptr<const LensRegistry> snapshot() const;
    void activate(Lens lens);
    void deactivate(std::string_view subject);

private:
    mutable std::shared_mutex mutex_;
    std::shared_ptr<const LensRegistry> current_;
};

// The datatype the store gives a property, nothing when it declares none, or
// an error for a property it does not know.
using PropertyDatatypeLookup = std::function<Result<std::optional<DataType>>(std::string_view property)>;

// Builds the registry record of a stored lens resource after checking its identity.
Result<Lens> lens_from_resource(std::string_view subject, const PropVals& properties,
                                const PropertyDatatypeLookup& datatype_of);

}  // namespace velvary::zorbin
