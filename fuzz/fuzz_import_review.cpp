// The import review records (importResolution, importBaseline,
// importReferenceReview) on resources read from outside JSON-QV: the copies
// are resolved, and each resource is reviewed as an update of the one before.
#include "fuzz_support.hpp"

#include "velvary/zorbin/import_identity.hpp"
#include "velvary/zorbin/memory_store.hpp"
#include "velvary/zorbin/parse.hpp"

using namespace velvary;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static zorbin::MemoryStore store;
    zorbin::ParseOpts options;
    options.save = zorbin::SaveMode::DontSave;
    options.parent = zorbin::Subject::parse("https://example.test/importer");
    auto resources = zorbin::parse_json_qv_string(fuzz::as_text(data, size), store, options);
    if (!resources || resources->empty()) return 0;
    auto first = zorbin::import_resolution_of(*resources);
    auto second = zorbin::import_resolution_of(*resources);
    fuzz::check(first.has_value() == second.has_value() && (!first || *first == *second),
                "import resolution differs between two runs");
    const zorbin::Resource* before = nullptr;
    for (const auto& r : *resources) {
        (void)zorbin::import_comparable_json(r);
        (void)zorbin::check_import_review(before, r);
        (void)zorbin::check_link_review(before, r);
        before = &r;
    }
    return 0;
}
