// The playlist re-plan.
// Not written yet: no plan is made, so the playlist stays as it is.

#include "velvary/core/playlist_plan.hpp"

namespace velvary::core {

std::optional<std::vector<PlanItem>> plan_playlist(const PartyModel&) { return std::nullopt; }

void apply_playlist_plan(PartyModel&, std::vector<PlanItem>, std::uint64_t) {}

void replan_playlist(PartyModel&, Effects&) {}

}  // namespace velvary::core
