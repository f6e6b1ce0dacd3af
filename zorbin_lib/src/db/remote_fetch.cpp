#include "velvary/zorbin/db/remote_fetch.hpp"

#include <fmt/format.h>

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

struct DepthGuard {
    DepthGuard() { ++fetch_depth; }
    ~DepthGuard() { --fetch_depth; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
};

std::string trim_trailing_slashes(std::string text) {
    while (!text.empty() && text.back() == '/') text.pop_back();
    return text;
}

// Only https leaves the machine; the check comes before anything is signed.
Result<void> check_fetch_url(std::string_view url) {
    if (!url.starts_with("http")) return fail(fmt::format("Could not fetch url '{}', must start with http.", url));
    if (!url.starts_with("https://")) return fail(fmt::format("Could not fetch url '{}', only https is allowed.", url));
    return {};
}

}  // namespace

Result<FetchReply> CurlFetcher::get(const FetchRequest& request) {
    HttpsTransfer transfer;
    transfer.url = request.url;
    for (const auto& [name, value] : request.headers) transfer.headers.push_back(fmt::format("{}: {}", name, value));
    transfer.max_body_bytes = request.max_body_bytes;
    transfer.timeout = request.timeout;
    auto reply = https_transfer(transfer);
    if (!reply) {
        if (reply.error().no_client) return fail("Could not build HTTP client: " + reply.error().message);
        return fail(reply.error().message);
    }
    return FetchReply{reply->status, std::move(reply->body)};
}

Result<std::string> fetch_body(RemoteFetcher& fetcher, std::string_view url, std::string_view media_type,
                               std::vector<Header> headers) {
    if (auto checked = check_fetch_url(url); !checked) return std::unexpected(checked.error());
    FetchRequest request;
    request.url = std::string(url);
    request.timeout = new_http_client_builder().request_timeout;
    request.headers.emplace_back("Accept", std::string(media_type));
    for (auto& header : headers) request.headers.push_back(std::move(header));
    auto reply = fetcher.get(request);
    if (!reply) return fail(fmt::format("Error when fetching {}: {}", url, reply.error().message));
    if (reply->status != 200) {
        return fail(fmt::format("Could not fetch url '{}'. Status: {}. Body: {}", url, reply->status, reply->body));
    }
    return std::move(reply->body);
}

Result<Resource> resource_from_fetched_body(std::string_view body, std::string_view subject,
                                            std::string_view target_key, Storelike& store) {
    // The server speaks for its own resources only: it gets no rights here
    // and nothing it sends is written while it is read.
    ParseOpts options;
    options.for_agent = ForAgent::public_agent();
    options.overwrite_outside = false;
    options.save = SaveMode::DontSave;
    auto parsed = parse_json_qv_string(body, store, options);
    if (!parsed) return fail(fmt::format("Error parsing body of {}. {}", subject, parsed.error().message));
    std::optional<Resource> found;
    for (auto& resource : *parsed) {
        if (resource.subject().to_canonical_string() == target_key) found = std::move(resource);
    }
    if (!found) return fail(fmt::format("Requested subject not found in returned resources: {}", subject));
    return std::move(*found);
}

// ---------------------------------------------------------------- the database's side

void Db::set_fetcher(std::shared_ptr<RemoteFetcher> fetcher) {
    std::lock_guard lock(fetcher_mutex_);
    fetcher_ = std::move(fetcher);
}

Result<Resource> Db::fetch_resource(std::string_view subject, const std::optional<Agent>& agent) {
    std::shared_ptr<RemoteFetcher> fetcher;
    {
        std::lock_guard lock(fetcher_mutex_);
        fetcher = fetcher_;
    }
    if (!fetcher) return fail(fmt::format("Error when fetching {}: this store fetches nothing", subject));
    if (fetch_depth >= max_nested_fetches) {
        return fail(fmt::format("Error when fetching {}: too many nested fetches", subject));
    }
    DepthGuard depth;

    Subject parsed = parse_subject(subject);
    const bool did = parsed.kind() == Subject::Kind::Did;
    const std::string server = trim_trailing_slashes(base_url_.value_or(std::string(default_base_url)));
    const std::string url = did ? fmt::format("{}/{}", server, subject) : std::string(subject);
    if (auto checked = check_fetch_url(url); !checked) return std::unexpected(checked.error());

    std::vector<Header> headers;
    if (agent) {
        // A did agent's data lives on this store's server; a URL agent's on its own.
        const bool did_agent = agent->subject.kind() == Subject::Kind::Did;
        const std::string home = did_agent ? server : agent->subject.fmt();
        if (did_agent || same_http_origin(url, home)) {
            auto signed_headers = fetch_headers_for(url, url, *agent, home, clock_());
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
    const std::string target = did ? parsed.to_canonical_string() : Subject::parse(subject).to_canonical_string();
    return resource_from_fetched_body(*body, subject, target, *this);
}

Result<Resource> Db::fetch_remote_resource(std::string_view subject, const std::optional<Agent>& agent) {
    auto fetched = fetch_resource(subject, agent);
    if (!fetched) return std::unexpected(fetched.error());
    // A copy of another server's resource may be refreshed; a did resource
    // fetched from this store's server never replaces one kept here.
    const bool external = fetched->subject().kind() == Subject::Kind::External;
    if (auto stored = add_resource_opts(*fetched, true, true, external); !stored) return std::unexpected(stored.error());
    return std::move(*fetched);
}

}  // namespace velvary::zorbin::db
