/*
 * Binds each stage of the cloud cycle to the function that does its work, so the cycle can call
 * them through one struct of callables.
 */
#include "velvary/local_web/server/cloud_stages.hpp"

#include "velvary/local_web/server/cloud_companion.hpp"
#include "velvary/local_web/server/cloud_delivery.hpp"
#include "velvary/local_web/server/pairing_link.hpp"
#include "velvary/local_web/server/remote_requests.hpp"

namespace velvary::local_web {

CloudStages default_cloud_stages() {
    CloudStages stages;
    // These lambdas capture nothing and are not coroutines themselves; they hand back the
    // awaitable of the function they call. The request state, delivery state and cycle travel by
    // reference, so the caller must keep them alive until that awaitable has finished.
    stages.remote_request = [](CloudSession session, AppStateHandle state, RemoteRequestState& requests,
                               const CloudCycle& cycle) {
        return apply_remote_request(std::move(session), std::move(state), requests, cycle);
    };
    stages.drives_and_playtests = [](CloudSession session, AppStateHandle state, DeliveryState& delivery,
                                     const CloudCycle& cycle) {
        return deliver_drives_and_playtests(std::move(session), std::move(state), delivery, cycle);
    };
    stages.pairing_link_or_wake = [](CloudSession session, PairingQuery query) {
        return pairing_link_or_wake(std::move(session), std::move(query));
    };
    stages.companion_link = [](CloudSession session, AppStateHandle state) {
        return cloud_companion_task(std::move(session), std::move(state));
    };
    return stages;
}

}  // namespace velvary::local_web
