#include "velvary/core/session_info.hpp"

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

// Decodes the next scalar value; a broken sequence yields U+FFFD for one byte,
// which is no control character, so only real control characters refuse a text.
char32_t next_scalar(std::string_view text, std::size_t& i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char lead = byte(i);
    std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + length > text.size()) {
        ++i;
        return 0xFFFD;
    }
    char32_t value = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        value = (value << 6) | (byte(i + k) & 0x3F);
    }
    i += length;
    return value;
}

bool plausible_text(std::string_view text) {
    if (text.size() > 256) return false;
    for (std::size_t i = 0; i < text.size();) {
        char32_t c = next_scalar(text, i);
        if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return false;
    }
    return true;
}

}  // namespace

bool performance_sample_is_plausible(const PerformanceSample& sample) {
    return sample.frames >= 1 && sample.frames <= 1'000'000'000 && sample.elapsed_us >= 1 &&
           sample.elapsed_us <= 604'800'000'000 && sample.slow_frames <= sample.frames &&
           sample.max_frame_us <= 60'000'000 && plausible_text(sample.cpu) && plausible_text(sample.gpu) &&
           plausible_text(sample.os) && sample.memory_mib <= 16'777'216 && sample.width <= 32'768 &&
           sample.height <= 32'768;
}

}  // namespace velvary::core
