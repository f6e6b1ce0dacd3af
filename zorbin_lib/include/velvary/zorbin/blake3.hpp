#pragma once
// BLAKE3: plain hashing, keyed hashing and key derivation, with output of any
// length. A portable implementation; speed matters less here than being small.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velvary::zorbin {

class Blake3 {
public:
    static constexpr std::size_t out_len = 32;
    static constexpr std::size_t key_len = 32;

    Blake3();
    static Blake3 keyed(std::span<const std::uint8_t, key_len> key);
    static Blake3 derive_key(std::string_view context);

    Blake3& update(std::span<const std::uint8_t> input);
    Blake3& update(std::string_view input);

    // Fills out with the output stream from its start; can be called more than once.
    void finalize(std::span<std::uint8_t> out) const;
    std::array<std::uint8_t, out_len> finalize() const;
    std::vector<std::uint8_t> finalize(std::size_t length) const;

private:
    struct ChunkState {
        std::array<std::uint32_t, 8> cv{};
        std::uint64_t chunk_counter = 0;
        std::array<std::uint8_t, 64> block{};
        std::size_t block_len = 0;
        std::size_t blocks_compressed = 0;
        std::uint32_t flags = 0;

        std::size_t len() const { return 64 * blocks_compressed + block_len; }
    };
    struct Output {
        std::array<std::uint32_t, 8> input_cv{};
        std::array<std::uint32_t, 16> block_words{};
        std::uint64_t counter = 0;
        std::uint32_t block_len = 0;
        std::uint32_t flags = 0;
    };

    Blake3(const std::array<std::uint32_t, 8>& key, std::uint32_t flags);
    static Output chunk_output(const ChunkState& chunk);
    static std::array<std::uint32_t, 8> chaining_value(const Output& output);
    Output parent_output(const std::array<std::uint32_t, 8>& left, const std::array<std::uint32_t, 8>& right) const;
    void reset_chunk(std::uint64_t counter);
    void chunk_update(std::span<const std::uint8_t> input);

    std::array<std::uint32_t, 8> key_{};
    std::uint32_t flags_ = 0;
    ChunkState chunk_;
    std::vector<std::array<std::uint32_t, 8>> cv_stack_;
};

std::array<std::uint8_t, 32> blake3_hash(std::string_view input);
// The key-derivation mode: context string, then key material.
std::array<std::uint8_t, 32> blake3_derive_key(std::string_view context, std::string_view material);

}  // namespace velvary::zorbin
