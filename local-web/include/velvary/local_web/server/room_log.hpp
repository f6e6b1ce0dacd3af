#pragma once
// GET /api/activity: the room log for a seated phone, line for line as the
// party keeps it.

#include "velvary/local_web/server/http.hpp"
#include "velvary/local_web/server/state.hpp"
#include "velvary/protocol/records/party.hpp"

#include <string_view>

namespace velvary::local_web {

// {"entries": [...]}: one object per line of the party's log, in order.
json::Result<json::Value> activity_json(const protocol::PartySnapshot& party);

// The room read steps, then the log; the query's game is not looked at.
boost::asio::awaitable<WebResponse> list_activity(AppStateHandle state, std::string query);

}  // namespace velvary::local_web
