// The host-music watcher's loop on a real runtime and the media pool, over
// the test media file, with a short period.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "support/test_support.hpp"
#include "velvary/daemon/devices/media_commands.hpp"
#include "velvary/daemon/shell/music_watcher.hpp"

namespace velvary::daemon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::MediaReading;

// Replaced whole, so that a poll never reads half a file.
void write_media(const fs::path& file, std::string_view text) {
    const fs::path temp = file.string() + ".tmp";
    std::ofstream(temp, std::ios::binary) << text;
    fs::rename(temp, file);
}

MusicReading music(std::string title, std::string artist, std::string source, bool playing) {
    return MediaReading{std::move(title), std::move(artist), std::move(source), playing};
}

// The file sessions, counting the watcher's polls (each opens the sessions once).
class CountedMedia final : public platform::MediaSessions {
public:
    explicit CountedMedia(fs::path file) : inner_(platform::file_media_sessions(std::move(file))) {}
    platform::MediaResult<std::unique_ptr<platform::MediaManager>> open() override {
        auto opened = inner_->open();
        ++polls_;
        return opened;
    }
    unsigned press_play_pause_key() override { return inner_->press_play_pause_key(); }
    int polls() const { return polls_.load(); }

    // Waits until the watcher has polled `more` times after now and taken
    // what it read, so a change it saw has been reported by then.
    bool wait_polls(int more) const {
        const int target = polls() + more + 1;
        return testing::wait_until([&] { return polls() >= target; }, 5000ms);
    }

private:
    std::unique_ptr<platform::MediaSessions> inner_;
    std::atomic<int> polls_{0};
};

class Reports {
public:
    void add(MusicReading reading) {
        std::lock_guard lock(mutex_);
        list_.push_back(std::move(reading));
    }
    std::vector<MusicReading> list() const {
        std::lock_guard lock(mutex_);
        return list_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<MusicReading> list_;
};

TEST(HostMusicWatcher, EachChangeIsReportedOnceAndInOrder) {
    testing::TempDir dir;
    const fs::path file = dir.path / "media.json";
    Reports reports;
    auto media = std::make_shared<CountedMedia>(file);
    boost::asio::io_context io;
    boost::asio::co_spawn(io,
                          watch_host_music(media, 1ms, [&reports](MusicReading r) { reports.add(std::move(r)); }),
                          boost::asio::detached);
    std::thread runner([&io] { io.run(); });

    // No file, no session: many polls, nothing to tell.
    ASSERT_TRUE(media->wait_polls(5));
    EXPECT_TRUE(reports.list().empty());

    struct Step {
        std::string_view name;
        std::string_view file;
        MusicReading reported;
    };
    const Step steps[] = {
        {"music starts", R"({"current": 0, "sessions": [{"title": "Song", "artist": "Band", "source": "app.a", "playing": true}]})",
         music("Song", "Band", "app.a", true)},
        {"the query fails while music is shown", R"({"error": "class not registered"})", MusicReading{}},
        {"the next good query shows it again",
         R"({"current": 0, "sessions": [{"title": "Song", "artist": "Band", "source": "app.a", "playing": true}]})",
         music("Song", "Band", "app.a", true)},
        {"only the artist differs",
         R"({"current": 0, "sessions": [{"title": "Song", "artist": "Band II", "source": "app.a", "playing": true}]})",
         music("Song", "Band II", "app.a", true)},
        {"paused where it was shown",
         R"({"current": 0, "sessions": [{"title": "Song", "artist": "Band II", "source": "app.a"}]})",
         music("Song", "Band II", "app.a", false)},
        {"paused current, another session plays",
         R"({"current": 0, "sessions": [{"title": "Song", "source": "app.a"}, {"title": "Radio", "source": "app.b", "playing": true}]})",
         music("Radio", "", "app.b", true)},
        {"paused in an application other than the one shown",
         R"({"current": 0, "sessions": [{"title": "Song", "source": "app.a"}]})", MusicReading{}},
    };
    std::size_t count = 0;
    for (const Step& s : steps) {
        write_media(file, s.file);
        ++count;
        ASSERT_TRUE(testing::wait_until([&] { return reports.list().size() >= count; }, 5000ms)) << s.name;
        // Polls that see the same again tell nothing.
        ASSERT_TRUE(media->wait_polls(3)) << s.name;
        auto list = reports.list();
        ASSERT_EQ(list.size(), count) << s.name;
        EXPECT_EQ(list.back(), s.reported) << s.name;
    }

    // A blank title is never reported, whoever plays.
    write_media(file, R"({"sessions": [{"title": "  ", "source": "app.c", "playing": true}]})");
    ASSERT_TRUE(media->wait_polls(5));
    EXPECT_EQ(reports.list().size(), count);

    io.stop();
    runner.join();
}

// VELVARY_NO_MUSIC: no watcher at all, so no poll can ever show music.
TEST(HostMusicWatcher, NoMusicStartsNoWatcher) {
    for (bool no_music : {true, false}) {
        boost::asio::io_context io;
        DaemonConfig config;
        config.no_music = no_music;
        auto holder = std::make_shared<StateHolder>(io.get_executor(), Shelf{}, "127.0.0.1:1", std::nullopt, config);
        start_host_music(holder);
        io.poll();
        // A watcher waits on its timer, which keeps the runtime busy.
        EXPECT_EQ(io.stopped(), no_music) << no_music;
        io.stop();
    }
}

// Made after the media pool, so shut down before it when the runtime goes:
// it stops the pool, as the pool's own shut-down does first, and says that
// the runtime's teardown has begun.
class TeardownGate final : public boost::asio::execution_context::service {
public:
    using key_type = TeardownGate;
    static boost::asio::execution_context::id id;

    TeardownGate(boost::asio::execution_context& context, boost::asio::thread_pool& pool)
        : service(context), pool_(pool) {}
    std::future<void> began() { return began_.get_future(); }

private:
    void shutdown() override {
        pool_.stop();
        if (!said_) began_.set_value();
        said_ = true;
    }
    boost::asio::thread_pool& pool_;
    std::promise<void> began_;
    bool said_ = false;
};

boost::asio::execution_context::id TeardownGate::id;

// The runtime goes away while the watcher waits for a query that the busy
// pool never got to: the watcher and its timer must go before the runtime's
// services do.
TEST(HostMusicWatcher, TheRuntimeEndsWhileAQueryWaitsInThePool) {
    testing::TempDir dir;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::thread releaser;
    {
        boost::asio::io_context io;
        auto& pool = media_blocking_pool(io.get_executor());
        std::atomic<int> busy = 0;
        for (int i = 0; i < 2; ++i) {
            boost::asio::post(pool, [released, &busy] {
                ++busy;
                released.wait();
            });
        }
        ASSERT_TRUE(testing::wait_until([&] { return busy == 2; }, 5000ms));
        std::future<void> teardown = boost::asio::make_service<TeardownGate>(io, pool).began();
        std::shared_ptr<platform::MediaSessions> media = platform::file_media_sessions(dir.path / "media.json");
        boost::asio::co_spawn(io, watch_host_music(media, 1ms, [](MusicReading) {}), boost::asio::detached);
        // The watcher's first query is queued behind the two busy jobs once
        // the query's job holds the sessions too (beside this test and the
        // watcher): each step of the runtime runs to its end, so the job has
        // been handed to the pool by the time the step that made it returns.
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (media.use_count() < 3 && std::chrono::steady_clock::now() < deadline) io.run_one_for(10ms);
        const bool queued = media.use_count() >= 3;
        // Without a queued query the busy jobs are let go, or the pool's
        // join would wait for them for ever.
        if (!queued) release.set_value();
        ASSERT_TRUE(queued) << "the watcher never queued its first query";
        // The busy jobs end only once the pool is stopped, so the queued
        // query is never run but dropped with the pool.
        releaser = std::thread([&release, teardown = std::move(teardown)] {
            EXPECT_EQ(teardown.wait_for(20s), std::future_status::ready);
            release.set_value();
        });
    }
    releaser.join();
}

}  // namespace
}  // namespace velvary::daemon
