#pragma once
// Publishing a signed commit to the server that hosts its resource: one POST
// of the commit's resource form to "<origin>/commit". Only a 200 counts as
// accepted. Nothing is kept between posts: a new client every time, set up as
// every outgoing client of the library is (new_http_client_builder: the whole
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
// Only to https servers; redirects are not followed.
Result<void> post_commit(const Commit& commit, Storelike& store);

}  // namespace velvary::zorbin
