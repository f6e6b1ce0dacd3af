/*
 * Supports checks on chat log edits: it reshapes CRDT map changes into chat entries, recognises
 * chat log resources by their class, and rejects entries whose creation time lies too far ahead of
 * the server clock.
 */
#include "velvary/zorbin/chat_log_checks.hpp"

#include <fmt/format.h>

#include "velvary/zorbin/crdt_map.hpp"

namespace velvary::zorbin {

std::vector<ChatEntryChange> chat_entry_changes(const std::vector<crdt::EntryChange>& changes) {
    std::vector<ChatEntryChange> out;
    out.reserve(changes.size());
    for (const auto& c : changes) out.push_back(ChatEntryChange{c.key, c.before, c.after});
    return out;
}

bool is_chat_log(const Resource& resource) {
    auto is_a = resource.get(property_url("isA"));
    if (!is_a) return false;
    const std::string chat_log = class_url("ChatLog");
    // The texts as written: another spelling of the class URL does not count.
    if (const auto* items = is_a->get_if<Value::Kind::ResourceArray>()) {
        for (const auto& item : *items) {
            if (item.fmt() == chat_log) return true;
        }
        return false;
    }
    // Reached when isA is not stored as a resource array; a value that yields no subjects counts
    // as not being a chat log.
    auto texts = is_a->to_subjects();
    if (!texts) return false;
    for (const auto& t : *texts) {
        if (t == chat_log) return true;
    }
    return false;
}

Result<void> check_chat_log_entries(const std::vector<ChatEntryChange>& entries, const MillisClock& now) {
    // The clock is read once, so all entries of a batch are judged against the same moment.
    const std::int64_t server_time = now();
    for (const auto& entry : entries) {
        // An entry with no state after the change has no time to check.
        if (!entry.after) continue;
        auto c = crdt_map_int_field_c(*entry.after);
        if (!c) return fail(fmt::format("Chat log entry {} has no numeric `c` (createdAt)", entry.key));
        // Widened, so a time near the limits cannot wrap.
        if (static_cast<__int128>(*c) > static_cast<__int128>(server_time) + chat_entry_max_lead_ms) {
            return fail(fmt::format(
                "Chat log entry {} lies more than 10 minutes in the future (c = {}, server time = {}). Check your clock.",
                entry.key, *c, server_time));
        }
    }
    return {};
}

}  // namespace velvary::zorbin
