#include "velvary/platform/foreground.hpp"

namespace velvary::platform {

bool allow_any_foreground_window() { return true; }

}  // namespace velvary::platform
