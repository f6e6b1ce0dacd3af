/*
 * Polls the host's media sessions and turns changes into now-playing events for the party. The
 * loop is a coroutine on the party's strand, while the query itself runs on a pool meant for
 * blocking work. Each result passes through a MusicWatcher, and only what it returns as a change
 * is logged and posted back to the strand to be dispatched. A round ends before the next one
 * begins, so queries do not overlap.
 */
#include "velvary/daemon/shell/music_watcher.hpp"

#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "velvary/core/events.hpp"
#include "velvary/daemon/devices/device_notes.hpp"
#include "velvary/daemon/devices/device_records.hpp"
#include "velvary/daemon/devices/media_commands.hpp"
#include "velvary/daemon/shell/dispatch.hpp"
#include "velvary/logging/logging.hpp"

namespace velvary::daemon {

namespace asio = boost::asio;

namespace {

constexpr std::string_view nowplaying_target = "velvary_daemon::nowplaying";

using Query = platform::MediaResult<std::optional<platform::MediaReading>>;

void log_change(const MusicReading& reading) {
    if (reading) {
        // The artist stays out of the log.
        logging::log(spdlog::level::debug, nowplaying_target, "host music changed",
                     {logging::field("title", reading->title), logging::field("playing", reading->playing),
                      logging::field("source", reading->source)});
    } else {
        logging::log(spdlog::level::debug, nowplaying_target, "host music stopped");
    }
}

}  // namespace

asio::awaitable<void> watch_host_music(std::shared_ptr<platform::MediaSessions> media,
                                       std::chrono::milliseconds period,
                                       std::function<void(MusicReading)> report) {
    const auto executor = co_await asio::this_coro::executor;
    asio::thread_pool& pool = media_blocking_pool(executor);
    asio::steady_timer timer(executor);
    MusicWatcher watcher;
    for (;;) {
        // Set anew each round, after the previous query has finished, so the time between readings
        // is the period plus the query. With a period of 1000 ms and a query of 200 ms they lie
        // 1200 ms apart. The first reading also comes one period after the start.
        timer.expires_after(period);
        boost::system::error_code ec;
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;  // the runtime is going away

        // Named, not a temporary of the co_await expression: g++ 12 destroys
        // such temporaries twice.
        auto job = [media]() -> asio::awaitable<Query> {
            co_return guarded_media_job([&] { return platform::query_now_playing(*media); });
        };
        // Running the job on the pool keeps a slow query from holding up the strand; this
        // coroutine resumes on its own executor. co_spawn is given the callable and not its
        // result, so the captured media stays alive while the job runs.
        Query query = co_await asio::co_spawn(pool, std::move(job), asio::use_awaitable);
        // Stays empty when the query fails, so the watcher is handed the same value as for a host
        // where nothing plays.
        MusicReading reading;
        if (query) {
            reading = std::move(*query);
        } else {
            logging::log(spdlog::level::debug, media_platform_target, "Windows media session query failed",
                         {logging::field("result", query.error())});
        }
        auto change = watcher.step(std::move(reading));
        // The watcher outlives the round and compares across rounds; without a change the party is
        // left alone.
        if (!change) continue;
        log_change(*change);
        // Moved away last, after the log has read it.
        report(std::move(*change));
    }
}

// Has to run on the strand, because it dispatches into the party's state. An empty reading is
// dispatched as well, with no track, so that the party also learns that the music stopped.
void apply_host_music(DaemonState& state, MusicReading reading) {
    std::optional<protocol::NowPlaying> track;
    if (reading) track = now_playing(*reading);
    dispatch(state, core::event::NowPlaying{std::move(track)});
}

void start_host_music(const SharedState& shared, std::shared_ptr<platform::MediaSessions> media,
                      std::chrono::milliseconds period) {
    // Posting to the strand keeps the readings in order, like a queue whose
    // only reader is the party.
    auto report = [shared](MusicReading reading) {
        // The handler is mutable because it moves its captured reading on; a const capture would
        // be copied instead.
        asio::post(shared->strand, [shared, reading = std::move(reading)]() mutable {
            apply_host_music(shared->state, std::move(reading));
        });
    };
    asio::co_spawn(shared->strand, watch_host_music(std::move(media), period, std::move(report)), asio::detached);
}

void start_host_music(const SharedState& shared) {
    // Checked before the media sessions are asked for, so a host with music turned off does not
    // open them for this watch.
    if (shared->state.config.no_music) {
        logging::info("not watching the host's music (VELVARY_NO_MUSIC)");
        return;
    }
    start_host_music(shared, host_media_sessions(shared->state.devices, shared->state.config), host_music_period);
}

}  // namespace velvary::daemon
