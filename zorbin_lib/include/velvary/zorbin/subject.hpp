#pragma once
// The identifier of a linked-data resource. Parsing never fails: a text that is
// no URL becomes a path of this store.
//
// Not handled yet: drive subdomains of internal subjects, rebasing URLs of our
// own server, trailing-slash trimming and drive hints.

#include <optional>
#include <string>
#include <string_view>

namespace velvary::zorbin {

class Subject {
public:
    enum class Kind { Internal, External, Did };

    Subject();
    static Subject parse(std::string_view text, std::optional<std::string_view> server_url = std::nullopt);
    static Subject internal_from_path(std::string_view path);

    Kind kind() const { return kind_; }
    // The text form: the full URL text, query and fragment included.
    const std::string& fmt() const { return text_; }
    std::string to_canonical_string() const;
    // The subject's public URL on a server; non-internal subjects give their text.
    std::string with_server_url(std::string_view server_url) const;

    // Did subjects compare by their storage key, others by their text.
    friend bool operator==(const Subject& a, const Subject& b);

private:
    Kind kind_ = Kind::Internal;
    std::string text_;
};

bool is_did_subject(std::string_view text);
// "did:qv:" becomes "zorbin:"; any other text is copied unchanged.
std::string normalize_did_subject(std::string_view text);

}  // namespace velvary::zorbin
