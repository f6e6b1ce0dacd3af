#pragma once
// The plain text of a resource document's body, for word search: the rich
// tree under the root map "doc", else the root text "documentContent".

#include <string>
#include <string_view>

#include "velvary/protocol/json.hpp"
#include "velvary/zorbin/crdt/crdt_doc.hpp"

namespace velvary::zorbin {

// Its words separated by single spaces; empty when neither container has text.
std::string crdt_document_text(const CrdtDoc& doc);
std::string json_node_text(const json::Value& node);
std::string collapse_whitespace(std::string_view text);
// Without the white space (Unicode White_Space) at both ends.
std::string_view trim_whitespace(std::string_view text);

}  // namespace velvary::zorbin
