#pragma once
// Fetching a resource from the server that owns it. Requests go through a
// RemoteFetcher the database is given, so a store never reaches the network
// unless its owner lets it. A fetch follows no redirects and reads a bounded
// body; a signed one goes only over https, an unsigned one over http too.

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velvary/zorbin/agent.hpp"
#include "velvary/zorbin/commit_checks.hpp"
#include "velvary/zorbin/error.hpp"
#include "velvary/zorbin/fetch_headers.hpp"
#include "velvary/zorbin/resource.hpp"

namespace velvary::net {
class HttpRuntime;
}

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
    // Plain http:// as well; never for a request that carries signed headers.
    bool allow_plain_http = false;
};

struct FetchReply {
    long status = 0;
    // Read as UTF-8, invalid sequences replaced.
    std::string body;
    // Set when the head came but the body did not read whole (it broke off,
    // or passed the limit): why.
    std::optional<std::string> body_failure;
};

class RemoteFetcher {
public:
    virtual ~RemoteFetcher() = default;
    // One GET. A failure before the reply's head is an error; any status is a
    // reply, and a body that then fails to read is a reply with body_failure.
    virtual Result<FetchReply> get(const FetchRequest& request) = 0;
    // The program's HTTP client this fetcher uses, for the store's other
    // exchanges with servers (posting commits); none for a stand-in.
    virtual std::shared_ptr<net::HttpRuntime> http_runtime() const { return nullptr; }
};

// libcurl: https (and http when the request allows it), certificates
// verified against the system store or SSL_CERT_FILE, no redirects.
class CurlFetcher final : public RemoteFetcher {
public:
    // Every exchange runs on `http`, the program's client; without one, each fails.
    explicit CurlFetcher(std::shared_ptr<net::HttpRuntime> http) : http_(std::move(http)) {}
    Result<FetchReply> get(const FetchRequest& request) override;
    std::shared_ptr<net::HttpRuntime> http_runtime() const override { return http_; }

private:
    std::shared_ptr<net::HttpRuntime> http_;
};

// One GET of url asking for media_type, with the headers given.
Result<std::string> fetch_body(RemoteFetcher& fetcher, std::string_view url, std::string_view media_type,
                               std::vector<Header> headers);

// What a fetched body holds: the requested resource and the further
// resources that the answering server speaks for.
struct FetchedResources {
    Resource main;
    std::vector<Resource> further;
};

// The resources of a fetched body. The body is parsed as the public agent
// and nothing of it is stored while it is read. The requested resource is
// the one whose canonical subject is target_key (a later one replacing an
// earlier one); the further ones are the others whose subjects lie on the
// origin the body came from (fetch_url): a server speaks for its own
// resources, never for this store's, another server's or a did subject.
// "Error parsing body of <subject>. <error>",
// "Requested subject not found in returned resources: <subject>".
Result<FetchedResources> resources_from_fetched_body(std::string_view body, std::string_view subject,
                                                     std::string_view target_key, std::string_view fetch_url,
                                                     Storelike& store);

class Db;

// A database's fetches of remote resources and the fetcher they go through.
// The fetcher may be given or replaced while fetches run, so the slot keeps a
// lock of its own, held only to take or swap the handle, never across a fetch.
class RemoteResources {
public:
    // Without a fetcher nothing is fetched.
    void set_fetcher(std::shared_ptr<RemoteFetcher> fetcher);
    // The program's HTTP client for the store's other exchanges (posting
    // commits), in place of the fetcher's.
    void set_http_runtime(std::shared_ptr<net::HttpRuntime> http);
    // Fetches and parses, storing nothing. A did subject is fetched from
    // the database's server, signed for an agent whose home that is.
    Result<FetchedResources> fetch(Db& db, std::string_view subject, const std::optional<Agent>& agent,
                                   const MillisClock& clock) const;
    // Fetches the subject and stores it, then the further resources of the
    // answer that server owns.
    Result<Resource> fetch_and_store(Db& db, std::string_view subject, const std::optional<Agent>& agent,
                                     const MillisClock& clock) const;
    // The client given, else the fetcher's; none when neither has one.
    std::shared_ptr<net::HttpRuntime> http_runtime() const;

private:
    mutable std::mutex mutex_;
    std::shared_ptr<RemoteFetcher> fetcher_;
    std::shared_ptr<net::HttpRuntime> http_;
};

}  // namespace velvary::zorbin::db
