/*
 * Holds the progress of two migrations as two parallel pairs of plain records, a state and the
 * planned entries it lists, and describes each to the shared JSON codec through a `RecordOf`
 * specialization. A state carries its whole plan beside its counters, so one text is enough to
 * find the next entry. The specializations must be visible before code reads or writes these
 * records, as C++ requires of a specialization before its first use.
 */
#pragma once
// The stored progress of the two chat-log migrations of the linked-data
// database, kept as JSON text while a migration runs.

#include "velvary/protocol/record.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velvary::local_web {

inline constexpr std::string_view chat_migration_state_key = "chat-log-migration-v1-state";
inline constexpr std::string_view ai_chat_migration_state_key = "ai-chat-log-migration-v1-state";

namespace chat_migration {

// One planned chat group.
struct Group {
    std::string parent;
    // No value and an empty text stay distinct, both in the defaulted comparison and in JSON (null
    // against "").
    std::optional<std::string> about;
    std::uint64_t count = 0;
    friend bool operator==(const Group&, const Group&) = default;
};

struct State {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    // Position in `groups` of the next group to migrate; at or past the end, none is left.
    std::uint64_t next = 0;
    // `next` has meaning only against this order: with two groups and `next` at 1 the second is
    // due, but dropping the first would put 1 past the end.
    std::vector<Group> groups;
    friend bool operator==(const State&, const State&) = default;
};

}  // namespace chat_migration

// One planned AI chat.
struct AiGroup {
    std::string chat;
    std::uint64_t count = 0;
    friend bool operator==(const AiGroup&, const AiGroup&) = default;
};

struct AiState {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    // Indexes `chats`: with three chats, 0 to 2 name one and 3 means none is left.
    std::uint64_t next = 0;
    std::vector<AiGroup> chats;
    friend bool operator==(const AiState&, const AiState&) = default;
};

}  // namespace velvary::local_web

namespace velvary::protocol {

template <>
struct RecordOf<local_web::chat_migration::Group> {
    using R = local_web::chat_migration::Group;
    static constexpr std::string_view expecting = "struct Group";
    static constexpr auto fields = std::tuple{
        field("parent", &R::parent, Read::required),
        field("about", &R::about, Read::nullable, Write::null_absent),
        field("count", &R::count, Read::required),
    };
};

template <>
struct RecordOf<local_web::chat_migration::State> {
    using R = local_web::chat_migration::State;
    static constexpr std::string_view expecting = "struct State";
    // Each key is required, so a text lacking one fails to read rather than resuming from the zero
    // defaults above.
    static constexpr auto fields = std::tuple{
        field("done", &R::done, Read::required),
        field("total", &R::total, Read::required),
        field("next", &R::next, Read::required),
        field("groups", &R::groups, Read::required),
    };
};

template <>
struct RecordOf<local_web::AiGroup> {
    using R = local_web::AiGroup;
    static constexpr std::string_view expecting = "struct AiGroup";
    static constexpr auto fields = std::tuple{
        field("chat", &R::chat, Read::required),
        field("count", &R::count, Read::required),
    };
};

template <>
struct RecordOf<local_web::AiState> {
    using R = local_web::AiState;
    static constexpr std::string_view expecting = "struct AiState";
    // The list's key is "chats", not "groups", so neither state's text reads as the other.
    static constexpr auto fields = std::tuple{
        field("done", &R::done, Read::required),
        field("total", &R::total, Read::required),
        field("next", &R::next, Read::required),
        field("chats", &R::chats, Read::required),
    };
};

}  // namespace velvary::protocol
