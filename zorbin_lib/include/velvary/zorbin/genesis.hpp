#pragma once
// Genesis certificates: who created a "zorbin:" resource, when, under which
// parent and drive, signed by the creator; the resource's identifier is
// "zorbin:" and that signature.

#include <array>
#include <cstdint>
#include <optional>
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

    // A fresh certificate for the agent with a random nonce, signed; with its subject.
    static Result<std::pair<GenesisCertificate, std::string>> mint(const Agent& agent, std::int64_t created_at,
                                                                   std::string_view parent, std::string_view drive);
};

Result<std::string> sign_genesis_certificate(const GenesisCertificate& certificate, std::string_view private_key);

}  // namespace velvary::zorbin
