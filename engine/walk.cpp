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

// Appends words of bits (a XOR b) to a buffer at bit `pos`; the buffer is 0 from `pos` on.
// Only the first byte is read back: the rest is stored straight, so the stores never wait
// for one another.
void AppendBits(std::uint8_t* buffer, std::int64_t pos, const std::uint64_t* a,
                const std::uint64_t* b, std::size_t words) {
    std::uint8_t* p = buffer + (pos >> 3);
    const auto shift = static_cast<unsigned>(pos & 7);
    std::uint64_t carry = *p;  // the bits below `shift` are already in place
    for (std::size_t w = 0; w < words; ++w, p += 8) {
        const std::uint64_t v = a[w] ^ b[w];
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
        data_.assign(size + 1 + kSlackBytes, 0);
        size_ = size;
        // The 14th pixel's two bits beyond the header: the name's first byte, or with an
        // empty name the data's.
        for (std::size_t i = 0; i < first.size(); ++i) ByteAt(i) |= first[i];
    }

    /// Appends `count` bits (a XOR b) at bit `pos`.
    void Append(std::int64_t pos, const std::uint64_t* a, const std::uint64_t* b,
                std::size_t count) {
        const auto dataStart = static_cast<std::int64_t>(8 * nameEnd_);
        if (pos >= dataStart) {
            AppendBits(data_.data(), pos - dataStart, a, b, (count + 63) / 64);
            return;
        }
        for (std::size_t i = 0; i < count; ++i) {  // the few pixels that hold the name
            const auto bit = static_cast<std::uint8_t>(((a[i / 64] ^ b[i / 64]) >> (i % 64)) & 1u);
            const std::int64_t at = pos + static_cast<std::int64_t>(i);
            ByteAt(static_cast<std::size_t>(at >> 3)) |= static_cast<std::uint8_t>(bit << (at & 7));
        }
    }

    void Finish(ExtractResult& result) {
        result.name.assign(head_.begin() + kPayloadHeaderBytes, head_.begin() + static_cast<std::ptrdiff_t>(nameEnd_));
        data_.resize(size_);
        result.data = std::move(data_);
    }

private:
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

// 48 bits of a bit string from bit k on; k is a multiple of 48.
std::uint64_t Bits48(const std::uint64_t* words, std::size_t k) {
    const std::size_t shift = k & 63;
    std::uint64_t v = words[k >> 6] >> shift;
    if (shift > 16) v |= words[(k >> 6) + 1] << (64 - shift);
    return v & 0xFFFF'FFFF'FFFFu;
}

// The walk reads the pixel rows once, front to back; asking for them a little ahead keeps it
// from waiting on memory.
void Prefetch(const std::uint8_t* p) { __builtin_prefetch(p); }

// ORs 48 bits into a bit string at bit k, a multiple of 16.
void Put48(std::uint64_t* out, std::size_t k, std::uint64_t bits) {
    const std::size_t shift = k & 63;
    out[k >> 6] |= bits << shift;
    if (shift > 16) out[(k >> 6) + 1] |= bits >> (64 - shift);
}

#if defined(__x86_64__)
bool HaveAvx2() {
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}

// The lowest bits of 32 bytes.
__attribute__((target("avx2"))) std::uint64_t LowBits32(const std::uint8_t* q) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_slli_epi16(v, 7)));
}

// The lowest bits of 24-bit pixels, 32 pixels (96 bytes) at a time; gives the pixels done.
__attribute__((target("avx2"))) std::size_t ReadBgr24Avx2(const std::uint8_t* p, std::size_t n,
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
#endif

bool IsBgr24(const std::optional<ByteChannels>& channels) {
    return channels && channels->bytesPerPixel == 3 && channels->red == 2 && channels->blue == 0;
}

// Writes a segment's bits (red, green, blue per pixel) into n pixels from column x0.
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
        picture.SetPixel(x, y,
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
        if (HaveAvx2()) j = ReadBgr24Avx2(p, n, out);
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
    std::vector<std::uint64_t> draws(SegmentWords(width));

    for (std::int32_t row = 0; row < picture.Height(); ++row) {
        const std::int32_t y = firstRow + row;
        Notify(onRow, y);
        ForEachSegment(y, width, key, [&](std::int32_t x0, std::int32_t x1) {
            const auto n = static_cast<std::size_t>(x1 - x0);
            const std::size_t count = 3 * n;
            DrawBits(generator, count, draws.data());
            // Payload bits masked by the draws; past the payload the bits are 0, so the
            // pixels get bare draws.
            for (std::size_t w = 0; b < payloadBits && w < (count + 63) / 64; ++w) {
                draws[w] ^= PayloadWord(payload, b + static_cast<std::int64_t>(64 * w));
            }
            b += static_cast<std::int64_t>(count);
            WriteSegment(picture, row, x0, n, channels, draws.data());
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

ExtractResult ExtractPayload(const Bitmap& picture, KeyPixel key, Generator& generator,
                             const RowCallback& onRow) {
    const std::int32_t width = picture.Width();
    const std::int32_t height = picture.Height();
    const std::optional<ByteChannels> channels = picture.WholeByteChannels();
    PayloadSink sink;
    std::int64_t b = 0;  // bits read so far
    std::int64_t wanted = kHeaderBits;
    std::optional<PayloadHeader> header;
    bool refused = false;
    std::vector<std::uint64_t> draws(SegmentWords(width));
    std::vector<std::uint64_t> got(SegmentWords(width));

    for (std::int32_t y = 0; y < height && !refused; ++y) {
        Notify(onRow, y);
        ForEachSegment(y, width, key, [&](std::int32_t x0, std::int32_t x1) {
            // Until the header is in, a pixel at a time: the check comes after the 14th.
            for (; !header && x0 < x1; ++x0) {
                const Color c = picture.Pixel(x0, y);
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
            const auto n = static_cast<std::size_t>(
                std::min<std::int64_t>(x1 - x0, (wanted - b + 2) / 3));
            const std::size_t count = 3 * n;
            std::fill_n(got.begin(), (count + 63) / 64, 0);
            ReadSegment(picture, y, x0, n, channels, got.data());
            DrawBits(generator, count, draws.data());
            sink.Append(b, got.data(), draws.data(), count);
            b += static_cast<std::int64_t>(count);
        });
    }
    if (!header) return {};  // refused, or fewer than 14 pixels besides the key pixel

    ExtractResult result;
    result.found = true;
    result.nameComplete = b >= 8 * static_cast<std::int64_t>(kPayloadHeaderBytes + header->n);
    sink.Finish(result);
    return result;
}

}  // namespace pixelhort
