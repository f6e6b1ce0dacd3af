#pragma once
// The error dialog: the text goes to standard error always and, where a
// display exists (DISPLAY or WAYLAND_DISPLAY set), into a message box too.

#include <string_view>

namespace velvary::platform {

void show_error_dialog(std::string_view title, std::string_view text);

}  // namespace velvary::platform
