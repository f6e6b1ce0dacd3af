/*
 * Turns SIGCHLD into reads of a signalfd on a thread of its own, which calls reap_unowned_children
 * after each wake. start() leaves SIGCHLD blocked in the calling thread, and threads made later
 * inherit that. Call it before other threads exist, since one with the signal unblocked could take
 * it instead.
 */
#include "velvary/platform/child_reaper.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>

#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "velvary/platform/fd_wait.hpp"
#include "velvary/platform/process.hpp"

namespace velvary::platform {

std::expected<ChildReaper, std::string> ChildReaper::start() {
    sigset_t child_signal;
    sigemptyset(&child_signal);
    sigaddset(&child_signal, SIGCHLD);
    pthread_sigmask(SIG_BLOCK, &child_signal, nullptr);
    const int fd = ::signalfd(-1, &child_signal, SFD_CLOEXEC | SFD_NONBLOCK);
    if (fd < 0) {
        const std::string error = std::strerror(errno);
        pthread_sigmask(SIG_UNBLOCK, &child_signal, nullptr);
        return std::unexpected(error);
    }
    // The thread is made with every signal blocked, so a termination signal
    // meant for another thread's signalfd never lands on it.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    auto started = OwnedThread::start("child-reaper", [fd](std::stop_token stop, Wakeup&) {
        for (;;) {
            const auto woke = wait_readable(fd, stop, std::chrono::milliseconds(1000));
            if (woke == FdWait::stopped || woke == FdWait::failed) break;
            signalfd_siginfo info{};
            // Pending SIGCHLDs merge, so one record may stand for several ended children. The
            // records are only drained, and their content is not used.
            while (::read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            }
            (void)reap_unowned_children();
        }
        ::close(fd);
    });
    // The saved mask was taken after SIGCHLD was blocked, so restoring it keeps that signal
    // blocked.
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (!started) {
        ::close(fd);
        pthread_sigmask(SIG_UNBLOCK, &child_signal, nullptr);
        return std::unexpected(started.error());
    }
    ChildReaper reaper;
    reaper.thread_ = std::move(*started);
    return reaper;
}

}  // namespace velvary::platform
