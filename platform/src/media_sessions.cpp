/*
 * Finds what is playing and sends media actions through a chain: a MediaSessions opens a
 * MediaManager, which hands out MediaSession objects. Two back ends are built here, one with no
 * sessions and one that takes them from a JSON file and reports actions to a note sink. The free
 * functions at the end use only the interfaces, so they run the same over either. Those that take
 * a MediaSessions open it anew on each call and keep nothing between calls. A failure travels as
 * the error text of a MediaResult, while absence is a successful null pointer, empty list or empty
 * optional.
 */
#include "velvary/platform/media_sessions.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "velvary/protocol/json.hpp"
#include "velvary/protocol/white_space.hpp"

namespace velvary::platform {

std::string_view media_action_name(MediaAction action) {
    switch (action) {
        case MediaAction::play_pause: return "play_pause";
        case MediaAction::next_track: return "next_track";
        case MediaAction::previous_track: return "previous_track";
        case MediaAction::resume: return "resume";
    }
    // Reached only when the value matches none of the cases above, such as a number cast to the
    // enum.
    return "play_pause";
}

namespace {

// ---------------------------------------------------------------- null

class NoSessions final : public MediaManager {
public:
    // The null pointer here is a success meaning "no current session"; callers must test the
    // result first and then the pointer.
    MediaResult<std::unique_ptr<MediaSession>> current() override { return nullptr; }
    MediaResult<std::vector<std::unique_ptr<MediaSession>>> sessions() override {
        return std::vector<std::unique_ptr<MediaSession>>{};
    }
};

class NullMedia final : public MediaSessions {
public:
    MediaResult<std::unique_ptr<MediaManager>> open() override { return std::make_unique<NoSessions>(); }
    unsigned press_play_pause_key() override { return 0; }
};

// ---------------------------------------------------------------- file

struct FileSession {
    // Keys missing from the file leave these texts empty.
    std::string title, artist, source;
    bool playing = false;
    // The answer try_action gives; false is a refusal, not an error.
    bool accepts = true;
    // When set, every method of the session fails with this text. Presence is what counts, so an
    // empty text fails too.
    std::optional<std::string> fails;
};

// `current` is an index into `sessions`. read_state lets it through only when it is in range, and
// FileManager relies on that when it indexes without a check.
struct FileState {
    std::optional<std::size_t> current;
    std::vector<FileSession> sessions;
};

// An empty sink is allowed, and the note is then dropped.
void note(const NoteSink& notes, std::string_view message, std::vector<NoteField> fields) {
    if (notes) {
        notes(message, fields);
    }
}

class FileMediaSession final : public MediaSession {
public:
    FileMediaSession(FileSession s, const NoteSink& notes) : s_(std::move(s)), notes_(notes) {}

    MediaResult<MediaProperties> properties() override {
        if (s_.fails) {
            return std::unexpected(*s_.fails);
        }
        return MediaProperties{s_.title, s_.artist};
    }
    MediaResult<std::string> source() override {
        if (s_.fails) {
            return std::unexpected(*s_.fails);
        }
        return s_.source;
    }
    MediaResult<bool> playing() override {
        if (s_.fails) {
            return std::unexpected(*s_.fails);
        }
        return s_.playing;
    }
    // A refused action is noted as well, with accepted "false", but a failing session returns
    // before the note. The action changes no state: `playing` stays as the file gave it.
    MediaResult<bool> try_action(MediaAction action) override {
        if (s_.fails) {
            return std::unexpected(*s_.fails);
        }
        note(notes_, "test media action",
             {{"source", s_.source}, {"action", std::string(media_action_name(action))},
              {"accepted", s_.accepts ? "true" : "false"}});
        return s_.accepts;
    }

private:
    FileSession s_;
    // Refers to the sink held by the FileMedia, passed down through the manager. A session may
    // therefore outlive its manager, but not the FileMedia.
    const NoteSink& notes_;
};

class FileManager final : public MediaManager {
public:
    FileManager(FileState state, const NoteSink& notes) : state_(std::move(state)), notes_(notes) {}

    // Builds a new session from a copy on each call, so the current session and its twin in
    // sessions() are separate objects with equal contents.
    MediaResult<std::unique_ptr<MediaSession>> current() override {
        if (!state_.current) {
            return nullptr;
        }
        return std::make_unique<FileMediaSession>(state_.sessions[*state_.current], notes_);
    }
    MediaResult<std::vector<std::unique_ptr<MediaSession>>> sessions() override {
        std::vector<std::unique_ptr<MediaSession>> list;
        for (const FileSession& s : state_.sessions) {
            list.push_back(std::make_unique<FileMediaSession>(s, notes_));
        }
        return list;
    }

private:
    FileState state_;
    const NoteSink& notes_;
};

// Only a missing key gives the empty string. A key that is present with null is an error, unlike
// `fails` and `current`, where null counts as absent.
MediaResult<std::string> string_field(const json::Value& node, std::string_view key) {
    const json::Value* v = node.find(key);
    if (v == nullptr) {
        return std::string();
    }
    if (!v->is_string()) {
        return std::unexpected(fmt::format("`{}` must be a string", key));
    }
    return v->as_string();
}

MediaResult<bool> bool_field(const json::Value& node, std::string_view key, bool fallback) {
    const json::Value* v = node.find(key);
    if (v == nullptr) {
        return fallback;
    }
    if (!v->is_bool()) {
        return std::unexpected(fmt::format("`{}` must be true or false", key));
    }
    return v->as_bool();
}

MediaResult<FileState> read_state(std::string_view text) {
    auto parsed = json::parse(text);
    if (!parsed) {
        return std::unexpected(parsed.error().text());
    }
    const json::Value& root = *parsed;
    if (!root.is_object()) {
        return std::unexpected(std::string("the media file must hold an object"));
    }
    // Lets a file make open() fail on purpose. Any value under this key counts, even null; a
    // string is used as it stands and anything else as its JSON text, so 5 gives the error "5".
    if (const json::Value* error = root.find("error")) {
        return std::unexpected(error->is_string() ? error->as_string() : json::to_string(*error));
    }
    FileState state;
    if (const json::Value* list = root.find("sessions")) {
        if (!list->is_array()) {
            return std::unexpected(std::string("`sessions` must be a list"));
        }
        for (const json::Value& node : list->as_array()) {
            if (!node.is_object()) {
                return std::unexpected(std::string("a session must be an object"));
            }
            FileSession s;
            for (auto [key, target] : {std::pair{"title", &s.title}, std::pair{"artist", &s.artist},
                                       std::pair{"source", &s.source}}) {
                auto v = string_field(node, key);
                if (!v) {
                    return std::unexpected(v.error());
                }
                *target = std::move(*v);
            }
            auto playing = bool_field(node, "playing", false);
            auto accepts = bool_field(node, "accepts", true);
            // Both fields are read before either is checked; if both are wrong, the error for
            // `playing` is the one reported.
            if (!playing || !accepts) {
                return std::unexpected(!playing ? playing.error() : accepts.error());
            }
            s.playing = *playing;
            s.accepts = *accepts;
            if (const json::Value* fails = node.find("fails"); fails != nullptr && !fails->is_null()) {
                if (!fails->is_string()) {
                    return std::unexpected(std::string("`fails` must be a string"));
                }
                s.fails = fails->as_string();
            }
            state.sessions.push_back(std::move(s));
        }
    }
    // Must come after the sessions are read, since the index is checked against their number. With
    // two sessions 0 and 1 pass and 2 is refused; with none, even 0 is refused. The kind is tested
    // first, so as_u64 is called only on an unsigned integer.
    if (const json::Value* current = root.find("current"); current != nullptr && !current->is_null()) {
        if (current->kind() != json::Kind::unsigned_int || current->as_u64() >= state.sessions.size()) {
            return std::unexpected(std::string("`current` must be the index of a session"));
        }
        state.current = static_cast<std::size_t>(current->as_u64());
    }
    return state;
}

class FileMedia final : public MediaSessions {
public:
    FileMedia(std::filesystem::path file, NoteSink notes) : file_(std::move(file)), notes_(std::move(notes)) {}

    // The file is read again on every call, so an edit shows up at the next open(), while managers
    // already handed out keep their old state.
    MediaResult<std::unique_ptr<MediaManager>> open() override {
        std::ifstream in(file_, std::ios::binary);
        if (!in) {
            // A file that cannot be opened means no sessions rather than an error; one that opens
            // but does not parse is an error.
            return std::make_unique<NoSessions>();
        }
        std::ostringstream text;
        text << in.rdbuf();
        auto state = read_state(text.str());
        if (!state) {
            return std::unexpected(fmt::format("media file {}: {}", file_.string(), state.error()));
        }
        return std::make_unique<FileManager>(std::move(*state), notes_);
    }

    // Only leaves a note and returns a fixed number; the file is not consulted.
    unsigned press_play_pause_key() override {
        note(notes_, "test media key pressed", {});
        return 2;
    }

private:
    std::filesystem::path file_;
    NoteSink notes_;
};

}  // namespace

std::unique_ptr<MediaSessions> null_media_sessions() { return std::make_unique<NullMedia>(); }

std::unique_ptr<MediaSessions> file_media_sessions(std::filesystem::path file, NoteSink notes) {
    return std::make_unique<FileMedia>(std::move(file), std::move(notes));
}

// ---------------------------------------------------------------- algorithms

MediaResult<std::optional<MediaReading>> read_media_session(MediaSession& session) {
    auto properties = session.properties();
    if (!properties) {
        return std::unexpected(properties.error());
    }
    // Blank in any script: no-break and ideographic spaces are as empty as ASCII ones.
    if (protocol::is_blank(properties->title)) {
        // A blank title ends the reading as an empty success before source and state are asked
        // for, so errors from those two cannot surface for such a session.
        return std::optional<MediaReading>{};
    }
    auto source = session.source();
    if (!source) {
        return std::unexpected(source.error());
    }
    auto playing = session.playing();
    if (!playing) {
        return std::unexpected(playing.error());
    }
    return MediaReading{std::move(properties->title), std::move(properties->artist), std::move(*source), *playing};
}

// A playing current session wins, then the first playing one in the list, then the current one
// even though it is paused. With A current and paused and B playing, the answer is B; once B
// pauses too, it is A. Without a current session, paused ones give an empty result.
MediaResult<std::optional<MediaReading>> query_now_playing(MediaSessions& media) {
    auto manager = media.open();
    if (!manager) {
        return std::unexpected(manager.error());
    }
    std::optional<MediaReading> current_reading;
    // Errors from current() or from reading that session are passed over, and the search goes on
    // with the list.
    if (auto current = (*manager)->current(); current && *current) {
        if (auto reading = read_media_session(**current); reading && *reading) {
            if ((*reading)->playing) {
                return *reading;
            }
            current_reading = std::move(*reading);
        }
    }
    auto sessions = (*manager)->sessions();
    // Failing to list the sessions fails the whole query, even if a paused current reading is
    // already in hand.
    if (!sessions) {
        return std::unexpected(sessions.error());
    }
    for (auto& session : *sessions) {
        // A session that cannot be read is skipped, so one broken player does not hide another
        // that is playing.
        if (auto reading = read_media_session(*session); reading && *reading && (*reading)->playing) {
            return *reading;
        }
    }
    return current_reading;
}

// The result has three successful forms: empty when no session has this source, false when the
// session refused, true when it accepted. Only the first match is asked, so later sessions with
// the same source get nothing.
MediaResult<std::optional<bool>> run_media_command(MediaSessions& media, const std::string& source,
                                                   MediaAction action) {
    auto manager = media.open();
    if (!manager) {
        return std::unexpected(manager.error());
    }
    auto sessions = (*manager)->sessions();
    if (!sessions) {
        return std::unexpected(sessions.error());
    }
    for (auto& session : *sessions) {
        auto id = session->source();
        if (!id) {
            // Unlike in query_now_playing, an unreadable session ends the search here, even if a
            // later one would match.
            return std::unexpected(id.error());
        }
        if (*id == source) {
            auto accepted = session->try_action(action);
            if (!accepted) {
                return std::unexpected(accepted.error());
            }
            return std::optional<bool>(*accepted);
        }
    }
    return std::optional<bool>{};
}

// Asks the current session first, then the list in order, and stops at the first that accepts. The
// list may hold the current session again: with two sessions and `current` 1, the file back end
// gives the order 1, 0, 1.
MediaResult<bool> resume_any_session(MediaSessions& media) {
    auto manager = media.open();
    if (!manager) {
        return std::unexpected(manager.error());
    }
    std::vector<std::unique_ptr<MediaSession>> candidates;
    if (auto current = (*manager)->current(); current && *current) {
        candidates.push_back(std::move(*current));
    }
    auto sessions = (*manager)->sessions();
    if (!sessions) {
        return std::unexpected(sessions.error());
    }
    for (auto& session : *sessions) {
        candidates.push_back(std::move(session));
    }
    for (auto& candidate : candidates) {
        auto accepted = candidate->try_action(MediaAction::resume);
        if (!accepted) {
            // An error stops the round at once, whereas a refusal moves on to the next candidate.
            // False therefore means that all refused or that there were none.
            return std::unexpected(accepted.error());
        }
        if (*accepted) {
            return true;
        }
    }
    return false;
}

}  // namespace velvary::platform
