#pragma once
// Genesis certificates: who created a "zorbin:" resource, when, under which
// parent and drive, signed by the creator; the resource's identifier is
// "zorbin:" and that signature.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "velvary/zorbin/agent.hpp"
#include "velvary/zorbin/base64.hpp"
#include "velvary/zorbin/error.hpp"

namespace velvary::zorbin {

struct GenesisCertificate {
    std::array<std::uint8_t, 32> signer_key{};
    std::int64_t created_at = 0;
    std::array<std::uint8_t, 16> nonce{};
    std::optional<std::array<std::uint8_t, 32>> extension;
    std::string parent;
    std::string drive;

    // Parent and drive in their zorbin: form.
    static GenesisCertificate make(std::array<std::uint8_t, 32> signer_key, std::int64_t created_at,
                                   std::array<std::uint8_t, 16> nonce,
                                   std::optional<std::array<std::uint8_t, 32>> extension, std::string_view parent,
                                   std::string_view drive);
    // Version 1, little-endian.
    Result<Bytes> to_bytes() const;
    // Versions 1 and 2 (whose parent and drive must be in the zorbin: form).
    static Result<GenesisCertificate> from_bytes(std::span<const std::uint8_t> bytes);

    // verify_genesis_signature over this record's own (version 1) bytes.
    Result<void> verify_signature(std::string_view signature) const;

    // A fresh certificate for the agent with a random nonce, signed; with its subject.
    static Result<std::pair<GenesisCertificate, std::string>> mint(const Agent& agent, std::int64_t created_at,
                                                                   std::string_view parent, std::string_view drive);
};

// Checks signature (any base64 spelling) as the signer key's signature of signed_bytes.
Result<void> verify_genesis_signature(const GenesisCertificate& certificate, std::span<const std::uint8_t> signed_bytes,
                                      std::string_view signature);

// "zorbin:" and the identifier.
std::string did_subject(std::string_view id);
// The one certificate an agent's personal drive takes its identifier from:
// created at 0, a fixed nonce, no parent or drive.
GenesisCertificate personal_drive_certificate(const std::array<std::uint8_t, 32>& public_key);
// The personal drive's subject for the agent with this private key (any base64 spelling).
Result<std::string> personal_drive_subject(std::string_view private_key);

Result<std::string> sign_genesis_certificate(const GenesisCertificate& certificate, std::string_view private_key);

}  // namespace velvary::zorbin
