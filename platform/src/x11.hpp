#pragma once
// A connection to an X display through xcb, for the few EWMH properties and
// XTest events this program needs. xcb reports a lost display as an error on
// the connection (Xlib would end the process), which a daemon must survive.

#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace velvary::platform::x11 {

class Display {
public:
    // The display named like DISPLAY (":1", "host:0.0").
    static std::expected<std::unique_ptr<Display>, std::string> open(const std::string& name);
    ~Display();
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;

    xcb_connection_t* connection() const { return connection_; }
    xcb_ewmh_connection_t& ewmh() { return ewmh_; }
    xcb_window_t root() const { return root_; }
    int screen() const { return screen_; }
    // Whether the connection still works.
    bool alive() const { return xcb_connection_has_error(connection_) == 0; }

    // _NET_ACTIVE_WINDOW of the root window; none when unset or None.
    std::optional<xcb_window_t> active_window();
    // _NET_WM_PID of a window; none when unset.
    std::optional<pid_t> window_pid(xcb_window_t window);
    // _NET_CLIENT_LIST_STACKING of the root window, bottom first.
    std::vector<xcb_window_t> stacking();
    // Asks the window manager to activate the window, as a pager does.
    void request_activation(xcb_window_t window);
    // A key down and up of the first key that carries the keysym, through
    // XTest; the number of events sent (0 without XTest or such a key).
    unsigned press_keysym(std::uint32_t keysym);

private:
    Display() = default;

    xcb_connection_t* connection_ = nullptr;
    xcb_ewmh_connection_t ewmh_{};
    bool ewmh_ready_ = false;
    xcb_window_t root_ = 0;
    int screen_ = 0;
};

// The keysym of the media play/pause key (XF86AudioPlay).
inline constexpr std::uint32_t keysym_audio_play = 0x1008FF14;

}  // namespace velvary::platform::x11
