#pragma once
// Fetching a resource from the server that owns it. Requests go through a
// RemoteFetcher the database is given, so a store never reaches the network
// unless its owner lets it. The fetch is https only, follows no redirects and
// reads a bounded body.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velvary/zorbin/error.hpp"
#include "velvary/zorbin/fetch_headers.hpp"
#include "velvary/zorbin/resource.hpp"

namespace velvary::zorbin {
class Storelike;
}

namespace velvary::zorbin::db {

inline constexpr std::string_view linked_data_media_type = "application/qv+json";
// The largest body a fetch reads.
inline constexpr std::size_t max_fetch_body_bytes = 4u << 20;

struct FetchRequest {
    std::string url;
    std::vector<Header> headers;
    std::size_t max_body_bytes = max_fetch_body_bytes;
    std::chrono::milliseconds timeout{10'000};
};

struct FetchReply {
    long status = 0;
    // Read as UTF-8, invalid sequences replaced.
    std::string body;
};

class RemoteFetcher {
public:
    virtual ~RemoteFetcher() = default;
    // One GET. A transport failure (or a body over the limit) is an error; any status is a reply.
    virtual Result<FetchReply> get(const FetchRequest& request) = 0;
};

// libcurl: https only, certificates verified against the system store or
// SSL_CERT_FILE, no redirects.
class CurlFetcher final : public RemoteFetcher {
public:
    Result<FetchReply> get(const FetchRequest& request) override;
};

// One GET of url asking for media_type, with the headers given.
Result<std::string> fetch_body(RemoteFetcher& fetcher, std::string_view url, std::string_view media_type,
                               std::vector<Header> headers);

// The resource a fetched body holds for the requested subject. The body is
// parsed as the public agent and nothing of it is stored; only a resource
// whose canonical subject is the requested one is taken, every other one in
// the body is dropped. "Error parsing body of <subject>. <error>",
// "Requested subject not found in returned resources: <subject>".
Result<Resource> resource_from_fetched_body(std::string_view body, std::string_view subject,
                                            std::string_view target_key, Storelike& store);

}  // namespace velvary::zorbin::db
