#pragma once
// Shared pieces of the installer's tests: a temporary directory, small file
// helpers, digests and catalogue entries with a Windows download.

#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>

#include <openssl/evp.h>

#include "velvary/catalog/entry.hpp"
#include "velvary/net/trust.hpp"
#include "velvary/platform/own_platform.hpp"
#include "velvary/installer/install.hpp"
#include "velvary/net/http_runtime.hpp"
#include "velvary/protocol/hex_text.hpp"
#include "test_server.hpp"

namespace velvary::installer::test {

namespace fs = std::filesystem;

// Entries in these tests carry the host's own download, and "other only"
// entries one for another platform, which this host must never install.
inline const std::string kOwnPlatform{platform::own_platform_key};
inline const std::string kOtherPlatform{platform::own_platform_key == "windows" ? "linux" : "windows"};

// The HTTP client the test program's downloads run on, like a program's one.
inline net::HttpRuntime& test_http() {
    static net::HttpRuntime runtime;
    return runtime;
}

inline DownloadLimits with_http(DownloadLimits limits = {}) {
    limits.http = &test_http();
    return limits;
}

class TempDir {
public:
    TempDir() {
        std::random_device rd;
        path_ = fs::temp_directory_path() / ("velvary-installer-" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

inline void write_file(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string sha256_hex(std::string_view bytes) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), out, &size, EVP_sha256(), nullptr);
    return protocol::hex_text(std::span<const std::uint8_t>(out, size));
}

// Every name directly in `dir`, sorted.
inline std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> out;
    std::error_code ec;
    for (const auto& item : fs::directory_iterator(dir, ec)) out.insert(item.path().filename().string());
    return out;
}

// Every path below `dir`, relative and "/"-separated.
inline std::set<std::string> tree_of(const fs::path& dir) {
    std::set<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
        out.insert(it->path().lexically_relative(dir).generic_string());
    }
    return out;
}

// The CA file the TLS clients trust for one test, restored after it.
class CertFile {
public:
    explicit CertFile(const fs::path& path) : old_(net::tls_ca_file()) { net::set_tls_ca_file(path.string()); }
    ~CertFile() { net::set_tls_ca_file(old_); }

private:
    std::optional<std::string> old_;
};

// A loopback HTTPS server whose throw-away CA the TLS clients trust for as
// long as it lives; the CA's file goes into `dir`.
class TrustedServer {
public:
    explicit TrustedServer(const fs::path& dir) : tls_(make_tls_material()), trusted_(ca_file(dir, tls_)), server_(&tls_) {}
    TestServer& server() { return server_; }

private:
    static fs::path ca_file(const fs::path& dir, const TlsMaterial& tls) {
        write_file(dir / "ca.pem", tls.ca_pem);
        return dir / "ca.pem";
    }

    TlsMaterial tls_;
    CertFile trusted_;
    TestServer server_;
};

inline catalog::CatalogEntry entry_with(std::string id, catalog::Download download) {
    catalog::CatalogEntry e;
    e.id = std::move(id);
    e.title = "Title of " + e.id;
    e.players.min = 1;
    e.players.max = 4;
    e.price = catalog::Price::free;
    e.integration.level = catalog::IntegrationLevel::planned;
    e.downloads.emplace(kOwnPlatform, std::move(download));
    return e;
}

}  // namespace velvary::installer::test
