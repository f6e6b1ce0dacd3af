/*
 * publish() hashes a package, has ThrowAwayKey sign the version together with that hash, and
 * writes the package into the feed. It does not touch the list: the caller collects the returned
 * releases and passes them to write_release_list(). write_installation() stores the public half of
 * a key, so signatures match an installation only if the same key object went to both.
 */
#pragma once
// For tests of updates: a throw-away Ed25519 key, signed releases and a feed
// folder with its releases.json and packages.

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "velvary/platform/update_framework.hpp"
#include "velvary/protocol/base64.hpp"
#include "velvary/protocol/hex_text.hpp"

namespace velvary::testing_support {

namespace fs = std::filesystem;

// Each object generates a fresh key pair that it holds in memory, so a signature made by one does
// not verify under another. Holding the key in a unique_ptr makes the class movable but not
// copyable.
class ThrowAwayKey {
public:
    ThrowAwayKey() {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        EVP_PKEY_keygen_init(ctx);
        // keygen allocates the key itself when it is handed a null pointer. The context serves the
        // generation only and can be freed before the key is stored.
        EVP_PKEY* key = nullptr;
        EVP_PKEY_keygen(ctx, &key);
        EVP_PKEY_CTX_free(ctx);
        key_.reset(key);
    }

    // The raw public key in standard base64, as install.json holds it.
    std::string public_key() const {
        unsigned char raw[32];
        // Goes in as the room in the buffer and comes back as the length written, 32 for Ed25519.
        std::size_t size = sizeof raw;
        EVP_PKEY_get_raw_public_key(key_.get(), raw, &size);
        return protocol::encode_base64(std::span<const std::uint8_t>(raw, size));
    }

    std::string sign(const std::string& text) const {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        // Ed25519 does its own hashing, so no digest is named here. It also signs in a single
        // call: the whole text goes to EVP_DigestSign, with no piecewise updates.
        EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_.get());
        unsigned char signature[64];
        std::size_t size = sizeof signature;
        EVP_DigestSign(ctx, signature, &size, reinterpret_cast<const unsigned char*>(text.data()), text.size());
        EVP_MD_CTX_free(ctx);
        return protocol::encode_base64(std::span<const std::uint8_t>(signature, size));
    }

private:
    struct Free {
        void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
    };
    std::unique_ptr<EVP_PKEY, Free> key_;
};

// SHA-256 gives 32 bytes, hence 64 hex digits. The buffer has room for the largest digest OpenSSL
// offers.
inline std::string sha256_hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    return velvary::protocol::hex_text(std::span<const std::uint8_t>(digest, length));
}

// Replaces a file that exists, but does not create folders. The stream closes with the statement,
// so the text can be read back at once.
inline void write_file(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A release of `bytes` signed with `key`, its package written into the feed.
inline platform::Release publish(const fs::path& feed, const ThrowAwayKey& key, const std::string& version,
                                 const std::string& bytes) {
    fs::create_directories(feed);
    platform::Release release;
    release.version = version;
    release.file = "velvary-" + version + ".pkg";
    release.sha256 = sha256_hex(bytes);
    // The signature covers the version and the hash, not the bytes themselves. The package is
    // bound to it through the hash, so changed bytes show as a hash mismatch and a changed version
    // or hash as a bad signature.
    release.signature = key.sign(platform::release_signed_text(version, release.sha256));
    write_file(feed / release.file, bytes);
    return release;
}

// Writes the whole list anew, so every release the feed should offer has to be passed each time.
// The feed folder must exist; publish() creates it.
inline void write_release_list(const fs::path& feed, const std::vector<platform::Release>& releases) {
    std::string out;
    protocol::kind_for<std::vector<platform::Release>>::write(out, releases);
    write_file(feed / "releases.json", out);
}

inline void write_installation(const fs::path& package_dir, const std::string& version, const ThrowAwayKey& key,
                               bool portable = false) {
    platform::Installation installation{version, key.public_key(), portable};
    std::string out;
    protocol::kind_for<platform::Installation>::write(out, installation);
    write_file(package_dir / "install.json", out);
}

}  // namespace velvary::testing_support
