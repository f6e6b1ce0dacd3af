#pragma once
// Path routing: literal segments, `:name` for one segment (handed over
// percent-decoded) and `*name` for the rest of the path. A known path with
// another method answers 405, a GET route answers HEAD too, and a path no
// pattern matches answers 404 with an empty body. One layer sees every
// request before the routes and may answer it itself.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "velvary/local_web/server/http.hpp"

namespace velvary::local_web {

struct RouteParams {
    std::vector<std::pair<std::string, std::string>> values;

    // The decoded value of `:name` or `*name`; empty when absent.
    std::string_view get(std::string_view name) const;
};

struct RouteCall {
    const WebRequest& request;
    const RouteParams& params;
};

using RouteHandler = std::function<WebResponse(const RouteCall&)>;
// A handler that waits for something (the daemon, the cloud) without holding
// a thread; the call's request and parameters live until it has answered.
using AsyncRouteHandler = std::function<boost::asio::awaitable<WebResponse>(const RouteCall&)>;
// Answers a request itself, or gives it back with nothing to the routes.
using RouteLayer = std::function<std::optional<WebResponse>(const WebRequest&)>;
// The same, for a layer that waits (a file read on the blocking pool); it
// sees the request after the plain layer.
using AsyncRouteLayer = std::function<boost::asio::awaitable<std::optional<WebResponse>>(const WebRequest&)>;

// Decodes %XX escapes; none when an escape is broken or the result is not
// valid UTF-8.
std::optional<std::string> percent_decode_segment(std::string_view text);

class Router {
public:
    // Patterns start with '/'. Registering the same pattern and method
    // twice keeps the first.
    Router& add(std::string_view method, std::string_view pattern, RouteHandler handler);
    Router& get(std::string_view pattern, RouteHandler handler) { return add("GET", pattern, std::move(handler)); }
    Router& post(std::string_view pattern, RouteHandler handler) { return add("POST", pattern, std::move(handler)); }
    Router& add_async(std::string_view method, std::string_view pattern, AsyncRouteHandler handler);
    Router& get_async(std::string_view pattern, AsyncRouteHandler handler) {
        return add_async("GET", pattern, std::move(handler));
    }
    Router& post_async(std::string_view pattern, AsyncRouteHandler handler) {
        return add_async("POST", pattern, std::move(handler));
    }
    // The routes of a pattern already added never read its parameters: a
    // segment that does not decode still reaches them (the others answer 400).
    Router& unread_params(std::string_view pattern);
    Router& layer(RouteLayer layer);
    Router& layer_async(AsyncRouteLayer layer);

    // The answer; the request must live until it is given.
    boost::asio::awaitable<WebResponse> handle(const WebRequest& request) const;

    // The pattern a path matches, with its parameters; for the tests and
    // the server's log.
    struct Match {
        std::string pattern;
        RouteParams params;
        bool decoded = true;  // false: a parameter did not decode
    };
    std::optional<Match> match(std::string_view path) const;

    std::size_t route_count() const { return routes_.size(); }

private:
    struct Route {
        std::string method;
        std::string pattern;
        std::vector<std::string> segments;
        RouteHandler handler;
        AsyncRouteHandler async = {};
        bool reads_params = true;
    };
    // The route for the request, or the answer given without one.
    std::variant<const Route*, WebResponse> choose(const WebRequest& request, std::optional<Match>& found) const;

    std::vector<Route> routes_;
    std::optional<RouteLayer> layer_;
    std::optional<AsyncRouteLayer> async_layer_;
};

}  // namespace velvary::local_web
