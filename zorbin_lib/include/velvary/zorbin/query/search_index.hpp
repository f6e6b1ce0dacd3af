#pragma once
// The full-text word index: postings (field kind, token, document id -> count),
// one document record per resource (so updates are differences and removals
// find every posting), and trigrams of long tokens.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velvary/zorbin/error.hpp"
#include "velvary/zorbin/resource.hpp"
#include "velvary/zorbin/storelike.hpp"
#include "velvary/zorbin/values.hpp"

namespace velvary::zorbin {

namespace db {
class Db;
}

enum class SearchField : std::uint8_t { Title = 0, Description = 1, Body = 2 };

inline constexpr std::string_view search_index_marker_key = "search_index_v2";
inline constexpr std::string_view search_pending_prefix = "search-pending/v1/";
// Tokens of at least this many characters get trigram entries.
inline constexpr std::size_t search_trigram_min_chars = 12;

struct SearchEntry {
    std::uint8_t kind = 0;
    std::uint32_t count = 0;
    std::string token;
    friend bool operator==(const SearchEntry&, const SearchEntry&) = default;
};

struct SearchDocument {
    std::uint32_t title_words = 0;
    std::uint32_t description_words = 0;
    std::uint32_t body_words = 0;
    std::uint64_t drive_id = 0;
    std::uint64_t parent_id = 0;
    std::string subject;
    std::vector<SearchEntry> entries;

    Bytes encode() const;
    // Lenient: cut-off numbers read as 0, entries stop at the first broken one.
    static SearchDocument decode(std::span<const std::uint8_t> bytes, bool with_entries);
    friend bool operator==(const SearchDocument&, const SearchDocument&) = default;
};

// The first 8 BLAKE3 bytes of the canonical text, most significant first.
std::uint64_t search_document_id(std::string_view canonical_text);
Bytes search_id_bytes(std::uint64_t id);
void push_varint(Bytes& out, std::uint32_t value);

std::string search_text_of_value(const Value& value);
std::vector<std::string> token_trigrams(std::string_view token);
Bytes posting_key_prefix(std::uint8_t kind, std::string_view token);

Result<std::optional<SearchDocument>> read_search_document(const StorageBackend& backend, std::uint64_t doc_id,
                                                           bool with_entries);
// Deletes of the document's postings and of the document. Trigram entries
// stay: they only point from three letters of a word to the word, and the word's
// postings (gone here) are what finds a document.
void search_removal_ops(std::uint64_t doc_id, const std::vector<SearchEntry>& entries, std::vector<StorageOp>& batch);
Result<void> index_resource_text(const StorageBackend& backend, const Resource& resource,
                                 std::vector<StorageOp>& batch);
// The same, filed under the given canonical text instead of the resource's
// own: a database files documents under its storage keys.
Result<void> index_resource_text(const StorageBackend& backend, const Resource& resource,
                                 std::string_view canonical_text, std::vector<StorageOp>& batch);
// Also drops the resource's pending marker.
Result<void> remove_from_search_index(const StorageBackend& backend, std::string_view canonical_text,
                                      std::vector<StorageOp>& batch);
StorageOp search_pending_marker_op(std::string_view subject);

Result<void> build_search_index(db::Db& db);
Result<void> rebuild_search_index(db::Db& db);
Result<void> ensure_search_index(db::Db& db);

}  // namespace velvary::zorbin
