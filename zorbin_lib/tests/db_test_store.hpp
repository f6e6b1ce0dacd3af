#pragma once
// A database on a real store file in a temp dir, seeded with the ontology's
// core properties and classes, with an injected clock and a fake fetcher.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "db_support.hpp"
#include "velvary/zorbin/commit_checks.hpp"
#include "velvary/zorbin/db/db.hpp"
#include "velvary/zorbin/db/kv_store.hpp"
#include "velvary/zorbin/db/tables.hpp"
#include "velvary/zorbin/db/remote_fetch.hpp"
#include "velvary/zorbin/memory_store.hpp"

namespace velvary::zorbin::db_test {

// Answers from a table of URLs; records every request.
class FakeFetcher final : public db::RemoteFetcher {
public:
    Result<db::FetchReply> get(const db::FetchRequest& request) override {
        requests.push_back(request);
        auto found = replies.find(request.url);
        if (found == replies.end()) return fail("connection refused");
        return found->second;
    }
    void answer(std::string url, std::string body, long status = 200) {
        replies[std::move(url)] = db::FetchReply{status, std::move(body), std::nullopt};
    }
    std::map<std::string, db::FetchReply> replies;
    std::vector<db::FetchRequest> requests;
};

inline Agent test_agent(std::uint8_t start) {
    Bytes seed(32);
    for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(start + i * 7);
    return Agent::new_from_private_key(std::nullopt, encode_base64_url(seed)).value();
}

struct FileStore {
    TempDir dir;
    std::optional<std::string> base;
    std::shared_ptr<db::KvFileStore> file;
    std::unique_ptr<db::Db> db;
    std::shared_ptr<FakeFetcher> fetcher = std::make_shared<FakeFetcher>();
    // Documents stamp their changes with the system clock, so commits start from it too.
    std::int64_t now = system_now_millis();

    explicit FileStore(std::optional<std::string> base_url = std::nullopt, bool seed = true)
        : base(std::move(base_url)) {
        open();
        if (!seed) return;
        // The definitions a fresh store is seeded with.
        MemoryStore ontology;
        QueryResult all = ontology.query(Query{}).value();
        for (const auto& resource : all.resources) {
            EXPECT_TRUE(db->add_resource_opts(resource, false, false, true));
        }
    }
    void open() {
        auto opened = db::KvFileStore::new_file(dir.file("store.db"), db::CompactionOptions{.enabled = false});
        ASSERT_TRUE(opened) << opened.error().message;
        file = opened->store;
        db = std::make_unique<db::Db>(dir.path(), file, base);
        db->set_clock([this] { return now; });
        db->set_fetcher(fetcher);
    }
    void reopen() {
        std::optional<Agent> agent;
        if (auto a = db->require_agent()) agent = *a;
        ASSERT_TRUE(db->flush());
        db.reset();
        file.reset();
        open();
        if (agent) db->set_agent(*agent);
    }
    // Every entry of every table, for before-and-after comparisons.
    std::vector<std::pair<std::uint8_t, KeyValue>> everything() const {
        std::vector<std::pair<std::uint8_t, KeyValue>> out;
        for (std::uint8_t t = 0; t < db::table_count; ++t)
            for (auto& entry : file->scan_table(t))
                if (entry) out.emplace_back(t, std::move(*entry));
        return out;
    }
};

// The table and key of every entry that differs, empty when none does.
inline std::vector<std::string> differences(const std::vector<std::pair<std::uint8_t, KeyValue>>& a,
                                            const std::vector<std::pair<std::uint8_t, KeyValue>>& b) {
    std::map<std::pair<std::uint8_t, Bytes>, Bytes> left, right;
    for (const auto& [t, kv] : a) left[{t, kv.first}] = kv.second;
    for (const auto& [t, kv] : b) right[{t, kv.first}] = kv.second;
    std::vector<std::string> out;
    auto describe = [](const std::pair<std::uint8_t, Bytes>& k) {
        return std::to_string(k.first) + " " + std::string(k.second.begin(), k.second.end());
    };
    for (const auto& [k, v] : left)
        if (!right.contains(k) || right[k] != v) out.push_back(describe(k));
    for (const auto& [k, v] : right)
        if (!left.contains(k)) out.push_back(describe(k));
    return out;
}

}  // namespace velvary::zorbin::db_test
