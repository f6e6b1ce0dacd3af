#pragma once
// The host-music watcher's memory: which readings are changes worth telling
// the party about.

#include <optional>

#include "velvary/platform/media_sessions.hpp"

namespace velvary::daemon {

using MusicReading = std::optional<platform::MediaReading>;

class MusicWatcher {
public:
    // The reading to report after this query, or none when nothing changed.
    // Paused music of an application other than the one last reported
    // counts as no music. A failed query is passed as no music.
    std::optional<MusicReading> step(MusicReading reading);

    const MusicReading& last() const { return last_; }

private:
    MusicReading last_;
};

}  // namespace velvary::daemon
