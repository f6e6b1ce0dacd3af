#pragma once
// Absolute URLs as browsers read them: special schemes with their default
// ports, lower-cased and IDNA-mapped hosts, IPv4 and IPv6 hosts in their
// normal form, percent-encoding of what a component may not hold, and
// dot-segment removal. Parsing never takes a base: a text without a scheme fails.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velvary/zorbin/error.hpp"

namespace velvary::zorbin {

class Url {
public:
    // The parser's own error texts: "relative URL without a base", "empty host",
    // "invalid port number", "invalid IPv4 address", "invalid IPv6 address",
    // "invalid domain character", "invalid international domain name".
    static std::expected<Url, std::string> parse(std::string_view text);

    const std::string& scheme() const { return scheme_; }
    bool is_special() const;
    // A URL with an opaque path (mailto:, data:, urn:) cannot resolve relative references.
    bool cannot_be_a_base() const { return opaque_path_.has_value(); }

    const std::string& username() const { return username_; }
    const std::string& password() const { return password_; }
    const std::optional<std::string>& host() const { return host_; }
    // Absent when it is the scheme's default port.
    std::optional<std::uint16_t> port() const { return port_; }
    // The path as serialised: "/a/b", "" for a hostful non-special URL without path, or the opaque text.
    std::string path() const;
    const std::optional<std::string>& query() const { return query_; }
    const std::optional<std::string>& fragment() const { return fragment_; }

    void set_query(std::optional<std::string> query);
    void set_fragment(std::optional<std::string> fragment);
    // Leaves the single "/" after the authority (no-op for opaque paths).
    void clear_path();

    std::string serialize() const;

    friend bool operator==(const Url& a, const Url& b) { return a.serialize() == b.serialize(); }

private:
    std::string scheme_;
    std::string username_;
    std::string password_;
    std::optional<std::string> host_;
    std::optional<std::uint16_t> port_;
    std::vector<std::string> segments_;
    std::optional<std::string> opaque_path_;
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;

    friend class UrlParser;
};

// The default port of a special scheme (http 80, https 443, ws 80, wss 443, ftp 21).
std::optional<std::uint16_t> default_port(std::string_view scheme);

// The root URL of a server: scheme, authority, "/" and the fragment if any.
Result<std::string> normalize_url(std::string_view text);

}  // namespace velvary::zorbin
