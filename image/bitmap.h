// The in-memory picture: width, height, pixel format and the pixel rows held as a BMP file
// holds them (bottom-up or top-down, each row padded to 4 bytes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace pixelhort {

/// A colour as one integer: R + 256*G + 65536*B (0x00BBGGRR), each channel 0-255.
using Color = std::uint32_t;

constexpr Color MakeColor(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    return (r & 0xFFu) | (g & 0xFFu) << 8 | (b & 0xFFu) << 16;
}
constexpr std::uint32_t RedOf(Color c) {
    return c & 0xFFu;
}
constexpr std::uint32_t GreenOf(Color c) {
    return c >> 8 & 0xFFu;
}
constexpr std::uint32_t BlueOf(Color c) {
    return c >> 16 & 0xFFu;
}

enum class RowOrder : std::uint8_t { BottomUp, TopDown };

/// How the pixels of a picture are stored.
struct PixelFormat {
    int bitsPerPixel = 24;  // 1, 4, 8, 16, 24 or 32
    // 16- and 32-bit pictures: true when the file carries its masks (compression 3). The
    // masks below are always the effective ones (5-5-5 or 8-8-8 for plain pictures).
    bool bitFields = false;
    std::uint32_t redMask = 0;
    std::uint32_t greenMask = 0;
    std::uint32_t blueMask = 0;
    std::vector<Color> palette;  // 1-, 4- and 8-bit pictures

    bool operator==(const PixelFormat&) const = default;

    static PixelFormat Rgb24() { return {}; }
    /// Plain 32-bit pixels: bytes blue, green, red and one unused byte.
    static PixelFormat Rgb32();
    /// Plain 16-bit pixels: 5 bits each of red, green and blue.
    static PixelFormat Rgb16();
    static PixelFormat BitFields(int bits, std::uint32_t red, std::uint32_t green,
                                 std::uint32_t blue);
    static PixelFormat Indexed(int bits, std::vector<Color> palette);
};

/// Fields a BMP file carries that the picture keeps for saving.
struct FileFields {
    std::int32_t xPelsPerMeter = 0;
    std::int32_t yPelsPerMeter = 0;
    std::uint32_t colorsUsed = 0;
    std::uint32_t importantColors = 0;
    bool coreHeader = false;  // loaded with a 12-byte OS/2 header: saved the same way
    // A picture decoded from a run-length file holds the file's bytes until the first pixel
    // write, so an unchanged picture saves back exactly as it was loaded.
    std::vector<std::uint8_t> rleFile;
};

/// Byte positions of red, green and blue inside a pixel, for formats whose channels are whole
/// bytes (24-bit, and 32-bit with byte-aligned 8-bit masks).
struct ByteChannels {
    int bytesPerPixel;
    int red;
    int green;
    int blue;
};

/// Memory for pixel rows. A photo-sized buffer is aligned to 2 MiB and offered huge pages,
/// which spares the kernel most of the page faults of touching it for the first time.
void* AllocatePixelMemory(std::size_t bytes);
void FreePixelMemory(void* p, std::size_t bytes) noexcept;

template <class T>
struct PixelAllocator {
    using value_type = T;
    PixelAllocator() = default;
    template <class U>
    PixelAllocator(const PixelAllocator<U>&) {}
    T* allocate(std::size_t n) { return static_cast<T*>(AllocatePixelMemory(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) noexcept { FreePixelMemory(p, n * sizeof(T)); }
    template <class U>
    bool operator==(const PixelAllocator<U>&) const {
        return true;
    }
};

enum class BitmapError : std::uint8_t {
    None,
    BadSize,         // width or height not positive
    TooManyPixels,   // W x H x 3 does not fit the format's signed 32-bit arithmetic
    TooManyBytes,    // the pixel rows would exceed 2 GiB
    BadBitsPerPixel  // not 1, 4, 8, 16, 24 or 32
};

class Bitmap {
  public:
    /// Pictures must keep W x H x 3 within a signed 32-bit integer, as the capacity and
    /// header arithmetic of the hidden format are defined on it.
    static constexpr std::int64_t kMaxPixels = 715'827'882;
    /// The pixel rows of one picture are at most this many bytes.
    static constexpr std::int64_t kMaxPixelBytes = 0x7FFF'FFFF;

    /// An empty picture of 0 x 0 pixels.
    Bitmap() = default;

    /// Makes a width x height picture of the given format with all pixel bytes 0; `out` is
    /// untouched on failure. The size is checked before anything is allocated.
    static BitmapError Make(std::int32_t width, std::int32_t height, PixelFormat format,
                            RowOrder order, Bitmap& out);
    /// Bytes of one padded row, or -1 when the size cannot be represented.
    static std::int64_t RowBytes(std::int64_t width, int bitsPerPixel);
    /// Checks a size and format against the limits above, without allocating.
    static BitmapError CheckSize(std::int64_t width, std::int64_t height, int bitsPerPixel);

    std::int32_t Width() const { return width_; }
    std::int32_t Height() const { return height_; }
    bool Empty() const { return width_ == 0 || height_ == 0; }
    const PixelFormat& Format() const { return format_; }
    RowOrder Order() const { return order_; }
    std::size_t Stride() const { return stride_; }

    FileFields& Fields() { return fields_; }
    const FileFields& Fields() const { return fields_; }

    /// The pixel rows in storage order, as a BMP file stores them.
    std::span<std::uint8_t> PixelBytes() { return pixels_; }
    std::span<const std::uint8_t> PixelBytes() const { return pixels_; }

    /// The bytes of display row y (0 = top). Writing through it is a pixel write: call
    /// MarkChanged() once afterwards.
    std::uint8_t* Row(std::int32_t y) { return pixels_.data() + RowOffset(y); }
    const std::uint8_t* Row(std::int32_t y) const { return pixels_.data() + RowOffset(y); }

    /// The colour of pixel (x, y); x and y inside the picture. Palette indices beyond the
    /// table read as black; channels narrower than 8 bits widen by bit replication.
    Color Pixel(std::int32_t x, std::int32_t y) const;
    /// Sets pixel (x, y) as closely as the format can hold the colour; exact in 24-bit and in
    /// 32-bit pictures with channels of at least 8 bits. Bits outside the colour masks stay.
    void SetPixel(std::int32_t x, std::int32_t y, Color c);
    /// What every pixel write implies: the colour counts drop to 0 and the bytes of a
    /// run-length file are no longer the picture.
    void MarkChanged();

    /// Whether every 8-bit red, green and blue value written reads back exactly.
    bool HoldsExactRgb() const;
    /// The channel byte positions, when every channel is a whole byte of the pixel.
    std::optional<ByteChannels> WholeByteChannels() const;
    /// A 24-bit picture of the same colours (as Pixel reads them), size, row order and
    /// resolution fields; empty when this one is, or when 24-bit rows would pass the limits.
    Bitmap ToRgb24() const;

    /// Makes the picture one that holds every written colour exactly: pictures that cannot
    /// (palette, 16-bit, narrow 32-bit channels) become ToRgb24(). False when that fails.
    bool MakeExactRgb();

  private:
    std::size_t RowOffset(std::int32_t y) const {
        const auto row =
            static_cast<std::size_t>(order_ == RowOrder::TopDown ? y : height_ - 1 - y);
        return row * stride_;
    }

    std::int32_t width_ = 0;
    std::int32_t height_ = 0;
    PixelFormat format_;
    RowOrder order_ = RowOrder::BottomUp;
    std::size_t stride_ = 0;
    std::vector<std::uint8_t, PixelAllocator<std::uint8_t>> pixels_;
    FileFields fields_;
};

}  // namespace pixelhort
