// The hub's sync frames: every reader takes the input as a frame body; what
// one accepts is written again and must read back the same.
#include "fuzz_support.hpp"

#include "velvary/zorbin/sync/protocol.hpp"

using namespace velvary;
using namespace velvary::zorbin::sync;

namespace {

// Runs one input through the challenge, refusal, diff and push decoders in turn, so several of
// them may accept the same bytes. An accepted refusal, diff or push goes to its own check, which
// writes the value again and compares the second reading with the first. The push result, or null
// when there is none, then goes to the head check, which runs for every input.
void put_str16(zorbin::Bytes& out, std::string_view text) {
    out.push_back(static_cast<std::uint8_t>(text.size() >> 8));
    out.push_back(static_cast<std::uint8_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}

// The decoders take what follows an encoded frame's first byte, so that byte is dropped here. The
// span points into the frame, which must outlive it and hold at least one byte.
std::span<const std::uint8_t> body_of(const zorbin::Bytes& frame) { return std::span(frame).subspan(1); }

void check_push(const SyncPushFrame& frame) {
    // Our frames carry no attachments; everything else comes back as read.
    SyncPushFrame plain = frame;
    // The encoder is given just the drive, entries and last flag, so attachments cannot come back
    // and must not count in the comparison.
    plain.attachments.clear();
    auto again = decode_sync_push(body_of(encode_sync_push_frame(frame.drive, frame.entries, frame.last)));
    fuzz::check(again.has_value(), "written SYNC_PUSH does not decode");
    fuzz::check(*again == plain, "SYNC_PUSH changed on a round trip");

    // Split into frames, the entries come back in order, only the final frame last.
    std::vector<SyncPushEntry> joined;
    auto frames = encode_sync_push_frames(frame.drive, frame.entries);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        auto part = decode_sync_push(body_of(frames[i]));
        fuzz::check(part.has_value(), "split SYNC_PUSH frame does not decode");
        fuzz::check(part->drive == frame.drive, "split SYNC_PUSH frame lost its drive");
        // With three frames, only i = 2 gives i + 1 == 3, so the flag must be set there and clear
        // on the first two.
        fuzz::check(part->last == (i + 1 == frames.size()), "split SYNC_PUSH frames flag the wrong last frame");
        fuzz::check(part->entries.size() <= max_push_entries, "split SYNC_PUSH frame holds too many entries");
        joined.insert(joined.end(), part->entries.begin(), part->entries.end());
    }
    fuzz::check(joined == frame.entries, "split SYNC_PUSH frames changed the entries");
}

void check_diff(const SyncDiffFrame& frame) {
    zorbin::Bytes body;
    // The length goes in as two bytes, high byte first: 300 becomes 0x01, 0x2C. The diff text
    // after it has no length and runs to the end of the body.
    put_str16(body, frame.drive);
    std::string text = fuzz::write_text(frame.diff);
    body.insert(body.end(), text.begin(), text.end());
    auto again = decode_sync_diff(body);
    fuzz::check(again.has_value(), "written SYNC_DIFF does not decode", text);
    fuzz::check(*again == frame, "SYNC_DIFF changed on a round trip", text);
}

void check_refusal(const Refusal& refusal) {
    zorbin::Bytes body = {static_cast<std::uint8_t>(refusal.first >> 8), static_cast<std::uint8_t>(refusal.first),
                          static_cast<std::uint8_t>(refusal.second >> 8), static_cast<std::uint8_t>(refusal.second)};
    body.insert(body.end(), refusal.reason.begin(), refusal.reason.end());
    auto again = decode_refused(body);
    fuzz::check(again.has_value() && *again == refusal, "REFUSED changed on a round trip", refusal.reason);
}

// The head of a frame cut anywhere agrees with the whole frame's own.
void check_head(std::span<const std::uint8_t> body, const SyncPushFrame* whole) {
    auto head = decode_sync_push_head(body);
    if (whole) {
        fuzz::check(head.has_value(), "a SYNC_PUSH that decodes has no head");
        fuzz::check(head->drive == whole->drive && head->last == whole->last, "SYNC_PUSH head differs from the frame");
        fuzz::check(head->count >= whole->entries.size(), "SYNC_PUSH head counts fewer entries than it holds");
        if (!whole->entries.empty())
            fuzz::check(head->first_subject == whole->entries.front().subject, "SYNC_PUSH head names another subject");
    }
    // Input that is refused as a whole push may still have a readable head, and its cuts are
    // compared too.
    if (!head) return;
    for (std::size_t cut : {body.size() / 2, body.size() * 3 / 4, body.size() - 1}) {
        // An empty body makes size() - 1 wrap to the largest value; this test skips it. A body of
        // 8 bytes is cut to 4, 6 and 7.
        if (cut >= body.size()) continue;
        auto part = decode_sync_push_head(body.first(cut));
        if (!part) continue;
        fuzz::check(part->drive == head->drive && part->last == head->last && part->count == head->count,
                    "a cut SYNC_PUSH head differs from the whole one");
        // A cut may keep the count yet lose the subject, so a missing subject is accepted but a
        // different one is not.
        if (part->first_subject) fuzz::check(part->first_subject == head->first_subject, "a cut SYNC_PUSH head names another subject");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto body = fuzz::as_bytes(data, size);
    if (auto challenge = decode_challenge(body)) {
        fuzz::check(*challenge == fuzz::as_text(data, size), "CHALLENGE text differs from its bytes");
    }
    if (auto refusal = decode_refused(body)) check_refusal(*refusal);
    if (auto diff = decode_sync_diff(body)) check_diff(*diff);
    auto push = decode_sync_push(body);
    if (push) check_push(*push);
    check_head(body, push ? &*push : nullptr);
    return 0;
}
