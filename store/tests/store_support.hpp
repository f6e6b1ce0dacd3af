#pragma once
// A temp dir per test, a store opened in it, and the store's log lines caught for checks.

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <random>

#include "velvary/store/records.hpp"
#include "velvary/store/store_db.hpp"
#include "velvary/zorbin/crdt/crdt_doc.hpp"
#include "velvary/zorbin/crdt/document.hpp"
#include "velvary/zorbin/crdt/value_mapping.hpp"
#include "velvary/zorbin/log.hpp"
#include "velvary/zorbin/sync/ws_apply.hpp"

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

// Gives the record `times` more changes of its saved data, each about
// `bytes` random letters, made on its document and taken in as the hub's
// would be: a long history at a fraction of the cost of as many saves.
inline void grow_history(PlayerStore& store, const std::string& subject, int times, std::size_t bytes) {
    static constexpr std::string_view letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    auto record = store.db->get_resource(zorbin::Subject::parse(subject));
    ASSERT_TRUE(record && record->crdt_doc());
    auto doc = zorbin::import_crdt_snapshot(zorbin::export_crdt_snapshot(*record->crdt_doc()));
    ASSERT_TRUE(doc);
    std::mt19937_64 rng(static_cast<std::uint64_t>(times));
    for (int i = 0; i < times; ++i) {
        std::string text = "\"";
        while (text.size() + 1 < bytes) text.push_back(letters[rng() % letters.size()]);
        ASSERT_TRUE(zorbin::value_to_crdt(*doc, data_property(), zorbin::Value::string(text + "\"")));
        zorbin::commit_crdt_doc(*doc, "grown");
    }
    auto taken = zorbin::sync::import_sync_update(*store.db, {{subject, zorbin::export_crdt_snapshot(*doc)}});
    ASSERT_TRUE(taken) << taken.error().message;
    ASSERT_EQ(*taken, 1u);
}

}  // namespace velvary::store::testing
