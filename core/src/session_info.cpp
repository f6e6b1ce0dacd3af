/*
 * Copies a live session into the protocol's session record and, independently of that, judges
 * whether a performance sample is believable enough to accept.
 */
#include "velvary/core/session_info.hpp"

#include "velvary/protocol/utf8.hpp"

namespace velvary::core {

protocol::SessionInfo build_session_info(const LiveSession& session) {
    protocol::SessionInfo info;
    info.id = session.id;
    info.game = session.game;
    info.phase = session.phase;
    info.progress = session.progress;
    info.progress_label = session.progress_label;
    info.diagnostics.active_ms = session.active_ms;
    info.diagnostics.paused_ms = session.paused_ms;
    info.diagnostics.rounds_reported = session.rounds_reported;
    info.diagnostics.performance = session.performance;
    return info;
}

namespace {

// A byte that starts no well-formed sequence reads as U+FFFD, which is no
// control character, so only real control characters refuse a text.
bool plausible_text(std::string_view text) {
    // The limit counts bytes, not characters. An empty text passes, because the loop below never
    // runs.
    if (text.size() > 256) return false;
    // The loop has no step of its own: decode_utf8 must move i forward on each call, or it would
    // not end.
    for (std::size_t i = 0; i < text.size();) {
        char32_t c = protocol::decode_utf8(text, i);
        if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return false;
    }
    return true;
}

}  // namespace

bool performance_sample_is_plausible(const PerformanceSample& sample) {
    // Bounds are inclusive. In microseconds, the longest elapsed time is seven days and the
    // longest frame one minute. Zero is refused for frames and elapsed time but accepted for
    // memory, width and height.
    return sample.frames >= 1 && sample.frames <= 1'000'000'000 && sample.elapsed_us >= 1 &&
           sample.elapsed_us <= 604'800'000'000 && sample.slow_frames <= sample.frames &&
           sample.max_frame_us <= 60'000'000 && plausible_text(sample.cpu) && plausible_text(sample.gpu) &&
           plausible_text(sample.os) && sample.memory_mib <= 16'777'216 && sample.width <= 32'768 &&
           sample.height <= 32'768;
}

}  // namespace velvary::core
