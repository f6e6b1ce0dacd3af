#pragma once
// For a subreaper (a process that keeps the orphans of what it starts): a
// thread that reaps each child the process is handed as soon as it ends,
// such as the xdg-open that the browser opener's shell leaves behind, so no
// zombie stays for as long as the process runs. Children that Child handles
// own are left to their handles (reap_unowned_children).

#include <expected>
#include <string>

#include "velvary/platform/owned_thread.hpp"

namespace velvary::platform {

class ChildReaper {
public:
    // Blocks SIGCHLD in the calling thread, so that the threads it starts
    // afterwards inherit the block and the signal reaches only the reaper's
    // signalfd (a child gets its signal mask back when it is spawned): call
    // it before the process starts other threads. The reaper's own thread
    // takes no other signal. Besides each SIGCHLD it looks once a second,
    // for a signal that another thread took first. Without a thread SIGCHLD
    // is unblocked again and the error given.
    static std::expected<ChildReaper, std::string> start();

private:
    OwnedThread thread_;
};

}  // namespace velvary::platform
