/*
 * Runs one assistant turn: a model reached through the cloud session works on the running game
 * through its local control endpoint. The turn first opens the endpoint, takes its instructions as
 * the guide and collects the tools the model may use. Then it loops: the whole conversation goes
 * to the model, the tool calls in its reply are checked and run in order, and their results join
 * the conversation for the next step. A reply without tool calls ends the turn with its text as
 * the answer.
 */
#include "velvary/local_web/server/assistant_loop.hpp"

#include <memory>
#include <optional>
#include <utility>

#include "velvary/local_web/live_control.hpp"
#include "velvary/local_web/live_tools.hpp"
#include "velvary/protocol/white_space.hpp"

namespace velvary::local_web {

namespace asio = boost::asio;

namespace {

// The model's text without the white space at its ends, Unicode's included:
// a reply of only an ideographic space is no answer.
std::string trimmed(std::string_view text) { return std::string(protocol::trim_white_space(text)); }

json::Value error_text_block(std::string text) {
    return json::Value(json::Object{{"type", json::Value("text")}, {"text", json::Value(std::move(text))}});
}

// tool_use_id repeats the id of the model's call, which is how the model matches a result to what
// it asked for.
json::Value tool_result(json::Value tool_use_id, json::Array content, bool is_error) {
    return json::Value(json::Object{{"type", json::Value("tool_result")},
                                    {"tool_use_id", std::move(tool_use_id)},
                                    {"content", json::Value(std::move(content))},
                                    {"is_error", json::Value(is_error)}});
}

// For a call that was refused or got no answer: the model reads the reason as a tool result and
// can try something else, while the turn goes on.
json::Value error_result(json::Value tool_use_id, std::string text) {
    json::Array content;
    content.push_back(error_text_block(std::move(text)));
    return tool_result(std::move(tool_use_id), std::move(content), true);
}

json::Value initialize_params() {
    return json::Value(json::Object{
        {"protocolVersion", json::Value(assistant_protocol_version)},
        {"capabilities", json::Value(json::Object{})},
        {"clientInfo", json::Value(json::Object{{"name", json::Value(assistant_client_name)},
                                                {"version", json::Value(assistant_client_version)}})}});
}

// Carries guide, tools and all messages on every step, so a step's body stands on its own; only
// messages differs from one step to the next.
json::Value step_body(const std::string& request_id, const std::string& guide, const json::Value& tools,
                      const json::Array& messages) {
    return json::Value(json::Object{{"request_id", json::Value(request_id)},
                                    {"guide", json::Value(guide)},
                                    {"tools", tools},
                                    {"messages", json::Value(messages)}});
}

json::Value tool_call_params(const std::string& name, json::Value arguments) {
    return json::Value(json::Object{{"name", json::Value(name)}, {"arguments", std::move(arguments)}});
}

json::Value message(std::string_view role, json::Value content) {
    return json::Value(json::Object{{"role", json::Value(role)}, {"content", std::move(content)}});
}

// A model step may take 90 seconds; it runs beside the room's polls on the
// same client, never ahead of them.
ModelStepPost cloud_model_post(const CloudSession& session) {
    // A copy of the session's client with a longer timeout; the session's own client keeps its
    // setting.
    CloudHttp http = session.http().with_timeout(std::chrono::duration_cast<std::chrono::milliseconds>(assistant_step_timeout));
    // The captured client lives in the function object, not in the coroutine's frame, so that
    // object must outlive the call. run_assistant_turn holds it in post for the whole loop.
    return [http](std::string url, std::string body, std::string bearer) -> asio::awaitable<CloudResult> {
        co_return co_await http.post_json(std::move(url), std::move(body), std::move(bearer));
    };
}

}  // namespace

asio::awaitable<AssistantOutcome> run_assistant_turn(std::string mcp, std::string request_id, CloudSession session,
                                                     AssistantOptions options) {
    using Failure = std::unexpected<std::string>;
    // The game's calls go through the session's client, beside the room's polls.
    auto client = live_control_client(mcp, session.http().client());
    if (!client) co_return Failure(std::move(client.error()));
    LiveControl& control = *client;

    // The initialize call comes before any other, as the protocol asks, and its reply carries the
    // instructions used as the guide. Without text instructions the guide stays empty and the turn
    // goes on.
    auto init = co_await json_rpc_call(control, "initialize", initialize_params());
    if (!init) co_return Failure(std::move(init.error()));
    std::string guide;
    if (const json::Value* instructions = init->find("instructions"); instructions && instructions->is_string())
        guide = clip_with_ellipsis(instructions->as_string(), assistant_guide_limit);

    auto listed = co_await json_rpc_call(control, "tools/list", json::Value(json::Object()));
    if (!listed) co_return Failure(std::move(listed.error()));
    json::Array tools;
    if (const json::Value* list = listed->find("tools"); list && list->is_array()) {
        for (const json::Value& tool : list->as_array()) {
            // The limit counts tools offered, not tools listed: one that to_assistant_tool turns
            // down, such as load_mod, takes up no place.
            if (tools.size() == assistant_tool_limit) break;
            if (auto offered = to_assistant_tool(tool)) tools.push_back(std::move(*offered));
        }
    }

    ModelStepPost post = options.post ? options.post : cloud_model_post(session);
    const json::Value tools_value(std::move(tools));
    json::Array messages;
    std::string latest;
    for (unsigned step = 0; step < assistant_step_limit; ++step) {
        const json::Value body = step_body(request_id, guide, tools_value, messages);
        // Asked for at each step and not once per turn, since the session can gain or lose its
        // token while the turn waits on the model or the game.
        auto token = current_cloud_session(session);
        if (!token) co_return Failure(std::string(assistant_not_connected));
        auto sent = co_await post(session.url(assistant_path), json::to_string(body), std::move(*token));
        if (!sent) co_return Failure(std::string(assistant_no_response));
        // Only 200 goes on. Three statuses mean the request is closed and 429 that it used too
        // many steps; any other status is told like a missing reply.
        switch (sent->status) {
        case 200: break;
        case 404:
        case 409:
        case 410: co_return Failure(std::string(assistant_request_closed));
        case 429: co_return Failure(std::string(assistant_too_many_steps));
        default: co_return Failure(std::string(assistant_no_response));
        }
        auto reply = read_model_reply(sent->body);
        if (!reply) co_return Failure(std::string(assistant_garbage));
        latest = std::move(reply->text);
        // No tool calls means the model is done. An answer of white space alone fails instead of
        // being shown as empty.
        if (reply->tool_uses.empty()) {
            std::string answer = trimmed(latest);
            if (answer.empty()) co_return Failure(std::string(assistant_no_answer));
            co_return clip_with_ellipsis(answer, assistant_answer_limit);
        }

        json::Array results;
        // Each tool call yields exactly one result, in the order asked, on all three paths:
        // refused, unanswered or run. The calls run one after another, so a later one sees what an
        // earlier one did to the game.
        for (const json::Value& use : reply->tool_uses) {
            const json::Value* name_value = use.find("name");
            // A missing or non-text name becomes an empty string.
            const std::string name = name_value && name_value->is_string() ? name_value->as_string() : std::string();
            const json::Value* input = use.find("input");
            const json::Value* id = use.find("id");
            json::Value use_id = id ? *id : json::Value();
            // Returns the arguments to send, which can differ from the model's own: set_knob gets
            // persist set to false here. They must be the ones passed on to the game.
            auto arguments = check_live_tool_call(name, input ? *input : json::Value());
            if (!arguments) {
                results.push_back(error_result(std::move(use_id), std::move(arguments.error())));
                continue;
            }
            auto called = co_await json_rpc_call(control, "tools/call", tool_call_params(name, std::move(*arguments)));
            if (!called) {
                results.push_back(error_result(std::move(use_id), std::move(called.error())));
                continue;
            }
            const json::Value* is_error = called->find("isError");
            // Only a boolean true marks a failure; a missing isError counts as success.
            const bool failed = is_error && is_error->is_bool() && is_error->as_bool();
            results.push_back(tool_result(std::move(use_id), tool_result_blocks(*called), failed));
        }
        // Runs before the new results are added, so the newest screenshots stay. One taken in step
        // 0 goes out with step 1's body and is replaced by a short text at the end of step 1,
        // which keeps the bodies from growing with every image.
        redact_old_screenshots(messages);
        // The reply goes in ahead of its results, since each result refers to a call in the
        // message before it.
        messages.push_back(message("assistant", json::Value(std::move(reply->content))));
        messages.push_back(message("user", json::Value(std::move(results))));
    }
    // Reached once the step limit is used up with each reply still asking for tools; latest is the
    // text that came with the last of them.
    std::string last = trimmed(latest);
    if (last.empty()) co_return Failure(std::string(assistant_too_many_steps));
    co_return Failure(clip_with_ellipsis(last, assistant_answer_limit));
}

}  // namespace velvary::local_web
