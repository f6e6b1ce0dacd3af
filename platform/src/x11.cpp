#include "x11.hpp"

#include <cstdlib>
#include <cstring>
#include <limits>

#include <xcb/xtest.h>

#include <fmt/format.h>

namespace velvary::platform::x11 {

std::expected<std::unique_ptr<Display>, std::string> Display::open(const std::string& name) {
    std::unique_ptr<Display> display(new Display());
    int screen = 0;
    display->connection_ = xcb_connect(name.c_str(), &screen);
    if (int error = xcb_connection_has_error(display->connection_); error != 0) {
        return std::unexpected(fmt::format("cannot open X display {} (xcb error {})", name, error));
    }
    display->screen_ = screen;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(display->connection_));
    for (int i = 0; i < screen && it.rem > 0; ++i) xcb_screen_next(&it);
    if (it.rem == 0) return std::unexpected(fmt::format("X display {} has no screen {}", name, screen));
    display->root_ = it.data->root;
    xcb_intern_atom_cookie_t* atoms = xcb_ewmh_init_atoms(display->connection_, &display->ewmh_);
    if (atoms == nullptr || xcb_ewmh_init_atoms_replies(&display->ewmh_, atoms, nullptr) == 0) {
        return std::unexpected(fmt::format("X display {}: cannot read its window-manager atoms", name));
    }
    display->ewmh_ready_ = true;
    return display;
}

Display::~Display() {
    if (ewmh_ready_) xcb_ewmh_connection_wipe(&ewmh_);
    if (connection_ != nullptr) xcb_disconnect(connection_);
}

std::optional<xcb_window_t> Display::active_window() {
    xcb_window_t window = XCB_NONE;
    if (xcb_ewmh_get_active_window_reply(&ewmh_, xcb_ewmh_get_active_window(&ewmh_, screen_), &window, nullptr) == 0 ||
        window == XCB_NONE) {
        return std::nullopt;
    }
    return window;
}

std::optional<pid_t> Display::window_pid(xcb_window_t window) {
    std::uint32_t pid = 0;
    if (xcb_ewmh_get_wm_pid_reply(&ewmh_, xcb_ewmh_get_wm_pid(&ewmh_, window), &pid, nullptr) == 0 || pid == 0 ||
        pid > static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max())) {
        return std::nullopt;
    }
    return static_cast<pid_t>(pid);
}

std::vector<xcb_window_t> Display::stacking() {
    xcb_ewmh_get_windows_reply_t list{};
    std::vector<xcb_window_t> windows;
    if (xcb_ewmh_get_client_list_stacking_reply(&ewmh_, xcb_ewmh_get_client_list_stacking(&ewmh_, screen_), &list,
                                                nullptr) != 0) {
        windows.assign(list.windows, list.windows + list.windows_len);
        xcb_ewmh_get_windows_reply_wipe(&list);
    }
    return windows;
}

void Display::request_activation(xcb_window_t window) {
    const xcb_window_t current = active_window().value_or(XCB_NONE);
    xcb_ewmh_request_change_active_window(&ewmh_, screen_, window, XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER,
                                          XCB_CURRENT_TIME, current);
    // A round trip, so the request has reached the server before we go.
    free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

unsigned Display::press_keysym(std::uint32_t keysym) {
    const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(connection_, &xcb_test_id);
    if (xtest == nullptr || xtest->present == 0) return 0;
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    const xcb_keycode_t first = setup->min_keycode;
    const int count = setup->max_keycode - setup->min_keycode + 1;
    xcb_get_keyboard_mapping_reply_t* mapping =
        xcb_get_keyboard_mapping_reply(connection_, xcb_get_keyboard_mapping(connection_, first, count), nullptr);
    if (mapping == nullptr) return 0;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(mapping);
    const int per_key = mapping->keysyms_per_keycode;
    std::optional<xcb_keycode_t> code;
    for (int key = 0; key < count && !code && per_key > 0; ++key) {
        for (int level = 0; level < per_key; ++level) {
            if (syms[key * per_key + level] == keysym) {
                code = static_cast<xcb_keycode_t>(first + key);
                break;
            }
        }
    }
    free(mapping);
    if (!code) return 0;
    xcb_test_fake_input(connection_, XCB_KEY_PRESS, *code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(connection_, XCB_KEY_RELEASE, *code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    // The round trip tells whether the server took both requests.
    xcb_get_input_focus_reply_t* sync =
        xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr);
    const bool taken = sync != nullptr && alive();
    free(sync);
    return taken ? 2 : 0;
}

}  // namespace velvary::platform::x11
