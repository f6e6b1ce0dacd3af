/*
 * Decides when the host may restart and saves the party before it does, and polls small JSON files
 * for update readiness and onboarding errors. restart_into_update and switch_lobby check their own
 * conditions, then both go through save_party_for_restart, which raises the shutdown flag only
 * once the resume file is written. The pollers return true only when the value to show has
 * changed. What they remember between calls, and the current time, come from the caller.
 */
#include "velvary/daemon/restarts/restarts.hpp"

#include <algorithm>
#include <system_error>

#include "velvary/core/party_carry.hpp"
#include "velvary/logging/logging.hpp"
#include "velvary/platform/read_file.hpp"
#include "velvary/protocol/json.hpp"
#include "velvary/protocol/utf8.hpp"

namespace velvary::daemon {

namespace fs = std::filesystem;
using std::chrono::duration_cast;
using std::chrono::seconds;

namespace {

// The file's object when it can be read and holds at most `limit` bytes.
std::optional<json::Value> read_small_object(const fs::path& file, std::size_t limit) {
    auto text = platform::read_whole_file(file, limit);
    if (!text) return std::nullopt;
    auto value = json::parse(*text);
    // Unreadable text, bad JSON and JSON that is not an object all end as nullopt, so callers
    // cannot tell them apart.
    if (!value || !value->is_object()) return std::nullopt;
    return std::move(*value);
}

}  // namespace

std::optional<std::string> read_update_ready_version(const fs::path& file) {
    auto object = read_small_object(file, max_update_ready_bytes);
    if (!object) return std::nullopt;
    const json::Value* version = object->find("version");
    if (!version || !version->is_string()) return std::nullopt;
    return version->as_string();
}

bool watch_update_readiness(UpdateReadiness& readiness, const std::optional<HandOffPaths>& paths,
                            RestartClock::time_point now) {
    if (!paths) return false;
    // duration_cast drops the fraction, so 4.9 seconds count as 4. The first call has no read_at
    // and reads at once.
    if (readiness.read_at && duration_cast<seconds>(now - *readiness.read_at) < update_file_interval) return false;
    // Set before the read, so a missing or broken file also waits out the interval.
    readiness.read_at = now;
    auto version = read_update_ready_version(paths->update_ready_file);
    // A file that has gone or become unreadable gives nullopt, which differs from a stored
    // version: readiness is then withdrawn and reported as a change.
    if (version == readiness.update_ready) return false;
    logging::info("host update readiness changed", {logging::field("version", version ? *version : "none")});
    readiness.update_ready = std::move(version);
    return true;
}

// With a live session, the host is between games only when the lobby's own executable is in front.
// Both paths are made canonical so that links and relative spellings compare equal; a path that
// cannot be resolved counts as not between games.
bool host_between_games(bool no_live_session, const std::optional<protocol::LaunchSpec>& lobby_spec,
                        const std::optional<fs::path>& foreground_path) {
    if (no_live_session) return true;
    if (!lobby_spec || !foreground_path || foreground_path->empty()) return false;
    std::error_code ec;
    const fs::path lobby = fs::canonical(lobby_spec->command, ec);
    if (ec) return false;
    const fs::path front = fs::canonical(*foreground_path, ec);
    if (ec) return false;
    return lobby == front;
}

// The caller keeps idle_since between calls. The wait starts at the first call where every
// condition holds, and one call where a condition fails starts it over.
bool unattended_update_due(std::optional<RestartClock::time_point>& idle_since, const UnattendedFacts& facts,
                           RestartClock::time_point now) {
    if (!facts.update_ready || !facts.all_players_asleep || !facts.between_games || facts.shutdown) {
        idle_since.reset();
        return false;
    }
    if (!idle_since) idle_since = now;
    return duration_cast<seconds>(now - *idle_since) >= unattended_update_idle;
}

void unattended_update_refused(std::optional<RestartClock::time_point>& idle_since, const std::string& error) {
    logging::warn("unattended update skipped", {logging::field("error", error)});
    // Makes the next attempt wait the full idle time again instead of following at the next check.
    idle_since.reset();
}

std::expected<void, std::string> save_party_for_restart(const std::optional<HandOffPaths>& paths,
                                                        const core::PartyModel& party,
                                                        std::span<const protocol::ActivityEntry> room_log,
                                                        const std::optional<std::string>& next_lobby, bool& shutdown) {
    if (!paths) return std::unexpected(std::string("this host cannot restart itself"));
    protocol::Resume resume;
    resume.party = core::build_party_carry(party);
    // Replaces whatever activity the carry was built with by the room log, so it has to follow
    // build_party_carry.
    resume.party.activity.assign(room_log.begin(), room_log.end());
    resume.lobby = next_lobby;
    if (auto written = write_resume_file(resume, paths->resume_file); !written) {
        // The sender is told; the host reads it here, as other failed restarts.
        logging::warn("restart refused: the party could not be saved", {logging::field("error", written.error().message)});
        return std::unexpected("could not save the party: " + written.error().message);
    }
    // Reached only after a successful write; on each failure above, shutdown keeps its value and
    // the host goes on running.
    shutdown = true;
    return {};
}

std::expected<void, std::string> restart_into_update(const std::optional<HandOffPaths>& paths,
                                                     const std::optional<std::string>& update_ready,
                                                     bool between_games, const core::PartyModel& party,
                                                     std::span<const protocol::ActivityEntry> room_log,
                                                     bool& shutdown) {
    if (!paths) return std::unexpected(std::string("this host cannot update itself"));
    if (!update_ready) return std::unexpected(std::string("no update is ready"));
    if (!between_games) return std::unexpected(std::string("finish the current game before updating"));
    // The empty lobby argument leaves resume.lobby unset: an update does not ask for another
    // lobby.
    auto saved = save_party_for_restart(paths, party, room_log, std::nullopt, shutdown);
    if (!saved) return saved;
    logging::info("restarting into a host update; party saved");
    return {};
}

// Returns the new list only when it differs from the one shown; nullopt means there is nothing to
// send.
std::optional<std::vector<protocol::LobbyChoice>> refresh_lobby_list(
    std::vector<protocol::LobbyChoice> loaded, const std::optional<std::string>& lobby_game,
    const std::vector<protocol::LobbyChoice>& shown) {
    for (auto& choice : loaded) choice.current = lobby_game && choice.id == *lobby_game;
    // A single lobby offers no choice, so it is shown as an empty list. One loaded lobby against
    // an empty shown list therefore gives nullopt.
    if (loaded.size() == 1) loaded.clear();
    if (loaded == shown) return std::nullopt;
    return loaded;
}

std::expected<void, std::string> switch_lobby(const LobbySwitchFacts& facts, const std::string& lobby,
                                              const SaveSelectedLobby& save_selected,
                                              const std::optional<HandOffPaths>& paths,
                                              const core::PartyModel& party,
                                              std::span<const protocol::ActivityEntry> room_log, bool& shutdown) {
    if (!facts.has_lobby_config) return std::unexpected(std::string("this host cannot switch lobbies"));
    auto entry = std::find_if(facts.lobbies.begin(), facts.lobbies.end(),
                              [&](const protocol::LobbyChoice& c) { return c.id == lobby; });
    if (entry == facts.lobbies.end()) return std::unexpected(std::string("that lobby is not installed"));
    // Choosing the current lobby succeeds without saving or restarting, even during a live
    // session.
    if (entry->current) return {};
    if (!facts.no_live_session)
        return std::unexpected(std::string("finish the current game before switching lobbies"));
    // The choice is saved before paths is checked, so a host that cannot restart itself still
    // keeps it; the error text below then says when the lobby will open.
    auto saved_choice = save_selected(lobby);
    if (!saved_choice) return std::unexpected("could not save the lobby: " + saved_choice.error());
    if (*saved_choice == LobbySave::not_installable)
        return std::unexpected(std::string("that lobby is not installed"));
    if (!paths) return std::unexpected(entry->title + " opens the next time you start Velvary");
    auto saved = save_party_for_restart(paths, party, room_log, lobby, shutdown);
    if (!saved) return saved;
    logging::info("restarting into another lobby; party saved", {logging::field("lobby", lobby)});
    return {};
}

std::optional<std::string> read_onboarding_error(const fs::path& file) {
    auto object = read_small_object(file, max_onboarding_bytes);
    if (!object) return std::nullopt;
    const json::Value* complete = object->find("complete");
    const json::Value* game = object->find("game");
    const json::Value* error = object->find("error");
    // Only an explicit complete of false can carry an error; a missing or non-boolean value counts
    // as no error.
    if (!complete || !complete->is_bool() || complete->as_bool()) return std::nullopt;
    if (!game || !game->is_string() || !error || !error->is_string()) return std::nullopt;
    // The text is cut to the character limit here, so the comparisons in poll_onboarding_file work
    // on the shortened form.
    return std::string(protocol::first_chars(error->as_string(), max_onboarding_error_chars));
}

// Returns true when the notice on show has changed. A new error "disk full" gives true, the same
// text at the next poll gives false, and once it is the dismissed text it is hidden and stays
// hidden while the file repeats it.
bool poll_onboarding_file(OnboardingNotice& notice, const fs::path& file) {
    auto error = read_onboarding_error(file);
    if (error) {
        if (error == notice.dismissed_onboarding_error) {
            if (!notice.onboarding_error) return false;
            notice.onboarding_error.reset();
            return true;
        }
        if (error == notice.onboarding_error) return false;
        notice.onboarding_error = std::move(error);
        return true;
    }
    // With no error in the file the dismissal is forgotten, so the same text is shown again if it
    // comes back.
    notice.dismissed_onboarding_error.reset();
    if (!notice.onboarding_error) return false;
    notice.onboarding_error.reset();
    return true;
}

}  // namespace velvary::daemon
