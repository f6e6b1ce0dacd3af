#pragma once
// Steering the host's music from the party: a media command for the session
// whose source application is named, or a plain "play" for whichever
// session takes it. Both are posted to the runtime's media pool and return
// at once; nobody waits for their answer, which only goes to the debug log,
// and the music watcher sees their effect on its next poll.

#include <exception>
#include <expected>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/thread_pool.hpp>

#include "velvary/daemon/config/config.hpp"
#include "velvary/daemon/devices/devices.hpp"
#include "velvary/platform/media_sessions.hpp"
#include "velvary/protocol/enums.hpp"

namespace velvary::daemon {

// The action for the media session whose source application is `source`;
// no such session is no error. Call on the strand.
void media_command_task(Devices& devices, const DaemonConfig& config, const boost::asio::any_io_executor& executor,
                        std::string source, protocol::MediaAction action);

// Asks the host's media sessions to play; when none does (or the asking
// fails), presses the play/pause key. Call on the strand.
void resume_playback_task(Devices& devices, const DaemonConfig& config, const boost::asio::any_io_executor& executor);

// The media sessions this daemon steers and watches: the file named by
// VELVARY_TEST_MEDIA_FILE, else the MPRIS players on the session D-Bus (the
// key pressed through the X server, never under Wayland). Made on first
// use and kept; call on the strand.
std::shared_ptr<platform::MediaSessions> host_media_sessions(Devices& devices, const DaemonConfig& config);

// Where media-session calls may block: threads of their own, one pool per
// runtime, stopped and joined when the runtime goes.
boost::asio::thread_pool& media_blocking_pool(const boost::asio::any_io_executor& executor);

// Runs one media-session job; a job that throws counts as failed, with why.
template <typename F>
auto guarded_media_job(F job) -> decltype(job()) {
    try {
        return job();
    } catch (const std::exception& e) {
        return std::unexpected(std::string("blocking job failed: ") + e.what());
    } catch (...) {
        return std::unexpected(std::string("blocking job failed"));
    }
}

// Presses the play/pause media key and logs how many key events were taken.
void press_media_play_key(platform::MediaSessions& media);

}  // namespace velvary::daemon
