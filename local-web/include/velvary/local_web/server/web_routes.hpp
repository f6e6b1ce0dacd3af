#pragma once
// The local web server's route table: pages, embedded assets, QR codes and
// documentation, under the development layer.

#include <functional>
#include <string>

#include "velvary/local_web/server/dev_web.hpp"
#include "velvary/local_web/server/local_room.hpp"
#include "velvary/local_web/server/router.hpp"
#include "velvary/local_web/server/state.hpp"

namespace velvary::local_web {

struct RouteOptions {
    WebSettings settings;
    WebLogger log;
    // The LAN base address for this request ("http://<address>:<port>").
    std::function<std::string()> lan_base;
    // The local room's clocks; tests set their own.
    RoomClock room_clock = {};
};

Router local_web_router(AppStateHandle state, RouteOptions options);

// The app page, or the development folder's studio page while one is set.
boost::asio::awaitable<WebResponse> serve_app_page(AppStateHandle state, const WebRequest& request, WebSettings settings,
                                                   WebLogger log);

}  // namespace velvary::local_web
