#pragma once
// Real desktop processes for tests, each private to the test that starts it: a
// session D-Bus of its own (dbus-daemon with its own configuration and
// address in a temporary folder) and an X display (Xvfb on a free display
// number) with a window manager that keeps _NET_ACTIVE_WINDOW (openbox).
// Every process is ended when its handle goes.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "velvary/platform/process.hpp"

namespace velvary::platform::testing {

// The first executable of that name on PATH.
std::optional<std::filesystem::path> find_program(const std::string& name);
// The names among `names` that are not on PATH, as "a, b" (empty when all are).
std::string missing_programs(const std::vector<std::string>& names);

// Whether the tools the tests run must be there: CI (the `CI` variable set
// and not empty) installs every one of them from scripts/debian-packages.txt
// (the desktop's, and also chromium, zbarimg and b3sum).
bool desktop_tools_required();

// A test whose outside help (`present`, a std::optional or a bool: a
// desktop process, or a tool such as chromium) could not start, for `why`: a
// failure where the tools must be there, so a missing install step shows;
// elsewhere skipped, and the skip says what is missing.
#define VELVARY_REQUIRE_DESKTOP(present, why)                                                                      \
    do {                                                                                                           \
        if (!(present)) {                                                                                          \
            if (::velvary::platform::testing::desktop_tools_required())                                            \
                FAIL() << "CI installs every tool the tests run, yet: " << (why);                                  \
            GTEST_SKIP() << "skipped, a tool is missing (a failure where CI is set): " << (why);                    \
        }                                                                                                          \
    } while (false)

// Polls `done` every 10 ms until it holds or the deadline passes.
bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds deadline = std::chrono::seconds(10));

class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

class SessionBus {
public:
    // Started and answering, or an error text.
    static std::optional<SessionBus> start(const std::filesystem::path& folder, std::string* error);
    const std::string& address() const { return address_; }

private:
    SessionBus() = default;
    Child daemon_;
    std::string address_;
};

// Thirty seconds of silence as a WAV file with a title and an artist in its INFO list.
void write_silent_wav(const std::filesystem::path& path, std::string_view title, std::string_view artist);
// mpv with its MPRIS plug-in on that bus, playing the files in turn with no
// sound or picture output; or an error text (also when mpv is not installed).
std::optional<Child> start_mpris_player(const std::filesystem::path& folder, const std::string& bus_address,
                                        const std::vector<std::filesystem::path>& files, std::string* error);

class XDesktop {
public:
    // Xvfb and, when `window_manager`, openbox managing it (ready once a
    // window it is shown joins its client list); or an error text.
    static std::optional<XDesktop> start(const std::filesystem::path& folder, bool window_manager, std::string* error);
    // ":N".
    const std::string& display() const { return display_; }
    // The active window's id per the window manager, none when unset.
    std::optional<std::uint32_t> active_window() const;
    // Runs `xdotool windowactivate <window>` until the window is active.
    bool activate(std::uint32_t window) const;
    // Ends the X server, as a desktop that goes away.
    void stop_server() { server_ = Child(); }

private:
    XDesktop() = default;
    Child server_;
    Child manager_;
    std::string display_;
};

// An X window of this process, mapped, named by _NET_WM_PID (this process's
// pid unless another is given); gone with the handle.
class OwnWindow {
public:
    static std::optional<OwnWindow> open(const std::string& display, std::optional<pid_t> pid = std::nullopt);
    OwnWindow(OwnWindow&& other) noexcept;
    OwnWindow& operator=(OwnWindow&&) = delete;
    ~OwnWindow();
    std::uint32_t id() const { return window_; }
    // Gives the window the keyboard and waits until the server says so.
    bool focus();
    // Waits for a key press of a key that carries `keysym`.
    bool wait_key_press(std::uint32_t keysym, std::chrono::milliseconds deadline);

private:
    OwnWindow() = default;
    void* connection_ = nullptr;  // xcb_connection_t
    std::uint32_t window_ = 0;
};

}  // namespace velvary::platform::testing
