#include "velvary/local_web/live_tools.hpp"

#include "velvary/local_web/json_values.hpp"
#include "velvary/protocol/utf8.hpp"
#include "velvary/protocol/white_space.hpp"

#include <algorithm>

namespace velvary::local_web {

namespace {

bool ascii_iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::ranges::equal(a, b, [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

// A console line that would store a knob value or keep the current ones.
// Both words count in any letter case, and "knob" followed by any white
// space, not only by a plain space: a game's console may read them so, and a
// tab or a capital letter must not let a saving command slip past.
bool saves_from_console(std::string_view line) {
    std::string_view rest = protocol::trim_leading_white_space(line);
    if (rest.size() > 4 && ascii_iequals(rest.substr(0, 4), "knob")) {
        std::size_t i = 4;
        if (protocol::is_white_space(protocol::decode_utf8(rest, i))) return true;
    }
    return ascii_iequals(protocol::trim_white_space(line), "keep");
}

std::string_view text_member(const Value& object, std::string_view key, std::string_view fallback) {
    const Value* got = object.find(key);
    return got && got->is_string() ? std::string_view(got->as_string()) : fallback;
}

}  // namespace

std::string clip_with_ellipsis(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return std::string(text);
    std::size_t cut = limit;
    // Back to the lead byte of a character the cut falls into.
    for (int step = 0; step < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80; ++step) --cut;
    std::string out(text.substr(0, cut));
    out += "\u2026";
    return out;
}

std::optional<Value> to_assistant_tool(const Value& tool) {
    const Value* name = tool.find("name");
    if (!name || !name->is_string()) return std::nullopt;
    const std::string& tool_name = name->as_string();
    const Value* given = tool.find("inputSchema");
    // The schema is a free-form value: held with its keys sorted, a repeated
    // key keeping its later value, so the model sees one entry per key.
    Value schema = given ? json::sort_keys(*given) : Value(json::Object{{"type", Value("object")}});
    if (tool_name == "load_mod" || tool_name == "write_file") return std::nullopt;
    if (tool_name == "set_knob") {
        // Sorted, there is one "properties" entry and at most one "persist"
        // in it: an earlier repeat cannot bring the flag back.
        if (!schema.is_object()) return std::nullopt;
        auto& members = schema.as_object();
        auto properties = std::ranges::find_if(members, [](const json::Member& m) { return m.first == "properties"; });
        if (properties == members.end() || !properties->second.is_object()) return std::nullopt;
        if (std::erase_if(properties->second.as_object(), [](const json::Member& m) { return m.first == "persist"; }) == 0)
            return std::nullopt;
    }
    json::Object out;
    put_member(out, "description", clip_with_ellipsis(text_member(tool, "description", ""), tool_description_limit));
    put_member(out, "input_schema", std::move(schema));
    put_member(out, "name", tool_name);
    return Value(std::move(out));
}

std::expected<Value, std::string> check_live_tool_call(std::string_view name, Value arguments) {
    // The model's arguments are a free-form value: what reaches the game is
    // held with its keys sorted, a repeated key keeping its later value, so
    // the game reads the one entry checked here.
    arguments = json::sort_keys(std::move(arguments));
    if (name == "command") {
        if (const Value* line = arguments.find("line"); line && line->is_string() && saves_from_console(line->as_string()))
            return std::unexpected(std::string(saving_console_refusal));
        return arguments;
    }
    if (name == "load_mod" || name == "write_file")
        return std::unexpected(std::string(name) + " saves into the game's files, which the assistant may not do");
    if (name == "set_knob") {
        if (arguments.is_null()) arguments = Value(json::Object{});
        // Anything else cannot carry the flag; it never reaches the game.
        if (!arguments.is_object()) return std::unexpected(std::string("set_knob needs its arguments as an object"));
        put_member(arguments.as_object(), "persist", Value(false));
        return arguments;
    }
    return arguments;
}

json::Array tool_result_blocks(const Value& result) {
    json::Array blocks;
    const Value* content = result.find("content");
    if (content && content->is_array()) {
        for (const Value& item : content->as_array()) {
            const Value* type = item.find("type");
            if (!type || !type->is_string()) continue;
            if (type->as_string() == "text") {
                json::Object block;
                put_member(block, "text", clip_with_ellipsis(text_member(item, "text", ""), tool_text_limit));
                put_member(block, "type", "text");
                blocks.emplace_back(std::move(block));
            } else if (type->as_string() == "image") {
                json::Object source;
                put_member(source, "data", text_member(item, "data", ""));
                put_member(source, "media_type", text_member(item, "mimeType", "image/png"));
                put_member(source, "type", "base64");
                json::Object block;
                put_member(block, "source", Value(std::move(source)));
                put_member(block, "type", "image");
                blocks.emplace_back(std::move(block));
            }
        }
    }
    if (blocks.empty()) {
        json::Object block;
        put_member(block, "text", "(no output)");
        put_member(block, "type", "text");
        blocks.emplace_back(std::move(block));
    }
    return blocks;
}

void redact_old_screenshots(json::Array& history) {
    for (Value& message : history) {
        if (!message.is_object()) continue;
        for (auto& [key, content] : message.as_object()) {
            if (key != "content" || !content.is_array()) continue;
            for (Value& block : content.as_array()) {
                if (!block.is_object()) continue;
                for (auto& [inner_key, items] : block.as_object()) {
                    if (inner_key != "content" || !items.is_array()) continue;
                    for (Value& item : items.as_array()) {
                        const Value* type = item.find("type");
                        if (!type || !type->is_string() || type->as_string() != "image") continue;
                        json::Object text;
                        put_member(text, "text", "(an earlier screenshot)");
                        put_member(text, "type", "text");
                        item = Value(std::move(text));
                    }
                }
            }
        }
    }
}

}  // namespace velvary::local_web
