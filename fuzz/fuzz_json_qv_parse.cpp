// JSON-QV documents read into resources without storing them; what is read is
// written as JSON-QV again, read again, and must give the same resources.
#include "fuzz_support.hpp"

#include "velvary/zorbin/binary.hpp"
#include "velvary/zorbin/json_qv.hpp"
#include "velvary/zorbin/memory_store.hpp"
#include "velvary/zorbin/parse.hpp"
#include "zorbin_values.hpp"

using namespace velvary;

namespace {

zorbin::MemoryStore& store() {
    static zorbin::MemoryStore s;
    return s;
}

zorbin::ParseOpts options() {
    zorbin::ParseOpts o;
    o.save = zorbin::SaveMode::DontSave;
    o.parent = zorbin::Subject::parse("https://example.test/importer");
    return o;
}

bool same_propvals(const zorbin::PropVals& read, const zorbin::PropVals& original) {
    if (read.size() != original.size()) return false;
    for (const auto& [key, value] : original) {
        auto it = read.find(key);
        if (it == read.end() || !fuzz::same_stored_value(it->second, value)) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto& s = store();
    const std::size_t stored = s.size();
    auto resources = zorbin::parse_json_qv_string(fuzz::as_text(data, size), s, options());
    fuzz::check(s.size() == stored, "a parse that does not save changed the store");
    if (!resources) return 0;

    json::Array items;
    for (const auto& r : *resources) {
        // A subject or value whose text reads back as another subject cannot be
        // stored either (the binary writer refuses it); such a resource has no
        // text form to check.
        if (zorbin::Subject::parse(r.subject().fmt()) != r.subject()) return 0;
        for (const auto& [key, value] : r.propvals()) {
            if (!zorbin::value_to_binary(value)) return 0;
        }
        // Subjects as held: the parser reads public URLs on a server as outside subjects.
        auto doc = zorbin::propvals_to_json_qv_map(r.propvals(), r.subject().fmt(), "", false);
        if (!doc) return 0;
        items.push_back(std::move(*doc));
    }
    std::string text = zorbin::json_qv_text(json::Value(std::move(items)));
    // A subject on a drive sub-host ("internal:<name>:/...") has only its public
    // URL as a JSON-QV subject; as held the parser refuses it.
    for (std::size_t at = text.find("\"internal:"); at != std::string::npos; at = text.find("\"internal:", at + 1)) {
        if (at + 10 < text.size() && text[at + 10] != '/') return 0;
    }
    auto again = zorbin::parse_json_qv_string(text, s, options());
    if (!again) fuzz::fail("written JSON-QV does not read back", text, again.error().message);
    fuzz::check(again->size() == resources->size(), "resource count changed on a round trip", text);
    for (std::size_t i = 0; i < resources->size(); ++i) {
        const auto& a = (*resources)[i];
        const auto& b = (*again)[i];
        fuzz::check(a.subject() == b.subject(), "subject changed on a round trip", a.subject().fmt(), b.subject().fmt());
        if (!same_propvals(b.propvals(), a.propvals())) {
            auto second = zorbin::propvals_to_json_qv_map(b.propvals(), b.subject().fmt(), "", false);
            fuzz::fail("properties changed on a round trip", text, second ? zorbin::json_qv_text(*second) : "?");
        }
    }
    return 0;
}
