#pragma once
// Child processes: spawn with a command line, working directory, environment
// and standard streams; wait without blocking or through the process's pidfd;
// kill. A child is killed and reaped when its handle is dropped, and it is
// only ever reaped by its own pid.

#include <csignal>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "velvary/platform/error.hpp"

namespace velvary::platform {

// Where one standard stream of a child goes.
struct Stdio {
    enum class Kind { inherit, null, pipe, append_file, descriptor };
    Kind kind = Kind::inherit;
    std::filesystem::path path;  // append_file
    int fd = -1;                 // descriptor (duplicated into the child, not taken)

    static Stdio inherit() { return {}; }
    static Stdio null() { return {Kind::null, {}, -1}; }
    // Standard input only: the parent keeps the writing end.
    static Stdio pipe() { return {Kind::pipe, {}, -1}; }
    // Opened for appending, created with mode 0644 when missing.
    static Stdio append_to(std::filesystem::path p) { return {Kind::append_file, std::move(p), -1}; }
    static Stdio from_fd(int descriptor) { return {Kind::descriptor, {}, descriptor}; }
};

struct SpawnOptions {
    // Found on PATH when it holds no slash, as a shell would.
    std::string program;
    std::vector<std::string> args;  // after the program name
    std::optional<std::filesystem::path> cwd;
    // Set over the inherited environment (or over nothing with clear_env).
    std::vector<std::pair<std::string, std::string>> env;
    std::vector<std::string> env_remove;
    bool clear_env = false;
    Stdio stdin_stream;
    Stdio stdout_stream;
    Stdio stderr_stream;
    // Descriptors above the standard streams that the child keeps, at their
    // own numbers; every other one is closed when the program starts. The
    // caller keeps its own copies.
    std::vector<int> keep_fds;
    // Put the child at the head of a process group of its own.
    bool new_process_group = false;
    // Sent to the child when the spawning thread ends (0: none). The kernel
    // ties this to the thread, so spawn from a thread that lives long.
    int parent_death_signal = SIGKILL;
};

// How a child ended, as the kernel reports it.
struct ExitStatus {
    int wait_status = 0;

    bool exited() const;
    // The exit code, when the child exited.
    std::optional<int> code() const;
    // The signal that ended the child, when one did.
    std::optional<int> signal() const;
    // The exit code, or 128 + the signal, as shells report it.
    int shell_code() const;
    bool success() const { return code() == 0; }

    friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

class Child {
public:
    Child() = default;
    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    // Kills the child when it is still running, then reaps it.
    ~Child();

    bool valid() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // Readable once the child has ended; owned by the handle.
    int pidfd() const { return pidfd_; }
    // The writing end of the child's standard input (Stdio::pipe), or -1.
    int stdin_fd() const { return stdin_fd_; }
    // Closes the writing end, so the child reads end of input.
    void close_stdin();

    // Nothing while the child runs; its status once it has ended (reaped then).
    Result<std::optional<ExitStatus>> try_wait();
    // Blocks until the child ends.
    Result<ExitStatus> wait();
    // Sends a signal unless the child has already been reaped.
    Result<void> kill(int signal = SIGKILL);
    // The status once reaped.
    std::optional<ExitStatus> status() const { return status_; }
    // Gives the process up, running: it is neither killed nor reaped here
    // (whoever inherits it when this process ends reaps it).
    void release();

private:
    friend Result<Child> spawn(const SpawnOptions&);
    void reset();
    // Takes the child off the owned list once it is reaped or given up.
    void disown();

    pid_t pid_ = -1;
    int pidfd_ = -1;
    int stdin_fd_ = -1;
    std::optional<ExitStatus> status_;
    bool owned_ = false;
};

Result<Child> spawn(const SpawnOptions& options);

// pidfd_open(2) for a pid; -1 with errno set on failure.
int open_pidfd(pid_t pid);

// Reaps every ended child of this process that no Child handle owns: the
// orphans a subreaper is handed (what a started program left running when it
// ended) and the children of released handles. A child whose handle still
// waits for it is left to that handle, so its exit status is never lost.
// Gives how many it reaped.
std::size_t reap_unowned_children();

}  // namespace velvary::platform
