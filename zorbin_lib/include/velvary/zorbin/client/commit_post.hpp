#pragma once
// Publishing a signed commit to the server that hosts its resource: one POST
// of the commit's resource form to "<origin>/commit". Only a 200 counts as
// accepted. The post goes through the store's HTTP client (its
// http_runtime(); without one nothing is sent), with the time limit every
// outgoing request of the library has (new_http_client_builder: the whole
// exchange within 10 s).

#include <cstddef>
#include <string>

#include "velvary/zorbin/commit.hpp"
#include "velvary/zorbin/error.hpp"

namespace velvary::zorbin {

class Storelike;

// Of a refusal's body, only this much is read.
inline constexpr std::size_t commit_post_max_reply_bytes = 64u << 10;

// "<server>commit" for the commit's subject: its own origin, or for a
// "zorbin:" subject the store's base URL.
Result<std::string> commit_endpoint(const Commit& commit, const Storelike& store);
// The posted text: the commit's resource form without "@id", compact, keys sorted.
Result<std::string> commit_post_body(const Commit& commit, Storelike& store);
// To the server as the subject names it, https or plain http (the latter
// warned about once per endpoint: the signed commit cannot be altered on the
// way, but it can be read); redirects are not followed.
Result<void> post_commit(const Commit& commit, Storelike& store);

}  // namespace velvary::zorbin
