#pragma once
// The developer documentation pages, picked by key and adjusted for serving
// from this machine.

#include <optional>
#include <span>
#include <string_view>

#include "velvary/local_web/server/http.hpp"

namespace velvary::local_web {

// The public site's origin, put in front of links into its developer area.
inline constexpr std::string_view public_site_origin = "https://velvary.example";

// The page of that key (the empty key is the index); none for any other key.
std::optional<std::string_view> docs_page_source(std::string_view key);

// 200 with the page marked as served locally and its developer-area links
// made absolute; an empty 404 for an unknown key.
WebResponse render_docs_page(std::string_view key);

// Every key of the table, the index's empty key first.
std::span<const std::string_view> docs_page_keys();

}  // namespace velvary::local_web
