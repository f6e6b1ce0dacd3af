/*
 * Fetches a resource by subject and, if asked, stores what came back. RemoteResources::fetch turns
 * the subject into a URL, decides whether signed headers may go along, reads the body with
 * fetch_body and hands it to resources_from_fetched_body, which separates the requested resource
 * from the further ones worth keeping. fetch_and_store then writes these to the database. Parsing
 * can lead back into fetch, which the per-thread depth count limits.
 */
#include "velvary/zorbin/db/remote_fetch.hpp"

#include <fmt/format.h>

#include "velvary/net/http_status.hpp"
#include "velvary/zorbin/client/https_transfer.hpp"
#include "velvary/zorbin/db/db.hpp"
#include "velvary/zorbin/log.hpp"
#include "velvary/zorbin/parse.hpp"

namespace velvary::zorbin::db {

namespace {

constexpr std::string_view log_target = "zorbin_lib::client::helpers";
// Reading a fetched body may read property definitions, which may be fetched
// in turn; a chain this deep is a server leading the store on.
constexpr int max_nested_fetches = 4;
thread_local int fetch_depth = 0;

// Lowers the count on every return path of fetch. It cannot be copied, since a copy would lower
// the count twice for one raise.
struct DepthGuard {
    DepthGuard() { ++fetch_depth; }
    ~DepthGuard() { --fetch_depth; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
};

// All slashes at the end go, so joining the result to a subject with a slash puts exactly one
// between them.
std::string trim_trailing_slashes(std::string text) {
    while (!text.empty() && text.back() == '/') text.pop_back();
    return text;
}

Result<void> check_fetch_url(std::string_view url) {
    if (!url.starts_with("http")) return fail(fmt::format("Could not fetch url '{}', must start with http.", url));
    return {};
}

// One such header is enough. The comparison is case-sensitive, so the prefix has to be written in
// lower case.
bool carries_signature(const std::vector<Header>& headers) {
    for (const auto& header : headers)
        if (header.first.starts_with("x-zorbin-")) return true;
    return false;
}

}  // namespace

// There are three outcomes: an error when the transfer failed before the head arrived, a
// FetchReply with status 0 and body_failure set when it broke after the head, and otherwise a full
// reply with whatever status came. Judging the status is left to fetch_body.
Result<FetchReply> CurlFetcher::get(const FetchRequest& request) {
    HttpsTransfer transfer;
    transfer.url = request.url;
    for (const auto& [name, value] : request.headers) transfer.headers.push_back(fmt::format("{}: {}", name, value));
    transfer.max_body_bytes = request.max_body_bytes;
    transfer.timeout = request.timeout;
    // Tested again here, so a request that allows plain http still loses that permission when one
    // of its headers is a signature.
    transfer.allow_plain_http = request.allow_plain_http && !carries_signature(request.headers);
    transfer.http = http_.get();
    auto reply = https_transfer(transfer);
    if (!reply) {
        if (reply.error().no_client) return fail("Could not build HTTP client: " + reply.error().message);
        if (reply.error().after_head) return FetchReply{0, {}, std::move(reply.error().message)};
        return fail(reply.error().message);
    }
    return FetchReply{reply->status, std::move(reply->body), std::nullopt};
}

Result<std::string> fetch_body(RemoteFetcher& fetcher, std::string_view url, std::string_view media_type,
                               std::vector<Header> headers) {
    if (auto checked = check_fetch_url(url); !checked) return std::unexpected(checked.error());
    FetchRequest request;
    request.url = std::string(url);
    request.timeout = new_http_client_builder().request_timeout;
    request.headers.emplace_back("Accept", std::string(media_type));
    for (auto& header : headers) request.headers.push_back(std::move(header));
    // An agent's signature goes only over https; a public read may use http.
    request.allow_plain_http = !carries_signature(request.headers);
    if (!request.allow_plain_http && !url.starts_with("https://")) {
        return fail(fmt::format("Could not fetch url '{}', signed requests go only over https.", url));
    }
    auto reply = fetcher.get(request);
    if (!reply) return fail(fmt::format("Error when fetching {}: {}", url, reply.error().message));
    // Has to come before the status test: a broken body arrives with status 0 and would otherwise
    // be reported as a bad status.
    if (reply->body_failure) {
        return fail(fmt::format("Could not parse HTTP response for {}: {}", url, *reply->body_failure));
    }
    if (reply->status != 200) {
        return fail(fmt::format("Could not fetch url '{}'. Status: {}. Body: {}", url,
                                net::http_status_text(reply->status), reply->body));
    }
    return std::move(reply->body);
}

Result<FetchedResources> resources_from_fetched_body(std::string_view body, std::string_view subject,
                                                     std::string_view target_key, std::string_view fetch_url,
                                                     Storelike& store) {
    // The server gets no rights here and nothing it sends is written while
    // it is read; what is kept is chosen below.
    ParseOpts options;
    options.for_agent = ForAgent::public_agent();
    options.overwrite_outside = false;
    options.save = SaveMode::DontSave;
    auto parsed = parse_json_qv_string(body, store, options);
    if (!parsed) return fail(fmt::format("Error parsing body of {}. {}", subject, parsed.error().message));
    std::optional<Resource> found;
    std::vector<Resource> others;
    for (auto& resource : *parsed) {
        // target_key must already be canonical, or nothing matches. If the body holds the target
        // twice, the later one is returned.
        if (resource.subject().to_canonical_string() == target_key) {
            found = std::move(resource);
        } else {
            others.push_back(std::move(resource));
        }
    }
    if (!found) return fail(fmt::format("Requested subject not found in returned resources: {}", subject));
    FetchedResources out{std::move(*found), {}};
    std::size_t dropped = 0;
    for (auto& resource : others) {
        // The subject is judged as this store keys it, not as the server wrote it. If server A
        // answers with the target, two more resources of its own and one of server B, the two go
        // into further and dropped becomes 1.
        const Subject keyed = store.parse_subject(resource.subject().fmt());
        if (keyed.kind() == Subject::Kind::External && same_http_origin(keyed.fmt(), fetch_url)) {
            out.further.push_back(std::move(resource));
        } else {
            ++dropped;
        }
    }
    if (dropped > 0) {
        log_event(spdlog::level::debug, log_target, "fetched resources the answering server does not own left out",
                  {{"url", std::string(fetch_url)}, {"count", std::to_string(dropped)}});
    }
    return out;
}

// ---------------------------------------------------------------- fetches for a database

void RemoteResources::set_fetcher(std::shared_ptr<RemoteFetcher> fetcher) {
    std::lock_guard lock(mutex_);
    fetcher_ = std::move(fetcher);
}

void RemoteResources::set_http_runtime(std::shared_ptr<net::HttpRuntime> http) {
    std::lock_guard lock(mutex_);
    http_ = std::move(http);
}

std::shared_ptr<net::HttpRuntime> RemoteResources::http_runtime() const {
    std::lock_guard lock(mutex_);
    if (http_) return http_;
    return fetcher_ ? fetcher_->http_runtime() : nullptr;
}

Result<FetchedResources> RemoteResources::fetch(Db& db, std::string_view subject, const std::optional<Agent>& agent,
                                                const MillisClock& clock) const {
    std::shared_ptr<RemoteFetcher> fetcher;
    {
        // Only the pointer is copied under the lock, because a nested fetch locks mutex_ again.
        // The copy also keeps the fetcher alive if set_fetcher replaces it meanwhile.
        std::lock_guard lock(mutex_);
        fetcher = fetcher_;
    }
    if (!fetcher) return fail(fmt::format("Error when fetching {}: this store fetches nothing", subject));
    // With the limit at 4, the outermost fetch sees 0 and three more may nest, seeing 1, 2 and 3;
    // the next sees 4 and is refused. The guard comes after this test, so a refused call leaves
    // the count alone.
    if (fetch_depth >= max_nested_fetches) {
        return fail(fmt::format("Error when fetching {}: too many nested fetches", subject));
    }
    DepthGuard depth;

    Subject parsed = db.parse_subject(subject);
    const bool did = parsed.kind() == Subject::Kind::Did;
    const std::string server = trim_trailing_slashes(db.base_url().value_or(std::string(default_base_url)));
    // A did names no server, so it is requested as a path under the base URL; any other subject is
    // used as the URL itself.
    const std::string url = did ? fmt::format("{}/{}", server, subject) : std::string(subject);
    if (auto checked = check_fetch_url(url); !checked) return std::unexpected(checked.error());

    std::vector<Header> headers;
    if (agent) {
        // A did agent's data lives on this store's server; a URL agent's on its own.
        const bool did_agent = agent->subject.kind() == Subject::Kind::Did;
        const std::string home = did_agent ? server : agent->subject.fmt();
        // If this test fails, the request goes out unsigned with a warning instead of ending in an
        // error, whereas a failure to sign does end the fetch.
        if (subject_on_server(url, agent->subject)) {
            auto signed_headers = fetch_headers_for(url, url, *agent, home, clock());
            if (!signed_headers) return std::unexpected(signed_headers.error());
            headers = std::move(*signed_headers);
        } else {
            log_event(spdlog::level::warn, log_target,
                      fmt::format("Skipping signed auth headers for cross-origin fetch. url={}, agent={}", url,
                                  agent->subject.fmt()));
        }
    }
    auto body = fetch_body(*fetcher, url, linked_data_media_type, std::move(headers));
    if (!body) return std::unexpected(body.error());
    // This is compared with the canonical subject of each parsed resource, so a URL is parsed on
    // its own here, without the database's base.
    const std::string target = did ? parsed.to_canonical_string() : Subject::parse(subject).to_canonical_string();
    return resources_from_fetched_body(*body, subject, target, url, db);
}

Result<Resource> RemoteResources::fetch_and_store(Db& db, std::string_view subject, const std::optional<Agent>& agent,
                                                  const MillisClock& clock) const {
    auto fetched = fetch(db, subject, agent, clock);
    if (!fetched) return std::unexpected(fetched.error());
    // A copy of another server's resource may be refreshed; a did resource
    // fetched from this store's server never replaces one kept here.
    const bool external = fetched->main.subject().kind() == Subject::Kind::External;
    // If a did resource is already kept here, this write fails and the call returns that error
    // before any further resource is stored.
    if (auto stored = db.add_resource_opts(fetched->main, true, true, external); !stored) {
        return std::unexpected(stored.error());
    }
    // The first one that cannot be stored ends it; those before it stay.
    for (const Resource& further : fetched->further) {
        // Overwriting is allowed for all of these because resources_from_fetched_body lets only
        // External subjects into further.
        if (auto stored = db.add_resource_opts(further, true, true, true); !stored) {
            return std::unexpected(stored.error());
        }
    }
    return std::move(fetched->main);
}

}  // namespace velvary::zorbin::db
