/*
 * Passes on a music reading only when it differs from the last one, counting a paused newcomer as
 * no music.
 */
#include "velvary/daemon/devices/music_rules.hpp"

namespace velvary::daemon {

std::optional<MusicReading> MusicWatcher::step(MusicReading reading) {
    if (reading && !reading->playing && (!last_ || last_->source != reading->source)) {
        reading.reset();
    }
    if (reading == last_) {
        return std::nullopt;
    }
    last_ = reading;
    return reading;
}

}  // namespace velvary::daemon
