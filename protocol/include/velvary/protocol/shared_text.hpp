#pragma once
// A large text that rarely changes (a player's avatar), held once and shared
// by every copy of the record that carries it: copying costs a reference
// count, and two copies of the same text compare equal by their pointer
// without looking at the bytes. Texts made apart still compare by bytes.
// Its JSON is that of a plain string.

#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace velvary::protocol {

class SharedText {
public:
    SharedText() = default;
    // Implicit, so that a record's text member can be given a plain string.
    SharedText(std::string text) : text_(std::make_shared<const std::string>(std::move(text))) {}
    SharedText(std::string_view text) : SharedText(std::string(text)) {}
    SharedText(const char* text) : SharedText(std::string(text)) {}

    const std::string& str() const { return text_ ? *text_ : empty_text(); }
    std::string_view view() const { return str(); }
    const char* c_str() const { return str().c_str(); }
    std::size_t size() const { return text_ ? text_->size() : 0; }
    bool empty() const { return size() == 0; }

    // Whether both hold the very same text (not only equal bytes).
    bool shares_with(const SharedText& other) const { return text_ == other.text_; }

    friend bool operator==(const SharedText& a, const SharedText& b) {
        return a.text_ == b.text_ || a.view() == b.view();
    }
    friend bool operator==(const SharedText& a, std::string_view b) { return a.view() == b; }
    friend bool operator==(const SharedText& a, const std::string& b) { return a.view() == b; }
    friend bool operator==(const SharedText& a, const char* b) { return a.view() == b; }

    friend std::ostream& operator<<(std::ostream& os, const SharedText& text) { return os << text.view(); }

private:
    static const std::string& empty_text() {
        static const std::string empty;
        return empty;
    }

    std::shared_ptr<const std::string> text_;
};

}  // namespace velvary::protocol
