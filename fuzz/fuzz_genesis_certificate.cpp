// Genesis certificates as they arrive inside a genesis commit's document.
#include "fuzz_support.hpp"

#include "velvary/zorbin/genesis.hpp"

using namespace velvary;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto input = fuzz::as_bytes(data, size);
    auto certificate = zorbin::GenesisCertificate::from_bytes(input);
    if (!certificate) return 0;
    auto bytes = certificate->to_bytes();
    if (!bytes) fuzz::fail("read genesis certificate does not encode", bytes.error().message);
    auto again = zorbin::GenesisCertificate::from_bytes(*bytes);
    if (!again) fuzz::fail("encoded genesis certificate does not read back", again.error().message);
    fuzz::check(again->signer_key == certificate->signer_key && again->created_at == certificate->created_at &&
                    again->nonce == certificate->nonce && again->extension == certificate->extension &&
                    again->parent == certificate->parent && again->drive == certificate->drive,
                "genesis certificate changed on a round trip");
    // Version 1 with only the extension flag is written whatever was read, so
    // only such input comes back byte for byte.
    if (input[0] == 1 && (input[1] & ~1) == 0) fuzz::check(*bytes == std::vector<std::uint8_t>(input.begin(), input.end()),
                                   "genesis certificate bytes changed on a round trip");
    return 0;
}
