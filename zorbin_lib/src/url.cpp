/*
 * Parses absolute URL text into a Url, along the lines of the WHATWG URL Standard, and turns a Url
 * back into text. UrlParser cleans its input once, then consumes it from left to right through a
 * shrinking view: scheme, authority, path, query and fragment, each stage removing what it used
 * before the next one runs. The free helpers bring a host into canonical form or return an error
 * text, and a failure ends the parse at once. Parts are percent-encoded as they are stored, so
 * serializing just joins them.
 */
#include "velvary/zorbin/url.hpp"

#include "velvary/protocol/hex_text.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>

#include <boost/url/ipv6_address.hpp>
#include <boost/url/scheme.hpp>
#include <fmt/format.h>
#include <idn2.h>

namespace velvary::zorbin {

namespace {

using Failure = std::unexpected<std::string>;

Failure failure(std::string_view text) { return Failure(std::string(text)); }

constexpr std::string_view kRelative = "relative URL without a base";
constexpr std::string_view kEmptyHost = "empty host";
constexpr std::string_view kBadPort = "invalid port number";
constexpr std::string_view kBadIpv4 = "invalid IPv4 address";
constexpr std::string_view kBadIpv6 = "invalid IPv6 address";
constexpr std::string_view kBadDomainChar = "invalid domain character";
constexpr std::string_view kBadIdna = "invalid international domain name";

bool is_alpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
int hex_value(unsigned char c) { return protocol::hex_digit_value(static_cast<char>(c)); }

using protocol::append_percent_encoded;
using protocol::percent_decode;

// Characters refused in a domain and in the opaque host of a non-special scheme alike. '%' belongs
// to the stricter domain check, so it does not make an opaque host fail.
bool is_forbidden_host_char(unsigned char c) {
    switch (c) {
        case 0x00: case 0x09: case 0x0A: case 0x0D: case ' ': case '#': case '/': case ':': case '<':
        case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
            return true;
        default:
            return false;
    }
}

// Applied after percent-decoding, so a '%' seen here is literal text, such as "%25" leaves behind.
bool is_forbidden_domain_char(unsigned char c) {
    return is_forbidden_host_char(c) || c < 0x20 || c == '%' || c == 0x7F;
}

// ---------------------------------------------------------------- IPv4

// One part of an IPv4 host: decimal, 0x-hexadecimal or 0-octal.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view part) {
    if (part.empty()) return std::nullopt;
    int radix = 10;
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        part.remove_prefix(2);
        radix = 16;
    } else if (part.size() >= 2 && part[0] == '0') {
        // "010" is read as octal 10, which is 8. A lone "0" is too short for this branch and stays
        // decimal.
        part.remove_prefix(1);
        radix = 8;
    }
    if (part.empty()) return 0;
    std::uint64_t value = 0;
    for (char ch : part) {
        int d = hex_value(static_cast<unsigned char>(ch));
        // "08" yields the digit 8, which is not below radix 8, so it fails instead of falling back
        // to decimal.
        if (d < 0 || d >= radix) return std::nullopt;
        value = value * radix + static_cast<std::uint64_t>(d);
        // The cap is about 2 to the 40, above the largest limit in parse_ipv4 (2 to the 32), so a
        // capped part is still refused there, and the next multiplication cannot overflow 64 bits.
        if (value > 0xFFFFFFFFull * 256) value = 0xFFFFFFFFull * 256;  // saturate: already too large
    }
    return value;
}

// Yields one part more than there are separators, empty ones included, so callers may use back()
// unchecked. The views point into text.
std::vector<std::string_view> split(std::string_view text, char sep) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t pos = text.find(sep, start);
        if (pos == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, pos - start));
        start = pos + 1;
    }
}

// Decides by the last label alone whether a host has to be an IPv4 address. "a.b.5" says yes and
// then fails as an address, with no fallback to a domain name. One trailing dot is ignored.
bool ends_in_a_number(std::string_view host) {
    auto parts = split(host, '.');
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    std::string_view last = parts.back();
    if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) { return is_digit(c); })) return true;
    if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')) {
        return std::all_of(last.begin() + 2, last.end(), [](char c) { return hex_value(c) >= 0; });
    }
    return false;
}

std::expected<std::string, std::string> parse_ipv4(std::string_view host) {
    auto parts = split(host, '.');
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return failure(kBadIpv4);
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto n = parse_ipv4_number(part);
        if (!n) return failure(kBadIpv4);
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) return failure(kBadIpv4);
    }
    // With n parts the last one covers 5 - n bytes: four parts give a limit of 256, one part gives
    // 2 to the 32. Staying below it keeps the last part from running into the bytes added next.
    std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) return failure(kBadIpv4);
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
    return fmt::format("{}.{}.{}.{}", (address >> 24) & 255, (address >> 16) & 255, (address >> 8) & 255,
                       address & 255);
}

// ---------------------------------------------------------------- IPv6

std::expected<std::string, std::string> parse_ipv6(std::string_view inner) {
    // The text is rebuilt from the 16 parsed bytes, so different spellings of one address come out
    // the same. inner has no brackets.
    auto parsed = boost::urls::parse_ipv6_address(boost::core::string_view(inner.data(), inner.size()));
    if (!parsed) return failure(kBadIpv6);
    auto bytes = parsed->to_bytes();
    std::array<unsigned, 8> pieces{};
    for (std::size_t i = 0; i < 8; ++i) pieces[i] = (bytes[2 * i] << 8) | bytes[2 * i + 1];
    // Compress the first longest run of two or more zero pieces.
    int best_start = -1, best_len = 0;
    for (int i = 0; i < 8;) {
        if (pieces[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && pieces[j] == 0) ++j;
        // The strict comparison keeps the earlier of two equally long runs. A single zero piece
        // stays written as "0".
        if (j - i > best_len && j - i >= 2) {
            best_start = i;
            best_len = j - i;
        }
        i = j;
    }
    std::string out = "[";
    for (int i = 0; i < 8; ++i) {
        if (i == best_start) {
            // The piece before the run has already written a colon, so one more completes "::"; at
            // index 0 both are needed. For 1,0,0,0,0,0,0,1 the output grows "1:", "1::", "1::1".
            out += i == 0 ? "::" : ":";
            i += best_len - 1;
            continue;
        }
        out += fmt::format("{:x}", pieces[i]);
        if (i != 7) out.push_back(':');
    }
    out.push_back(']');
    return out;
}

// ---------------------------------------------------------------- hosts

std::expected<std::string, std::string> domain_to_ascii(const std::string& domain) {
    bool ascii = std::all_of(domain.begin(), domain.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    std::string out;
    // ASCII labels need the mapping only when one of them is an A-label to check.
    if (ascii) {
        // Folding first makes "XN--" count too. The second search finds the prefix at the start of
        // a later label, not inside one such as "axn--b".
        std::string folded = domain;
        std::transform(folded.begin(), folded.end(), folded.begin(), lower);
        if (folded.starts_with("xn--") || folded.find(".xn--") != std::string::npos) ascii = false;
    }
    if (ascii) {
        out = domain;
        std::transform(out.begin(), out.end(), out.begin(), lower);
    } else {
        char* mapped = nullptr;
        // Nontransitional processing keeps characters such as the German sharp s instead of
        // mapping them to "ss".
        int rc = idn2_lookup_u8(reinterpret_cast<const std::uint8_t*>(domain.c_str()),
                                reinterpret_cast<std::uint8_t**>(&mapped), IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
        if (rc != IDN2_OK) return failure(kBadIdna);
        out = mapped;
        idn2_free(mapped);
    }
    if (out.empty()) return failure(kBadIdna);
    return out;
}

// Picks one of three forms: a bracketed IPv6 address, an opaque host for non-special schemes, or a
// domain that may prove to be IPv4. Only the domain form is percent-decoded, mapped to ASCII and
// lower-cased.
std::expected<std::string, std::string> parse_host(std::string_view input, bool special) {
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']' || input.size() < 2) return failure(kBadIpv6);
        return parse_ipv6(input.substr(1, input.size() - 2));
    }
    if (!special) {
        for (char c : input) {
            if (is_forbidden_host_char(static_cast<unsigned char>(c))) return failure(kBadDomainChar);
        }
        std::string out;
        append_percent_encoded(out, input, protocol::url_c0_set);
        return out;
    }
    std::string domain = percent_decode(input);
    auto ascii = domain_to_ascii(domain);
    if (!ascii) return ascii;
    // Checking after decoding also catches escaped delimiters: "a%2Fb" has become "a/b" and is
    // refused.
    for (char c : *ascii) {
        if (is_forbidden_domain_char(static_cast<unsigned char>(c))) return failure(kBadDomainChar);
    }
    if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
    return ascii;
}

bool is_single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }

bool is_double_dot(std::string_view s) {
    if (s.size() == 2) return s == "..";
    std::string l(s);
    std::transform(l.begin(), l.end(), l.begin(), lower);
    return l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// With normalized set, "C:" passes and "C|" does not; without it both do.
bool is_windows_drive_letter(std::string_view s, bool normalized) {
    return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) &&
           (s[1] == ':' || (!normalized && s[1] == '|'));
}

}  // namespace

// nullopt means there is no default, so authority keeps an explicit port as given.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
    auto id = boost::urls::string_to_scheme(boost::core::string_view(scheme.data(), scheme.size()));
    if (id == boost::urls::scheme::file || id == boost::urls::scheme::none || id == boost::urls::scheme::unknown) {
        return std::nullopt;
    }
    return boost::urls::default_port(id);
}

// scheme_ must already be lower case, which UrlParser::run sees to while collecting it.
bool Url::is_special() const {
    return scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" || scheme_ == "wss" || scheme_ == "ftp" ||
           scheme_ == "file";
}

// Holds the state of one parse. rest_ is a view into input_, so input_ must not change and the
// object must not move once run has started. The result is moved out of url_, so an instance
// serves for one parse.
class UrlParser {
public:
    explicit UrlParser(std::string_view text) {
        // Leading and trailing C0 controls and spaces go; tabs and newlines anywhere go.
        std::size_t b = 0, e = text.size();
        while (b < e && static_cast<unsigned char>(text[b]) <= 0x20) ++b;
        while (e > b && static_cast<unsigned char>(text[e - 1]) <= 0x20) --e;
        for (char c : text.substr(b, e - b)) {
            if (c != '\t' && c != '\n' && c != '\r') input_.push_back(c);
        }
    }

    std::expected<Url, std::string> run() {
        std::string_view in = input_;
        // Without a scheme there is no base to resolve against, so "/a" fails here and
        // "example.com/a" fails below for want of a colon.
        if (in.empty() || !is_alpha(static_cast<unsigned char>(in[0]))) return failure(kRelative);
        std::size_t i = 0;
        while (i < in.size() && (is_alpha(in[i]) || is_digit(in[i]) || in[i] == '+' || in[i] == '-' || in[i] == '.')) {
            url_.scheme_.push_back(lower(in[i]));
            ++i;
        }
        if (i >= in.size() || in[i] != ':') return failure(kRelative);
        rest_ = in.substr(i + 1);
        // Has to be set before the later stages, because is_slash, host parsing and query encoding
        // depend on it.
        special_ = url_.is_special();

        if (url_.scheme_ == "file") return file();
        if (special_) {
            while (!rest_.empty() && is_slash(rest_[0])) rest_.remove_prefix(1);
            if (auto r = authority(); !r) return std::unexpected(r.error());
            return path_start();
        }
        if (rest_.starts_with("//")) {
            rest_.remove_prefix(2);
            if (auto r = authority(); !r) return std::unexpected(r.error());
            return path_start();
        }
        if (rest_.starts_with("/")) return path_start();
        return opaque_path();
    }

private:
    bool is_slash(char c) const { return c == '/' || (special_ && c == '\\'); }

    // Consumes userinfo, host and port from rest_. The end is found first, so an '@' or ':' in the
    // path or query is not taken for part of the authority.
    std::expected<void, std::string> authority() {
        std::size_t end = 0;
        while (end < rest_.size() && !is_slash(rest_[end]) && rest_[end] != '?' && rest_[end] != '#') ++end;
        std::string_view auth = rest_.substr(0, end);
        rest_.remove_prefix(end);

        // The last '@' separates the host: "a@b@h" has userinfo "a@b" and host "h".
        std::size_t at = auth.rfind('@');
        if (at != std::string_view::npos) {
            std::string_view userinfo = auth.substr(0, at);
            std::size_t colon = userinfo.find(':');
            append_percent_encoded(url_.username_, userinfo.substr(0, colon), protocol::url_userinfo_set);
            if (colon != std::string_view::npos) {
                append_percent_encoded(url_.password_, userinfo.substr(colon + 1), protocol::url_userinfo_set);
            }
            auth.remove_prefix(at + 1);
            if (auth.empty()) return failure(kEmptyHost);
        }
        // The port follows the last ":" outside brackets.
        std::size_t colon = std::string_view::npos;
        bool in_brackets = false;
        // The scan stops at the first colon outside brackets, so "h:1:2" leaves "1:2" as port
        // text, which the digit check refuses.
        for (std::size_t k = 0; k < auth.size(); ++k) {
            if (auth[k] == '[') in_brackets = true;
            else if (auth[k] == ']') in_brackets = false;
            else if (auth[k] == ':' && !in_brackets) {
                colon = k;
                break;
            }
        }
        std::string_view host_text = auth.substr(0, colon);
        if (host_text.empty()) {
            if (special_ || colon != std::string_view::npos || at != std::string_view::npos) return failure(kEmptyHost);
            url_.host_ = std::string();
            return {};
        }
        auto host = parse_host(host_text, special_);
        if (!host) return std::unexpected(host.error());
        url_.host_ = std::move(*host);
        if (colon != std::string_view::npos) {
            std::string_view port_text = auth.substr(colon + 1);
            if (!port_text.empty()) {
                std::uint32_t port = 0;
                for (char c : port_text) {
                    if (!is_digit(c)) return failure(kBadPort);
                    port = port * 10 + static_cast<std::uint32_t>(c - '0');
                    // Testing at each digit keeps port small enough that 32 bits cannot overflow,
                    // however long the text.
                    if (port > 65535) return failure(kBadPort);
                }
                if (default_port(url_.scheme_) != port) url_.port_ = static_cast<std::uint16_t>(port);
            }
        }
        return {};
    }

    std::expected<Url, std::string> file() {
        url_.host_ = std::string();
        if (!rest_.empty() && is_slash(rest_[0])) {
            rest_.remove_prefix(1);
            if (!rest_.empty() && is_slash(rest_[0])) {
                rest_.remove_prefix(1);
                std::size_t end = 0;
                while (end < rest_.size() && !is_slash(rest_[end]) && rest_[end] != '?' && rest_[end] != '#') ++end;
                std::string_view host_text = rest_.substr(0, end);
                if (!is_windows_drive_letter(host_text, false)) {
                    rest_.remove_prefix(end);
                    if (!host_text.empty()) {
                        auto host = parse_host(host_text, true);
                        if (!host) return std::unexpected(host.error());
                        url_.host_ = *host == "localhost" ? std::string() : std::move(*host);
                    }
                }
            }
        }
        return path_start();
    }

    void shorten_path() {
        auto& path = url_.segments_;
        if (url_.scheme_ == "file" && path.size() == 1 && is_windows_drive_letter(path[0], true)) return;
        if (!path.empty()) path.pop_back();
    }

    // Cuts the path off rest_, resolves dot segments while splitting, then hands over to the query
    // stage. A special URL without a path still gets one empty segment, which path() prints as
    // "/".
    std::expected<Url, std::string> path_start() {
        std::size_t end = 0;
        while (end < rest_.size() && rest_[end] != '?' && rest_[end] != '#') ++end;
        std::string_view path = rest_.substr(0, end);
        rest_.remove_prefix(end);
        if (!path.empty() || special_) {
            if (!path.empty() && is_slash(path[0])) path.remove_prefix(1);
            // Split into segments at "/" (and "\" for special schemes).
            std::size_t start = 0;
            // Runs one step past the end so that the text after the last separator is handled as a
            // segment too.
            for (std::size_t k = 0; k <= path.size(); ++k) {
                if (k < path.size() && !is_slash(path[k])) continue;
                std::string_view seg = path.substr(start, k - start);
                bool last = k == path.size();
                if (is_double_dot(seg)) {
                    shorten_path();
                    // A trailing dot segment leaves a final slash: "/a/b/.." pops b and adds an
                    // empty segment, giving "/a/".
                    if (last) url_.segments_.emplace_back();
                } else if (is_single_dot(seg)) {
                    if (last) url_.segments_.emplace_back();
                } else {
                    std::string encoded;
                    append_percent_encoded(encoded, seg, protocol::url_path_set);
                    // Normalizes a leading drive letter to the colon form, the one shorten_path
                    // looks for.
                    if (url_.scheme_ == "file" && url_.segments_.empty() && is_windows_drive_letter(encoded, false)) {
                        encoded[1] = ':';
                    }
                    url_.segments_.push_back(std::move(encoded));
                }
                start = k + 1;
            }
        }
        return query_and_fragment();
    }

    // Keeps the text as one string, without splitting or dot handling, as for "mailto:a@b". Once
    // opaque_path_ is set, even to an empty string, path() ignores the segments and clear_path
    // does nothing.
    std::expected<Url, std::string> opaque_path() {
        std::size_t end = 0;
        while (end < rest_.size() && rest_[end] != '?' && rest_[end] != '#') ++end;
        std::string opaque;
        append_percent_encoded(opaque, rest_.substr(0, end), protocol::url_c0_set);
        rest_.remove_prefix(end);
        url_.opaque_path_ = std::move(opaque);
        return query_and_fragment();
    }

    // A query or fragment that is present but empty is stored as an empty string, not nullopt, so
    // a bare '?' survives serializing.
    std::expected<Url, std::string> query_and_fragment() {
        if (!rest_.empty() && rest_[0] == '?') {
            std::size_t end = rest_.find('#');
            std::string query;
            append_percent_encoded(query, rest_.substr(1, end == std::string_view::npos ? end : end - 1),
                           special_ ? protocol::url_special_query_set : protocol::url_query_set);
            url_.query_ = std::move(query);
            rest_.remove_prefix(end == std::string_view::npos ? rest_.size() : end);
        }
        if (!rest_.empty() && rest_[0] == '#') {
            std::string fragment;
            append_percent_encoded(fragment, rest_.substr(1), protocol::url_fragment_set);
            url_.fragment_ = std::move(fragment);
        }
        return std::move(url_);
    }

    std::string input_;
    std::string_view rest_;
    bool special_ = false;
    Url url_;
};

std::expected<Url, std::string> Url::parse(std::string_view text) { return UrlParser(text).run(); }

std::string Url::path() const {
    if (opaque_path_) return *opaque_path_;
    std::string out;
    for (const auto& seg : segments_) {
        out.push_back('/');
        out += seg;
    }
    return out;
}

// Takes the query without its '?'. nullopt removes it, while an empty string leaves a bare '?' in
// the output.
void Url::set_query(std::optional<std::string> query) {
    if (!query) {
        query_.reset();
        return;
    }
    std::string encoded;
    append_percent_encoded(encoded, *query, is_special() ? protocol::url_special_query_set : protocol::url_query_set);
    query_ = std::move(encoded);
}

void Url::set_fragment(std::optional<std::string> fragment) {
    if (!fragment) {
        fragment_.reset();
        return;
    }
    std::string encoded;
    append_percent_encoded(encoded, *fragment, protocol::url_fragment_set);
    fragment_ = std::move(encoded);
}

void Url::clear_path() {
    if (opaque_path_) return;
    segments_.assign(1, std::string());
}

std::string Url::serialize() const {
    std::string out = scheme_ + ":";
    if (host_) {
        out += "//";
        if (!username_.empty() || !password_.empty()) {
            out += username_;
            if (!password_.empty()) out += ":" + password_;
            out += "@";
        }
        out += *host_;
        if (port_) out += ":" + std::to_string(*port_);
    } else if (!opaque_path_ && segments_.size() > 1 && segments_[0].empty()) {
        // Keeps "//" at the start of a hostless path from reading as an authority.
        out += "/.";
    }
    out += path();
    if (query_) out += "?" + *query_;
    if (fragment_) out += "#" + *fragment_;
    return out;
}

Result<std::string> normalize_url(std::string_view text) {
    auto url = Url::parse(text);
    if (!url) return fail(url.error());
    if (url->cannot_be_a_base()) return fail(fmt::format("Url {} is not valid.", text));
    url->clear_path();
    url->set_query(std::nullopt);
    return url->serialize();
}

}  // namespace velvary::zorbin
