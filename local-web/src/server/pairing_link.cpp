/*
 * Turns a query into a studio pairing link for one seat, and can race that work against a wake
 * signal. pairing_seat picks the seat, then seat_pairing_link takes the session's gate, tries the
 * link cache and posts for a ticket only on a miss. pairing_link_or_wake runs this beside the wake
 * wait and reports which ended first.
 */
#include "velvary/local_web/server/pairing_link.hpp"
#include "velvary/protocol/random.hpp"

#include <charconv>
#include <random>
#include <utility>

#include <boost/asio/experimental/awaitable_operators.hpp>


namespace velvary::local_web {

namespace asio = boost::asio;

namespace {

// An 8-bit seat number: digits with an optional leading "+".
std::optional<std::uint8_t> seat_number(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        // Checked after each digit, so long input cannot overflow: "256" is refused at 25 * 10 +
        // 6, while "007" gives 7.
        if (value > 255) return std::nullopt;
    }
    return static_cast<std::uint8_t>(value);
}

std::string ticket_body(std::uint8_t index) {
    return json::to_string(json::Value(json::Object{{"index", json::Value(static_cast<unsigned>(index))}}));
}

bool coin() {
    // One generator per thread, seeded on first use, so calls need no lock.
    thread_local std::minstd_rand bits{static_cast<std::uint_fast32_t>(protocol::random_u64())};
    return (bits() & 1) != 0;
}

}  // namespace

// A readable seat number decides alone: seat=9 with no such seat gives nullopt even if claim names
// a player. An unreadable one, such as seat=abc, falls through to claim.
std::optional<CloudSeat> pairing_seat(const std::vector<CloudSeat>& seats, const PairingQuery& query) {
    if (query.empty()) return std::nullopt;
    if (auto seat = query.find("seat"); seat != query.end()) {
        if (auto index = seat_number(seat->second)) {
            for (const CloudSeat& s : seats) {
                if (s.index == *index) return s;
            }
            return std::nullopt;
        }
    }
    if (auto claim = query.find("claim"); claim != query.end()) {
        for (const CloudSeat& s : seats) {
            if (s.player == claim->second) return s;
        }
    }
    return std::nullopt;
}

asio::awaitable<std::optional<std::string>> seat_pairing_link(CloudSession session, PairingQuery query,
                                                              PairingClock clock) {
    const auto now = [&] { return clock ? clock() : std::chrono::steady_clock::now(); };
    auto seat = pairing_seat(session.seats(), query);
    if (!seat) co_return std::nullopt;

    // Held until the coroutine ends, so a caller waiting at the gate reads the cache only after
    // the link before it was stored.
    auto hold = co_await session.pairing_gate().lock();
    auto cached = session.with_link_cache([&](std::map<std::string, CachedPairingLink>& cache) -> std::optional<std::string> {
        auto entry = cache.find(seat->player);
        // The whole seat is compared, so a link made before the player's seat changed is not
        // reused.
        if (entry == cache.end() || entry->second.seat != *seat) return std::nullopt;
        const auto age = std::chrono::duration_cast<std::chrono::seconds>(now() - entry->second.created);
        if (age >= pairing_link_lifetime) return std::nullopt;
        return entry->second.link;
    });
    if (cached) co_return cached;

    auto token = session.token();
    if (!token) co_return std::nullopt;
    auto reply = co_await session.http().post_json(session.url(ticket_path), ticket_body(seat->index), std::move(token));
    if (!reply || reply->status < 200 || reply->status > 299) co_return std::nullopt;
    auto ticket = read_ticket_reply(reply->body);
    if (!ticket) co_return std::nullopt;

    std::string link = session.base_url() + "/studio#pair=" + ticket->ticket;
    session.with_link_cache([&](std::map<std::string, CachedPairingLink>& cache) {
        cache.insert_or_assign(seat->player, CachedPairingLink{*seat, link, now()});
    });
    co_return link;
}

// A link attempt that ends without a link also ends the race, giving false with nullopt.
asio::awaitable<PairingOutcome> pairing_link_or_wake(CloudSession session, PairingQuery query, PairingClock clock) {
    using namespace asio::experimental::awaitable_operators;
    WakeSignal& wake = session.wake();
    // A wake already held wins at once: no ticket is asked for only to be
    // given up in the same moment.
    if (wake.take()) co_return PairingOutcome{true, std::nullopt};
    // The wait leaves the notification held; a wake reported here is taken
    // here. One that came while the link won stays held for the caller.
    if (coin()) {
        // The operand order decides which side starts first, so the coin keeps either from having
        // a standing lead. The index that means "link" swaps with it: 0 here, 1 in the other
        // branch.
        auto first = co_await (seat_pairing_link(session, query, clock) || wake.wait());
        if (first.index() == 0) co_return PairingOutcome{false, std::move(std::get<0>(first))};
    } else {
        auto first = co_await (wake.wait() || seat_pairing_link(session, query, clock));
        if (first.index() == 1) co_return PairingOutcome{false, std::move(std::get<1>(first))};
    }
    (void)wake.take();
    co_return PairingOutcome{true, std::nullopt};
}

}  // namespace velvary::local_web
