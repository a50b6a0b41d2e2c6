// The stealth core, the same for every kind of cover: the permuted cover elements carry a
// short header segment and the body, each coded with syndrome-trellis codes. A front stage
// turns its cover (colour samples, JPEG coefficients) into one CoverByte per element (parity
// and cost level) for hiding, or into parity bits for restoring, and applies the changes the
// core returns. Element indices are the front stage's own order ("cover order").
//
// Layout: the header's kHeaderBits bits sit in the first kHeaderElements positions of a keyed
// order over all n elements (stream 0 of the order key). The front stage cuts its cover into
// passes, each a range of cover order, coded one after the other; pass k carries its share of
// the body, in proportion to its elements, over the first positions of its own keyed order
// (stream k + 1): as few as the fill rule asks for, so that a body of a given length takes the
// same elements whatever else the cover holds. Those positions are cut into blocks of at most
// kBlockElements, each with its share of the pass's bits, each its own trellis. Header
// elements inside a pass stay in it, wet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "stealth/permute.h"

namespace pixelhort::stealth {

/// The trellis's constraint height.
inline constexpr int kConstraintHeight = 7;
/// Positions of the header segment, and the bits it carries.
inline constexpr std::uint64_t kHeaderElements = 8192;
inline constexpr std::size_t kHeaderBits = 360;
/// The most positions one body block takes (bounds the trellis's path memory).
inline constexpr std::uint64_t kBlockElements = std::uint64_t{1} << 20;
/// No rate above this (body bits per body element) is written or read.
inline constexpr double kHighestRate = 0.5;
/// The fill rule: a pass with b body bits takes the first ceil(b / kFillRate) positions of its
/// order (all of them when it has fewer), so that a short body leaves the rest of the cover as
/// it was. kFillPositionsPerBit is the same rule in whole numbers.
inline constexpr double kFillRate = 0.1;
inline constexpr std::uint64_t kFillPositionsPerBit = 10;
static_assert(kFillRate * kFillPositionsPerBit == 1.0);

/// The key of the keyed orders.
using OrderKey = std::span<const std::uint8_t, Permutation::kKeyBytes>;

/// Asks for huge pages for the whole 2 MiB pages within [data, data + bytes) (a hint; nothing
/// changes without them).
void OfferLargePages(void* data, std::size_t bytes);

/// A set of cover elements, one bit each (bit i % 64 of word i / 64).
using BitSet = std::vector<std::uint64_t>;

inline bool TestBit(const BitSet& set, std::uint64_t i) {
    return (set[static_cast<std::size_t>(i / 64)] >> (i % 64) & 1u) != 0;
}
inline void SetBit(BitSet& set, std::uint64_t i) {
    set[static_cast<std::size_t>(i / 64)] |= std::uint64_t{1} << (i % 64);
}

/// A vector of `count` value-initialised elements whose memory is offered huge pages first:
/// the trellis reads covers and parities at random places, and with small pages nearly every
/// read of a photo-sized cover would also miss the address translation cache.
template <typename T>
std::vector<T> LargeVector(std::size_t count) {
    std::vector<T> v;
    v.reserve(count);
    OfferLargePages(v.data(), count * sizeof(T));
    v.resize(count);
    return v;
}

/// Cover elements after the header segment.
constexpr std::uint64_t BodyElements(std::uint64_t n) {
    return n > kHeaderElements ? n - kHeaderElements : 0;
}

/// The most body bits a cover of n elements holds at `rate` body bits per body element
/// (clamped to kHighestRate); 0 when the cover has no room after the header.
std::uint64_t BodyCapacityBits(std::uint64_t n, double rate);

/// Positions of a pass's extent are cut into BodyBlocks(extent) blocks: block b of B covers
/// positions floor(b E / B) to floor((b + 1) E / B) - 1 and the pass's bits floor(b m / B) to
/// floor((b + 1) m / B) - 1 (E positions, m bits).
std::uint64_t BodyBlocks(std::uint64_t extentPositions);

/// Whether `starts` cuts a cover into passes: at least two entries, starts[0] == 0, strictly
/// increasing (no pass empty), the last (the cover's n) at most Permutation::kLargest.
bool ValidPassStarts(std::span<const std::uint64_t> starts);
/// The starts of a cover of n elements in one pass: {0, n}.
std::vector<std::uint64_t> OnePass(std::uint64_t n);

/// The header's order: stream 0 of the order key over all n elements.
Permutation HeaderOrder(OrderKey key, std::uint64_t n);
/// The order of pass `pass` of `count` elements: stream pass + 1 of the order key.
Permutation PassOrder(OrderKey key, std::uint64_t count, std::uint64_t pass);

/// The first of `bodyBits` body bits that the pass beginning at element `start` of n carries:
/// floor(start * bodyBits / n). Pass k carries bits [PassBit(starts[k]), PassBit(starts[k+1])).
std::uint64_t PassBit(std::uint64_t start, std::uint64_t n, std::uint64_t bodyBits);
/// The positions a pass of `count` elements with `bits` body bits uses: min(count, bits *
/// kFillPositionsPerBit); 0 for no bits.
std::uint64_t PassExtent(std::uint64_t count, std::uint64_t bits);

/// Every element (cover order) that the header and a body of `bodyBits` bits use under `key`
/// in a cover cut at `starts`: the header's positions and each pass's extent. Depends on
/// nothing else, so that a second body hidden with these elements wet leaves the first as it
/// reads.
BitSet UsedElements(std::span<const std::uint64_t> starts, OrderKey key, std::uint64_t bodyBits);

/// Called before pass k is coded, with the elements changed so far (the header's and the
/// earlier passes', cover order, n bits) and the cover bytes of pass k's elements (element
/// starts[k] + i at i). It may rewrite bits 1 to 7 (the cost level) of those bytes; bit 0, the
/// parity, stays as it finds it. The core makes the header's and the extra wet elements wet
/// again afterwards.
using BeforePass = std::function<void(std::size_t pass, const BitSet& changedSoFar,
                                      std::span<std::uint8_t> passBytes)>;

/// Hides `header` (kHeaderBits / 8 bytes) and `body` (at most BodyCapacityBits(n, kHighestRate)
/// / 8 bytes), bytes lowest bit first, in `cover` (CoverByte per element, cover order; n =
/// cover.size() == starts.back()), which it uses up: its bytes are not the cover's afterwards.
/// `wet` (empty, or n bits): elements that must not change, in the header as in every pass.
/// Returns the elements to change by one step (cover order), or an empty set when a wet
/// element would have to change. `threads` body blocks are coded at a time.
/// std::invalid_argument for starts or a wet set that do not fit the cover.
BitSet Embed(std::span<std::uint8_t> cover, std::span<const std::uint64_t> starts, OrderKey key,
             std::span<const std::uint8_t> header, std::span<const std::uint8_t> body,
             const BitSet& wet = {}, const BeforePass& beforePass = {}, unsigned threads = 1);

/// The header's kHeaderBits bits (one a byte) from the parities (cover order) of a cover of
/// order.Size() elements (the HeaderOrder), which must be more than kHeaderElements.
std::vector<std::uint8_t> ExtractHeader(const BitSet& parity, const Permutation& order);

/// The body's `bits` bits (one a byte; bits <= BodyCapacityBits(starts.back(), kHighestRate))
/// from the parities of a cover cut at `starts`, `threads` blocks at a time.
/// std::invalid_argument for starts that are no passes.
std::vector<std::uint8_t> ExtractBody(const BitSet& parity, std::span<const std::uint64_t> starts,
                                      OrderKey key, std::uint64_t bits, unsigned threads = 1);

/// Bits (one a byte) to bytes, lowest bit of each byte first.
std::vector<std::uint8_t> FromBits(std::span<const std::uint8_t> bits);

}  // namespace pixelhort::stealth
