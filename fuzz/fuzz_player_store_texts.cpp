// The player store's texts read back from disk or a hub: stored settings,
// saved data, the linked-drives record and the old settings file.
#include "fuzz_support.hpp"

#include "velvary/store/open_store.hpp"
#include "velvary/store/records.hpp"

using namespace velvary;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto text = fuzz::as_text(data, size);
    if (auto settings = store::read_settings_json(text)) {
        auto again = store::read_settings_json(store::settings_json(*settings));
        fuzz::check(again && *again == *settings, "stored settings changed on a round trip");
    }
    if (auto saved = store::read_data_json(text)) {
        const std::string written = store::data_json(*saved);
        auto again = store::read_data_json(written);
        fuzz::check(again && store::data_json(*again) == written, "saved data changed on a round trip");
    }
    if (auto drives = store::read_linked_drives_json(text)) {
        auto again = store::read_linked_drives_json(store::linked_drives_json(*drives));
        fuzz::check(again && *again == *drives, "linked drives changed on a round trip");
    }
    (void)store::read_legacy_settings(text);
    return 0;
}
