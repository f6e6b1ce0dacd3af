#include "velvary/zorbin/import_ordering.hpp"

#include <algorithm>

#include "velvary/zorbin/json_model.hpp"
#include "velvary/zorbin/resource.hpp"
#include "velvary/zorbin/values.hpp"

namespace velvary::zorbin {

void rename_json_keys(json::Value& value, const RenameTable& table) {
    // An explicit stack: documents come from outside and may nest deeply.
    std::vector<json::Value*> pending{&value};
    while (!pending.empty()) {
        json::Value* v = pending.back();
        pending.pop_back();
        if (v->is_array()) {
            for (auto& item : v->as_array()) pending.push_back(&item);
            continue;
        }
        if (!v->is_object()) continue;
        json::Object old = std::move(v->as_object());
        std::vector<std::size_t> order(old.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return old[a].first < old[b].first;
        });
        json::Object renamed;
        for (std::size_t i : order) {
            std::string key = std::move(old[i].first);
            if (auto it = table.find(key); it != table.end()) key = it->second;
            auto same = std::find_if(renamed.begin(), renamed.end(), [&](const json::Member& m) { return m.first == key; });
            if (same != renamed.end()) same->second = std::move(old[i].second);
            else renamed.emplace_back(std::move(key), std::move(old[i].second));
        }
        v->as_object() = sorted_object(std::move(renamed));
        for (auto& m : v->as_object()) pending.push_back(&m.second);
    }
}

void rename_keys_in_items(std::vector<json::Value>& items, const RenameTable& table) {
    for (auto& item : items) rename_json_keys(item, table);
}

bool is_property_json(const json::Value& item) {
    const json::Value* is_a = member(item, property_url("isA"));
    if (!is_a || !is_a->is_array()) return false;
    const std::string property_class = class_url("Property");
    for (const auto& e : is_a->as_array()) {
        if (e.is_string() && e.as_string() == property_class) return true;
    }
    return false;
}

void sort_properties_first(std::vector<json::Value>& items) {
    std::stable_partition(items.begin(), items.end(), [](const json::Value& v) { return is_property_json(v); });
}

std::vector<json::Value> order_import_items(const std::vector<json::Value>& items) {
    std::vector<json::Value> out;
    const std::string parent_key = property_url("parent");
    const std::string local_id_key = property_url("localId");
    for (const auto& item : items) {
        if (is_property_json(item)) {
            const json::Value* parent = member(item, parent_key);
            if (parent && parent->is_string() && !check_valid_url(parent->as_string())) {
                for (const auto& candidate : items) {
                    const json::Value* id = member(candidate, local_id_key);
                    if (id && id->is_string() && id->as_string() == parent->as_string()) {
                        out.insert(out.begin(), candidate);
                        break;
                    }
                }
            }
        }
        bool already = std::any_of(out.begin(), out.end(), [&](const json::Value& v) { return json_equal(v, item); });
        if (!already) out.push_back(item);
    }
    return out;
}

std::optional<std::string> subject_under_parent(const std::optional<Subject>& parent, std::string_view local_id) {
    if (!parent) return std::nullopt;
    return parent->fmt() + "/" + std::string(local_id);
}

Result<std::vector<std::string>> parse_subject_list_text(std::string_view text) {
    auto parsed = json::parse(text);
    if (!parsed) return fail(parsed.error().text());
    if (!parsed->is_array()) return fail(json::invalid_type(*parsed, "a sequence").text());
    std::vector<std::string> out;
    for (const auto& item : parsed->as_array()) {
        if (!item.is_string()) return fail(json::invalid_type(item, "a string").text());
        out.push_back(item.as_string());
    }
    return out;
}

}  // namespace velvary::zorbin
