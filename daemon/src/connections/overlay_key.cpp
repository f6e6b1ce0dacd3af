#include "velvary/daemon/connections/overlay_key.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>

#include <openssl/crypto.h>
#include <openssl/rand.h>

namespace velvary::daemon {

OverlayKey OverlayKey::random() {
    std::array<unsigned char, 32> bytes{};
    // Without a working generator the key would be guessable: a broken
    // invariant of the host, not an input.
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
        throw std::runtime_error("no random source for the overlay key");
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        hex.push_back(digits[b >> 4]);
        hex.push_back(digits[b & 0x0f]);
    }
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return OverlayKey(std::move(hex));
}

OverlayKey OverlayKey::from_text(std::string secret) { return OverlayKey(std::move(secret)); }

bool OverlayKey::matches(std::string_view token) const {
    if (secret_.empty() || token.size() != secret_.size()) return false;
    return CRYPTO_memcmp(secret_.data(), token.data(), secret_.size()) == 0;
}

void withhold_overlay_key(std::vector<std::pair<std::string, std::string>>& env,
                          std::vector<std::string>& env_remove) {
    std::erase_if(env, [](const auto& entry) { return entry.first == overlay_key_variable; });
    if (std::find(env_remove.begin(), env_remove.end(), overlay_key_variable) == env_remove.end())
        env_remove.emplace_back(overlay_key_variable);
}

}  // namespace velvary::daemon
