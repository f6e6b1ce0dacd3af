#pragma once
// The hub sync messages: one binary WebSocket message per frame, its first
// byte the kind. Integers are big-endian; str16 is a 16-bit length and UTF-8
// text, bytes32 a 32-bit length and bytes. Readers take the body (the bytes
// after the kind byte) and give nothing when it does not decode.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velvary/zorbin/agent.hpp"
#include "velvary/zorbin/base64.hpp"
#include "velvary/zorbin/error.hpp"
#include "velvary/zorbin/json_records.hpp"

namespace velvary::zorbin::db {
class Db;
}

namespace velvary::zorbin::sync {

enum class FrameKind : std::uint8_t {
    hello = 0x37,
    challenge = 0x42,
    auth = 0x01,
    auth_ok = 0x02,
    refused = 0x03,
    sync_state = 0x30,
    sync_ack = 0x31,
    sync_diff = 0x32,
    sync_push = 0x33,
};

// Outgoing SYNC_PUSH frames hold at most this many entries and about this many bytes.
inline constexpr std::size_t max_push_entries = 100;
inline constexpr std::size_t max_push_bytes = 1u << 20;

struct SyncPushEntry {
    std::string subject;
    Bytes data;
    friend bool operator==(const SyncPushEntry&, const SyncPushEntry&) = default;
};

struct SyncPushFrame {
    std::string drive;
    std::vector<SyncPushEntry> entries;
    std::vector<std::pair<std::string, std::string>> attachments;
    bool last = false;
    friend bool operator==(const SyncPushFrame&, const SyncPushFrame&) = default;
};

struct SyncDiffFrame {
    std::string drive;
    DiffJson diff;
    friend bool operator==(const SyncDiffFrame&, const SyncDiffFrame&) = default;
};

struct Refusal {
    std::uint16_t first = 0;
    std::uint16_t second = 0;
    std::string reason;
    friend bool operator==(const Refusal&, const Refusal&) = default;
};

// Subject to peer (decimal text of the 64-bit peer number) to counter.
using VersionVectors = std::map<std::string, std::map<std::string, std::int32_t>>;

// Writers give the whole frame, kind byte included.
Bytes encode_hello(std::string_view name, const std::vector<std::string>& capabilities);
// "Agent has no private key"; the signer's error; "Failed to encode auth: {}".
Result<Bytes> encode_auth(const Agent& agent, std::string_view requested_subject);
// The same with the clock given (milliseconds since the Unix epoch).
Result<Bytes> encode_auth_at(const Agent& agent, std::string_view requested_subject, std::int64_t now_ms);
Bytes encode_sync_state(std::string_view drive, std::string_view digest, const std::vector<std::string>& peers,
                        const std::map<std::string, std::vector<std::int64_t>>& resources);
std::vector<Bytes> encode_sync_push_frames(std::string_view drive, const std::vector<SyncPushEntry>& entries);
Bytes encode_sync_push_frame(std::string_view drive, std::span<const SyncPushEntry> entries, bool last);

std::optional<std::string> decode_challenge(std::span<const std::uint8_t> body);
std::optional<Refusal> decode_refused(std::span<const std::uint8_t> body);
std::optional<SyncDiffFrame> decode_sync_diff(std::span<const std::uint8_t> body);
std::optional<SyncPushFrame> decode_sync_push(std::span<const std::uint8_t> body);

// The start of a SYNC_PUSH body of which only the first bytes are at hand (a
// frame too large to keep): its drive, flag and entry count, and the subject
// of its first entry when those bytes hold it whole.
struct SyncPushHead {
    std::string drive;
    bool last = false;
    std::size_t count = 0;
    std::optional<std::string> first_subject;
    friend bool operator==(const SyncPushHead&, const SyncPushHead&) = default;
};
std::optional<SyncPushHead> decode_sync_push_head(std::span<const std::uint8_t> body);

// The version of every subject with a readable stored snapshot; the rest are left out.
VersionVectors collect_version_vectors(const db::Db& db, const std::set<std::string>& subjects);
// SHA-256 of the joined "subject:counters" lines, 64 lower-case hex digits.
std::string state_digest(const VersionVectors& vectors);
// The peers of the vectors, each once, in byte order.
std::vector<std::string> version_peers(const VersionVectors& vectors);
// Each subject's counters in the order of the peers, 0 where it has none.
std::map<std::string, std::vector<std::int64_t>> version_counters(const VersionVectors& vectors,
                                                                  const std::vector<std::string>& peers);

}  // namespace velvary::zorbin::sync
