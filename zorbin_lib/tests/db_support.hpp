#pragma once
// A fresh directory under the system's temp folder for one test, removed afterwards.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "velvary/net/trust.hpp"
#include "velvary/zorbin/storelike.hpp"

namespace velvary::zorbin::db_test {

class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "velvary-db-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data()) ? std::filesystem::path(pattern) : std::filesystem::path();
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path file(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// The TLS clients trusting a file with this PEM for one test, restored afterwards.
struct CertFile {
    std::optional<std::string> old = net::tls_ca_file();
    CertFile(const std::filesystem::path& file, const std::string& pem) {
        std::ofstream(file) << pem;
        net::set_tls_ca_file(file.string());
    }
    CertFile(const CertFile&) = delete;
    CertFile& operator=(const CertFile&) = delete;
    ~CertFile() { net::set_tls_ca_file(old); }
};

inline Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

}  // namespace velvary::zorbin::db_test
