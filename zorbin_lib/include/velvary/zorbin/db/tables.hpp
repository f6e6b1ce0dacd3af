#pragma once
// The tables of the store file: one-byte ids, and the names they have in the
// file. Every SQL text that names a table takes the name from here.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace velvary::zorbin::db {

enum class StorageTable : std::uint8_t {
    resources_v3 = 0,
    members_index_v6 = 1,
    watched_queries_v5 = 2,
    prop_val_sub_index = 3,
    reference_index_v1 = 4,
    plugin_meta = 5,
    plugin_secret = 6,
    plugin_schedule = 7,
    plugin_trigger = 8,
    app_agent = 9,
    drive_mapping = 10,
    did_mapping = 11,
    loro_snapshots = 12,
    blobs = 13,
    search_postings_v2 = 14,
    search_docs_v2 = 15,
    search_trigrams_v2 = 16,
    envelopes_v1 = 17,
    outbox_v1 = 18,
    crdt_history_v1 = 19,
};

inline constexpr std::size_t table_count = 20;

inline constexpr std::array<std::string_view, table_count> table_names = {
    "resources_v3",       "members_index_v6",   "watched_queries_v5", "prop_val_sub_index", "reference_index_v1",
    "plugin_meta",        "plugin_secret",      "plugin_schedule",    "plugin_trigger",     "app_agent",
    "drive_mapping",      "did_mapping",        "loro_snapshots",     "blobs",              "search_postings_v2",
    "search_docs_v2",     "search_trigrams_v2", "envelopes_v1",       "outbox_v1",          "crdt_history_v1",
};

// Tables of older versions, dropped at opening.
inline constexpr std::array<std::string_view, 6> retired_table_names = {
    "members_index_v3", "watched_queries_v3", "search_postings_v1",
    "search_docs_v1",   "search_doc_tokens_v1", "search_trigrams_v1",
};

constexpr std::uint8_t id(StorageTable table) { return static_cast<std::uint8_t>(table); }

// The table's name, nothing for an id outside 0..19.
constexpr std::optional<std::string_view> table_name(std::uint8_t table_id) {
    if (table_id >= table_count) return std::nullopt;
    return table_names[table_id];
}

// The tables whose values go through the stored value codec.
constexpr bool is_coded_table(std::uint8_t table_id) {
    return table_id == id(StorageTable::resources_v3) || table_id == id(StorageTable::loro_snapshots) ||
           table_id == id(StorageTable::envelopes_v1);
}

// plugin_meta keys this layer writes and reads.
namespace meta_key {
inline constexpr std::string_view active_drive = "active_drive";
inline constexpr std::string_view defaults_fingerprint = "defaults_fingerprint";
inline constexpr std::string_view store_compaction_last = "store_compaction_last";
}  // namespace meta_key

inline constexpr std::string_view flush_sentinel_key = "__flush_sentinel__";

}  // namespace velvary::zorbin::db
