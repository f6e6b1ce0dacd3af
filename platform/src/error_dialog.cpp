#include "velvary/platform/error_dialog.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <SDL.h>

namespace velvary::platform {

void show_error_dialog(std::string_view caption, std::string_view text) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
    std::fflush(stderr);
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((!x11 || !*x11) && (!wayland || !*wayland)) return;
    const std::string c(caption), t(text);
    // Without a usable display this fails at once; standard error has the text.
    (void)SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, c.c_str(), t.c_str(), nullptr);
}

}  // namespace velvary::platform
