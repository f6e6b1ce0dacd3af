// The foreground window on a real X display (Xvfb) kept by a real window
// manager (openbox), windows brought to the front with xdotool.

#include <gtest/gtest.h>

#include <mutex>

#include <fmt/format.h>
#include <unistd.h>

#include "support/desktop.hpp"
#include "velvary/platform/foreground.hpp"

namespace velvary::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::OwnWindow;
using testing::TempFolder;
using testing::wait_for;
using testing::XDesktop;

// Collects what a probe says. The sink holds a pointer to this object, so the notes are declared
// before the probe and outlive it. The lock lets a test read the lines while another thread adds
// one.
struct Notes {
    std::mutex mutex;
    std::vector<std::string> lines;
    NoteSink sink() {
        return [this](std::string_view message, std::span<const NoteField>) {
            std::lock_guard lock(mutex);
            lines.emplace_back(message);
        };
    }
    std::vector<std::string> all() {
        std::lock_guard lock(mutex);
        return lines;
    }
};

// The order of the fields matters: starting the desktop uses the folder and the error text, so
// both must exist before it. On destruction the desktop goes first, while its folder is still
// there.
struct Desktop {
    TempFolder folder;
    std::string error;
    std::optional<XDesktop> desktop;
    Desktop(bool window_manager = true) : desktop(XDesktop::start(folder.path(), window_manager, &error)) {}
};

// A process of the test's own to name as a window's owner.
Child sleeper() {
    // The process ends by itself after 60 seconds, which bounds its life and also the time a test
    // can use its pid. A failed spawn is recorded as a test failure and yields a default Child.
    SpawnOptions o;
    o.program = "sleep";
    o.args = {"60"};
    o.stdin_stream = Stdio::null();
    auto child = spawn(o);
    EXPECT_TRUE(child) << child.error().describe();
    return child ? std::move(*child) : Child();
}

// Reduces the answer to the pid, so that a poll can compare it with a plain number; no foreground
// window compares unequal to every pid.
std::optional<pid_t> front_pid(ForegroundProbe& probe) {
    auto front = probe.foreground();
    return front ? std::optional<pid_t>(front->pid) : std::nullopt;
}

TEST(X11Foreground, TheActiveWindowsProcessIsInFront) {
    Desktop d;
    VELVARY_REQUIRE_DESKTOP(d.desktop, d.error);
    VELVARY_REQUIRE_DESKTOP(testing::find_program("xdotool"), "xdotool is not installed");
    Notes notes;
    auto probe = x11_foreground_probe(d.desktop->display(), notes.sink());
    // No window yet: nothing in front.
    EXPECT_EQ(probe->foreground(), std::nullopt);

    auto own = OwnWindow::open(d.desktop->display());
    ASSERT_TRUE(own);
    ASSERT_TRUE(wait_for([&] { return front_pid(*probe) == ::getpid(); })) << "the new window never came to the front";
    EXPECT_EQ(probe->foreground()->path, fs::read_symlink("/proc/self/exe"));

    Child other = sleeper();
    // This process opens the window but names the sleeper as its owner. The probe must therefore
    // report the pid the window states, not that of the client that created it.
    auto theirs = OwnWindow::open(d.desktop->display(), other.pid());
    ASSERT_TRUE(theirs);
    EXPECT_TRUE(wait_for([&] { return front_pid(*probe) == other.pid(); }));
    const auto chain = probe->chain(other.pid());
    ASSERT_GE(chain.size(), 2u);
    EXPECT_EQ(chain[0], other.pid());
    // The sleeper was spawned by this test, so its parent is the test process itself.
    EXPECT_EQ(chain[1], ::getpid());

    // Going back and forth between two windows that already exist shows that the probe follows
    // activation, not just the arrival of new windows.
    ASSERT_TRUE(d.desktop->activate(own->id()));
    EXPECT_TRUE(wait_for([&] { return front_pid(*probe) == ::getpid(); }));
    ASSERT_TRUE(d.desktop->activate(theirs->id()));
    EXPECT_TRUE(wait_for([&] { return front_pid(*probe) == other.pid(); }));
    EXPECT_TRUE(notes.all().empty());

    // The display going away leaves no foreground window, and the probe ends at once.
    d.desktop->stop_server();
    EXPECT_TRUE(wait_for([&] { return probe->foreground() == std::nullopt; }));
    // Only the destruction of the probe is timed: with the server already gone, it must not hang
    // waiting for it.
    const auto before = std::chrono::steady_clock::now();
    probe.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
}

TEST(X11Foreground, WithoutAWindowManagerNothingIsInFront) {
    Desktop d(false);
    VELVARY_REQUIRE_DESKTOP(d.desktop, d.error);
    auto probe = x11_foreground_probe(d.desktop->display());
    auto own = OwnWindow::open(d.desktop->display());
    ASSERT_TRUE(own);
    // The window has the input focus and is still not in front, so focus alone does not count for
    // the probe.
    ASSERT_TRUE(own->focus());
    EXPECT_EQ(probe->foreground(), std::nullopt);
}

TEST(X11Foreground, NoDisplayAndWaylandSeeNothingAndSaySoOnce) {
    struct Case {
        std::optional<std::string> display;
        bool wayland;
        std::string said;
    };
    // The second case has a display and Wayland at once: Wayland decides, and its message is the
    // one given.
    for (const auto& c : {Case{std::nullopt, false, "no X display; no foreground window"},
                          Case{":0", true, "no foreground window on Wayland"},
                          Case{std::nullopt, true, "no foreground window on Wayland"}}) {
        Notes notes;
        auto probe = desktop_foreground_probe(c.display, c.wayland, notes.sink());
        EXPECT_EQ(probe->foreground(), std::nullopt);
        // Comparing the whole list, after foreground was asked, also proves that the message was
        // not repeated.
        EXPECT_EQ(notes.all(), std::vector<std::string>{c.said});
    }
    // A display that does not answer is said once, and is no foreground window.
    Notes notes;
    auto probe = x11_foreground_probe(":987", notes.sink());
    // The note may arrive after the probe has been returned, hence the wait before the list is
    // compared.
    EXPECT_TRUE(wait_for([&] { return !notes.all().empty(); }));
    EXPECT_EQ(probe->foreground(), std::nullopt);
    EXPECT_EQ(notes.all(), std::vector<std::string>{"no X display; no foreground window"});
}

TEST(X11Foreground, AProcessTreeGetsItsWindowRaisedAsAPagerAsks) {
    Desktop d;
    VELVARY_REQUIRE_DESKTOP(d.desktop, d.error);
    auto own = OwnWindow::open(d.desktop->display());
    ASSERT_TRUE(own);
    // Each window must be active before the next step; otherwise a late activation of the first
    // could pass for the result of a raise.
    ASSERT_TRUE(wait_for([&] { return d.desktop->active_window() == own->id(); }));
    Child other = sleeper();
    auto theirs = OwnWindow::open(d.desktop->display(), other.pid());
    ASSERT_TRUE(theirs);
    ASSERT_TRUE(wait_for([&] { return d.desktop->active_window() == theirs->id(); }));

    // The nearest process of the tree that has a window gets it raised.
    EXPECT_TRUE(raise_window_of_process_tree(d.desktop->display(), ::getpid()));
    EXPECT_TRUE(wait_for([&] { return d.desktop->active_window() == own->id(); }));
    // The sleeper's tree also holds the test process, which has a window too. The sleeper's own
    // window must win, being nearer to the pid asked for.
    EXPECT_TRUE(raise_window_of_process_tree(d.desktop->display(), other.pid()));
    EXPECT_TRUE(wait_for([&] { return d.desktop->active_window() == theirs->id(); }));
    // A process whose tree has no window at all: nothing asked.
    EXPECT_FALSE(raise_window_of_process_tree(d.desktop->display(), 1));
    // A display that cannot be reached gives false, just like a tree without a window.
    EXPECT_FALSE(raise_window_of_process_tree(":987", ::getpid()));
}

}  // namespace
}  // namespace velvary::platform
