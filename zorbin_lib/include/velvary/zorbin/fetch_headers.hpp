#pragma once
// Signed fetch headers: a fetch of a remote resource proves which agent asks
// with four headers signed by the agent's key. They go only to the server the
// agent's own data lives on, and only over https.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velvary/zorbin/agent.hpp"
#include "velvary/zorbin/error.hpp"
#include "velvary/zorbin/subject.hpp"

namespace velvary::zorbin {

using Header = std::pair<std::string, std::string>;

// The settings every outgoing HTTP client of the library starts from.
struct HttpClientSettings {
    // From sending the request to the end of the response body.
    std::chrono::milliseconds request_timeout{10'000};
};
HttpClientSettings new_http_client_builder();

// x-zorbin-public-key, x-zorbin-signature, x-zorbin-timestamp, x-zorbin-agent,
// signed over "<subject> <timestamp>".
Result<std::vector<Header>> signed_request_headers(std::string_view subject, const Agent& agent, std::int64_t now_ms);
Result<std::vector<Header>> signed_request_headers(std::string_view subject, const Agent& agent);

// Whether url lies on the subject's server (did subjects lie on every server).
bool subject_on_server(std::string_view url, const Subject& subject);
// Whether a is an http(s) URL with the origin of b.
bool same_http_origin(std::string_view a, std::string_view b);

// The headers for fetching subject from fetch_url: signed only when fetch_url
// is https on the origin of home_server (where the agent's data lives), else none.
Result<std::vector<Header>> fetch_headers_for(std::string_view fetch_url, std::string_view subject, const Agent& agent,
                                              std::optional<std::string_view> home_server, std::int64_t now_ms);

}  // namespace velvary::zorbin
