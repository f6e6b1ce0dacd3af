/*
 * Runs media control away from the runtime's own threads, since the platform calls may block. Each
 * task posts a job to a small pool that belongs to the runtime's execution context. The media
 * sessions object is made on first need, kept in Devices and shared with each job, so it lives at
 * least until the job is done. Outcomes go to the debug log and are not returned to the caller.
 */
#include "velvary/daemon/devices/media_commands.hpp"

#include <memory>
#include <utility>

#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>

#include "velvary/daemon/devices/device_notes.hpp"
#include "velvary/daemon/devices/device_records.hpp"
#include "velvary/logging/logging.hpp"

namespace velvary::daemon {

namespace asio = boost::asio;

namespace {

// A service of the runtime, so that the pool is stopped and joined before the
// runtime's own handlers are destroyed. Jobs the pool never ran are dropped
// there too: each may hold a waiting coroutine of the runtime, whose timers
// must go while the runtime's services still exist.
class MediaPool final : public asio::execution_context::service {
public:
    using key_type = MediaPool;
    static asio::execution_context::id id;

    explicit MediaPool(asio::execution_context& context) : service(context) {}

    asio::thread_pool& pool() { return *pool_; }

private:
    // stop() keeps waiting jobs from starting, join() waits for those already running, and reset()
    // then destroys the jobs left over. A media call that blocks therefore holds up the shutdown
    // until it returns.
    void shutdown() override {
        pool_->stop();
        pool_->join();
        pool_.reset();
    }

    // With two threads, one blocked call still leaves a thread for the next job.
    std::unique_ptr<asio::thread_pool> pool_ = std::make_unique<asio::thread_pool>(2);
};

asio::execution_context::id MediaPool::id;

void platform_debug(std::string_view message, std::initializer_list<logging::Field> fields) {
    logging::log(spdlog::level::debug, media_platform_target, message, fields);
}

}  // namespace

// The check and the creation take no lock, so calls on the same Devices have to come one at a
// time.
std::shared_ptr<platform::MediaSessions> host_media_sessions(Devices& devices, const DaemonConfig& config) {
    if (!devices.media_sessions) {
        devices.media_sessions =
            configured_media_sessions(config, log_device_notes(std::string(media_platform_target)));
    }
    return devices.media_sessions;
}

// The first call for a context creates its pool and later calls find the same one. The reference
// is good until that context shuts down.
asio::thread_pool& media_blocking_pool(const asio::any_io_executor& executor) {
    return asio::use_service<MediaPool>(asio::query(executor, asio::execution::context)).pool();
}

void press_media_play_key(platform::MediaSessions& media) {
    const unsigned sent = media.press_play_pause_key();
    platform_debug("media play key pressed", {logging::field("sent", sent)});
}

void media_command_task(Devices& devices, const DaemonConfig& config, const asio::any_io_executor& executor,
                        std::string source, protocol::MediaAction action) {
    // The references to devices and config are used up while the job is being built; the job
    // itself holds only values and a shared pointer, so it may run after this function has
    // returned.
    asio::post(media_blocking_pool(executor),
               [media = host_media_sessions(devices, config), source = std::move(source), action = media_action(action)] {
                   // The result has two layers: the outer one carries an error text on failure,
                   // the inner one is empty when no session matched. Hence `**result` for the
                   // answer itself.
                   auto result =
                       guarded_media_job([&] { return platform::run_media_command(*media, source, action); });
                   if (!result) {
                       platform_debug("Windows media command failed", {logging::field("result", result.error())});
                   } else if (*result) {
                       platform_debug("Windows media command completed", {logging::field("accepted", **result)});
                   }
                   // No session of that source any more: nothing to do, nothing to say.
               });
}

void resume_playback_task(Devices& devices, const DaemonConfig& config, const asio::any_io_executor& executor) {
    asio::post(media_blocking_pool(executor), [media = host_media_sessions(devices, config)] {
        auto result = guarded_media_job([&] { return platform::resume_any_session(*media); });
        if (result && *result) {
            platform_debug("resumed the last media session", {});
            return;
        }
        // Both a failed job and a refusal by the sessions lead to the media key; the text only
        // tells them apart in the log.
        const std::string outcome = result ? std::string("no session accepted") : result.error();
        platform_debug("no media session took play; pressing the media key", {logging::field("result", outcome)});
        press_media_play_key(*media);
    });
}

}  // namespace velvary::daemon
