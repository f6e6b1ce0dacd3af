#pragma once
// Commit envelopes: the signed commits that produced a resource, kept beside
// it as their JSON-QV text under (subject, createdAt, commit id) keys, so a
// prefix scan lists a subject's commits oldest first.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velvary/zorbin/error.hpp"
#include "velvary/zorbin/resource.hpp"
#include "velvary/zorbin/storelike.hpp"

namespace velvary::zorbin {

struct CommitEnvelope {
    std::string subject;
    std::string commit_id;
    std::string json;
    std::int64_t created_at = 0;
    friend bool operator==(const CommitEnvelope&, const CommitEnvelope&) = default;
};

// What the store's commit application reports about one applied commit.
struct AppliedCommitInfo {
    std::string subject;
    std::int64_t created_at = 0;
    std::optional<std::string> signature;
    bool is_genesis = false;
    Resource commit_resource{"internal:/"};
    bool existed_before = false;
    bool exists_after = false;
};

// The canonical subject text and 0x00.
Bytes envelope_key_prefix(std::string_view subject);
// Prefix, createdAt (0 when not positive) as 8 big-endian bytes, 0x00, commit id.
Bytes envelope_key(std::string_view subject, std::int64_t created_at, std::string_view commit_id);
std::optional<CommitEnvelope> decode_envelope_entry(std::span<const std::uint8_t> key, std::span<const std::uint8_t> value);

// Adds the operations that file one applied commit to the batch.
Result<void> record_commit_envelope(Storelike& store, const AppliedCommitInfo& applied, std::vector<StorageOp>& batch);
std::vector<CommitEnvelope> subject_envelopes(Storelike& store, std::string_view subject);
std::optional<CommitEnvelope> latest_subject_envelope(Storelike& store, std::string_view subject);
void remove_subject_envelopes(Storelike& store, std::string_view subject);
// The creating commit of a content-derived resource, read from its stored commit.
std::optional<CommitEnvelope> load_commit_envelope(Storelike& store, std::string_view subject);
// The createdBy text, or empty.
std::string created_by_of(const Resource& resource);

}  // namespace velvary::zorbin
