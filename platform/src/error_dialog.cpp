#include "velvary/platform/error_dialog.hpp"

#include <cstdio>
#include <string>

#include <SDL.h>

namespace velvary::platform {

void show_error_dialog(std::string_view caption, std::string_view text, bool has_display) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
    std::fflush(stderr);
    if (!has_display) return;
    const std::string c(caption), t(text);
    // Without a usable display this fails at once; standard error has the text.
    (void)SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, c.c_str(), t.c_str(), nullptr);
}

ErrorDialog error_dialog(bool has_display) {
    return [has_display](std::string_view caption, std::string_view text) {
        show_error_dialog(caption, text, has_display);
    };
}

}  // namespace velvary::platform
