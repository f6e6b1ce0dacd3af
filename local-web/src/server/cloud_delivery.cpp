#include "velvary/local_web/server/cloud_delivery.hpp"

#include <utility>
#include <vector>

#include "velvary/local_web/server/cloud_links.hpp"
#include "velvary/local_web/server/daemon_link.hpp"

namespace velvary::local_web {

namespace asio = boost::asio;

asio::awaitable<bool> send_once_to_daemon(AppStateHandle state, protocol::ClientMessage message) {
    auto opened = co_await connect_daemon(state);
    if (!opened) co_return false;
    auto link = opened->link;
    // Written before the await: g++ 12 destroys temporaries of an awaited expression twice.
    std::string text = protocol::client_message_to_json(message);
    // The send has its own bound: a daemon that stops reading fails it.
    auto sent = co_await link->send(std::move(text));
    if (!sent) {
        link->abort();
        co_return false;
    }
    co_await link->close();
    co_return true;
}

asio::awaitable<void> deliver_drives_and_playtests(CloudSession session, AppStateHandle state,
                                                   DeliveryState& delivery, const CloudCycle& cycle,
                                                   DeliveryCalls calls) {
    auto send = calls.send;
    if (!send) send = send_once_to_daemon;
    const auto now = [&] { return calls.now ? calls.now() : std::chrono::steady_clock::now(); };

    // Only the drives are compared: a new path alone sends nothing.
    if (const auto& zorbin = cycle.reply.zorbin; zorbin && !(delivery.sent_drives && delivery.sent_drives->drives == zorbin->drives)) {
        protocol::client::PlayerStoreDrives drives{websocket_url(session.base_url(), zorbin->path), zorbin->drives};
        if (co_await send(state, protocol::ClientMessage(std::move(drives)))) delivery.sent_drives = *zorbin;
    }

    if (cycle.reply.playtests.empty()) co_return;
    // Entries are free-form values, compared and sent with their keys sorted:
    // the same entry with its keys in another order is no change.
    std::vector<Playtest> offered;
    offered.reserve(cycle.reply.playtests.size());
    for (const Playtest& p : cycle.reply.playtests) offered.push_back(Playtest{json::sort_keys(p.entry), p.versions});
    const auto at = now();
    if (delivery.sent_playtests && delivery.sent_playtests->playtests == offered &&
        at - delivery.sent_playtests->at <= playtests_refresh)
        co_return;
    protocol::client::Playtests message;
    for (const Playtest& p : offered) message.playtests.push_back(protocol::Playtest{p.entry, p.versions});
    if (co_await send(state, protocol::ClientMessage(std::move(message))))
        delivery.sent_playtests = SentPlaytests{std::move(offered), now()};
}

}  // namespace velvary::local_web
