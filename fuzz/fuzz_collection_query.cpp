// A collection request's query string, and the stored plugin trigger keys.
// The first byte picks one.
#include "fuzz_support.hpp"

#include <cstdlib>

#include "velvary/zorbin/collections.hpp"
#include "velvary/zorbin/plugin_triggers.hpp"

using namespace velvary;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string_view text = fuzz::as_text(data + 1, size - 1);
    if (data[0] % 2 == 0) {
        zorbin::CollectionParams params;
        (void)zorbin::apply_collection_query(params, zorbin::request_query(text));
        (void)zorbin::apply_collection_query(params, text);
        for (const auto& [name, value] : zorbin::form_pairs(text)) {
            // A bad byte grows into one three-byte replacement character at most.
            if (name.size() > 3 * text.size() || value.size() > 3 * text.size()) std::abort();
        }
    } else {
        auto split = zorbin::split_plugin_trigger_key(std::span(data + 1, size - 1));
        if (split && split->first.size() + split->second.size() > 3 * size) std::abort();
    }
    return 0;
}
