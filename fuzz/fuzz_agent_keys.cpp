// Keys and signatures as they arrive in any base64 spelling.
#include "fuzz_support.hpp"

#include "velvary/zorbin/agent.hpp"

using namespace velvary;

// Decodes the input leniently as base64 and holds the public key check to that result: text passes
// exactly when it decodes to 32 bytes. Decoded bytes must also survive encoding and decoding
// again. The calls whose results are dropped are run only to see that they return on arbitrary
// text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto text = fuzz::as_text(data, size);
    auto bytes = zorbin::decode_base64_lenient(text);
    if (bytes) {
        // Bytes are compared rather than text, because the input may spell the same bytes in
        // another base64 form.
        auto again = zorbin::decode_base64_lenient(zorbin::encode_base64_url(*bytes));
        fuzz::check(again && *again == *bytes, "decoded key bytes do not survive a round trip");
        if (bytes->size() == 32) (void)zorbin::check_ed25519_point(*bytes);
    }
    auto checked = zorbin::check_public_key(text);
    fuzz::check(checked.has_value() == (bytes && bytes->size() == 32), "public key check disagrees with decoding");
    if (auto agent = zorbin::Agent::from_public_key(text)) {
        fuzz::check(agent->subject.fmt().starts_with("zorbin:agent:"), "agent subject lost its prefix");
    }
    (void)zorbin::normalize_agent_subject(text);
    (void)zorbin::legacy_agent_key(text);
    (void)zorbin::same_key(text, text);
    (void)zorbin::derive_key_pair(text);
    return 0;
}
