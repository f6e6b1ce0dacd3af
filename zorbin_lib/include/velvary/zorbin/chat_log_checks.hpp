#pragma once
// Chat logs: resources of class ChatLog whose entries (one map per message,
// its creation time under "c") live in the document. The checks here keep a
// client from dating its messages into the future.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "velvary/zorbin/commit_checks.hpp"
#include "velvary/zorbin/crdt/update_diff.hpp"
#include "velvary/zorbin/error.hpp"
#include "velvary/zorbin/resource.hpp"

namespace velvary::zorbin {

// How far an entry's time may lead the server clock.
inline constexpr std::int64_t chat_entry_max_lead_ms = 600000;

// One changed entry of a chat log's document: its value before (absent for a
// new entry) and after (absent for a removed entry).
struct ChatEntryChange {
    std::string key;
    std::optional<crdt::CrdtValue> before;
    std::optional<crdt::CrdtValue> after;
    friend bool operator==(const ChatEntryChange&, const ChatEntryChange&) = default;
};

std::vector<ChatEntryChange> chat_entry_changes(const std::vector<crdt::EntryChange>& changes);

// isA lists the ChatLog class, by exact text.
bool is_chat_log(const Resource& resource);

// Every present entry needs a numeric "c" no more than ten minutes ahead of now.
Result<void> check_chat_log_entries(const std::vector<ChatEntryChange>& entries,
                                    const MillisClock& now = system_now_millis);

}  // namespace velvary::zorbin
