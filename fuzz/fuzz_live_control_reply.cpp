// What a game's live control answers: the JSON-RPC reply, then its result
// as a tool list or a tool result, and the model's tool calls checked
// against the rules. None of it may crash, and the checks must hold: a
// set_knob call never goes out with saving on, no offered tool is one that
// saves into the game's files, and what passes on is held with its keys
// sorted.
#include "fuzz_support.hpp"

#include "velvary/local_web/live_control.hpp"
#include "velvary/local_web/live_tools.hpp"

using namespace velvary;
namespace lw = velvary::local_web;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto reply = lw::read_json_rpc_reply(fuzz::as_text(data, size));
    if (!reply) return 0;
    const json::Value& result = *reply;

    if (const json::Value* tools = result.find("tools"); tools && tools->is_array()) {
        for (const json::Value& tool : tools->as_array()) {
            auto offered = lw::to_assistant_tool(tool);
            if (!offered) continue;
            const std::string& name = offered->find("name")->as_string();
            fuzz::check(name != "load_mod" && name != "write_file", "a saving tool was offered", name);
            fuzz::check(json::sort_keys(*offered) == *offered, "an offered tool with unsorted keys",
                        json::to_string(*offered));
        }
    }
    auto blocks = lw::tool_result_blocks(result);
    fuzz::check(!blocks.empty(), "a tool result gave no block");

    json::Array history{result};
    lw::redact_old_screenshots(history);

    auto knob = lw::check_live_tool_call("set_knob", result);
    if (knob) {
        const json::Value* persist = knob->find("persist");
        fuzz::check(persist && persist->is_bool() && !persist->as_bool(), "set_knob kept saving on",
                    json::to_string(*knob));
        for (const auto& [key, value] : knob->as_object())
            fuzz::check(key != "persist" || value == json::Value(false), "a second persist entry survived");
    }
    for (std::string_view name : {"set_knob", "command", "shot"}) {
        auto passed = lw::check_live_tool_call(name, result);
        if (passed) fuzz::check(json::sort_keys(*passed) == *passed, "arguments passed on unsorted", json::to_string(*passed));
    }
    return 0;
}
