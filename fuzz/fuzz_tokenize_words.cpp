// The word splitting of the full-text index on any bytes.
#include "fuzz_support.hpp"

#include "velvary/protocol/utf8.hpp"
#include "velvary/zorbin/index_keys.hpp"

using namespace velvary;

namespace {

// Splits the input with tokenize_words and compares the list, for pure ASCII text, with that of a
// plain splitter kept here; order and repeats count. Other text gets just the checks that each
// word is non-empty and valid UTF-8.
bool ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// For ASCII text: the lower-cased runs of letters and digits.
std::vector<std::string> ascii_words(std::string_view text) {
    std::vector<std::string> out;
    std::string word;
    for (char c : text) {
        if (ascii_alnum(c)) {
            word += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        } else if (!word.empty()) {
            out.push_back(std::move(word));
            // A moved-from string has no specified content, so it is emptied before reuse.
            word.clear();
        }
    }
    // No separator follows a word at the end: "Ab-3c" yields "ab" in the loop and "3c" here.
    if (!word.empty()) out.push_back(std::move(word));
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text = fuzz::as_text(data, size);
    auto words = zorbin::tokenize_words(text);
    for (const auto& w : words) {
        fuzz::check(!w.empty(), "an empty word", text);
        fuzz::check(protocol::is_valid_utf8(w), "a word that is not UTF-8", text, w);
    }
    // Where char is signed, 0xC3 would be negative and pass as ASCII without the cast.
    bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) {
        auto expected = ascii_words(text);
        fuzz::check(words == expected, "ASCII text split into other words", text);
    }
    return 0;
}
