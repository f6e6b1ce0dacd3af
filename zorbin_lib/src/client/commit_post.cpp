#include "velvary/zorbin/client/commit_post.hpp"

#include <algorithm>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "velvary/protocol/json.hpp"
#include "velvary/zorbin/client/https_transfer.hpp"
#include "velvary/zorbin/fetch_headers.hpp"
#include "velvary/zorbin/log.hpp"
#include "velvary/zorbin/resource.hpp"
#include "velvary/zorbin/storelike.hpp"
#include "velvary/zorbin/subject.hpp"
#include "velvary/zorbin/url.hpp"

namespace velvary::zorbin {

namespace {

// Where a commit goes when its subject names no server of its own.
constexpr std::string_view default_server = "http://localhost";

// Said once per endpoint for the process's life.
void warn_plain_server(const std::string& endpoint) {
    static std::mutex mutex;
    static std::set<std::string> warned;
    {
        std::lock_guard lock(mutex);
        if (!warned.insert(endpoint).second) return;
    }
    log_event(spdlog::level::warn, "zorbin_lib::commit", "the server is reached without TLS", {{"endpoint", endpoint}});
}

}  // namespace

Result<std::string> commit_endpoint(const Commit& commit, const Storelike& store) {
    const std::string subject = commit.subject.fmt();
    const std::optional<std::string> base = store.base_url();
    std::string server;
    if (Subject::parse(subject, base).kind() == Subject::Kind::Did) {
        server = base.value_or(std::string(default_server));
        if (server.empty() || server.back() != '/') server.push_back('/');
    } else {
        auto origin = normalize_url(subject);
        if (!origin) return std::unexpected(origin.error());
        server = std::move(*origin);
        // A fragment kept here would swallow the path that follows it.
        if (auto hash = server.find('#'); hash != std::string::npos) server.erase(hash);
    }
    return fmt::format("{}commit", server);
}

Result<std::string> commit_post_body(const Commit& commit, Storelike& store) {
    auto resource = into_resource(commit, store);
    if (!resource) return std::unexpected(resource.error());
    auto object = resource->to_json_qv();
    if (!object) return std::unexpected(object.error());
    if (object->is_object()) {
        auto& members = object->as_object();
        std::erase_if(members, [](const json::Member& m) { return m.first == "@id"; });
    }
    std::string body;
    body.reserve(128);
    json::write_sorted_keys(body, *object);
    return body;
}

Result<void> post_commit(const Commit& commit, Storelike& store) {
    auto endpoint = commit_endpoint(commit, store);
    if (!endpoint) return std::unexpected(endpoint.error());
    // The server is used as the subject names it: a commit is signed, so it
    // cannot be altered on the way, but over http it is readable.
    const bool plain = !endpoint->starts_with("https://");
    if (plain) warn_plain_server(*endpoint);
    auto body = commit_post_body(commit, store);
    if (!body) return std::unexpected(body.error());

    HttpsTransfer transfer;
    transfer.method = "POST";
    transfer.url = *endpoint;
    // The body type and nothing else: the client's own Accept and Expect go.
    transfer.headers = {"Content-Type: application/json", "Accept:", "Expect:"};
    transfer.body = std::move(*body);
    transfer.max_body_bytes = commit_post_max_reply_bytes;
    transfer.cut_long_body = true;
    transfer.timeout = new_http_client_builder().request_timeout;
    transfer.allow_plain_http = plain;
    const auto http = store.http_runtime();
    transfer.http = http.get();
    auto reply = https_transfer(transfer);
    if (!reply) {
        if (reply.error().no_client) return fail(fmt::format("Could not build HTTP client: {}", reply.error().message));
        return fail(fmt::format("Error when posting commit to {}: {}", *endpoint, reply.error().message));
    }
    if (reply->status != 200) {
        return fail(fmt::format("Failed applying commit to {}. Status: {} Body: {}", *endpoint, reply->status,
                                reply->body));
    }
    return {};
}

}  // namespace velvary::zorbin
