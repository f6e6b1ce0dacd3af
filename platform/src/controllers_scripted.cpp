// Pads played from a JSON script, for tests of the daemon's controller
// handling on machines without controllers.

#include "velvary/platform/controllers.hpp"

#include <algorithm>
#include <cerrno>
#include <deque>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <sys/stat.h>
#ifdef __linux__
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>
#endif

#include "velvary/protocol/json.hpp"

namespace velvary::platform {

namespace {

// One pad as the script describes it. With rumble_works false, ScriptedGamepads::rumble refuses
// requests for it.
struct ScriptPad {
    PadReading reading;
    bool rumble_works = true;
};

// The full set of pads connected at one moment, not a list of changes: a pad left out counts as
// removed. `after` runs from the moment the previous frame was due, or from the start of the
// script for the first.
struct ScriptFrame {
    std::chrono::milliseconds after{0};
    std::vector<ScriptPad> pads;
};

// When open_error is set, frames stays empty, because read_script stops there.
struct Script {
    std::optional<std::string> open_error;
    std::vector<ScriptFrame> frames;
};

// How often a wait for an event looks at the script again.
constexpr std::chrono::milliseconds script_check_period{16};

// A file written this recently may change again without its size or time
// showing it (file times are coarse), so it is read again until it is older.
constexpr std::chrono::seconds settling_time{1};

// What tells a changed script from the one last read without reading it.
struct FileStamp {
    std::int64_t size = 0;
    std::int64_t mtime_seconds = 0;
    std::int64_t mtime_nanoseconds = 0;
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// Empty when the file cannot be examined. That differs from any real stamp, so update() notices a
// script that vanishes or comes back.
std::optional<FileStamp> stamp_of(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return FileStamp{static_cast<std::int64_t>(st.st_size), static_cast<std::int64_t>(st.st_mtim.tv_sec),
                     static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
}

// True while the file's time is within the settling time of now.
bool still_settling(const FileStamp& stamp) {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // Both parts count: a file written at 10.9 s and examined at 11.3 s gives 1,000,000,000 -
    // 600,000,000 = 400,000,000 ns, still settling. A file time in the future gives a negative age
    // and settles only once the clock has passed it by a second.
    const std::int64_t age_ns = (static_cast<std::int64_t>(now.tv_sec) - stamp.mtime_seconds) * 1'000'000'000 +
                                (static_cast<std::int64_t>(now.tv_nsec) - stamp.mtime_nanoseconds);
    return age_ns < std::chrono::nanoseconds(settling_time).count();
}

std::optional<std::string> read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return std::move(text).str();
}

// A missing key reads as 0.0, but a null or any other kind is an error. The range is not checked
// here, as encode_stick and encode_trigger limit the value later.
std::expected<double, std::string> number_field(const json::Value& pad, std::string_view key) {
    const json::Value* v = pad.find(key);
    if (v == nullptr) {
        return 0.0;
    }
    if (v->kind() == json::Kind::floating) {
        return v->as_f64();
    }
    if (v->kind() == json::Kind::unsigned_int) {
        return static_cast<double>(v->as_u64());
    }
    if (v->kind() == json::Kind::signed_int) {
        return static_cast<double>(v->as_i64());
    }
    return std::unexpected(fmt::format("`{}` must be a number", key));
}

// An explicit null means the trigger has no value, while a missing key means 0.0. encode_trigger
// turns both into 0.
std::expected<std::optional<double>, std::string> trigger_field(const json::Value& pad, std::string_view key) {
    if (const json::Value* v = pad.find(key); v != nullptr && v->is_null()) {
        return std::nullopt;
    }
    auto value = number_field(pad, key);
    if (!value) {
        return std::unexpected(value.error());
    }
    return std::optional<double>(*value);
}

std::expected<ScriptPad, std::string> read_pad(const json::Value& node) {
    if (!node.is_object()) {
        return std::unexpected(std::string("a pad must be an object"));
    }
    ScriptPad pad;
    const json::Value* id = node.find("id");
    // The range is checked before the cast to 32 bits, so 4294967296 is refused rather than
    // turning into pad 0.
    if (id == nullptr || id->kind() != json::Kind::unsigned_int || id->as_u64() > 0xFFFFFFFFu) {
        return std::unexpected(std::string("a pad needs an `id` from 0 to 4294967295"));
    }
    pad.reading.id = static_cast<std::uint32_t>(id->as_u64());
    // Pairs each key with the member it fills, so one loop reads all four axes and stops at the
    // first bad one.
    for (auto [key, target] : {std::pair{"left_x", &pad.reading.left_x}, std::pair{"left_y", &pad.reading.left_y},
                               std::pair{"right_x", &pad.reading.right_x},
                               std::pair{"right_y", &pad.reading.right_y}}) {
        auto value = number_field(node, key);
        if (!value) {
            return std::unexpected(value.error());
        }
        *target = *value;
    }
    for (auto [key, target] : {std::pair{"left_trigger", &pad.reading.left_trigger},
                               std::pair{"right_trigger", &pad.reading.right_trigger}}) {
        auto value = trigger_field(node, key);
        if (!value) {
            return std::unexpected(value.error());
        }
        *target = *value;
    }
    if (const json::Value* buttons = node.find("buttons")) {
        if (!buttons->is_array()) {
            return std::unexpected(std::string("`buttons` must be a list of button names"));
        }
        for (const json::Value& name : buttons->as_array()) {
            std::optional<PadButton> button =
                name.is_string() ? pad_button_from_name(name.as_string()) : std::nullopt;
            if (!button) {
                return std::unexpected(fmt::format("unknown button {}", json::describe(name)));
            }
            pad.reading.buttons |= button_bit(*button);
        }
    }
    if (const json::Value* rumble = node.find("rumble")) {
        if (!rumble->is_bool()) {
            return std::unexpected(std::string("`rumble` must be true or false"));
        }
        pad.rumble_works = rumble->as_bool();
    }
    return pad;
}

std::expected<ScriptFrame, std::string> read_frame(const json::Value& node) {
    ScriptFrame frame;
    if (const json::Value* after = node.find("after_ms")) {
        if (after->kind() != json::Kind::unsigned_int) {
            return std::unexpected(std::string("`after_ms` must be a whole number"));
        }
        // The cap of 1,073,741,824 ms, about 12 days, keeps the value inside the signed type and
        // the added-up due times far from overflow.
        frame.after = std::chrono::milliseconds{static_cast<std::int64_t>(std::min<std::uint64_t>(after->as_u64(), 1u << 30))};
    }
    const json::Value* pads = node.find("pads");
    // The list is required even when it is empty, since an empty list is how a script says that no
    // pad is connected.
    if (pads == nullptr || !pads->is_array()) {
        return std::unexpected(std::string("a frame needs a `pads` list"));
    }
    for (const json::Value& p : pads->as_array()) {
        auto pad = read_pad(p);
        if (!pad) {
            return std::unexpected(pad.error());
        }
        frame.pads.push_back(std::move(*pad));
    }
    return frame;
}

// Accepts three shapes: an object with `open_error`, one with a `frames` list, or a single frame
// written directly at the top level. The first problem found ends the reading, so a script is
// taken whole or not at all.
std::expected<Script, std::string> read_script(std::string_view text) {
    auto parsed = json::parse(text);
    if (!parsed) {
        return std::unexpected(parsed.error().text());
    }
    const json::Value& root = *parsed;
    if (!root.is_object()) {
        return std::unexpected(std::string("the script must be an object"));
    }
    Script script;
    // Takes precedence over everything else: frames beside it are not read, so mistakes in them go
    // unreported.
    if (const json::Value* err = root.find("open_error")) {
        if (!err->is_string()) {
            return std::unexpected(std::string("`open_error` must be a string"));
        }
        script.open_error = err->as_string();
        return script;
    }
    if (const json::Value* frames = root.find("frames")) {
        if (!frames->is_array()) {
            return std::unexpected(std::string("`frames` must be a list"));
        }
        for (const json::Value& f : frames->as_array()) {
            auto frame = f.is_object() ? read_frame(f) : std::unexpected(std::string("a frame must be an object"));
            if (!frame) {
                return std::unexpected(frame.error());
            }
            script.frames.push_back(std::move(*frame));
        }
    } else {
        // Without `frames` the root is itself the only frame, so {"pads": []} is a complete
        // script.
        auto frame = read_frame(root);
        if (!frame) {
            return std::unexpected(frame.error());
        }
        script.frames.push_back(std::move(*frame));
    }
    return script;
}

// Plays the script on the caller's thread: next_event and connected call update(), which rereads a
// changed file and shows the frames now due. show() compares each frame with the pads shown before
// it and queues the differences as events. rumble and stop_rumble go by the pads last shown,
// without a new look. There is no lock, so calls must not overlap.
class ScriptedGamepads final : public Gamepads {
public:
    ScriptedGamepads(std::filesystem::path path, NoteSink notes, TestClock clock)
        : path_(std::move(path)), notes_(std::move(notes)), clock_(std::move(clock)) {}

    // Reads the script for the first time.
    std::expected<void, std::string> load() {
        // The stamp is taken before the text is read. If the file changes in between, the stored
        // stamp is the older one and the next update() reads again.
        note_stamp(stamp_of(path_));
        auto text = read_text(path_);
        if (!text) {
            return std::unexpected(fmt::format("cannot read the gamepad script {}", path_.string()));
        }
        auto script = read_script(*text);
        if (!script) {
            return std::unexpected(fmt::format("gamepad script {}: {}", path_.string(), script.error()));
        }
        if (script->open_error) {
            return std::unexpected(*script->open_error);
        }
        start(std::move(*text), std::move(*script));
        // Shows a first frame without delay at once, so its pads are connected before the caller's
        // first call.
        advance();
        return {};
    }

    std::optional<PadEvent> next_event(std::chrono::milliseconds timeout) override {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            // Looks before testing the deadline, so a timeout of zero still returns waiting
            // events. drain_events depends on that.
            update();
            if (!events_.empty()) {
                PadEvent event = events_.front();
                events_.pop_front();
                return event;
            }
            auto now = std::chrono::steady_clock::now();
            if (now >= deadline) {
                return std::nullopt;
            }
            // With 100 ms left this waits 16 ms, and with 5 ms left it waits 5 ms.
            std::chrono::steady_clock::duration wait = std::min<std::chrono::steady_clock::duration>(
                deadline - now, script_check_period);
            // A frame due sooner ends the wait then (only on the real clock).
            if (!clock_ && next_frame_ < script_.frames.size()) {
                // The frame may have come due since update() ran, which makes the difference
                // negative, so the wait is kept at zero or more.
                wait = std::max<std::chrono::steady_clock::duration>(
                    std::chrono::steady_clock::duration::zero(), std::min(wait, next_due_ - now));
            }
            pause(wait, deadline - now);
        }
    }

    ~ScriptedGamepads() override {
#ifdef __linux__
        if (watch_fd_ >= 0) ::close(watch_fd_);
#endif
    }

    // Leaves the event queue alone: changes found by this look are still returned by later
    // next_event calls.
    std::vector<PadReading> connected() override {
        update();
        std::vector<PadReading> pads;
        for (const ScriptPad& pad : shown_) {
            pads.push_back(pad.reading);
        }
        return pads;
    }

    std::expected<void, std::string> rumble(std::uint32_t id, std::uint16_t weak, std::uint16_t strong,
                                            std::uint32_t duration_ms) override {
        const ScriptPad* pad = find(id);
        if (pad == nullptr) {
            return std::unexpected(std::string("no such game controller"));
        }
        if (!pad->rumble_works) {
            return std::unexpected(std::string("this test gamepad has no rumble"));
        }
        // The note is the whole effect of a rumble here, and carries what the caller asked for.
        note("test gamepad rumble", {{"controller", controller_token(id)},
                                     {"weak", fmt::format("{}", weak)},
                                     {"strong", fmt::format("{}", strong)},
                                     {"ms", fmt::format("{}", duration_ms)}});
        return {};
    }

    void stop_rumble(std::uint32_t id) override {
        if (find(id) != nullptr) {
            note("test gamepad rumble stopped", {{"controller", controller_token(id)}});
        }
    }

private:
    // Waits `wait` for a look at the script. Where the system tells of
    // changes to a file, a script that has settled is waited on instead, up
    // to `longest` or the first change to it, so an idle wait does not wake
    // every few milliseconds.
    void pause(std::chrono::steady_clock::duration wait, std::chrono::steady_clock::duration longest) {
#ifdef __linux__
        // A test clock can move without any file event, and a settling file may change without a
        // new stamp, so both cases keep to the short sleeps below.
        if (!clock_ && !settling_ && watching_) {
            if (next_frame_ < script_.frames.size()) {
                // No file event marks a due frame, so the long wait must end when the next one is
                // due.
                longest = std::min(longest, next_due_ - std::chrono::steady_clock::now());
            }
            wait_for_change(std::max(wait, longest));
            return;
        }
        // A watch set up now covers the next look on: that look comes as before,
        // so a change made before the watch began still shows.
        if (!clock_) watch_script();
#endif
        (void)longest;
        std::this_thread::sleep_for(wait);
    }

#ifdef __linux__
    // Watches the script file itself (a replaced script ends the watch, and
    // the next wait watches the new file).
    void watch_script() {
        // The inotify descriptor is made once and kept. If that fails it is not tried again and
        // pause() goes on with short sleeps, whereas a failed watch, as when the script is
        // missing, is tried again at the next pause.
        if (watch_fd_ < 0) {
            if (watch_failed_) return;
            watch_fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
            if (watch_fd_ < 0) {
                watch_failed_ = true;
                return;
            }
        }
        watching_ = ::inotify_add_watch(watch_fd_, path_.c_str(),
                                        IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF) >= 0;
    }

    // Returns once the script was touched, moved or removed, or after `longest`.
    void wait_for_change(std::chrono::steady_clock::duration longest) {
        // Rounded up, because 0.4 ms cut down to 0 would return at once and make next_event spin
        // until the time had passed.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(longest);
        if (left.count() <= 0) return;
        pollfd fd{watch_fd_, POLLIN, 0};
        // The cap keeps the count within an int. Returning early does no harm, since next_event
        // looks again and waits for the rest: five minutes take five polls.
        const int ready = ::poll(&fd, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 60'000)));
        if (ready < 0) {
            // An interrupting signal only ends this wait early. After any other error the watch is
            // dropped and the short sleeps take over.
            if (errno != EINTR) watching_ = false;
            return;
        }
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(watch_fd_, buffer, sizeof buffer);
            // The descriptor does not block, so reading stops when the queue is empty. Events left
            // behind would make the next poll return at once.
            if (n <= 0) break;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                // After these events the watch may no longer follow the file at path_, or events
                // were lost. Clearing the flag makes the next pause set the watch again.
                if ((event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_Q_OVERFLOW)) != 0) {
                    watching_ = false;
                }
                // Records differ in length: the header is followed by len bytes of name.
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }
#endif

    void note(std::string_view message, std::vector<NoteField> fields) {
        if (notes_) {
            notes_(message, fields);
        }
    }

    // The pointer leads into shown_, so it holds only until the next show().
    const ScriptPad* find(std::uint32_t id) const {
        auto it = std::ranges::find_if(shown_, [&](const ScriptPad& p) { return p.reading.id == id; });
        return it == shown_.end() ? nullptr : &*it;
    }

    // Frames come due by this clock, while the timeout in next_event runs on the real one. A test
    // can thus step through frames without waiting for them.
    std::chrono::steady_clock::time_point now() const {
        return clock_ ? clock_() : std::chrono::steady_clock::now();
    }

    void start(std::string text, Script script) {
        text_ = std::move(text);
        script_ = std::move(script);
        next_frame_ = 0;
        // A replaced script plays from its first frame, timed from now. shown_ and the queued
        // events are kept, so that frame is compared with the old script's pads.
        next_due_ = now();
        if (!script_.frames.empty()) {
            next_due_ += script_.frames.front().after;
        }
    }

    // Rereads a script whose size or time changed, or that was written too
    // recently to tell (a broken one is ignored: a writer may be half-way),
    // then shows every frame that is due.
    void update() {
        auto stamp = stamp_of(path_);
        if (stamp != stamp_ || settling_) {
            // Stored even if the new text turns out to be broken, so once settled such a file is
            // not read again until its stamp changes.
            note_stamp(stamp);
            // A file touched or rewritten with the same text does not restart the frames.
            if (auto text = read_text(path_); text && *text != text_) {
                if (auto script = read_script(*text); script && !script->open_error) {
                    start(std::move(*text), std::move(*script));
                }
            }
        }
        advance();
    }

    void note_stamp(std::optional<FileStamp> stamp) {
        stamp_ = stamp;
        // A missing file has no stamp and does not count as settling.
        settling_ = stamp && still_settling(*stamp);
    }

    void advance() {
        // Due times add up from the start, not from when a frame was shown: delays of 100 and 50
        // ms come due at 100 and 150. A look at 200 shows both in order, so a late look loses no
        // press.
        while (next_frame_ < script_.frames.size() && now() >= next_due_) {
            show(script_.frames[next_frame_].pads);
            ++next_frame_;
            if (next_frame_ < script_.frames.size()) {
                next_due_ += script_.frames[next_frame_].after;
            }
        }
    }

    // Queues removals first, then for each pad its arrival before its button changes. Stick and
    // trigger movement makes no event and is seen only through connected().
    void show(const std::vector<ScriptPad>& pads) {
        auto in = [](const std::vector<ScriptPad>& list, std::uint32_t id) -> const ScriptPad* {
            auto it = std::ranges::find_if(list, [&](const ScriptPad& p) { return p.reading.id == id; });
            return it == list.end() ? nullptr : &*it;
        };
        for (const ScriptPad& old : shown_) {
            if (in(pads, old.reading.id) == nullptr) {
                // The button is only a filler for events about a whole pad. Buttons held on a
                // removed pad get no released event.
                events_.push_back(PadEvent{PadEventKind::removed, old.reading.id, PadButton::a});
            }
        }
        for (const ScriptPad& pad : pads) {
            const ScriptPad* old = in(shown_, pad.reading.id);
            // A new pad starts from no buttons, so those it already holds follow its arrival as
            // presses.
            std::uint32_t before = 0;
            if (old == nullptr) {
                events_.push_back(PadEvent{PadEventKind::added, pad.reading.id, PadButton::a});
            } else {
                before = old->reading.buttons;
            }
            for (std::size_t bit = 0; bit < pad_button_count; ++bit) {
                auto button = static_cast<PadButton>(bit);
                bool was = (before & button_bit(button)) != 0;
                bool is = (pad.reading.buttons & button_bit(button)) != 0;
                // Going from a and b to b and x gives a released event for a and a pressed event
                // for x, and nothing for b.
                if (was != is) {
                    events_.push_back(
                        PadEvent{is ? PadEventKind::pressed : PadEventKind::released, pad.reading.id, button});
                }
            }
        }
        // Replaced last, since both loops above compare against the pads shown before.
        shown_ = pads;
    }

    std::filesystem::path path_;
    NoteSink notes_;
    TestClock clock_;
    std::string text_;
    std::optional<FileStamp> stamp_;
    // While true, each update() reads the file even if its stamp is unchanged.
    bool settling_ = false;
    Script script_;
    std::size_t next_frame_ = 0;
    // When frame next_frame_ is due, on the clock of now(). It has no meaning once all frames are
    // shown.
    std::chrono::steady_clock::time_point next_due_{};
    std::vector<ScriptPad> shown_;
    std::deque<PadEvent> events_;
#ifdef __linux__
    int watch_fd_ = -1;
    bool watch_failed_ = false;
    // A watch on the script file is set and has not ended.
    bool watching_ = false;
#endif
};

}  // namespace

// The script is loaded before the pads are handed out, so an unreadable or invalid script, or its
// own `open_error`, makes opening fail.
GamepadsResult open_scripted_gamepads(std::filesystem::path script, NoteSink notes, TestClock clock) {
    auto pads = std::make_unique<ScriptedGamepads>(std::move(script), std::move(notes), std::move(clock));
    if (auto loaded = pads->load(); !loaded) {
        return std::unexpected(loaded.error());
    }
    return pads;
}

}  // namespace velvary::platform
