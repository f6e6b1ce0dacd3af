// The host's media sessions over MPRIS, against a private session bus: a real
// player (mpv with its MPRIS plug-in, playing generated files with no sound
// output) and a small player of the test's own for what mpv never refuses.

#include <gtest/gtest.h>

#include <systemd/sd-bus.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <stop_token>
#include <thread>

#include <fmt/format.h>

#include "support/desktop.hpp"
#include "velvary/platform/media_sessions.hpp"

namespace velvary::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::SessionBus;
using testing::TempFolder;
using testing::wait_for;

// The bus name doubles as the source of a reading and as the target of a command, so the same text
// is used for both.
constexpr std::string_view mpv_name = "org.mpris.MediaPlayer2.mpv";

// Keeps each note as one line, the message followed by its fields as " key=value". The count goes
// by the start of the line, so a test need not know the fields. The sink points back here, so this
// object must outlive the sessions that use it.
struct Notes {
    std::mutex mutex;
    std::vector<std::string> lines;
    NoteSink sink() {
        return [this](std::string_view message, std::span<const NoteField> fields) {
            std::string line(message);
            for (const auto& f : fields) line += fmt::format(" {}={}", f.key, f.value);
            std::lock_guard lock(mutex);
            lines.push_back(line);
        };
    }
    std::size_t count(std::string_view start) {
        std::lock_guard lock(mutex);
        return static_cast<std::size_t>(std::ranges::count_if(lines, [&](const auto& l) { return l.starts_with(start); }));
    }
};

// Keeps two outcomes apart: an error fails the test and then reads as nothing, while an empty
// reading is a valid answer and passes through silently.
std::optional<MediaReading> now(MediaSessions& media) {
    auto reading = query_now_playing(media);
    EXPECT_TRUE(reading) << reading.error();
    return reading ? *reading : std::nullopt;
}

// A player of the test's own: what it says it can do is the test's choice,
// and it counts the calls it gets.
class StubPlayer {
public:
    // The defaults describe a paused player that allows everything, so a test states only what it
    // wants to differ.
    struct Says {
        std::string title = "Stub Song";
        std::string status = "Paused";
        bool can_control = true;
        bool can_play = true;
        bool can_pause = true;
        bool can_go_next = true;
        bool can_go_previous = true;
    };

    // Each step runs only if those before it succeeded, and ok_ holds the outcome. The object is
    // registered before the name is requested, so a client that sees the name can already read the
    // properties. The thread starts last; until then the constructor alone uses the connection.
    StubPlayer(const std::string& address, std::string name, Says says) : says_(std::move(says)) {
        int r = sd_bus_new(&bus_);
        if (r >= 0) r = sd_bus_set_address(bus_, address.c_str());
        // A connection built by hand from an address must be told that it talks to a bus daemon,
        // or it would not register there and could not own a name.
        if (r >= 0) r = sd_bus_set_bus_client(bus_, 1);
        if (r >= 0) r = sd_bus_start(bus_);
        if (r >= 0) r = sd_bus_add_object_vtable(bus_, nullptr, "/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2.Player",
                                                 vtable, this);
        if (r >= 0) r = sd_bus_request_name(bus_, name.c_str(), 0);
        ok_ = r >= 0;
        // A positive result means that something was handled and more may be queued, so the loop
        // goes on at once. Only on 0 does it wait, for at most 20,000 microseconds, so a stop
        // request is noticed within about 20 ms.
        thread_ = std::jthread([this](std::stop_token stop) {
            while (!stop.stop_requested()) {
                int r = sd_bus_process(bus_, nullptr);
                if (r < 0) return;
                if (r == 0) sd_bus_wait(bus_, 20'000);
            }
        });
    }
    ~StubPlayer() {
        // The thread must have ended before the connection is released, because its loop and the
        // handlers use it without a lock.
        thread_.request_stop();
        thread_.join();
        sd_bus_flush_close_unref(bus_);
    }
    bool ok() const { return ok_; }
    std::vector<std::string> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // Changes only what the next property read answers. No change signal is sent, so a client that
    // does not read again will not notice.
    void set_status(std::string status) {
        std::lock_guard lock(mutex_);
        says_.status = std::move(status);
    }

private:
    // The table is registered with this object as its data and the property offsets are 0, so
    // handlers receive that very pointer unshifted.
    static StubPlayer& self(void* data) { return *static_cast<StubPlayer*>(data); }
    // One handler serves all five methods and records the name that was called. It leaves the
    // status alone: after a Play call the stub still says what it said before.
    static int method(sd_bus_message* m, void* data, sd_bus_error*) {
        {
            std::lock_guard lock(self(data).mutex_);
            self(data).calls_.emplace_back(sd_bus_message_get_member(m));
        }
        return sd_bus_reply_method_return(m, "");
    }
    // One getter serves the five flags and tells them apart by property name, with CanGoPrevious
    // as the remaining case. It takes no lock because only the status changes after construction.
    // The bool is widened to int when passed on, which is what type "b" expects.
    static int flag(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void* data,
                    sd_bus_error*) {
        const Says& s = self(data).says_;
        const std::string_view p(property);
        const bool value = p == "CanControl" ? s.can_control
                           : p == "CanPlay"  ? s.can_play
                           : p == "CanPause" ? s.can_pause
                           : p == "CanGoNext" ? s.can_go_next
                                              : s.can_go_previous;
        return sd_bus_message_append(reply, "b", value);
    }
    static int status(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* data,
                      sd_bus_error*) {
        // This runs on the bus thread while set_status runs on the test's thread; the lock covers
        // the string until it has been copied into the reply.
        std::lock_guard lock(self(data).mutex_);
        return sd_bus_message_append(reply, "s", self(data).says_.status.c_str());
    }
    // The 4 counts the entries, each given as key, type of the variant and value. An array takes
    // its length first, so "as", 2 is followed by two names. The length needs a true 64-bit
    // constant, since variable arguments are read by the size the type letter names.
    static int metadata(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* data,
                        sd_bus_error*) {
        // An unknown key and a number among them, as players send.
        return sd_bus_message_append(reply, "a{sv}", 4, "mpris:length", "x", INT64_C(1000), "xesam:title", "s",
                                     self(data).says_.title.c_str(), "xesam:artist", "as", 2, "Ann", "Bo",
                                     "xesam:trackNumber", "i", 3);
    }

    // The table is static because sd-bus goes on using it after registration. The signatures must
    // agree with what the getters append, or the reply fails.
    static constexpr sd_bus_vtable vtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("PlayPause", "", "", method, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("Play", "", "", method, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("Pause", "", "", method, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("Next", "", "", method, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("Previous", "", "", method, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_PROPERTY("PlaybackStatus", "s", status, 0, 0),
        SD_BUS_PROPERTY("Metadata", "a{sv}", metadata, 0, 0),
        SD_BUS_PROPERTY("CanControl", "b", flag, 0, 0),
        SD_BUS_PROPERTY("CanPlay", "b", flag, 0, 0),
        SD_BUS_PROPERTY("CanPause", "b", flag, 0, 0),
        SD_BUS_PROPERTY("CanGoNext", "b", flag, 0, 0),
        SD_BUS_PROPERTY("CanGoPrevious", "b", flag, 0, 0),
        SD_BUS_VTABLE_END,
    };

    Says says_;
    sd_bus* bus_ = nullptr;
    bool ok_ = false;
    std::mutex mutex_;
    std::vector<std::string> calls_;
    std::jthread thread_;
};

// The folder and the error text come first because starting the bus uses both. In reverse order,
// the bus is gone before its folder is removed.
struct Bus {
    TempFolder folder;
    std::string error;
    std::optional<SessionBus> bus = SessionBus::start(folder.path(), &error);
};

TEST(MprisRules, WhatAPlayerTakes) {
    MprisPlayer all{"t", "a", "Playing", true, true, true, true, true};
    struct Case {
        std::string what;
        MprisPlayer player;
        MediaAction action;
        bool accepted;
    };
    // Works on a copy, so every case differs from the fully allowed player by its own change
    // alone.
    auto with = [&](auto change) {
        MprisPlayer p = all;
        change(p);
        return p;
    };
    // The toggle is judged by what it would do now: a playing player needs can_pause, a paused one
    // can_play. Thus a paused player that cannot pause still accepts it. A player that is not
    // controllable refuses whatever its other flags say.
    const std::vector<Case> cases = {
        {"all allowed, playing: pause", all, MediaAction::play_pause, true},
        {"playing, cannot pause", with([](auto& p) { p.can_pause = false; }), MediaAction::play_pause, false},
        {"paused, cannot play", with([](auto& p) { p.status = "Paused", p.can_play = false; }), MediaAction::play_pause, false},
        {"paused, cannot pause", with([](auto& p) { p.status = "Paused", p.can_pause = false; }), MediaAction::play_pause, true},
        {"cannot go next", with([](auto& p) { p.can_go_next = false; }), MediaAction::next_track, false},
        {"cannot go back", with([](auto& p) { p.can_go_previous = false; }), MediaAction::previous_track, false},
        {"cannot play: no resume", with([](auto& p) { p.can_play = false; }), MediaAction::resume, false},
        {"not controllable", with([](auto& p) { p.can_control = false; }), MediaAction::next_track, false},
        {"not controllable: no resume", with([](auto& p) { p.can_control = false; }), MediaAction::resume, false},
    };
    for (const auto& c : cases) EXPECT_EQ(mpris_accepts(c.player, c.action), c.accepted) << c.what;
    EXPECT_EQ(mpris_method(MediaAction::play_pause), "PlayPause");
    EXPECT_EQ(mpris_method(MediaAction::next_track), "Next");
    EXPECT_EQ(mpris_method(MediaAction::previous_track), "Previous");
    EXPECT_EQ(mpris_method(MediaAction::resume), "Play");
}

TEST(MprisRules, TheSessionBusAddress) {
    EXPECT_EQ(session_bus_address("unix:path=/b", "/run/user/1"), "unix:path=/b");
    // An empty address counts as unset, and the socket is then looked for in the runtime folder.
    // With neither value there is no address at all.
    EXPECT_EQ(session_bus_address("", "/run/user/1"), "unix:path=/run/user/1/bus");
    EXPECT_EQ(session_bus_address(nullptr, "/run/user/1"), "unix:path=/run/user/1/bus");
    EXPECT_EQ(session_bus_address(nullptr, ""), std::nullopt);
    EXPECT_EQ(session_bus_address(nullptr, nullptr), std::nullopt);
}

TEST(MprisSessions, NoSessionBusIsNoSessionSaidOnce) {
    TempFolder folder;
    for (std::optional<std::string> address :
         {std::optional<std::string>{}, std::optional<std::string>("unix:path=" + (folder.path() / "none").string())}) {
        Notes notes;
        auto media = mpris_media_sessions(address, std::nullopt, notes.sink());
        EXPECT_EQ(now(*media), std::nullopt);
        EXPECT_EQ(now(*media), std::nullopt);
        auto command = run_media_command(*media, std::string(mpv_name), MediaAction::next_track);
        ASSERT_TRUE(command) << command.error();
        EXPECT_EQ(*command, std::nullopt);
        // Two readings and a command have failed to find a bus by now, and the note was still
        // given once. None of them counts as an error: the answers are empty, not failures.
        EXPECT_EQ(notes.count("no session bus; no media sessions"), 1u);
        // Without a display there is no key to press.
        EXPECT_EQ(media->press_play_pause_key(), 0u);
    }
}

TEST(MprisSessions, ARealPlayerIsReadAndSteered) {
    Bus bus;
    VELVARY_REQUIRE_DESKTOP(bus.bus, bus.error);
    testing::write_silent_wav(bus.folder.path() / "one.wav", "Song One", "Artist One");
    testing::write_silent_wav(bus.folder.path() / "two.wav", "Song Two", "Artist Two");
    std::string error;
    auto player = testing::start_mpris_player(bus.folder.path(), bus.bus->address(),
                                              {bus.folder.path() / "one.wav", bus.folder.path() / "two.wav"}, &error);
    VELVARY_REQUIRE_DESKTOP(player, error);

    Notes notes;
    auto media = mpris_media_sessions(bus.bus->address(), std::nullopt, notes.sink());
    const std::string source(mpv_name);
    // Polls because the player needs time to act on a command. All four values must match in one
    // and the same reading, so a new title with the old artist does not pass.
    auto reads = [&](std::string title, std::string artist, bool playing) {
        return wait_for([&] {
            return now(*media) == MediaReading{title, artist, source, playing};
        });
    };
    ASSERT_TRUE(reads("Song One", "Artist One", true)) << "no reading of mpv";

    // Three outcomes are kept apart: an error fails the test, no value means that the source has
    // no session, and true or false tells whether the action was accepted.
    auto command = [&](MediaAction action) {
        auto answer = run_media_command(*media, source, action);
        EXPECT_TRUE(answer) << answer.error();
        return answer ? *answer : std::nullopt;
    };
    // Paused, it is still the current session and is shown paused.
    EXPECT_EQ(command(MediaAction::play_pause), true);
    EXPECT_TRUE(reads("Song One", "Artist One", false));
    EXPECT_EQ(command(MediaAction::resume), true);
    EXPECT_TRUE(reads("Song One", "Artist One", true));
    EXPECT_EQ(command(MediaAction::next_track), true);
    EXPECT_TRUE(reads("Song Two", "Artist Two", true));
    EXPECT_EQ(command(MediaAction::previous_track), true);
    EXPECT_TRUE(reads("Song One", "Artist One", true));
    EXPECT_EQ(command(MediaAction::play_pause), true);
    EXPECT_TRUE(reads("Song One", "Artist One", false));
    // No source is named here; the paused player has to be found among the sessions on the bus.
    auto resumed = resume_any_session(*media);
    ASSERT_TRUE(resumed) << resumed.error();
    EXPECT_TRUE(*resumed);
    EXPECT_TRUE(reads("Song One", "Artist One", true));

    // A source no longer on the bus is left alone.
    auto nobody = run_media_command(*media, "org.mpris.MediaPlayer2.gone", MediaAction::next_track);
    ASSERT_TRUE(nobody) << nobody.error();
    // A missing source gives no value rather than false, which would mean that a player was there
    // and refused.
    EXPECT_EQ(*nobody, std::nullopt);
    EXPECT_EQ(notes.count("no session bus"), 0u);
}

TEST(MprisSessions, WhatAPlayerSaysItCannotDoIsNotAsked) {
    Bus bus;
    VELVARY_REQUIRE_DESKTOP(bus.bus, bus.error);
    StubPlayer::Says says;
    says.can_go_next = false;
    says.can_play = false;
    StubPlayer stub(bus.bus->address(), "org.mpris.MediaPlayer2.stub", says);
    ASSERT_TRUE(stub.ok());
    auto media = mpris_media_sessions(bus.bus->address(), std::nullopt);
    const std::string source = "org.mpris.MediaPlayer2.stub";
    // The artists joined, unknown keys and types passed over.
    ASSERT_TRUE(wait_for([&] { return now(*media) == MediaReading{"Stub Song", "Ann, Bo", source, false}; }));

    struct Case {
        MediaAction action;
        bool accepted;
    };
    // The toggle is refused because the stub is paused and cannot play, although can_pause is
    // still true. Previous is the one action its flags allow.
    for (const auto& c : {Case{MediaAction::next_track, false}, Case{MediaAction::resume, false},
                          Case{MediaAction::play_pause, false}, Case{MediaAction::previous_track, true}}) {
        auto answer = run_media_command(*media, source, c.action);
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(*answer, c.accepted) << media_action_name(c.action);
    }
    // The refusals came from reading the flags: had a refused action been sent anyway, the stub
    // would have recorded it here.
    EXPECT_EQ(stub.calls(), std::vector<std::string>{"Previous"});
    auto resumed = resume_any_session(*media);
    ASSERT_TRUE(resumed) << resumed.error();
    // The only player on the bus cannot play, so nothing is resumed. That is a plain false and not
    // an error.
    EXPECT_FALSE(*resumed);
}

// A title of nothing but white space, in any script, is no music: the player
// is on the bus and playing, and still nothing is reported.
TEST(MprisSessions, ABlankTitleIsNeverPlaying) {
    Bus bus;
    VELVARY_REQUIRE_DESKTOP(bus.bus, bus.error);
    struct Case {
        std::string what;
        std::string title;
        bool reported;
    };
    // The last two rows mark the limits of the rule. U+200B does not have the Unicode white space
    // property, so it counts as a title. White space around a word is kept in the reading, not
    // trimmed.
    const std::vector<Case> cases = {
        {"empty", "", false},
        {"ASCII spaces and tabs", " \t \n", false},
        {"no-break space", "\u00a0", false},
        {"em space", "\u2003", false},
        {"ideographic space", "\u3000", false},
        {"narrow no-break and line separator", "\u202f\u2028", false},
        {"all of them", " \u00a0\u2003\u3000\t", false},
        {"a zero-width space is no white space", "\u200b", true},
        {"a word between them, as read", "\u3000Song\u00a0", true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case takes a new bus name, so a player from the case before cannot be mistaken for
        // this one.
        const std::string source = fmt::format("org.mpris.MediaPlayer2.blank{}", n++);
        StubPlayer::Says says;
        says.title = c.title;
        says.status = "Playing";
        StubPlayer player(bus.bus->address(), source, says);
        ASSERT_TRUE(player.ok());
        auto media = mpris_media_sessions(bus.bus->address(), std::nullopt);
        // The player is seen: it is the current session, playing.
        ASSERT_TRUE(wait_for([&] {
            auto manager = media->open();
            if (!manager) return false;
            auto current = (*manager)->current();
            return current && *current && (*current)->source().value_or("") == source &&
                   (*current)->playing().value_or(false);
        }));
        // The player is known to be current and playing by now, so an empty result can only come
        // from its title.
        const std::optional<MediaReading> expected =
            c.reported ? std::optional(MediaReading{c.title, "Ann, Bo", source, true}) : std::nullopt;
        EXPECT_EQ(now(*media), expected);
    }
}

TEST(MprisSessions, TheCurrentSessionIsThePlayingOneElseTheLastSeenPlaying) {
    Bus bus;
    VELVARY_REQUIRE_DESKTOP(bus.bus, bus.error);
    auto media = mpris_media_sessions(bus.bus->address(), std::nullopt);
    // Opens the sessions anew on each call, and answers with a word of its own for a failure and
    // for no session, so a failed comparison shows which of the two it was.
    auto current_source = [&]() -> std::string {
        auto manager = media->open();
        if (!manager) return "error";
        auto current = (*manager)->current();
        if (!current || !*current) return "none";
        return (*current)->source().value_or("error");
    };
    EXPECT_EQ(current_source(), "none");
    // The same media object is used to the end, since the answer depends on what it saw earlier.
    // Player a must have been seen before b is started, or their order of appearance would not be
    // settled.
    StubPlayer a(bus.bus->address(), "org.mpris.MediaPlayer2.a", {});
    ASSERT_TRUE(a.ok());
    EXPECT_TRUE(wait_for([&] { return current_source() == "org.mpris.MediaPlayer2.a"; }));
    StubPlayer b(bus.bus->address(), "org.mpris.MediaPlayer2.b", {});
    ASSERT_TRUE(b.ok());
    // Two paused players: the one that appeared last.
    EXPECT_TRUE(wait_for([&] { return current_source() == "org.mpris.MediaPlayer2.b"; }));
    a.set_status("Playing");
    EXPECT_TRUE(wait_for([&] { return current_source() == "org.mpris.MediaPlayer2.a"; }));
    // Paused again, a stays current: it played after b appeared.
    a.set_status("Paused");
    // Asked twice, because asking must not itself change which session is current.
    EXPECT_EQ(current_source(), "org.mpris.MediaPlayer2.a");
    EXPECT_EQ(current_source(), "org.mpris.MediaPlayer2.a");
    // Now b plays and a is paused, so b takes over at the very next question, without a wait.
    b.set_status("Playing");
    EXPECT_EQ(current_source(), "org.mpris.MediaPlayer2.b");
}

TEST(MediaKey, ThePlayKeyReachesTheFocusedWindowThroughXTest) {
    TempFolder folder;
    std::string error;
    auto desktop = testing::XDesktop::start(folder.path(), false, &error);
    VELVARY_REQUIRE_DESKTOP(desktop, error);
    auto window = testing::OwnWindow::open(desktop->display());
    ASSERT_TRUE(window);
    // There is no window manager to hand out the focus, so the window takes it itself. This must
    // come before the key press, which goes to whichever window has the focus.
    ASSERT_TRUE(window->focus());
    // No bus address is given: pressing the key needs only the display.
    auto media = mpris_media_sessions(std::nullopt, desktop->display());
    EXPECT_EQ(media->press_play_pause_key(), 2u);
    EXPECT_TRUE(window->wait_key_press(0x1008FF14, 5s));
    // A display that cannot be opened gives 0, the same answer as having no display.
    EXPECT_EQ(press_play_pause_key_on(":999"), 0u);
}

}  // namespace
}  // namespace velvary::platform
