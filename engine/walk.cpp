#include "engine/walk.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <optional>

#include "engine/bitstream.h"
#include "engine/payload.h"
#include "engine/simd.h"

// The walk works a row segment at a time: the segment's draws come from DrawBits as one bit
// string, XOR-ed with the payload's bits in one go, and the bits go into the lowest bit of
// each channel byte eight at a time. The order of bits and draws is exactly that of the
// plain per-pixel walk (three per pixel, red, green, blue, the key pixel skipped).

namespace pixelhort {
namespace {

constexpr std::int64_t kHeaderBits = 8 * kPayloadHeaderBytes;
// Slack after every bit buffer, so that 64-bit loads and stores near the end stay inside.
constexpr std::size_t kSlackBytes = 16;

// Little-endian 64-bit access at any address.
std::uint64_t Load64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v;
}

void Store64(std::uint8_t* p, std::uint64_t v) {
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    std::memcpy(p, &v, sizeof v);
}

// Byte i of the result has bit i of the index as its lowest bit.
constexpr std::array<std::uint64_t, 256> kSpread = [] {
    std::array<std::uint64_t, 256> table{};
    for (std::size_t v = 0; v < 256; ++v) {
        for (std::size_t i = 0; i < 8; ++i) table[v] |= std::uint64_t{(v >> i) & 1u} << (8 * i);
    }
    return table;
}();

// The lowest bits of 48 bytes, byte i giving bit i.
std::uint64_t GatherLowBits48(const std::uint8_t* p) {
#if defined(__SSE2__)
    // Shift each byte's lowest bit to its top, where movemask collects it.
    auto sixteen = [](const std::uint8_t* q) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
        return std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_slli_epi16(v, 7)))};
    };
    return sixteen(p) | sixteen(p + 16) << 16 | sixteen(p + 32) << 32;
#else
    std::uint64_t bits = 0;
    for (int k = 0; k < 6; ++k) {
        const std::uint64_t bytes = Load64(p + 8 * k) & 0x0101'0101'0101'0101u;
        bits |= (bytes * 0x0102'0408'1020'4080u >> 56) << (8 * k);
    }
    return bits;
#endif
}

// Swaps bits 0 and 2 of every 3-bit group of 48 bits: the draw order red, green, blue
// against the byte order blue, green, red of a 24-bit pixel.
std::uint64_t SwapRedBlue(std::uint64_t x) {
    constexpr std::uint64_t kFirst = 0x2492'4924'9249u;  // bit 0 of every group
    const std::uint64_t t = (x ^ (x >> 2)) & kFirst;
    return x ^ t ^ (t << 2);
}

// The three bits of pixel j of a segment's bit string.
unsigned PixelBits(const std::uint64_t* bits, std::size_t j) {
    const std::size_t k = 3 * j;
    const std::size_t shift = k & 63;
    std::uint64_t v = bits[k >> 6] >> shift;
    if (shift > 61) v |= bits[(k >> 6) + 1] << (64 - shift);
    return static_cast<unsigned>(v & 7u);
}

// 64 payload bits from bit `pos` on, 0 past the payload's end.
std::uint64_t PayloadWord(std::span<const std::uint8_t> payload, std::int64_t pos) {
    const auto byte = static_cast<std::size_t>(pos >> 3);
    const auto shift = static_cast<unsigned>(pos & 7);
    if (byte + 9 <= payload.size()) {
        const std::uint8_t* p = payload.data() + byte;
        return shift == 0 ? Load64(p) : Load64(p) >> shift | std::uint64_t{p[8]} << (64 - shift);
    }
    std::array<std::uint8_t, 9> window{};
    if (byte < payload.size()) {
        const std::size_t count = std::min<std::size_t>(9, payload.size() - byte);
        std::copy_n(payload.begin() + static_cast<std::ptrdiff_t>(byte), count, window.begin());
    }
    std::uint64_t v = Load64(window.data()) >> shift;
    if (shift != 0) v |= std::uint64_t{window[8]} << (64 - shift);
    return v;
}

// ORs 64 bits into a byte buffer at bit position `pos` (least significant bit first).
void OrBits(std::uint8_t* buffer, std::int64_t pos, std::uint64_t v) {
    std::uint8_t* p = buffer + (pos >> 3);
    const auto shift = static_cast<unsigned>(pos & 7);
    Store64(p, Load64(p) | v << shift);
    if (shift != 0) p[8] = static_cast<std::uint8_t>(p[8] | v >> (64 - shift));
}

// Appends words of bits to a buffer at bit `pos`; the buffer is 0 from `pos` on. Only the
// first byte is read back: the rest is stored straight, so the stores never wait for one
// another.
void AppendBits(std::uint8_t* buffer, std::int64_t pos, const std::uint64_t* bits,
                std::size_t words) {
    std::uint8_t* p = buffer + (pos >> 3);
    const auto shift = static_cast<unsigned>(pos & 7);
    std::uint64_t carry = *p;  // the bits below `shift` are already in place
    for (std::size_t w = 0; w < words; ++w, p += 8) {
        const std::uint64_t v = bits[w];
        Store64(p, carry | v << shift);
        carry = shift != 0 ? v >> (64 - shift) : 0;
    }
    Store64(p, carry);
}

// Where extracted bits go, by bit position from the payload's start: the header and name in a
// small buffer, the data in a buffer of its own that becomes the result without a copy.
class PayloadSink {
  public:
    PayloadSink() : head_(kPayloadHeaderBytes + 1 + kSlackBytes, 0) {}

    /// Three bits read before the header is complete (positions below 42).
    void PutHeaderBits(std::int64_t pos, unsigned bits) { OrBits(head_.data(), pos, bits); }

    std::span<const std::uint8_t, kPayloadHeaderBytes> Header() const {
        return std::span<const std::uint8_t, kPayloadHeaderBytes>(head_.data(),
                                                                  kPayloadHeaderBytes);
    }

    /// Makes room for a name of n bytes and `size` bytes of data, plus the spare byte that
    /// takes the bits the last pixel carries beyond the payload.
    void Open(std::size_t n, std::size_t size) {
        const std::vector<std::uint8_t> first(head_.begin(),
                                              head_.begin() + kPayloadHeaderBytes + 1);
        nameEnd_ = kPayloadHeaderBytes + n;
        head_.assign(nameEnd_ + kSlackBytes, 0);
        data_.clear();
        data_.reserve(size + 1 + kSlackBytes);
        Reach(1 + kSlackBytes);
        size_ = size;
        // The 14th pixel's two bits beyond the header: the name's first byte, or with an
        // empty name the data's.
        for (std::size_t i = 0; i < first.size(); ++i) ByteAt(i) |= first[i];
    }

    /// Appends `count` bits at bit `pos`; the bits past `count` in the last word are 0.
    void Append(std::int64_t pos, const std::uint64_t* bits, std::size_t count) {
        const auto dataStart = static_cast<std::int64_t>(8 * nameEnd_);
        if (pos >= dataStart) {
            const std::size_t words = (count + 63) / 64;
            Reach(static_cast<std::size_t>((pos - dataStart) >> 3) + 8 * words + 8);
            AppendBits(data_.data(), pos - dataStart, bits, words);
            return;
        }
        const std::int64_t end = pos + static_cast<std::int64_t>(count);
        if (end > dataStart) Reach(static_cast<std::size_t>((end - dataStart) >> 3) + 1);
        for (std::size_t i = 0; i < count; ++i) {  // the few pixels that hold the name
            const auto bit = static_cast<std::uint8_t>((bits[i / 64] >> (i % 64)) & 1u);
            const std::int64_t at = pos + static_cast<std::int64_t>(i);
            ByteAt(static_cast<std::size_t>(at >> 3)) |= static_cast<std::uint8_t>(bit << (at & 7));
        }
    }

    void Finish(ExtractResult& result) {
        result.name.assign(head_.begin() + kPayloadHeaderBytes,
                           head_.begin() + static_cast<std::ptrdiff_t>(nameEnd_));
        data_.resize(size_);
        result.data = std::move(data_);
    }

  private:
    // The data buffer is zeroed a little at a time, just ahead of the bits that go into it,
    // so that the zeros and the bits meet in the cache and not twice in memory.
    static constexpr std::size_t kZeroAhead = 256 * 1024;

    /// Makes the data buffer's first `bytes` bytes (as far as it goes) valid.
    void Reach(std::size_t bytes) {
        if (data_.size() >= bytes) return;
        data_.resize(std::min(data_.capacity(), std::max(bytes, data_.size() + kZeroAhead)));
    }

    std::uint8_t& ByteAt(std::size_t byte) {
        return byte < nameEnd_ ? head_[byte] : data_[byte - nameEnd_];
    }

    std::vector<std::uint8_t> head_;
    std::vector<std::uint8_t> data_;
    std::size_t nameEnd_ = 0;
    std::size_t size_ = 0;
};

// The pixels of a row the walk visits: all, or those left and right of the key pixel.
template <typename Fn>
void ForEachSegment(std::int32_t y, std::int32_t width, KeyPixel key, Fn&& fn) {
    if (y == key.KeyY && key.KeyX >= 0 && key.KeyX < width) {
        if (key.KeyX > 0) fn(0, key.KeyX);
        if (key.KeyX + 1 < width) fn(key.KeyX + 1, width);
    } else {
        fn(0, width);
    }
}

// Words for the bit string of one row segment, with slack for the 64-bit accesses.
std::size_t SegmentWords(std::int32_t width) {
    return static_cast<std::size_t>(3 * static_cast<std::int64_t>(width) / 64) + 2 +
           kSlackBytes / 8;
}

// A segment's bit string with a spare word before it, which the exchange of whole blocks
// reads (and does not use) for the first block.
class SegmentBits {
  public:
    explicit SegmentBits(std::int32_t width) : words_(SegmentWords(width) + 1, 0) {}
    std::uint64_t* data() { return words_.data() + 1; }

  private:
    std::vector<std::uint64_t> words_;
};

// 48 bits of a bit string from bit k on; k is a multiple of 48.
std::uint64_t Bits48(const std::uint64_t* words, std::size_t k) {
    const std::size_t shift = k & 63;
    std::uint64_t v = words[k >> 6] >> shift;
    if (shift > 16) v |= words[(k >> 6) + 1] << (64 - shift);
    return v & 0xFFFF'FFFF'FFFFu;
}

// The walk reads the pixel rows once, front to back; asking for them a little ahead keeps it
// from waiting on memory.
void Prefetch(const std::uint8_t* p) {
    __builtin_prefetch(p);
}

// How far ahead of the pixels the fused rounds ask for memory: their multiplies leave too few
// loads in flight for the processor to find the next lines by itself.
[[maybe_unused]] constexpr std::size_t kAhead = 4096;  // used by the x86-64 paths only

// ORs 48 bits into a bit string at bit k, a multiple of 16.
void Put48(std::uint64_t* out, std::size_t k, std::uint64_t bits) {
    const std::size_t shift = k & 63;
    out[k >> 6] |= bits << shift;
    if (shift > 16) out[(k >> 6) + 1] |= bits >> (64 - shift);
}

// A 24-bit pixel stores blue, green, red, while its draws come red, green, blue: bit k of a
// segment's bit string belongs to byte k + 2, k or k - 2 of the segment's pixels as k mod 3 is
// 0, 1 or 2, and the same exchange turns the bytes' bits back into draw order. Block t of a
// string is its bits 64t to 64t + 63; as 64 = 1 mod 3, bit j of block t has k mod 3 equal to
// (t + j) mod 3.
struct ExchangeMasks {
    std::uint64_t role[3];  // the bits j of a block with k mod 3 = 0, 1, 2
};

constexpr std::array<ExchangeMasks, 3> kExchangeMasks = [] {
    std::array<ExchangeMasks, 3> masks{};
    for (std::size_t t = 0; t < 3; ++t) {
        for (std::size_t j = 0; j < 64; ++j) masks[t].role[(t + j) % 3] |= std::uint64_t{1} << j;
    }
    return masks;
}();

// A block with red and blue exchanged, from the block and its neighbours; `m` is the table
// for the block's index mod 3. (Block 0 takes nothing from the block before it.)
inline std::uint64_t ExchangeBlock(std::uint64_t before, std::uint64_t block, std::uint64_t after,
                                   const ExchangeMasks& m) {
    return ((block >> 2 | after << 62) & m.role[0]) | (block & m.role[1]) |
           ((block << 2 | before >> 62) & m.role[2]);
}

// Exchanges blocks `from` to 3 * rounds - 1 of `in` into `out`; `from` is a multiple of 3, and
// in[from - 1] and in[3 * rounds] must be readable.
void ExchangeRounds(const std::uint64_t* in, std::size_t rounds,
                                     std::uint64_t* out, std::size_t from = 0) {
    for (std::size_t t = from; t < 3 * rounds; t += 3) {
        out[t] = ExchangeBlock(in[t - 1], in[t], in[t + 1], kExchangeMasks[0]);
        out[t + 1] = ExchangeBlock(in[t], in[t + 1], in[t + 2], kExchangeMasks[1]);
        out[t + 2] = ExchangeBlock(in[t + 1], in[t + 2], in[t + 3], kExchangeMasks[2]);
    }
}

// A segment's payload bits in byte order, block by block: the bit string from payload bit
// `pos` on, exchanged; 0 past the payload.
class PayloadBlocks {
  public:
    PayloadBlocks(std::span<const std::uint8_t> payload, std::int64_t pos)
        : payload_(payload), pos_(pos), block_(PayloadWord(payload, pos)) {}

    /// Whether the next block and all after it are 0: each takes the bits from two before
    /// its start to two past its end.
    bool Over() const {
        return pos_ + 64 * static_cast<std::int64_t>(t_) - 2 >=
               8 * static_cast<std::int64_t>(payload_.size());
    }

    std::uint64_t Next() {
        const std::uint64_t after =
            PayloadWord(payload_, pos_ + 64 * static_cast<std::int64_t>(t_ + 1));
        const std::uint64_t exchanged =
            ExchangeBlock(before_, block_, after, kExchangeMasks[t_ % 3]);
        before_ = block_;
        block_ = after;
        ++t_;
        return exchanged;
    }

  private:
    std::span<const std::uint8_t> payload_;
    std::int64_t pos_;
    std::size_t t_ = 0;
    std::uint64_t before_ = 0;
    std::uint64_t block_;
};

// The fused rounds: 64 pixels (192 channel bytes) a round, with 192 generator lanes laid out
// in byte order, lane i drawing the bit that byte i takes. A round's draws then come out as
// three 64-bit blocks in byte order, with no exchange, and the multiplies overlap the memory
// traffic of the same loop. Only the payload's bits are exchanged, a block at a time.

// Lane i starts at the state draw i + 2 - 2 (i mod 3) is taken from: s -> mul s + add.
struct LaneJumps {
    alignas(64) std::array<std::uint32_t, 192> mul;
    alignas(64) std::array<std::uint32_t, 192> add;
    std::uint32_t roundMul;  // 192 steps
    std::uint32_t roundAdd;
};

constexpr LaneJumps kLanes = [] {
    LaneJumps jumps{};
    std::array<std::uint32_t, 193> mul{}, add{};  // after d steps
    mul[0] = 1;
    for (std::size_t d = 1; d < mul.size(); ++d) {
        mul[d] = mul[d - 1] * Generator::kMultiplier;
        add[d] = add[d - 1] * Generator::kMultiplier + 1u;
    }
    for (std::size_t i = 0; i < 192; ++i) {
        const std::size_t steps = i + 2 - 2 * (i % 3) + 1;
        jumps.mul[i] = mul[steps];
        jumps.add[i] = add[steps];
    }
    jumps.roundMul = mul[192];
    jumps.roundAdd = add[192];
    return jumps;
}();

constexpr std::size_t kRoundPixels = 64;

// The fused rounds in plain C++: a round's draws one byte (0 or 1) a channel byte, which
// compilers for vector machines without the paths below (WebAssembly's among them) can turn
// into their own vectors.
class ByteOrderDrawsPortable {
  public:
    explicit ByteOrderDrawsPortable(std::uint32_t state) {
        for (std::size_t i = 0; i < lanes_.size(); ++i) {
            lanes_[i] = state * kLanes.mul[i] + kLanes.add[i];
        }
    }

    void Next(std::array<std::uint8_t, 3 * kRoundPixels>& draws) {
        for (std::size_t i = 0; i < lanes_.size(); ++i) {
            draws[i] = static_cast<std::uint8_t>(lanes_[i] >> 31);
            lanes_[i] = lanes_[i] * kLanes.roundMul + kLanes.roundAdd;
        }
    }

  private:
    std::array<std::uint32_t, 3 * kRoundPixels> lanes_;
};

std::size_t EmbedRoundsPortable(std::uint8_t* p, std::size_t n, Generator& generator,
                                PayloadBlocks& payload) {
    const std::size_t rounds = n / kRoundPixels;
    if (rounds == 0) return 0;
    ByteOrderDrawsPortable draws(generator.KeySeed);
    std::array<std::uint8_t, 3 * kRoundPixels> d;
    for (std::size_t r = 0; r < rounds; ++r, p += 3 * kRoundPixels) {
        draws.Next(d);
        const bool withPayload = !payload.Over();
        for (std::size_t w = 0; w < 3; ++w) {
            const std::uint64_t block = withPayload ? payload.Next() : 0;
            for (std::size_t k = 0; k < 8; ++k) {
                std::uint8_t* q = p + 64 * w + 8 * k;
                const std::uint64_t bits = Load64(d.data() + 64 * w + 8 * k) ^
                                           kSpread[(block >> (8 * k)) & 0xFF];
                Store64(q, (Load64(q) & 0xFEFE'FEFE'FEFE'FEFEu) | bits);
            }
        }
    }
    generator.KeySeed = JumpAhead(generator.KeySeed, 3 * kRoundPixels * rounds);
    return rounds * kRoundPixels;
}

std::size_t ReadRoundsPortable(const std::uint8_t* p, std::size_t n, Generator& generator,
                               std::uint64_t* out, std::uint64_t* scratch) {
    const std::size_t rounds = n / kRoundPixels;
    if (rounds == 0) return 0;
    ByteOrderDrawsPortable draws(generator.KeySeed);
    std::array<std::uint8_t, 3 * kRoundPixels> d;
    for (std::size_t r = 0; r < rounds; ++r, p += 3 * kRoundPixels) {
        draws.Next(d);
        for (std::size_t w = 0; w < 3; ++w) {
            std::uint64_t block = 0;
            for (std::size_t k = 0; k < 8; ++k) {
                // Eight lowest bits into one byte: the multiply moves byte i's bit to bit
                // 56 + i.
                const std::uint64_t bytes =
                    (Load64(p + 64 * w + 8 * k) ^ Load64(d.data() + 64 * w + 8 * k)) &
                    0x0101'0101'0101'0101u;
                block |= (bytes * 0x0102'0408'1020'4080u >> 56) << (8 * k);
            }
            scratch[3 * r + w] = block;
        }
    }
    scratch[3 * rounds] = 0;
    ExchangeRounds(scratch, rounds, out);
    generator.KeySeed = JumpAhead(generator.KeySeed, 3 * kRoundPixels * rounds);
    return rounds * kRoundPixels;
}

#if defined(__x86_64__)
#define PIXELHORT_AVX2 __attribute__((target("avx2")))
#define PIXELHORT_AVX512 __attribute__((target("avx512f,avx512bw,avx512dq")))

// The lowest bits of 32 bytes.
PIXELHORT_AVX2 std::uint64_t LowBits32(const std::uint8_t* q) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_slli_epi16(v, 7)));
}

// The lowest bits of 24-bit pixels, 32 pixels (96 bytes) at a time; gives the pixels done.
PIXELHORT_AVX2 std::size_t ReadBgr24Avx2(const std::uint8_t* p, std::size_t n,
                                         std::uint64_t* out) {
    std::size_t j = 0;
    for (; j + 32 <= n; j += 32) {
        const std::uint8_t* q = p + 3 * j;
        Prefetch(q + 1024);
        const std::uint64_t a = LowBits32(q), b = LowBits32(q + 32), c = LowBits32(q + 64);
        Put48(out, 3 * j, SwapRedBlue((a | b << 32) & 0xFFFF'FFFF'FFFFu));
        Put48(out, 3 * j + 48, SwapRedBlue(b >> 16 | c << 16));
    }
    return j;
}

// The draws of a round with AVX2: 24 vectors of eight lanes, a lane's sign bit its draw.
// Signed packing keeps the signs and turns four vectors into 32 bytes, one a channel byte;
// PACKSSDW and PACKSSWB work within 128-bit halves, so lane k of vector 4h + q draws for byte
// 32h + 4q + 16 (k / 4) + k mod 4 of the round.
constexpr LaneJumps kPackedLanes = [] {
    LaneJumps jumps{};
    for (std::size_t j = 0; j < 3 * kRoundPixels; ++j) {
        const std::size_t h = j / 32, i = j % 32;
        const std::size_t at = 8 * (4 * h + (i % 16) / 4) + 4 * (i / 16) + i % 4;
        jumps.mul[at] = kLanes.mul[j];
        jumps.add[at] = kLanes.add[j];
    }
    jumps.roundMul = kLanes.roundMul;
    jumps.roundAdd = kLanes.roundAdd;
    return jumps;
}();

class ByteOrderDrawsAvx2 {
  public:
    PIXELHORT_AVX2 explicit ByteOrderDrawsAvx2(std::uint32_t state) {
        const __m256i s = _mm256_set1_epi32(static_cast<int>(state));
        for (std::size_t q = 0; q < 24; ++q) {
            const __m256i mul = _mm256_load_si256(
                reinterpret_cast<const __m256i*>(kPackedLanes.mul.data() + 8 * q));
            const __m256i add = _mm256_load_si256(
                reinterpret_cast<const __m256i*>(kPackedLanes.add.data() + 8 * q));
            v_[q] = _mm256_add_epi32(_mm256_mullo_epi32(s, mul), add);
        }
        mul_ = _mm256_set1_epi32(static_cast<int>(kLanes.roundMul));
        add_ = _mm256_set1_epi32(static_cast<int>(kLanes.roundAdd));
    }

    /// The next round's draws as the sign bits of six times 32 bytes, in byte order.
    PIXELHORT_AVX2 void Next(__m256i (&signs)[6]) {
#pragma GCC unroll 6
        for (std::size_t h = 0; h < 6; ++h) {
            const __m256i* v = v_ + 4 * h;
            signs[h] = _mm256_packs_epi16(_mm256_packs_epi32(v[0], v[1]),
                                          _mm256_packs_epi32(v[2], v[3]));
        }
#pragma GCC unroll 24
        for (__m256i& v : v_) v = _mm256_add_epi32(_mm256_mullo_epi32(v, mul_), add_);
    }

  private:
    __m256i v_[24];
    __m256i mul_;
    __m256i add_;
};

// The same with AVX-512: twelve vectors of sixteen lanes.
class ByteOrderDrawsAvx512 {
  public:
    PIXELHORT_AVX512 explicit ByteOrderDrawsAvx512(std::uint32_t state) {
        const __m512i s = _mm512_set1_epi32(static_cast<int>(state));
        for (std::size_t q = 0; q < 12; ++q) {
            const __m512i mul = _mm512_load_si512(kLanes.mul.data() + 16 * q);
            const __m512i add = _mm512_load_si512(kLanes.add.data() + 16 * q);
            v_[q] = _mm512_add_epi32(_mm512_mullo_epi32(s, mul), add);
        }
        mul_ = _mm512_set1_epi32(static_cast<int>(kLanes.roundMul));
        add_ = _mm512_set1_epi32(static_cast<int>(kLanes.roundAdd));
    }

    PIXELHORT_AVX512 void Next(__mmask64 (&blocks)[3]) {
#pragma GCC unroll 24
        for (std::size_t w = 0; w < 3; ++w) {
            // The sign bits by comparison, which leaves the multiplier's port free where
            // VPMOVD2M would share it.
            const __m512i* v = v_ + 4 * w;
            const __m512i zero = _mm512_setzero_si512();
            blocks[w] = _mm512_kunpackd(_mm512_kunpackw(_mm512_cmplt_epi32_mask(v[3], zero),
                                                        _mm512_cmplt_epi32_mask(v[2], zero)),
                                        _mm512_kunpackw(_mm512_cmplt_epi32_mask(v[1], zero),
                                                        _mm512_cmplt_epi32_mask(v[0], zero)));
        }
#pragma GCC unroll 24
        for (__m512i& v : v_) v = _mm512_add_epi32(_mm512_mullo_epi32(v, mul_), add_);
    }

  private:
    __m512i v_[12];
    __m512i mul_;
    __m512i add_;
};

// Byte i of the result is all ones where bit i of m is set, else 0.
PIXELHORT_AVX2 inline __m256i BitsToBytes(std::uint32_t m) {
    const __m256i select = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1,  //
                                            2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3);
    const __m256i bit = _mm256_set1_epi64x(static_cast<long long>(0x8040'2010'0804'0201u));
    const __m256i spread = _mm256_shuffle_epi8(_mm256_set1_epi32(static_cast<int>(m)), select);
    return _mm256_cmpeq_epi8(_mm256_and_si256(spread, bit), bit);
}

// ExchangeRounds with vectors: block t of the output from blocks t - 1, t and t + 1 read as
// three overlapping vectors, twelve (AVX2) or 24 (AVX-512) blocks a step so that each
// vector's blocks have fixed places mod 3.
PIXELHORT_AVX2 void ExchangeRoundsAvx2(const std::uint64_t* in, std::size_t rounds,
                                       std::uint64_t* out) {
    __m256i m[3][3];
    for (std::size_t v = 0; v < 3; ++v) {
        for (int role = 0; role < 3; ++role) {
            alignas(32) std::uint64_t lanes[4];
            for (std::size_t i = 0; i < 4; ++i) lanes[i] = kExchangeMasks[(4 * v + i) % 3].role[role];
            m[v][role] = _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes));
        }
    }
    std::size_t t = 0;
    for (; t + 12 <= 3 * rounds; t += 12) {
#pragma GCC unroll 3
        for (std::size_t v = 0; v < 3; ++v) {
            const std::uint64_t* p = in + t + 4 * v;
            const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
            const __m256i after = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
            const __m256i before = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p - 1));
            const __m256i up =
                _mm256_or_si256(_mm256_srli_epi64(block, 2), _mm256_slli_epi64(after, 62));
            const __m256i down =
                _mm256_or_si256(_mm256_slli_epi64(block, 2), _mm256_srli_epi64(before, 62));
            const __m256i x = _mm256_or_si256(
                _mm256_or_si256(_mm256_and_si256(up, m[v][0]), _mm256_and_si256(block, m[v][1])),
                _mm256_and_si256(down, m[v][2]));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + t + 4 * v), x);
        }
    }
    ExchangeRounds(in, rounds, out, t);
}

PIXELHORT_AVX512 void ExchangeRoundsAvx512(const std::uint64_t* in, std::size_t rounds,
                                           std::uint64_t* out) {
    __m512i m[3][3];
#pragma GCC unroll 3
    for (std::size_t v = 0; v < 3; ++v) {
        for (int role = 0; role < 3; ++role) {
            alignas(64) std::uint64_t lanes[8];
            for (std::size_t i = 0; i < 8; ++i) lanes[i] = kExchangeMasks[(8 * v + i) % 3].role[role];
            m[v][role] = _mm512_load_si512(lanes);
        }
    }
    // (The zero-masking shifts: gcc 12 warns about the others' undefined upper parts.)
    constexpr __mmask8 kAll = 0xFF;
    std::size_t t = 0;
    for (; t + 24 <= 3 * rounds; t += 24) {
#pragma GCC unroll 3
        for (std::size_t v = 0; v < 3; ++v) {
            const std::uint64_t* p = in + t + 8 * v;
            const __m512i block = _mm512_loadu_si512(p);
            const __m512i up = _mm512_or_si512(_mm512_maskz_srli_epi64(kAll, block, 2),
                                               _mm512_maskz_slli_epi64(kAll, _mm512_loadu_si512(p + 1), 62));
            const __m512i down = _mm512_or_si512(
                _mm512_maskz_slli_epi64(kAll, block, 2), _mm512_maskz_srli_epi64(kAll, _mm512_loadu_si512(p - 1), 62));
            // (up & m0) | (block & m1) | (down & m2), the masks being disjoint: 0xE4 is
            // "c ? a : b".
            const __m512i x = _mm512_ternarylogic_epi64(up, block, m[v][0], 0xE4);
            _mm512_storeu_si512(out + t + 8 * v,
                                _mm512_ternarylogic_epi64(down, x, m[v][2], 0xE4));
        }
    }
    ExchangeRounds(in, rounds, out, t);
}

// EmbedRounds (below) with AVX2 and with AVX-512.
PIXELHORT_AVX2 std::size_t EmbedRoundsAvx2(std::uint8_t* p, std::size_t n, Generator& generator,
                                           PayloadBlocks& payload) {
    const std::size_t rounds = n / kRoundPixels;
    if (rounds == 0) return 0;
    ByteOrderDrawsAvx2 draws(generator.KeySeed);
    const __m256i keep = _mm256_set1_epi8(-2);
    const __m256i one = _mm256_set1_epi8(1);
    for (std::size_t r = 0; r < rounds; ++r, p += 3 * kRoundPixels) {
        __m256i signs[6];
        draws.Next(signs);
        if (!payload.Over()) {
            for (std::size_t w = 0; w < 3; ++w) {
                const std::uint64_t block = payload.Next();
                signs[2 * w] = _mm256_xor_si256(signs[2 * w],
                                                BitsToBytes(static_cast<std::uint32_t>(block)));
                signs[2 * w + 1] = _mm256_xor_si256(
                    signs[2 * w + 1], BitsToBytes(static_cast<std::uint32_t>(block >> 32)));
            }
        }
#pragma GCC unroll 6
        for (std::size_t h = 0; h < 6; ++h) {
            auto* q = reinterpret_cast<__m256i*>(p + 32 * h);
            if (h % 2 == 0) Prefetch(p + 32 * h + kAhead);
            const __m256i v = _mm256_loadu_si256(q);
            _mm256_storeu_si256(q, _mm256_blendv_epi8(_mm256_and_si256(v, keep),
                                                      _mm256_or_si256(v, one), signs[h]));
        }
    }
    generator.KeySeed = JumpAhead(generator.KeySeed, 3 * kRoundPixels * rounds);
    return rounds * kRoundPixels;
}

PIXELHORT_AVX512 std::size_t EmbedRoundsAvx512(std::uint8_t* p, std::size_t n,
                                               Generator& generator, PayloadBlocks& payload) {
    const std::size_t rounds = n / kRoundPixels;
    if (rounds == 0) return 0;
    ByteOrderDrawsAvx512 draws(generator.KeySeed);
    const __m512i keep = _mm512_set1_epi8(-2);
    const __m512i one = _mm512_set1_epi8(1);
    for (std::size_t r = 0; r < rounds; ++r, p += 3 * kRoundPixels) {
        __mmask64 m[3];
        draws.Next(m);
        if (!payload.Over()) {
#pragma GCC unroll 24
            for (__mmask64& block : m) block = _kxor_mask64(block, payload.Next());
        }
#pragma GCC unroll 24
        for (std::size_t w = 0; w < 3; ++w) {
            Prefetch(p + 64 * w + kAhead);
            const __m512i v = _mm512_loadu_si512(p + 64 * w);
            _mm512_storeu_si512(p + 64 * w, _mm512_mask_blend_epi8(m[w], _mm512_and_si512(v, keep),
                                                                   _mm512_or_si512(v, one)));
        }
    }
    generator.KeySeed = JumpAhead(generator.KeySeed, 3 * kRoundPixels * rounds);
    return rounds * kRoundPixels;
}

// ReadRounds (below) with AVX2 and with AVX-512.
PIXELHORT_AVX2 std::size_t ReadRoundsAvx2(const std::uint8_t* p, std::size_t n,
                                          Generator& generator, std::uint64_t* out,
                                          std::uint64_t* scratch) {
    const std::size_t rounds = n / kRoundPixels;
    if (rounds == 0) return 0;
    ByteOrderDrawsAvx2 draws(generator.KeySeed);
    for (std::size_t r = 0; r < rounds; ++r, p += 3 * kRoundPixels) {
        __m256i signs[6];
        draws.Next(signs);
        std::uint64_t bits[6];
#pragma GCC unroll 6
        for (std::size_t h = 0; h < 6; ++h) {
            if (h % 2 == 0) Prefetch(p + 32 * h + kAhead);
            // Each byte's lowest bit moved to its top, against the draw's sign.
            const __m256i v = _mm256_slli_epi16(
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * h)), 7);
            bits[h] = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_xor_si256(v, signs[h])));
        }
        for (std::size_t w = 0; w < 3; ++w) scratch[3 * r + w] = bits[2 * w] | bits[2 * w + 1] << 32;
    }
    scratch[3 * rounds] = 0;
    ExchangeRoundsAvx2(scratch, rounds, out);
    generator.KeySeed = JumpAhead(generator.KeySeed, 3 * kRoundPixels * rounds);
    return rounds * kRoundPixels;
}

PIXELHORT_AVX512 std::size_t ReadRoundsAvx512(const std::uint8_t* p, std::size_t n,
                                              Generator& generator, std::uint64_t* out,
                                              std::uint64_t* scratch) {
    const std::size_t rounds = n / kRoundPixels;
    if (rounds == 0) return 0;
    ByteOrderDrawsAvx512 draws(generator.KeySeed);
    const __m512i one = _mm512_set1_epi8(1);
    for (std::size_t r = 0; r < rounds; ++r, p += 3 * kRoundPixels) {
        __mmask64 m[3];
        draws.Next(m);
#pragma GCC unroll 24
        for (std::size_t w = 0; w < 3; ++w) {
            Prefetch(p + 64 * w + kAhead);
            const __m512i v = _mm512_loadu_si512(p + 64 * w);
            scratch[3 * r + w] = _kxor_mask64(_mm512_test_epi8_mask(v, one), m[w]);
        }
    }
    scratch[3 * rounds] = 0;
    ExchangeRoundsAvx512(scratch, rounds, out);
    generator.KeySeed = JumpAhead(generator.KeySeed, 3 * kRoundPixels * rounds);
    return rounds * kRoundPixels;
}
#endif

// Embeds whole rounds of 24-bit pixels on the fastest path: their lowest bits take the draws,
// XOR-ed with the payload's blocks until those are over. Returns the pixels done and
// advances the generator past their draws.
std::size_t EmbedRounds(std::uint8_t* p, std::size_t n, Generator& generator,
                        PayloadBlocks& payload) {
#if defined(__x86_64__)
    if (ActiveSimdPath() >= SimdPath::Avx512) return EmbedRoundsAvx512(p, n, generator, payload);
    if (ActiveSimdPath() >= SimdPath::Avx2) return EmbedRoundsAvx2(p, n, generator, payload);
#endif
    return EmbedRoundsPortable(p, n, generator, payload);
}

// Reads whole rounds of 24-bit pixels, unmasked by their draws, into `out` in draw order;
// returns the pixels done and advances the generator past their draws. `scratch` takes the
// bits in byte order: it must hold a word before them and one past them.
std::size_t ReadRounds(const std::uint8_t* p, std::size_t n, Generator& generator,
                       std::uint64_t* out, std::uint64_t* scratch) {
#if defined(__x86_64__)
    if (ActiveSimdPath() >= SimdPath::Avx512) return ReadRoundsAvx512(p, n, generator, out, scratch);
    if (ActiveSimdPath() >= SimdPath::Avx2) return ReadRoundsAvx2(p, n, generator, out, scratch);
#endif
    return ReadRoundsPortable(p, n, generator, out, scratch);
}

bool IsBgr24(const std::optional<ByteChannels>& channels) {
    return channels && channels->bytesPerPixel == 3 && channels->red == 2 && channels->blue == 0;
}

// Writes a segment's bits (red, green, blue per pixel) into n pixels from column x0.
// `words` must be readable from the word before it to two words past the bits.
void WriteSegment(Bitmap& picture, std::int32_t y, std::int32_t x0, std::size_t n,
                  const std::optional<ByteChannels>& channels, const std::uint64_t* words) {
    std::size_t j = 0;
    if (IsBgr24(channels)) {
        std::uint8_t* p = picture.Row(y) + 3 * static_cast<std::size_t>(x0);
        // 16 pixels at a time: 48 bits into 48 bytes.
        for (; j + 16 <= n; j += 16) {
            const std::uint64_t m = SwapRedBlue(Bits48(words, 3 * j));
            std::uint8_t* q = p + 3 * j;
            Prefetch(q + 1024);
            for (int k = 0; k < 6; ++k, q += 8) {
                Store64(q, (Load64(q) & 0xFEFE'FEFE'FEFE'FEFEu) | kSpread[(m >> (8 * k)) & 0xFF]);
            }
        }
    }
    if (channels) {
        const auto step = static_cast<std::size_t>(channels->bytesPerPixel);
        std::uint8_t* p = picture.Row(y) + step * (static_cast<std::size_t>(x0) + j);
        for (; j < n; ++j, p += step) {
            const unsigned m = PixelBits(words, j);
            p[channels->red] = static_cast<std::uint8_t>((p[channels->red] & 0xFEu) | (m & 1u));
            p[channels->green] =
                static_cast<std::uint8_t>((p[channels->green] & 0xFEu) | (m >> 1 & 1u));
            p[channels->blue] = static_cast<std::uint8_t>((p[channels->blue] & 0xFEu) | (m >> 2));
        }
        return;
    }
    for (; j < n; ++j) {
        const auto x = static_cast<std::int32_t>(x0 + static_cast<std::int32_t>(j));
        const Color c = picture.Pixel(x, y);
        const unsigned m = PixelBits(words, j);
        picture.SetPixel(
            x, y,
            MakeColor((RedOf(c) & 0xFEu) | (m & 1u), (GreenOf(c) & 0xFEu) | (m >> 1 & 1u),
                      (BlueOf(c) & 0xFEu) | (m >> 2)));
    }
}

// Reads the lowest bits of n pixels from column x0 into `out` (red, green, blue per pixel);
// `out` must be zero.
void ReadSegment(const Bitmap& picture, std::int32_t y, std::int32_t x0, std::size_t n,
                 const std::optional<ByteChannels>& channels, std::uint64_t* out) {
    std::size_t j = 0;
    auto put = [&](std::size_t pixel, unsigned m) {
        const std::size_t k = 3 * pixel;
        out[k >> 6] |= std::uint64_t{m} << (k & 63);
        if ((k & 63) > 61) out[(k >> 6) + 1] |= std::uint64_t{m} >> (64 - (k & 63));
    };
    if (IsBgr24(channels)) {
        const std::uint8_t* p = picture.Row(y) + 3 * static_cast<std::size_t>(x0);
#if defined(__x86_64__)
        if (ActiveSimdPath() >= SimdPath::Avx2) j = ReadBgr24Avx2(p, n, out);
#endif
        for (; j + 16 <= n; j += 16) Put48(out, 3 * j, SwapRedBlue(GatherLowBits48(p + 3 * j)));
    }
    if (channels) {
        const auto step = static_cast<std::size_t>(channels->bytesPerPixel);
        const std::uint8_t* p = picture.Row(y) + step * (static_cast<std::size_t>(x0) + j);
        for (; j < n; ++j, p += step) {
            put(j, (p[channels->red] & 1u) | (p[channels->green] & 1u) << 1 |
                       (p[channels->blue] & 1u) << 2);
        }
        return;
    }
    for (; j < n; ++j) {
        const Color c =
            picture.Pixel(static_cast<std::int32_t>(x0 + static_cast<std::int32_t>(j)), y);
        put(j, (RedOf(c) & 1u) | (GreenOf(c) & 1u) << 1 | (BlueOf(c) & 1u) << 2);
    }
}

// The rows of a bottom-up picture run backwards in memory, where the walk's look-ahead does
// not reach: ask for the start of the next row before the current one is walked.
void PrefetchRowStart(const Bitmap& picture, std::int32_t row) {
#if defined(__x86_64__)
    if (row >= picture.Height() || picture.Order() != RowOrder::BottomUp) return;
    const std::uint8_t* p = picture.Row(row);
    const std::size_t bytes = std::min<std::size_t>(picture.Stride(), kAhead);
    for (std::size_t at = 0; at < bytes; at += 64) Prefetch(p + at);
#else
    (void)picture;
    (void)row;
#endif
}

void Notify(const RowCallback& onRow, std::int32_t y) {
    if (onRow) onRow(y);
}

}  // namespace

namespace {

// Embeds into the rows of `picture`, which are display rows firstRow on of the whole carrier;
// `b` is the payload bit for the first pixel's red channel.
void EmbedRange(Bitmap& picture, std::int32_t firstRow, KeyPixel key, Generator& generator,
                std::int64_t b, std::span<const std::uint8_t> payload, const RowCallback& onRow) {
    const std::int32_t width = picture.Width();
    const auto payloadBits = static_cast<std::int64_t>(payload.size()) * 8;
    const std::optional<ByteChannels> channels = picture.WholeByteChannels();
    SegmentBits bits(width);
    std::uint64_t* draws = bits.data();

    for (std::int32_t row = 0; row < picture.Height(); ++row) {
        const std::int32_t y = firstRow + row;
        Notify(onRow, y);
        PrefetchRowStart(picture, row + 1);
        ForEachSegment(y, width, key, [&](std::int32_t x0, std::int32_t x1) {
            auto n = static_cast<std::size_t>(x1 - x0);
            // Whole rounds draw and write in one pass.
            if (IsBgr24(channels)) {
                std::uint8_t* p = picture.Row(row) + 3 * static_cast<std::size_t>(x0);
                PayloadBlocks blocks(payload, b);
                const std::size_t done = EmbedRounds(p, n, generator, blocks);
                x0 += static_cast<std::int32_t>(done);
                n -= done;
                b += static_cast<std::int64_t>(3 * done);
            }
            const std::size_t count = 3 * n;
            DrawBits(generator, count, draws);
            // Payload bits masked by the draws; past the payload the bits are 0, so the
            // pixels get bare draws.
            for (std::size_t w = 0; b < payloadBits && w < (count + 63) / 64; ++w) {
                draws[w] ^= PayloadWord(payload, b + static_cast<std::int64_t>(64 * w));
            }
            b += static_cast<std::int64_t>(count);
            WriteSegment(picture, row, x0, n, channels, draws);
        });
    }
    // Writing the key pixel back unchanged is a pixel write too.
    if (!picture.Empty()) picture.MarkChanged();
}

}  // namespace

void EmbedPayload(Bitmap& carrier, KeyPixel key, Generator& generator,
                  std::span<const std::uint8_t> payload, const RowCallback& onRow) {
    EmbedRange(carrier, 0, key, generator, 0, payload, onRow);
}

std::int64_t PixelsBeforeRow(std::int32_t width, std::int32_t y, KeyPixel key) {
    const std::int64_t pixels = static_cast<std::int64_t>(width) * y;
    const bool keyBefore = key.KeyX >= 0 && key.KeyX < width && key.KeyY >= 0 && key.KeyY < y;
    return keyBefore ? pixels - 1 : pixels;
}

void EmbedPayloadRows(Bitmap& band, std::int32_t firstRow, KeyPixel key, std::uint32_t seed,
                      std::span<const std::uint8_t> payload) {
    const std::int64_t before = 3 * PixelsBeforeRow(band.Width(), firstRow, key);
    Generator generator(JumpAhead(seed, static_cast<std::uint64_t>(before)));
    EmbedRange(band, firstRow, key, generator, before, payload, {});
}

struct PayloadExtractor::State {
    State(std::int32_t w, std::int32_t h, KeyPixel k, std::uint32_t seed)
        : width(w), height(h), key(k), generator(seed), draws(w), got(w), scratch(w) {}

    void ReadSegment(const Bitmap& band, std::int32_t row, std::int32_t x0, std::int32_t x1);

    std::int32_t width;
    std::int32_t height;
    KeyPixel key;
    Generator generator;
    PayloadSink sink;
    std::int64_t b = 0;  // bits read so far
    std::int64_t wanted = kHeaderBits;
    std::optional<PayloadHeader> header;
    bool refused = false;
    std::int32_t nextRow = 0;
    SegmentBits draws;
    SegmentBits got;
    SegmentBits scratch;
};

void PayloadExtractor::State::ReadSegment(const Bitmap& band, std::int32_t row, std::int32_t x0,
                                          std::int32_t x1) {
    // Until the header is in, a pixel at a time: the check comes after the 14th.
    for (; !header && x0 < x1; ++x0) {
        const Color c = band.Pixel(x0, row);
        unsigned m = (RedOf(c) & 1u) ^ static_cast<unsigned>(generator.NextRandomBit());
        m |= ((GreenOf(c) & 1u) ^ static_cast<unsigned>(generator.NextRandomBit())) << 1;
        m |= ((BlueOf(c) & 1u) ^ static_cast<unsigned>(generator.NextRandomBit())) << 2;
        sink.PutHeaderBits(b, m);
        b += 3;
        if (b < kHeaderBits) continue;
        header = CheckPayloadHeader(sink.Header(), width, height);
        if (!header) {
            refused = true;
            return;
        }
        sink.Open(header->n, static_cast<std::size_t>(header->size));
        wanted = 8 * static_cast<std::int64_t>(kPayloadHeaderBytes + header->n +
                                               static_cast<std::size_t>(header->size));
    }
    if (!header || b >= wanted || x0 >= x1) return;
    auto n = static_cast<std::size_t>(std::min<std::int64_t>(x1 - x0, (wanted - b + 2) / 3));
    const std::optional<ByteChannels> channels = band.WholeByteChannels();
    if (IsBgr24(channels)) {
        const std::uint8_t* p = band.Row(row) + 3 * static_cast<std::size_t>(x0);
        const std::size_t done = ReadRounds(p, n, generator, got.data(), scratch.data());
        if (done > 0) {
            sink.Append(b, got.data(), 3 * done);
            b += static_cast<std::int64_t>(3 * done);
            x0 += static_cast<std::int32_t>(done);
            n -= done;
        }
    }
    if (n == 0) return;
    const std::size_t count = 3 * n;
    const std::size_t words = (count + 63) / 64;
    std::fill_n(got.data(), words, 0);
    pixelhort::ReadSegment(band, row, x0, n, channels, got.data());
    DrawBits(generator, count, draws.data());
    for (std::size_t w = 0; w < words; ++w) got.data()[w] ^= draws.data()[w];
    sink.Append(b, got.data(), count);
    b += static_cast<std::int64_t>(count);
}

PayloadExtractor::PayloadExtractor(std::int32_t width, std::int32_t height, KeyPixel key,
                                   std::uint32_t seed)
    : state_(std::make_unique<State>(width, height, key, seed)) {}

PayloadExtractor::~PayloadExtractor() = default;

bool PayloadExtractor::WantsRows() const {
    const State& s = *state_;
    return !s.refused && s.nextRow < s.height && (!s.header || s.b < s.wanted);
}

void PayloadExtractor::Read(const Bitmap& band, const RowCallback& onRow) {
    State& s = *state_;
    for (std::int32_t row = 0; row < band.Height() && s.nextRow < s.height && !s.refused; ++row) {
        const std::int32_t y = s.nextRow++;
        Notify(onRow, y);
        if (s.b < s.wanted) PrefetchRowStart(band, row + 1);
        ForEachSegment(y, s.width, s.key,
                       [&](std::int32_t x0, std::int32_t x1) { s.ReadSegment(band, row, x0, x1); });
    }
}

std::int32_t PayloadExtractor::NextRow() const {
    return state_->nextRow;
}

std::uint32_t PayloadExtractor::GeneratorState() const {
    return state_->generator.KeySeed;
}

ExtractResult PayloadExtractor::Finish() {
    State& s = *state_;
    if (!s.header) return {};  // refused, or fewer than 14 pixels besides the key pixel
    ExtractResult result;
    result.found = true;
    result.nameComplete = s.b >= 8 * static_cast<std::int64_t>(kPayloadHeaderBytes + s.header->n);
    s.sink.Finish(result);
    return result;
}

ExtractResult ExtractPayload(const Bitmap& picture, KeyPixel key, Generator& generator,
                             const RowCallback& onRow) {
    PayloadExtractor extractor(picture.Width(), picture.Height(), key, generator.KeySeed);
    extractor.Read(picture, onRow);
    generator.KeySeed = extractor.GeneratorState();
    return extractor.Finish();
}

}  // namespace pixelhort
