// Stored commit envelope entries: the first input byte gives the key length,
// the next bytes the key and the rest the value.
#include "fuzz_support.hpp"

#include "velvary/zorbin/commit_envelopes.hpp"
#include "velvary/zorbin/subject.hpp"

using namespace velvary;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::size_t key_size = std::min<std::size_t>(data[0], size - 1);
    auto key = fuzz::as_bytes(data + 1, key_size);
    auto value = fuzz::as_bytes(data + 1 + key_size, size - 1 - key_size);
    auto entry = zorbin::decode_envelope_entry(key, value);
    if (!entry) return 0;
    fuzz::check(entry->json == fuzz::as_text(value.data(), value.size()), "envelope text is not the stored value");
    // The key the store files this envelope under is the key it was read from,
    // where the subject is already canonical and the time is not negative.
    if (entry->created_at < 0 || zorbin::canonical_subject_string(entry->subject) != entry->subject) return 0;
    zorbin::Bytes again = zorbin::envelope_key(entry->subject, entry->created_at, entry->commit_id);
    fuzz::check(std::equal(again.begin(), again.end(), key.begin(), key.end()), "envelope key changed on a round trip",
                entry->subject, entry->commit_id);
    auto back = zorbin::decode_envelope_entry(again, value);
    fuzz::check(back && *back == *entry, "envelope changed on a round trip", entry->subject, entry->commit_id);
    return 0;
}
