/*
 * Writes and reads the binary frames used to sync a drive, and computes the version tables and
 * digest that go with them. Encoders start a frame with its kind byte; decoders take the body
 * behind that byte. Lengths and counts are big-endian, 16 bits for texts and counts and 32 bits
 * for data, while a JSON part runs to the end without a length. Decoders return nullopt for a body
 * they cannot read. collect_version_vectors feeds version_peers, version_counters and
 * state_digest, whose results have the shape that encode_sync_state takes.
 */
#include "velvary/zorbin/sync/protocol.hpp"

#include <algorithm>
#include <chrono>
#include <limits>

#include <fmt/format.h>

#include "velvary/protocol/json.hpp"
#include "velvary/protocol/hex_text.hpp"
#include "velvary/protocol/record.hpp"
#include "velvary/protocol/sha256.hpp"
#include "velvary/protocol/utf8.hpp"
#include "velvary/zorbin/binary.hpp"
#include "velvary/zorbin/blake3.hpp"
#include "velvary/zorbin/crdt/crdt_doc.hpp"
#include "velvary/zorbin/db/db.hpp"
#include "velvary/zorbin/db/tables.hpp"
#include "velvary/zorbin/ontology.hpp"

namespace velvary::zorbin::sync {

namespace {

constexpr std::size_t max_u16 = std::numeric_limits<std::uint16_t>::max();
constexpr std::size_t max_u32 = std::numeric_limits<std::uint32_t>::max();

std::string_view as_text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// High byte first: 258 is written as 1, 2. Bits above the 16th are lost without notice, so callers
// cut their values to max_u16 beforehand.
void put_u16(Bytes& out, std::size_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

void put_u32(Bytes& out, std::size_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void put_raw(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

// Callers never hand over longer texts; cutting keeps the frame readable.
void put_str16(Bytes& out, std::string_view text) {
    text = text.substr(0, std::min(text.size(), max_u16));
    put_u16(out, text.size());
    put_raw(out, text);
}

void put_bytes32(Bytes& out, std::span<const std::uint8_t> data) {
    data = data.first(std::min(data.size(), max_u32));
    put_u32(out, data.size());
    out.insert(out.end(), data.begin(), data.end());
}

// A bounded reader over a frame body.
class Cursor {
public:
    explicit Cursor(std::span<const std::uint8_t> body) : body_(body) {}

    std::size_t remaining() const { return body_.size() - pos_; }
    std::span<const std::uint8_t> rest() const { return body_.subspan(pos_); }

    // u8, u16 and u32 do not check for the end. The caller must have made sure, through
    // remaining() or the body's size, that 1, 2 or 4 bytes are left.
    std::uint8_t u8() { return body_[pos_++]; }
    std::uint16_t u16() {
        std::uint16_t value = static_cast<std::uint16_t>((body_[pos_] << 8) | body_[pos_ + 1]);
        pos_ += 2;
        return value;
    }
    std::uint32_t u32() {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) value = (value << 8) | body_[pos_ + i];
        pos_ += 4;
        return value;
    }
    // The next n bytes, or nothing when they run past the end.
    std::optional<std::span<const std::uint8_t>> take(std::size_t n) {
        // Compares with what is left and does not add n to pos_, so a huge n cannot wrap around.
        if (n > remaining()) return std::nullopt;
        auto part = body_.subspan(pos_, n);
        pos_ += n;
        return part;
    }

private:
    // A view: the frame's bytes must outlive the Cursor and the spans it hands out.
    std::span<const std::uint8_t> body_;
    // Must not pass body_.size(), or remaining() would wrap to a huge number and take would accept
    // lengths past the end.
    std::size_t pos_ = 0;
};

std::optional<std::string> utf8_string(std::span<const std::uint8_t> bytes) {
    std::string_view text = as_text(bytes);
    if (!protocol::is_valid_utf8(text)) return std::nullopt;
    return std::string(text);
}

// A text that must be there whole: its 16-bit length is already known to fit.
std::optional<std::string> read_str16(Cursor& in) {
    std::size_t length = in.u16();
    auto bytes = in.take(length);
    if (!bytes) return std::nullopt;
    return utf8_string(*bytes);
}

// Reads up to count (str16, bytes32) pairs; a pair cut at a field boundary
// ends the list, a length past the end or a bad text spoils the whole body.
template <class Second>
bool read_pairs(Cursor& in, std::size_t count, Second&& second) {
    // count is an upper limit: with count 3 and bytes for two pairs, the result is true and second
    // has run twice.
    for (std::size_t i = 0; i < count; ++i) {
        if (in.remaining() < 2) break;
        auto first = read_str16(in);
        if (!first) return false;
        // A first text without room for the length after it is dropped, and second is not called
        // for it.
        if (in.remaining() < 4) break;
        std::size_t length = in.u32();
        auto data = in.take(length);
        if (!data) return false;
        if (!second(std::move(*first), *data)) return false;
    }
    return true;
}

// The 6 is the 2-byte text length plus the 4-byte data length: a subject of 10 and data of 100
// bytes cost 116.
std::size_t entry_cost(const SyncPushEntry& entry) { return entry.subject.size() + entry.data.size() + 6; }

void write_string_array(std::string& out, const std::vector<std::string>& texts) {
    out.push_back('[');
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i != 0) out.push_back(',');
        json::write_escaped_json_string(out, texts[i]);
    }
    out.push_back(']');
}

std::optional<std::int64_t> clock_millis() {
    using namespace std::chrono;
    auto since = system_clock::now().time_since_epoch();
    if (since.count() < 0) return std::nullopt;
    return duration_cast<milliseconds>(since).count();
}

std::string auth_key(std::string_view name) { return ontology_url(fmt::format("/properties/auth/{}", name)); }

}  // namespace

// The JSON list fills the rest of the frame. With no capabilities it is left out and the frame
// ends after the name.
Bytes encode_hello(std::string_view name, const std::vector<std::string>& capabilities) {
    Bytes out;
    out.push_back(static_cast<std::uint8_t>(FrameKind::hello));
    put_str16(out, name);
    if (!capabilities.empty()) {
        std::string json;
        write_string_array(json, capabilities);
        put_raw(out, json);
    }
    return out;
}

Result<Bytes> encode_auth(const Agent& agent, std::string_view requested_subject) {
    auto now = clock_millis();
    if (!now) return fail("Failed to encode auth: the system clock reads before the Unix epoch");
    return encode_auth_at(agent, requested_subject, *now);
}

Result<Bytes> encode_auth_at(const Agent& agent, std::string_view requested_subject, std::int64_t now_ms) {
    // The signature covers the subject, a space and the time in milliseconds. Both values also go
    // into the JSON, so the signed text can be put together again from it; change one without the
    // other and the signature no longer fits.
    std::string signed_text = fmt::format("{} {}", requested_subject, now_ms);
    if (!agent.private_key) return fail("Agent has no private key");
    auto message = std::span(reinterpret_cast<const std::uint8_t*>(signed_text.data()), signed_text.size());
    auto signature = sign_with_base64_key(message, *agent.private_key);
    if (!signature) return std::unexpected(signature.error());

    // Members in byte order of their keys. Texts that are not UTF-8 make no JSON.
    const std::pair<std::string_view, std::string_view> texts[] = {
        {"agent", agent.subject.fmt()},
        {"publicKey", agent.public_key},
        {"requestedSubject", requested_subject},
        {"signature", *signature},
    };
    std::string json = "{";
    for (const auto& [name, value] : texts) {
        if (auto fault = utf8_fault(value)) return fail(fmt::format("Failed to encode auth: {}", *fault));
        json::write_escaped_json_string(json, auth_key(name));
        json.push_back(':');
        json::write_escaped_json_string(json, value);
        json.push_back(',');
    }
    json::write_escaped_json_string(json, auth_key("timestamp"));
    json.push_back(':');
    protocol::write_i64(json, now_ms);
    json.push_back('}');

    Bytes out;
    out.reserve(1 + json.size());
    out.push_back(static_cast<std::uint8_t>(FrameKind::auth));
    put_raw(out, json);
    return out;
}

// Each row in resources is expected to hold one counter per entry of peers, in that order, as
// version_counters builds it; nothing here checks that.
Bytes encode_sync_state(std::string_view drive, std::string_view digest, const std::vector<std::string>& peers,
                        const std::map<std::string, std::vector<std::int64_t>>& resources) {
    Bytes out;
    out.push_back(static_cast<std::uint8_t>(FrameKind::sync_state));
    put_str16(out, drive);
    put_str16(out, digest);

    // A text that is not UTF-8 makes no JSON: the payload is left out then.
    bool writable = std::all_of(peers.begin(), peers.end(), [](const auto& p) { return protocol::is_valid_utf8(p); }) &&
                    std::all_of(resources.begin(), resources.end(),
                                [](const auto& r) { return protocol::is_valid_utf8(r.first); });
    if (!writable) return out;

    std::string json = "{\"peers\":";
    write_string_array(json, peers);
    json += ",\"resources\":{";
    bool first = true;
    for (const auto& [subject, counters] : resources) {
        if (!first) json.push_back(',');
        first = false;
        json::write_escaped_json_string(json, subject);
        json += ":[";
        for (std::size_t i = 0; i < counters.size(); ++i) {
            if (i != 0) json.push_back(',');
            protocol::write_i64(json, counters[i]);
        }
        json.push_back(']');
    }
    json += "}}";
    put_raw(out, json);
    return out;
}

// The count field has 16 bits, so entries past 65535 are cut off here; encode_sync_push_frames
// splits longer lists beforehand.
Bytes encode_sync_push_frame(std::string_view drive, std::span<const SyncPushEntry> entries, bool last) {
    entries = entries.first(std::min(entries.size(), max_u16));
    std::size_t size = 1 + 2 + std::min(drive.size(), max_u16) + 1 + 2;
    for (const auto& entry : entries) size += entry_cost(entry);
    Bytes out;
    out.reserve(size);
    out.push_back(static_cast<std::uint8_t>(FrameKind::sync_push));
    put_str16(out, drive);
    out.push_back(last ? 0x01 : 0x00);
    put_u16(out, entries.size());
    for (const auto& entry : entries) {
        put_str16(out, entry.subject);
        put_bytes32(out, entry.data);
    }
    return out;
}

// Fills each frame until the next entry would take it over max_push_entries or max_push_bytes. If
// the byte limit were 100, costs of 60, 30 and 20 would give a first frame of two entries at 90
// and a second of one. The byte limit counts entries, not the frame's header.
std::vector<Bytes> encode_sync_push_frames(std::string_view drive, const std::vector<SyncPushEntry>& entries) {
    std::vector<Bytes> frames;
    if (entries.empty()) {
        // An empty list still gives one frame, so that the last flag is sent.
        frames.push_back(encode_sync_push_frame(drive, {}, true));
        return frames;
    }
    std::span<const SyncPushEntry> all(entries);
    std::size_t start = 0;
    while (start < all.size()) {
        // The first entry belongs to its frame however large it is.
        std::size_t size = entry_cost(all[start]);
        std::size_t end = start + 1;
        // max_push_entries has to stay within 65535: encode_sync_push_frame would cut the surplus,
        // while start moves past it.
        while (end < all.size() && end - start < max_push_entries) {
            size += entry_cost(all[end]);
            if (size > max_push_bytes) break;
            ++end;
        }
        frames.push_back(encode_sync_push_frame(drive, all.subspan(start, end - start), end == all.size()));
        start = end;
    }
    return frames;
}

std::optional<std::string> decode_challenge(std::span<const std::uint8_t> body) {
    if (body.empty()) return std::nullopt;
    return utf8_string(body);
}

std::optional<Refusal> decode_refused(std::span<const std::uint8_t> body) {
    if (body.size() < 4) return std::nullopt;
    Cursor in(body);
    Refusal refusal;
    refusal.first = in.u16();
    refusal.second = in.u16();
    auto reason = utf8_string(in.rest());
    if (!reason) return std::nullopt;
    refusal.reason = std::move(*reason);
    return refusal;
}

std::optional<SyncDiffFrame> decode_sync_diff(std::span<const std::uint8_t> body) {
    if (body.size() < 2) return std::nullopt;
    Cursor in(body);
    auto drive = read_str16(in);
    if (!drive) return std::nullopt;
    auto diff = parse_diff_json(in.rest());
    if (!diff) return std::nullopt;
    return SyncDiffFrame{std::move(*drive), std::move(*diff)};
}

// Bit 0x01 of the flags marks the last frame, bit 0x02 a second list of name and text pairs behind
// the entries. Since read_pairs stops at a cut field boundary, entries can hold fewer than the
// count says.
std::optional<SyncPushFrame> decode_sync_push(std::span<const std::uint8_t> body) {
    if (body.size() < 4) return std::nullopt;
    Cursor in(body);
    SyncPushFrame frame;
    auto drive = read_str16(in);
    if (!drive || in.remaining() < 3) return std::nullopt;
    frame.drive = std::move(*drive);
    std::uint8_t flags = in.u8();
    std::size_t count = in.u16();
    frame.last = (flags & 0x01) != 0;

    bool entries_ok = read_pairs(in, count, [&](std::string subject, std::span<const std::uint8_t> data) {
        // Four bytes of room: a store that keeps the entry as a record's
        // history frames it after its length where it is, without a copy.
        Bytes bytes;
        bytes.reserve(data.size() + 4);
        bytes.assign(data.begin(), data.end());
        frame.entries.push_back(SyncPushEntry{std::move(subject), std::move(bytes)});
        return true;
    });
    if (!entries_ok) return std::nullopt;

    // A set bit with fewer than 2 bytes behind it means no attachments and is not an error.
    if ((flags & 0x02) != 0 && in.remaining() >= 2) {
        std::size_t attachments = in.u16();
        bool attachments_ok = read_pairs(in, attachments, [&](std::string name, std::span<const std::uint8_t> data) {
            auto text = utf8_string(data);
            // Attachments have to be UTF-8 text, unlike entry data; one bad text drops the whole
            // frame, entries included.
            if (!text) return false;
            frame.attachments.emplace_back(std::move(name), std::move(*text));
            return true;
        });
        if (!attachments_ok) return std::nullopt;
    }
    return frame;
}

// Reads the fixed part and the first subject without copying entry data. A first subject that is
// cut or not UTF-8 leaves first_subject empty and still returns the head, where decode_sync_push
// would give nothing.
std::optional<SyncPushHead> decode_sync_push_head(std::span<const std::uint8_t> body) {
    if (body.size() < 2) return std::nullopt;
    Cursor in(body);
    auto drive = read_str16(in);
    if (!drive || in.remaining() < 3) return std::nullopt;
    SyncPushHead head;
    head.drive = std::move(*drive);
    head.last = (in.u8() & 0x01) != 0;
    head.count = in.u16();
    if (head.count > 0 && in.remaining() >= 2) head.first_subject = read_str16(in);
    return head;
}

VersionVectors collect_version_vectors(const db::Db& db, const std::set<std::string>& subjects) {
    VersionVectors vectors;
    for (const auto& subject : subjects) {
        // Keyed by the text exactly as given; a failed read counts as nothing stored.
        auto stored = db.backend().read(db::id(db::StorageTable::loro_snapshots), Bytes(subject.begin(), subject.end()));
        if (!stored || !*stored) continue;
        auto version = crdt_blob_version_map(**stored);
        if (!version) continue;
        // The entry is made after the version was read, so subjects with nothing stored or an
        // unreadable blob are absent, while an empty version gives an empty vector.
        auto& vector = vectors[subject];
        for (auto [peer, counter] : *version) vector[std::to_string(peer)] = counter;
    }
    return vectors;
}

std::vector<std::string> version_peers(const VersionVectors& vectors) {
    // The set sorts peers as text, so 10 comes before 9, and this order fixes the columns in
    // version_counters.
    std::set<std::string> peers;
    for (const auto& [subject, vector] : vectors) {
        for (const auto& [peer, counter] : vector) peers.insert(peer);
    }
    return {peers.begin(), peers.end()};
}

// With peers 1 and 2, a subject that has peer 1 at 3 gets the row 3, 0: a missing peer counts as
// 0, so rows have equal length.
std::map<std::string, std::vector<std::int64_t>> version_counters(const VersionVectors& vectors,
                                                                  const std::vector<std::string>& peers) {
    std::map<std::string, std::vector<std::int64_t>> counters;
    for (const auto& [subject, vector] : vectors) {
        auto& row = counters[subject];
        row.reserve(peers.size());
        for (const auto& peer : peers) {
            auto found = vector.find(peer);
            row.push_back(found == vector.end() ? 0 : found->second);
        }
    }
    return counters;
}

// Hashes one text built from the rows: a with 3, 0 and b with 1, 2 gives a:3,0|b:1,2. Sorted
// subjects and peers make equal vectors give equal digests; a change to order or separators
// changes the digest of unchanged data.
std::string state_digest(const VersionVectors& vectors) {
    auto counters = version_counters(vectors, version_peers(vectors));
    // The map keeps the subjects in byte order.
    std::string joined;
    bool first = true;
    for (const auto& [subject, row] : counters) {
        if (!first) joined.push_back('|');
        first = false;
        joined += subject;
        joined.push_back(':');
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (i != 0) joined.push_back(',');
            joined += std::to_string(row[i]);
        }
    }
    auto digest = protocol::sha256(joined);
    return protocol::hex_text(digest);
}

}  // namespace velvary::zorbin::sync
