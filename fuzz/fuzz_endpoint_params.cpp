// The describing resource of an endpoint whose parameter list, shortname and
// description come from outside: zero bytes separate the texts.
#include "fuzz_support.hpp"

#include "velvary/zorbin/endpoints.hpp"
#include "velvary/zorbin/memory_store.hpp"

using namespace velvary;

// Cuts the input at its zero bytes, fills an endpoint from the pieces and writes the resource it
// yields as JSON-QV text. Nothing is compared, so a run only has to finish. The store is built on
// the first run and shared by the later ones.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static zorbin::MemoryStore* store = [] {
        auto* s = new zorbin::MemoryStore();
        s->add_property(zorbin::property_url("endpoint/parameters"), zorbin::DataType::Kind::ResourceArray, "parameters");
        s->add_property(zorbin::property_url("endpoint/isPost"), zorbin::DataType::Kind::Boolean, "is-post");
        return s;
    }();
    std::string_view text = fuzz::as_text(data, size);
    std::vector<std::string> parts;
    while (true) {
        auto zero = text.find('\0');
        // The last piece has no zero byte after it: substr with npos takes the rest, and it is
        // kept before the loop ends. Empty input therefore still gives one empty part.
        parts.emplace_back(text.substr(0, zero));
        if (zero == std::string_view::npos) break;
        text.remove_prefix(zero + 1);
    }
    zorbin::Endpoint endpoint;
    endpoint.shortname = parts.size() > 0 ? parts[0] : "";
    endpoint.description = parts.size() > 1 ? parts[1] : "";
    if (parts.size() > 2) endpoint.params.assign(parts.begin() + 2, parts.end());
    if (auto resource = endpoint.to_resource(*store, "https://h.example/endpoint")) {
        (void)resource->to_json_qv_text();
    }
    return 0;
}
