#pragma once
// A fresh directory under the system's temp folder for one test, removed afterwards.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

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

// SSL_CERT_FILE naming a file with this PEM for one test, restored afterwards.
struct CertFile {
    std::optional<std::string> old;
    CertFile(const std::filesystem::path& file, const std::string& pem) {
        std::ofstream(file) << pem;
        if (const char* v = std::getenv("SSL_CERT_FILE")) old = v;
        ::setenv("SSL_CERT_FILE", file.c_str(), 1);
    }
    CertFile(const CertFile&) = delete;
    CertFile& operator=(const CertFile&) = delete;
    ~CertFile() {
        if (old) ::setenv("SSL_CERT_FILE", old->c_str(), 1);
        else ::unsetenv("SSL_CERT_FILE");
    }
};

inline Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

}  // namespace velvary::zorbin::db_test
