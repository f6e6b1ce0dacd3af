#pragma once
// The foreground window's process, and letting any process take the
// foreground. Linux desktops expose neither to a background program, so the
// default probe sees no foreground window; a test probe reads the pid from a
// file. The process tree and image paths come from /proc.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace velvary::platform {

// Returns whether the system granted it; callers ignore the answer.
bool allow_any_foreground_window();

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
// The file probe when VELVARY_TEST_FOREGROUND_FILE names a file, else the null probe.
std::unique_ptr<ForegroundProbe> foreground_probe_from_environment();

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
