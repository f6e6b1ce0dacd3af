#include "velvary/zorbin/json_model.hpp"

#include <algorithm>

namespace velvary::zorbin {

std::vector<const json::Member*> sorted_members(const json::Object& object) {
    std::vector<const json::Member*> out;
    out.reserve(object.size());
    for (const auto& m : object) out.push_back(&m);
    // Stable, so that among equal keys the last written stays last.
    std::stable_sort(out.begin(), out.end(), [](const json::Member* a, const json::Member* b) {
        return a->first < b->first;
    });
    std::vector<const json::Member*> unique;
    unique.reserve(out.size());
    for (const auto* m : out) {
        if (!unique.empty() && unique.back()->first == m->first) unique.back() = m;
        else unique.push_back(m);
    }
    return unique;
}

json::Object sorted_object(json::Object object) {
    json::Object out;
    for (const auto* m : sorted_members(object)) out.push_back(*m);
    return out;
}

bool json_equal(const json::Value& a, const json::Value& b) {
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
        case json::Kind::array: {
            const auto& x = a.as_array();
            const auto& y = b.as_array();
            if (x.size() != y.size()) return false;
            for (std::size_t i = 0; i < x.size(); ++i) {
                if (!json_equal(x[i], y[i])) return false;
            }
            return true;
        }
        case json::Kind::object: {
            auto x = sorted_members(a.as_object());
            auto y = sorted_members(b.as_object());
            if (x.size() != y.size()) return false;
            for (std::size_t i = 0; i < x.size(); ++i) {
                if (x[i]->first != y[i]->first || !json_equal(x[i]->second, y[i]->second)) return false;
            }
            return true;
        }
        default: return a == b;
    }
}

const json::Value* member(const json::Value& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    return object.find(key);
}

}  // namespace velvary::zorbin
