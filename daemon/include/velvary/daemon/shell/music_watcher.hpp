#pragma once
// What the host PC plays, shown on the room screen: the media sessions are
// polled every two seconds on the media pool, never on the state's strand,
// and each change reaches the party as one NowPlaying event.

#include <chrono>
#include <functional>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "velvary/daemon/devices/music_rules.hpp"
#include "velvary/daemon/shell/state.hpp"
#include "velvary/platform/media_sessions.hpp"

namespace velvary::daemon {

inline constexpr std::chrono::milliseconds host_music_period{2000};

// Starts watching the host's music for the party, unless VELVARY_NO_MUSIC is
// set (to anything, the empty text included). Call on the strand.
void start_host_music(const SharedState& shared);
// The same over the given sessions and period; tests shorten the period.
void start_host_music(const SharedState& shared, std::shared_ptr<platform::MediaSessions> media,
                      std::chrono::milliseconds period);

// Polls `media` every `period` (the first query one period after the start)
// and hands each change to `report`, in order. Never ends on its own.
boost::asio::awaitable<void> watch_host_music(std::shared_ptr<platform::MediaSessions> media,
                                              std::chrono::milliseconds period,
                                              std::function<void(MusicReading)> report);

// Gives the party the reading (none: no music). Call on the strand.
void apply_host_music(DaemonState& state, MusicReading reading);

}  // namespace velvary::daemon
