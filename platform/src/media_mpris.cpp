// The host's media sessions as the MPRIS players on the session D-Bus.

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cstring>
#include <cstdint>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "velvary/platform/media_sessions.hpp"
#include "x11.hpp"

namespace velvary::platform {

namespace {

constexpr std::string_view player_prefix = "org.mpris.MediaPlayer2.";
constexpr const char* player_path = "/org/mpris/MediaPlayer2";
constexpr const char* player_interface = "org.mpris.MediaPlayer2.Player";
// A player that does not answer within this is taken as failing; the media
// jobs run on a pool of their own, so a slow player holds up nothing else.
constexpr std::uint64_t call_timeout_us = 1'000'000;

// One connection to the bus for one use of the manager.
class Bus {
public:
    static MediaResult<std::shared_ptr<Bus>> open(const std::string& address) {
        auto bus = std::shared_ptr<Bus>(new Bus());
        int r = sd_bus_new(&bus->bus_);
        if (r >= 0) r = sd_bus_set_address(bus->bus_, address.c_str());
        if (r >= 0) r = sd_bus_set_bus_client(bus->bus_, 1);
        if (r >= 0) r = sd_bus_set_method_call_timeout(bus->bus_, call_timeout_us);
        if (r >= 0) r = sd_bus_start(bus->bus_);
        if (r < 0) return std::unexpected(fmt::format("session bus {}: {}", address, std::strerror(-r)));
        return bus;
    }
    ~Bus() {
        if (bus_ != nullptr) sd_bus_flush_close_unref(bus_);
    }
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    sd_bus* get() const { return bus_; }

private:
    Bus() = default;
    sd_bus* bus_ = nullptr;
};

struct Message {
    sd_bus_message* m = nullptr;
    ~Message() { sd_bus_message_unref(m); }
};

struct CallError {
    sd_bus_error e = SD_BUS_ERROR_NULL;
    ~CallError() { sd_bus_error_free(&e); }
    std::string text(int r) const {
        if (sd_bus_error_is_set(&e)) return fmt::format("{}: {}", e.name, e.message ? e.message : "");
        return std::strerror(-r);
    }
};

MediaResult<std::vector<std::string>> list_players(sd_bus* bus) {
    CallError error;
    Message reply;
    int r = sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "ListNames", &error.e, &reply.m, "");
    if (r < 0) return std::unexpected("ListNames: " + error.text(r));
    char** names = nullptr;
    r = sd_bus_message_read_strv(reply.m, &names);
    if (r < 0) return std::unexpected(fmt::format("ListNames: {}", std::strerror(-r)));
    std::vector<std::string> players;
    for (char** n = names; n != nullptr && *n != nullptr; ++n) {
        std::string_view name(*n);
        if (name.starts_with(player_prefix) && name.size() > player_prefix.size()) players.emplace_back(name);
        std::free(*n);
    }
    std::free(static_cast<void*>(names));
    std::ranges::sort(players);
    return players;
}

// The signature held by the variant at the read position ("" for none).
std::string_view variant_contents(sd_bus_message* m) {
    char type = 0;
    const char* contents = nullptr;
    if (sd_bus_message_peek_type(m, &type, &contents) <= 0 || type != SD_BUS_TYPE_VARIANT || contents == nullptr)
        return {};
    return contents;
}

// Reads a variant that should hold one type; anything else is skipped and
// leaves the target as it was (players are not all exact about types).
int read_string_variant(sd_bus_message* m, std::string& out) {
    if (variant_contents(m) != "s") return sd_bus_message_skip(m, "v");
    const char* s = nullptr;
    int r = sd_bus_message_read(m, "v", "s", &s);
    if (r >= 0 && s != nullptr) out = s;
    return r;
}

int read_bool_variant(sd_bus_message* m, bool& out) {
    if (variant_contents(m) != "b") return sd_bus_message_skip(m, "v");
    int value = 0;
    int r = sd_bus_message_read(m, "v", "b", &value);
    if (r >= 0) out = value != 0;
    return r;
}

// xesam:artist is a list of names; a few players send one plain string.
int read_artist_variant(sd_bus_message* m, std::string& out) {
    if (variant_contents(m) != "as") return read_string_variant(m, out);
    int r = sd_bus_message_enter_container(m, SD_BUS_TYPE_VARIANT, "as");
    if (r < 0) return r;
    char** names = nullptr;
    if ((r = sd_bus_message_read_strv(m, &names)) < 0) return r;
    std::string joined;
    for (char** n = names; n != nullptr && *n != nullptr; ++n) {
        if (!joined.empty()) joined += ", ";
        joined += *n;
        std::free(*n);
    }
    std::free(static_cast<void*>(names));
    out = std::move(joined);
    return sd_bus_message_exit_container(m);
}

int read_metadata_variant(sd_bus_message* m, MprisPlayer& player) {
    if (variant_contents(m) != "a{sv}") return sd_bus_message_skip(m, "v");
    int r = sd_bus_message_enter_container(m, SD_BUS_TYPE_VARIANT, "a{sv}");
    if (r < 0) return r;
    r = sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "{sv}");
    if (r < 0) return r;
    while ((r = sd_bus_message_enter_container(m, SD_BUS_TYPE_DICT_ENTRY, "sv")) > 0) {
        const char* key = nullptr;
        if ((r = sd_bus_message_read_basic(m, SD_BUS_TYPE_STRING, &key)) < 0) return r;
        const std::string_view k(key);
        if (k == "xesam:title") r = read_string_variant(m, player.title);
        else if (k == "xesam:artist") r = read_artist_variant(m, player.artist);
        else r = sd_bus_message_skip(m, "v");
        if (r < 0) return r;
        if ((r = sd_bus_message_exit_container(m)) < 0) return r;
    }
    if (r < 0) return r;
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
    return sd_bus_message_exit_container(m);
}

MediaResult<MprisPlayer> read_player(sd_bus* bus, const std::string& name) {
    CallError error;
    Message reply;
    int r = sd_bus_call_method(bus, name.c_str(), player_path, "org.freedesktop.DBus.Properties", "GetAll",
                               &error.e, &reply.m, "s", player_interface);
    if (r < 0) return std::unexpected(fmt::format("{}: {}", name, error.text(r)));
    MprisPlayer player;
    r = sd_bus_message_enter_container(reply.m, SD_BUS_TYPE_ARRAY, "{sv}");
    while (r >= 0 && (r = sd_bus_message_enter_container(reply.m, SD_BUS_TYPE_DICT_ENTRY, "sv")) > 0) {
        const char* key = nullptr;
        if ((r = sd_bus_message_read_basic(reply.m, SD_BUS_TYPE_STRING, &key)) < 0) break;
        const std::string_view k(key);
        if (k == "Metadata") r = read_metadata_variant(reply.m, player);
        else if (k == "PlaybackStatus") r = read_string_variant(reply.m, player.status);
        else if (k == "CanControl") r = read_bool_variant(reply.m, player.can_control);
        else if (k == "CanPlay") r = read_bool_variant(reply.m, player.can_play);
        else if (k == "CanPause") r = read_bool_variant(reply.m, player.can_pause);
        else if (k == "CanGoNext") r = read_bool_variant(reply.m, player.can_go_next);
        else if (k == "CanGoPrevious") r = read_bool_variant(reply.m, player.can_go_previous);
        else r = sd_bus_message_skip(reply.m, "v");
        if (r < 0) break;
        r = sd_bus_message_exit_container(reply.m);
    }
    if (r < 0) return std::unexpected(fmt::format("{}: unreadable player properties: {}", name, std::strerror(-r)));
    return player;
}

class MprisSession final : public MediaSession {
public:
    MprisSession(std::shared_ptr<Bus> bus, std::string name, MediaResult<MprisPlayer> player)
        : bus_(std::move(bus)), name_(std::move(name)), player_(std::move(player)) {}

    MediaResult<MediaProperties> properties() override {
        if (!player_) return std::unexpected(player_.error());
        return MediaProperties{player_->title, player_->artist};
    }
    MediaResult<std::string> source() override { return name_; }
    MediaResult<bool> playing() override {
        if (!player_) return std::unexpected(player_.error());
        return player_->playing();
    }
    MediaResult<bool> try_action(MediaAction action) override {
        if (!player_) return std::unexpected(player_.error());
        if (!mpris_accepts(*player_, action)) return false;
        CallError error;
        const std::string method(mpris_method(action));
        int r = sd_bus_call_method(bus_->get(), name_.c_str(), player_path, player_interface, method.c_str(),
                                   &error.e, nullptr, "");
        if (r < 0) return std::unexpected(fmt::format("{} {}: {}", name_, method, error.text(r)));
        return true;
    }

private:
    std::shared_ptr<Bus> bus_;
    std::string name_;
    MediaResult<MprisPlayer> player_;
};

struct SeenPlayer {
    std::string name;
    MediaResult<MprisPlayer> player;
    std::uint64_t last_active = 0;
};

class MprisManager final : public MediaManager {
public:
    MprisManager(std::shared_ptr<Bus> bus, std::vector<SeenPlayer> players)
        : bus_(std::move(bus)), players_(std::move(players)) {}

    MediaResult<std::unique_ptr<MediaSession>> current() override {
        if (players_.empty()) return nullptr;
        // The list is most recent first, so the first playing one, else the first.
        auto playing = std::ranges::find_if(players_, [](const SeenPlayer& p) { return p.player && p.player->playing(); });
        const SeenPlayer& pick = playing != players_.end() ? *playing : players_.front();
        return std::make_unique<MprisSession>(bus_, pick.name, pick.player);
    }
    MediaResult<std::vector<std::unique_ptr<MediaSession>>> sessions() override {
        std::vector<std::unique_ptr<MediaSession>> list;
        for (const SeenPlayer& p : players_) list.push_back(std::make_unique<MprisSession>(bus_, p.name, p.player));
        return list;
    }

private:
    std::shared_ptr<Bus> bus_;
    std::vector<SeenPlayer> players_;
};

class NoMprisSessions final : public MediaManager {
public:
    MediaResult<std::unique_ptr<MediaSession>> current() override { return nullptr; }
    MediaResult<std::vector<std::unique_ptr<MediaSession>>> sessions() override {
        return std::vector<std::unique_ptr<MediaSession>>{};
    }
};

class MprisMedia final : public MediaSessions {
public:
    MprisMedia(std::optional<std::string> bus_address, std::optional<std::string> x_display, NoteSink notes)
        : bus_address_(std::move(bus_address)), x_display_(std::move(x_display)), notes_(std::move(notes)) {}

    MediaResult<std::unique_ptr<MediaManager>> open() override {
        if (!bus_address_) {
            no_bus("no session bus address");
            return std::make_unique<NoMprisSessions>();
        }
        auto bus = Bus::open(*bus_address_);
        if (!bus) {
            no_bus(bus.error());
            return std::make_unique<NoMprisSessions>();
        }
        auto names = list_players((*bus)->get());
        if (!names) {
            no_bus(names.error());
            return std::make_unique<NoMprisSessions>();
        }
        std::vector<SeenPlayer> players;
        for (const std::string& name : *names) players.push_back({name, read_player((*bus)->get(), name), 0});
        remember(players);
        return std::make_unique<MprisManager>(std::move(*bus), std::move(players));
    }

    unsigned press_play_pause_key() override {
        if (!x_display_) return 0;
        return press_play_pause_key_on(*x_display_);
    }

private:
    void no_bus(const std::string& why) {
        std::lock_guard lock(mutex_);
        if (said_no_bus_) return;
        said_no_bus_ = true;
        if (notes_) {
            const NoteField field{"error", why};
            notes_("no session bus; no media sessions", std::span(&field, 1));
        }
    }

    // Orders the players most recent first and keeps, across uses, when each
    // was last seen playing (a player that just appeared counts as seen then).
    void remember(std::vector<SeenPlayer>& players) {
        std::lock_guard lock(mutex_);
        std::map<std::string, std::uint64_t> kept;
        for (SeenPlayer& p : players) {
            auto known = last_active_.find(p.name);
            const bool playing = p.player && p.player->playing();
            p.last_active = (known == last_active_.end() || playing) ? ++clock_ : known->second;
            kept.emplace(p.name, p.last_active);
        }
        last_active_ = std::move(kept);
        std::ranges::stable_sort(players, [](const SeenPlayer& a, const SeenPlayer& b) {
            return a.last_active > b.last_active;
        });
    }

    std::optional<std::string> bus_address_;
    std::optional<std::string> x_display_;
    NoteSink notes_;
    std::mutex mutex_;
    bool said_no_bus_ = false;
    std::map<std::string, std::uint64_t> last_active_;
    std::uint64_t clock_ = 0;
};

}  // namespace

std::optional<std::string> session_bus_address(const char* bus_variable, const char* runtime_dir) {
    if (bus_variable != nullptr && *bus_variable != '\0') return std::string(bus_variable);
    if (runtime_dir != nullptr && *runtime_dir != '\0') return fmt::format("unix:path={}/bus", runtime_dir);
    return std::nullopt;
}

std::string_view mpris_method(MediaAction action) {
    switch (action) {
        case MediaAction::play_pause: return "PlayPause";
        case MediaAction::next_track: return "Next";
        case MediaAction::previous_track: return "Previous";
        case MediaAction::resume: return "Play";
    }
    return "PlayPause";
}

bool mpris_accepts(const MprisPlayer& player, MediaAction action) {
    if (!player.can_control) return false;
    switch (action) {
        case MediaAction::play_pause: return player.playing() ? player.can_pause : player.can_play;
        case MediaAction::next_track: return player.can_go_next;
        case MediaAction::previous_track: return player.can_go_previous;
        case MediaAction::resume: return player.can_play;
    }
    return false;
}

std::unique_ptr<MediaSessions> mpris_media_sessions(std::optional<std::string> bus_address,
                                                    std::optional<std::string> x_display, NoteSink notes) {
    return std::make_unique<MprisMedia>(std::move(bus_address), std::move(x_display), std::move(notes));
}

unsigned press_play_pause_key_on(const std::string& x_display) {
    auto display = x11::Display::open(x_display);
    if (!display) return 0;
    return (*display)->press_keysym(x11::keysym_audio_play);
}

}  // namespace velvary::platform
