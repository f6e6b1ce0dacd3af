/*
 * Looks up a party event's log name through its held type's static log_name.
 */
#include "velvary/core/events.hpp"

namespace velvary::core {

std::string_view event_name(const PartyEvent& event) {
    return std::visit([]<class E>(const E&) { return E::log_name; }, event);
}

}  // namespace velvary::core
