#pragma once
// One assistant turn for a game with live control: the game's instructions
// and tools, then up to ten model steps through the cloud lobby service,
// each step's tool calls carried out against the game. The command text
// never leaves from here: a step names the request by its id only.

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "velvary/local_web/server/cloud_http.hpp"
#include "velvary/local_web/server/cloud_replies.hpp"
#include "velvary/local_web/server/cloud_session.hpp"
#include "velvary/protocol/json.hpp"

namespace velvary::local_web {

inline constexpr std::string_view assistant_protocol_version = "2025-06-18";
inline constexpr std::string_view assistant_client_name = "velvary-assistant";
inline constexpr std::string_view assistant_client_version = "0.1.0";
inline constexpr std::size_t assistant_guide_limit = 6000;
inline constexpr std::size_t assistant_tool_limit = 64;
inline constexpr unsigned assistant_step_limit = 10;
inline constexpr std::size_t assistant_answer_limit = 900;
inline constexpr std::chrono::seconds assistant_step_timeout{90};
inline constexpr std::string_view assistant_path = "/v1/lobbies/assistant";

inline constexpr std::string_view assistant_not_connected = "Not connected to Velvary";
inline constexpr std::string_view assistant_no_response = "The assistant did not respond";
inline constexpr std::string_view assistant_request_closed = "This request is no longer open";
inline constexpr std::string_view assistant_too_many_steps = "The assistant needed too many steps and stopped";
inline constexpr std::string_view assistant_garbage = "The assistant answered garbage";
inline constexpr std::string_view assistant_no_answer = "The assistant gave no answer";

// Success: the answer for the player; failure: the text telling why not.
using AssistantOutcome = std::expected<std::string, std::string>;

// One model step to the cloud: URL, JSON body, bearer token.
using ModelStepPost =
    std::function<boost::asio::awaitable<CloudResult>(std::string url, std::string body, std::string bearer)>;

struct AssistantOptions {
    // Unset: the session's HTTP client with the 90-second step limit.
    ModelStepPost post;
};


// The turn for the game whose token file is `mcp`. Cancel it from outside
// to end it at its current wait.
boost::asio::awaitable<AssistantOutcome> run_assistant_turn(std::string mcp, std::string request_id,
                                                            CloudSession session, AssistantOptions options = {});

}  // namespace velvary::local_web
