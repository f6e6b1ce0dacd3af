/*
 * Decodes Base64 in either alphabet, padded or not, by rewriting the text to the standard padded
 * form before the strict decoder sees it.
 */
#include "velvary/zorbin/base64.hpp"

namespace velvary::zorbin {

Result<Bytes> decode_base64_lenient(std::string_view text) {
    std::string rewritten;
    // At most three padding characters are added.
    rewritten.reserve(text.size() + 3);
    for (char c : text) {
        if (c == '-') c = '+';
        else if (c == '_') c = '/';
        rewritten.push_back(c);
    }
    while (!rewritten.empty() && rewritten.back() == '=') rewritten.pop_back();
    while (rewritten.size() % 4 != 0) rewritten.push_back('=');
    auto decoded = decode_base64_strict(rewritten);
    if (!decoded) return fail("Invalid key. Not valid Base64. " + decoded.error());
    return std::move(*decoded);
}

}  // namespace velvary::zorbin
