#pragma once
// The identifier of a linked-data resource, and the helpers for the library's
// own "zorbin:" scheme (alias "did:qv:"). Parsing never fails: a text that is
// neither an identifier nor an absolute URL becomes a path of this store.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velvary/zorbin/url.hpp"

namespace velvary::zorbin {

class Subject {
public:
    enum class Kind { Internal, External, Did };

    // "internal:/", the root of this store.
    Subject();

    // With a server URL, absolute URLs on that server (or a subdomain of it)
    // become internal subjects.
    static Subject parse(std::string_view text, std::optional<std::string_view> server_url = std::nullopt);
    static Subject internal_from_path(std::string_view path,
                                      std::optional<std::string_view> subdomain = std::nullopt);

    Kind kind() const { return kind_; }
    const Url& url() const { return url_; }
    // The drive sub-host of an internal subject.
    const std::optional<std::string>& subdomain() const { return subdomain_; }
    // The raw first "drive" query value of a did subject.
    const std::optional<std::string>& drive_hint() const { return drive_hint_; }

    // The text form: the full URL text, query and fragment included.
    const std::string& fmt() const { return text_; }
    // The storage key: no query or fragment, did subjects in their "zorbin:" form.
    std::string to_canonical_string() const;
    bool eq(const Subject& other) const;
    std::string path() const;
    // The subject's public URL on a server; non-internal subjects give their text.
    std::string with_server_url(std::string_view server_url) const;
    Subject strip_query_and_fragment() const;
    Subject with_drive_hint(std::string drive) const;
    bool is_agent() const;
    bool is_commit() const;

    friend bool operator==(const Subject& a, const Subject& b) { return a.eq(b); }

private:
    // Selects the constructor that assembles a subject from its kind, its
    // parsed URL and the kind's extra text (subdomain or drive hint).
    struct FromComponents {};
    Subject(FromComponents, Kind kind, Url url, std::optional<std::string> extra);
    static Subject make(Kind kind, Url url, std::optional<std::string> extra);

    Kind kind_ = Kind::Internal;
    Url url_;
    std::optional<std::string> subdomain_;
    std::optional<std::string> drive_hint_;
    std::string text_;
};

// The subject of a text that is already in its written form. Some texts read
// as a subject whose own text reads back as another one; a reader of stored or
// signed subjects refuses those (nothing) rather than let them drift.
std::optional<Subject> parse_subject_keeping_text(std::string_view text);

// The internal URL text of an absolute URL that names a resource of this store.
std::optional<std::string> normalize_url_subject(std::string_view text,
                                                 std::optional<std::string_view> server_url = std::nullopt);

// ---------------------------------------------------------------- did subjects

enum class DidSubjectKind { resource, agent, commit, blob, prop, lens, node, invalid };

bool is_did_subject(std::string_view text);
// The text after the 7-byte prefix up to the first "?" or "#".
std::optional<std::string_view> did_subject_id(std::string_view text);
std::optional<DidSubjectKind> did_subject_kind(std::string_view text);
// The rest of the id after "agent:", "commit:", "lens:" or "prop:"; nothing when empty.
std::optional<std::string_view> agent_key_from_subject(std::string_view text);
std::optional<std::string_view> commit_id_of_did_subject(std::string_view text);
std::optional<std::string_view> lens_id_of_did_subject(std::string_view text);
std::optional<std::string_view> prop_id_of_did_subject(std::string_view text);

// "did:qv:" becomes "zorbin:"; any other text is copied unchanged.
std::string normalize_did_subject(std::string_view text);
// "zorbin:" (not "zorbin://") becomes "did:qv:"; any other text is copied unchanged.
std::string to_did_qv_form(std::string_view text);
std::string commit_subject(std::string_view commit_id);

Subject parse_subject(std::string_view text);
Subject parse_subject_string(std::string text);
std::string canonical_subject_string(std::string_view text);
std::string subject_did_id(std::string_view text);
// The id of a content-derived resource, which is also the id of the commit that created it.
std::optional<std::string> commit_id_from_subject(std::string_view text);

bool contains_str(const std::vector<std::string>& items, std::string_view text);
// The text first, then its other base64 spellings; empty when it is not base64.
std::vector<std::string> base64_spelling_variants(std::string_view text);
bool path_is_did_subject(std::string_view path);
bool is_did_resolver_path(std::string_view path);
// "<n>-<8 hex digits>", the digits derived from the subject's id.
std::string page_id(std::int64_t page, std::string_view subject);

}  // namespace velvary::zorbin
