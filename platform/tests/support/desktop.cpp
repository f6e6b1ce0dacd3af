/*
 * Gives desktop tests surroundings of their own: a private D-Bus session bus, a virtual X server
 * with or without a window manager, a media player, and a plain X window that takes key presses.
 * The start functions launch real programs through spawn(), keep the Child in the object they
 * return, and log into the caller's folder, which must outlive them. Failures come back as an
 * empty optional with the reason in *error, so that pointer must be valid. Readiness is polled
 * through wait_for(), and X state is read over short connections opened for the purpose.
 */
#include "support/desktop.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include <fmt/format.h>

namespace velvary::platform::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Any non-empty value of CI counts, even "0" or "false"; an empty one is the same as none.
bool desktop_tools_required() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && *ci != '\0';
}

// Walks PATH from left to right, and the first match wins, as in a shell. With "/a:/b", five
// characters long, start goes 0, 3, 6 and the loop ends. An empty entry yields the bare name,
// which means the current folder.
std::optional<fs::path> find_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string list = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    // Less or equal, so that the empty entry after a trailing colon is looked at too.
    while (start <= list.size()) {
        std::size_t end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        fs::path candidate = fs::path(list.substr(start, end - start)) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return std::nullopt;
}

// An empty result means everything was found; callers test for that. Otherwise the names are
// joined for a message, as in "Xvfb, openbox".
std::string missing_programs(const std::vector<std::string>& names) {
    std::string missing;
    for (const auto& name : names) {
        if (find_program(name)) continue;
        if (!missing.empty()) missing += ", ";
        missing += name;
    }
    return missing;
}

// done() runs before the clock is looked at, so it gets at least one try even with a deadline of
// zero. The deadline is checked only between tries, so a slow done() can overrun it.
bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(10ms);
    }
}

TempFolder::TempFolder() {
    std::string templ = (fs::temp_directory_path() / "velvary-desktop-XXXXXX").string();
    path_ = ::mkdtemp(templ.data());
}

TempFolder::~TempFolder() {
    std::error_code ec;
    // The error_code form keeps a failed clean-up from throwing out of a destructor.
    fs::remove_all(path_, ec);
}

namespace {

// A file that cannot be opened reads as empty, so a message built from a log is then merely
// shorter.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Whether a unix socket at `path` takes connections.
bool accepts(const fs::path& path) {
    struct stat st {};
    // Judged by the type of the file at that path; a path with nothing there yet is false.
    return ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace

std::optional<SessionBus> SessionBus::start(const fs::path& folder, std::string* error) {
    if (!find_program("dbus-daemon")) {
        *error = "dbus-daemon is not installed";
        return std::nullopt;
    }
    const fs::path socket = folder / "bus";
    const fs::path config = folder / "session.conf";
    // The daemon gets its own configuration, in which any client may own any name and send to any
    // other, so the machine's bus policy plays no part. The stream closes with the statement,
    // before the daemon reads the file.
    std::ofstream(config) << fmt::format(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path={}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)",
                                         socket.string());
    SpawnOptions o;
    o.program = "dbus-daemon";
    // Without --nofork the daemon would move to another process, and the handle would be left
    // holding one that has already exited.
    o.args = {"--config-file=" + config.string(), "--nofork", "--nopidfile", "--nosyslog"};
    o.stdin_stream = Stdio::null();
    o.stdout_stream = Stdio::append_to(folder / "dbus.log");
    o.stderr_stream = Stdio::append_to(folder / "dbus.log");
    auto child = spawn(o);
    if (!child) {
        *error = "dbus-daemon: " + child.error().describe();
        return std::nullopt;
    }
    SessionBus bus;
    // The bus takes the child before the wait below, so returning on a timeout drops the handle
    // and ends the daemon with it.
    bus.daemon_ = std::move(*child);
    bus.address_ = "unix:path=" + socket.string();
    if (!wait_for([&] { return accepts(socket); })) {
        *error = "dbus-daemon did not start: " + read_text(folder / "dbus.log");
        return std::nullopt;
    }
    return bus;
}

// Builds a RIFF file in memory from the inside out, since each chunk states its size ahead of its
// body. The title and artist go into a LIST chunk of type INFO, which players read as tags.
void write_silent_wav(const fs::path& path, std::string_view title, std::string_view artist) {
    // RIFF numbers are little-endian whatever the machine: 8000 is 0x1f40 and comes out as the
    // bytes 40 1f 00 00.
    auto u32 = [](std::string& out, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    };
    auto u16 = [](std::string& out, std::uint16_t v) {
        out.push_back(static_cast<char>(v & 0xff));
        out.push_back(static_cast<char>(v >> 8));
    };
    auto chunk = [&](std::string_view id, std::string body) {
        if (body.size() % 2 != 0) body.push_back('\0');
        std::string out(id);
        u32(out, static_cast<std::uint32_t>(body.size()));
        return out + body;
    };
    const std::uint32_t rate = 8000;
    std::string format;
    // In order: plain PCM, one channel, samples per second, bytes per second, bytes per sample
    // frame, bits per sample. They must agree with each other: 16 bits on one channel make 2 bytes
    // a frame, so 16000 bytes a second.
    u16(format, 1);
    u16(format, 1);
    u32(format, rate);
    u32(format, rate * 2);
    u16(format, 2);
    u16(format, 16);
    // Text in an INFO chunk ends in a NUL, which is added here since a string_view need not carry
    // one.
    const std::string info = "INFO" + chunk("INAM", std::string(title) + '\0') + chunk("IART", std::string(artist) + '\0');
    // The silence lasts 30 seconds: 8000 * 2 * 30 = 480000 zero bytes.
    const std::string body = "WAVE" + chunk("fmt ", format) + chunk("LIST", info) +
                             chunk("data", std::string(static_cast<std::size_t>(rate) * 2 * 30, '\0'));
    std::string file = "RIFF";
    // The outer size covers "WAVE" and all chunks, but not the eight bytes of "RIFF" and the size
    // itself.
    u32(file, static_cast<std::uint32_t>(body.size()));
    std::ofstream(path, std::ios::binary) << file << body;
}

std::optional<fs::path> mpris_plugin() {
    for (const char* path : {"/usr/lib/mpv-mpris/mpris.so", "/etc/mpv/scripts/mpris.so"}) {
        if (fs::exists(path)) return fs::path(path);
    }
    return std::nullopt;
}

// Returns as soon as mpv has been spawned, not when it has appeared on the bus, so a caller has to
// wait for its name there.
std::optional<Child> start_mpris_player(const fs::path& folder, const std::string& bus_address,
                                       const std::vector<fs::path>& files, std::string* error) {
    std::optional<fs::path> plugin;
    for (const char* path : {"/usr/lib/mpv-mpris/mpris.so", "/etc/mpv/scripts/mpris.so"}) {
        if (fs::exists(path)) plugin = path;
    }
    if (!find_program("mpv") || !plugin) {
        *error = "mpv or mpv-mpris is not installed";
        return std::nullopt;
    }
    SpawnOptions o;
    o.program = "mpv";
    // --no-config keeps the user's settings and scripts out, which is why the plugin is named
    // outright. Null outputs let it play without a sound device or a screen.
    o.args = {"--no-config", "--script=" + plugin->string(), "--ao=null", "--vo=null", "--really-quiet"};
    for (const auto& file : files) o.args.push_back(file.string());
    // This address puts the player on the private bus instead of the one of the user's session.
    o.env = {{"DBUS_SESSION_BUS_ADDRESS", bus_address}};
    o.env_remove = {"DISPLAY", "WAYLAND_DISPLAY"};
    o.stdin_stream = Stdio::null();
    o.stdout_stream = Stdio::append_to(folder / "mpv.log");
    o.stderr_stream = Stdio::append_to(folder / "mpv.log");
    auto child = spawn(o);
    if (!child) {
        *error = "mpv: " + child.error().describe();
        return std::nullopt;
    }
    return std::move(*child);
}

// Starts the server, learns its display number, and then, if asked, starts openbox and waits until
// it really manages windows. The desktop object takes each child as soon as it runs, so an early
// return ends what was already started.
std::optional<XDesktop> XDesktop::start(const fs::path& folder, bool window_manager, std::string* error) {
    if (std::string missing = missing_programs(window_manager ? std::vector<std::string>{"Xvfb", "openbox"}
                                                                : std::vector<std::string>{"Xvfb"});
        !missing.empty()) {
        *error = missing + " not installed";
        return std::nullopt;
    }
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        *error = std::strerror(errno);
        return std::nullopt;
    }
    SpawnOptions o;
    // With -noreset the server keeps its state when its last client leaves. The probe below and
    // active_window() connect and disconnect, which could otherwise reset it.
    o.program = "Xvfb";
    // A free display number, written to standard output once the server listens.
    o.args = {"-displayfd", "1", "-screen", "0", "640x480x24", "-nolisten", "tcp", "-noreset"};
    o.env_remove = {"WAYLAND_DISPLAY"};
    o.stdin_stream = Stdio::null();
    o.stdout_stream = Stdio::from_fd(ends[1]);
    o.stderr_stream = Stdio::append_to(folder / "xvfb.log");
    auto server = spawn(o);
    ::close(ends[1]);
    if (!server) {
        ::close(ends[0]);
        *error = "Xvfb: " + server.error().describe();
        return std::nullopt;
    }
    XDesktop desktop;
    desktop.server_ = std::move(*server);
    std::string number;
    const auto until = std::chrono::steady_clock::now() + 10s;
    // The number may arrive in pieces, and only the newline shows that it is complete. Polling in
    // steps of 100 ms lets the loop check its deadline while nothing arrives.
    while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
        pollfd p{ends[0], POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char buffer[32];
        ssize_t n = ::read(ends[0], buffer, sizeof buffer);
        // Zero is end of file. The parent's write end is closed by now, so a server that dies ends
        // the loop at once instead of after ten seconds.
        if (n <= 0) break;
        number.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(ends[0]);
    if (number.find('\n') == std::string::npos) {
        *error = "Xvfb did not start: " + read_text(folder / "xvfb.log");
        return std::nullopt;
    }
    // "99" and a newline become the display name ":99".
    desktop.display_ = ":" + number.substr(0, number.find('\n'));
    if (!window_manager) return desktop;

    SpawnOptions wm;
    wm.program = "openbox";
    wm.args = {"--sm-disable", "--config-file", (folder / "openbox-rc.xml").string()};
    // Openbox's own settings, so the machine's do not steer the test.
    std::ofstream(folder / "openbox-rc.xml") << R"(<?xml version="1.0"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <focus><focusNew>yes</focusNew><followMouse>no</followMouse></focus>
  <placement><policy>Smart</policy></placement>
</openbox_config>
)";
    wm.env = {{"DISPLAY", desktop.display_}};
    wm.env_remove = {"WAYLAND_DISPLAY"};
    wm.stdin_stream = Stdio::null();
    wm.stdout_stream = Stdio::append_to(folder / "openbox.log");
    wm.stderr_stream = Stdio::append_to(folder / "openbox.log");
    auto manager = spawn(wm);
    if (!manager) {
        *error = "openbox: " + manager.error().describe();
        return std::nullopt;
    }
    desktop.manager_ = std::move(*manager);
    // The manager is ready once a window mapped now joins its client list:
    // it names itself on the root window before it manages new windows.
    xcb_connection_t* c = xcb_connect(desktop.display_.c_str(), nullptr);
    bool managed = false;
    // xcb_connect returns an object even when it fails, so the error is asked for separately and
    // the disconnect below is due in both cases.
    if (xcb_connection_has_error(c) == 0) {
        const char name[] = "_NET_CLIENT_LIST";
        // The zero means create the name if it is unknown, since the manager may not have used it
        // yet. sizeof counts the closing NUL, which is not part of the name.
        xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof name - 1, name), nullptr);
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        const auto until = std::chrono::steady_clock::now() + 10s;
        // Each round maps a new window and gives the manager 300 ms to list it. A window mapped
        // too early may be missed, so the round is repeated with another one instead of waiting
        // longer on the first.
        while (atom != nullptr && !managed && std::chrono::steady_clock::now() < until) {
            const xcb_window_t probe = xcb_generate_id(c);
            xcb_create_window(c, XCB_COPY_FROM_PARENT, probe, screen->root, 0, 0, 10, 10, 0,
                              XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
            xcb_map_window(c, probe);
            xcb_flush(c);
            managed = wait_for(
                [&] {
                    xcb_get_property_reply_t* p = xcb_get_property_reply(
                        c, xcb_get_property(c, 0, screen->root, atom->atom, XCB_ATOM_WINDOW, 0, 1024), nullptr);
                    bool listed = false;
                    if (p != nullptr) {
                        const auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(p));
                        // The length is in bytes and an id takes four, so 12 bytes are three
                        // windows. A property that does not exist yet has length zero, and nothing
                        // is found.
                        const int n = xcb_get_property_value_length(p) / 4;
                        listed = std::find(ids, ids + n, probe) != ids + n;
                    }
                    std::free(p);
                    return listed;
                },
                300ms);
            xcb_destroy_window(c, probe);
            // A question whose answer is thrown away: the reply arrives only after the server has
            // handled the requests before it, so the probe is destroyed by then.
            std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        }
        std::free(atom);
    }
    xcb_disconnect(c);
    if (!managed) {
        *error = "openbox did not start: " + read_text(folder / "openbox.log");
        return std::nullopt;
    }
    return desktop;
}

// Empty when the display cannot be reached, when the property is not set, and when it holds 0, the
// manager's way of saying that no window is active.
std::optional<std::uint32_t> XDesktop::active_window() const {
    xcb_connection_t* c = xcb_connect(display_.c_str(), nullptr);
    std::optional<std::uint32_t> window;
    if (xcb_connection_has_error(c) == 0) {
        const char name[] = "_NET_ACTIVE_WINDOW";
        xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof name - 1, name), nullptr);
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        if (atom != nullptr) {
            xcb_get_property_reply_t* p = xcb_get_property_reply(
                c, xcb_get_property(c, 0, root, atom->atom, XCB_ATOM_WINDOW, 0, 1), nullptr);
            // Exactly one 32-bit id is expected, so any other length, including zero for an absent
            // property, counts as no answer.
            if (p != nullptr && xcb_get_property_value_length(p) == 4) {
                const auto id = *static_cast<const std::uint32_t*>(xcb_get_property_value(p));
                if (id != 0) window = id;
            }
            std::free(p);
            std::free(atom);
        }
    }
    xcb_disconnect(c);
    return window;
}

bool XDesktop::activate(std::uint32_t window) const {
    // Asked again until it holds: a window the manager has not taken on yet
    // is not activated.
    return wait_for(
        [&] {
            SpawnOptions o;
            o.program = "xdotool";
            o.args = {"windowactivate", std::to_string(window)};
            o.env = {{"DISPLAY", display_}};
            o.stdin_stream = Stdio::null();
            o.stderr_stream = Stdio::null();
            auto child = spawn(o);
            // A tool that cannot be started or waited for counts as not yet, and the outer wait
            // tries again. Its exit code is not looked at: what decides is the active window read
            // back, within 500 ms of each attempt.
            if (!child || !child->wait()) return false;
            return wait_for([&] { return active_window() == window; }, 500ms);
        },
        10s);
}

std::optional<OwnWindow> OwnWindow::open(const std::string& display, std::optional<pid_t> pid_claim) {
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(c) != 0) {
        xcb_disconnect(c);
        return std::nullopt;
    }
    OwnWindow own;
    // Stored at once, so that from here on the destructor closes the connection whichever way the
    // function ends.
    own.connection_ = c;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    own.window_ = xcb_generate_id(c);
    // Key events reach only clients that ask for them. Without this mask wait_key_press() would
    // see nothing.
    const std::uint32_t events = XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, own.window_, screen->root, 0, 0, 200, 150, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_EVENT_MASK, &events);
    const char name[] = "_NET_WM_PID";
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof name - 1, name), nullptr);
    if (atom != nullptr) {
        // The window states its process id in a property. pid_claim lets a test state another one;
        // by default it is the test's own.
        const auto pid = static_cast<std::uint32_t>(pid_claim.value_or(::getpid()));
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, own.window_, atom->atom, XCB_ATOM_CARDINAL, 32, 1, &pid);
        std::free(atom);
    }
    xcb_map_window(c, own.window_);
    // Waits for a reply so that the server has received the map request before the window is
    // handed out. With a manager running, the window may still become viewable only later, which
    // is why focus() retries.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    return own;
}

// The source is left with a null connection, so its destructor closes nothing and the connection
// is closed once.
OwnWindow::OwnWindow(OwnWindow&& other) noexcept
    : connection_(std::exchange(other.connection_, nullptr)), window_(std::exchange(other.window_, 0)) {}

OwnWindow::~OwnWindow() {
    if (connection_ != nullptr) xcb_disconnect(static_cast<xcb_connection_t*>(connection_));
}

bool OwnWindow::focus() {
    auto* c = static_cast<xcb_connection_t*>(connection_);
    return wait_for([&] {
        // Only a viewable window can take the focus; the map may still be on its way.
        xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, window_, XCB_CURRENT_TIME);
        // The focus is read back, since the request itself returns no result: it fails on a window
        // that is not viewable yet, and the next try repeats it.
        xcb_get_input_focus_reply_t* f = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
        const bool ours = f != nullptr && f->focus == window_;
        std::free(f);
        return ours;
    });
}

// A key press carries a keycode, not a symbol, so the keyboard mapping is fetched first and each
// press is looked up in it. The mapping is read once per call; a layout changed during the wait
// goes unseen.
bool OwnWindow::wait_key_press(std::uint32_t keysym, std::chrono::milliseconds deadline) {
    auto* c = static_cast<xcb_connection_t*>(connection_);
    const xcb_setup_t* setup = xcb_get_setup(c);
    const int count = setup->max_keycode - setup->min_keycode + 1;
    xcb_get_keyboard_mapping_reply_t* mapping =
        xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, setup->min_keycode, count), nullptr);
    if (mapping == nullptr) return false;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(mapping);
    const int per_key = mapping->keysyms_per_keycode;
    // The table holds per_key symbols for each keycode, starting at min_keycode. With a minimum of
    // 8 and 7 symbols a key, code 38 is key 30 and owns entries 210 to 216. Any level counts, so
    // "a" and "A" on one key both match, whatever modifiers are held.
    auto carries = [&](xcb_keycode_t code) {
        const int key = code - setup->min_keycode;
        for (int level = 0; level < per_key; ++level) {
            if (syms[key * per_key + level] == keysym) return true;
        }
        return false;
    };
    bool pressed = false;
    wait_for(
        [&] {
            // Empties the queue on every look, even after a match, so later calls do not meet
            // these events again. Presses of other keys are dropped too.
            while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
                // The top bit marks events sent by another client and is masked off, so those
                // presses count as well. Errors from earlier requests, such as a refused focus,
                // arrive here with type 0 and are skipped.
                if ((event->response_type & 0x7f) == XCB_KEY_PRESS &&
                    carries(reinterpret_cast<xcb_key_press_event_t*>(event)->detail)) {
                    pressed = true;
                }
                std::free(event);
            }
            return pressed;
        },
        deadline);
    // Only now, because syms points into this reply and the lookup used it during the wait.
    std::free(mapping);
    return pressed;
}

}  // namespace velvary::platform::testing
