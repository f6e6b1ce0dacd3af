/*
 * Makes, holds and compares the overlay key, and keeps its variable out of the environment lists
 * it is given.
 */
#include "velvary/daemon/connections/overlay_key.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>

#include <openssl/crypto.h>

#include "velvary/protocol/hex_text.hpp"
#include "velvary/protocol/random.hpp"

namespace velvary::daemon {

OverlayKey OverlayKey::random() {
    // From the kernel's generator, which aborts rather than hand out a
    // guessable key.
    auto bytes = protocol::random_bytes<32>();
    std::string hex = protocol::hex_text(bytes);
    // Unlike a plain memset, OPENSSL_cleanse is not optimized away.
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return OverlayKey(std::move(hex));
}

OverlayKey OverlayKey::from_text(std::string secret) { return OverlayKey(std::move(secret)); }

bool OverlayKey::matches(std::string_view token) const {
    // An empty secret matches nothing, not even an empty token. The sizes must agree because
    // CRYPTO_memcmp reads that many bytes from both sides, in a time that doesn't depend on where
    // they differ.
    if (secret_.empty() || token.size() != secret_.size()) return false;
    return CRYPTO_memcmp(secret_.data(), token.data(), secret_.size()) == 0;
}

void withhold_overlay_key(std::vector<std::pair<std::string, std::string>>& env,
                          std::vector<std::string>& env_remove) {
    std::erase_if(env, [](const auto& entry) { return entry.first == overlay_key_variable; });
    // Listed for removal as well, and only once.
    if (std::find(env_remove.begin(), env_remove.end(), overlay_key_variable) == env_remove.end())
        env_remove.emplace_back(overlay_key_variable);
}

}  // namespace velvary::daemon
