/*
 * Searches a list of JSON entries for a game marked selectable, passing over entries of the wrong
 * shape.
 */
#include "velvary/local_web/carry.hpp"

namespace velvary::local_web {

bool is_selectable_entry(std::span<const json::Value> games, std::string_view game) {
    for (const json::Value& entry : games) {
        if (!entry.is_object()) continue;
        const json::Value* id = entry.find("id");
        if (id == nullptr || !id->is_string() || id->as_string() != game) continue;
        const json::Value* selectable = entry.find("selectable");
        // A matching entry without a true flag does not end the search, since a later duplicate id
        // may still carry one.
        if (selectable != nullptr && selectable->is_bool() && selectable->as_bool()) return true;
    }
    return false;
}

}  // namespace velvary::local_web
