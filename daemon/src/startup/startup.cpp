#include "velvary/daemon/startup/startup.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include <unistd.h>

#include "velvary/catalog/load.hpp"
#include "velvary/daemon/connections/transport.hpp"
#include "velvary/net/listener.hpp"
#include "velvary/net/process_limits.hpp"
#include "velvary/daemon/games/shelf.hpp"
#include "velvary/daemon/restarts/resume.hpp"
#include "velvary/daemon/services/seams.hpp"
#include "velvary/daemon/shell/logging.hpp"
#include "velvary/daemon/startup/serve.hpp"

namespace velvary::daemon {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// A variable read as text: unset when missing or not valid UTF-8.
std::optional<std::string> env_text(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

bool env_present(const char* name) { return std::getenv(name) != nullptr; }

std::expected<void, std::string> read_start_gate() {
    unsigned char byte = 0;
    for (;;) {
        ssize_t n = ::read(STDIN_FILENO, &byte, 1);
        if (n == 1) break;
        if (n == 0) return std::unexpected(std::string("end of input before the start signal"));
        if (errno == EINTR) continue;
        return std::unexpected(fmt::format("could not read the start signal: {}", std::strerror(errno)));
    }
    if (byte != 0x01) return std::unexpected(std::string("Invalid startup signal"));
    return {};
}

}  // namespace

std::expected<void, std::string> daemon_main(const std::optional<std::string>& listen_arg) {
    if (env_present("VELVARY_STARTUP_GATE")) {
        if (auto gate = read_start_gate(); !gate) return gate;
    }
    auto filter = env_text("VELVARY_LOG");
    logging::init(filter ? std::optional<std::string_view>(*filter) : std::nullopt);
    // Before any thread or connection: silent peers must not use up the
    // descriptors, and large messages must not stay resident once handled.
    if (auto limit = net::raise_descriptor_limit(); !limit) {
        logging::warn("could not raise the open file limit", {logging::field("error", limit.error())});
    }
    net::return_large_buffers_to_system();

    std::string listen_addr = listen_arg.value_or(env_text("VELVARY_ADDR").value_or(std::string(default_listen_addr)));

    Shelf shelf;
    if (auto library = env_text("VELVARY_LIBRARY")) {
        auto loaded = load_library_file(*library);
        if (!loaded) return std::unexpected(loaded.error());
        shelf = std::move(*loaded);
    } else {
        shelf = build_demo_shelf();
    }
    if (auto catalog = catalog::load_published_catalog(catalog::resolve_catalog_dir())) {
        fill_shelf_art_from_catalog(shelf, *catalog);
    }
    // Installed catalogue games and prewarming come with the installer; until
    // then the serve loop gets neither a prewarm handle nor install news.
    std::optional<PrewarmHandle> prewarm;

    std::optional<GameId> lobby;
    if (!env_present("VELVARY_NO_LOBBY_WATCH")) lobby = env_text("VELVARY_LOBBY_GAME").value_or("lobby");

    auto paths = update_hand_off_paths();
    std::optional<protocol::PartyCarry> carried_party;
    std::optional<json::Value> carried_web;
    if (paths) {
        if (auto resume = read_resume_file(paths->resume_file)) {
            carried_web = std::move(resume->web);
            carried_party = std::move(resume->party);
        }
    }
    OverlayKey overlay_key = OverlayKey::for_this_run();
    if (env_present("VELVARY_WEB")) start_web_server(listen_addr, overlay_key, std::move(carried_web));

    asio::io_context io;
    auto acceptor = net::bind_listener(io, listen_addr);
    if (!acceptor) return std::unexpected(acceptor.error());

    ServeOptions options;
    options.shelf = std::move(shelf);
    options.lobby = lobby;
    options.prewarm = prewarm;
    options.overlay_key = std::move(overlay_key);
    if (env_present("VELVARY_EXIT_WITH_LOBBY")) {
        if (!lobby) return std::unexpected(std::string("Desktop mode requires a lobby"));
        options.restart = RestartHandOff{paths, std::move(carried_party)};
    }

    auto strand = asio::make_strand(io.get_executor());
    auto done = asio::co_spawn(strand, serve_daemon(std::move(*acceptor), std::move(options)), asio::use_future);
    unsigned count = std::max(2u, std::thread::hardware_concurrency());
    std::vector<std::thread> threads;
    for (unsigned i = 1; i < count; ++i) threads.emplace_back([&io] { io.run(); });
    // The loop's end stops the runtime: the children are reaped as their
    // handles go with it.
    std::thread stopper([&] {
        done.wait();
        io.stop();
    });
    io.run();
    stopper.join();
    for (auto& t : threads) t.join();
    auto result = done.get();
    if (!result) return result;
    return {};
}

}  // namespace velvary::daemon
