#pragma once
// The one-time rewrite of "did:qv:" subjects into the canonical "zorbin:"
// form ("canonical-scheme-v1"): storage keys of the records keyed by subject,
// subjects inside stored values, and then the indexes computed from the old
// texts. Restartable as a whole: what is canonical already is left alone.

#include <cstdint>
#include <string_view>

#include "velvary/zorbin/error.hpp"
#include "velvary/zorbin/storelike.hpp"

namespace velvary::zorbin::db {

class Db;

namespace meta_key {
inline constexpr std::string_view canonical_scheme_migration = "canonical-scheme-v1";
inline constexpr std::string_view canonical_scheme_index_pending = "canonical-scheme-index-pending";
}  // namespace meta_key

enum class RewriteMode : std::uint8_t { keys_only = 0, resources = 1, did_mapping = 2 };

Result<void> migrate_canonical_scheme(Db& db);

// The entries rewritten. Resources: every key, and the subjects inside the
// values; keys only: did keys; did mapping: did keys and their drive texts.
Result<std::uint64_t> rewrite_table_subjects(StorageBackend& backend, std::uint8_t table, RewriteMode mode);
// Keys that begin with prefix and go on with a did subject up to a zero byte or the end.
Result<std::uint64_t> rewrite_prefixed_subject_keys(StorageBackend& backend, std::uint8_t table, std::string_view prefix);
// A record's history entries "<subject>\0<entry>" go with its state: to the
// canonical key, or away where the canonical key keeps a state of its own.
Result<std::uint64_t> rewrite_history_keys(StorageBackend& backend);
// Outbox keys "<subject>\0<subject>", either side.
Result<std::uint64_t> rewrite_outbox_keys(StorageBackend& backend);

// Whether the text is a subject in the "did:qv:" scheme.
bool is_did_qv_subject(std::span<const std::uint8_t> text);

}  // namespace velvary::zorbin::db
