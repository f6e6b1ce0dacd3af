// Agent secrets as the player store's key file holds them.
#include "fuzz_support.hpp"

#include "velvary/zorbin/agent.hpp"

using namespace velvary;

// Reads the input as an agent secret and, when that succeeds, writes it out and reads it again.
// Input that is refused ends the run, but a secret that was accepted must be writable and
// readable.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto text = fuzz::as_text(data, size);
    auto agent = zorbin::Agent::from_secret(text);
    if (!agent) return 0;
    auto secret = agent->to_secret();
    if (!secret) fuzz::fail("read agent does not write its secret", secret.error().message);
    auto again = zorbin::Agent::from_secret(*secret);
    if (!again) fuzz::fail("written secret does not read back", again.error().message);
    // Comparing both keys leaves the input free to differ in spelling from what to_secret writes.
    fuzz::check(again->private_key == agent->private_key && again->public_key == agent->public_key,
                "agent keys changed on a round trip");
    return 0;
}
