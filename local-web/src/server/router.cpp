#include "velvary/local_web/server/router.hpp"

#include "velvary/protocol/hex_text.hpp"
#include "velvary/protocol/utf8.hpp"

namespace velvary::local_web {

namespace {

std::vector<std::string_view> split_path(std::string_view path) {
    std::vector<std::string_view> parts;
    if (path.empty() || path.front() != '/') return parts;
    path.remove_prefix(1);
    for (;;) {
        auto slash = path.find('/');
        parts.push_back(path.substr(0, slash));
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return parts;
}

std::string allow_header(const std::vector<std::string>& methods) {
    std::string text;
    for (const auto& m : methods) {
        if (!text.empty()) text += ",";
        text += m;
    }
    return text;
}

}  // namespace

std::string_view RouteParams::get(std::string_view name) const {
    for (const auto& [key, value] : values) {
        if (key == name) return value;
    }
    return {};
}

std::optional<std::string> percent_decode_segment(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        int hi = protocol::hex_digit_value(text[i + 1]);
        int lo = protocol::hex_digit_value(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    if (!protocol::is_valid_utf8(out)) return std::nullopt;
    return out;
}

Router& Router::add(std::string_view method, std::string_view pattern, RouteHandler handler) {
    for (const auto& r : routes_) {
        if (r.method == method && r.pattern == pattern) return *this;
    }
    Route route{std::string(method), std::string(pattern), {}, std::move(handler)};
    for (auto part : split_path(pattern)) route.segments.emplace_back(part);
    routes_.push_back(std::move(route));
    return *this;
}

Router& Router::add_async(std::string_view method, std::string_view pattern, AsyncRouteHandler handler) {
    for (const auto& r : routes_) {
        if (r.method == method && r.pattern == pattern) return *this;
    }
    Route route{std::string(method), std::string(pattern), {}, {}, std::move(handler)};
    for (auto part : split_path(pattern)) route.segments.emplace_back(part);
    routes_.push_back(std::move(route));
    return *this;
}

Router& Router::unread_params(std::string_view pattern) {
    for (auto& r : routes_) {
        if (r.pattern == pattern) r.reads_params = false;
    }
    return *this;
}

Router& Router::layer(RouteLayer layer) {
    layer_ = std::move(layer);
    return *this;
}

Router& Router::layer_async(AsyncRouteLayer layer) {
    async_layer_ = std::move(layer);
    return *this;
}

std::optional<Router::Match> Router::match(std::string_view path) const {
    auto parts = split_path(path);
    if (parts.empty()) return std::nullopt;
    for (const auto& route : routes_) {
        RouteParams params;
        bool decoded = true;
        bool ok = true;
        bool rest_taken = false;
        std::size_t i = 0;
        for (; i < route.segments.size(); ++i) {
            const auto& seg = route.segments[i];
            if (!seg.empty() && seg.front() == '*') {
                // The rest of the path, slashes included; never empty.
                if (i >= parts.size()) {
                    ok = false;
                    break;
                }
                auto start = static_cast<std::size_t>(parts[i].data() - path.data());
                std::string_view rest = path.substr(start);
                if (rest.empty()) {
                    ok = false;
                    break;
                }
                auto value = percent_decode_segment(rest);
                if (!value) decoded = false;
                params.values.emplace_back(seg.substr(1), value.value_or(std::string{}));
                i = route.segments.size();
                rest_taken = true;
                break;
            }
            if (i >= parts.size()) {
                ok = false;
                break;
            }
            if (!seg.empty() && seg.front() == ':') {
                if (parts[i].empty()) {
                    ok = false;
                    break;
                }
                auto value = percent_decode_segment(parts[i]);
                if (!value) decoded = false;
                params.values.emplace_back(seg.substr(1), value.value_or(std::string{}));
                continue;
            }
            if (seg != parts[i]) {
                ok = false;
                break;
            }
        }
        if (ok && i == route.segments.size() && (rest_taken || parts.size() == route.segments.size())) {
            return Match{route.pattern, std::move(params), decoded};
        }
    }
    return std::nullopt;
}

boost::asio::awaitable<WebResponse> Router::handle(const WebRequest& request) const {
    if (layer_) {
        if (auto answered = (*layer_)(request)) co_return std::move(*answered);
    }
    if (async_layer_) {
        auto answered = co_await (*async_layer_)(request);
        if (answered) co_return std::move(*answered);
    }
    std::optional<Match> found;
    auto chosen = choose(request, found);
    if (auto* answer = std::get_if<WebResponse>(&chosen)) co_return std::move(*answer);
    const Route& route = *std::get<const Route*>(chosen);
    // HEAD keeps the GET answer's headers; the server sends its length and no body.
    const RouteCall call{request, found->params};
    if (route.async) co_return co_await route.async(call);
    co_return route.handler(call);
}

std::variant<const Router::Route*, WebResponse> Router::choose(const WebRequest& request,
                                                              std::optional<Match>& found) const {
    found = match(request.path());
    if (!found) return empty_response(404);
    const Route* chosen = nullptr;
    std::vector<std::string> methods;
    bool head = request.method == "HEAD";
    for (const auto& r : routes_) {
        if (r.pattern != found->pattern) continue;
        methods.push_back(r.method);
        if (r.method == request.method || (head && r.method == "GET")) {
            if (!chosen || r.method == request.method) chosen = &r;
        }
    }
    if (!chosen) {
        WebResponse refused = empty_response(405);
        refused.headers.emplace_back("allow", allow_header(methods));
        return refused;
    }
    if (!found->decoded && chosen->reads_params) {
        return WebResponse{400, {{"content-type", "text/plain; charset=utf-8"}}, "Invalid URL: cannot decode a path parameter"};
    }
    return chosen;
}

}  // namespace velvary::local_web
