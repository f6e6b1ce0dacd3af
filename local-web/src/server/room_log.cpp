#include "velvary/local_web/server/room_log.hpp"

#include "velvary/local_web/json_values.hpp"
#include "velvary/local_web/server/room_api.hpp"

namespace velvary::local_web {

json::Result<json::Value> activity_json(const protocol::PartySnapshot& party) {
    json::Array entries;
    entries.reserve(party.activity.size());
    for (const auto& entry : party.activity) {
        auto value = to_json_value(entry);
        if (!value) return std::unexpected(std::move(value.error()));
        entries.push_back(std::move(*value));
    }
    json::Object answer;
    answer.emplace_back("entries", json::Value(std::move(entries)));
    return json::Value(std::move(answer));
}

boost::asio::awaitable<WebResponse> list_activity(AppStateHandle state, std::string query) {
    auto read = co_await room_read_steps(std::move(state), std::move(query));
    if (!read) co_return std::move(read.error());
    auto view = activity_json(read->party);
    if (!view) co_return view_failure_response(view.error());
    co_return json_response(std::move(*view));
}

}  // namespace velvary::local_web
