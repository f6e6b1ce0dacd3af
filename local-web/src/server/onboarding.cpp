/*
 * Takes a player's first choice of game from a ticket, a catalogue request file or the onboarding
 * file, asks the daemon to prepare it, and records the progress as JSON. OnboardingTasks::start
 * polls for request files and, while the onboarding file is not complete, issues a ticket and
 * starts the start-up flow. The web claim and that flow meet in redeem_ticket, which marks the
 * shared record as claiming while it works. The record lives in AppState under its lock; a
 * separate queue of turns keeps claims, reconnects and failure writes in order across awaits. File
 * and catalogue reads made by the coroutines run on the blocking pool.
 */
#include "velvary/local_web/server/onboarding.hpp"

#include <unistd.h>

#include <array>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <system_error>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/http/status.hpp>
#include <fmt/format.h>

#include "velvary/catalog/load.hpp"
#include "velvary/installer/catalog_files.hpp"
#include "velvary/platform/instance_lock.hpp"
#include "velvary/local_web/codec.hpp"
#include "velvary/local_web/room_requests.hpp"
#include "velvary/local_web/server/daemon_link.hpp"
#include "velvary/local_web/server/host_guard.hpp"
#include "velvary/local_web/server/lobby_list.hpp"
#include "velvary/local_web/server/off_thread.hpp"
#include "velvary/local_web/server/player_exchanges.hpp"
#include "velvary/local_web/server/profile_routes.hpp"
#include "velvary/local_web/server/room_api.hpp"
#include "velvary/local_web/web_messages.hpp"
#include "velvary/platform/own_platform.hpp"
#include "velvary/platform/private_file.hpp"
#include "velvary/protocol/utf8.hpp"

#include "one_shot.hpp"

namespace velvary::local_web {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

// A missing file, an unreadable one and one that is not valid JSON all give the same empty result,
// so callers cannot tell them apart.
std::optional<json::Value> read_json_file(const fs::path& path) {
    auto bytes = read_whole(path);
    if (!bytes) return std::nullopt;
    auto value = json::parse(*bytes);
    if (!value) return std::nullopt;
    return std::move(*value);
}

// The logger is optional; without one the warning is dropped.
void log_warning(const OnboardingContext& context, std::string_view message, std::vector<LogField> fields) {
    if (context.log) context.log(spdlog::level::warn, onboarding_target, message, fields);
}

json::Value game_or_null(const std::optional<std::string>& game) {
    if (!game) return json::Value();
    return json::Value(*game);
}

// Compared in full whatever differs first, so the time taken tells nothing.
bool same_ticket(std::string_view a, std::string_view b) {
    // Lengths are compared first. After that each byte's difference is gathered into diff, which
    // stays 0 only when all bytes match.
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// Being listed in the library is not enough: the entry must also carry launch information.
bool launchable(const protocol::PartySnapshot& party, std::string_view game) {
    return std::ranges::any_of(party.library, [&](const auto& meta) { return meta.id == game && meta.launch; });
}

}  // namespace

OnboardingContext onboarding_context(WebSettings settings, WebLogger log) {
    OnboardingContext context;
    context.settings = std::move(settings);
    context.log = std::move(log);
    return context;
}

std::expected<void, std::string> write_json_file(const fs::path& path, const json::Value& value) {
    // Named after this process: the launcher writes the same file.
    fs::path temporary = path;
    // For onboarding.json and process 4321 the temporary file is onboarding.4321.tmp in the same
    // directory, so two processes writing at once do not share one.
    temporary.replace_extension(fmt::format("{}.tmp", ::getpid()));
    auto written = platform::replace_owner_only_file(path, json::to_string(value), {temporary});
    if (!written) return std::unexpected(written.error().text());
    return {};
}

namespace {

// Written on the blocking pool like the other files: a slow disk holds no
// runtime thread.
asio::awaitable<std::expected<void, std::string>> write_onboarding_file(const AppStateHandle& state,
                                                                        const OnboardingContext& context, fs::path path,
                                                                        json::Value value) {
    auto pool = state->with([](AppState& s) { return s.blocking.lock(); });
    // Made before the await: g++ 12 destroys temporaries of an awaited expression twice.
    auto write = run_blocking<std::expected<void, std::string>>(
        std::move(pool), [before = context.before_write, path = std::move(path), value = std::move(value)] {
            // The hook runs on the pool thread, just before the file is replaced, and sees the
            // value about to be written.
            if (before) before(value);
            return write_json_file(path, value);
        });
    auto written = co_await std::move(write);
    co_return flatten(std::move(written));
}

}  // namespace

// One place in the line for the turn. The signal is tied to the executor of the waiting coroutine.
struct OnboardingTurnWaiter {
    explicit OnboardingTurnWaiter(const asio::any_io_executor& executor) : wake(executor) {}
    OneShot wake;
};

namespace {

// Hands the turn to the first in line, or frees it when nobody waits; the
// one to wake, which the caller wakes once the lock is released.
std::shared_ptr<OnboardingTurnWaiter> hand_on(OnboardingTurns& turns) {
    // When someone is waiting, held stays true and the turn changes hands directly. Clearing it in
    // between would let a newcomer take the turn ahead of the line.
    if (turns.waiting.empty()) {
        turns.held = false;
        return nullptr;
    }
    auto next = std::move(turns.waiting.front());
    turns.waiting.pop_front();
    return next;
}

void give_turn_back(const AppStateHandle& state) {
    auto next = state->with([](AppState& s) { return hand_on(s.onboarding_turns); });
    if (next) next->wake.fire();
}

// The turn on the ticket record, held until this is destroyed.
class OnboardingTurn {
public:
    OnboardingTurn() = default;
    explicit OnboardingTurn(AppStateHandle state) : state_(std::move(state)) {}
    // Moving empties the source's handle, so only the last holder gives the turn back; a second
    // return would let two holders in at once.
    OnboardingTurn(OnboardingTurn&& other) noexcept : state_(std::move(other.state_)) {}
    OnboardingTurn& operator=(OnboardingTurn&&) = delete;
    ~OnboardingTurn() {
        if (state_) give_turn_back(state_);
    }

private:
    AppStateHandle state_;
};

// Waits for the turn; no lock is held while it waits.
asio::awaitable<OnboardingTurn> take_onboarding_turn(AppStateHandle state) {
    const auto executor = co_await asio::this_coro::executor;
    // Testing held and joining the line happen under one lock. Otherwise the turn could be freed
    // between the two, and the new waiter would never be woken.
    auto waiter = state->with([&](AppState& s) -> std::shared_ptr<OnboardingTurnWaiter> {
        auto& turns = s.onboarding_turns;
        if (!turns.held) {
            turns.held = true;
            return nullptr;
        }
        auto queued = std::make_shared<OnboardingTurnWaiter>(executor);
        turns.waiting.push_back(queued);
        return queued;
    });
    if (!waiter) co_return OnboardingTurn(std::move(state));
    // One that stops waiting (cancelled, or its frame dropped) leaves the
    // line; when the turn had already been handed to it, it goes on to the next.
    struct Leave {
        AppStateHandle state;
        std::shared_ptr<OnboardingTurnWaiter> waiter;
        bool armed = true;
        ~Leave() {
            if (!armed) return;
            auto next = state->with([&](AppState& s) -> std::shared_ptr<OnboardingTurnWaiter> {
                auto& turns = s.onboarding_turns;
                // Still in line means the turn was not handed over, so leaving is enough. Not
                // found means hand_on has already removed this waiter and made it the holder, so
                // the turn must be passed on.
                if (auto at = std::ranges::find(turns.waiting, waiter); at != turns.waiting.end()) {
                    turns.waiting.erase(at);
                    return nullptr;
                }
                return hand_on(turns);
            });
            if (next) next->wake.fire();
        }
    } leave{state, waiter};
    // Made before the await: g++ 12 destroys temporaries of an awaited expression twice.
    auto woken = waiter->wake.wait();
    // A wait that ends without the signal throws, and the armed Leave then cleans up on the way
    // out.
    if (!co_await std::move(woken)) throw boost::system::system_error(asio::error::operation_aborted);
    // From here the returned OnboardingTurn answers for the turn. With Leave still armed, it would
    // be given back twice.
    leave.armed = false;
    co_return OnboardingTurn(std::move(state));
}

}  // namespace

// Written before the daemon is asked. Because complete is false, a process that stops halfway
// finds the game in the file at its next start and tries again.
json::Value onboarding_started_form(const std::optional<std::string>& game) {
    return json::Object{{"complete", false}, {"game", game_or_null(game)}};
}

// complete says whether the game could be launched when the daemon took it up; a false value makes
// the next start go through the flow again.
json::Value onboarding_queued_form(bool complete, const std::optional<std::string>& game) {
    return json::Object{{"complete", complete}, {"game", game_or_null(game)}};
}

// The game is kept beside the error, so the choice survives the failure and onboarding_file_game
// can read it back.
json::Value onboarding_failed_form(std::string_view error, std::string_view game) {
    return json::Object{{"complete", false}, {"error", json::Value(error)}, {"game", json::Value(game)}};
}

// A random UUID's 36 characters lose their 4 hyphens, which leaves 32 hexadecimal digits that need
// no escaping in a URL.
std::string new_onboarding_ticket() {
    auto text = json::Uuid::random_v4().to_string();
    std::erase(text, '-');
    return text;
}

// A directory from the settings wins; otherwise one is worked out from the executable's path, if
// that is known. A catalogue that cannot be loaded counts as empty, so no game is offered.
std::vector<catalog::CatalogEntry> load_onboarding_catalog(const WebSettings& settings) {
    fs::path dir;
    if (settings.catalog_dir) {
        dir = *settings.catalog_dir;
    } else {
        auto executable = platform::current_executable();
        dir = installer::resolve_catalog_dir_from(nullptr,
                                                  executable ? std::optional<fs::path>(*executable) : std::nullopt);
    }
    auto loaded = installer::load_catalog(dir, settings.published_catalog);
    if (!loaded) return {};
    return std::move(*loaded);
}

// The length limit and the two reserved ids are checked before the catalogue is loaded. The first
// entry with the id decides, and it must have a download for this platform.
bool catalog_offers_game(const WebSettings& settings, std::string_view game) {
    if (game.size() > 80 || game == "demo-game" || game == "lobby") return false;
    for (const auto& entry : load_onboarding_catalog(settings)) {
        if (entry.id == game) return entry.own_platform_download() != nullptr;
    }
    return false;
}

asio::awaitable<bool> catalog_offers_game_off_thread(const AppStateHandle& state, WebSettings settings,
                                                    std::string game) {
    auto pool = state->with([](AppState& s) { return s.blocking.lock(); });
    // Made before the await: g++ 12 destroys temporaries of an awaited expression twice.
    auto read = run_blocking<bool>(std::move(pool), [settings = std::move(settings), game = std::move(game)] {
        return catalog_offers_game(settings, game);
    });
    auto offered = co_await std::move(read);
    // If the pool could not run the check, the game counts as not offered.
    co_return offered.value_or(false);
}

// Only 422 says that the game is not available here; other statuses suggest trying again. The name
// is cut to 80 characters because the text goes into the log and the onboarding file.
std::string install_error_message(std::string_view game, std::uint16_t status) {
    const std::string name(protocol::first_chars(game, 80));
    if (status == 422) {
        return fmt::format(
            "{} is not available on this computer. Add or update the game, then restart Velvary. Your choice is saved.",
            name);
    }
    return fmt::format("Could not prepare {}. Your choice is saved; try again from the lobby or restart Velvary.", name);
}

// Puts the standard reason after the number, so 409 reads "409 Conflict".
std::string status_with_reason(unsigned status) {
    return fmt::format("{} {}", status, std::string_view(boost::beast::http::obsolete_reason(
                                            static_cast<boost::beast::http::status>(status))));
}

// Allows 1 to 80 characters of lower-case letters, digits and hyphens: "chess-2" passes, while
// "Chess" and "chess_2" do not.
bool is_acceptable_requested_game(std::string_view game) {
    if (game.empty() || game.size() > 80 || game == "demo-game" || game == "lobby") return false;
    return std::ranges::all_of(game, [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

// Only a real JSON true counts. A missing key, the string "true" or a file that is not an object
// all mean unfinished.
bool onboarding_file_complete(const json::Value& file_value) {
    if (!file_value.is_object()) return false;
    const auto* complete = file_value.find("complete");
    return complete && complete->is_bool() && complete->as_bool();
}

// A null game reads the same as a missing one, so a file written without a choice comes back as no
// choice.
std::optional<std::string> onboarding_file_game(const json::Value& file_value) {
    if (!file_value.is_object()) return std::nullopt;
    const auto* game = file_value.find("game");
    if (!game || !game->is_string()) return std::nullopt;
    return game->as_string();
}

// Malformed JSON, a missing game and an id with characters that are not allowed end alike, in no
// game.
std::optional<std::string> catalog_request_game(std::string_view bytes) {
    auto value = json::parse(bytes);
    if (!value) return std::nullopt;
    auto game = onboarding_file_game(*value);
    if (!game || !is_acceptable_requested_game(*game)) return std::nullopt;
    return game;
}

// ---------------------------------------------------------------- daemon step

boost::asio::awaitable<std::expected<bool, unsigned>> send_onboarding_step(DaemonTarget target, bool require_library,
                                                                           std::string game) {
    auto opened = co_await open_daemon_link(std::move(target));
    if (!opened) co_return std::unexpected(opened.error());
    auto link = opened->link;
    // With require_library the library the daemon reported on connecting decides, and a game it
    // cannot launch is refused with 422 before anything is queued.
    if (require_library && !launchable(opened->party, game)) {
        link->abort();
        co_return std::unexpected(422u);
    }
    const protocol::ClientMessage queue{protocol::client::QueueNext{game}};
    bool ready = false;
    AwaitRules rules;
    rules.unreadable_ends = true;
    auto done = co_await send_and_await(
        *link, queue,
        [&](const protocol::ServerMessage& message) {
            // Other kinds of message do not end the wait; only a party state can show that the
            // game was taken up.
            auto* state = std::get_if<protocol::server::PartyState>(&message);
            if (!state) return false;
            const auto& party = state->party;
            const bool warming = party.warming && party.warming->game == game;
            const bool warm = party.warm_session && party.warm_session->game == game;
            // The wait ends once this game is warming or warm. ready is taken from that same state
            // and may be false, when the daemon has started on a game whose library entry cannot
            // be launched yet.
            if (warming || warm) ready = launchable(party, game);
            return warming || warm;
        },
        rules);
    link->abort();
    // A refusal by the daemon becomes 409; any other way the exchange can fail becomes 502.
    if (!done) co_return std::unexpected(done.error().end == ExchangeEnd::refused ? 409u : 502u);
    co_return ready;
}

// Bounds the whole step, opening the link included. Running out of time gives 504, so callers
// handle it like any other failed step.
boost::asio::awaitable<std::expected<bool, unsigned>> onboarding_step_with_deadline(DaemonTarget target,
                                                                                    bool require_library,
                                                                                    std::string game) {
    auto done = co_await within(send_onboarding_step(std::move(target), require_library, std::move(game)),
                                onboarding_step_deadline);
    if (!done) co_return std::unexpected(504u);
    co_return std::move(*done);
}

// Serves games the catalogue does not offer. The id's form is checked before a link is opened, and
// the game must already be launchable in the daemon's library.
boost::asio::awaitable<std::expected<bool, unsigned>> queue_requested_game(DaemonTarget target, std::string game) {
    if (!is_acceptable_requested_game(game)) co_return std::unexpected(422u);
    co_return co_await onboarding_step_with_deadline(std::move(target), true, std::move(game));
}

// ---------------------------------------------------------------- claims

const OnboardingTicket& issue_onboarding_ticket(AppState& state, const fs::path& path, Clock::time_point now) {
    // Overwrites the previous record, so an older ticket stops matching. The returned reference
    // points into the state and is valid only while the caller holds its lock.
    state.onboarding = OnboardingTicket{new_onboarding_ticket(), path, std::nullopt, now + onboarding_ticket_lifetime, false};
    return *state.onboarding;
}

// Returns 0 when the choice is accepted, otherwise an HTTP status. The work has three parts: mark
// the record as claiming in a turn, do the slow file and daemon work without the turn, then take a
// turn again to store the result.
boost::asio::awaitable<unsigned> redeem_ticket(AppStateHandle state, const OnboardingContext& context, std::string ticket,
                                              std::optional<std::string> game) {
    struct Start {
        std::optional<unsigned> answer;  // set: done without a claim
        DaemonTarget target;
        fs::path path;
    };
    auto refuse = [](unsigned status) {
        Start start;
        start.answer = status;
        return start;
    };
    // The catalogue is read from disk before the lock is taken; the claim
    // decides on what it read.
    bool offered = true;
    // A claim without a game has nothing to look up, so offered stays true and the daemon step
    // below is skipped.
    if (game) {
        auto read = catalog_offers_game_off_thread(state, context.settings, *game);
        offered = co_await std::move(read);
    }
    Start start;
    {
        // Made before the await: g++ 12 destroys temporaries of an awaited expression twice.
        auto taking = take_onboarding_turn(state);
        const OnboardingTurn turn = co_await std::move(taking);
        const auto now = context.clock();
        start = state->with([&](AppState& s) -> Start {
            if (!s.onboarding) return refuse(410u);
            auto& record = *s.onboarding;
            // A wrong ticket and an expired one get the same 403. A ticket is no longer valid at
            // the very moment of its expiry.
            if (!same_ticket(ticket, record.ticket) || now >= record.expires_at) return refuse(403u);
            // A redeemed ticket can be sent again without harm. After "chess" was stored, "chess"
            // gives 0 and "checkers" gives 409. A claim without a game is stored as an empty
            // string, so its repeat gives 0 as well.
            if (record.game) return refuse(game.value_or("") == *record.game ? 0u : 409u);
            if (record.claiming) return refuse(409u);
            if (!offered) return refuse(422u);
            // Set under the lock and left set after the turn ends, so a second claim gets 409
            // while the first is still talking to the daemon.
            record.claiming = true;
            // The address, key and path are copied out, because the rest of the work runs without
            // the lock.
            return Start{std::nullopt, DaemonTarget{s.daemon_addr, s.overlay_key}, record.path};
        });
    }
    if (start.answer) co_return *start.answer;

    unsigned status = 0;
    auto started = write_onboarding_file(state, context, start.path, onboarding_started_form(game));
    // If the start cannot be recorded the daemon is not asked, since a restart would then know
    // nothing of the choice.
    if (!co_await std::move(started)) {
        status = 500;
    } else {
        bool installed = true;
        if (game) {
            // The library is not required here: the catalogue has already shown that the game can
            // be downloaded. The answer says only whether it can be launched yet.
            auto step = co_await onboarding_step_with_deadline(start.target, false, *game);
            if (step) {
                installed = *step;
            } else {
                status = step.error();
            }
        }
        if (status == 0) {
            // Written only after the daemon took the game, with complete false if it still has to
            // be installed.
            auto queued = write_onboarding_file(state, context, start.path, onboarding_queued_form(installed, game));
            if (!co_await std::move(queued)) status = 500;
        }
    }
    // The result is stored in a turn, so it cannot fall in the middle of a reconnect or of a
    // failure write.
    auto taking = take_onboarding_turn(state);
    const OnboardingTurn turn = co_await std::move(taking);
    state->with([&](AppState& s) {
        if (!s.onboarding) return;
        // Cleared on success and failure alike. After a failure game stays unset, so the same
        // ticket can be tried again until it expires.
        s.onboarding->claiming = false;
        if (status == 0) s.onboarding->game = game.value_or("");
    });
    co_return status;
}

// The page is kept out of caches, and requests made from it carry no referrer.
WebResponse onboarding_page() {
    WebResponse page = content_response("text/html; charset=utf-8", std::string(onboarding_page_html()));
    page.headers.emplace_back("cache-control", "no-store");
    page.headers.emplace_back("referrer-policy", "no-referrer");
    return page;
}

// The body is read first, so a malformed one is refused as such before the host guard answers 403.
// Only after the guard is the ticket looked at.
boost::asio::awaitable<WebResponse> claim_onboarding(AppStateHandle state, const OnboardingContext& context,
                                                    const WebRequest& request) {
    auto body = read_body<Request>(request.header("content-type"), request.body);
    if (!body) co_return refusal_response(body.error());
    if (!host_guard(request, Marker::required)) co_return empty_response(403);
    const unsigned status = co_await redeem_ticket(std::move(state), context, body->ticket, body->game);
    if (status != 0) co_return empty_response(status);
    co_return json_answer(R"({"accepted":true})");
}

namespace {

// A header counts only when every byte is visible ASCII or a tab.
std::optional<std::string_view> visible_header(const WebRequest& request, std::string_view name) {
    auto value = request.header(name);
    if (!value) return std::nullopt;
    for (char c : *value) {
        // The cast matters where char is signed: bytes above 0x7f would be negative and be
        // compared wrongly.
        const auto b = static_cast<unsigned char>(c);
        if (b != '\t' && (b < 0x20 || b > 0x7e)) return std::nullopt;
    }
    return value;
}

}  // namespace

// Gives a page on this machine a fresh ticket along with the saved choice and the games on offer.
// It is refused unless the peer, Host, Origin and host guard checks all pass.
boost::asio::awaitable<WebResponse> reconnect_onboarding(AppStateHandle state, const OnboardingContext& context,
                                                        const WebRequest& request) {
    auto host = visible_header(request, "host");
    if (!is_local_peer(request.peer.address) || !host) co_return empty_response(403);
    // Everything from the first colon is dropped, so "localhost:8080" is compared as "localhost".
    const std::string_view name = host->substr(0, host->find(':'));
    if (name != "127.0.0.1" && name != "localhost") co_return empty_response(403);
    auto origin = visible_header(request, "origin");
    // The origin must repeat the full Host value, port included, so a page served from another
    // port on this machine is refused.
    if (!origin || *origin != fmt::format("http://{}", *host)) co_return empty_response(403);
    if (!host_guard(request, Marker::required)) co_return empty_response(403);

    const auto& path = context.settings.onboarding_file;
    if (!path) co_return empty_response(404);
    // The file and the catalogue are read on the blocking pool before the
    // lock is taken: the reply is then built from what they held.
    struct Read {
        json::Value game;
        json::Array games;
    };
    auto pool = state->with([](AppState& s) { return s.blocking.lock(); });
    // Made before the await: g++ 12 destroys temporaries of an awaited expression twice.
    auto reading = run_blocking<Read>(std::move(pool), [path = *path, settings = context.settings] {
        Read read;
        auto file_value = read_json_file(path);
        // A file that cannot be read or names no game leaves game as null, and the reply still
        // lists the catalogue.
        if (auto named = file_value ? onboarding_file_game(*file_value) : std::nullopt) read.game = json::Value(*named);
        for (const auto& entry : load_onboarding_catalog(settings)) {
            if (entry.own_platform_download() == nullptr || entry.id == "demo-game" || entry.id == "lobby") continue;
            read.games.emplace_back(json::Object{{"id", json::Value(entry.id)}, {"title", json::Value(entry.title)}});
        }
        return read;
    });
    auto read = co_await std::move(reading);
    if (!read) co_return empty_response(500);

    // In its turn: a failure write of the start-up flow under way finishes first.
    auto taking = take_onboarding_turn(state);
    const OnboardingTurn turn = co_await std::move(taking);
    const auto now = context.clock();
    std::optional<std::string> reply = state->with([&](AppState& s) -> std::optional<std::string> {
        // Replacing the record during a claim would make that claim store its result on the new
        // ticket, so the answer is 409 and the page has to ask again.
        if (s.onboarding && s.onboarding->claiming) return std::nullopt;
        // The clock was read after the wait for the turn, so time spent in line does not shorten
        // the ticket's lifetime.
        const auto& record = issue_onboarding_ticket(s, *path, now);
        return json::to_string(json::Object{
            {"game", std::move(read->game)}, {"games", std::move(read->games)}, {"ticket", json::Value(record.ticket)}});
    });
    if (!reply) co_return empty_response(409);
    co_return json_answer(std::move(*reply));
}

void add_onboarding_routes(Router& router, const AppStateHandle& state, OnboardingContext context) {
    // The handlers share one constant context. Their coroutines hold only a reference to it, which
    // the routes' shared ownership keeps valid.
    auto shared = std::make_shared<const OnboardingContext>(std::move(context));
    router.get("/onboarding", [](const RouteCall&) { return onboarding_page(); });
    router.post_async("/api/onboarding", [state, shared](const RouteCall& call) {
        return claim_onboarding(state, *shared, call.request);
    });
    router.post_async("/api/onboarding/reconnect", [state, shared](const RouteCall& call) {
        return reconnect_onboarding(state, *shared, call.request);
    });
}

// ---------------------------------------------------------------- tasks

std::string play_page_url(std::string_view ticket, std::uint16_t port) {
    // The values follow the #, and browsers do not send that part to the server, so the ticket
    // stays out of the page request.
    return fmt::format("{}#desktop={}&port={}&platform={}", play_page_base, ticket, port,
                       platform::own_platform_key);
}

// Runs the start-up flow once. Without a saved game it opens the play page so that the player can
// choose; with one it tries to queue the game and records a failure in the file.
boost::asio::awaitable<void> run_onboarding_now(AppStateHandle state, const OnboardingContext& context,
                                              std::string ticket, json::Value file_value, std::uint16_t port) {
    auto named = onboarding_file_game(file_value);
    if (!named) {
        // A browser that does not open is only logged. The ticket remains valid, so it can still
        // be claimed by other means.
        auto open = open_in_browser_off_thread(state, context.settings, play_page_url(ticket, port));
        if (auto opened = co_await std::move(open); !opened) {
            log_warning(context, "Could not open catalog setup; local play is still available",
                        {LogField{"error", opened.error()}});
        }
        co_return;
    }
    const std::string game = *named;
    unsigned status = 0;
    auto offering = catalog_offers_game_off_thread(state, context.settings, game);
    // A game in the catalogue goes through the ticket like a web claim, which also stops a second
    // claim running beside it. Any other game must already be in the daemon's library.
    if (co_await std::move(offering)) {
        status = co_await redeem_ticket(state, context, ticket, game);
    } else {
        auto path = state->with([](AppState& s) { return s.onboarding ? s.onboarding->path : fs::path(); });
        DaemonTarget target = daemon_target(*state);
        auto queued = co_await queue_requested_game(std::move(target), game);
        if (!queued) {
            status = queued.error();
        } else {
            auto written = write_onboarding_file(state, context, path, onboarding_queued_form(*queued, game));
            if (!co_await std::move(written)) status = 500;
        }
    }
    if (status == 0) co_return;
    const std::string message = install_error_message(game, static_cast<std::uint16_t>(status));
    log_warning(context, "Requested game could not be queued",
                {LogField{"game", game}, LogField{"error", status_with_reason(status)}, LogField{"message", message}});
    // Written whatever a claim is doing, and in its turn: a claim or a
    // reconnect that comes meanwhile waits until the file is written, so
    // its own writes land after this one.
    auto taking = take_onboarding_turn(state);
    const OnboardingTurn turn = co_await std::move(taking);
    // The path is read again in this turn, because the record may have been replaced since the
    // flow began.
    auto path = state->with([](AppState& s) -> std::optional<fs::path> {
        if (!s.onboarding) return std::nullopt;
        return s.onboarding->path;
    });
    if (!path) co_return;
    auto written = write_onboarding_file(state, context, *path, onboarding_failed_form(message, game));
    (void)co_await std::move(written);
}

// Handles at most one waiting request. The result is false only when no request file could be
// taken; true means one was dealt with, whether or not it succeeded, or that the pool failed.
boost::asio::awaitable<bool> catalog_request_pass(AppStateHandle state, const OnboardingContext& context,
                                                fs::path onboarding_path) {
    fs::path dir = onboarding_path.parent_path();
    // A bare file name has an empty parent path, which here means the current directory.
    if (dir.empty()) dir = ".";
    const fs::path request = dir / "catalog-request.json";
    // The rename claims the request: if two processes try, only one succeeds, and the random name
    // keeps claimed files apart.
    const fs::path claimed = dir / fmt::format("catalog-request-{}.processing", json::Uuid::random_v4().to_string());
    // Taken on the blocking pool: none (no request), or its bytes (none when unreadable).
    auto pool = state->with([](AppState& s) { return s.blocking.lock(); });
    // Two levels of optional keep two cases apart: the outer one is empty when there was no
    // request, the inner one when a request was taken but could not be read.
    auto taking = run_blocking<std::optional<std::optional<std::string>>>(
        std::move(pool), [request, claimed]() -> std::optional<std::optional<std::string>> {
            std::error_code ec;
            fs::rename(request, claimed, ec);
            if (ec) return std::nullopt;
            auto bytes = read_whole(claimed);
            // Removed before the content is judged, so a malformed request is not picked up again
            // on every pass.
            fs::remove(claimed, ec);
            if (!bytes) return std::optional<std::string>();
            return std::optional<std::string>(std::move(*bytes));
        });
    auto taken = co_await std::move(taking);
    if (!taken) co_return true;
    if (!*taken) co_return false;
    auto requested = **taken ? catalog_request_game(***taken) : std::nullopt;
    if (!requested) co_return true;
    const std::string game = *requested;

    auto target = daemon_target(*state);
    auto started = write_onboarding_file(state, context, onboarding_path, onboarding_started_form(game));
    // As in redeem_ticket, the daemon is not asked when the start could not be written. The
    // request file is gone by then, so this choice is not retried.
    if (!co_await std::move(started)) co_return true;
    auto offering = catalog_offers_game_off_thread(state, context.settings, game);
    // Offered games may still need installing, so the library is not required for them; others
    // must already be launchable there.
    auto step = co_await std::move(offering) ? co_await onboarding_step_with_deadline(target, false, game)
                                             : co_await queue_requested_game(target, game);
    if (step) {
        auto queued = write_onboarding_file(state, context, onboarding_path, onboarding_queued_form(*step, game));
        (void)co_await std::move(queued);
        co_return true;
    }
    const std::string message = install_error_message(game, static_cast<std::uint16_t>(step.error()));
    // This replaces the started form with one that still has complete false and the game, which
    // the next start picks up.
    auto failed = write_onboarding_file(state, context, onboarding_path, onboarding_failed_form(message, game));
    (void)co_await std::move(failed);
    log_warning(context, "Catalog selection could not reach the lobby; saved for next launch",
                {LogField{"game", game}, LogField{"error", status_with_reason(step.error())}});
    co_return true;
}

namespace {

// Waits the time, or less when a stop is asked for; true when it was not.
bool wait_unless_stopped(std::stop_token stop, std::chrono::milliseconds time) {
    std::mutex lock;
    std::condition_variable_any wake;
    std::unique_lock guard(lock);
    // The condition is constantly false, so a spurious wake goes back to waiting and only the time
    // or a stop request ends it. The mutex is local because it protects no shared data.
    wake.wait_for(guard, stop, time, [] { return false; });
    return !stop.stop_requested();
}

}  // namespace

// Blocks the calling thread until the step ends or a stop is asked for. True means that the step
// ended, even by an exception; its own result is dropped.
bool run_on_strand(const asio::any_io_executor& runtime, std::stop_token stop, asio::awaitable<bool> step) {
    struct Done {
        std::mutex lock;
        std::condition_variable_any wake;
        bool finished = false;
    };
    // Shared with the completion handler, because a stop lets this function return while the step
    // is still running, and the handler must then still find the lock and the flag.
    auto done = std::make_shared<Done>();
    // A strand of its own, like every other daemon link's: the link's timers
    // (the step's bound, the send's bound) and its own completions never run
    // at the same time on the runtime's threads.
    asio::co_spawn(asio::make_strand(runtime), std::move(step), [done](std::exception_ptr, bool) {
        std::lock_guard guard(done->lock);
        done->finished = true;
        done->wake.notify_all();
    });
    std::unique_lock guard(done->lock);
    // The flag is tested under the lock before waiting, so a step that finished earlier is not
    // missed.
    done->wake.wait(guard, stop, [&] { return done->finished; });
    return done->finished;
}

void OnboardingTasks::start(asio::any_io_executor runtime, const AppStateHandle& state, OnboardingContext context,
                            std::uint16_t port) {
    // Without an onboarding file there is nothing to record, so neither thread is started.
    if (!context.settings.onboarding_file) return;
    const fs::path path = *context.settings.onboarding_file;
    if (path.has_filename()) {
        // Each pass ends before the next wait begins, so two passes from this thread do not
        // overlap unless one is left behind by a stop.
        threads_.emplace_back([runtime, state, context, path](std::stop_token stop) {
            while (wait_unless_stopped(stop, catalog_request_interval)) {
                (void)run_on_strand(runtime, stop, catalog_request_pass(state, context, path));
            }
        });
    }
    // Read on the calling thread. When there is no readable file the start-up flow is skipped, but
    // polling goes on and a later request can create the file.
    auto value = read_json_file(path);
    if (!value) return;
    if (onboarding_file_complete(*value)) return;
    // Issued before the thread starts, so the ticket is already in place during the flow's delay.
    // The text is copied out because the reference is valid only under the lock.
    const std::string ticket =
        state->with([&](AppState& s) { return issue_onboarding_ticket(s, path, context.clock()).ticket; });
    threads_.emplace_back([runtime, state, context, ticket, value = std::move(*value), port](std::stop_token stop) {
        if (!wait_unless_stopped(stop, onboarding_flow_delay)) return;
        (void)run_on_strand(runtime, stop, [](AppStateHandle s, const OnboardingContext& c, std::string t, json::Value v,
                                       std::uint16_t p) -> asio::awaitable<bool> {
            // Wrapped only because run_on_strand takes a step that yields a bool.
            co_await run_onboarding_now(std::move(s), c, std::move(t), std::move(v), p);
            co_return true;
        }(state, context, ticket, value, port));
    });
}

OnboardingTasks::~OnboardingTasks() {
    // All threads are told to stop before the first is joined, so their shutdown times overlap
    // instead of adding up.
    for (auto& t : threads_) t.request_stop();
}

}  // namespace velvary::local_web
