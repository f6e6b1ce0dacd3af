#include "velvary/launcher/daemon_child.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include "velvary/platform/instance_lock.hpp"
#include "velvary/platform/job.hpp"
#include "velvary/platform/unique_fd.hpp"
#include "velvary/protocol/utf8.hpp"

namespace velvary::launcher {

fs::path daemon_program(const fs::path& package_dir) {
#ifdef _WIN32
    return package_dir / "bin" / "velvary-daemon.exe";
#else
    return package_dir / "bin" / "velvary-daemon";
#endif
}

UpdatePaths update_paths(const fs::path& dir) {
    return {dir / "update-ready.json", dir / "resume.json", dir / "update-splash.flag"};
}

std::vector<EnvChange> daemon_environment(const DaemonStart& start, const std::optional<std::string>& catalog_feed) {
    const auto& data = start.data_dir;
    const auto set = [](std::string name, const fs::path& path) { return EnvChange{std::move(name), path.string()}; };
    const auto text = [](std::string name, std::string value) { return EnvChange{std::move(name), std::move(value)}; };
    const auto removed = [](std::string name) { return EnvChange{std::move(name), std::nullopt}; };
    const auto paths = update_paths(data);
    const bool feed_usable = catalog_feed && protocol::is_valid_utf8(*catalog_feed);
    return {
        text("VELVARY_ADDR", fmt::format("127.0.0.1:{}", start.port)),
        set("VELVARY_LIBRARY", data / "shelf.json"),
        set("VELVARY_CATALOG", start.package_dir / "catalog" / "games"),
        set("VELVARY_INSTALL_DIR", data / "games"),
        set("VELVARY_PUBLISHED_CATALOG", data / "published-catalog.json"),
        text("VELVARY_CATALOG_FEED", feed_usable ? *catalog_feed : std::string(default_catalog_feed)),
        removed("VELVARY_NO_PREWARM"),
        text("VELVARY_EXIT_WITH_LOBBY", "1"),
        text("VELVARY_STARTUP_GATE", "1"),
        text("VELVARY_WEB", "1"),
        text("VELVARY_LOBBY_GAME", start.lobby_id),
        set("VELVARY_LOBBY_CONFIG", data / "selected-lobby.json"),
        set("VELVARY_LOCAL_GAMES", data / "local-games.json"),
        set("VELVARY_BUNDLED_LOBBIES", data / "bundled-lobbies.json"),
        set("VELVARY_ONBOARDING_FILE", data / "onboarding.json"),
        set("VELVARY_BROWSER_REQUEST", data / "onboarding-browser.txt"),
        removed("VELVARY_UPDATE_READY_FILE"),
        removed("VELVARY_RESUME_FILE"),
        removed("VELVARY_UPDATE_SPLASH_FILE"),
        text("VELVARY_LOG", "info"),
        removed("VELVARY"),
        removed("VELVARY_GAME_ID"),
        removed("VELVARY_TOKEN"),
        removed("VELVARY_NO_LOBBY_WATCH"),
        set("VELVARY_UPDATE_READY_FILE", paths.update_ready),
        set("VELVARY_RESUME_FILE", paths.resume),
        set("VELVARY_UPDATE_SPLASH_FILE", paths.splash),
    };
}

namespace {

std::expected<void, std::string> try_bind(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The daemon binds with SO_REUSEADDR; so does the test, or a socket in
    // TIME_WAIT would make a free port look taken. Binding alone finds a
    // listener; listening here would accept, for an instant, a client that
    // came for the daemon and then drop it.
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    std::expected<void, std::string> result;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        result = std::unexpected(fmt::format("127.0.0.1:{}: {}", port, std::strerror(errno)));
    }
    ::close(fd);
    return result;
}

}  // namespace

std::expected<void, std::string> ensure_port_free(std::uint16_t port, bool restart, const PortTiming& timing) {
    const auto deadline = timing.now() + std::chrono::seconds(15);
    for (;;) {
        auto bound = try_bind(port);
        if (bound) return {};
        if (!restart || timing.now() >= deadline) return bound;
        if (timing.pause) {
            timing.pause(std::chrono::milliseconds(250));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
    }
}

void rotate_daemon_logs(const fs::path& data_dir) {
    for (const char* name : {"daemon", "daemon-errors"}) {
        std::error_code ec;
        fs::rename(data_dir / fmt::format("{}.log", name), data_dir / fmt::format("{}.prev.log", name), ec);
    }
}

namespace {

std::expected<int, std::string> create_log(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(fmt::format("{}: {}", path.string(), std::strerror(errno)));
    return fd;
}

// The start report: one line, empty when the daemon started, else the
// error that kept it from starting. A newline in the text would end the
// line early, so it is written as a space.
void write_start_report(int fd, const platform::Result<pid_t>& started) {
    std::string line = started ? std::string() : started.error().message;
    std::replace(line.begin(), line.end(), '\n', ' ');
    line.push_back('\n');
    const char* p = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    ::close(fd);
}

// Reads the start report up to its newline. Only the end of the line
// counts: the keeper process still holds a copy of the writing end while
// the daemon runs, so no end of file comes then.
std::expected<std::string, std::string> read_start_report(int fd) {
    std::string line;
    char c;
    for (;;) {
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(std::string(std::strerror(errno)));
        if (n == 0) return std::unexpected(std::string("the daemon's job ended before it could start the daemon"));
        if (c == '\n') return line;
        line.push_back(c);
    }
}

}  // namespace

int run_daemon_job(int argc, char** argv) {
    if (argc < 4) return 2;
    int report_fd = -1;
    const std::string_view fd_text(argv[2]);
    if (std::from_chars(fd_text.data(), fd_text.data() + fd_text.size(), report_fd).ec != std::errc{} || report_fd < 3) {
        return 2;
    }
    // Not for the daemon: it gets only its standard streams.
    ::fcntl(report_fd, F_SETFD, FD_CLOEXEC);
    platform::SpawnOptions command;
    command.program = argv[3];
    command.args.assign(argv + 4, argv + argc);
    platform::JobOptions options;
    options.pass_termination_signals = true;
    bool logged = false;
    options.on_start = [report_fd, program = argv[3], &logged](const platform::Result<pid_t>& started) {
        // The line goes to daemon-errors.log before the report: the launcher
        // ends this job as soon as it has read an error there.
        if (!started) {
            std::fprintf(stderr, "%s: %s\n", program, started.error().message.c_str());
            std::fflush(stderr);
            logged = true;
        }
        write_start_report(report_fd, started);
    };
    auto status = platform::run_in_job(std::move(command), std::move(options));
    if (!status) {
        if (!logged) std::fprintf(stderr, "%s: %s\n", argv[3], status.error().message.c_str());
        return 127;
    }
    return *status;
}

std::expected<RunningDaemon, std::string> start_daemon(const DaemonStart& start) {
    rotate_daemon_logs(start.data_dir);

    platform::SpawnOptions command;
    auto self = platform::current_executable();
    if (!self) return std::unexpected(self.error().message);
    // The daemon runs below the launcher's job mode (see daemon_job_flag),
    // which starts it with this working directory, environment and streams.
    // The job mode tells over this pipe whether the daemon started, so a
    // daemon program that cannot be run is reported with the system's error
    // before the start byte is written.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(std::string(std::strerror(errno)));
    platform::UniqueFd report_read{report[0]};
    platform::UniqueFd report_write{report[1]};
    const std::string program = daemon_program(start.package_dir).string();
    command.program = self->string();
    command.args = {std::string(daemon_job_flag), std::to_string(report_write.fd), program};
    command.keep_fds = {report_write.fd};
    command.cwd = start.package_dir;
    for (auto& change : daemon_environment(start, start.catalog_feed)) {
        // Later changes of the same name win.
        std::erase_if(command.env, [&](const auto& kv) { return kv.first == change.name; });
        std::erase(command.env_remove, change.name);
        if (change.value) {
            command.env.emplace_back(change.name, std::move(*change.value));
        } else {
            command.env_remove.push_back(change.name);
        }
    }
    command.stdin_stream = platform::Stdio::pipe();
    platform::UniqueFd out, err;
    auto out_fd = create_log(start.data_dir / "daemon.log");
    if (!out_fd) return std::unexpected(out_fd.error());
    out.fd = *out_fd;
    auto err_fd = create_log(start.data_dir / "daemon-errors.log");
    if (!err_fd) return std::unexpected(err_fd.error());
    err.fd = *err_fd;
    command.stdout_stream = platform::Stdio::from_fd(out.fd);
    command.stderr_stream = platform::Stdio::from_fd(err.fd);
    // Its own group is the job; the death signal ends it with the launcher.
    command.new_process_group = true;
    command.parent_death_signal = SIGKILL;

    auto child = platform::spawn(command);
    if (!child) return std::unexpected(fmt::format("{}: {}", program, child.error().message));
    // Only the job mode's copy is left, so its end reads as end of file.
    report_write.reset();
    auto report_line = read_start_report(report_read.fd);
    if (!report_line) return std::unexpected(fmt::format("{}: {}", program, report_line.error()));
    if (!report_line->empty()) return std::unexpected(fmt::format("{}: {}", program, *report_line));

    auto job = platform::attach_kill_on_close_job(*child);
    if (!job) {
        // The child is killed and reaped as its handle goes.
        return std::unexpected(job.error().message);
    }
    RunningDaemon daemon{std::move(*child), std::move(*job)};
    const int pipe = daemon.child.stdin_fd();
    if (pipe < 0) return std::unexpected(std::string("Missing startup pipe"));
    const char start_byte = 0x01;
    ssize_t written;
    do {
        written = ::write(pipe, &start_byte, 1);
    } while (written < 0 && errno == EINTR);
    if (written != 1) return std::unexpected(fmt::format("start byte: {}", std::strerror(errno)));
    daemon.child.close_stdin();
    return daemon;
}

}  // namespace velvary::launcher
