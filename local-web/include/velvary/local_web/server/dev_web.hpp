#pragma once
// Serving the web pages from folders on disk while working on them: the
// layer over the whole router that answers the development paths itself
// while VELVARY_DEV_WEB_DIR or VELVARY_DEV_CATALOG_DIR is set. Only fixed
// file names are ever opened: nothing of the request path reaches the disk.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "velvary/local_web/server/http.hpp"
#include "velvary/local_web/server/state.hpp"
#include "velvary/local_web/server/web_settings.hpp"

namespace velvary::local_web {

struct DevAsset {
    std::string_view name;
    std::string_view content_type;
};

// "/web/x", "/assets/x" or "/x" (any number of leading slashes) for a name
// of the development list.
// A whole file; the error text says why it could not be read.
std::expected<std::string, std::string> read_whole(const std::filesystem::path& path);

std::optional<DevAsset> dev_asset_for_path(std::string_view path);

// 200 with the file and cache-control no-store; 404 "Development web file
// unavailable" with a warning naming the file otherwise.
WebResponse serve_dev_file(const std::filesystem::path& folder, std::string_view name, std::string_view content_type,
                            const WebLogger& log);

// The layer: an answer for a development path, none for everything else.
// Reads files: blocking, for the blocking pool.
std::optional<WebResponse> dev_web_fallback(std::string_view path, const WebSettings& settings, const WebLogger& log);
// The same, read on the state's blocking pool; none at once when neither
// folder is set.
boost::asio::awaitable<std::optional<WebResponse>> dev_web_layer(AppStateHandle state, std::string path,
                                                                 WebSettings settings, WebLogger log);

// "studio.html" of VELVARY_DEV_WEB_DIR when that is set, read on the
// state's blocking pool.
boost::asio::awaitable<std::optional<WebResponse>> dev_studio_page(AppStateHandle state, WebSettings settings,
                                                                   WebLogger log);

}  // namespace velvary::local_web
