/*
 * Reduces a CRDT document to one line of plain text. crdt_document_text reads two roots, passes
 * the structured one through json_node_text, and turns to the plain text root when the first
 * yields only white space. json_node_text and child_texts call each other down the tree, and the
 * shape of each node decides how its pieces are joined. White space is tested by code point, not
 * by byte.
 */
#include "velvary/zorbin/crdt/document_text.hpp"

#include <array>
#include <cstdint>
#include <vector>

#include "velvary/protocol/white_space.hpp"
#include "velvary/zorbin/crdt/value_mapping.hpp"

namespace velvary::zorbin {
namespace {

// Consulted only for nodes that keep their children under "children"; a node with a "content"
// array goes by its type instead.
constexpr std::array<std::string_view, 6> block_names{"doc", "heading", "listItem", "paragraph", "codeBlock",
                                                      "blockquote"};

// The code point at i and its length in bytes; a stray byte reads as itself.
std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t i) {
    auto b = static_cast<unsigned char>(s[i]);
    // The high bits of the lead byte give the length. Zero marks a byte that cannot start a
    // sequence; it is answered as U+FFFD with length 1, so the scanning loops still move forward.
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xe ? 3 : (b >> 3) == 0x1e ? 4 : 0;
    if (len == 0 || i + len > s.size()) return {0xfffd, 1};
    // The lead byte keeps its payload bits and each further byte adds six: C3 A9 starts as 0x03
    // and ends as 0xE9.
    char32_t c = len == 1 ? b : len == 2 ? (b & 0x1f) : len == 3 ? (b & 0x0f) : (b & 0x07);
    for (std::size_t k = 1; k < len; ++k) {
        auto nb = static_cast<unsigned char>(s[i + k]);
        if ((nb & 0xc0) != 0x80) return {0xfffd, 1};
        c = (c << 6) | (nb & 0x3f);
    }
    return {c, len};
}

bool only_white(std::string_view s) { return trim_whitespace(s).empty(); }

// Child texts of an array: each element's text, empty ones dropped; `trimmed`
// also trims them and drops those that are only white space.
std::vector<std::string> child_texts(const json::Array& items, bool trimmed) {
    std::vector<std::string> out;
    for (const auto& item : items) {
        std::string t = json_node_text(item);
        if (t.empty()) continue;
        if (trimmed) {
            if (only_white(t)) continue;
            t = std::string(trim_whitespace(t));
        }
        out.push_back(std::move(t));
    }
    return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += sep;
        out += parts[i];
    }
    return out;
}

}  // namespace

std::string_view trim_whitespace(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        auto [c, len] = decode_at(text, start);
        if (!protocol::is_white_space(c)) break;
        start += len;
    }
    // The end is the byte after the latest visible code point, so "  a b " has start 2 and end 5.
    // Text of white space alone keeps end equal to start and gives an empty view.
    std::size_t end = start;
    for (std::size_t i = start; i < text.size();) {
        auto [c, len] = decode_at(text, i);
        i += len;
        if (!protocol::is_white_space(c)) end = i;
    }
    return text.substr(start, end - start);
}

std::string collapse_whitespace(std::string_view text) {
    std::string out;
    bool gap = false;
    for (std::size_t i = 0; i < text.size();) {
        auto [c, len] = decode_at(text, i);
        if (protocol::is_white_space(c)) {
            gap = true;
        } else {
            // A gap is written only once something follows it, so leading and trailing runs
            // vanish: "  a \n b " becomes "a b".
            if (gap && !out.empty()) out.push_back(' ');
            gap = false;
            out.append(text.substr(i, len));
        }
        i += len;
    }
    return out;
}

std::string json_node_text(const json::Value& node) {
    if (node.is_string()) return node.as_string();
    if (node.is_array()) return join(child_texts(node.as_array(), true), " ");
    if (!node.is_object()) return {};
    if (const auto* text = node.find("text"); text && text->is_string()) return text->as_string();
    if (const auto* content = node.find("content"); content && content->is_array()) {
        // Runs are joined as they are, so the spaces at their edges and the line
        // feed that ends a block keep words and blocks apart.
        std::string out = join(child_texts(content->as_array(), false), "");
        const auto* type = node.find("type");
        if (type && type->is_string() && type->as_string() != "text" && type->as_string() != "hardBreak" &&
            !out.empty())
            out.push_back('\n');
        return out;
    }
    if (const auto* children = node.find("children")) {
        if (!children->is_array()) return {};
        const json::Value* name = node.find("nodeName");
        if (!name) name = node.find("type");
        // Children arrive here already trimmed, so a block has to put the space back: "one" and
        // "two" give "one two" in a paragraph but "onetwo" under a name that is not listed.
        bool block = false;
        if (name && name->is_string())
            for (auto b : block_names) block = block || name->as_string() == b;
        return join(child_texts(children->as_array(), true), block ? " " : "");
    }
    return {};
}

std::string crdt_document_text(const CrdtDoc& doc) {
    auto [body, content] = doc.with([](crdt::Document& d) {
        return std::pair(d.deep_value(crdt_roots::doc), d.text(crdt_roots::document_content));
    });
    // json_node_text returns a temporary, so the trimmed view of it must be copied within this
    // statement.
    std::string from_doc = std::string(trim_whitespace(json_node_text(crdt_value_to_json(body))));
    if (!from_doc.empty()) return collapse_whitespace(from_doc);
    auto trimmed = trim_whitespace(content);
    if (!trimmed.empty()) return collapse_whitespace(trimmed);
    return {};
}

}  // namespace velvary::zorbin
