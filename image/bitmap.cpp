/*
 * Stores pictures of 1 to 32 bits per pixel and converts between their stored pixels and 8-bit
 * red, green and blue. Make checks the size limits and allocates zeroed rows; Pixel and SetPixel
 * then decode or encode one pixel by the format's masks or palette. HoldsExactRgb and
 * WholeByteChannels tell whether a format keeps 8-bit colours unchanged and whether its channels
 * can be reached as plain bytes, and ToRgb24 and MakeExactRgb convert the formats that do not.
 * Large pixel buffers get memory aligned for huge pages.
 */
#include "image/bitmap.h"

#include <bit>
#include <limits>
#include <new>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace pixelhort {
namespace {

// A colour mask as a shift and a width; bits of a non-contiguous mask between its lowest and
// highest set bit count as part of the channel.
struct Channel {
    std::uint32_t mask;
    int shift;
    int width;
};

// For 0x7C00 the shift is 10 and the width 5. A zero mask is answered first, because its 32
// trailing zeros would make the shift below undefined; width 0 then marks a missing channel.
Channel ChannelOf(std::uint32_t mask) {
    if (mask == 0) return {0, 0, 0};
    const int shift = std::countr_zero(mask);
    return {mask, shift, static_cast<int>(std::bit_width(mask >> shift))};
}

// Repeats the `from`-bit value v from the top until `to` bits are filled.
std::uint32_t Replicate(std::uint32_t v, int from, int to) {
    std::uint32_t out = 0;
    // Each copy lies `from` bits lower, and the last one may be cut off by a right shift. Taking
    // 10110 from 5 to 8 bits gives 10110000 at shift 3, then 101 at shift -2, together 10110101.
    // So full scale stays full scale: 31 becomes 255. `from` must be above zero or the loop would
    // not advance.
    for (int shift = to - from; shift > -from; shift -= from) {
        out |= shift >= 0 ? v << shift : v >> -shift;
    }
    // A shift by 32 is undefined for a 32-bit value, so the full width skips the mask.
    return to >= 32 ? out : out & ((1u << to) - 1u);
}

// A channel value of `width` bits as 8 bits: replicated when narrower, top bits when wider.
std::uint32_t Widen(std::uint32_t v, int width) {
    // A missing channel reads as 0, and Replicate is never called with a step of zero.
    if (width == 0) return 0;
    if (width < 8) return Replicate(v, width, 8);
    return v >> (width - 8);
}

// The other way: the top bits of an 8-bit value for narrower channels, replication for wider.
std::uint32_t Narrow(std::uint32_t v8, int width) {
    if (width == 0) return 0;
    if (width < 8) return v8 >> (8 - width);
    return Replicate(v8, 8, width);
}

std::uint32_t ReadMasked(std::uint32_t pixel, const Channel& ch) {
    return Widen((pixel & ch.mask) >> ch.shift, ch.width);
}

std::uint32_t WriteMasked(std::uint32_t v8, const Channel& ch) {
    // The final mask drops the bits that fall into the gaps of a non-contiguous mask, so a write
    // cannot touch bits outside its channel.
    return (Narrow(v8, ch.width) << ch.shift) & ch.mask;
}

std::uint32_t LoadLE(const std::uint8_t* p, int bytes) {
    std::uint32_t v = 0;
    // Goes from the last byte to the first, so p[0] ends up lowest: bytes 34 12 give 0x1234.
    // Working by bytes makes the result independent of the machine's byte order and of alignment.
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

void StoreLE(std::uint8_t* p, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t Square(std::int32_t d) {
    return static_cast<std::uint32_t>(d * d);
}

// Finds the entry with the smallest sum of squared channel differences, at most 3 * 255 * 255 =
// 195075. The strict comparison gives a tie to the lower index, and an empty palette yields 0.
std::size_t NearestPaletteIndex(const std::vector<Color>& palette, Color c) {
    std::size_t best = 0;
    std::uint32_t bestDistance = std::numeric_limits<std::uint32_t>::max();
    for (std::size_t i = 0; i < palette.size(); ++i) {
        const Color p = palette[i];
        const std::uint32_t d =
            Square(static_cast<std::int32_t>(RedOf(p)) - static_cast<std::int32_t>(RedOf(c))) +
            Square(static_cast<std::int32_t>(GreenOf(p)) - static_cast<std::int32_t>(GreenOf(c))) +
            Square(static_cast<std::int32_t>(BlueOf(p)) - static_cast<std::int32_t>(BlueOf(c)));
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return best;
}

bool IsByteMask(std::uint32_t mask) {
    return mask == 0xFFu || mask == 0xFF00u || mask == 0xFF'0000u || mask == 0xFF00'0000u;
}

}  // namespace

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Buffers of 8 MiB and more get the 2 MiB alignment; smaller ones use the ordinary allocator.
constexpr std::size_t kHugeFrom = 4 * kHugePage;

std::size_t HugeRounded(std::size_t n) {
    // Rounds up to whole 2 MiB pages: 9 MiB becomes 10 MiB.
    return (n + kHugePage - 1) / kHugePage * kHugePage;
}

}  // namespace

void* AllocatePixelMemory(std::size_t n) {
    if (n < kHugeFrom) return ::operator new(n);
    const std::size_t size = HugeRounded(n);
    void* p = ::operator new (size, std::align_val_t{kHugePage});
#if defined(__linux__)
    ::madvise(p, size, MADV_HUGEPAGE);  // a hint: without huge pages all works the same
#endif
    return p;
}

// n must be the size given to AllocatePixelMemory: it picks the form of delete, and memory from
// the aligned operator new must go back through the aligned delete.
void FreePixelMemory(void* p, std::size_t n) noexcept {
    if (n < kHugeFrom) {
        ::operator delete(p);
    } else {
        ::operator delete (p, std::align_val_t{kHugePage});
    }
}

PixelFormat PixelFormat::Rgb32() {
    PixelFormat f = BitFields(32, 0xFF'0000u, 0xFF00u, 0xFFu);
    // The masks stay set, so Pixel and SetPixel treat this like any masked format; only the flag
    // differs from BitFields with the same masks.
    f.bitFields = false;
    return f;
}

PixelFormat PixelFormat::Rgb16() {
    // Five bits for each channel; bit 15 belongs to none, and SetPixel leaves it as it was.
    PixelFormat f = BitFields(16, 0x7C00u, 0x03E0u, 0x001Fu);
    f.bitFields = false;
    return f;
}

// Takes the masks as given, without checking for overlaps or gaps; HoldsExactRgb looks for those
// later. A zero mask makes its channel read as 0.
PixelFormat PixelFormat::BitFields(int bits, std::uint32_t red, std::uint32_t green,
                                   std::uint32_t blue) {
    PixelFormat f;
    f.bitsPerPixel = bits;
    f.bitFields = true;
    f.redMask = red;
    f.greenMask = green;
    f.blueMask = blue;
    return f;
}

PixelFormat PixelFormat::Indexed(int bits, std::vector<Color> palette) {
    PixelFormat f;
    f.bitsPerPixel = bits;
    f.palette = std::move(palette);
    return f;
}

// Rows are padded to a multiple of 4 bytes: 5 pixels of 24 bits are 120 bits, which take 16 bytes.
// Arguments out of range give -1.
std::int64_t Bitmap::RowBytes(std::int64_t width, int bitsPerPixel) {
    if (width < 0 || bitsPerPixel <= 0 || bitsPerPixel > 32) return -1;
    // width < 2^31 and bits <= 32, so the product stays far inside 64 bits.
    return (width * bitsPerPixel + 31) / 32 * 4;
}

BitmapError Bitmap::CheckSize(std::int64_t width, std::int64_t height, int bitsPerPixel) {
    switch (bitsPerPixel) {
        case 1:
        case 4:
        case 8:
        case 16:
        case 24:
        case 32:
            break;
        default:
            return BitmapError::BadBitsPerPixel;
    }
    if (width <= 0 || height <= 0 || width > std::numeric_limits<std::int32_t>::max() ||
        height > std::numeric_limits<std::int32_t>::max()) {
        return BitmapError::BadSize;
    }
    // Both factors are below 2^31, so the product fits 64 bits.
    if (width * height > kMaxPixels) return BitmapError::TooManyPixels;
    // The byte limit is separate from the pixel limit because depth and padding count too: a row
    // of a single 1-bit pixel still takes 4 bytes. The tests above have ruled out the -1 of
    // RowBytes.
    if (RowBytes(width, bitsPerPixel) * height > kMaxPixelBytes) return BitmapError::TooManyBytes;
    return BitmapError::None;
}

BitmapError Bitmap::Make(std::int32_t width, std::int32_t height, PixelFormat format,
                         RowOrder order, Bitmap& out) {
    if (const BitmapError e = CheckSize(width, height, format.bitsPerPixel);
        e != BitmapError::None) {
        return e;
    }
    // The picture is built aside and moved into `out` at the end, so a refused size leaves `out`
    // as it was.
    Bitmap b;
    b.width_ = width;
    b.height_ = height;
    b.format_ = std::move(format);
    b.order_ = order;
    // Reads the depth from b.format_, since `format` has been moved from by now.
    b.stride_ = static_cast<std::size_t>(RowBytes(width, b.format_.bitsPerPixel));
    b.pixels_.assign(b.stride_ * static_cast<std::size_t>(height), 0);
    out = std::move(b);
    return BitmapError::None;
}

// x and y are not checked; the caller must keep them inside the picture.
Color Bitmap::Pixel(std::int32_t x, std::int32_t y) const {
    const std::uint8_t* row = Row(y);
    const auto ux = static_cast<std::size_t>(x);
    switch (format_.bitsPerPixel) {
        case 24: {
            // 24-bit pixels are stored as blue, green, red.
            const std::uint8_t* p = row + 3 * ux;
            return MakeColor(p[2], p[1], p[0]);
        }
        case 16:
        case 32: {
            const int bytes = format_.bitsPerPixel / 8;
            const std::uint32_t v = LoadLE(row + static_cast<std::size_t>(bytes) * ux, bytes);
            return MakeColor(ReadMasked(v, ChannelOf(format_.redMask)),
                             ReadMasked(v, ChannelOf(format_.greenMask)),
                             ReadMasked(v, ChannelOf(format_.blueMask)));
        }
        default: {
            const auto bits = static_cast<std::size_t>(format_.bitsPerPixel);
            const std::size_t bit = ux * bits;
            // The leftmost pixel of a byte sits in its highest bits. At 4 bits, x = 3 starts at
            // bit 12, so byte 1 with shift 0, the low half; at 1 bit, x = 10 is byte 1 with shift
            // 5.
            const unsigned shift = static_cast<unsigned>(8 - bits - bit % 8);
            const std::size_t index = (row[bit / 8] >> shift) & ((1u << bits) - 1u);
            // The stored index may lie past the end of a short palette; such a pixel reads as 0.
            return index < format_.palette.size() ? format_.palette[index] : 0;
        }
    }
}

void Bitmap::SetPixel(std::int32_t x, std::int32_t y, Color c) {
    std::uint8_t* row = Row(y);
    const auto ux = static_cast<std::size_t>(x);
    switch (format_.bitsPerPixel) {
        case 24: {
            std::uint8_t* p = row + 3 * ux;
            p[0] = static_cast<std::uint8_t>(BlueOf(c));
            p[1] = static_cast<std::uint8_t>(GreenOf(c));
            p[2] = static_cast<std::uint8_t>(RedOf(c));
            break;
        }
        case 16:
        case 32: {
            const int bytes = format_.bitsPerPixel / 8;
            std::uint8_t* p = row + static_cast<std::size_t>(bytes) * ux;
            const Channel r = ChannelOf(format_.redMask);
            const Channel g = ChannelOf(format_.greenMask);
            const Channel b = ChannelOf(format_.blueMask);
            // Bits that belong to no channel, such as a fourth byte, are carried over unchanged.
            const std::uint32_t kept = LoadLE(p, bytes) & ~(r.mask | g.mask | b.mask);
            StoreLE(p,
                    kept | WriteMasked(RedOf(c), r) | WriteMasked(GreenOf(c), g) |
                        WriteMasked(BlueOf(c), b),
                    bytes);
            break;
        }
        default: {
            const auto bits = static_cast<std::size_t>(format_.bitsPerPixel);
            const std::size_t bit = ux * bits;
            const unsigned shift = static_cast<unsigned>(8 - bits - bit % 8);
            // Covers just this pixel's bits, so its neighbours in the same byte survive the write.
            const unsigned mask = ((1u << bits) - 1u) << shift;
            const auto index = static_cast<unsigned>(NearestPaletteIndex(format_.palette, c));
            std::uint8_t& byte = row[bit / 8];
            byte = static_cast<std::uint8_t>((byte & ~mask) | ((index << shift) & mask));
            break;
        }
    }
    MarkChanged();
}

// Drops what was carried along about the earlier pixels: the colour counts and the kept RLE data,
// whose memory is given up too. SetPixel calls this for each pixel, so once the data is gone the
// call does almost nothing.
void Bitmap::MarkChanged() {
    fields_.colorsUsed = 0;
    fields_.importantColors = 0;
    if (!fields_.rleFile.empty()) {
        fields_.rleFile.clear();
        fields_.rleFile.shrink_to_fit();
    }
}

bool Bitmap::HoldsExactRgb() const {
    if (format_.bitsPerPixel == 24) return true;
    if (format_.bitsPerPixel != 32) return false;
    const std::uint32_t r = format_.redMask, g = format_.greenMask, b = format_.blueMask;
    // With overlapping masks, writing one channel would change another.
    if ((r & g) != 0 || (r & b) != 0 || (g & b) != 0) return false;
    for (const std::uint32_t m : {r, g, b}) {
        // Contiguous and at least 8 bits wide: a write replicates, a read takes the top 8.
        const Channel ch = ChannelOf(m);
        // The bit count equals the width only when the mask has no gaps: 0xF0F spans 12 bits but
        // has 8 set. A zero mask has width 0 and fails as well.
        if (ch.width < 8 || std::popcount(m) != ch.width) return false;
    }
    return true;
}

std::optional<ByteChannels> Bitmap::WholeByteChannels() const {
    if (format_.bitsPerPixel == 24) return ByteChannels{3, 2, 1, 0};
    if (format_.bitsPerPixel != 32 || !HoldsExactRgb()) return std::nullopt;
    // An exact format may still have channels that straddle bytes, such as mask 0x3FC00, and those
    // have no byte offset to give.
    if (!IsByteMask(format_.redMask) || !IsByteMask(format_.greenMask) ||
        !IsByteMask(format_.blueMask)) {
        return std::nullopt;
    }
    // The lowest set bit divided by 8 is the byte's place in the stored pixel: 0xFF0000 gives 16 /
    // 8 = 2.
    return ByteChannels{4, std::countr_zero(format_.redMask) / 8,
                        std::countr_zero(format_.greenMask) / 8,
                        std::countr_zero(format_.blueMask) / 8};
}

Bitmap Bitmap::ToRgb24() const {
    Bitmap out;
    if (Empty()) return out;
    // Same size in a format of at most 32 bits per pixel fits the limits this picture met,
    // unless the rows grow past 2 GiB; 24 bits never need more bytes per pixel than 32.
    if (Make(width_, height_, PixelFormat::Rgb24(), order_, out) != BitmapError::None) {
        return Bitmap{};
    }
    // Only the resolution is carried over to the copy; its other fields keep their initial values.
    out.fields_.xPelsPerMeter = fields_.xPelsPerMeter;
    out.fields_.yPelsPerMeter = fields_.yPelsPerMeter;
    for (std::int32_t y = 0; y < height_; ++y) {
        std::uint8_t* dst = out.Row(y);
        for (std::int32_t x = 0; x < width_; ++x, dst += 3) {
            const Color c = Pixel(x, y);
            dst[0] = static_cast<std::uint8_t>(BlueOf(c));
            dst[1] = static_cast<std::uint8_t>(GreenOf(c));
            dst[2] = static_cast<std::uint8_t>(RedOf(c));
        }
    }
    return out;
}

// Converts in place only when the format could alter colours. On failure it returns false and the
// picture stays as it was; an empty picture counts as success.
bool Bitmap::MakeExactRgb() {
    if (HoldsExactRgb() || Empty()) return true;
    Bitmap converted = ToRgb24();
    if (converted.Empty()) return false;
    *this = std::move(converted);
    return true;
}

}  // namespace pixelhort
