#pragma once
// Text-mode test helpers: JSON text in, written text or error text out.

#include "velvary/protocol/record.hpp"
#include "velvary/protocol/text_reader.hpp"

#include <string>
#include <string_view>

namespace velvary::protocol::testing {

// Reads a T from the whole text; gives its written form, or the error as
// shown (with its position). A value that reads is written, read back from
// that text and compared.
template <class T>
std::string text_outcome(std::string_view text) {
    auto value = from_json_text<T>(text);
    if (!value) return value.error().text();
    std::string written = to_json(*value);
    auto back = from_json_text<T>(written);
    if (!back) return "written text does not read back: " + written + ": " + back.error().text();
    if (!(*back == *value)) return "read back differs: " + written;
    return written;
}

struct TextCase {
    std::string_view text;
    std::string_view outcome;
};

}  // namespace velvary::protocol::testing
