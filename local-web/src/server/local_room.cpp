/*
 * Lets a player ask to join the room on this machine, cancel that request, or claim a phone seat.
 * A join is decided in one step under the state's lock, where attempts are counted and the code
 * and profile are checked. That step hands over a memory draft, if there is one to save, and a
 * commit that enters the pending join after the save. Pending joins double as profile sessions,
 * with join_order recording who came first so that the oldest can make room. The HTTP routes only
 * read the body and turn the resulting status into a response.
 */
#include "velvary/local_web/server/local_room.hpp"

#include <array>
#include <limits>
#include <memory>

#include <unicode/ucasemap.h>

#include "velvary/local_web/codec.hpp"
#include "velvary/local_web/player_memory.hpp"
#include "velvary/local_web/server/main_player.hpp"
#include "velvary/local_web/server/memory_writer.hpp"
#include "velvary/local_web/server/phone_seat.hpp"
#include "velvary/local_web/server/profile_routes.hpp"
#include "velvary/local_web/server/room_api.hpp"
#include "velvary/protocol/white_space.hpp"

namespace velvary::local_web {

// A system clock set before 1970 gives negative seconds, which would become a huge unsigned time
// and make every pending join look expired; it counts as 0 instead.
std::uint64_t RoomClock::now() const {
    const std::int64_t seconds = unix_seconds();
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

std::string new_pending_id() { return json::Uuid::random_v4().to_string(); }

// Replaces any pending entry with a fresh id and the session lifetime. Dropping the join order as
// well makes join_local_room treat the entry as the newest, so it is pushed out after the ordinary
// joins.
void issue_profile_session(AppState& state, std::string_view profile_id, std::uint64_t now) {
    const std::string id(profile_id);
    state.join_order.erase(id);
    state.pending_joins.insert_or_assign(id, PendingJoin{new_pending_id(), now + profile_session_lifetime});
}

namespace {

// One code point from UTF-8 text at `at`, advancing it; none for a broken
// sequence (the byte is then taken as it is).
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    // The lead byte's top bits give the length, and 0 marks a byte that cannot start a sequence.
    // For "ß" (0xC3 0x9F), 0xC3 >> 5 is 6, so the length is 2; the mask 0x1f leaves 3, and (3 <<
    // 6) | 0x1f is U+00DF.
    std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xe ? 3 : (lead >> 3) == 0x1e ? 4 : 0;
    if (length == 0 || at + length > text.size()) {
        ++at;
        return std::nullopt;
    }
    char32_t cp = length == 1 ? lead : lead & (0x7f >> length);
    for (std::size_t i = 1; i < length; ++i) {
        const auto c = static_cast<unsigned char>(text[at + i]);
        if ((c >> 6) != 0x2) {
            // Only one byte is skipped, not the claimed length, so a valid character right after a
            // cut-off sequence is still read.
            ++at;
            return std::nullopt;
        }
        cp = (cp << 6) | (c & 0x3f);
    }
    at += length;
    return cp;
}

// Unicode's full upper-case mapping, the same on every machine (no locale's
// own rules): "ß" becomes "SS". Broken UTF-8 stays as it is.
std::string full_upper(std::string_view text) {
    if (text.empty()) return {};
    // The output buffer is three times the input and ICU takes 32-bit lengths, so text too long
    // for that product is returned unchanged.
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max() / 3)) return std::string(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status), &ucasemap_close);
    if (U_FAILURE(status)) return std::string(text);
    const auto length = static_cast<std::int32_t>(text.size());
    std::string out(text.size() * 3, '\0');
    status = U_ZERO_ERROR;
    std::int32_t written =
        ucasemap_utf8ToUpper(map.get(), out.data(), static_cast<std::int32_t>(out.size()), text.data(), length, &status);
    // On overflow ICU reports the length it needs, and the second call gets a buffer of just that
    // size.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        out.assign(static_cast<std::size_t>(written), '\0');
        // ICU functions return at once when status already holds a failure, so it has to be
        // cleared before the retry.
        status = U_ZERO_ERROR;
        written = ucasemap_utf8ToUpper(map.get(), out.data(), written, text.data(), length, &status);
    }
    if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING) return std::string(text);
    out.resize(static_cast<std::size_t>(written));
    return out;
}

}  // namespace

// Trims Unicode white space from both ends and upper-cases the rest, so " ab1 " becomes "AB1".
// White space inside the code stays. A broken byte has no code point and stops the trimming on its
// side.
std::string normalise_room_code(std::string_view code) {
    struct Piece {
        std::size_t begin, end;
        std::optional<char32_t> cp;
    };
    std::vector<Piece> pieces;
    for (std::size_t at = 0; at < code.size();) {
        const std::size_t begin = at;
        auto cp = next_code_point(code, at);
        pieces.push_back({begin, at, cp});
    }
    std::size_t first = 0, last = pieces.size();
    while (first < last && pieces[first].cp && protocol::is_white_space(*pieces[first].cp)) ++first;
    while (last > first && pieces[last - 1].cp && protocol::is_white_space(*pieces[last - 1].cp)) --last;
    // When nothing but white space was given, first meets last and both offsets are 0, which
    // yields an empty code without indexing pieces.
    const std::size_t begin = first < last ? pieces[first].begin : 0;
    const std::size_t end = first < last ? pieces[last - 1].end : 0;
    return full_upper(code.substr(begin, end - begin));
}

// Answers 204 when the join is waiting, 404 for a wrong code, an unknown profile or a bridged
// room, 409 for a profile already bound, 429 for too many attempts, or the status of a failed
// save.
boost::asio::awaitable<unsigned> join_local_room(AppStateHandle state, Join join, RoomClock clock) {
    const auto steady_now = clock.steady();
    const std::uint64_t now = clock.now();
    // Built before the await: g++ 12 destroys temporaries of an awaited expression twice.
    MemoryChange step = [join, steady_now, now](AppState& s) -> MemoryStep {
        if (s.cloud_bridge) return {404};
        // Every attempt that gets here counts, good code or bad.
        if (steady_now - s.attempt_window_start < join_attempt_window) {
            // The count covers the whole room, not one profile. Refused attempts raise it too but
            // leave the window's start alone, so the limit lifts once the window has run out.
            ++s.attempts;
            if (s.attempts > join_attempts_per_window) return {429};
        } else {
            s.attempt_window_start = steady_now;
            s.attempts = 1;
        }
        if (normalise_room_code(join.code) != s.room_code) return {404};
        auto profile = s.profiles.find(join.profile);
        if (profile == s.profiles.end()) return {404};
        if (s.bindings.contains(join.profile)) return {409};

        // Expired entries go first, so they neither count towards the threshold nor cost a waiting
        // player their place.
        std::erase_if(s.pending_joins, [&](const auto& entry) { return entry.second.expires <= now; });
        // A profile that is already waiting adds no entry, so nobody is pushed out for it.
        if (s.pending_joins.size() >= pending_join_threshold && !s.pending_joins.contains(join.profile)) {
            auto oldest = s.pending_joins.end();
            std::uint64_t oldest_order = 0;
            for (auto it = s.pending_joins.begin(); it != s.pending_joins.end(); ++it) {
                auto order = s.join_order.find(it->first);
                // An entry without a join order, such as one from issue_profile_session, ranks
                // last and is chosen only if no ordered entry exists. With orders 4, 2 and none,
                // the entry with 2 goes.
                const std::uint64_t n =
                    order == s.join_order.end() ? std::numeric_limits<std::uint64_t>::max() : order->second;
                if (oldest == s.pending_joins.end() || n < oldest_order) {
                    oldest = it;
                    oldest_order = n;
                }
            }
            s.pending_joins.erase(oldest);
        }

        PlayerMemory draft = memory_draft(s);
        (void)remember_joined_profile(draft, profile->second, join.remember);
        std::optional<PlayerMemory> changed;
        // An unchanged counter means the draft holds nothing new, so no memory is passed on, the
        // file is not rewritten and only the commit runs.
        if (draft.changes != s.memory.changes) changed = std::move(draft);
        // Once the memory is written: a profile already waiting keeps its
        // entry (and its day-long session).
        auto enter = [profile = join.profile, now](AppState& a) {
            if (a.pending_joins.contains(profile)) return;
            // The order number is taken in the commit, so joins rank by when they were entered,
            // not by when they were asked for.
            a.join_order.insert_or_assign(profile, a.next_join_order++);
            a.pending_joins.emplace(profile, PendingJoin{new_pending_id(), now + pending_join_lifetime});
        };
        return {0, std::move(changed), enter};
    };
    auto joined = change_player_memory(std::move(state), std::move(step));
    const unsigned status = co_await std::move(joined);
    // Inside the step 0 means success; HTTP callers get 204 for it, and the refusal codes pass
    // through as they are.
    co_return status == 0 ? 204 : status;
}

// Cancelling a join that is not there gives the same 204, so a repeated call does no harm.
unsigned cancel_local_join(SharedAppState& state, std::string_view profile_id) {
    state.with([&](AppState& s) { s.pending_joins.erase(std::string(profile_id)); });
    return 204;
}

namespace {

// The request is borrowed, and an awaitable does not start until it is awaited, so the request
// must live until the body has been read.
boost::asio::awaitable<WebResponse> join_route(AppStateHandle state, RoomClock clock, const WebRequest& request) {
    auto join = read_body<Join>(request.header("content-type"), request.body);
    if (!join) co_return refusal_response(join.error());
    auto joined = join_local_room(std::move(state), std::move(*join), std::move(clock));
    const unsigned status = co_await std::move(joined);
    co_return empty_response(status);
}

boost::asio::awaitable<WebResponse> phone_seat_route(AppStateHandle state, WebLogger log, const RouteCall& call) {
    auto seat = read_body<PhoneSeat>(call.request.header("content-type"), call.request.body);
    if (!seat) co_return refusal_response(seat.error());
    // Built before the await: g++ 12 destroys temporaries of an awaited expression twice.
    PhoneSeatOptions options{{}, std::move(log)};
    const unsigned status = co_await claim_phone_seat(std::move(state), std::move(*seat), std::move(options));
    co_return empty_response(status);
}

}  // namespace

void add_local_room_routes(Router& router, const AppStateHandle& state, LocalRoomRoutes options) {
    router.post_async("/api/local-room/join", [state, clock = options.clock](const RouteCall& call) {
        return join_route(state, clock, call.request);
    });
    router.post("/api/local-room/cancel/:id", [state](const RouteCall& call) {
        return empty_response(cancel_local_join(*state, call.params.get("id")));
    });
    router.post_async("/api/local-room/phone-seat", [state, log = options.log](const RouteCall& call) {
        return phone_seat_route(state, log, call);
    });
    add_main_player_routes(router, state, options.clock);
}

}  // namespace velvary::local_web
