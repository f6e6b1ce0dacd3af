#pragma once
// Letting any process take the foreground window. Linux desktops have no such
// grant, so this does nothing there.

namespace velvary::platform {

// Returns whether the system granted it; callers ignore the answer.
bool allow_any_foreground_window();

}  // namespace velvary::platform
