// The in-memory picture: pixel addressing, reading and writing in every format it holds.
#include "image/bitmap.h"

#include <gtest/gtest.h>

#include "tests/support/pictures.h"

namespace pixelhort {
namespace {

using test::NoisePicture;

Bitmap Blank(std::int32_t w, std::int32_t h, PixelFormat format,
             RowOrder order = RowOrder::BottomUp) {
    Bitmap b;
    EXPECT_EQ(Bitmap::Make(w, h, std::move(format), order, b), BitmapError::None);
    return b;
}

std::uint32_t Load16(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0] | p[1] << 8);
}
std::uint32_t Load32(const std::uint8_t* p) {
    return Load16(p) | Load16(p + 2) << 16;
}
void Store16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
void Store32(std::uint8_t* p, std::uint32_t v) {
    Store16(p, v);
    Store16(p + 2, v >> 16);
}

TEST(BitmapRows, BottomUpPictureShowsItsLastStoredRowFirst) {
    Bitmap b = Blank(3, 4, PixelFormat::Rgb24());
    b.SetPixel(0, 0, MakeColor(1, 2, 3));
    const auto bytes = b.PixelBytes();
    const std::size_t lastRow = 3 * b.Stride();
    EXPECT_EQ(b.Stride(), 12u);        // 9 bytes padded to 12
    EXPECT_EQ(bytes[lastRow + 0], 3);  // blue, green, red
    EXPECT_EQ(bytes[lastRow + 1], 2);
    EXPECT_EQ(bytes[lastRow + 2], 1);
}

TEST(BitmapRows, TopDownPictureShowsItsFirstStoredRowFirst) {
    Bitmap b = Blank(3, 4, PixelFormat::Rgb24(), RowOrder::TopDown);
    b.SetPixel(2, 0, MakeColor(1, 2, 3));
    EXPECT_EQ(b.PixelBytes()[6], 3);
    EXPECT_EQ(b.PixelBytes()[8], 1);
    EXPECT_EQ(b.Row(1), b.PixelBytes().data() + b.Stride());
}

TEST(BitmapSize, LimitsAreCheckedWithoutAllocating) {
    struct Case {
        std::int64_t width, height;
        int bits;
        BitmapError expected;
    };
    const Case cases[] = {
        {1, 1, 24, BitmapError::None},
        {0, 5, 24, BitmapError::BadSize},
        {5, -1, 24, BitmapError::BadSize},
        {1, 1, 2, BitmapError::BadBitsPerPixel},
        {1, 1, 64, BitmapError::BadBitsPerPixel},
        {Bitmap::kMaxPixels, 1, 1, BitmapError::None},
        {Bitmap::kMaxPixels + 1, 1, 1, BitmapError::TooManyPixels},
        {3'000'000, 2'000'000, 24, BitmapError::TooManyPixels},
        {1u << 31, 1, 1, BitmapError::BadSize},
        {20'000, 30'000, 32, BitmapError::TooManyBytes},  // 600 M pixels, 2.4 GB
        {1, 600'000'000, 8, BitmapError::TooManyBytes},   // 4 padded bytes a row
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Bitmap::CheckSize(c.width, c.height, c.bits), c.expected)
            << c.width << "x" << c.height << " at " << c.bits;
    }
}

TEST(BitmapPixel, TwentyFourAndThirtyTwoBitsHoldEveryColorExactly) {
    const PixelFormat formats[] = {PixelFormat::Rgb24(), PixelFormat::Rgb32(),
                                   PixelFormat::BitFields(32, 0xFF00'0000, 0x00FF'0000, 0xFF00),
                                   PixelFormat::BitFields(32, 0x3FF0'0000, 0xFFC00, 0x3FF),
                                   PixelFormat::BitFields(32, 0xFFE0'0000, 0x1FFC00, 0x3FF)};
    for (const PixelFormat& f : formats) {
        Bitmap b = NoisePicture(7, 3, f);
        EXPECT_TRUE(b.HoldsExactRgb());
        for (std::uint32_t v = 0; v < 256; ++v) {
            const Color c = MakeColor(v, 255 - v, v * 7);
            b.SetPixel(static_cast<std::int32_t>(v % 7), static_cast<std::int32_t>(v % 3), c);
            ASSERT_EQ(b.Pixel(static_cast<std::int32_t>(v % 7), static_cast<std::int32_t>(v % 3)),
                      c)
                << f.bitsPerPixel << " bits, red mask " << std::hex << f.redMask;
        }
    }
}

TEST(BitmapPixel, ThirtyTwoBitWriteKeepsBitsOutsideTheMasks) {
    // The fourth byte of a plain pixel, and the alpha and unused bits of a bit-field pixel.
    const PixelFormat formats[] = {PixelFormat::Rgb32(),
                                   PixelFormat::BitFields(32, 0x3FF0'0000, 0xFFC00, 0x3FF),
                                   PixelFormat::BitFields(32, 0xFF0, 0xFF0000, 0xFF00'0000)};
    for (const PixelFormat& f : formats) {
        Bitmap b = Blank(1, 1, f);
        Store32(b.Row(0), 0xFFFF'FFFF);
        b.SetPixel(0, 0, MakeColor(0, 0, 0));
        const std::uint32_t outside = ~(f.redMask | f.greenMask | f.blueMask);
        EXPECT_EQ(Load32(b.Row(0)), outside) << std::hex << f.redMask;
    }
}

TEST(BitmapPixel, WideChannelsWriteByReplicationAndReadTheirTopBits) {
    Bitmap b = Blank(1, 1, PixelFormat::BitFields(32, 0x3FF0'0000, 0xFFC00, 0x3FF));
    b.SetPixel(0, 0, MakeColor(0xAB, 0x01, 0xFF));
    // 0xAB as 10 bits: 10101011 10 -> 0x2AE; 0x01 -> 0x004; 0xFF -> 0x3FF.
    EXPECT_EQ(Load32(b.Row(0)), 0x2AEu << 20 | 0x004u << 10 | 0x3FFu);
    Store32(b.Row(0), 0x155u << 20 | 0x3u << 10);  // 01010101 01, 00000000 11
    EXPECT_EQ(b.Pixel(0, 0), MakeColor(0x55, 0x00, 0x00));
}

struct ChannelCase {
    const char* name;
    PixelFormat format;
    std::uint32_t raw;     // the stored 16-bit pixel
    Color read;            // what Pixel gives
    Color written;         // a colour to write ...
    std::uint32_t stored;  // ... and the pixel it becomes
};

TEST(BitmapPixel, SixteenBitChannelsWidenByReplicationAndNarrowToTheirTopBits) {
    const ChannelCase cases[] = {
        // 5 bits v: v<<3 | v>>2. 0b10011 -> 10011100, 0b00001 -> 00001000, 0b11111 -> 0xFF.
        {"5-5-5", PixelFormat::Rgb16(), 0b10011'00001'11111, MakeColor(0x9C, 0x08, 0xFF),
         MakeColor(0x9F, 0x07, 0x08), 0b10011'00000'00001},
        // 6 bits v: v<<2 | v>>4. 0b100001 -> 10000110.
        {"5-6-5", PixelFormat::BitFields(16, 0xF800, 0x07E0, 0x001F), 0b00000'100001'00000,
         MakeColor(0, 0x86, 0), MakeColor(0xFF, 0x86, 0x00), 0b11111'100001'00000},
        // 2, 3 and 1 bits repeat until 8 are filled: 10 -> 0xAA, 101 -> 10110110, 1 -> 0xFF.
        {"2-3-1", PixelFormat::BitFields(16, 0x30, 0x0E, 0x01), 0b10'101'1,
         MakeColor(0xAA, 0xB6, 0xFF), MakeColor(0x40, 0x20, 0x7F), 0b01'001'0},
        // 10 bits of green read as their top 8; written by replication.
        {"3-10-3", PixelFormat::BitFields(16, 0x38, 0xFFC0, 0x07), 0b1101010111'000'000,
         MakeColor(0, 0xD5, 0), MakeColor(0, 0xC3, 0), 0b1100001111'000'000},
        // An empty mask holds nothing.
        {"8-8-0", PixelFormat::BitFields(16, 0xFF00, 0x00FF, 0), 0x1234, MakeColor(0x12, 0x34, 0),
         MakeColor(1, 2, 3), 0x0102},
    };
    for (const ChannelCase& c : cases) {
        Bitmap b = Blank(2, 1, c.format);
        Store16(b.Row(0) + 2, c.raw);
        EXPECT_EQ(b.Pixel(1, 0), c.read) << c.name;
        b.SetPixel(0, 0, c.written);
        EXPECT_EQ(Load16(b.Row(0)), c.stored) << c.name;
        EXPECT_FALSE(b.HoldsExactRgb()) << c.name;
    }
}

TEST(BitmapPixel, SixteenBitWriteKeepsTheUnusedBit) {
    Bitmap b = Blank(1, 1, PixelFormat::Rgb16());
    Store16(b.Row(0), 0xFFFF);
    b.SetPixel(0, 0, 0);
    EXPECT_EQ(Load16(b.Row(0)), 0x8000u);
}

TEST(BitmapPixel, PaletteReadGivesTheTableColorAndBlackBeyondTheTable) {
    const std::vector<Color> table = {MakeColor(9, 9, 9), MakeColor(200, 0, 0),
                                      MakeColor(0, 200, 0)};
    struct Case {
        int bits;
        std::uint8_t firstByte;       // pixels 0, 1, ... packed from the top bit
        std::vector<Color> expected;  // for the first pixels
    };
    const Case cases[] = {
        {1, 0b01000000, {table[0], table[1], table[0]}},
        {4, 0x21, {table[2], table[1]}},
        {4, 0x2F, {table[2], 0}},  // index 15 is beyond a 3-entry table
        {8, 0x02, {table[2]}},
        {8, 0xFE, {0}},
    };
    for (const Case& c : cases) {
        Bitmap b = Blank(8, 1, PixelFormat::Indexed(c.bits, table));
        b.Row(0)[0] = c.firstByte;
        for (std::size_t x = 0; x < c.expected.size(); ++x) {
            EXPECT_EQ(b.Pixel(static_cast<std::int32_t>(x), 0), c.expected[x])
                << c.bits << " bits, pixel " << x;
        }
    }
}

TEST(BitmapPixel, PaletteWriteTakesTheFirstNearestTableColor) {
    const std::vector<Color> table = {MakeColor(0, 0, 0), MakeColor(100, 100, 100),
                                      MakeColor(200, 0, 0), MakeColor(100, 100, 100),
                                      MakeColor(0, 0, 255)};
    struct Case {
        Color written;
        std::uint8_t index;
    };
    const Case cases[] = {
        {MakeColor(0, 0, 0), 0},    {MakeColor(101, 99, 100), 1},  // 1, not its twin 3
        {MakeColor(255, 0, 0), 2},  {MakeColor(0, 0, 200), 4},
        {MakeColor(40, 40, 40), 0}, {MakeColor(60, 60, 60), 1},
    };
    for (const int bits : {4, 8}) {
        for (const Case& c : cases) {
            Bitmap b = Blank(2, 1, PixelFormat::Indexed(bits, table));
            b.Row(0)[0] = bits == 4 ? 0xFF : 0x00;
            b.SetPixel(1, 0, c.written);
            const std::uint8_t stored = bits == 4 ? b.Row(0)[0] & 0x0F : b.Row(0)[1];
            EXPECT_EQ(stored, c.index) << bits << " bits, colour " << std::hex << c.written;
            if (bits == 4) {
                EXPECT_EQ(b.Row(0)[0] >> 4, 0x0F);  // the neighbour stays
            }
        }
    }
}

TEST(BitmapPixel, OneBitWriteSetsOnlyItsBit) {
    Bitmap b =
        Blank(10, 1, PixelFormat::Indexed(1, {MakeColor(0, 0, 0), MakeColor(255, 255, 255)}));
    b.SetPixel(9, 0, MakeColor(250, 250, 250));
    b.SetPixel(0, 0, MakeColor(250, 250, 250));
    EXPECT_EQ(b.Row(0)[0], 0x80);
    EXPECT_EQ(b.Row(0)[1], 0x40);
}

TEST(BitmapPixel, WriteClearsColorCountsAndHeldFileBytes) {
    Bitmap b = NoisePicture(2, 2);
    b.Fields().colorsUsed = 256;
    b.Fields().importantColors = 12;
    b.Fields().rleFile = {1, 2, 3};
    b.SetPixel(1, 1, MakeColor(1, 1, 1));
    EXPECT_EQ(b.Fields().colorsUsed, 0u);
    EXPECT_EQ(b.Fields().importantColors, 0u);
    EXPECT_TRUE(b.Fields().rleFile.empty());
}

TEST(BitmapFormat, TellsWhichFormatsHoldEveryColorAndWhereTheBytesAre) {
    struct Case {
        const char* name;
        PixelFormat format;
        bool exact;
        std::optional<std::array<int, 4>> bytes;  // bytes per pixel, red, green, blue
    };
    const Case cases[] = {
        {"24", PixelFormat::Rgb24(), true, std::array{3, 2, 1, 0}},
        {"32 plain", PixelFormat::Rgb32(), true, std::array{4, 2, 1, 0}},
        {"32 xbgr", PixelFormat::BitFields(32, 0xFF00'0000, 0xFF'0000, 0xFF00), true,
         std::array{4, 3, 2, 1}},
        {"32 10-10-10", PixelFormat::BitFields(32, 0x3FF0'0000, 0xFFC00, 0x3FF), true,
         std::nullopt},
        {"32 7-18-7", PixelFormat::BitFields(32, 0xFE00'0000, 0x01FF'FF80, 0x7F), false,
         std::nullopt},
        {"32 overlapping", PixelFormat::BitFields(32, 0xFF'0000, 0xFF'0000, 0xFF), false,
         std::nullopt},
        {"32 gap in mask", PixelFormat::BitFields(32, 0xF0F0'0000, 0xFF00, 0xFF), false,
         std::nullopt},
        {"16", PixelFormat::Rgb16(), false, std::nullopt},
        {"8", PixelFormat::Indexed(8, {0, 0xFFFFFF}), false, std::nullopt},
    };
    for (const Case& c : cases) {
        const Bitmap b = Blank(1, 1, c.format);
        EXPECT_EQ(b.HoldsExactRgb(), c.exact) << c.name;
        const auto channels = b.WholeByteChannels();
        ASSERT_EQ(channels.has_value(), c.bytes.has_value()) << c.name;
        if (channels) {
            EXPECT_EQ((std::array{channels->bytesPerPixel, channels->red, channels->green,
                                  channels->blue}),
                      *c.bytes)
                << c.name;
        }
    }
}

TEST(BitmapFormat, ToRgb24KeepsColorsSizeRowOrderAndResolution) {
    const std::vector<Color> gray = {MakeColor(0, 0, 0), MakeColor(128, 128, 128),
                                     MakeColor(255, 255, 255)};
    const PixelFormat formats[] = {PixelFormat::Rgb16(), PixelFormat::Indexed(4, gray),
                                   PixelFormat::BitFields(32, 0xFE00'0000, 0x01FF'FF80, 0x7F)};
    for (const PixelFormat& f : formats) {
        for (const RowOrder order : {RowOrder::BottomUp, RowOrder::TopDown}) {
            Bitmap b = NoisePicture(5, 3, f, order);
            b.Fields().xPelsPerMeter = 1234;
            b.Fields().yPelsPerMeter = -5;
            b.Fields().colorsUsed = 3;
            const Bitmap c = b.ToRgb24();
            ASSERT_EQ(c.Width(), 5);
            ASSERT_EQ(c.Height(), 3);
            EXPECT_EQ(c.Format(), PixelFormat::Rgb24());
            EXPECT_EQ(c.Order(), order);
            EXPECT_EQ(c.Fields().xPelsPerMeter, 1234);
            EXPECT_EQ(c.Fields().yPelsPerMeter, -5);
            EXPECT_EQ(c.Fields().colorsUsed, 0u);
            for (std::int32_t y = 0; y < 3; ++y) {
                for (std::int32_t x = 0; x < 5; ++x) EXPECT_EQ(c.Pixel(x, y), b.Pixel(x, y));
            }
        }
    }
    EXPECT_TRUE(Bitmap{}.ToRgb24().Empty());
}

}  // namespace
}  // namespace pixelhort
