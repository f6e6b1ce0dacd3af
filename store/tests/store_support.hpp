#pragma once
// A temp dir per test, a store opened in it, and the store's log lines caught for checks.

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velvary/store/store_db.hpp"
#include "velvary/zorbin/log.hpp"

namespace velvary::store::testing {

class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "velvary-store-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data()) ? std::filesystem::path(pattern) : std::filesystem::path();
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The store in dir, without the background flush thread.
inline PlayerStore open_at(const std::filesystem::path& dir) {
    OpenStoreOptions options;
    options.durable_flush = false;
    auto opened = open_store_db(dir, options);
    EXPECT_TRUE(opened) << opened.error();
    return std::move(*opened);
}

// "<level> <target>: <line>" of every event while it lives.
class LogCapture {
public:
    LogCapture() {
        old_ = zorbin::set_log_sink([this](spdlog::level::level_enum level, std::string_view target, std::string_view line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(std::string(spdlog::level::to_string_view(level).data()) + " " + std::string(target) + ": " +
                             std::string(line));
        });
    }
    ~LogCapture() { zorbin::set_log_sink(old_); }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    bool has(const std::string& text) const {
        for (const auto& line : lines())
            if (line.find(text) != std::string::npos) return true;
        return false;
    }

private:
    zorbin::LogSink old_;
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace velvary::store::testing
