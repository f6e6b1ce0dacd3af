/*
 * Turns text into a Subject of one of three kinds, Internal, External or Did, and back into the
 * spellings other code needs. Subject::parse tries the forms in a fixed order and ends in make for
 * a URL it keeps or in internal_from_path for a local path, so text the URL parser refuses still
 * gives a subject. make sets text_ from the URL, which keeps the two in step. The did functions
 * work on plain text by prefix, and Subject uses them for kind and canonical form. Canonical text
 * leaves out query and fragment, while text_ keeps them.
 */
#include "velvary/zorbin/subject.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>

#include <openssl/evp.h>

#include "velvary/zorbin/base64.hpp"
#include "velvary/protocol/hex_text.hpp"
#include "velvary/zorbin/blake3.hpp"
#include "velvary/zorbin/ontology.hpp"

namespace velvary::zorbin {

namespace {

// zorbin: and did:qv: are both 7 characters long, and did_subject_id, normalize_did_subject and
// to_did_qv_form cut at 7. A prefix of another length would break them.
constexpr std::string_view kZorbinPrefix = "zorbin:";
constexpr std::string_view kDidQvPrefix = "did:qv:";
constexpr std::string_view kInternalPrefix = "internal:";

[[noreturn]] void broken_invariant(const char* message) {
    std::fprintf(stderr, "%s\n", message);
    std::abort();
}

// Removes the prefix as often as it is repeated. The prefix must not be empty: an empty one would
// match forever.
std::string_view strip_leading_repeated(std::string_view text, std::string_view prefix) {
    while (text.starts_with(prefix)) text.remove_prefix(prefix.size());
    return text;
}

std::string_view strip_trailing_slashes(std::string_view text) {
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    return text;
}

bool is_ontology_identifier_text(std::string_view t) {
    if (!t.starts_with(ontology_host)) return false;
    std::string_view rest = t.substr(ontology_host.size());
    for (std::string_view p : {"/properties/", "/classes/", "/datatypes/", "/class/", "/property/", "/methods/",
                               "/ontology/"}) {
        if (rest.starts_with(p)) return true;
    }
    std::string ai = "/" + std::string(ai_ontology_segment) + "/class/";
    return rest.starts_with(ai);
}

bool is_public_agent_text(std::string_view t) {
    std::string agent = std::string(ontology_host) + "/agents/publicAgent";
    return strip_trailing_slashes(t) == agent;
}

// Every byte outside the unreserved set as %XX: a last resort for texts the
// URL parser refuses, so that parsing still gives a subject.
std::string percent_encode_all(std::string_view text, bool keep_slash) {
    static constexpr auto all = protocol::PercentEncodeSet::all_but_unreserved();
    static constexpr auto all_but_slash = protocol::PercentEncodeSet::all_but_unreserved("/");
    return protocol::percent_encode(text, keep_slash ? all_but_slash : all);
}

// Returns the value of the first drive item as written, without decoding: a=1&drive=x&drive=y
// gives x. An item drive= gives an empty hint, while a bare drive is passed over.
std::optional<std::string> drive_hint_of(const Url& url) {
    if (!url.query()) return std::nullopt;
    std::string_view query = *url.query();
    while (true) {
        std::size_t amp = query.find('&');
        std::string_view item = query.substr(0, amp);
        std::size_t eq = item.find('=');
        if (eq != std::string_view::npos && item.substr(0, eq) == "drive") return std::string(item.substr(eq + 1));
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return std::nullopt;
}

// Nullopt covers a text that is no did, one of another kind and one with nothing after the kind.
// zorbin:agent:abc?drive=d gives abc, since did_subject_id has cut the query. The view points into
// text.
std::optional<std::string_view> rest_after(std::string_view text, std::string_view kind_prefix) {
    auto id = did_subject_id(text);
    if (!id || !id->starts_with(kind_prefix)) return std::nullopt;
    std::string_view rest = id->substr(kind_prefix.size());
    if (rest.empty()) return std::nullopt;
    return rest;
}

}  // namespace

// ---------------------------------------------------------------- Subject

Subject::Subject() {
    // Parsed once; copies are cheap next to a parse.
    static const Url root = Url::parse("internal:/").value();
    url_ = root;
    text_ = "internal:/";
}

// text_ is built from url_, so url_ has to be declared before it in the class. extra is the
// subdomain for Internal and the drive hint for Did; for External it is ignored.
Subject::Subject(FromComponents, Kind kind, Url url, std::optional<std::string> extra)
    : kind_(kind), url_(std::move(url)), text_(url_.serialize()) {
    if (kind == Kind::Internal) subdomain_ = std::move(extra);
    if (kind == Kind::Did) drive_hint_ = std::move(extra);
}

Subject Subject::make(Kind kind, Url url, std::optional<std::string> extra) {
    return Subject(FromComponents{}, kind, std::move(url), std::move(extra));
}

// Adds a leading slash if there is none and takes off one trailing slash, except for the root.
// Path a/ with subdomain shop becomes internal:shop:/a, and without a subdomain internal:/a.
Subject Subject::internal_from_path(std::string_view path, std::optional<std::string_view> subdomain) {
    std::string p;
    if (path.empty() || path.front() != '/') p.push_back('/');
    p += path;
    if (p.size() > 1 && p.back() == '/') p.pop_back();

    if (subdomain) {
        std::string sub(*subdomain);
        if (auto url = Url::parse(std::string(kInternalPrefix) + sub + ":" + p)) {
            return make(Kind::Internal, std::move(*url), sub);
        }
        // The encoded form goes into the URL alone; subdomain_ keeps the plain text, which
        // with_server_url puts in front of the host.
        if (auto url = Url::parse(std::string(kInternalPrefix) + percent_encode_all(sub, false) + ":" + p)) {
            return make(Kind::Internal, std::move(*url), sub);
        }
        return internal_from_path(p, std::nullopt);
    }

    auto url = Url::parse(std::string(kInternalPrefix) + p);
    // "internal://host..." with a host the parser refuses: the "/." form keeps
    // the path hostless.
    if (!url) url = Url::parse(std::string(kInternalPrefix) + "/." + p);
    if (!url) url = Url::parse(std::string(kInternalPrefix) + percent_encode_all(p, true));
    if (!url) return Subject();
    std::string text = url->serialize();
    if (url->scheme() == "internal" && !text.starts_with("internal:/")) {
        // Puts the slash right behind the scheme's colon: internal:a would become internal:/a.
        // Both path and parse tell a subdomain by the missing slash there.
        text.insert(text.find(':') + 1, "/");
        url = Url::parse(text);
        if (!url) broken_invariant("Failed to re-parse internal URI with slash");
    }
    return make(Kind::Internal, std::move(*url), std::nullopt);
}

Subject Subject::parse(std::string_view input, std::optional<std::string_view> server_url) {
    std::string_view text = input;
    if (!text.empty()) {
        // /zorbin:abc is read as zorbin:abc; the 8 is the slash plus the 7-character prefix. This
        // has to come before the test for a leading slash, which would make it a local path.
        if (text.size() >= 8 && text.front() == '/' && is_did_subject(text.substr(1))) text.remove_prefix(1);

        if (text.size() != 1) {
            if (text.back() == '/') {
                // internal:/ is 10 characters long and is the root, so its slash has to stay; from
                // 11 characters on, the last slash goes.
                if (!text.starts_with(kInternalPrefix) || text.size() >= 11) text.remove_suffix(1);
            }
            if (text.size() >= 7 && is_did_subject(text)) {
                if (auto url = Url::parse(text)) {
                    auto hint = drive_hint_of(*url);
                    return make(Kind::Did, std::move(*url), std::move(hint));
                }
            }
            if (text.size() >= 9 && text.starts_with(kInternalPrefix)) {
                std::string_view after = text.substr(kInternalPrefix.size());
                // Reads internal:/shop:/a as internal:shop:/a: the name before the colon is shop,
                // and a slash must follow the colon. Without that slash the colon belongs to an
                // ordinary path.
                if (after.starts_with("/")) {
                    std::string_view r = after.substr(1);
                    std::size_t colon = r.find(':');
                    // A name holding '?' or '#' would not be the URL's: there the query or fragment starts.
                    if (colon != std::string_view::npos && colon != 0 &&
                        r.substr(0, colon).find_first_of("/?#") == std::string_view::npos &&
                        colon + 1 < r.size() && r[colon + 1] == '/') {
                        if (auto url = Url::parse(std::string(kInternalPrefix) + std::string(r))) {
                            return make(Kind::Internal, std::move(*url), std::string(r.substr(0, colon)));
                        }
                    }
                }
                if (auto url = Url::parse(text)) {
                    std::string p = url->path();
                    if (!p.empty() && p.front() == '/') return make(Kind::Internal, std::move(*url), std::nullopt);
                    // Here the path does not start with a slash, so it starts with the subdomain:
                    // shop:/a is cut at the colon and gives shop.
                    std::size_t cut = p.find(':');
                    if (cut == std::string::npos) cut = p.find('/');
                    std::string sub = p.substr(0, cut);
                    return make(Kind::Internal, std::move(*url), std::move(sub));
                }
            }
        }
        if (text.front() == '/') return internal_from_path(text);
    }

    auto url = Url::parse(text);
    if (!url) return internal_from_path(text);

    std::string_view t = strip_leading_repeated(strip_leading_repeated(text, "https://"), "http://");
    // Ontology identifiers and the public agent stay External even when server_url names their
    // host, so this test has to come before the comparison with the server.
    if (is_ontology_identifier_text(t) || is_public_agent_text(t)) return make(Kind::External, std::move(*url), std::nullopt);
    if (!server_url) return make(Kind::External, std::move(*url), std::nullopt);

    std::string_view base =
        strip_trailing_slashes(strip_leading_repeated(strip_leading_repeated(*server_url, "http://"), "https://"));
    std::string authority = url->host().value_or("");
    if (url->port()) authority += ":" + std::to_string(*url->port());
    std::string local = url->path();
    if (url->query()) local += "?" + *url->query();

    if (authority == base) return internal_from_path(local);
    // The dot keeps myhost from passing as a subdomain of host. For shop.host:8080 with base
    // host:8080, dotted has 10 of the 14 characters and the first 4, shop, are the subdomain.
    std::string dotted = "." + std::string(base);
    if (authority.ends_with(dotted)) {
        return internal_from_path(local, std::string_view(authority).substr(0, authority.size() - dotted.size()));
    }
    return make(Kind::External, std::move(*url), std::nullopt);
}

// Dropping the query can bring a slash to the end that parse did not see there:
// zorbin:abc/?drive=d first becomes zorbin:abc/ and then zorbin:abc. The root internal:/ has 10
// characters and keeps its slash; External text is not trimmed.
std::string Subject::to_canonical_string() const {
    Url copy = url_;
    copy.set_query(std::nullopt);
    copy.set_fragment(std::nullopt);
    std::string text = copy.serialize();
    switch (kind_) {
        case Kind::Internal:
            if (text.size() > 10 && text.back() == '/') text.pop_back();
            return text;
        case Kind::External: return text;
        case Kind::Did:
            if (text.ends_with('/')) text.pop_back();
            return normalize_did_subject(text);
    }
    return text;
}

// Two dids are equal when their canonical texts are, so the drive hint and the did:qv: spelling do
// not count. Other pairs compare the whole text with query and fragment.
bool Subject::eq(const Subject& other) const {
    if (kind_ == Kind::Did && other.kind_ == Kind::Did) return to_canonical_string() == other.to_canonical_string();
    return text_ == other.text_;
}

std::string Subject::path() const {
    switch (kind_) {
        case Kind::Internal: {
            std::string p = url_.path();
            if (!p.empty() && p.front() == '/') return p;
            std::size_t slash = p.find('/');
            return slash == std::string::npos ? std::string("/") : p.substr(slash);
        }
        case Kind::External: return url_.path();
        case Kind::Did: return text_;
    }
    return text_;
}

// The subdomain goes between scheme and host: with shop and path /a, a server at host gives
// shop.host/a. External and Did subjects are returned as they are.
std::string Subject::with_server_url(std::string_view server_url) const {
    if (kind_ != Kind::Internal) return text_;
    std::string_view base = strip_trailing_slashes(server_url);
    std::string out;
    if (!subdomain_) {
        out = std::string(base);
    } else if (std::size_t scheme_end = base.find("://"); scheme_end != std::string_view::npos) {
        out = std::string(base.substr(0, scheme_end + 3)) + *subdomain_ + "." + std::string(base.substr(scheme_end + 3));
    } else {
        out = *subdomain_ + "." + std::string(base);
    }
    out += path();
    if (url_.query()) out += "?" + *url_.query();
    if (url_.fragment()) out += "#" + *url_.fragment();
    return out;
}

Subject Subject::strip_query_and_fragment() const {
    Url copy = url_;
    copy.set_query(std::nullopt);
    copy.set_fragment(std::nullopt);
    // The drive hint comes from the query and goes with it; the subdomain sits in the path and
    // stays.
    return make(kind_, std::move(copy), kind_ == Kind::Internal ? subdomain_ : std::nullopt);
}

// Puts the new drive first and copies the other items in their order: a=1&drive=x&b=2 with y gives
// drive=y&a=1&b=2. Old drive items and empty items are left out.
Subject Subject::with_drive_hint(std::string drive) const {
    if (kind_ != Kind::Did) return *this;
    std::string query = "drive=" + drive;
    if (url_.query()) {
        std::string_view old = *url_.query();
        while (true) {
            std::size_t amp = old.find('&');
            std::string_view item = old.substr(0, amp);
            if (!item.empty() && item.substr(0, item.find('=')) != "drive") {
                query += "&";
                query += item;
            }
            if (amp == std::string_view::npos) break;
            old.remove_prefix(amp + 1);
        }
    }
    Url copy = url_;
    copy.set_query(std::move(query));
    return make(Kind::Did, std::move(copy), std::move(drive));
}

bool Subject::is_agent() const { return kind_ == Kind::Did && did_subject_kind(text_) == DidSubjectKind::agent; }
bool Subject::is_commit() const { return kind_ == Kind::Did && did_subject_kind(text_) == DidSubjectKind::commit; }

std::optional<Subject> parse_subject_keeping_text(std::string_view text) {
    Subject parsed = Subject::parse(text);
    if (parsed.fmt() != text) return std::nullopt;
    return parsed;
}

// The test with Url::parse keeps out bare paths, which Subject::parse would take as Internal.
// External and Did subjects give nullopt.
std::optional<std::string> normalize_url_subject(std::string_view text, std::optional<std::string_view> server_url) {
    if (!Url::parse(text)) return std::nullopt;
    Subject s = Subject::parse(text, server_url);
    if (s.kind() != Subject::Kind::Internal) return std::nullopt;
    return s.fmt();
}

// ---------------------------------------------------------------- did subjects

bool is_did_subject(std::string_view text) {
    return (text.starts_with(kZorbinPrefix) && !text.starts_with("zorbin://")) || text.starts_with(kDidQvPrefix);
}

std::optional<std::string_view> did_subject_id(std::string_view text) {
    if (!is_did_subject(text)) return std::nullopt;
    std::string_view rest = text.substr(7);
    return rest.substr(0, rest.find_first_of("?#"));
}

// Nullopt means no did at all, invalid means a did without a usable id. zorbin:abc is resource,
// zorbin:agent: is invalid because its 6 characters are all prefix, and zorbin:foo:x is invalid
// because foo is not a known kind.
std::optional<DidSubjectKind> did_subject_kind(std::string_view text) {
    auto id = did_subject_id(text);
    if (!id) return std::nullopt;
    std::size_t n = id->size();
    if (n == 0) return DidSubjectKind::invalid;
    if (id->starts_with("agent:")) return n == 6 ? DidSubjectKind::invalid : DidSubjectKind::agent;
    if (id->starts_with("commit:")) return n == 7 ? DidSubjectKind::invalid : DidSubjectKind::commit;
    // Each prefix here is 5 characters long, and n == 5 below means that no id follows. A prefix
    // of another length needs its own test, as agent: and commit: have.
    static constexpr std::array<std::pair<std::string_view, DidSubjectKind>, 4> five = {{
        {"blob:", DidSubjectKind::blob},
        {"prop:", DidSubjectKind::prop},
        {"lens:", DidSubjectKind::lens},
        {"node:", DidSubjectKind::node},
    }};
    for (const auto& [prefix, kind] : five) {
        if (id->starts_with(prefix)) return n == 5 ? DidSubjectKind::invalid : kind;
    }
    if (id->find(':') != std::string_view::npos) return DidSubjectKind::invalid;
    return DidSubjectKind::resource;
}

std::optional<std::string_view> agent_key_from_subject(std::string_view text) { return rest_after(text, "agent:"); }
std::optional<std::string_view> commit_id_of_did_subject(std::string_view text) { return rest_after(text, "commit:"); }
std::optional<std::string_view> lens_id_of_did_subject(std::string_view text) { return rest_after(text, "lens:"); }
std::optional<std::string_view> prop_id_of_did_subject(std::string_view text) { return rest_after(text, "prop:"); }

std::string normalize_did_subject(std::string_view text) {
    if (text.starts_with(kDidQvPrefix)) return std::string(kZorbinPrefix) + std::string(text.substr(7));
    return std::string(text);
}

std::string to_did_qv_form(std::string_view text) {
    if (text.starts_with(kZorbinPrefix) && !text.starts_with("zorbin://")) {
        return std::string(kDidQvPrefix) + std::string(text.substr(7));
    }
    return std::string(text);
}

std::string commit_subject(std::string_view commit_id) { return "zorbin:commit:" + std::string(commit_id); }

Subject parse_subject(std::string_view text) { return Subject::parse(text); }
Subject parse_subject_string(std::string text) { return Subject::parse(text); }

std::string canonical_subject_string(std::string_view text) { return Subject::parse(text).to_canonical_string(); }

std::string subject_did_id(std::string_view text) {
    std::string canonical = canonical_subject_string(text);
    if (auto id = did_subject_id(canonical)) return std::string(*id);
    return canonical;
}

std::optional<std::string> commit_id_from_subject(std::string_view text) {
    std::string canonical = normalize_did_subject(canonical_subject_string(text));
    // Accepts the kind resource: zorbin:abc gives abc, while a text with a kind prefix such as
    // commit: gives nullopt.
    if (did_subject_kind(canonical) != DidSubjectKind::resource) return std::nullopt;
    return std::string(*did_subject_id(canonical));
}

bool contains_str(const std::vector<std::string>& items, std::string_view text) {
    for (const auto& item : items) {
        if (item == text) return true;
    }
    return false;
}

// Starts with the text itself and adds the other spellings of the same bytes once each: AA gives
// AA and AA==. Text that does not decode gives an empty list, without the text itself.
std::vector<std::string> base64_spelling_variants(std::string_view text) {
    auto bytes = decode_base64_lenient(text);
    if (!bytes) return {};
    std::vector<std::string> out{std::string(text)};
    std::string url_bare = encode_base64_url(*bytes);
    std::string standard_padded = encode_base64(*bytes);
    std::string url_padded = url_bare + std::string((4 - url_bare.size() % 4) % 4, '=');
    std::string standard_bare = standard_padded.substr(0, standard_padded.find('='));
    for (auto* spelling : {&url_bare, &standard_padded, &url_padded, &standard_bare}) {
        if (!contains_str(out, *spelling)) out.push_back(*spelling);
    }
    return out;
}

bool path_is_did_subject(std::string_view path) {
    return path.size() >= 8 && path.front() == '/' && is_did_subject(path.substr(1));
}

bool is_did_resolver_path(std::string_view path) {
    std::string_view p = path.substr(0, path.find_first_of("?#"));
    if (p == "/did" || p == "/zorbin" || p == "/resource") return true;
    return path_is_did_subject(p);
}

// Hashes a did's id without prefix, query or fragment, so did:qv:abc and zorbin:abc get the same
// page id. The first 4 bytes of the SHA-256 digest follow the page number, and a negative page
// counts as 0.
std::string page_id(std::int64_t page, std::string_view subject) {
    std::string_view hashed;
    if (auto id = did_subject_id(subject)) hashed = *id;
    else hashed = subject.substr(0, subject.find_first_of("?#"));
    std::array<std::uint8_t, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_Digest(hashed.data(), hashed.size(), digest.data(), &length, EVP_sha256(), nullptr);
    return std::to_string(page < 0 ? 0 : page) + "-" + protocol::hex_text(std::span<const std::uint8_t>(digest.data(), 4));
}

}  // namespace velvary::zorbin
