#include "velvary/zorbin/genesis.hpp"

#include <cstdio>
#include <cstdlib>

#include <openssl/rand.h>

#include "velvary/zorbin/subject.hpp"

namespace velvary::zorbin {

namespace {

void put_le(Bytes& out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

GenesisCertificate GenesisCertificate::make(std::array<std::uint8_t, 32> signer_key, std::int64_t created_at,
                                            std::array<std::uint8_t, 16> nonce,
                                            std::optional<std::array<std::uint8_t, 32>> extension,
                                            std::string_view parent, std::string_view drive) {
    return GenesisCertificate{signer_key, created_at, nonce, extension, normalize_did_subject(parent),
                              normalize_did_subject(drive)};
}

Result<Bytes> GenesisCertificate::to_bytes() const {
    Bytes out;
    out.push_back(1);
    out.push_back(extension ? 1 : 0);
    out.insert(out.end(), signer_key.begin(), signer_key.end());
    put_le(out, static_cast<std::uint64_t>(created_at), 8);
    out.insert(out.end(), nonce.begin(), nonce.end());
    if (extension) out.insert(out.end(), extension->begin(), extension->end());
    if (parent.size() > 65535) return fail("genesis parent subject exceeds 65535 bytes");
    put_le(out, parent.size(), 2);
    out.insert(out.end(), parent.begin(), parent.end());
    if (drive.size() > 65535) return fail("genesis drive subject exceeds 65535 bytes");
    put_le(out, drive.size(), 2);
    out.insert(out.end(), drive.begin(), drive.end());
    return out;
}

Result<std::string> sign_genesis_certificate(const GenesisCertificate& certificate, std::string_view private_key) {
    auto bytes = certificate.to_bytes();
    if (!bytes) return std::unexpected(bytes.error());
    std::string message(bytes->begin(), bytes->end());
    auto signature = sign_message(message, private_key, encode_base64_url(certificate.signer_key));
    if (!signature && signature.error().message == "Public key does not match private key") {
        return fail("Genesis signer pubkey does not match the signing key");
    }
    return signature;
}

Result<std::pair<GenesisCertificate, std::string>> GenesisCertificate::mint(const Agent& agent, std::int64_t created_at,
                                                                            std::string_view parent,
                                                                            std::string_view drive) {
    std::array<std::uint8_t, 16> nonce{};
    if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1) {
        std::fputs("the system's random source failed\n", stderr);
        std::abort();
    }
    std::array<std::uint8_t, 32> key{};
    auto decoded = decode_base64_lenient(agent.public_key);
    if (!decoded) return std::unexpected(decoded.error());
    if (decoded->size() != key.size()) return fail("Agent public key must be 32 bytes");
    std::copy(decoded->begin(), decoded->end(), key.begin());
    GenesisCertificate certificate = make(key, created_at, nonce, std::nullopt, parent, drive);
    if (!agent.private_key) return fail("No private key in agent");
    auto signature = sign_genesis_certificate(certificate, *agent.private_key);
    if (!signature) return std::unexpected(signature.error());
    return std::pair{std::move(certificate), "zorbin:" + *signature};
}

}  // namespace velvary::zorbin
