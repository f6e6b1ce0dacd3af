// Commits as another store sends them: the JSON-QV object, read back,
// written again and read once more must give the same signed text.
#include "fuzz_support.hpp"

#include "velvary/zorbin/commit.hpp"
#include "velvary/zorbin/memory_store.hpp"

using namespace velvary;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto text = fuzz::as_text(data, size);
    auto commit = zorbin::parse_commit_json_qv(text);
    if (!commit) return 0;
    static zorbin::MemoryStore store;
    auto signed_text = zorbin::serialize_deterministically_json_qv(*commit, store);
    auto wire = zorbin::commit_to_json_qv_text(*commit, store);
    if (!wire) return 0;
    auto again = zorbin::parse_commit_json_qv(*wire);
    if (!again) fuzz::fail("a written commit does not read back", again.error().message);
    auto signed_again = zorbin::serialize_deterministically_json_qv(*again, store);
    fuzz::check(signed_text.has_value() == signed_again.has_value(), "signed text came and went on a round trip");
    if (signed_text) fuzz::check(*signed_text == *signed_again, "signed text changed on a round trip");
    return 0;
}
