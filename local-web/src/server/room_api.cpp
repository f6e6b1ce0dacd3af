#include "velvary/local_web/server/room_api.hpp"

#include "velvary/local_web/server/daemon_link.hpp"
#include "velvary/local_web/server/player_exchanges.hpp"

#include <utility>

namespace velvary::local_web {

Answer<RoomQuery> read_room_query(std::string_view query) { return read_query<RoomQuery>(query); }

WebResponse json_text_response(std::string text, unsigned status) {
    WebResponse answer = content_response("application/json", std::move(text));
    answer.status = status;
    return answer;
}

WebResponse json_response(json::Value value, unsigned status) {
    std::string text;
    text.reserve(128);
    json::write_sorted_keys(text, value);
    return json_text_response(std::move(text), status);
}

WebResponse optional_json_response(std::optional<json::Value> value) {
    if (!value) return json_text_response("null");
    return json_response(std::move(*value));
}

WebResponse json_error_response(unsigned status, std::string_view text) {
    json::Object object;
    object.emplace_back("error", json::Value(std::string(text)));
    return json_response(json::Value(std::move(object)), status);
}

WebResponse html_response(std::expected<std::string, unsigned> page) {
    if (!page) return empty_response(page.error());
    return content_response("text/html; charset=utf-8", std::move(*page));
}

WebResponse refusal_response(const Refusal& refusal) {
    return WebResponse{refusal.status, {{"content-type", std::string(plain_text_type)}}, refusal.text};
}

WebResponse view_failure_response(const json::Error& error) {
    return WebResponse{500, {{"content-type", std::string(plain_text_type)}}, error.text()};
}

std::optional<CloudSeat> seated_player_for_link(SharedAppState& state, const protocol::PartySnapshot& party,
                                                std::string_view profile_id) {
    return state.with([&](AppState& s) -> std::optional<CloudSeat> {
        auto seated = seated_player_for_link(std::as_const(s), party, profile_id);
        if (!seated) return std::nullopt;
        return CloudSeat{seated->seat, seated->id.to_string(), seated->revision};
    });
}

boost::asio::awaitable<std::expected<protocol::PartySnapshot, unsigned>> fetch_daemon_snapshot(AppStateHandle state) {
    co_return co_await fetch_party(std::move(state));
}

boost::asio::awaitable<std::expected<RoomRead, WebResponse>> room_read_steps(AppStateHandle state, std::string query) {
    auto read = read_room_query(query);
    if (!read) co_return std::unexpected(refusal_response(read.error()));
    auto party = co_await fetch_daemon_snapshot(state);
    if (!party) co_return std::unexpected(empty_response(party.error()));
    auto seat = seated_player_for_link(*state, *party, read->profile);
    if (!seat) co_return std::unexpected(empty_response(403));
    co_return RoomRead{std::move(*read), std::move(*party), std::move(*seat)};
}

}  // namespace velvary::local_web

#include "velvary/local_web/web_messages.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket.hpp>

namespace velvary::local_web {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

}  // namespace

unsigned link_failure_status(RoomLinkFailure failure) { return failure == RoomLinkFailure::timed_out ? 504 : 502; }

asio::awaitable<std::expected<OpenedLink, RoomLinkFailure>> open_room_link(DaemonTarget target) {
    auto opened = co_await open_daemon_websocket(target.addr, std::nullopt);
    if (!opened) co_return std::unexpected(RoomLinkFailure::unreachable);
    auto link = std::move(*opened);
    AwaitRules rules;
    rules.wait = daemon_welcome_wait;
    auto welcome = co_await greet_daemon(*link, std::move(target.key), rules);
    if (welcome) co_return OpenedLink{std::move(link), std::move(welcome->party)};
    if (welcome.error().end == ExchangeEnd::send_failed) co_return std::unexpected(RoomLinkFailure::hello_failed);
    link->abort();
    co_return std::unexpected(welcome.error().end == ExchangeEnd::timed_out ? RoomLinkFailure::timed_out
                                                                            : RoomLinkFailure::lost);
}

}  // namespace velvary::local_web
