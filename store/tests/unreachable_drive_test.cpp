// A player's drive linked by an https address whose server takes the
// connection and never answers: the store task must not wait on it, neither
// for that player's save nor for the saves queued behind it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

#include "deaf_listener.hpp"
#include "store_support.hpp"
#include "velvary/net/http_runtime.hpp"
#include "velvary/store/player_games.hpp"
#include "velvary/store/store_task.hpp"
#include "velvary/zorbin/db/remote_fetch.hpp"
#include "velvary/zorbin/values.hpp"

using namespace velvary;
using namespace velvary::store;
using namespace std::chrono_literals;
using store::testing::TempDir;
using store::testing::open_at;

namespace {

struct Answer {
    bool stored = false;
    std::chrono::steady_clock::time_point at;
};

}  // namespace

TEST(UnreachableDrive, ASaveNeverWaitsOnTheServerOfALinkedDrive) {
    store::testing::DeafListener server;
    const std::string drive = "https://127.0.0.1:" + std::to_string(server.port()) + "/drives/ann";
    TempDir dir;
    {
        // As the daemon opens it: resources held elsewhere are fetched from
        // their servers, over the program's own client.
        OpenStoreOptions open;
        open.durable_flush = false;
        auto http = std::make_shared<net::HttpRuntime>();
        open.fetcher = std::make_shared<zorbin::db::CurlFetcher>(http);
        open.http = http;
        auto opened = open_store_db(dir.path(), open);
        ASSERT_TRUE(opened) << opened.error();
        PlayerStore store = std::move(*opened);
        store.linked_drives.insert_or_assign("local:ann", drive);
        ASSERT_TRUE(persist_linked_drives(store));

        std::mutex mutex;
        std::condition_variable answered;
        std::map<std::string, Answer> answers;
        StoreTaskOptions options;
        options.data_settled = [&](const DataSettled& d) {
            std::lock_guard lock(mutex);
            answers.insert_or_assign(d.owner, Answer{d.stored, std::chrono::steady_clock::now()});
            answered.notify_all();
        };
        auto handle = spawn_store_task(std::move(store), options);
        // Ann's first record lies in the drive on the silent server; Bob's
        // save, of another owner, is queued behind it.
        ASSERT_TRUE(send_save_player_data(handle, "local:ann", "quiz",
                                          protocol::SavedPlayerData{json::parse(R"({"level":1})").value(), 1}));
        const auto sent = std::chrono::steady_clock::now();
        ASSERT_TRUE(send_save_player_data(handle, "local:bob", "quiz",
                                          protocol::SavedPlayerData{json::parse(R"({"level":2})").value(), 2}));
        std::unique_lock lock(mutex);
        ASSERT_TRUE(answered.wait_for(lock, 60s, [&] { return answers.size() == 2; }));
        // A local commit's time, with room for a loaded machine; waiting on
        // the server takes its fetch limit of 10 s, twice over.
        EXPECT_LT(answers.at("local:bob").at - sent, 5s);
        EXPECT_TRUE(answers.at("local:bob").stored);
        EXPECT_TRUE(answers.at("local:ann").stored);
        lock.unlock();
        handle.close();
    }

    // Ann's record is in her drive as the store could make it: its parent the
    // drive, no drive value taken from a record the store does not hold.
    PlayerStore reopened = open_at(dir.path());
    auto subject = reopened.record_index.find(RecordKey{"local:ann", "quiz"});
    ASSERT_NE(subject, reopened.record_index.end());
    auto record = reopened.db->get_held_resource(zorbin::Subject::parse(subject->second));
    ASSERT_TRUE(record) << record.error().message;
    EXPECT_EQ(record->find(zorbin::property_url("parent"))->fmt(), drive);
    EXPECT_EQ(record->find(zorbin::property_url("drive")), nullptr);
    EXPECT_EQ(record->find(data_property())->fmt(), R"({"level":1})");
    auto state = read_player_games(reopened);
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ(state->data["local:bob"]["quiz"].revision, 2u);
}
