/*
 * Reads and changes the party's playlist through short exchanges with the daemon. An exchange
 * opens a link, takes the party snapshot that comes with it, and for a change sends one message
 * and waits for a party state that shows the result. Failures travel as HTTP status numbers in
 * std::expected until playlist_reply turns them into responses. The routes parse the body before
 * they contact the daemon, and an outer deadline turns an exchange that takes too long into 504.
 */
#include "velvary/local_web/server/playlist.hpp"
#include "velvary/local_web/server/off_thread.hpp"

#include "velvary/core/game_fit.hpp"

#include "velvary/local_web/server/daemon_link.hpp"
#include "velvary/local_web/server/player_exchanges.hpp"
#include "velvary/local_web/server/player_links.hpp"
#include "velvary/local_web/web_messages.hpp"

#include <algorithm>

namespace velvary::local_web {

namespace {


// A missing text becomes the bare word null, while an empty one becomes a quoted empty string, so
// a reader can tell them apart.
void write_optional_text(std::string& out, const std::optional<std::string>& text) {
    if (text) {
        json::write_escaped_json_string(out, *text);
    } else {
        out += "null";
    }
}

// Tests for a prefix, so entries added behind the order don't matter: for [a, b] the list [a, b,
// c] passes, while [a] and [b, a] fail. The size test comes first because std::equal would
// otherwise read past the end of a shorter list.
bool begins_with(const std::vector<protocol::PlaylistEntry>& entries, const std::vector<protocol::PlaylistEntry>& order) {
    return entries.size() >= order.size() && std::equal(order.begin(), order.end(), entries.begin());
}

}  // namespace

// Takes the snapshot by value so the playlist can be moved out of it. A warm session decides next
// before one that is still warming; with neither, next stays empty.
PlaylistView playlist_view(protocol::PartySnapshot party) {
    PlaylistView view;
    view.playlist = std::move(party.playlist);
    if (party.active_session) view.playing = party.active_session->game;
    if (party.warm_session) {
        view.next = party.warm_session->game;
    } else if (party.warming) {
        view.next = party.warming->game;
    }
    return view;
}

std::string write_playlist_view(const PlaylistView& view) {
    std::string out;
    out.reserve(128);
    out += R"({"playlist":)";
    out += protocol::to_json(view.playlist);
    out += R"(,"playing":)";
    write_optional_text(out, view.playing);
    out += R"(,"next":)";
    write_optional_text(out, view.next);
    out += '}';
    return out;
}

// The error is the HTTP status itself and goes out with an empty body.
WebResponse playlist_reply(const std::expected<PlaylistView, unsigned>& result) {
    if (!result) return empty_response(result.error());
    return json_text_response(write_playlist_view(*result));
}

// Works out the list the daemon should show after the edit. The index to is the position in the
// finished list: from 0 to 2 turns [a, b, c] into [b, c] and then [b, c, a], and from 2 to 0 gives
// [c, a, b].
std::expected<std::vector<protocol::PlaylistEntry>, unsigned> planned_order(const protocol::PlaylistSnapshot& current,
                                                                           const protocol::MoveRequest& edit) {
    // The phone's picture is checked first: a stale one is a conflict even
    // when its indices are out of range too.
    if (edit.expected != current) return std::unexpected(409u);
    const std::size_t n = current.entries.size();
    // Exactly one of the two must be given. Both set, or neither set, makes the sides equal and is
    // refused.
    if (edit.to.has_value() == edit.remove) return std::unexpected(400u);
    // Also refuses every edit of an empty list, since from can't be below 0.
    if (edit.from >= n) return std::unexpected(400u);
    // After the erase the list has n - 1 entries, so the largest allowed to, n - 1, inserts at the
    // end. Anything higher would be past it.
    if (edit.to && *edit.to >= n) return std::unexpected(400u);
    std::vector<protocol::PlaylistEntry> order = edit.expected.entries;
    protocol::PlaylistEntry taken = std::move(order[edit.from]);
    order.erase(order.begin() + static_cast<std::ptrdiff_t>(edit.from));
    if (edit.to) order.insert(order.begin() + static_cast<std::ptrdiff_t>(*edit.to), std::move(taken));
    return order;
}

// Without an edit this is a plain read; with one it sends the change and waits until the daemon's
// party state shows it.
boost::asio::awaitable<std::expected<PlaylistView, unsigned>> playlist_exchange_on_link(
    DaemonTarget target, std::optional<protocol::MoveRequest> edit) {
    auto opened = co_await open_room_link(std::move(target));
    if (!opened) co_return std::unexpected(link_failure_status(opened.error()));
    DaemonLink& link = *opened->link;
    // The snapshot received on opening already answers a read, so nothing is sent.
    if (!edit) {
        link.abort();
        co_return playlist_view(std::move(opened->party));
    }
    // Checked against the snapshot of this very link, before sending, so an edit with a stale
    // picture or bad indices never reaches the daemon.
    auto order = planned_order(opened->party.playlist, *edit);
    if (!order) {
        link.abort();
        co_return std::unexpected(order.error());
    }
    // planned_order has let through only edits with either remove or to, so reading *edit->to is
    // valid in the second branch.
    protocol::ClientMessage message = edit->remove
                                          ? protocol::ClientMessage{protocol::client::RemovePlaylistEntry{edit->expected,
                                                                                                          edit->from}}
                                          : protocol::ClientMessage{protocol::client::MovePlaylistEntry{
                                                edit->expected, edit->from, *edit->to}};
    std::optional<protocol::PartySnapshot> shown;
    AwaitRules rules;
    rules.unreadable_ends = true;
    // Other messages, and party states that don't show the planned order yet, are answered with
    // false. The matching state is kept in shown just before true is returned, so *shown may be
    // read once done holds.
    auto done = co_await send_and_await(
        link, message,
        [&](const protocol::ServerMessage& reply) {
            auto* state = std::get_if<protocol::server::PartyState>(&reply);
            if (!state || !begins_with(state->party.playlist.entries, *order)) return false;
            shown = state->party;
            return true;
        },
        rules);
    link.abort();
    // A refusal by the daemon is a conflict for the caller; every other way the exchange can end
    // becomes 502.
    if (!done) co_return std::unexpected(done.error().end == ExchangeEnd::refused ? 409u : 502u);
    co_return playlist_view(std::move(*shown));
}

boost::asio::awaitable<std::expected<PlaylistView, unsigned>> playlist_exchange(
    AppStateHandle state, std::optional<protocol::MoveRequest> edit) {
    DaemonTarget target = daemon_target(*state);
    auto result = co_await within(playlist_exchange_on_link(std::move(target), std::move(edit)),
                                  playlist_exchange_deadline);
    // Two layers: an empty outer result means the deadline passed, while the inner one carries the
    // exchange's own view or status.
    if (!result) co_return std::unexpected(504u);
    co_return std::move(*result);
}

namespace {

// Reduces the exchange to yes or no for callers that have no use for the status or the view.
boost::asio::awaitable<bool> playlist_edit_done(AppStateHandle state, protocol::MoveRequest edit) {
    auto done = co_await playlist_exchange(std::move(state), std::move(edit));
    co_return done.has_value();
}

}  // namespace

// Each call copies the captured handle instead of moving it, so the hook can be called repeatedly.
std::function<boost::asio::awaitable<bool>(protocol::MoveRequest)> playlist_edit_hook(AppStateHandle state) {
    return [state = std::move(state)](protocol::MoveRequest edit) { return playlist_edit_done(state, std::move(edit)); };
}

boost::asio::awaitable<WebResponse> get_playlist(AppStateHandle state) {
    auto result = co_await playlist_exchange(std::move(state), std::nullopt);
    co_return playlist_reply(result);
}

boost::asio::awaitable<WebResponse> edit_playlist(AppStateHandle state, const WebRequest& request) {
    auto edit = read_body<protocol::MoveRequest>(request.header("content-type"), request.body);
    if (!edit) co_return refusal_response(edit.error());
    auto result = co_await playlist_exchange(std::move(state), std::move(*edit));
    co_return playlist_reply(result);
}

namespace {

// Queues a game for a profile that has a seat link. The seat is tested before the game, so a
// profile without one gets 403 whatever it asked for.
boost::asio::awaitable<std::expected<PlaylistView, unsigned>> queue_on_link(AppStateHandle state, QueueRequest request,
                                                                           GameSelectable selectable) {
    auto opened = co_await connect_daemon(state);
    if (!opened) co_return std::unexpected(opened.error());
    DaemonLink& link = *opened->link;
    if (!seated_player_for_link(*state, opened->party, request.profile)) {
        link.abort();
        co_return std::unexpected(403u);
    }
    // An empty selectable function refuses every game, just like one that returns false.
    if (!selectable || !selectable(opened->party, request.game)) {
        link.abort();
        co_return std::unexpected(409u);
    }
    const protocol::ClientMessage queue{protocol::client::QueueGame{request.game, false}};
    std::optional<protocol::PartySnapshot> shown;
    AwaitRules rules;
    // This limit covers the wait for the confirmation alone; connecting has its own.
    rules.wait = queue_confirmation_deadline;
    auto done = co_await send_and_await(
        link, queue,
        [&](const protocol::ServerMessage& reply) {
            // This state is the reply's party state and hides the AppStateHandle of the same name
            // inside the lambda.
            auto* state = std::get_if<protocol::server::PartyState>(&reply);
            if (!state || !core::window_contains(state->party.playlist, request.game)) return false;
            shown = state->party;
            return true;
        },
        rules);
    if (!done) {
        link.abort();
        // The wait has its own limit here, so a timeout arrives as an end of the exchange and can
        // be told from a broken link: 504 against 502.
        switch (done.error().end) {
            case ExchangeEnd::refused: co_return std::unexpected(409u);
            case ExchangeEnd::timed_out: co_return std::unexpected(504u);
            default: co_return std::unexpected(502u);
        }
    }
    // The successful path closes the link and waits for that, where the failing ones abort it.
    co_await link.close();
    co_return playlist_view(std::move(*shown));
}

}  // namespace

boost::asio::awaitable<WebResponse> queue_playlist_game(AppStateHandle state, const WebRequest& request,
                                                        const PlaylistRoutes& routes) {
    auto body = read_body<QueueRequest>(request.header("content-type"), request.body);
    if (!body) co_return refusal_response(body.error());
    // connect_daemon and the confirmation keep their own 4 seconds each; this only backs them up.
    auto result = co_await within(queue_on_link(state, std::move(*body), routes.selectable),
                                  connect_daemon_deadline + queue_confirmation_deadline + std::chrono::milliseconds(500));
    // The extra half second lets the inner limits run out first and give their own status. This
    // 504 is left for the case where they don't.
    if (!result) co_return empty_response(504);
    co_return playlist_reply(*result);
}

// Checks the seat against a fresh snapshot, applies the selection, then reads the playlist again
// over a new link so the answer shows the state after the change.
boost::asio::awaitable<WebResponse> select_next_game(AppStateHandle state, const WebRequest& request,
                                                     const PlaylistRoutes& routes) {
    auto body = read_body<NextRequest>(request.header("content-type"), request.body);
    if (!body) co_return refusal_response(body.error());
    auto party = co_await fetch_daemon_snapshot(state);
    if (!party) co_return empty_response(party.error());
    auto seat = seated_player_for_link(*state, *party, body->profile);
    if (!seat) co_return empty_response(403);
    Selection selection;
    selection.id = json::Uuid::random_v4().to_string();
    selection.game = body->game;
    selection.seat = std::move(*seat);
    // The validity is counted from the moment the selection is built, after the snapshot was
    // fetched, so a slow daemon doesn't use it up.
    selection.expires = (routes.now ? routes.now() : unix_seconds_now()) + selection_validity_seconds;
    selection.start = body->start;
    // The test for an empty function must come first, since calling one throws. Both a missing
    // function and a refused selection give 409.
    if (!routes.apply_selection || !co_await routes.apply_selection(state, selection)) co_return empty_response(409);
    // The selection is already applied here, so an error status from this read concerns only the
    // playlist view.
    auto result = co_await playlist_exchange(std::move(state), std::nullopt);
    co_return playlist_reply(result);
}

}  // namespace velvary::local_web
