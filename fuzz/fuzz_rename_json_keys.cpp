// The key renaming the JSON-QV parser applies, on any JSON with a small fixed
// table, against a plain recursive renaming.
#include "fuzz_support.hpp"

#include <map>

#include "velvary/zorbin/import_ordering.hpp"
#include "velvary/zorbin/json_model.hpp"

using namespace velvary;

namespace {

// Chains (a to b to c), a swap, a rename onto a key that may be present, one
// onto itself and one to the empty key.
const zorbin::RenameTable& table() {
    static const zorbin::RenameTable t{{"a", "b"}, {"b", "c"}, {"x", "y"}, {"y", "x"},
                                       {"old", "new"}, {"same", "same"}, {"gone", ""}};
    return t;
}

json::Value renamed(const json::Value& v) {
    if (v.is_array()) {
        json::Array out;
        for (const auto& item : v.as_array()) out.push_back(renamed(item));
        return json::Value(std::move(out));
    }
    if (!v.is_object()) return v;
    // In ascending order of the old key (repeats in written order), so the last one of a clash wins.
    std::vector<const json::Member*> order;
    for (const auto& m : v.as_object()) order.push_back(&m);
    std::stable_sort(order.begin(), order.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
    std::map<std::string, const json::Value*> members;
    for (const auto* m : order) {
        auto it = table().find(m->first);
        members.insert_or_assign(it == table().end() ? m->first : it->second, &m->second);
    }
    json::Object out;
    for (const auto& [key, value] : members) out.emplace_back(key, renamed(*value));
    return json::Value(std::move(out));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    json::ParseOptions options;
    options.max_depth = 4096;
    auto doc = json::parse(fuzz::as_text(data, size), options);
    if (!doc) return 0;
    json::Value expected = renamed(*doc);
    json::Value value = *doc;
    zorbin::rename_json_keys(value, table());
    if (!zorbin::json_equal(value, expected)) {
        fuzz::fail("keys renamed otherwise", json::to_string(value), json::to_string(expected));
    }
    // With nothing to rename, the document stays the same value.
    json::Value untouched = *doc;
    zorbin::rename_json_keys(untouched, zorbin::RenameTable{});
    fuzz::check(zorbin::json_equal(untouched, *doc), "an empty table changed the document", json::to_string(untouched));
    return 0;
}
