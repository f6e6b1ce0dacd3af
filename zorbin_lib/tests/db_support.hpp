#pragma once
// A fresh directory under the system's temp folder for one test, removed afterwards.

#include <cstdlib>
#include <filesystem>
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

inline Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

}  // namespace velvary::zorbin::db_test
