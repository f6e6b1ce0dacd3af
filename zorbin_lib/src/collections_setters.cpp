/*
 * Sets a property on a resource after looking up its definition in the store. One path takes a
 * finished value and holds it against the allowed list and the datatype; the other takes text and
 * lets the definition's datatype decide how it is parsed. A failed lookup, check or parse returns
 * before the resource is touched.
 */
#include "velvary/zorbin/collections_setters.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "velvary/protocol/json.hpp"
#include "velvary/zorbin/storelike.hpp"

namespace velvary::zorbin {

Result<void> set_checked_value(Resource& resource, Storelike& store, const std::string& property, const Value& value) {
    auto definition = store.get_property(property);
    if (!definition) return std::unexpected(definition.error());
    // An empty list means no restriction, the same as no list.
    if (definition->allows_only && !definition->allows_only->empty()) {
        const auto& allowed = *definition->allows_only;
        auto listed = [&](const std::string& t) { return std::find(allowed.begin(), allowed.end(), t) != allowed.end(); };
        bool ok = true;
        // Each item of an array must be listed on its own. With a and b allowed, [a, c] fails
        // because of c, while an empty array passes.
        if (value.kind() == Value::Kind::ResourceArray) {
            for (const auto& item : value.get<Value::Kind::ResourceArray>()) ok = ok && listed(item.fmt());
        } else {
            ok = listed(value.fmt());
        }
        if (!ok) {
            std::string list = "[";
            for (std::size_t i = 0; i < allowed.size(); ++i) {
                if (i) list += ", ";
                list += json::describe_string(allowed[i]);
            }
            list += "]";
            return fail(fmt::format("Property '{}' does not allow value '{}'. Allowed: {}", property, value.fmt(), list));
        }
    }
    // Comes after the allowed list, so a value that fails both is reported as not allowed.
    if (!(value.datatype() == definition->data_type)) {
        return fail(fmt::format("Datatype for subject '{}', property '{}', value '{}' did not match. Wanted '{}', got '{}'",
                                resource.subject().fmt(), property, value.fmt(), definition->data_type.url(),
                                value.datatype().url()));
    }
    return resource.set(property, value);
}

// The definition serves here only for its datatype, which rules how the text is parsed.
Result<void> set_value_from_text(Resource& resource, Storelike& store, const std::string& property,
                                 std::string_view text) {
    auto definition = store.get_property(property);
    if (!definition) {
        return fail(fmt::format("Failed setting propval for '{}' because property '{}' could not be found. {}",
                                resource.subject().fmt(), property, definition.error().message));
    }
    auto value = Value::new_value(text, definition->data_type);
    if (!value) return std::unexpected(value.error());
    return resource.set(property, std::move(*value));
}

}  // namespace velvary::zorbin
