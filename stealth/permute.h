// The keyed order in which the cover's elements are visited: a pseudo-random permutation of
// [0, n), computed one index at a time, so that it costs no memory however large the cover.
// A Feistel network of four rounds over the smallest power of two that holds n (its halves
// differ by at most one bit), walked again while the result lies at n or beyond; the round
// keys are the first 32 bytes of a ChaCha20 stream of the key (IETF, its 96-bit nonce the
// stream index, little-endian): one key gives a different order for every stream.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace pixelhort::stealth {

class Permutation {
  public:
    static constexpr std::size_t kKeyBytes = 32;
    /// The largest domain: every cover has fewer elements (a picture fewer than 2^31 samples, a
    /// JPEG photo fewer coefficients), so that an index fits 32 bits and a half 16.
    static constexpr std::uint64_t kLargest = std::uint64_t{1} << 32;

    /// The permutation of [0, n) under `key` and its stream `stream`; n may be 0.
    /// std::length_error past kLargest.
    Permutation(std::span<const std::uint8_t, kKeyBytes> key, std::uint64_t n,
                std::uint64_t stream = 0);

    std::uint64_t Size() const { return n_; }

    /// The element visited at position i (i < Size()).
    std::uint64_t operator()(std::uint64_t i) const {
        auto x = static_cast<std::uint32_t>(i);
        do {
            x = Round(x);
        } while (x >= n_);
        return x;
    }

    /// out[k] = (*this)(first + k) for every k (first + out.size() <= Size()). Many indices
    /// at once: their table lookups overlap instead of waiting on each other.
    void Fill(std::uint64_t first, std::span<std::uint32_t> out) const;

    /// The inverse: replaces each element (< Size()) by the position that visits it.
    void Positions(std::span<std::uint32_t> elements) const;

  private:
    // Four rounds over b bits: (L, R) becomes (R, L xor F(R)); the halves swap sizes each round
    // and are back in place after the fourth. F is a lookup of round r's table.
    std::uint32_t Round(std::uint32_t x) const {
        const std::uint16_t* table = rounds_.data();
        std::uint32_t left = x >> rightBits_;
        std::uint32_t right = x & rightMask_;
        left ^= table[right] & leftMask_;
        right ^= table[stride_ + left] & rightMask_;
        left ^= table[2 * stride_ + right] & leftMask_;
        right ^= table[3 * stride_ + left] & rightMask_;
        return left << rightBits_ | right;
    }
    // Round on each of `count` (at most a batch) values in place, one round for all of them
    // before the next; `back`: the rounds undone instead.
    void Rounds(std::uint32_t* values, std::size_t count, bool back) const;
    // Round (or its inverse) on every value, and again while the result is Size() or more.
    void Walk(std::span<std::uint32_t> values, bool back) const;

    std::uint64_t n_ = 0;
    int rightBits_ = 0;
    std::uint32_t leftMask_ = 0;
    std::uint32_t rightMask_ = 0;
    std::size_t stride_ = 0;
    // The round functions' values for every half (at most 16 bits), round r at [r * stride_].
    std::vector<std::uint16_t> rounds_;
};

}  // namespace pixelhort::stealth
