/*
 * Computes BLAKE3 hashes, keyed hashes and derived keys over input that may arrive in pieces.
 * update fills 1024-byte chunks block by block, and each chunk that closes becomes an eight-word
 * chaining value that is merged into a stack of finished subtrees. finalize joins the still open
 * chunk with that stack, from top to bottom, and expands the root node to the requested length. An
 * Output holds the inputs of a compression that has not run yet, so the same node can serve as an
 * inner chaining value or as the root. The last block and the last chunk must therefore stay open
 * until more input proves they are not last.
 */
#include "velvary/zorbin/blake3.hpp"

#include <algorithm>
#include <cstring>

namespace velvary::zorbin {

namespace {

constexpr std::array<std::uint32_t, 8> IV = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                             0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};
constexpr std::array<std::size_t, 16> MSG_PERMUTATION = {2, 6, 3, 10, 7, 0, 4, 13, 1, 11, 12, 5, 9, 14, 15, 8};

constexpr std::uint32_t CHUNK_START = 1 << 0;
constexpr std::uint32_t CHUNK_END = 1 << 1;
constexpr std::uint32_t PARENT = 1 << 2;
constexpr std::uint32_t ROOT = 1 << 3;
constexpr std::uint32_t KEYED_HASH = 1 << 4;
constexpr std::uint32_t DERIVE_KEY_CONTEXT = 1 << 5;
constexpr std::uint32_t DERIVE_KEY_MATERIAL = 1 << 6;

constexpr std::size_t CHUNK_LEN = 1024;
constexpr std::size_t BLOCK_LEN = 64;

// n must lie between 1 and 31, since a shift by 32 is undefined; the callers pass 16, 12, 8 and 7.
inline std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

inline void g(std::array<std::uint32_t, 16>& s, std::size_t a, std::size_t b, std::size_t c, std::size_t d,
              std::uint32_t mx, std::uint32_t my) {
    s[a] = s[a] + s[b] + mx;
    s[d] = rotr(s[d] ^ s[a], 16);
    s[c] = s[c] + s[d];
    s[b] = rotr(s[b] ^ s[c], 12);
    s[a] = s[a] + s[b] + my;
    s[d] = rotr(s[d] ^ s[a], 8);
    s[c] = s[c] + s[d];
    s[b] = rotr(s[b] ^ s[c], 7);
}

void round_fn(std::array<std::uint32_t, 16>& s, const std::array<std::uint32_t, 16>& m) {
    g(s, 0, 4, 8, 12, m[0], m[1]);
    g(s, 1, 5, 9, 13, m[2], m[3]);
    g(s, 2, 6, 10, 14, m[4], m[5]);
    g(s, 3, 7, 11, 15, m[6], m[7]);
    // The first four calls mix the columns of the 4x4 state, these four its diagonals. Calls
    // within a group touch disjoint words, but the diagonals need the finished columns.
    g(s, 0, 5, 10, 15, m[8], m[9]);
    g(s, 1, 6, 11, 12, m[10], m[11]);
    g(s, 2, 7, 8, 13, m[12], m[13]);
    g(s, 3, 4, 9, 14, m[14], m[15]);
}

std::array<std::uint32_t, 16> compress(const std::array<std::uint32_t, 8>& cv, const std::array<std::uint32_t, 16>& block,
                                       std::uint64_t counter, std::uint32_t block_len, std::uint32_t flags) {
    std::array<std::uint32_t, 16> s = {cv[0], cv[1], cv[2], cv[3], cv[4], cv[5], cv[6], cv[7],
                                       IV[0], IV[1], IV[2], IV[3], static_cast<std::uint32_t>(counter),
                                       static_cast<std::uint32_t>(counter >> 32), block_len, flags};
    std::array<std::uint32_t, 16> m = block;
    for (int r = 0; r < 7; ++r) {
        round_fn(s, m);
        // Seven rounds need only six reorderings, because the message is not used again after the
        // last round.
        if (r < 6) {
            std::array<std::uint32_t, 16> permuted{};
            for (std::size_t i = 0; i < 16; ++i) permuted[i] = m[MSG_PERMUTATION[i]];
            m = permuted;
        }
    }
    // The lower half becomes the chaining value; the upper half matters only for root output,
    // which uses all 16 words. s[i] must take in s[i + 8] before cv is folded into the latter.
    for (std::size_t i = 0; i < 8; ++i) {
        s[i] ^= s[i + 8];
        s[i + 8] ^= cv[i];
    }
    return s;
}

// Reads exactly 64 bytes as little-endian words whatever the block's real length, so callers pass
// a zero-padded buffer. The bytes 01 02 00 00 give 0x00000201.
std::array<std::uint32_t, 16> words_from_block(const std::uint8_t* bytes) {
    std::array<std::uint32_t, 16> w{};
    for (std::size_t i = 0; i < 16; ++i) {
        w[i] = static_cast<std::uint32_t>(bytes[4 * i]) | (static_cast<std::uint32_t>(bytes[4 * i + 1]) << 8) |
               (static_cast<std::uint32_t>(bytes[4 * i + 2]) << 16) |
               (static_cast<std::uint32_t>(bytes[4 * i + 3]) << 24);
    }
    return w;
}

std::array<std::uint32_t, 8> first8(const std::array<std::uint32_t, 16>& w) {
    std::array<std::uint32_t, 8> out{};
    std::copy_n(w.begin(), 8, out.begin());
    return out;
}

}  // namespace

Blake3::Blake3() : Blake3(IV, 0) {}

Blake3::Blake3(const std::array<std::uint32_t, 8>& key, std::uint32_t flags) : key_(key), flags_(flags) {
    reset_chunk(0);
}

Blake3 Blake3::keyed(std::span<const std::uint8_t, key_len> key) {
    // The key is widened to a full block because words_from_block reads 64 bytes; first8 then
    // drops the padding words.
    std::array<std::uint8_t, 64> padded{};
    std::copy(key.begin(), key.end(), padded.begin());
    return Blake3(first8(words_from_block(padded.data())), KEYED_HASH);
}

// Two passes: the context is hashed under its own flag, and that digest becomes the key of the
// returned hasher, which takes the key material through update.
Blake3 Blake3::derive_key(std::string_view context) {
    Blake3 context_hasher(IV, DERIVE_KEY_CONTEXT);
    context_hasher.update(context);
    auto context_key = context_hasher.finalize();
    std::array<std::uint8_t, 64> padded{};
    std::copy(context_key.begin(), context_key.end(), padded.begin());
    return Blake3(first8(words_from_block(padded.data())), DERIVE_KEY_MATERIAL);
}

// Every chunk starts again from key_, not from the previous chunk's result; only the counter tells
// equal chunks at different positions apart.
void Blake3::reset_chunk(std::uint64_t counter) {
    chunk_ = ChunkState{};
    chunk_.cv = key_;
    chunk_.chunk_counter = counter;
    chunk_.flags = flags_;
}

void Blake3::chunk_update(std::span<const std::uint8_t> input) {
    while (!input.empty()) {
        // A full block is compressed only once more input exists. The chunk's last block thus
        // stays buffered for chunk_output, which has to add CHUNK_END to it.
        if (chunk_.block_len == BLOCK_LEN) {
            std::uint32_t start = chunk_.blocks_compressed == 0 ? CHUNK_START : 0;
            chunk_.cv = first8(compress(chunk_.cv, words_from_block(chunk_.block.data()), chunk_.chunk_counter,
                                        BLOCK_LEN, chunk_.flags | start));
            ++chunk_.blocks_compressed;
            // Clearing matters for a short final block, whose unused tail must be zero when it is
            // read as words.
            chunk_.block.fill(0);
            chunk_.block_len = 0;
        }
        std::size_t take = std::min(BLOCK_LEN - chunk_.block_len, input.size());
        std::memcpy(chunk_.block.data() + chunk_.block_len, input.data(), take);
        chunk_.block_len += take;
        input = input.subspan(take);
    }
}

Blake3::Output Blake3::chunk_output(const ChunkState& chunk) {
    Output out;
    out.input_cv = chunk.cv;
    out.block_words = words_from_block(chunk.block.data());
    out.counter = chunk.chunk_counter;
    out.block_len = static_cast<std::uint32_t>(chunk.block_len);
    // A chunk of at most 64 bytes has compressed nothing yet, so its single block carries both the
    // start and the end flag. Empty input takes this path too, with block_len 0.
    out.flags = chunk.flags | (chunk.blocks_compressed == 0 ? CHUNK_START : 0) | CHUNK_END;
    return out;
}

std::array<std::uint32_t, 8> Blake3::chaining_value(const Output& output) {
    return first8(compress(output.input_cv, output.block_words, output.counter, output.block_len, output.flags));
}

// A parent's block is the two child values side by side. It starts from key_ and keeps flags_, so
// the keyed and derive modes reach every tree level, and its counter is always 0.
Blake3::Output Blake3::parent_output(const std::array<std::uint32_t, 8>& left,
                                     const std::array<std::uint32_t, 8>& right) const {
    Output out;
    out.input_cv = key_;
    std::copy(left.begin(), left.end(), out.block_words.begin());
    std::copy(right.begin(), right.end(), out.block_words.begin() + 8);
    out.counter = 0;
    out.block_len = BLOCK_LEN;
    out.flags = flags_ | PARENT;
    return out;
}

Blake3& Blake3::update(std::string_view input) {
    return update(std::span(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()));
}

Blake3& Blake3::update(std::span<const std::uint8_t> input) {
    while (!input.empty()) {
        // A full chunk is closed only when further input follows; otherwise it could be the root,
        // which finalize must compress with ROOT.
        if (chunk_.len() == CHUNK_LEN) {
            auto chunk_cv = chaining_value(chunk_output(chunk_));
            std::uint64_t total_chunks = chunk_.chunk_counter + 1;
            // Merge completed subtrees: one parent per trailing zero bit of the chunk count.
            auto new_cv = chunk_cv;
            // The stack holds one value per set bit of the completed chunk count. When the fourth
            // chunk closes, the count is 4 (binary 100): chunk 3 merges with chunk 2, that pair
            // with the pair 0-1, and a single value is pushed.
            while ((total_chunks & 1) == 0) {
                new_cv = chaining_value(parent_output(cv_stack_.back(), new_cv));
                cv_stack_.pop_back();
                total_chunks >>= 1;
            }
            cv_stack_.push_back(new_cv);
            reset_chunk(chunk_.chunk_counter + 1);
        }
        std::size_t take = std::min(CHUNK_LEN - chunk_.len(), input.size());
        chunk_update(input.first(take));
        input = input.subspan(take);
    }
    return *this;
}

// Works on copies and leaves the hasher unchanged, so more input can be added afterwards and
// finalize called again.
void Blake3::finalize(std::span<std::uint8_t> out) const {
    Output output = chunk_output(chunk_);
    // The top of the stack is the subtree nearest the open chunk, so merging runs downwards with
    // the stacked value on the left. With four full chunks, 2 joins 3 first, then 0-1 joins 2-3.
    for (std::size_t i = cv_stack_.size(); i > 0; --i) {
        output = parent_output(cv_stack_[i - 1], chaining_value(output));
    }
    std::uint64_t block_counter = 0;
    std::size_t pos = 0;
    while (pos < out.size()) {
        // The root is compressed again for each 64 bytes of output with only the counter changed,
        // so a shorter result is a prefix of a longer one. An empty out skips the loop.
        auto words = compress(output.input_cv, output.block_words, block_counter, output.block_len,
                              output.flags | ROOT);
        for (std::size_t i = 0; i < 16 && pos < out.size(); ++i) {
            for (int b = 0; b < 4 && pos < out.size(); ++b) {
                out[pos++] = static_cast<std::uint8_t>(words[i] >> (8 * b));
            }
        }
        ++block_counter;
    }
}

std::array<std::uint8_t, Blake3::out_len> Blake3::finalize() const {
    std::array<std::uint8_t, out_len> out{};
    finalize(std::span<std::uint8_t>(out));
    return out;
}

std::vector<std::uint8_t> Blake3::finalize(std::size_t length) const {
    std::vector<std::uint8_t> out(length);
    finalize(std::span<std::uint8_t>(out));
    return out;
}

std::array<std::uint8_t, 32> blake3_hash(std::string_view input) { return Blake3().update(input).finalize(); }

std::array<std::uint8_t, 32> blake3_derive_key(std::string_view context, std::string_view material) {
    return Blake3::derive_key(context).update(material).finalize();
}

}  // namespace velvary::zorbin
