#include "velvary/zorbin/subject.hpp"

#include "velvary/zorbin/url.hpp"

namespace velvary::zorbin {

bool is_did_subject(std::string_view text) {
    return (text.starts_with("zorbin:") && !text.starts_with("zorbin://")) || text.starts_with("did:qv:");
}

std::string normalize_did_subject(std::string_view text) {
    if (text.starts_with("did:qv:")) return "zorbin:" + std::string(text.substr(7));
    return std::string(text);
}

Subject::Subject() : text_("internal:/") {}

Subject Subject::internal_from_path(std::string_view path) {
    std::string full = "internal:";
    if (path.empty() || path.front() != '/') full += '/';
    full += path;
    Subject s;
    s.kind_ = Kind::Internal;
    auto url = Url::parse(full);
    s.text_ = url ? url->serialize() : full;
    return s;
}

Subject Subject::parse(std::string_view text, std::optional<std::string_view>) {
    Subject s;
    if (is_did_subject(text)) {
        if (auto url = Url::parse(text)) {
            s.kind_ = Kind::Did;
            s.text_ = url->serialize();
            return s;
        }
    }
    if (text.starts_with("internal:")) {
        if (auto url = Url::parse(text)) {
            s.kind_ = Kind::Internal;
            s.text_ = url->serialize();
            return s;
        }
    }
    if (text.starts_with("/")) return internal_from_path(text);
    if (auto url = Url::parse(text)) {
        s.kind_ = Kind::External;
        s.text_ = url->serialize();
        return s;
    }
    return internal_from_path(text);
}

std::string Subject::to_canonical_string() const {
    std::string text = text_;
    auto cut = text.find_first_of("?#");
    if (kind_ != Kind::External && cut != std::string::npos) text.resize(cut);
    if (kind_ == Kind::External) {
        if (auto url = Url::parse(text_)) {
            url->set_query(std::nullopt);
            url->set_fragment(std::nullopt);
            text = url->serialize();
        }
    }
    if (kind_ == Kind::Internal && text.size() > 10 && text.back() == '/') text.pop_back();
    if (kind_ == Kind::Did) {
        if (text.ends_with('/')) text.pop_back();
        text = normalize_did_subject(text);
    }
    return text;
}

std::string Subject::with_server_url(std::string_view server_url) const {
    if (kind_ != Kind::Internal) return text_;
    std::string base(server_url);
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + text_.substr(9);
}

bool operator==(const Subject& a, const Subject& b) {
    if (a.kind_ == Subject::Kind::Did && b.kind_ == Subject::Kind::Did) {
        return a.to_canonical_string() == b.to_canonical_string();
    }
    return a.text_ == b.text_;
}

}  // namespace velvary::zorbin
