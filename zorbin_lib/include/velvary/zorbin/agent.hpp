#pragma once
// Agents: Ed25519 key pairs with a "zorbin:agent:<public key>" subject. Keys
// and signatures travel as URL-safe base64 without padding and are read in
// any base64 spelling.

#include <cstdint>
#include <optional>
#include <string>
#include <span>
#include <string_view>
#include <utility>

#include "velvary/zorbin/base64.hpp"
#include "velvary/zorbin/error.hpp"
#include "velvary/zorbin/subject.hpp"

namespace velvary::zorbin {

class Resource;

struct Agent {
    Subject subject;
    std::optional<Subject> drive;
    std::optional<std::string> private_key;
    std::string public_key;
    std::optional<std::string> name;
    std::int64_t created_at = 0;

    // A fresh key pair from the operating system's random source.
    static Agent generate(std::optional<std::string> name);
    static Result<Agent> new_from_private_key(std::optional<std::string> name, std::string_view private_key);
    // Known only by its public key, kept in the spelling given.
    static Result<Agent> from_public_key(std::string_view public_key);
    // Class Agent, name, publicKey, read for the public agent, createdAt.
    Result<Resource> to_resource() const;
    // The base64 of its {"privateKey", "subject", "initial_drive"} JSON, and
    // back. Reading errors never quote the secret.
    static Result<Agent> from_secret(std::string_view secret);
    Result<std::string> to_secret() const;
};

// Older agent URLs (".../agents/<key>", "internal:.../agents/<key>") in the
// "zorbin:agent:<key>" form; every other text unchanged.
std::string normalize_agent_subject(std::string_view subject);
// The key of an older agent URL; nothing for a subject already in the current form.
std::optional<std::string> legacy_agent_key(std::string_view subject);
bool same_key(std::string_view a, std::string_view b);
bool same_agent(std::string_view a, std::string_view b);

// The private key (re-encoded) and its public key, URL-safe base64 without padding.
Result<std::pair<std::string, std::string>> derive_key_pair(std::string_view private_key);
// Only base64 and a length of 32 bytes are checked, not the curve point.
Result<void> check_public_key(std::string_view public_key);
// The Ed25519 signature of message with a base64 private key.
Result<std::string> sign_with_base64_key(std::span<const std::uint8_t> message, std::string_view private_key);
// Whether the 32 bytes decode to a point of the curve; the failure reads
// "signature error: Cannot decompress Edwards point".
Result<void> check_ed25519_point(std::span<const std::uint8_t> key);

// Writes the agent's secret to a new file that only its owner may read or
// write; an existing file is never replaced, and a failed write leaves no file.
Result<void> write_agent_secret_file(const std::string& path, const Agent& agent);
// Reads a secret file written by write_agent_secret_file.
Result<Agent> read_agent_secret_file(const std::string& path);

// The lenient decoding of a private key; its error never quotes the key:
// "Failed decoding private key: Invalid key. Not valid Base64.".
Result<Bytes> decode_private_key(std::string_view private_key);

// The Ed25519 signature of message, URL-safe base64 without padding (86 characters).
Result<std::string> sign_message(std::string_view message, std::string_view private_key, std::string_view public_key);
// True when signature (any base64 spelling) is public_key's signature of message.
bool verify_message(std::string_view message, std::string_view signature, std::string_view public_key);

}  // namespace velvary::zorbin
