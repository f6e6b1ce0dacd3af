#pragma once
// The host's media sessions (what music plays, and steering it), shaped
// after the system media controls of desktop systems: a manager opened for
// each use, a current session and a list of sessions, each read or asked to
// act on its own. On Linux the sessions are the MPRIS players on the session
// D-Bus; a test backend reads sessions from a JSON file. The algorithms over
// the sessions live here too, written once for every backend.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velvary/platform/controllers.hpp"  // NoteSink

namespace velvary::platform {

enum class MediaAction { play_pause, next_track, previous_track, resume };

// "play_pause", "next_track", "previous_track", "resume".
std::string_view media_action_name(MediaAction action);

template <typename T>
using MediaResult = std::expected<T, std::string>;

struct MediaReading {
    std::string title;
    std::string artist;
    std::string source;  // the id of the application that plays
    bool playing = false;

    friend bool operator==(const MediaReading&, const MediaReading&) = default;
};

struct MediaProperties {
    std::string title;
    std::string artist;
};

class MediaSession {
public:
    virtual ~MediaSession() = default;
    virtual MediaResult<MediaProperties> properties() = 0;
    virtual MediaResult<std::string> source() = 0;
    virtual MediaResult<bool> playing() = 0;
    // Whether the application accepted the request.
    virtual MediaResult<bool> try_action(MediaAction action) = 0;
};

// One use of the session manager; closing it ends the use.
class MediaManager {
public:
    virtual ~MediaManager() = default;
    // None when no session is current.
    virtual MediaResult<std::unique_ptr<MediaSession>> current() = 0;
    virtual MediaResult<std::vector<std::unique_ptr<MediaSession>>> sessions() = 0;
};

class MediaSessions {
public:
    virtual ~MediaSessions() = default;
    virtual MediaResult<std::unique_ptr<MediaManager>> open() = 0;
    // Presses the keyboard's play/pause media key; the number of key events
    // the system took (0 when it took none).
    virtual unsigned press_play_pause_key() = 0;
};

// No sessions; the media key cannot be pressed (0 events).
std::unique_ptr<MediaSessions> null_media_sessions();

// Sessions from a JSON file read at every open():
//   {"error": "text"}                       opening fails
//   {"current": 0, "sessions": [SESSION...]} "current" optional (an index)
//   SESSION: {"title": "...", "artist": "...", "source": "...",
//             "playing": true, "accepts": true, "fails": "text"}
// "fails" makes every call on that session fail with the text. A missing
// file is no session at all. Actions and key presses go to `notes` as
// "test media action" (source, action, accepted) and "test media key pressed".
std::unique_ptr<MediaSessions> file_media_sessions(std::filesystem::path file, NoteSink notes = {});

// ---------------------------------------------------------------- MPRIS

// The session bus: DBUS_SESSION_BUS_ADDRESS when set and not empty, else the
// user bus "unix:path=<XDG_RUNTIME_DIR>/bus"; none without either.
std::optional<std::string> session_bus_address(const char* bus_variable, const char* runtime_dir);

// What one MPRIS player says of itself (org.mpris.MediaPlayer2.Player).
struct MprisPlayer {
    std::string title;   // Metadata xesam:title
    std::string artist;  // Metadata xesam:artist, its names joined by ", "
    std::string status;  // PlaybackStatus: "Playing", "Paused" or "Stopped"
    bool can_control = false;
    bool can_play = false;
    bool can_pause = false;
    bool can_go_next = false;
    bool can_go_previous = false;

    bool playing() const { return status == "Playing"; }
};

// The player method an action calls: PlayPause, Next, Previous, or Play for resume.
std::string_view mpris_method(MediaAction action);
// Whether the player takes the action: it must be controllable, and say it
// can play (resume; play_pause while not playing), pause (play_pause while
// playing), go to the next or to the previous track.
bool mpris_accepts(const MprisPlayer& player, MediaAction action);

// The players named org.mpris.MediaPlayer2.* on the bus at `bus_address`,
// the bus name as each session's source. The current session is the one
// playing, else the one seen playing (or appearing) last; the list is in
// that order too. Without a bus address, or when the bus cannot be reached,
// there is no session ("no session bus; no media sessions" goes to `notes`
// once). The play/pause key goes through XTest to `x_display` (0 events
// without one).
std::unique_ptr<MediaSessions> mpris_media_sessions(std::optional<std::string> bus_address,
                                                    std::optional<std::string> x_display, NoteSink notes = {});

// The play/pause media key pressed through XTest on that display: the number
// of key events the server took (2), or 0 without a display, XTest or the key.
unsigned press_play_pause_key_on(const std::string& x_display);

// A session's reading: none when its title is empty or white space.
MediaResult<std::optional<MediaReading>> read_media_session(MediaSession& session);

// What plays now: the current session when it plays, else the first playing
// session of the list, else the current session's (paused) reading, else none.
MediaResult<std::optional<MediaReading>> query_now_playing(MediaSessions& media);

// Sends `action` to the first session whose source is `source`: its answer
// (accepted or not), or none when no session matches.
MediaResult<std::optional<bool>> run_media_command(MediaSessions& media, const std::string& source,
                                                   MediaAction action);

// Asks the current session, then every listed one, to play; whether one accepted.
MediaResult<bool> resume_any_session(MediaSessions& media);

}  // namespace velvary::platform
