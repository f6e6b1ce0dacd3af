/*
 * Checks the sync frames in both directions, along with the version data that goes into them.
 * Exact frames are compared with bytes put together by a small builder defined here, and hashes
 * and signatures are checked by calling OpenSSL, so the writers are not measured against
 * themselves. Written frames start with a type byte, while the readers are given the body after
 * it. Version vectors are followed from stored snapshots through the peer list, the counters and
 * the digest into the state frame. Most tests are tables whose rows stand alone, with the row's
 * description printed on failure.
 */
#include "velvary/zorbin/sync/protocol.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <chrono>
#include <memory>

#include <gtest/gtest.h>

#include "db_test_store.hpp"
#include "velvary/zorbin/crdt/crdt_doc.hpp"
#include "velvary/protocol/hex_text.hpp"
#include "velvary/zorbin/crdt/value_mapping.hpp"
#include "velvary/zorbin/db/tables.hpp"
#include "velvary/zorbin/ontology.hpp"

namespace velvary::zorbin::sync {
namespace {

using db_test::FileStore;

// Turns each char into one byte with no check of the encoding, so it can also carry text that is
// deliberately not UTF-8.
Bytes text_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

std::string as_string(std::span<const std::uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

// Builds frame bodies field by field.
struct Body {
    // The methods append here and return the builder, so a chain reads in the order of the fields
    // on the wire. The finished bytes are taken from this member at the end.
    Bytes out;
    Body& u8(std::uint8_t v) {
        out.push_back(v);
        return *this;
    }
    // High byte first: 0x0102 becomes 01 02.
    Body& u16(std::uint16_t v) {
        out.push_back(static_cast<std::uint8_t>(v >> 8));
        out.push_back(static_cast<std::uint8_t>(v));
        return *this;
    }
    Body& u32(std::uint32_t v) {
        // Writes the bits from 24, 16, 8 and 0 upwards, high byte first. The shift is signed, so
        // the loop can end by going below zero.
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
        return *this;
    }
    // Writes no length. It serves for text that runs to the end of a frame, and for bodies whose
    // declared length is wrong on purpose.
    Body& raw(std::string_view text) {
        out.insert(out.end(), text.begin(), text.end());
        return *this;
    }
    // The length counts bytes and is cast to 16 bits without a check, so the text must not exceed
    // 65535 bytes.
    Body& str16(std::string_view text) { return u16(static_cast<std::uint16_t>(text.size())).raw(text); }
    // A plain literal ends at its first zero byte. Data containing one has to come as a
    // string_view with an explicit size, as in the row that keeps FF 00.
    Body& bytes32(std::string_view data) { return u32(static_cast<std::uint32_t>(data.size())).raw(data); }
};

// The reference for the digests: hashes the joined text with OpenSSL, so a test can state its
// input in readable form instead of a hex constant.
std::string openssl_sha256_hex(std::string_view text) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    return velvary::protocol::hex_text(std::span<const std::uint8_t>(digest, sizeof digest));
}

// Any failure gives false: text that does not decode, a key of the wrong size, or a signature that
// does not match. A false result therefore proves something only next to a true one for the same
// key and signature.
bool openssl_verify(std::string_view message, std::string_view signature_b64, std::string_view public_key_b64) {
    auto signature = decode_base64_lenient(signature_b64);
    auto key_bytes = decode_base64_lenient(public_key_b64);
    if (!signature || !key_bytes) return false;
    // The deleters accept null, so both early returns and the normal path free whatever was
    // created.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key_bytes->data(), key_bytes->size()), EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // No digest is named because Ed25519 does its own hashing; OpenSSL wants null there and the
    // whole message in one call.
    if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
    // OpenSSL returns 1 for a match and 0 or a negative number otherwise, so the comparison has to
    // be with 1 and not with true.
    return EVP_DigestVerify(ctx.get(), signature->data(), signature->size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

// ---------------------------------------------------------------- HELLO

TEST(SyncHello, ExactBytes) {
    struct Case {
        std::string name;
        std::vector<std::string> capabilities;
        Bytes expected;
    };
    // The name has a 16-bit length, but the JSON list has none and runs to the end of the frame.
    // Without capabilities the list is left out altogether instead of being written as []. In the
    // last row the quote, the backslash and the newline each come out as a two-character JSON
    // escape.
    const std::vector<Case> cases = {
        {"Velvary",
         {"commit-ok-slim", "canonical-scheme"},
         Body{}.u8(0x37).str16("Velvary").raw(R"(["commit-ok-slim","canonical-scheme"])").out},
        // No capabilities: the frame ends right after the name.
        {"Velvary", {}, Body{}.u8(0x37).str16("Velvary").out},
        {"", {}, Body{}.u8(0x37).u16(0).out},
        {"n", {"a\"b\\c\n"}, Body{}.u8(0x37).str16("n").raw(R"(["a\"b\\c\n"])").out},
    };
    for (const auto& c : cases) EXPECT_EQ(encode_hello(c.name, c.capabilities), c.expected) << c.name;
}

TEST(SyncHello, LongNameIsCut) {
    std::string name(70000, 'x');
    // The letters cycle so that a cut at the wrong end would show. The last 65535 characters would
    // begin at index 4465, which is a "t" (4465 mod 26 is 19), not an "a".
    for (std::size_t i = 0; i < name.size(); ++i) name[i] = static_cast<char>('a' + i % 26);
    Bytes frame = encode_hello(name, {});
    // One type byte and two length bytes, then the most that a 16-bit length can state. The length
    // must describe the cut name, hence FF FF, and not the 70000 given.
    ASSERT_EQ(frame.size(), 3u + 65535u);
    EXPECT_EQ(frame[0], 0x37);
    EXPECT_EQ(frame[1], 0xFF);
    EXPECT_EQ(frame[2], 0xFF);
    EXPECT_EQ(as_string(std::span(frame).subspan(3)), name.substr(0, 65535));
}

// ---------------------------------------------------------------- AUTH

TEST(SyncAuth, MembersInKeyOrderAndSignatureVerifies) {
    Agent agent = db_test::test_agent(3);
    const std::string requested = "https://drive.example/p/1";
    // Passing the time in makes the signed text known beforehand, so the signature can be checked
    // against an exact message.
    const std::int64_t now = 1700000000123;
    auto frame = encode_auth_at(agent, requested, now);
    ASSERT_TRUE(frame) << frame.error().message;
    ASSERT_FALSE(frame->empty());
    EXPECT_EQ((*frame)[0], 0x01);

    const std::string json = as_string(std::span(*frame).subspan(1));
    // What is signed is the requested subject, one space and the milliseconds in decimal. The JSON
    // around it is not covered by the signature.
    const std::string signed_text = requested + " 1700000000123";
    const std::string key = ontology_url("/properties/auth/signature");
    auto at = json.find("\"" + key + "\":\"");
    ASSERT_NE(at, std::string::npos) << json;
    // Skips the opening quote, the key and the three characters between key and value, which makes
    // the key's length plus 4.
    auto start = at + key.size() + 4;
    std::string signature = json.substr(start, json.find('"', start) - start);
    // An Ed25519 signature has 64 bytes, or 512 bits. At 6 bits a character that takes 86
    // characters when no padding is added.
    EXPECT_EQ(signature.size(), 86u) << "URL-safe base64 without padding";
    EXPECT_TRUE(openssl_verify(signed_text, signature, agent.public_key));
    // The time moved on by one millisecond must no longer verify, which shows that the timestamp
    // is really part of the signed text.
    EXPECT_FALSE(openssl_verify(requested + " 1700000000124", signature, agent.public_key));

    const std::string base = std::string(ontology_base_url) + "/properties/auth/";
    // Pins the order of the members and that the timestamp is a number without quotes. The
    // signature is copied from the frame itself, so this comparison checks only its place; its
    // validity was settled above.
    EXPECT_EQ(json, "{\"" + base + "agent\":\"" + agent.subject.fmt() + "\",\"" + base + "publicKey\":\"" +
                        agent.public_key + "\",\"" + base + "requestedSubject\":\"" + requested + "\",\"" + base +
                        "signature\":\"" + signature + "\",\"" + base + "timestamp\":1700000000123}");
}

TEST(SyncAuth, ReadsTheClock) {
    Agent agent = db_test::test_agent(5);
    // The stamp must lie between two clock readings taken around the call, in the same unit, so no
    // tolerance is needed.
    auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
    auto frame = encode_auth(agent, "s");
    auto after = std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
    ASSERT_TRUE(frame) << frame.error().message;
    std::string json = as_string(std::span(*frame).subspan(1));
    // The timestamp is the last member, so the last colon stands right before it. The length taken
    // leaves out that colon and the closing brace: in ":123}" there are 5 characters from the
    // colon on, and 5 - 2 gives the 3 digits.
    auto at = json.rfind(':');
    std::int64_t stamp = std::stoll(json.substr(at + 1, json.size() - at - 2));
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
}

TEST(SyncAuth, Failures) {
    Agent with_key = db_test::test_agent(9);
    Agent public_only = Agent::from_public_key(with_key.public_key).value();
    // Keeps the subject and public key of a working agent, so the private key is the only thing
    // left that can fail.
    Agent bad_key = with_key;
    bad_key.private_key = "not base64 !!";
    // Asks the signer directly for its error, so the table can demand that it is passed on word
    // for word without repeating its text. "s 1" is the message that the encoder signs for subject
    // "s" at time 1.
    auto signer_error = sign_with_base64_key(text_bytes("s 1"), *bad_key.private_key);
    ASSERT_FALSE(signer_error);

    struct Case {
        const char* what;
        Agent agent;
        std::string requested;
        std::string error;
    };
    // The last row has a good key, so the failure can only come from the subject. Its bad byte
    // follows the "s", hence index 1 in the message.
    const std::vector<Case> cases = {
        {"no private key", public_only, "s", "Agent has no private key"},
        {"signer refuses", bad_key, "s", signer_error.error().message},
        {"subject not UTF-8", with_key, "s\xFF", "Failed to encode auth: invalid utf-8 sequence of 1 bytes from index 1"},
    };
    for (const auto& c : cases) {
        auto frame = encode_auth_at(c.agent, c.requested, 1);
        ASSERT_FALSE(frame) << c.what;
        EXPECT_EQ(frame.error().message, c.error) << c.what;
        EXPECT_EQ(frame.error().error_type, ZorbinErrorType::OtherError) << c.what;
    }
}

// ---------------------------------------------------------------- version summary

TEST(SyncDigest, JoinedLinesHashed) {
    struct Case {
        const char* what;
        VersionVectors vectors;
        std::string joined;
    };
    // Every subject lists a counter for every peer known to the set. In the first row the peers
    // are "12" and "7", in that order since "1" sorts before "7". A has nothing from 12 and gives
    // 0,3, while B gives 5,1. The last row sorts by byte value: Z is 5A, z is 7A and the accented
    // letter starts with C3.
    const std::vector<Case> cases = {
        {"peers sort as text, missing counters are 0", {{"A", {{"7", 3}}}, {"B", {{"12", 5}, {"7", 1}}}}, "A:0,3|B:5,1"},
        {"empty", {}, ""},
        {"negative counters", {{"s", {{"1", -4}, {"2", 0}}}, {"t", {{"2", -2147483647 - 1}}}}, "s:-4,0|t:0,-2147483648"},
        {"no peers at all", {{"b", {}}, {"a", {}}}, "a:|b:"},
        {"subjects in byte order", {{"z", {{"1", 1}}}, {"\xC3\xA9", {{"1", 2}}}, {"Z", {{"1", 3}}}},
         "Z:3|z:1|\xC3\xA9:2"},
    };
    for (const auto& c : cases) EXPECT_EQ(state_digest(c.vectors), openssl_sha256_hex(c.joined)) << c.what;
    // The empty set is pinned to a literal as well, so this one value does not depend on the
    // helper that checks the rows above.
    EXPECT_EQ(state_digest({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(SyncDigest, PeersAndCounters) {
    VersionVectors vectors = {{"A", {{"7", 3}}}, {"B", {{"12", 5}, {"7", 1}}}, {"C", {{"100", -1}}}};
    auto peers = version_peers(vectors);
    // The peers of all subjects are gathered once each and sorted as text, so "100" and "12" come
    // before "7".
    EXPECT_EQ(peers, (std::vector<std::string>{"100", "12", "7"}));
    // Each counter belongs to the peer at the same position in the list, so the two must be used
    // together. B has 5 from "12", 1 from "7" and nothing from "100", which gives 0, 5, 1.
    EXPECT_EQ(version_counters(vectors, peers),
              (std::map<std::string, std::vector<std::int64_t>>{{"A", {0, 0, 3}}, {"B", {0, 5, 1}}, {"C", {-1, 0, 0}}}));
    EXPECT_TRUE(version_peers({}).empty());
    EXPECT_TRUE(version_counters({}, {}).empty());
}

// ---------------------------------------------------------------- SYNC_STATE

TEST(SyncState, ExactBytes) {
    // Only a filler of the usual length. The encoder is handed the digest as text, so these rows
    // need not have a matching one.
    const std::string digest(64, 'a');
    struct Case {
        const char* what;
        std::vector<std::string> peers;
        std::map<std::string, std::vector<std::int64_t>> resources;
        std::string payload;
    };
    const std::vector<Case> cases = {
        {"example", {"12", "7"}, {{"B", {5, 1}}, {"A", {0, 3}}}, R"({"peers":["12","7"],"resources":{"A":[0,3],"B":[5,1]}})"},
        {"empty", {}, {}, R"({"peers":[],"resources":{}})"},
        {"negative", {"1"}, {{"s", {-4}}}, R"({"peers":["1"],"resources":{"s":[-4]}})"},
        {"escaped subject", {"1"}, {{"a\"\x01", {2}}}, R"({"peers":["1"],"resources":{"a\"\u0001":[2]}})"},
        // Text that is not UTF-8 makes no JSON: the frame ends after the digest.
        {"unwritable subject", {"1"}, {{"\xFF", {2}}}, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encode_sync_state("drive:x", digest, c.peers, c.resources),
                  Body{}.u8(0x30).str16("drive:x").str16(digest).raw(c.payload).out)
            << c.what;
    }
}

// Runs the steps in the order a sender needs: the peers first, then the counters laid out for that
// same list, with the digest made from the same vectors. The digest text and the JSON must then
// tell the same story, 0,3 for A and 5,1 for B.
TEST(SyncState, FromCollectedVectors) {
    VersionVectors vectors = {{"A", {{"7", 3}}}, {"B", {{"12", 5}, {"7", 1}}}};
    auto peers = version_peers(vectors);
    std::string digest = state_digest(vectors);
    Bytes frame = encode_sync_state("d", digest, peers, version_counters(vectors, peers));
    EXPECT_EQ(frame, Body{}
                         .u8(0x30)
                         .str16("d")
                         .str16(openssl_sha256_hex("A:0,3|B:5,1"))
                         .raw(R"({"peers":["12","7"],"resources":{"A":[0,3],"B":[5,1]}})")
                         .out);
}

// ---------------------------------------------------------------- SYNC_PUSH writing

std::vector<SyncPushEntry> small_entries(std::size_t count) {
    // Subjects are numbered so that a lost or swapped entry shows in a comparison. At about a
    // dozen bytes each, even 100 of them stay far below the size limit, so only the number of
    // entries can split such a list.
    std::vector<SyncPushEntry> entries;
    for (std::size_t i = 0; i < count; ++i)
        entries.push_back({"s" + std::to_string(i), Bytes{static_cast<std::uint8_t>(i), 0xFF}});
    return entries;
}

// Each frame decoded: its entry count and last flag, all entries in order.
struct Split {
    std::vector<std::size_t> counts;
    std::vector<bool> last;
    std::vector<SyncPushEntry> entries;
};

// Reads frames back with the library's own decoder, which is enough for checking how entries were
// divided; the exact bytes are pinned separately.
Split decode_frames(const std::vector<Bytes>& frames, std::string_view drive) {
    Split split;
    for (const auto& frame : frames) {
        EXPECT_EQ(frame.at(0), 0x33);
        auto decoded = decode_sync_push(std::span(frame).subspan(1));
        // The decoder takes the body alone, so the type byte checked above is removed first.
        if (!decoded) {
            // Records the failure and goes on to the next frame, so one bad frame does not hide
            // what the others hold.
            ADD_FAILURE() << "a written frame does not decode";
            continue;
        }
        EXPECT_EQ(decoded->drive, drive);
        EXPECT_TRUE(decoded->attachments.empty());
        split.counts.push_back(decoded->entries.size());
        split.last.push_back(decoded->last);
        split.entries.insert(split.entries.end(), decoded->entries.begin(), decoded->entries.end());
    }
    return split;
}

TEST(SyncPushWrite, ExactFrame) {
    std::vector<SyncPushEntry> entries = {{"s", {1, 2}}, {"tt", {}}};
    // An entry without data still has its four length bytes, all zero, so a reader can find where
    // the next one starts.
    EXPECT_EQ(encode_sync_push_frame("d", entries, false),
              Body{}.u8(0x33).str16("d").u8(0x00).u16(2).str16("s").bytes32("\x01\x02").str16("tt").bytes32("").out);
    // Index 4 is the flags byte: one type byte, two for the length of the drive and one for "d"
    // come before it.
    EXPECT_EQ(encode_sync_push_frame("d", entries, true)[4], 0x01);
    // An empty list is one frame, no entries, marked last.
    EXPECT_EQ(encode_sync_push_frames("drv", {}), (std::vector<Bytes>{Body{}.u8(0x33).str16("drv").u8(0x01).u16(0).out}));
}

TEST(SyncPushWrite, Splits) {
    const std::size_t mib = 1u << 20;
    // Makes an entry of an exact cost. An entry costs its subject, its data and 6 bytes for the
    // two lengths, so half a MiB with the subject "a" leaves 524288 - 1 - 6 = 524281 bytes of
    // data.
    auto sized = [](std::string subject, std::size_t cost) {
        return SyncPushEntry{subject, Bytes(cost - subject.size() - 6, 0xAB)};
    };
    struct Case {
        const char* what;
        std::vector<SyncPushEntry> entries;
        std::vector<std::size_t> counts;
    };
    // A frame is closed at 100 entries or when the next entry would take it past 1 MiB, whichever
    // comes first. Two halves of 524288 make exactly 1 MiB and stay together; one byte more splits
    // them. An entry above the limit by itself is still sent, alone in its frame.
    const std::vector<Case> cases = {
        {"250 small entries", small_entries(250), {100, 100, 50}},
        {"exactly 100", small_entries(100), {100}},
        {"101", small_entries(101), {100, 1}},
        {"a 2 MiB entry stands alone",
         {{"a", {1}}, {"big", Bytes(2 * mib, 7)}, {"b", {2}}},
         {1, 1, 1}},
        {"a 2 MiB entry first", {{"big", Bytes(2 * mib, 7)}, {"b", {2}}}, {1, 1}},
        {"costs filling 1 MiB exactly stay together", {sized("a", mib / 2), sized("b", mib / 2)}, {2}},
        {"one byte more splits", {sized("a", mib / 2), sized("b", mib / 2 + 1)}, {1, 1}},
    };
    for (const auto& c : cases) {
        auto frames = encode_sync_push_frames("drive", c.entries);
        Split split = decode_frames(frames, "drive");
        EXPECT_EQ(split.counts, c.counts) << c.what;
        std::vector<bool> last(c.counts.size(), false);
        // Only the final frame may be marked last, since a reader takes the mark as the end of the
        // push. Every row must expect at least one frame for back() to be valid.
        last.back() = true;
        EXPECT_EQ(split.last, last) << c.what;
        // Splitting must neither lose, repeat nor reorder entries, whatever the division into
        // frames.
        EXPECT_EQ(split.entries, c.entries) << c.what;
    }
}

// ---------------------------------------------------------------- SYNC_PUSH reading

TEST(SyncPushRead, Bodies) {
    // Writes the entries s0 with d0, s1 with d1 and so on, without a count in front, so a row can
    // declare a number that does not match.
    auto entries = [](std::size_t n) {
        Body b;
        for (std::size_t i = 0; i < n; ++i) b.str16("s" + std::to_string(i)).bytes32("d" + std::to_string(i));
        return b;
    };
    // The frame expected for the same n entries. Attachments default to none, which also fits the
    // rows where such bytes are present but ignored.
    auto frame = [](std::size_t n, bool last, std::vector<std::pair<std::string, std::string>> attachments = {}) {
        SyncPushFrame f{"dr", {}, std::move(attachments), last};
        for (std::size_t i = 0; i < n; ++i)
            f.entries.push_back({"s" + std::to_string(i), text_bytes("d" + std::to_string(i))});
        return f;
    };
    // Takes the head by value and returns it, so more fields can be appended after the entries in
    // the same expression.
    auto cat = [](Body head, const Body& tail) {
        head.out.insert(head.out.end(), tail.out.begin(), tail.out.end());
        return head;
    };
    struct Case {
        const char* what;
        Bytes body;
        // No value means that the whole frame is refused, including entries that were read before
        // the fault.
        std::optional<SyncPushFrame> expected;
    };
    // Two kinds of short input are kept apart. If the bytes run out before a length is complete,
    // the list ends there and what was read is kept, so 5 declared and 3 present gives 3. If a
    // stated length reaches past the end, the frame is refused. In the flags, 0x01 means last and
    // 0x02 means that attachments follow; without 0x02 the bytes after the entries are not looked
    // at.
    const std::vector<Case> cases = {
        {"three entries", cat(Body{}.str16("dr").u8(0x01).u16(3), entries(3)).out, frame(3, true)},
        {"last flag clear", cat(Body{}.str16("dr").u8(0x00).u16(1), entries(1)).out, frame(1, false)},
        {"no entries", Body{}.str16("dr").u8(0x01).u16(0).out, frame(0, true)},
        {"5 declared, 3 present", cat(Body{}.str16("dr").u8(0x00).u16(5), entries(3)).out, frame(3, false)},
        {"fourth data length 1 past the end",
         cat(Body{}.str16("dr").u8(0x00).u16(5), entries(3)).str16("s3").u32(3).raw("d3").out, std::nullopt},
        {"fourth subject past the end", cat(Body{}.str16("dr").u8(0x00).u16(5), entries(3)).u16(9).raw("s3").out,
         std::nullopt},
        {"entry cut after its subject", cat(Body{}.str16("dr").u8(0x00).u16(5), entries(3)).str16("s3").u8(0).out,
         frame(3, false)},
        {"one byte after the entries", cat(Body{}.str16("dr").u8(0x00).u16(5), entries(3)).u8(0).out, frame(3, false)},
        {"subject not UTF-8", Body{}.str16("dr").u8(0x00).u16(1).str16("\xC3").bytes32("x").out, std::nullopt},
        {"data kept as bytes", Body{}.str16("dr").u8(0x00).u16(1).str16("s").bytes32(std::string_view("\xFF\x00", 2)).out,
         SyncPushFrame{"dr", {{"s", Bytes{0xFF, 0x00}}}, {}, false}},
        {"bytes after the last field ignored", cat(Body{}.str16("dr").u8(0x01).u16(1), entries(1)).raw("junk").out,
         frame(1, true)},
        {"attachments bit, 1 byte after the entries",
         cat(Body{}.str16("dr").u8(0x03).u16(1), entries(1)).u8(0).out, frame(1, true)},
        {"attachments bit, nothing after the entries", cat(Body{}.str16("dr").u8(0x02).u16(1), entries(1)).out,
         frame(1, false)},
        {"attachments",
         cat(Body{}.str16("dr").u8(0x03).u16(1), entries(1)).u16(2).str16("k1").bytes32("v1").str16("k2").bytes32("v2").out,
         frame(1, true, {{"k1", "v1"}, {"k2", "v2"}})},
        {"attachments fewer than declared",
         cat(Body{}.str16("dr").u8(0x03).u16(1), entries(1)).u16(4).str16("k1").bytes32("v1").out,
         frame(1, true, {{"k1", "v1"}})},
        {"attachment value not UTF-8",
         cat(Body{}.str16("dr").u8(0x03).u16(1), entries(1)).u16(1).str16("k").bytes32("\xFF").out, std::nullopt},
        {"attachment value past the end",
         cat(Body{}.str16("dr").u8(0x03).u16(1), entries(1)).u16(1).str16("k").u32(5).raw("v").out, std::nullopt},
        {"attachments ignored without the bit",
         cat(Body{}.str16("dr").u8(0x01).u16(1), entries(1)).u16(1).str16("k").bytes32("\xFF").out, frame(1, true)},
        {"3 bytes", Body{}.u16(0).u8(1).out, std::nullopt},
        {"empty", Bytes{}, std::nullopt},
        {"drive past the end", Body{}.u16(10).raw("dr").u8(0).u16(0).out, std::nullopt},
        {"drive not UTF-8", Body{}.str16("\xFF").u8(0).u16(0).out, std::nullopt},
        {"2 bytes after the drive", Body{}.str16("dr").u8(0).u8(0).out, std::nullopt},
        {"empty drive", Body{}.u16(0).u8(0x01).u16(0).out, SyncPushFrame{"", {}, {}, true}},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_sync_push(c.body), c.expected) << c.what;
}

// ---------------------------------------------------------------- hub frames

TEST(SyncDiffRead, Bodies) {
    DiffJson full;
    full.pull = {"a"};
    full.push = {"b", "c"};
    full.remove = {"r"};
    full.remove_commits = {{"x", "y"}};
    full.pull_from = {{"s", {{"7", -3}}}};
    // Sets pull and leaves the rest at its defaults, so a frame without the optional members must
    // compare equal to one where they are empty.
    DiffJson minimal;
    minimal.pull = {"a"};
    struct Case {
        const char* what;
        Bytes body;
        std::optional<SyncDiffFrame> expected;
    };
    // The JSON may be an object or an array with the members in a fixed order: pull, push, remove,
    // removeCommits, pullFrom. Push must be present even when it is empty. Whitespace after the
    // JSON is accepted, any other text makes the frame invalid.
    const std::vector<Case> cases = {
        {"all members",
         Body{}
             .str16("drive")
             .raw(R"({"pull":["a"],"push":["b","c"],"remove":["r"],"removeCommits":{"x":"y"},"pullFrom":{"s":{"7":-3}}})")
             .out,
         SyncDiffFrame{"drive", full}},
        {"optional members absent", Body{}.str16("drive").raw(R"({"pull":["a"],"push":[]})").out,
         SyncDiffFrame{"drive", minimal}},
        {"as an array", Body{}.str16("drive").raw(R"([["a"],["b","c"],["r"],{"x":"y"},{"s":{"7":-3}}])").out,
         SyncDiffFrame{"drive", full}},
        {"whitespace after", Body{}.str16("drive").raw("{\"pull\":[\"a\"],\"push\":[]} \n\t").out,
         SyncDiffFrame{"drive", minimal}},
        {"empty drive", Body{}.u16(0).raw(R"({"pull":["a"],"push":[]})").out, SyncDiffFrame{"", minimal}},
        {"push missing", Body{}.str16("drive").raw(R"({"pull":["a"]})").out, std::nullopt},
        {"trailing garbage", Body{}.str16("drive").raw(R"({"pull":["a"],"push":[]}x)").out, std::nullopt},
        {"no JSON", Body{}.str16("drive").out, std::nullopt},
        {"1 byte", Bytes{0}, std::nullopt},
        {"drive past the end", Body{}.u16(40).raw(R"({"pull":[],"push":[]})").out, std::nullopt},
        {"drive not UTF-8", Body{}.str16("\xFE").raw(R"({"pull":[],"push":[]})").out, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_sync_diff(c.body), c.expected) << c.what;
}

TEST(SyncRefusedRead, Bodies) {
    struct Case {
        const char* what;
        Bytes body;
        std::optional<Refusal> expected;
    };
    // Two 16-bit numbers, high byte first, and then the reason up to the end. Four bytes are thus
    // the least that decodes, with an empty reason, and 3 bytes are too few.
    const std::vector<Case> cases = {
        {"3 bytes", Body{}.u16(1).u8(2).out, std::nullopt},
        {"exactly 4 bytes", Body{}.u16(1).u16(0xBEEF).out, Refusal{1, 0xBEEF, ""}},
        {"with a reason", Body{}.u16(0x0102).u16(3).raw("not in scope").out, Refusal{0x0102, 3, "not in scope"}},
        {"reason not UTF-8", Body{}.u16(1).u16(2).raw("ab\xC0").out, std::nullopt},
        {"empty", Bytes{}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_refused(c.body), c.expected) << c.what;
}

TEST(SyncChallengeRead, Bodies) {
    struct Case {
        const char* what;
        Bytes body;
        std::optional<std::string> expected;
    };
    // The whole body is the text, with no length in front. Bytes ED A0 80 would encode a
    // surrogate, which UTF-8 forbids, and E2 82 is a three-byte character without its last byte.
    // An empty challenge gives no value rather than an empty string.
    const std::vector<Case> cases = {
        {"text", text_bytes("nonce-1 \xC3\xA9"), "nonce-1 \xC3\xA9"},
        {"empty", Bytes{}, std::nullopt},
        {"not UTF-8", text_bytes("ab\xED\xA0\x80"), std::nullopt},
        {"cut sequence", text_bytes("ab\xE2\x82"), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_challenge(c.body), c.expected) << c.what;
}

// ---------------------------------------------------------------- versions from a store

Bytes snapshot_with_peer(std::uint64_t peer, int changes) {
    CrdtDoc doc = new_crdt_doc();
    EXPECT_TRUE(set_crdt_peer_id(doc, peer));
    // Each round writes a different key and commits, so the peer's counter grows with the number
    // of changes and the snapshots made here differ in their versions.
    for (int i = 0; i < changes; ++i) {
        EXPECT_TRUE(value_to_crdt(doc, "p" + std::to_string(i), Value::integer(i)));
        commit_crdt_doc(doc, "c");
    }
    return export_crdt_snapshot(doc);
}

std::map<std::string, std::int32_t> as_peer_texts(const CrdtVersionMap& version) {
    std::map<std::string, std::int32_t> out;
    // Peer ids are unsigned 64-bit numbers and become decimal text, the form in which the vectors
    // carry them.
    for (auto [peer, counter] : version) out[std::to_string(peer)] = counter;
    return out;
}

TEST(SyncVersions, CollectedFromStoredSnapshots) {
    FileStore s(std::nullopt, false);
    const std::string url = "https://host.example/r/1";
    const std::string did = "zorbin:abc";
    const std::string junk = "https://host.example/junk";
    const std::string big_peer = "https://host.example/big";
    Bytes a = snapshot_with_peer(7, 3);
    Bytes b = snapshot_with_peer(12, 1);
    // This id is above the largest signed 64-bit number, so it would come out negative if it were
    // treated as signed anywhere on the way to text.
    Bytes c = snapshot_with_peer(18446744073709551000ull, 2);
    const auto table = db::id(db::StorageTable::loro_snapshots);
    // Writes straight into the snapshot table, so there are no resources behind these subjects.
    // The vectors therefore have to come from the snapshots alone.
    ASSERT_TRUE(s.db->apply_transaction(std::vector<StorageOp>{
        StorageOp::put(table, text_bytes(url), a),
        StorageOp::put(table, text_bytes(did), b),
        StorageOp::put(table, text_bytes(junk), text_bytes("not a snapshot")),
        StorageOp::put(table, text_bytes(big_peer), c),
    }));

    // A resource stored the ordinary way has its snapshot read too.
    const std::string stored = "https://host.example/r/2";
    Resource resource(stored);
    ASSERT_TRUE(resource.set(ontology_url("/properties/name"), Value::string("n")));
    ASSERT_TRUE(s.db->add_resource_opts(resource, false, false, true));
    auto stored_snapshot = s.db->get_crdt_snapshot(stored);
    ASSERT_TRUE(stored_snapshot);

    // Also asks for subjects that give nothing of their own: an unreadable snapshot, two that are
    // not stored, and the first one spelled with a trailing slash. They are left out of the result
    // and do not make the call fail.
    auto vectors = collect_version_vectors(
        *s.db, {url, did, junk, big_peer, stored, "https://host.example/none", "did:qv:abc", url + "/"});
    VersionVectors expected = {
        {url, as_peer_texts(crdt_blob_version_map(a).value())},
        {did, as_peer_texts(crdt_blob_version_map(b).value())},
        {big_peer, as_peer_texts(crdt_blob_version_map(c).value())},
        {stored, as_peer_texts(crdt_blob_version_map(*stored_snapshot).value())},
    };
    EXPECT_EQ(vectors, expected);
    // The index operator would insert an empty entry for an absent subject, so these lookups come
    // after the comparison with the expected map.
    EXPECT_TRUE(vectors[url].contains("7"));
    EXPECT_TRUE(vectors[did].contains("12"));
    EXPECT_TRUE(vectors[big_peer].contains("18446744073709551000"));
    EXPECT_TRUE(collect_version_vectors(*s.db, {}).empty());

    // The summary survives the store being opened again.
    s.reopen();
    // The same answer from the reopened file shows that the vectors are read from stored data and
    // do not lean on documents kept in memory.
    EXPECT_EQ(collect_version_vectors(*s.db, {url, did, junk, big_peer, stored}), expected);
}

}  // namespace
}  // namespace velvary::zorbin::sync
