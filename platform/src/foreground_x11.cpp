// The foreground window on an X11 desktop, and the foreground for the
// process that asks for it.

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <stop_token>
#include <thread>

#include "velvary/platform/foreground.hpp"
#include "x11.hpp"

namespace velvary::platform {

namespace {

using namespace std::chrono_literals;

void note(const NoteSink& notes, std::string_view message, std::string error = {}) {
    if (!notes) return;
    if (error.empty()) {
        notes(message, {});
    } else {
        const NoteField field{"error", std::move(error)};
        notes(message, std::span(&field, 1));
    }
}

class NoForeground final : public ForegroundProbe {
public:
    std::optional<ForegroundProcess> foreground() override { return std::nullopt; }
    std::vector<pid_t> chain(pid_t pid) override { return {pid}; }
};

class X11Probe final : public ForegroundProbe {
public:
    X11Probe(std::string display, NoteSink notes, std::filesystem::path proc_root)
        : display_(std::move(display)), notes_(std::move(notes)), proc_root_(std::move(proc_root)) {
        wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
    }
    ~X11Probe() override {
        thread_.request_stop();
        if (thread_.joinable()) thread_.join();
        if (wake_fd_ >= 0) ::close(wake_fd_);
    }

    std::optional<ForegroundProcess> foreground() override {
        std::optional<pid_t> pid;
        {
            std::lock_guard lock(mutex_);
            pid = front_;
        }
        if (!pid) return std::nullopt;
        return ForegroundProcess{*pid, process_image_path(*pid, proc_root_)};
    }

    std::vector<pid_t> chain(pid_t pid) override { return process_chain(pid, proc_root_); }

private:
    void run(std::stop_token stop) {
        std::stop_callback wake(stop, [this] {
            const std::uint64_t one = 1;
            ssize_t ignored = ::write(wake_fd_, &one, sizeof one);
            (void)ignored;
            pause_.notify_all();
        });
        bool noted = false;
        while (!stop.stop_requested()) {
            auto display = x11::Display::open(display_);
            if (display) {
                noted = false;
                follow(**display, stop);
                set_front(std::nullopt);
            } else if (!noted) {
                noted = true;
                note(notes_, "no X display; no foreground window", display.error());
            }
            // Before trying the display again.
            std::unique_lock lock(mutex_);
            pause_.wait_for(lock, stop, 3s, [] { return false; });
        }
    }

    // Follows the active window until the display goes or the probe stops.
    void follow(x11::Display& display, const std::stop_token& stop) {
        xcb_connection_t* c = display.connection();
        const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(c, display.root(), XCB_CW_EVENT_MASK, &mask);
        read_front(display);
        pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
        while (!stop.stop_requested() && display.alive()) {
            bool changed = false;
            while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
                if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
                    const auto* property = reinterpret_cast<xcb_property_notify_event_t*>(event);
                    changed = changed || property->atom == display.ewmh()._NET_ACTIVE_WINDOW ||
                              property->atom == display.ewmh()._NET_WM_PID;
                }
                std::free(event);
            }
            if (changed) {
                // Its round trips may queue further events: look again first.
                read_front(display);
                continue;
            }
            if (!display.alive()) break;
            if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
        }
    }

    void read_front(x11::Display& display) {
        std::optional<pid_t> pid;
        if (auto window = display.active_window()) {
            // A window may name its process only after it was mapped.
            const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
            xcb_change_window_attributes(display.connection(), *window, XCB_CW_EVENT_MASK, &mask);
            pid = display.window_pid(*window);
        }
        xcb_flush(display.connection());
        set_front(pid);
    }

    void set_front(std::optional<pid_t> pid) {
        std::lock_guard lock(mutex_);
        front_ = pid;
    }

    std::string display_;
    NoteSink notes_;
    std::filesystem::path proc_root_;
    int wake_fd_ = -1;
    std::mutex mutex_;
    std::condition_variable_any pause_;
    std::optional<pid_t> front_;
    std::jthread thread_;
};

}  // namespace

std::unique_ptr<ForegroundProbe> x11_foreground_probe(std::string x_display, NoteSink notes,
                                                      std::filesystem::path proc_root) {
    return std::make_unique<X11Probe>(std::move(x_display), std::move(notes), std::move(proc_root));
}

std::unique_ptr<ForegroundProbe> desktop_foreground_probe(const std::optional<std::string>& x_display, bool wayland,
                                                          NoteSink notes) {
    if (wayland) {
        note(notes, "no foreground window on Wayland");
        return std::make_unique<NoForeground>();
    }
    if (!x_display || x_display->empty()) {
        note(notes, "no X display; no foreground window");
        return std::make_unique<NoForeground>();
    }
    return x11_foreground_probe(*x_display, std::move(notes));
}

bool raise_window_of_process_tree(const std::string& x_display, pid_t pid, const std::filesystem::path& proc_root) {
    auto display = x11::Display::open(x_display);
    if (!display) return false;
    const std::vector<pid_t> chain = process_chain(pid, proc_root);
    const std::vector<xcb_window_t> windows = (*display)->stacking();
    std::vector<pid_t> owners;
    owners.reserve(windows.size());
    for (xcb_window_t w : windows) owners.push_back((*display)->window_pid(w).value_or(0));
    // The nearest process of the tree that has a window; its top-most one.
    for (pid_t process : chain) {
        for (std::size_t i = windows.size(); i-- > 0;) {
            if (owners[i] == process) {
                (*display)->request_activation(windows[i]);
                return (*display)->alive();
            }
        }
    }
    return false;
}

bool allow_any_foreground_window(const std::optional<std::string>& x_display, bool wayland) {
    if (wayland || !x_display || x_display->empty()) return false;
    return raise_window_of_process_tree(*x_display, ::getppid());
}

}  // namespace velvary::platform
