/*
 * Encodes, parses, signs and verifies genesis certificates, binary records whose signature becomes
 * a zorbin: subject. make normalizes the fields, to_bytes fixes the byte layout, and
 * sign_genesis_certificate signs exactly those bytes; mint chains the three for an agent with a
 * fresh random nonce. On the way back, from_bytes reads the same layout and
 * verify_genesis_signature checks a signature over the bytes it is given. personal_drive_subject
 * follows the same signing path with fixed inputs instead of random ones.
 */
#include "velvary/zorbin/genesis.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "velvary/zorbin/binary.hpp"

#include "velvary/zorbin/subject.hpp"
#include "velvary/protocol/random.hpp"

namespace velvary::zorbin {

namespace {

// Writes the low bytes of v, least significant first: 258 in two bytes gives 2, 1. Higher bytes
// are dropped silently, so text lengths are checked before the call.
void put_le(Bytes& out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint64_t get_le(std::span<const std::uint8_t> bytes) {
    std::uint64_t v = 0;
    // Runs from the last byte to the first, so 2, 1 gives 1 * 256 + 2 = 258. The i-- > 0 test ends
    // the loop after index 0, which i >= 0 could not do for an unsigned type.
    for (std::size_t i = bytes.size(); i-- > 0;) v = (v << 8) | bytes[i];
    return v;
}

}  // namespace

Result<GenesisCertificate> GenesisCertificate::from_bytes(std::span<const std::uint8_t> bytes) {
    std::size_t pos = 0;
    // The subtraction cannot wrap as long as pos stays within bytes.size(), which holds because
    // pos moves only over bytes already checked.
    auto need = [&](std::size_t n) { return bytes.size() - pos >= n; };
    const auto truncated = [] { return fail("Genesis certificate is truncated"); };
    if (bytes.size() < 2) return truncated();
    const std::uint8_t version = bytes[0];
    if (version != 1 && version != 2) return fail(fmt::format("Unsupported genesis certificate version {}", version));
    const std::uint8_t flags = bytes[1];
    pos = 2;
    // Fixed part: key at 2 to 33, creation time at 34 to 41, nonce at 42 to 57. This one check
    // covers all three, so the copies below need none of their own.
    if (!need(32 + 8 + 16)) return truncated();
    GenesisCertificate out;
    std::copy_n(bytes.begin() + 2, 32, out.signer_key.begin());
    out.created_at = static_cast<std::int64_t>(get_le(bytes.subspan(34, 8)));
    std::copy_n(bytes.begin() + 42, 16, out.nonce.begin());
    pos = 58;
    if (flags & 1) {
        if (!need(32)) return truncated();
        std::array<std::uint8_t, 32> extension{};
        std::copy_n(bytes.begin() + 58, 32, extension.begin());
        out.extension = extension;
        pos += 32;
    }
    // Reads a two-byte length and then that many bytes, moving pos past both, so the calls must
    // follow the field order of to_bytes. A length of zero leaves an empty string.
    auto text = [&](std::string& slot, std::string_view field) -> Result<void> {
        if (!need(2)) return truncated();
        std::size_t len = get_le(bytes.subspan(pos, 2));
        pos += 2;
        if (!need(len)) return truncated();
        slot.assign(reinterpret_cast<const char*>(bytes.data() + pos), len);
        pos += len;
        if (auto fault = utf8_fault(slot)) return fail(fmt::format("Genesis {} is not valid UTF-8: {}", field, *fault));
        return {};
    };
    if (auto r = text(out.parent, "parent"); !r) return std::unexpected(r.error());
    if (auto r = text(out.drive, "drive"); !r) return std::unexpected(r.error());
    // The drive text must end exactly at the last byte; otherwise bytes outside the fields would
    // go unnoticed.
    if (pos != bytes.size()) return fail("Genesis certificate has trailing bytes");
    // Version 2 demands subjects already in normalized form, while version 1 takes them as
    // written. The version itself is not stored in the result.
    if (version == 2) {
        for (auto [field, value] : {std::pair<std::string_view, const std::string*>{"parent", &out.parent},
                                    {"drive", &out.drive}}) {
            if (normalize_did_subject(*value) != *value) {
                return fail(fmt::format("Genesis certificate v2 {} must use the zorbin: scheme, got {}", field, *value));
            }
        }
    }
    return out;
}

// signed_bytes is passed apart from the certificate because the two can differ: to_bytes always
// writes version 1, so a parsed version 2 certificate does not re-encode to the bytes it came
// from. The certificate supplies only the signer key.
Result<void> verify_genesis_signature(const GenesisCertificate& certificate, std::span<const std::uint8_t> signed_bytes,
                                      std::string_view signature) {
    if (auto point = check_ed25519_point(certificate.signer_key); !point) {
        return fail("Invalid genesis signer pubkey: " + point.error().message);
    }
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, certificate.signer_key.data(),
                                    certificate.signer_key.size()),
        &EVP_PKEY_free);
    if (!key) return fail("Invalid genesis signer pubkey: signature error: Cannot decompress Edwards point");
    auto sig = decode_base64_lenient(signature);
    if (!sig) return std::unexpected(sig.error());
    if (sig->size() != 64) return fail("Ed25519 signature must be 64 bytes");
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // Ed25519 does its own hashing, so the digest argument stays null and the whole message goes
    // into a single EVP_DigestVerify call. Zero and negative results both count as an invalid
    // signature.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestVerify(ctx.get(), sig->data(), sig->size(), signed_bytes.data(), signed_bytes.size()) != 1) {
        return fail("Genesis certificate signature is invalid");
    }
    return {};
}

GenesisCertificate GenesisCertificate::make(std::array<std::uint8_t, 32> signer_key, std::int64_t created_at,
                                            std::array<std::uint8_t, 16> nonce,
                                            std::optional<std::array<std::uint8_t, 32>> extension,
                                            std::string_view parent, std::string_view drive) {
    return GenesisCertificate{signer_key, created_at, nonce, extension, normalize_did_subject(parent),
                              normalize_did_subject(drive)};
}

Result<Bytes> GenesisCertificate::to_bytes() const {
    // Without an extension and with both texts empty the result has 2 + 32 + 8 + 16 + 2 + 2 = 62
    // bytes; an extension adds 32. A change to this layout alters what is signed, and with it the
    // subjects derived from the signature.
    Bytes out;
    out.push_back(1);
    out.push_back(extension ? 1 : 0);
    out.insert(out.end(), signer_key.begin(), signer_key.end());
    put_le(out, static_cast<std::uint64_t>(created_at), 8);
    out.insert(out.end(), nonce.begin(), nonce.end());
    if (extension) out.insert(out.end(), extension->begin(), extension->end());
    // 65535 is the largest length two bytes can hold; put_le would cut a longer one.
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
    // The failure is recognized by its exact text, so rewording that message in sign_message would
    // let the general error through instead.
    if (!signature && signature.error().message == "Public key does not match private key") {
        return fail("Genesis signer pubkey does not match the signing key");
    }
    return signature;
}

Result<std::pair<GenesisCertificate, std::string>> GenesisCertificate::mint(const Agent& agent, std::int64_t created_at,
                                                                            std::string_view parent,
                                                                            std::string_view drive) {
    const auto nonce = protocol::random_bytes<16>();
    std::array<std::uint8_t, 32> key{};
    auto decoded = decode_base64_lenient(agent.public_key);
    if (!decoded) return std::unexpected(decoded.error());
    if (decoded->size() != key.size()) return fail("Agent public key must be 32 bytes");
    std::copy(decoded->begin(), decoded->end(), key.begin());
    GenesisCertificate certificate = make(key, created_at, nonce, std::nullopt, parent, drive);
    if (!agent.private_key) return fail("No private key in agent");
    auto signature = sign_genesis_certificate(certificate, *agent.private_key);
    if (!signature) return std::unexpected(signature.error());
    // The subject is the signature behind the prefix, so it depends on each signed field, and the
    // certificate must not be changed after minting.
    return std::pair{std::move(certificate), "zorbin:" + *signature};
}

// Checks against a fresh encoding of the fields, so it fits signatures made over to_bytes output.
Result<void> GenesisCertificate::verify_signature(std::string_view signature) const {
    auto bytes = to_bytes();
    if (!bytes) return std::unexpected(bytes.error());
    return verify_genesis_signature(*this, *bytes, signature);
}

std::string did_subject(std::string_view id) { return "zorbin:" + std::string(id); }

// Time zero, a constant nonce and empty texts leave the public key as the only variable. Changing
// the label or a field would give existing keys a different personal drive.
GenesisCertificate personal_drive_certificate(const std::array<std::uint8_t, 32>& public_key) {
    // Computed once, on first use; initialization of a function-local static is thread-safe. The
    // first 16 of the 32 digest bytes fill the nonce.
    static const std::array<std::uint8_t, 16> nonce = [] {
        constexpr std::string_view label = "zorbin-personal-drive-v1";
        std::array<std::uint8_t, 32> digest{};
        unsigned int len = 0;
        if (EVP_Digest(label.data(), label.size(), digest.data(), &len, EVP_sha256(), nullptr) != 1) {
            std::fputs("SHA-256 is not available\n", stderr);
            std::abort();
        }
        std::array<std::uint8_t, 16> first{};
        std::copy_n(digest.begin(), first.size(), first.begin());
        return first;
    }();
    return GenesisCertificate{public_key, 0, nonce, std::nullopt, "", ""};
}

Result<std::string> personal_drive_subject(std::string_view private_key) {
    auto seed = decode_base64_lenient(private_key);
    if (!seed) return std::unexpected(seed.error());
    if (seed->size() != 32) return fail("Ed25519 private key must be 32 bytes");
    auto pair = derive_key_pair(private_key);
    if (!pair) return std::unexpected(pair.error());
    auto public_bytes = decode_base64_lenient(pair->second);
    if (!public_bytes || public_bytes->size() != 32) return fail("Ed25519 private key must be 32 bytes");
    std::array<std::uint8_t, 32> key{};
    std::copy(public_bytes->begin(), public_bytes->end(), key.begin());
    // Ed25519 signing is deterministic, so the same key yields the same subject on each call and
    // nothing has to be stored.
    auto signature = sign_genesis_certificate(personal_drive_certificate(key), private_key);
    if (!signature) return std::unexpected(signature.error());
    return did_subject(*signature);
}

}  // namespace velvary::zorbin
