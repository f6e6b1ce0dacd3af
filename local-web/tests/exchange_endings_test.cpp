// How every exchange of the web server with the daemon ends, through the
// server as the daemon starts it (its start function, its settings record,
// its own runtime) against a scripted daemon on 127.0.0.1: one row per
// exchange, one column per way the daemon's side can end it. Each cell runs
// on a server and a daemon of its own; the cells run side by side, so the
// table takes about as long as its longest wait.

#include "http_test_client.hpp"
#include "room_script_daemon.hpp"

#include "velvary/local_web/server/onboarding.hpp"
#include "velvary/local_web/server/server.hpp"
#include "velvary/local_web/server/web_settings.hpp"
#include "velvary/platform/environment.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <semaphore>
#include <string>
#include <vector>

namespace velvary::local_web {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using testing::ScriptConnection;
using testing::ScriptDaemon;

const protocol::PlayerId ann = json::Uuid::parse("00000000-0000-4000-8000-00000000000a").value();
const protocol::PlayerId bo = json::Uuid::parse("00000000-0000-4000-8000-00000000000b").value();
const json::Uuid active_id = json::Uuid::parse("00000000-0000-4000-8000-0000000000a1").value();
const json::Uuid warm_id = json::Uuid::parse("00000000-0000-4000-8000-0000000000b2").value();

protocol::GameMeta shelf_game(std::string id, std::string title) {
    protocol::GameMeta game;
    game.id = std::move(id);
    game.title = std::move(title);
    return game;
}

// Bo on seat 0 and Ann on seat 1; "tanks" played with one action, "quiz"
// warm, "golf" connected and free to pick; the queue is tanks (current)
// then quiz (the players' one pick).
protocol::PartySnapshot table_party() {
    protocol::PartySnapshot party;
    protocol::Player a;
    a.id = ann;
    a.name = "Ann";
    a.avatar = "fox";
    a.skin_color = "#123456";
    protocol::Player b;
    b.id = bo;
    b.name = "Bo";
    party.players = {a, b};
    party.seats = {protocol::Seat{0, protocol::SeatOccupant{protocol::SeatLocal{bo}}, std::nullopt},
                   protocol::Seat{1, protocol::SeatOccupant{protocol::SeatLocal{ann}}, std::nullopt}};
    protocol::SessionInfo active;
    active.id = active_id;
    active.game = "tanks";
    active.phase = protocol::SessionPhase::running;
    party.active_session = active;
    protocol::SessionInfo warm;
    warm.id = warm_id;
    warm.game = "quiz";
    party.warm_session = warm;
    party.connected_games = {"tanks", "quiz", "golf"};
    party.library = {shelf_game("tanks", "Tanks"), shelf_game("quiz", "Quiz"), shelf_game("golf", "Golf")};
    party.actions = {protocol::GameActions{"tanks", {protocol::GameAction{"restart", "Restart", std::nullopt, true}}}};
    party.activity = {protocol::ActivityEntry{7, 100, protocol::ActivityKind::joined, "Ann joined", std::nullopt}};
    party.playlist.entries = {{"tanks", "Tanks"}, {"quiz", "Quiz"}};
    party.playlist.current = 0;
    party.playlist.queued = 1;
    return party;
}

std::string party_state(const protocol::PartySnapshot& party) {
    return protocol::server_message_to_json(protocol::server::PartyState{party});
}

std::optional<json::Value> parsed(const std::string& text) {
    auto value = json::parse(text);
    if (!value || !value->is_object()) return std::nullopt;
    return std::move(*value);
}

std::string member(const std::string& text, std::string_view key) {
    auto value = parsed(text);
    const json::Value* found = value ? value->find(key) : nullptr;
    return found && found->is_string() ? found->as_string() : std::string{};
}

enum class Ending { confirmed, refused, others_refusal, no_welcome, ping, pong, binary, unreadable, closed };
constexpr std::array endings{Ending::confirmed, Ending::refused, Ending::others_refusal,
                             Ending::no_welcome, Ending::ping,    Ending::pong,
                             Ending::binary,     Ending::unreadable, Ending::closed};

std::string_view name_of(Ending e) {
    switch (e) {
        case Ending::confirmed: return "own confirmation";
        case Ending::refused: return "own refusal";
        case Ending::others_refusal: return "another request's refusal meanwhile";
        case Ending::no_welcome: return "no welcome";
        case Ending::ping: return "a ping";
        case Ending::pong: return "a pong nobody asked for";
        case Ending::binary: return "a binary frame";
        case Ending::unreadable: return "unreadable text";
        case Ending::closed: return "a close";
    }
    return "";
}

// When the answer comes: at once, on the daemon's frame; or once one of the
// server's own waits has run out, the welcome's 2 s or the exchange's own
// limit (never sooner; later only by the machine's load).
struct When {
    milliseconds wait;  // zero: at once
};
constexpr When at_once{milliseconds(0)};
constexpr When after_welcome_wait{milliseconds(2000)};
constexpr When after_4s{milliseconds(4000)};
constexpr When after_5s{milliseconds(5000)};
constexpr When after_6s{milliseconds(6000)};
constexpr When after_10s{milliseconds(10000)};

struct Expect {
    unsigned status;
    std::string body;
    When when;
};

// The refusal the daemon sends the exchange itself, and the one it sends the
// other request (Bo's press) on that request's own link.
constexpr std::string_view own_refusal = "Not now";
constexpr std::string_view others_refusal = "Bo cannot press that";

struct Row {
    std::string name;
    std::string target;
    // The body; "{ticket}" is replaced by the cell's onboarding ticket.
    std::string body;
    // The daemon answers once this message has come on a link (for the
    // guest name, the last of its four).
    std::string answers;
    // What confirms it, given every text this link has sent so far.
    std::function<std::vector<std::string>(const std::vector<std::string>& sent)> confirm;
    std::array<Expect, endings.size()> expect;
};

const std::string queue_view =
    R"({"playlist":{"entries":[{"game":"tanks","title":"Tanks"},{"game":"quiz","title":"Quiz"},{"game":"golf","title":"Golf"}],)"
    R"("current":0,"queued":2},"playing":"tanks","next":"quiz"})";
const std::string moved_view =
    R"({"playlist":{"entries":[{"game":"quiz","title":"Quiz"},{"game":"tanks","title":"Tanks"}],"current":1,"queued":0},)"
    R"("playing":"tanks","next":"quiz"})";
const std::string welcome_view =
    R"({"playlist":{"entries":[{"game":"tanks","title":"Tanks"},{"game":"quiz","title":"Quiz"}],"current":0,"queued":1},)"
    R"("playing":"tanks","next":"quiz"})";

std::vector<Row> table() {
    const std::string host_disconnected = R"({"error":"Host disconnected"})";
    const std::string before_confirming = R"({"error":"Host disconnected before confirming settings"})";
    const std::string refused_text = fmt::format(R"({{"error":"{}"}})", own_refusal);
    auto warming = [](std::string game, std::string title) {
        return [game, title](const std::vector<std::string>&) {
            auto party = table_party();
            party.warming = protocol::PlaylistEntry{game, title};
            return std::vector<std::string>{party_state(party)};
        };
    };
    std::vector<Row> rows;
    rows.push_back(Row{
        "queue",
        "/api/playlist/queue",
        R"({"profile":"p-ann","game":"golf"})",
        "queue_game",
        [](const std::vector<std::string>&) {
            auto party = table_party();
            party.playlist.entries.push_back({"golf", "Golf"});
            party.playlist.queued = 2;
            return std::vector<std::string>{party_state(party)};
        },
        {Expect{200, queue_view, at_once}, Expect{409, "", at_once}, Expect{200, queue_view, at_once},
         Expect{504, "", after_welcome_wait}, Expect{504, "", after_4s}, Expect{504, "", after_4s},
         Expect{504, "", after_4s}, Expect{504, "", after_4s}, Expect{502, "", at_once}},
    });
    rows.push_back(Row{
        "move",
        "/api/playlist",
        R"({"expected":{"entries":[{"game":"tanks","title":"Tanks"},{"game":"quiz","title":"Quiz"}],"current":0,"queued":1},"from":0,"to":1})",
        "move_playlist_entry",
        [](const std::vector<std::string>&) {
            auto party = table_party();
            party.playlist.entries = {{"quiz", "Quiz"}, {"tanks", "Tanks"}};
            party.playlist.current = 1;
            party.playlist.queued = 0;
            return std::vector<std::string>{party_state(party)};
        },
        {Expect{200, moved_view, at_once}, Expect{409, "", at_once}, Expect{200, moved_view, at_once},
         Expect{504, "", after_welcome_wait}, Expect{504, "", after_6s}, Expect{504, "", after_6s},
         Expect{504, "", after_6s}, Expect{502, "", at_once}, Expect{502, "", at_once}},
    });
    rows.push_back(Row{
        "press",
        "/api/actions",
        R"({"profile":"p-ann","game":"tanks","key":"restart"})",
        "trigger_action",
        [](const std::vector<std::string>&) {
            auto party = table_party();
            party.activity.push_back(protocol::ActivityEntry{8, 101, protocol::ActivityKind::action, "Restart", "tanks"});
            return std::vector<std::string>{party_state(party)};
        },
        {Expect{200, R"({"ok":true})", at_once}, Expect{409, refused_text, at_once}, Expect{200, R"({"ok":true})", at_once},
         Expect{504, "", after_welcome_wait}, Expect{504, "", after_4s}, Expect{504, "", after_4s},
         Expect{504, "", after_4s}, Expect{504, "", after_4s}, Expect{409, host_disconnected, at_once}},
    });
    rows.push_back(Row{
        "player setting",
        "/api/player-settings",
        // A game with no session: the confirmed change shows as null.
        R"({"profile":"p-ann","game":"golf","key":"speed","value":5})",
        "set_player_setting",
        [](const std::vector<std::string>&) {
            auto party = table_party();
            protocol::GameSettings settings;
            settings.game = "golf";
            settings.players[ann]["speed"] = std::int64_t{5};
            party.settings = {settings};
            return std::vector<std::string>{party_state(party)};
        },
        {Expect{200, "null", at_once}, Expect{409, refused_text, at_once}, Expect{200, "null", at_once},
         Expect{504, "", after_welcome_wait}, Expect{504, "", after_6s}, Expect{504, "", after_6s},
         Expect{504, "", after_6s}, Expect{504, "", after_6s}, Expect{409, host_disconnected, at_once}},
    });
    rows.push_back(Row{
        "settings relay",
        "/api/settings",
        fmt::format(R"({{"profile":"p-ann","command":{{"action":"set","instance":"{}","expected_revision":4,"values":{{"rounds":5}}}}}})",
                    warm_id.to_string()),
        "control_settings",
        [](const std::vector<std::string>&) {
            return std::vector<std::string>{
                protocol::server_message_to_json(protocol::server::SettingsAccepted{"quiz", warm_id, 5})};
        },
        {Expect{200, "null", at_once}, Expect{409, refused_text, at_once}, Expect{200, "null", at_once},
         Expect{504, "", after_welcome_wait}, Expect{409, before_confirming, at_once},
         Expect{409, before_confirming, at_once}, Expect{409, before_confirming, at_once},
         Expect{409, R"({"error":"Host confirmation timed out"})", after_6s}, Expect{409, before_confirming, at_once}},
    });
    rows.push_back(Row{
        "selection",
        "/api/playlist/next",
        R"({"profile":"p-ann","game":"golf","start":false})",
        "queue_next",
        warming("golf", "Golf"),
        {Expect{200, welcome_view, at_once}, Expect{409, "", at_once}, Expect{200, welcome_view, at_once},
         Expect{504, "", after_welcome_wait}, Expect{409, "", after_6s}, Expect{409, "", after_6s},
         Expect{409, "", after_6s}, Expect{409, "", after_6s}, Expect{409, "", at_once}},
    });
    rows.push_back(Row{
        "guest-name unlink",
        "/api/player-links/" + ann.to_string() + "/unlink",
        "",
        "set_player_skin_color",
        [](const std::vector<std::string>& sent) {
            std::string name;
            for (const auto& text : sent) {
                if (member(text, "type") == "rename_player") name = member(text, "name");
            }
            auto party = table_party();
            party.players[0].name = name;
            party.players[0].avatar = "";
            party.players[0].skin_color = "#f5e9be";
            return std::vector<std::string>{party_state(party)};
        },
        {Expect{204, "", at_once}, Expect{502, "", after_4s}, Expect{204, "", at_once},
         Expect{502, "", after_welcome_wait}, Expect{502, "", at_once}, Expect{502, "", at_once},
         Expect{502, "", at_once}, Expect{502, "", after_4s}, Expect{502, "", at_once}},
    });
    rows.push_back(Row{
        "recovery",
        "/api/host/recovery",
        R"({"action":"retry"})",
        "retry_lobby",
        [](const std::vector<std::string>&) { return std::vector<std::string>{party_state(table_party())}; },
        {Expect{204, "", at_once}, Expect{409, "", at_once}, Expect{204, "", at_once},
         Expect{504, "", after_welcome_wait}, Expect{504, "", after_5s}, Expect{504, "", after_5s},
         Expect{504, "", after_5s}, Expect{504, "", after_5s}, Expect{502, "", at_once}},
    });
    rows.push_back(Row{
        "onboarding claim",
        "/api/onboarding",
        R"({"ticket":"{ticket}","game":"golf"})",
        "queue_next",
        warming("golf", "Golf"),
        {Expect{200, R"({"accepted":true})", at_once}, Expect{409, "", at_once}, Expect{200, R"({"accepted":true})", at_once},
         Expect{504, "", after_welcome_wait}, Expect{504, "", after_10s}, Expect{504, "", after_10s},
         Expect{504, "", after_10s}, Expect{502, "", at_once}, Expect{502, "", at_once}},
    });
    rows.push_back(Row{
        "development next",
        "/api/dev-catalog/next",
        R"({"profile":"p-ann","game":"golf","request_id":"r1"})",
        "queue_next",
        [](const std::vector<std::string>&) {
            auto party = table_party();
            party.playlist.entries = {{"tanks", "Tanks"}, {"golf", "Golf"}, {"quiz", "Quiz"}};
            party.playlist.queued = 1;
            return std::vector<std::string>{party_state(party)};
        },
        {Expect{200, R"({"selection":null})", at_once}, Expect{409, "", at_once}, Expect{200, R"({"selection":null})", at_once},
         Expect{504, "", after_welcome_wait}, Expect{409, "", after_6s}, Expect{409, "", after_6s},
         Expect{409, "", after_6s}, Expect{409, "", after_6s}, Expect{409, "", at_once}},
    });
    return rows;
}

// The row's own limit: its longest wait (the other one is the welcome's).
milliseconds row_limit(const Row& row) {
    return std::ranges::max(row.expect, {}, [](const Expect& e) { return e.when.wait; }).when.wait;
}

// The other request of the "meanwhile" column: Bo's press, which the daemon
// refuses on Bo's own link while the row's exchange waits.
constexpr std::string_view bo_press = R"({"profile":"p-bo","game":"tanks","key":"other"})";

// What a cell's daemon shares with the cell: the two steps of the
// "meanwhile" column, and when the daemon first decided how the cell ends.
struct Meanwhile {
    std::mutex lock;
    std::condition_variable changed;
    bool waiting = false;  // the row's exchange waits for its answer
    bool refused = false;  // Bo's press has had its refusal
    // When the daemon sent the frame that ends the cell or, for the waits,
    // saw what starts the wait: the row's message, or the hello for the
    // welcome. The answer cannot have begun sooner, so the time from here
    // leaves out the load that slowed the link's opening. Counted from the
    // exchange's start on only: the server's standing link (the phone-screen
    // relay) says its hello from the server's start on, and one of its later
    // hellos taken for the exchange's only makes the time longer.
    std::optional<Clock::time_point> acted;
    std::optional<Clock::time_point> started;

    void start(Clock::time_point at) {
        std::lock_guard guard(lock);
        started = at;
    }
    void act() {
        std::lock_guard guard(lock);
        if (started && !acted) acted = Clock::now();
    }

    void set(bool Meanwhile::*flag) {
        {
            std::lock_guard guard(lock);
            this->*flag = true;
        }
        changed.notify_all();
    }
    bool await(bool Meanwhile::*flag) {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(8), [&] { return this->*flag; });
    }
};

// Holds the link open, reading, until the web server lets it go.
void hold(ScriptConnection& link) {
    while (link.read()) {
    }
}

void answer(const Row& row, Ending ending, Meanwhile& meanwhile, ScriptConnection& link) {
    if (ending == Ending::no_welcome) {
        meanwhile.act();
        return hold(link);
    }
    std::vector<std::string> sent;
    while (auto text = link.read()) {
        sent.push_back(*text);
        const std::string type = member(*text, "type");
        if (type == "trigger_action" && member(*text, "key") == "other") {
            link.send(protocol::server::Error{std::string(others_refusal)});
            meanwhile.set(&Meanwhile::refused);
            continue;
        }
        if (type != row.answers) continue;
        if (ending != Ending::others_refusal) meanwhile.act();
        switch (ending) {
            case Ending::confirmed:
                for (const auto& t : row.confirm(sent)) link.send_text(t);
                break;
            case Ending::refused: link.send(protocol::server::Error{std::string(own_refusal)}); break;
            case Ending::others_refusal:
                meanwhile.set(&Meanwhile::waiting);
                meanwhile.await(&Meanwhile::refused);
                meanwhile.act();
                for (const auto& t : row.confirm(sent)) link.send_text(t);
                break;
            case Ending::ping: link.ping(); break;
            case Ending::pong: link.pong(); break;
            case Ending::binary: link.send_binary(R"({"type":"error","message":"binary"})"); break;
            case Ending::unreadable: link.send_text("this is not a daemon message"); break;
            case Ending::closed: return link.close();
            case Ending::no_welcome: break;
        }
        return hold(link);
    }
}

std::string catalog_entry(std::string_view id, std::string_view title) {
    constexpr std::string_view download =
        R"({"url":"https://velvary.example/g.zip","sha256":"0000000000000000000000000000000000000000000000000000000000000000","entrypoint":"run"})";
    return fmt::format(R"({{"id":"{}","title":"{}","players":{{"min":1,"max":8}},"price":"free",)"
                       R"("integration":{{"level":"integrated","protocol":1}},)"
                       R"("downloads":{{"linux":{},"windows":{},"mac":{}}}}})",
                       id, title, download, download, download);
}

struct Outcome {
    unsigned status = 0;
    std::string body;
    // From the request's start to the answer.
    Clock::duration took{};
    // From the daemon's deciding frame (Meanwhile::acted) to the answer;
    // none when the daemon never got that far.
    std::optional<Clock::duration> after_daemon;
    // The other request of the "meanwhile" column.
    unsigned other_status = 0;
    std::string other_body;
};

testing::HttpReply post(std::uint16_t port, const std::string& target, const std::string& body) {
    // As the host's own pages send them; the room routes ignore the extras.
    // The longest wait (10 s) may begin seconds late on a loaded machine:
    // the claim writes its file first.
    auto reply = testing::http_request(port, "POST", target, body, "application/json",
                                       {{"X-Velvary-Host", "1"}, {"Origin", "http://127.0.0.1"}},
                                       std::chrono::seconds(30));
    return reply.value_or(testing::HttpReply{});
}

Outcome run_cell(const Row& row, Ending ending) {
    std::string pattern = (fs::temp_directory_path() / "velvary-endings-XXXXXX").string();
    const fs::path dir = ::mkdtemp(pattern.data());
    Outcome out;
    {
        Meanwhile meanwhile;
        ScriptDaemon daemon(
            table_party(), [&](ScriptConnection& link) { answer(row, ending, meanwhile, link); },
            ending != Ending::no_welcome);

        WebServerOptions options;
        options.daemon_addr = daemon.addr();
        options.settings = read_web_settings(platform::Environment({{"XDG_DATA_HOME", dir.string()}, {"VELVARY_OFFLINE", "1"}}));
        options.settings.port = 0;
        fs::create_directories(dir / "catalog");
        std::ofstream(dir / "catalog" / "golf.json") << catalog_entry("golf", "Golf");
        options.settings.catalog_dir = dir / "catalog";
        if (row.target.starts_with("/api/dev-catalog/")) options.settings.dev_catalog_dir = dir / "catalog";
        options.lan_base = [] { return std::string("http://192.168.1.20:7913"); };
        auto server = WebServerRuntime::start(std::move(options));
        const std::uint16_t port = server->port().value_or(0);
        const std::string ticket = server->state()->with([&](AppState& s) {
            s.bindings["p-ann"] = ann;
            s.bindings["p-bo"] = bo;
            return issue_onboarding_ticket(s, dir / "onboarding.json", Clock::now()).ticket;
        });
        std::string body = row.body;
        if (auto at = body.find("{ticket}"); at != std::string::npos) body.replace(at, 8, ticket);

        const auto start = Clock::now();
        meanwhile.start(start);
        Clock::time_point answered;
        auto exchange = std::async(std::launch::async, [&] {
            auto reply = post(port, row.target, body);
            answered = Clock::now();
            return reply;
        });
        if (ending == Ending::others_refusal) {
            // Bo's press goes out while the exchange waits for its answer.
            if (meanwhile.await(&Meanwhile::waiting)) {
                auto other = post(port, "/api/actions", std::string(bo_press));
                out.other_status = other.status;
                out.other_body = other.body;
            }
            meanwhile.set(&Meanwhile::refused);
        }
        auto reply = exchange.get();
        out.status = reply.status;
        out.body = reply.body;
        out.took = answered - start;
        {
            std::lock_guard guard(meanwhile.lock);
            if (meanwhile.acted) out.after_daemon = answered - *meanwhile.acted;
        }
        server.reset();
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return out;
}

TEST(ExchangeEndings, EachExchangeEndsAsItsOwnFramesSay) {
    const auto rows = table();
    struct Cell {
        const Row* row;
        std::size_t column;
        std::future<Outcome> outcome;
    };
    std::vector<Cell> cells;
    for (const auto& row : rows) {
        for (std::size_t c = 0; c < endings.size(); ++c) cells.push_back(Cell{&row, c, {}});
    }
    // The longest waits start first; at most a few dozen servers at a time.
    std::ranges::stable_sort(cells, [](const Cell& a, const Cell& b) {
        return a.row->expect[a.column].when.wait > b.row->expect[b.column].when.wait;
    });
    std::counting_semaphore<> slots(40);
    for (auto& cell : cells) {
        cell.outcome = std::async(std::launch::async, [&slots, row = cell.row, column = cell.column] {
            slots.acquire();
            Outcome out = run_cell(*row, endings[column]);
            slots.release();
            return out;
        });
    }
    for (auto& cell : cells) {
        const Row& row = *cell.row;
        const Ending ending = endings[cell.column];
        const Expect& expect = row.expect[cell.column];
        const Outcome out = cell.outcome.get();
        const auto where = fmt::format("{} / {}", row.name, name_of(ending));
        EXPECT_EQ(out.status, expect.status) << where;
        EXPECT_EQ(out.body, expect.body) << where;
        // The bounds hold however long the machine's load makes the link's
        // opening and the answer's way back, short of the waits themselves:
        // the lower ones count from the request's start, before any wait of
        // the server began, and the upper ones from the daemon's frame.
        const auto took = std::chrono::duration_cast<milliseconds>(out.took);
        const auto after_daemon = std::chrono::duration_cast<milliseconds>(out.after_daemon.value_or(out.took));
        EXPECT_TRUE(out.after_daemon) << where << ": the daemon never saw the exchange's message";
        if (expect.when.wait == milliseconds(0)) {
            // Sooner than the row's own limit (its longest wait; the other is
            // the welcome's): a cell that missed its frame answers only once
            // that limit has passed, counted from a start after ours.
            EXPECT_LT(took, row_limit(row)) << where;
            // And on the frame, with no wait of its own after it (the
            // shortest any link has is the welcome's 2 s).
            EXPECT_LT(after_daemon, milliseconds(1900)) << where;
        } else {
            EXPECT_GE(took, expect.when.wait) << where;
            // And not a longer wait, such as the connect's 4 s where the
            // welcome's 2 s should end it, or the same wait run twice.
            EXPECT_LT(after_daemon, expect.when.wait + milliseconds(1900)) << where;
        }
        if (ending == Ending::others_refusal) {
            EXPECT_EQ(out.other_status, 409u) << where;
            EXPECT_EQ(out.other_body, fmt::format(R"({{"error":"{}"}})", others_refusal)) << where;
        }
    }
}

}  // namespace
}  // namespace velvary::local_web
