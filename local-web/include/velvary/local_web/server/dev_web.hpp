#pragma once
// Serving the web pages from folders on disk while working on them: the
// layer over the whole router that answers the development paths itself
// while VELVARY_DEV_WEB_DIR or VELVARY_DEV_CATALOG_DIR is set. Only fixed
// file names are ever opened: nothing of the request path reaches the disk.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "velvary/local_web/server/http.hpp"
#include "velvary/local_web/server/state.hpp"
#include "velvary/local_web/server/web_settings.hpp"

namespace velvary::local_web {

struct DevAsset {
    std::string_view name;
    std::string_view content_type;
};

// A whole file; the error text says why it could not be read.
std::expected<std::string, std::string> read_whole(const std::filesystem::path& path);

// "/web/x", "/assets/x" or "/x" (any number of leading slashes) for a name
// of the development list.
std::optional<DevAsset> dev_asset_for_path(std::string_view path);

// How a development file is read: read_whole, run on the blocking pool.
using DevFileRead = std::function<std::expected<std::string, std::string>(const std::filesystem::path&)>;

// The file `name` of `folder`, read on the pool (in place without one): 200
// with it and cache-control no-store; 404 "Development web file unavailable"
// with a warning that gives the failure and the bare name otherwise, also
// when the read itself threw.
boost::asio::awaitable<WebResponse> serve_dev_file(std::shared_ptr<boost::asio::thread_pool> pool,
                                                   std::filesystem::path folder, std::string name,
                                                   std::string content_type, WebLogger log,
                                                   DevFileRead read = read_whole);

// The layer: an answer for a development path, none for everything else
// (at once when neither folder is set). Files are read on the state's
// blocking pool.
boost::asio::awaitable<std::optional<WebResponse>> dev_web_layer(AppStateHandle state, std::string path,
                                                                 WebSettings settings, WebLogger log,
                                                                 DevFileRead read = read_whole);

// "studio.html" of VELVARY_DEV_WEB_DIR when that is set, read on the
// state's blocking pool.
boost::asio::awaitable<std::optional<WebResponse>> dev_studio_page(AppStateHandle state, WebSettings settings,
                                                                   WebLogger log);

}  // namespace velvary::local_web
