#pragma once
// The foreground window's process, and letting any process take the
// foreground. On X11 the window manager names the active window
// (_NET_ACTIVE_WINDOW) and each window its process (_NET_WM_PID); Wayland
// tells a background program neither, so there the probe sees no foreground
// window. A test probe reads the pid from a file. The process tree and image
// paths come from /proc.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "velvary/platform/controllers.hpp"  // NoteSink

namespace velvary::platform {

// Lets the process that ran this one take the foreground. On X11 a window
// manager refuses an application's own request for the foreground when it
// looks like focus stealing, and honours a pager's: so the window of the
// nearest ancestor (at most max_foreground_ancestors up) that has one, the
// top-most of them, is asked for as a pager asks. Nothing on Wayland or
// without an X display. Returns whether a window was asked for; callers ignore it.
bool allow_any_foreground_window(const std::optional<std::string>& x_display, bool wayland);
// The same on the given X display for the process tree above `pid`.
bool raise_window_of_process_tree(const std::string& x_display, pid_t pid,
                                  const std::filesystem::path& proc_root = "/proc");

struct ForegroundProcess {
    pid_t pid = 0;
    // The process's image path; empty when it could not be read.
    std::filesystem::path path;

    friend bool operator==(const ForegroundProcess&, const ForegroundProcess&) = default;
};

// The foreground process and at most this many ancestors.
inline constexpr std::size_t max_foreground_ancestors = 16;

class ForegroundProbe {
public:
    virtual ~ForegroundProbe() = default;
    // The process owning the foreground window; none when there is no such window.
    virtual std::optional<ForegroundProcess> foreground() = 0;
    // `pid` followed by its ancestors (see process_chain).
    virtual std::vector<pid_t> chain(pid_t pid) = 0;
};

// Sees no foreground window.
std::unique_ptr<ForegroundProbe> null_foreground_probe();
// The foreground pid is the decimal number in `pid_file` (white space around
// it allowed); a missing, empty or unreadable file is no foreground window.
// Path and chain are read from `proc_root`.
std::unique_ptr<ForegroundProbe> file_foreground_probe(std::filesystem::path pid_file,
                                                       std::filesystem::path proc_root = "/proc");
// The pid in _NET_WM_PID of the X display's _NET_ACTIVE_WINDOW. A thread of
// the probe's own follows the window manager's changes, so looking never
// waits on the X server; until it has connected, and while the display is
// gone, there is no foreground window. A display that cannot be opened is
// noted once ("no X display; no foreground window") and tried again every
// few seconds.
std::unique_ptr<ForegroundProbe> x11_foreground_probe(std::string x_display, NoteSink notes = {},
                                                      std::filesystem::path proc_root = "/proc");
// The probe for this desktop: none on Wayland ("no foreground window on
// Wayland") or without an X display ("no X display; no foreground window"),
// noted once; else the X11 probe.
std::unique_ptr<ForegroundProbe> desktop_foreground_probe(const std::optional<std::string>& x_display, bool wayland,
                                                          NoteSink notes = {});

// `pid`, then its parent, its parent's parent and so on through
// `<proc_root>/<pid>/stat`: stops at parent 0, at a pid already in the
// chain, at a process that cannot be read, or at 1 + max_ancestors pids.
std::vector<pid_t> process_chain(pid_t pid, const std::filesystem::path& proc_root = "/proc",
                                 std::size_t max_ancestors = max_foreground_ancestors);

// The parent pid from the text of a /proc/<pid>/stat file.
std::optional<pid_t> parent_from_stat(std::string_view stat);

// The target of `<proc_root>/<pid>/exe`; empty when it cannot be read.
std::filesystem::path process_image_path(pid_t pid, const std::filesystem::path& proc_root = "/proc");

// The canonical form of a path (absolute, links resolved); none when the
// path does not exist or cannot be resolved.
std::optional<std::filesystem::path> canonical_path(const std::filesystem::path& path);

}  // namespace velvary::platform
