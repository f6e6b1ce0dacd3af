/*
 * Derives a repeatable key from a game and a profile: a label and both texts, parted by zero
 * bytes, are hashed with SHA-256, and the first 16 digest bytes are returned as hex text.
 */
#include "velvary/protocol/profile_key.hpp"

#include "velvary/protocol/hex_text.hpp"
#include "velvary/protocol/sha256.hpp"

namespace velvary::protocol {

std::string profile_key(std::string_view game, std::string_view profile) {
    // The zero bytes keep ("ab", "c") and ("a", "bc") apart.
    std::string message;
    message.reserve(profile_key_label.size() + game.size() + profile.size() + 2);
    message.append(profile_key_label);
    message.push_back('\0');
    message.append(game);
    message.push_back('\0');
    message.append(profile);

    const Sha256Digest digest = sha256(message);

    return hex_text(std::span(digest).first(16));
}

}  // namespace velvary::protocol
