#include "velvary/daemon/startup/startup.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <unistd.h>

#include "velvary/catalog/load.hpp"
#include "velvary/installer/catalog_files.hpp"
#include "velvary/daemon/connections/transport.hpp"
#include "velvary/net/listener.hpp"
#include "velvary/net/process_limits.hpp"
#include "velvary/net/trust.hpp"
#include "velvary/daemon/shell/catalog_installs.hpp"
#include "velvary/daemon/games/shelf.hpp"
#include "velvary/daemon/restarts/resume.hpp"
#include "velvary/daemon/services/seams.hpp"
#include "velvary/daemon/config/config.hpp"
#include "velvary/logging/logging.hpp"
#include "velvary/daemon/startup/serve.hpp"
#include "velvary/platform/owned_thread.hpp"

namespace velvary::daemon {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

platform::Result<void> read_start_gate() {
    unsigned char byte = 0;
    for (;;) {
        ssize_t n = ::read(STDIN_FILENO, &byte, 1);
        if (n == 1) break;
        if (n == 0) return std::unexpected(platform::end_of_input("standard input ended before the start signal"));
        if (errno == EINTR) continue;
        return std::unexpected(platform::os_error(errno, "could not read the start signal"));
    }
    if (byte != 0x01) return std::unexpected(platform::other_error("Invalid startup signal"));
    return {};
}

}  // namespace

platform::Result<void> daemon_main(const std::optional<std::string>& listen_arg) {
    DaemonConfig config = read_daemon_config();
    if (config.start_gate) {
        if (auto gate = read_start_gate(); !gate) return gate;
    }
    logging::init(config.log_filter ? std::optional<std::string_view>(*config.log_filter) : std::nullopt,
                  logging::colour_standard_output(config.no_color));
    net::set_tls_ca_file(config.tls_ca_file);
    if (config.install_dir_error) return std::unexpected(platform::other_error(*config.install_dir_error));
    // The party and the game-protocol connections share one thread, so a
    // message, its step and the writes it queues never change threads.
    asio::io_context io{1};
    // Taken from here on, so a stop asked for during start-up still ends
    // the evening the orderly way once the loop runs.
    asio::signal_set stop_signals(io, SIGTERM, SIGINT);
    // Before any thread or connection: silent peers must not use up the
    // descriptors, and large messages must not stay resident once handled.
    if (auto limit = net::raise_descriptor_limit(); !limit) {
        logging::warn("could not raise the open file limit", {logging::field("error", limit.error())});
    }
    net::return_large_buffers_to_system();

    std::string listen_addr = listen_arg.value_or(config.listen_addr.value_or(std::string(default_listen_addr)));

    Shelf shelf;
    if (const auto& library = config.library_file) {
        auto loaded = load_library_file(*library);
        if (!loaded) return std::unexpected(loaded.error());
        shelf = std::move(*loaded);
    } else {
        shelf = build_demo_shelf();
    }
    if (auto catalog = installer::load_catalog(config.catalog_dir, config.published_catalog)) {
        fill_shelf_art_from_catalog(shelf, *catalog);
    }
    // Joined before the runtime stops, so no install thread outlives it.
    auto workers = std::make_shared<InstallWorkers>();
    CatalogInstalls installs = start_catalog_installs(config, shelf, workers);

    const std::optional<GameId> lobby = config.lobby;
    // Copied: the configuration goes to the serve loop, the web hand-back
    // after it still needs the paths.
    const std::optional<HandOffPaths> paths = config.hand_off_paths;
    const bool desktop = config.exit_with_lobby;
    const bool web_started = config.web;
    std::optional<protocol::PartyCarry> carried_party;
    std::optional<json::Value> carried_web;
    if (paths) {
        if (auto resume = read_resume_file(paths->resume_file)) {
            carried_web = std::move(resume->web);
            carried_party = std::move(resume->party);
        }
    }
    OverlayKey overlay_key = config.overlay_key ? *config.overlay_key : OverlayKey::random();
    if (config.web) start_web_server(listen_addr, overlay_key, std::move(carried_web), config.web_settings);
    // On every way out of here, while what its threads log to still stands.
    struct WebServerStop {
        ~WebServerStop() { stop_web_server(); }
    } web_server_stop;

    auto acceptor = net::bind_listener(io, listen_addr);
    if (!acceptor) return std::unexpected(acceptor.error());
    // The web server's daemon links go to the address bound, which differs
    // from the one asked for when that named port 0.
    if (config.web) {
        boost::system::error_code ec;
        if (auto bound = acceptor->local_endpoint(ec); !ec) set_web_daemon_addr(net::endpoint_text(bound));
    }

    ServeOptions options;
    options.shelf = std::move(shelf);
    options.lobby = lobby;
    options.prewarm = std::move(installs.prewarm);
    options.install_task_starter = std::move(installs.starter);
    options.playtest_installer = std::make_shared<WorkerPlaytestInstaller>(workers, config.install_dir);
    options.overlay_key = std::move(overlay_key);
    if (config.exit_with_lobby) {
        if (!lobby) return std::unexpected(platform::other_error("Desktop mode requires a lobby"));
        options.restart = RestartHandOff{paths, std::move(carried_party)};
    }
    options.config = std::move(config);
    options.stop_signals = &stop_signals;

    // What gains from running in parallel (process waits, blocking jobs)
    // runs on a worker per logical processor and posts its result back.
    asio::thread_pool pool(std::max(1u, std::thread::hardware_concurrency()));
    options.background = pool.get_executor();
    options.one_thread = true;

    auto done = asio::co_spawn(io.get_executor(), serve_daemon(std::move(*acceptor), std::move(options)),
                               asio::use_future);
    // The loop's end stops the runtime: the children are reaped as their
    // handles go with it.
    auto stopper = platform::OwnedThread::start("serve-stopper", [&](std::stop_token, platform::Wakeup&) {
        done.wait();
        workers->stop();
        io.stop();
        pool.stop();
    });
    if (!stopper) {
        pool.stop();
        pool.join();
        return std::unexpected(platform::other_error(stopper.error()));
    }
    io.run();
    stopper->join();
    pool.join();
    auto result = done.get();
    // A restart saved the party; the web server's state joins it, so the
    // next daemon keeps the room, its links and its cloud session.
    platform::Result<void> handed{};
    if (result && desktop && web_started && paths) {
        if (web_server_started()) handed = hand_back_web_state(paths->resume_file, capture_web_state);
    }
    if (!result) return result;
    return handed;
}

}  // namespace velvary::daemon
