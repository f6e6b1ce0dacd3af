#include "velvary/local_web/server/cloud_stages.hpp"

namespace velvary::local_web {

CloudStages default_cloud_stages() {
    CloudStages stages;
    // Remote requests, drives and playtests, pairing links and the companion
    // link come in with their own modules; until then they do nothing.
    stages.remote_request = [](CloudSession, AppStateHandle, RemoteRequestState&,
                               const CloudCycle&) -> boost::asio::awaitable<void> { co_return; };
    stages.drives_and_playtests = [](CloudSession, AppStateHandle, DeliveryState&,
                                     const CloudCycle&) -> boost::asio::awaitable<void> { co_return; };
    stages.pairing_link_or_wake = [](CloudSession, PairingQuery) -> boost::asio::awaitable<PairingOutcome> {
        co_return PairingOutcome{};
    };
    stages.companion_link = [](CloudSession, AppStateHandle) -> boost::asio::awaitable<void> { co_return; };
    return stages;
}

}  // namespace velvary::local_web
