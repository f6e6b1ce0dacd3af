// A stand-in game for tests. It records who it is, says hello to the daemon
// over lines or WebSocket, logs every text it receives and answers "prepare"
// with "ready". Arguments steer it:
//   --ws                   WebSocket framing (default: lines)
//   --role=R               hello role (default game)
//   --game=ID              game id (default VELVARY_GAME_ID)
//   --wrong-token          say hello with a token that is not VELVARY_TOKEN
//   --no-token             say hello without a token
//   --spawn-grandchild     start a child that sleeps until killed
//   --detach-grandchild    the same child, in a session of its own
//   --exit-early=N         exit with N before connecting
//   --hang                 never connect; sleep until killed
//   --no-ready             leave "prepare" unanswered
//   --exit-on=TYPE         leave when a message of that type arrives
//   --exit-code=N          exit code once the conversation is over (default 0)
//   --signal=N             end by signal N instead of exiting
//   --window               open a window on $DISPLAY that names this process
//                          (_NET_WM_PID), recorded as "window N"
// With VELVARY_TEST_FAKE_GAME_DIR set it writes "<id>-<pid>.record" there (lines "pid N",
// "ppid N", "arg A", "env NAME=VALUE", "grandchild N") before anything else,
// and appends each received text as a line to "<id>-<pid>.log". Without
// VELVARY_ADDR it does not connect.

#include <csignal>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <unistd.h>

#include <xcb/xcb.h>

extern char** environ;

namespace {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;

struct Options {
    bool ws = false;
    std::string role = "game";
    std::optional<std::string> game;
    bool wrong_token = false;
    bool no_token = false;
    bool grandchild = false;
    bool detach_grandchild = false;
    std::optional<int> exit_early;
    bool hang = false;
    bool no_ready = false;
    std::optional<std::string> exit_on;
    int exit_code = 0;
    std::optional<int> signal;
    bool window = false;
};

std::optional<std::string> value_of(std::string_view arg, std::string_view name) {
    if (arg.size() > name.size() && arg.substr(0, name.size()) == name && arg[name.size()] == '=') {
        return std::string(arg.substr(name.size() + 1));
    }
    return std::nullopt;
}

Options parse(const std::vector<std::string>& args) {
    Options o;
    for (const auto& arg : args) {
        if (arg == "--ws") o.ws = true;
        else if (arg == "--wrong-token") o.wrong_token = true;
        else if (arg == "--no-token") o.no_token = true;
        else if (arg == "--spawn-grandchild") o.grandchild = true;
        else if (arg == "--detach-grandchild") o.grandchild = o.detach_grandchild = true;
        else if (arg == "--hang") o.hang = true;
        else if (arg == "--no-ready") o.no_ready = true;
        else if (arg == "--window") o.window = true;
        else if (auto v = value_of(arg, "--role")) o.role = *v;
        else if (auto v = value_of(arg, "--game")) o.game = *v;
        else if (auto v = value_of(arg, "--exit-early")) o.exit_early = std::stoi(*v);
        else if (auto v = value_of(arg, "--exit-on")) o.exit_on = *v;
        else if (auto v = value_of(arg, "--exit-code")) o.exit_code = std::stoi(*v);
        else if (auto v = value_of(arg, "--signal")) o.signal = std::stoi(*v);
    }
    return o;
}

std::string env_or(const char* name, std::string fallback) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : fallback;
}

std::string json_string(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
            out += buf;
        } else {
            out.push_back(c);
        }
    }
    return out + "\"";
}

// The value of a string field in a compact JSON text; enough for the
// daemon's messages, whose ids and tags hold no escapes.
std::optional<std::string> string_field(std::string_view text, std::string_view key) {
    std::string needle = "\"" + std::string(key) + "\":\"";
    auto at = text.find(needle);
    if (at == std::string_view::npos) return std::nullopt;
    auto start = at + needle.size();
    auto end = text.find('"', start);
    if (end == std::string_view::npos) return std::nullopt;
    return std::string(text.substr(start, end - start));
}

std::string escape_line(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else out.push_back(c);
    }
    return out;
}

class Recorder {
public:
    explicit Recorder(std::string id) {
        const char* dir = std::getenv("VELVARY_TEST_FAKE_GAME_DIR");
        if (dir == nullptr) return;
        base_ = std::string(dir) + "/" + id + "-" + std::to_string(::getpid());
    }

    void write_record(const std::vector<std::string>& args, std::optional<pid_t> grandchild,
                      std::optional<std::uint32_t> window = std::nullopt) {
        if (base_.empty()) return;
        std::string text = "pid " + std::to_string(::getpid()) + "\nppid " + std::to_string(::getppid()) + "\n";
        for (const auto& a : args) text += "arg " + escape_line(a) + "\n";
        for (char** e = environ; *e != nullptr; ++e) {
            std::string_view entry(*e);
            if (entry.substr(0, 7) == "VELVARY") text += "env " + escape_line(entry) + "\n";
        }
        if (grandchild) text += "grandchild " + std::to_string(*grandchild) + "\n";
        if (window) text += "window " + std::to_string(*window) + "\n";
        // Tests poll for this file: it appears complete or not at all.
        std::string temp = base_ + ".tmp";
        {
            std::ofstream out(temp);
            out << text;
        }
        std::rename(temp.c_str(), (base_ + ".record").c_str());
    }

    void received(std::string_view text) {
        if (base_.empty()) return;
        std::ofstream out(base_ + ".log", std::ios::app);
        out << escape_line(text) << "\n";
    }

private:
    std::string base_;
};

[[noreturn]] void finish(const Options& o) {
    if (o.signal) {
        std::signal(*o.signal, SIG_DFL);
        std::raise(*o.signal);
    }
    std::exit(o.exit_code);
}

[[noreturn]] void sleep_forever() {
    for (;;) ::pause();
}

std::string hello_text(const Options& o) {
    if (o.role == "overlay") return R"({"type":"hello","role":"overlay"})";
    std::string text = R"({"type":"hello","role":)" + json_string(o.role);
    std::string game = o.game.value_or(env_or("VELVARY_GAME_ID", ""));
    if (!game.empty()) text += R"(,"game":)" + json_string(game);
    if (!o.no_token) {
        std::string token = env_or("VELVARY_TOKEN", "");
        if (o.wrong_token) token += "-wrong";
        if (!token.empty()) text += R"(,"token":)" + json_string(token);
    }
    return text + "}";
}

// What to send back for one received text, and whether to go on.
struct Reply {
    std::optional<std::string> text;
    bool keep_going = true;
};

Reply react(const Options& o, Recorder& recorder, std::string_view text) {
    recorder.received(text);
    Reply reply;
    auto type = string_field(text, "type");
    if (type == "prepare" && !o.no_ready) {
        if (auto session = string_field(text, "session")) {
            reply.text = R"({"type":"ready","session":)" + json_string(*session) + "}";
        }
    }
    if (o.exit_on && type == *o.exit_on) reply.keep_going = false;
    return reply;
}

void converse(const Options& o, Recorder& recorder, const std::string& addr) {
    auto colon = addr.rfind(':');
    if (colon == std::string::npos) throw std::runtime_error("VELVARY_ADDR without a port: " + addr);
    std::string host = addr.substr(0, colon);
    std::string port = addr.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    asio::io_context io;
    tcp::resolver resolver(io);
    auto endpoints = resolver.resolve(host, port);
    if (o.ws) {
        websocket::stream<tcp::socket> ws(io);
        asio::connect(ws.next_layer(), endpoints);
        ws.handshake(addr, "/");
        ws.text(true);
        ws.write(asio::buffer(hello_text(o)));
        for (;;) {
            boost::beast::flat_buffer buffer;
            boost::system::error_code ec;
            ws.read(buffer, ec);
            if (ec) return;
            std::string text = boost::beast::buffers_to_string(buffer.data());
            Reply reply = react(o, recorder, text);
            if (reply.text) ws.write(asio::buffer(*reply.text));
            if (!reply.keep_going) {
                ws.close(websocket::close_code::normal, ec);
                return;
            }
        }
    }
    tcp::socket socket(io);
    asio::connect(socket, endpoints);
    asio::write(socket, asio::buffer(hello_text(o) + "\n"));
    std::string pending;
    for (;;) {
        boost::system::error_code ec;
        std::size_t n = asio::read_until(socket, asio::dynamic_buffer(pending), '\n', ec);
        if (ec) return;
        std::string line = pending.substr(0, n - 1);
        pending.erase(0, n);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        Reply reply = react(o, recorder, line);
        if (reply.text) asio::write(socket, asio::buffer(*reply.text + "\n"));
        if (!reply.keep_going) return;
    }
}

// A mapped window that names this process, as a game's own window does; the
// connection stays open for the life of the process.
std::optional<std::uint32_t> open_window() {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c) != 0) return std::nullopt;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t window = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 320, 240, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    const char name[] = "_NET_WM_PID";
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof name - 1, name), nullptr);
    if (atom == nullptr) return std::nullopt;
    const std::uint32_t pid = static_cast<std::uint32_t>(::getpid());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom->atom, XCB_ATOM_CARDINAL, 32, 1, &pid);
    std::free(atom);
    xcb_map_window(c, window);
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    return window;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    Options o = parse(args);
    std::string id = o.game.value_or(env_or("VELVARY_GAME_ID", "fake-game"));
    Recorder recorder(id);

    std::optional<pid_t> grandchild;
    if (o.grandchild) {
        std::fflush(nullptr);
        pid_t pid = ::fork();
        if (pid == 0) {
            if (o.detach_grandchild) ::setsid();
            sleep_forever();
        }
        if (pid > 0) grandchild = pid;
    }
    std::optional<std::uint32_t> window;
    if (o.window) window = open_window();
    recorder.write_record(args, grandchild, window);

    if (o.exit_early) std::exit(*o.exit_early);
    if (o.hang) sleep_forever();
    if (const char* addr = std::getenv("VELVARY_ADDR")) {
        try {
            converse(o, recorder, addr);
        } catch (const std::exception& e) {
            std::cerr << "fake-game: " << e.what() << "\n";
            return 70;
        }
    }
    finish(o);
}
