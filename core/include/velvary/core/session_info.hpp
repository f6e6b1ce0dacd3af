#pragma once
// What clients see of a live session, and whether a frame-time report can be real.

#include "velvary/core/model.hpp"

namespace velvary::core {

protocol::SessionInfo build_session_info(const LiveSession& session);

// Every bound of a plausible sample: counts, durations, text lengths in
// bytes, no control characters (U+0000-U+001F, U+007F-U+009F).
bool performance_sample_is_plausible(const PerformanceSample& sample);
inline bool performance_sample_valid(const PerformanceSample& sample) { return performance_sample_is_plausible(sample); }

}  // namespace velvary::core
