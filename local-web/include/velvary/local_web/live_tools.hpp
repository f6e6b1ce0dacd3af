#pragma once
// What sits between the assistant's model and a game's live-control tools:
// which tools the model sees and in what form, which calls are refused or
// changed before they reach the game, how a tool result becomes content
// blocks, and how older screenshots leave the conversation. The assistant's
// changes stay temporary: it may neither save knob values nor use the tools
// that write into the game's files.

#include "velvary/protocol/json.hpp"

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace velvary::local_web {

using json::Value;

inline constexpr std::size_t tool_description_limit = 1500;
inline constexpr std::size_t tool_text_limit = 12000;
inline constexpr std::string_view saving_console_refusal =
    "Saving console commands are not available; use set_knob, which is temporary";

// The tool as offered to the model ("description", "input_schema", "name"),
// or nothing when it is withheld; the schema is copied with its keys sorted.
std::optional<Value> to_assistant_tool(const Value& tool);

// The arguments to send with tools/call, possibly changed and always with
// their keys sorted; a refusal is the text given back to the model in place
// of the call's outcome.
std::expected<Value, std::string> check_live_tool_call(std::string_view name, Value arguments);

// The tool result's text and image items as content blocks; "(no output)"
// when none results.
json::Array tool_result_blocks(const Value& result);

// Replaces every image item inside a tool-result block of the history by
// the text "(an earlier screenshot)".
void redact_old_screenshots(json::Array& history);

// The text whole when at most `limit` bytes, else cut at the last character
// boundary at or before `limit` with "…" appended.
std::string clip_with_ellipsis(std::string_view text, std::size_t limit);

}  // namespace velvary::local_web
