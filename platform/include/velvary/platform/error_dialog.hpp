#pragma once
// The error dialog: a message box with an error icon and one OK button,
// without owner window. On Linux the text goes to standard error always and,
// where a display exists (DISPLAY or WAYLAND_DISPLAY set, as the program's
// configuration read them), into an SDL2 message box too.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace velvary::platform {

using ErrorDialog = std::function<void(std::string_view caption, std::string_view text)>;

// Returns once the box is closed.
void show_error_dialog(std::string_view caption, std::string_view text, bool has_display);
// show_error_dialog with the display settled.
ErrorDialog error_dialog(bool has_display);

// Stands in for the dialog in tests: keeps what it was asked to show.
struct RecordingErrorDialog {
    struct Shown {
        std::string caption;
        std::string text;
        friend bool operator==(const Shown&, const Shown&) = default;
    };
    std::vector<Shown> shown;

    ErrorDialog dialog() {
        return [this](std::string_view caption, std::string_view text) {
            shown.push_back({std::string(caption), std::string(text)});
        };
    }
};

}  // namespace velvary::platform
