#include "velvary/launcher/start_flow.hpp"

#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <cstring>
#include <thread>

#include <sys/signalfd.h>

#include <fmt/format.h>

#include "velvary/common/lobby_list.hpp"
#include "velvary/logging/logging.hpp"
#include "velvary/launcher/browser.hpp"
#include "velvary/launcher/daemon_child.hpp"
#include "velvary/launcher/files.hpp"
#include "velvary/launcher/play_links.hpp"
#include "velvary/launcher/update_cover.hpp"
#include "velvary/launcher/updates.hpp"
#include "velvary/net/trust.hpp"
#include "velvary/platform/child_reaper.hpp"
#include "velvary/platform/environment.hpp"
#include "velvary/platform/fd_wait.hpp"
#include "velvary/platform/instance_lock.hpp"
#include "velvary/platform/read_file.hpp"
#include "velvary/platform/owned_thread.hpp"

namespace velvary::launcher {

namespace json = velvary::json;

std::expected<json::Value, std::string> read_json_value(std::string_view bytes) {
    auto value = json::parse(bytes);
    if (!value) return std::unexpected(value.error().message);
    return std::move(*value);
}

std::optional<std::string> resume_lobby(const json::Value& value) {
    if (!value.is_object()) return std::nullopt;
    const json::Value* lobby = value.find("lobby");
    if (!lobby || !lobby->is_string()) return std::nullopt;
    return lobby->as_string();
}

bool RestartLimit::allow(std::chrono::steady_clock::time_point now) {
    while (!recent_.empty() && now - recent_.front() >= window) recent_.pop_front();
    if (recent_.size() >= max_restarts) return false;
    recent_.push_back(now);
    return true;
}

namespace {

std::string error_text(const std::error_code& ec, const fs::path& path) {
    return fmt::format("{}: {}", path.string(), ec.message());
}

std::optional<std::string> read_file(const fs::path& path) {
    auto bytes = platform::read_whole_file(path);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

bool stop_requested(const Session& session) { return session.stop_requested && session.stop_requested->load(); }

// The thread that takes the blocked termination signals (through a signalfd,
// so that the launcher's way out stops it) and passes each to the daemon.
platform::OwnedThread watch_stop_signals(const sigset_t& signals, std::atomic<bool>& stop,
                                         std::atomic<pid_t>& daemon_pid) {
    const int fd = ::signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
    std::expected<platform::OwnedThread, std::string> started = std::unexpected(std::string(std::strerror(errno)));
    if (fd >= 0) {
        started = platform::OwnedThread::start("stop-signals", [fd, &stop, &daemon_pid](std::stop_token token,
                                                                                       platform::Wakeup&) {
            while (platform::wait_readable(fd, token) == platform::FdWait::readable) {
                signalfd_siginfo info{};
                while (::read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
                    stop = true;
                    if (const pid_t pid = daemon_pid.load(); pid > 0) ::kill(pid, SIGTERM);
                }
            }
            ::close(fd);
        });
    }
    if (started) return std::move(*started);
    // Nobody would take them: the signals end the launcher as they would
    // without the watch.
    if (fd >= 0) ::close(fd);
    logging::warn("could not watch for stop signals", {logging::field("error", started.error())});
    pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
    return {};
}

}  // namespace

std::expected<bool, std::string> run(Session& session, bool restart) {
    const fs::path package_dir = session.executable.parent_path();
    if (package_dir.empty()) return std::unexpected(std::string("No package directory"));

    StartOptions options;
    if (!restart) {
        auto read = read_start_options(session.args);
        if (!read) return std::unexpected(read.error());
        options = std::move(*read);
        session.first_port = options.port;
    } else {
        options.port = session.first_port.value_or(default_port);
    }

    const fs::path package_files[] = {
        daemon_program(package_dir),
        lobby_program(package_dir),
        lobby_folder(package_dir) / "Hallvora.pck",
        package_dir / "catalog" / "games" / "fizz-rally.json",
    };
    for (const auto& file : package_files) {
        std::error_code ec;
        if (!fs::exists(file, ec)) return std::unexpected(fmt::format("Missing package file: {}", file.string()));
    }

    auto data_dir = user_data_dir(session.config);
    if (!data_dir) return std::unexpected(data_dir.error());
    const fs::path& data = *data_dir;
    std::error_code ec;
    fs::create_directories(data, ec);
    if (ec) return std::unexpected(error_text(ec, data));

    auto lock = platform::try_lock_file(data / "launcher.lock");
    if (!lock) return std::unexpected(lock.error().message);
    if (!*lock) {
        if (options.choose_lobby) {
            auto opened = open_host_lobby_page(session.config.web_port);
            if (!opened) return std::unexpected(opened.error());
            return false;
        }
        if (options.game) {
            auto forwarded = forward_play_link(data, *options.game);
            if (!forwarded) return std::unexpected(forwarded.error());
            return false;
        }
        return std::unexpected(std::string("Velvary is already running"));
    }

    if (auto free = ensure_port_free(options.port, restart); !free) return std::unexpected(free.error());

    if (auto apps = applications_dir(session.config)) {
        auto registered = register_link_scheme({session.executable, *apps});
        if (!registered) std::fprintf(stderr, "Velvary links: %s\n", registered.error().c_str());
    } else {
        std::fprintf(stderr, "Velvary links: no applications folder (%s)\n", apps.error().c_str());
    }

    if (options.game) {
        if (auto w = write_file_replacing(data / "onboarding.json", onboarding_text(options.game)); !w) {
            return std::unexpected(w.error());
        }
    } else if (!fs::exists(data / "shelf.json", ec) && !fs::exists(data / "onboarding.json", ec)) {
        if (auto w = write_file_replacing(data / "onboarding.json", onboarding_text(std::nullopt)); !w) {
            return std::unexpected(w.error());
        }
    }
    fs::remove(data / "onboarding-browser.txt", ec);
    if (ec) return std::unexpected(error_text(ec, data / "onboarding-browser.txt"));

    UpdaterState updater = start_update_machinery(data, default_update_support(package_dir, session.config, &session.threads), session.threads);
    updater.package_dir = package_dir;
    updater.restart_args = {std::to_string(options.port)};

    auto lobbies = bundled_lobby_list(package_dir);
    if (!lobbies) return std::unexpected(lobbies.error());
    if (auto w = write_file_replacing(data / "bundled-lobbies.json", write_pretty(*lobbies)); !w) {
        return std::unexpected(w.error());
    }
    json::Value shelf = std::move(*lobbies);
    if (auto merged = load_local_games(shelf, data); !merged) return std::unexpected(merged.error());

    common::LobbyConfig lobby_config{data / "selected-lobby.json", data / "local-games.json",
                                     data / "bundled-lobbies.json"};
    auto lobby = common::selected_lobby(lobby_config);
    if (!lobby) return std::unexpected(std::string("The bundled Hallvora lobby is not runnable"));
    keep_selected_lobby(shelf, lobby->id);
    if (auto w = write_file_replacing(data / "shelf.json", write_pretty(shelf)); !w) return std::unexpected(w.error());

    auto daemon = start_daemon({package_dir, data, options.port, lobby->id, session.config.catalog_feed});
    if (!daemon) return std::unexpected(daemon.error());
    if (session.daemon_pid) session.daemon_pid->store(daemon->child.pid());
    // A signal that came before the pid was published still ends this daemon.
    if (stop_requested(session)) (void)daemon->child.kill(SIGTERM);

    std::optional<platform::ExitStatus> status;
    std::optional<std::string> wait_error;
    {
        BrowserRequestWatcher watcher(data / "onboarding-browser.txt", session.config.web_port);
        // Gone with the daemon: no page opens for a web server that has ended.
        platform::OwnedThread opener =
            options.choose_lobby ? start_host_lobby_opener(session.config.web_port) : platform::OwnedThread{};
        auto waited = daemon->child.wait();
        if (waited) {
            status = *waited;
        } else {
            wait_error = waited.error().message;
        }
        if (session.daemon_pid) session.daemon_pid->store(0);
    }
    auto drained = platform::terminate_job_and_wait(std::move(daemon->job));
    if (!drained) return std::unexpected(drained.error().message);
    if (*drained == platform::DrainOutcome::still_running) {
        return std::unexpected(std::string("Games are still closing; update postponed"));
    }
    if (wait_error) return std::unexpected(*wait_error);

    // Asked to stop: the daemon was told the same, whatever it exits with.
    if (stop_requested(session)) return false;
    if (status->code() != 0) {
        return std::unexpected(fmt::format("The Velvary host stopped unexpectedly. See {}",
                                           (data / "daemon-errors.log").string()));
    }
    const auto paths = update_paths(data);
    if (!fs::exists(paths.resume, ec)) {
        apply_pending_update_on_exit(std::move(updater));
        return false;
    }
    if (!session.restarts.allow(session.now())) return std::unexpected(std::string(too_many_restarts));
    std::optional<std::string> next_lobby;
    if (auto bytes = read_file(paths.resume)) {
        if (auto value = read_json_value(*bytes)) next_lobby = resume_lobby(*value);
    }
    std::string title;
    if (next_lobby) {
        logging::info("restarting into the lobby with the party", {logging::field("lobby", *next_lobby)});
        note_lobby_restart(std::move(updater), *next_lobby);
        title = opening_lobby_title(*next_lobby);
    } else {
        logging::info("restarting with the party");
        // The framework applies the update and starts Velvary again itself,
        // once this launcher has let go of its lock.
        if (apply_update_and_restart(std::move(updater))) {
            session.new_version_pending = true;
            return false;
        }
        title = std::string(restarting_cover_title);
    }
    // Without a cover the restart still goes on.
    CoverStart cover;
    cover.temp_dir = session.config.temp_dir;
    cover.reapers = &session.threads;
    (void)show_update_cover(paths.splash, title, cover);
    return true;
}

int launcher_main(int argc, char** argv) {
    // Before anything starts a thread: the job mode forks without exec.
    if (argc > 1 && std::string_view(argv[1]) == daemon_job_flag) return run_daemon_job(argc, argv);
    // Before any other thread, which must inherit its block of SIGCHLD. The
    // launcher keeps the orphans of what it starts (it is the daemon job's
    // subreaper): the xdg-open of each opened page, among others, is reaped
    // here as it ends, while the daemon's job is still waited for by its
    // own handle.
    auto reaper = platform::ChildReaper::start();
    std::signal(SIGPIPE, SIG_IGN);
    // The one look at the environment: everything below gets its values.
    const LauncherConfig config = read_launcher_config(platform::Environment::of_process());
    logging::init(config.log_filter ? std::optional<std::string_view>(*config.log_filter) : std::nullopt);
    if (!reaper) logging::warn("could not reap the processes handed over", {logging::field("error", reaper.error())});
    net::set_tls_ca_file(config.tls_ca_file);

    if (argc > 1 && std::string_view(argv[1]) == cover_flag) {
        // Without a marker there is nothing to wait for, so no window.
        if (argc > 2) run_update_cover_window(fs::path(argv[2]), argc > 3 ? std::string_view(argv[3]) : default_cover_title);
        return 0;
    }

    // The update framework's own invocations end here; its apply of a
    // pending update at start-up stays off: updates are applied only when
    // the daemon has exited.
    const std::vector<std::string> framework_args(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (platform::run_framework_startup(framework_args,
                                        {[&](std::string_view) { register_links_hook(config); },
                                         [&](std::string_view) { register_links_hook(config); },
                                         [&](std::string_view) { unregister_links_hook(config); }, false})) {
        return 0;
    }

    // Termination signals go to one thread, which passes them to the daemon;
    // the launcher then ends once the daemon and its job are gone.
    sigset_t signals;
    sigemptyset(&signals);
    for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&signals, s);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::atomic<bool> stop{false};
    std::atomic<pid_t> daemon_pid{0};
    platform::OwnedThread signal_watch = watch_stop_signals(signals, stop, daemon_pid);

    Session session;
    session.config = config;
    session.args.assign(argv + (argc > 0 ? 1 : 0), argv + argc);
    session.stop_requested = &stop;
    session.daemon_pid = &daemon_pid;
    auto executable = platform::current_executable();

    std::expected<bool, std::string> again = true;
    if (!executable) {
        again = std::unexpected(executable.error().message);
    } else {
        session.executable = *executable;
        bool restart = false;
        for (;;) {
            again = run(session, restart);
            if (again && !*again && session.new_version_pending) {
                session.new_version_pending = false;
                auto data = user_data_dir(config);
                const auto outcome =
                    data ? start_new_version({session.executable.parent_path(), *data, &daemon_pid, &stop})
                         : NewVersionOutcome::stopped;
                // A new version that did not start: the party goes on here.
                if (outcome == NewVersionOutcome::fell_back) again = true;
            }
            if (!again || !*again) break;
            restart = true;
        }
    }
    if (again) return 0;
    if (auto data = user_data_dir(config)) {
        std::error_code ec;
        fs::remove(update_paths(*data).splash, ec);
    }
    show_fatal_error(again.error(), platform::error_dialog(config.has_display));
    return 1;
}

}  // namespace velvary::launcher
