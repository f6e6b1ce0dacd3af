#include "velvary/local_web/server/cloud_origin.hpp"

#include "velvary/protocol/utf8.hpp"
#include "velvary/zorbin/url.hpp"

namespace velvary::local_web {

OriginCheck check_cloud_origin(std::string_view origin) {
    auto url = zorbin::Url::parse(origin);
    if (!url) return OriginCheck::unparsable;
    const bool ok = url->scheme() == "https" && url->host() && !url->host()->empty() && url->path() == "/" &&
                    !url->query() && !url->fragment() && url->username().empty() && url->password().empty();
    return ok ? OriginCheck::accepted : OriginCheck::refused;
}

std::optional<std::string> configured_cloud_base(const WebSettings& settings, const WebLogger& log) {
    std::optional<std::string> configured = settings.cloud_url;
    if (configured && !protocol::is_valid_utf8(*configured)) configured.reset();
    if (settings.offline) return std::nullopt;
    std::string origin = configured ? *configured : std::string(builtin_cloud_origin);
    switch (check_cloud_origin(origin)) {
        case OriginCheck::unparsable:
            return std::nullopt;
        case OriginCheck::refused:
            // The origin itself may carry a user or a query; it stays out of the log.
            if (log) log(spdlog::level::warn, cloud_target, cloud_origin_warning, {});
            return std::nullopt;
        case OriginCheck::accepted:
            break;
    }
    while (origin.ends_with('/')) origin.pop_back();
    return origin;
}

std::optional<CloudSession> cloud_base_url(const WebSettings& settings, const WebLogger& log,
                                           std::shared_ptr<net::HttpClient> client) {
    auto base = configured_cloud_base(settings, log);
    if (!base) return std::nullopt;
    return CloudSession(std::move(*base), CloudHttp(std::move(client), cloud_request_timeout));
}

}  // namespace velvary::local_web
