#include "stealth/permute.h"

#include <sodium.h>

#include <algorithm>
#include <bit>
#include <stdexcept>

namespace pixelhort::stealth {
namespace {

// The SplitMix64 finaliser.
std::uint64_t Mix(std::uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

std::uint32_t Mask(int bits) {
    return bits == 0 ? 0 : ~std::uint32_t{0} >> (32 - bits);
}

// Indices computed together: enough to keep many table lookups in flight, few enough for the
// stack.
constexpr std::size_t kBatch = 1024;

}  // namespace

Permutation::Permutation(std::span<const std::uint8_t, kKeyBytes> key, std::uint64_t n,
                         std::uint64_t stream)
    : n_(n) {
    if (n > kLargest) throw std::length_error("a keyed order takes at most 2^32 elements");
    if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
    const int bits = n <= 1 ? 1 : static_cast<int>(std::bit_width(n - 1));
    const int leftBits = bits / 2;
    rightBits_ = bits - leftBits;
    leftMask_ = Mask(leftBits);
    rightMask_ = Mask(rightBits_);
    stride_ = std::size_t{1} << rightBits_;
    std::array<std::uint8_t, 32> words{};
    // Stream 0 is also the first block of the original ChaCha20 with nonce 0.
    std::array<std::uint8_t, crypto_stream_chacha20_ietf_NONCEBYTES> nonce{};
    for (std::size_t b = 0; b < 8; ++b) nonce[b] = static_cast<std::uint8_t>(stream >> (8 * b));
    crypto_stream_chacha20_ietf(words.data(), words.size(), nonce.data(), key.data());
    rounds_.resize(4 * stride_);
    for (std::size_t r = 0; r < 4; ++r) {
        std::uint64_t k = 0;
        for (std::size_t b = 0; b < 8; ++b) k |= std::uint64_t{words[8 * r + b]} << (8 * b);
        // Only the low 16 bits are ever kept: a half has at most 16 bits.
        for (std::size_t x = 0; x < stride_; ++x) {
            rounds_[r * stride_ + x] = static_cast<std::uint16_t>(Mix(x ^ k));
        }
    }
    sodium_memzero(words.data(), words.size());
}

void Permutation::Rounds(std::uint32_t* values, std::size_t count, bool back) const {
    std::array<std::uint32_t, kBatch> left, right;
    for (std::size_t k = 0; k < count; ++k) {
        left[k] = values[k] >> rightBits_;
        right[k] = values[k] & rightMask_;
    }
    const std::uint16_t* table = rounds_.data();
    if (!back) {
        for (int r = 0; r < 2; ++r, table += 2 * stride_) {
            for (std::size_t k = 0; k < count; ++k) left[k] ^= table[right[k]] & leftMask_;
            for (std::size_t k = 0; k < count; ++k) {
                right[k] ^= table[stride_ + left[k]] & rightMask_;
            }
        }
    } else {
        // The rounds undone, the last first.
        for (std::size_t r = 2; r-- > 0;) {
            const std::uint16_t* pair = table + 2 * r * stride_;
            for (std::size_t k = 0; k < count; ++k) {
                right[k] ^= pair[stride_ + left[k]] & rightMask_;
            }
            for (std::size_t k = 0; k < count; ++k) left[k] ^= pair[right[k]] & leftMask_;
        }
    }
    for (std::size_t k = 0; k < count; ++k) values[k] = left[k] << rightBits_ | right[k];
}

void Permutation::Walk(std::span<std::uint32_t> values, bool back) const {
    std::array<std::uint32_t, kBatch> where{}, walking{};
    for (std::size_t start = 0; start < values.size(); start += kBatch) {
        const std::size_t count = std::min(kBatch, values.size() - start);
        std::uint32_t* batch = values.data() + start;
        Rounds(batch, count, back);
        // Those that left [0, n) walk on, together, until none is left: a list instead of a
        // branch on every index, which would be taken at random.
        std::size_t left = 0;
        for (std::size_t k = 0; k < count; ++k) {
            where[left] = static_cast<std::uint32_t>(k);
            walking[left] = batch[k];
            left += batch[k] >= n_ ? 1u : 0u;
        }
        while (left != 0) {
            Rounds(walking.data(), left, back);
            std::size_t still = 0;
            for (std::size_t j = 0; j < left; ++j) {
                batch[where[j]] = walking[j];
                where[still] = where[j];
                walking[still] = walking[j];
                still += walking[j] >= n_ ? 1u : 0u;
            }
            left = still;
        }
    }
}

void Permutation::Fill(std::uint64_t first, std::span<std::uint32_t> out) const {
    for (std::size_t k = 0; k < out.size(); ++k) out[k] = static_cast<std::uint32_t>(first + k);
    Walk(out, false);
}

void Permutation::Positions(std::span<std::uint32_t> elements) const {
    Walk(elements, true);
}

}  // namespace pixelhort::stealth
