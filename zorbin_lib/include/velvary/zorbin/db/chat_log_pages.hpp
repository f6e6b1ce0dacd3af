#pragma once
// Chat-log pages: a chat's messages (optionally of one topic) kept as keyed
// entries of a page resource's document instead of one resource each. Both
// chat-log migrations write pages with write_chat_log_page and then delete
// the old message resources with remove_migrated_message.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velvary/zorbin/agent.hpp"
#include "velvary/zorbin/crdt/value.hpp"
#include "velvary/zorbin/error.hpp"
#include "velvary/zorbin/genesis.hpp"

namespace velvary::zorbin::db {

class Db;

struct ChatLogEntry {
    std::optional<std::int64_t> edited_at;
    std::optional<crdt::CrdtValue> kind;
    std::string author;
    std::string text;
    std::optional<std::string> reply;
    std::int64_t created_at = 0;
    std::map<std::string, crdt::CrdtValue> extra;
};

// The entry's document map: the extra keys first, then "a", "t", "c" and the
// optional "r", "e", "k", which win over extra keys of the same name.
crdt::CrdtMap chat_log_entry_map(const ChatLogEntry& entry);

// Creates the page of the certificate's subject in one genesis commit signed by signer.
Result<void> write_chat_log_page(Db& db, std::string_view parent, const std::optional<std::string>& about,
                                 const std::vector<std::pair<std::string, ChatLogEntry>>& entries, const Agent& signer,
                                 const GenesisCertificate& certificate);

// Deletes the message resource (its tombstone stays) and the commits that
// made it; fails only when the message itself cannot be removed.
Result<void> remove_migrated_message(Db& db, std::string_view subject);

}  // namespace velvary::zorbin::db
