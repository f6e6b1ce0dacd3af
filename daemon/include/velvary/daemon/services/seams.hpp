#pragma once
// Where the host's companions join the daemon: the player store, the local
// web server, the update and onboarding polls, the focus watch and the
// recovery page. Each is optional: the daemon runs without any of them.

#include <expected>

#include <boost/asio/any_io_executor.hpp>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "velvary/daemon/services/player_store.hpp"
#include "velvary/daemon/connections/overlay_key.hpp"
#include "velvary/local_web/server/web_settings.hpp"
#include "velvary/platform/environment.hpp"
#include "velvary/protocol/json.hpp"
#include "velvary/store/open_store.hpp"

namespace velvary::daemon {

// The player store (VELVARY_STORE, else velvary/store in the user's data
// directory); nothing means the evening runs without saving. Returning
// players' settings and data arrive through updates, on the store's thread.
// `settled` hears, on the store's thread, of every saved-data command committed or given up.
// `environment` is the daemon's copy from start-up.
std::optional<store::OpenedPlayerStore> open_player_store(std::shared_ptr<const platform::Environment> environment,
                                                          std::function<void(store::StoredPlayerState)> updates,
                                                          std::function<void(const store::DataSettled&)> settled = {});

// Starts the local web server for this listen address with the carried
// state and the settings read at start-up.
void start_web_server(const std::string& listen_addr, const OverlayKey& key, std::optional<json::Value> carried_web,
                      local_web::WebSettings settings);
// Ends the web server and joins its threads. Called before the daemon returns:
// left to the end of the process, its threads could still log while the
// logging set-up is being torn down.
void stop_web_server();
// Where the web server's daemon links go once the listener is bound.
void set_web_daemon_addr(const std::string& bound_addr);
// Whether start_web_server started one.
bool web_server_started();
// What the web server carries into the next daemon (profiles, links, the
// room code and the cloud session), as the resume file's `web` value; an
// error when it cannot be written as JSON or no web server was started.
// The error tells only where the text broke, never what it holds.
std::expected<json::Value, std::string> capture_web_state();

// Opens the lobby-recovery page in the browser, as a job on `blocking`:
// the opener waits for the shell it starts, never on the caller's thread.
// A failure is logged there.
void open_recovery_page(const std::optional<std::filesystem::path>& browser_request_file,
                        const boost::asio::any_io_executor& blocking);

}  // namespace velvary::daemon
