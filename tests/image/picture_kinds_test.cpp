// Pictures built byte by byte for cases the committed test pictures do not cover: EXIF blocks
// in either byte order, TIFF alpha of both kinds, a GIF frame that does not fill its screen,
// and files that only start like a picture format.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "image/picture.h"
#include "tests/image/picture_files.h"

namespace pixelhort {
namespace {

using test::FormatsDir;
using test::ReadBytes;

std::vector<std::uint8_t> Bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

Picture Decoded(const std::vector<std::uint8_t>& file, DecodeStatus* status = nullptr) {
    Picture picture;
    const DecodeStatus s = DecodePicture(file, picture);
    if (status != nullptr) *status = s;
    return picture;
}

// The EXIF block of jpeg_orient6.jpg (right after the start marker): the 26-byte TIFF
// structure with one entry, Orientation, little-endian. `bigEndian` writes the same entry in
// Motorola order, as many cameras do.
std::vector<std::uint8_t> JpegWithOrientation(int orientation, bool bigEndian) {
    std::vector<std::uint8_t> file = ReadBytes(FormatsDir() / "jpeg_orient6.jpg");
    constexpr std::size_t kTiffAt = 2 + 4 + 6;  // start marker, APP1 marker and length, "Exif\0\0"
    EXPECT_TRUE(std::equal(file.begin() + kTiffAt - 6, file.begin() + kTiffAt + 2,
                           Bytes(std::string_view("Exif\0\0II", 8)).begin()));
    const auto v = static_cast<std::uint8_t>(orientation);
    const std::vector<std::uint8_t> tiff =
        bigEndian ? std::vector<std::uint8_t>{'M',  'M',  0, 42, 0, 0, 0, 8,  // header, IFD at 8
                                              0,    1,                        // one entry
                                              0x01, 0x12, 0, 3,  0, 0, 0, 1, 0, v, 0, 0,  // SHORT
                                              0,    0,    0, 0}  // no next IFD
                  : std::vector<std::uint8_t>{'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3,
                                              0,   1,   0,  0, 0, v, 0, 0, 0, 0, 0,    0,    0};
    std::copy(tiff.begin(), tiff.end(), file.begin() + kTiffAt);
    return file;
}

TEST(ReadsJpeg, BigEndianExifTurnsUprightLikeLittleEndian) {
    const Picture stored = Decoded(JpegWithOrientation(1, false));
    for (const int orientation : {6, 8}) {
        SCOPED_TRACE(orientation);
        DecodeStatus status;
        const Picture motorola = Decoded(JpegWithOrientation(orientation, true), &status);
        ASSERT_TRUE(status.Ok()) << status.detail;
        const Picture intel = Decoded(JpegWithOrientation(orientation, false));
        // Turned a quarter: width and height swap, and the pixels are those of the
        // little-endian file.
        ASSERT_EQ(motorola.bitmap.Width(), stored.bitmap.Height());
        ASSERT_EQ(motorola.bitmap.Height(), stored.bitmap.Width());
        EXPECT_TRUE(motorola.bitmap.PixelBytes().size() == intel.bitmap.PixelBytes().size() &&
                    std::equal(motorola.bitmap.PixelBytes().begin(),
                               motorola.bitmap.PixelBytes().end(),
                               intel.bitmap.PixelBytes().begin()));
        EXPECT_NE(motorola.info.storage.find("EXIF orientation " + std::to_string(orientation)),
                  std::string::npos)
            << motorola.info.storage;
    }
}

// A 2 x 1 RGBA TIFF, uncompressed, little-endian, whose fourth sample is `extraSample`
// (1 associated alpha, 2 unassociated alpha).
std::vector<std::uint8_t> RgbaTiff(std::uint16_t extraSample) {
    std::vector<std::uint8_t> f = {'I', 'I', 42, 0};
    const auto put = [&f](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) f.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    };
    constexpr std::uint32_t kBits = 8;            // four SHORTs of 8
    constexpr std::uint32_t kPixels = kBits + 8;  // two pixels of four samples
    constexpr std::uint32_t kDirectory = kPixels + 8;
    put(kDirectory, 4);
    for (int i = 0; i < 4; ++i) put(8, 2);
    for (const std::uint8_t b : {10, 20, 30, 128, 200, 100, 50, 255}) f.push_back(b);
    struct Entry {
        std::uint16_t tag, type;
        std::uint32_t count, value;
    };
    const Entry entries[] = {
        {256, 3, 1, 2}, {257, 3, 1, 1},       {258, 3, 4, kBits},       {259, 3, 1, 1},
        {262, 3, 1, 2}, {273, 4, 1, kPixels}, {277, 3, 1, 4},           {278, 3, 1, 1},
        {279, 4, 1, 8}, {284, 3, 1, 1},       {338, 3, 1, extraSample},
    };
    put(std::size(entries), 2);
    for (const Entry& e : entries) {
        put(e.tag, 2);
        put(e.type, 2);
        put(e.count, 4);
        put(e.value, 4);  // a SHORT sits in the field's first two bytes: little-endian, the same
    }
    put(0, 4);
    return f;
}

TEST(ReadsTiff, AssociatedAlphaIsRefusedAsPremultiplied) {
    DecodeStatus status;
    const Picture straight = Decoded(RgbaTiff(2), &status);
    ASSERT_TRUE(status.Ok()) << status.detail;
    EXPECT_TRUE(straight.info.alpha);
    EXPECT_EQ(straight.bitmap.Width(), 2);
    EXPECT_EQ(straight.bitmap.Pixel(1, 0), MakeColor(200, 100, 50));

    Decoded(RgbaTiff(1), &status);
    EXPECT_EQ(status.error, PictureError::Unsupported);
    EXPECT_NE(PictureErrorText(PictureFormat::Tiff, status).find("premultiplied"),
              std::string::npos)
        << status.detail;
}

// A GIF of a `screenWidth` x `screenHeight` screen (background colour 1 of four) whose only
// frame is 2 x 2 at (left, top): colours 2 3 / 3 2. The pixel codes are LZW literals with a
// clear code before every two, so that the code size stays at 3 bits.
std::vector<std::uint8_t> GifWithFrameAt(std::uint16_t screenWidth, std::uint16_t screenHeight,
                                         std::uint16_t left, std::uint16_t top) {
    std::vector<std::uint8_t> f = Bytes("GIF89a");
    const auto put16 = [&f](std::uint16_t v) {
        f.push_back(static_cast<std::uint8_t>(v));
        f.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    put16(screenWidth);
    put16(screenHeight);
    f.insert(f.end(), {0x81, 1, 0});  // a global table of four colours, background 1
    f.insert(f.end(), {0, 0, 0, 10, 20, 30, 200, 0, 0, 0, 0, 250});
    f.push_back(0x2C);
    put16(left);
    put16(top);
    put16(2);
    put16(2);
    f.push_back(0);  // no local table, not interlaced
    f.push_back(2);  // LZW minimum code size: clear 4, end 5
    std::uint32_t bits = 0;
    int count = 0;
    std::vector<std::uint8_t> data;
    for (const std::uint32_t code : {4, 2, 3, 4, 3, 2, 5}) {
        bits |= code << count;
        count += 3;
        while (count >= 8) {
            data.push_back(static_cast<std::uint8_t>(bits));
            bits >>= 8;
            count -= 8;
        }
    }
    if (count > 0) data.push_back(static_cast<std::uint8_t>(bits));
    f.push_back(static_cast<std::uint8_t>(data.size()));
    f.insert(f.end(), data.begin(), data.end());
    f.push_back(0);     // end of the data
    f.push_back(0x3B);  // trailer
    return f;
}

TEST(ReadsGif, AFrameSmallerThanTheScreenSitsAtItsOffsetOnTheBackground) {
    const Color background = MakeColor(10, 20, 30);
    const Color red = MakeColor(200, 0, 0);
    const Color blue = MakeColor(0, 0, 250);
    const struct { std::uint16_t left, top; } places[] = {{0, 0}, {2, 1}, {3, 2}};
    for (const auto& p : places) {
        SCOPED_TRACE(std::to_string(p.left) + "," + std::to_string(p.top));
        DecodeStatus status;
        const Picture picture = Decoded(GifWithFrameAt(5, 4, p.left, p.top), &status);
        ASSERT_TRUE(status.Ok()) << status.detail;
        ASSERT_EQ(picture.bitmap.Width(), 5);
        ASSERT_EQ(picture.bitmap.Height(), 4);
        for (std::int32_t y = 0; y < 4; ++y) {
            for (std::int32_t x = 0; x < 5; ++x) {
                const std::int32_t fx = x - p.left;
                const std::int32_t fy = y - p.top;
                const bool inFrame = fx >= 0 && fx < 2 && fy >= 0 && fy < 2;
                const Color expected = !inFrame ? background : fx == fy ? red : blue;
                EXPECT_EQ(picture.bitmap.Pixel(x, y), expected) << x << "," << y;
            }
        }
    }
}

// Only the four byte-order signatures make a TIFF; a file that merely starts with "MM" or "II"
// is no picture.
// webp_lossless.webp's picture in an extended file (VP8X) with `chunks` unknown chunks before
// its VP8L chunk, as a writer may put metadata there.
std::vector<std::uint8_t> LosslessWebPAfterChunks(int chunks) {
    const std::vector<std::uint8_t> simple = ReadBytes(FormatsDir() / "webp_lossless.webp");
    EXPECT_TRUE(std::equal(simple.begin() + 12, simple.begin() + 16, Bytes("VP8L").begin()));
    const auto le = [](std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    };
    Picture picture = Decoded(simple);
    std::vector<std::uint8_t> body = Bytes("WEBPVP8X");
    le(body, 10, 4);
    le(body, 0, 4);  // no flags
    le(body, static_cast<std::uint32_t>(picture.bitmap.Width() - 1), 3);
    le(body, static_cast<std::uint32_t>(picture.bitmap.Height() - 1), 3);
    for (int i = 0; i < chunks; ++i) {
        const std::vector<std::uint8_t> name = Bytes("XTRA");
        body.insert(body.end(), name.begin(), name.end());
        le(body, 2, 4);
        le(body, static_cast<std::uint32_t>(i), 2);
    }
    body.insert(body.end(), simple.begin() + 12, simple.end());
    std::vector<std::uint8_t> file = Bytes("RIFF");
    le(file, static_cast<std::uint32_t>(body.size()), 4);
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

// However many chunks come before it, a VP8L chunk makes the picture lossless: its decode and
// its headers say so, and the pixels are the simple file's.
TEST(ReadsWebP, FindsTheLosslessChunkPastAnyNumberOfChunks) {
    const Picture simple = Decoded(ReadBytes(FormatsDir() / "webp_lossless.webp"));
    for (const int chunks : {0, 63, 64, 70, 1000}) {
        SCOPED_TRACE(chunks);
        const std::vector<std::uint8_t> file = LosslessWebPAfterChunks(chunks);
        DecodeStatus status;
        const Picture picture = Decoded(file, &status);
        ASSERT_TRUE(status.Ok()) << status.detail;
        EXPECT_FALSE(picture.info.lossy);
        EXPECT_TRUE(
            std::equal(picture.bitmap.PixelBytes().begin(), picture.bitmap.PixelBytes().end(),
                       simple.bitmap.PixelBytes().begin(), simple.bitmap.PixelBytes().end()));
        PictureHeader header;
        ASSERT_TRUE(DescribePicture(file, header).Ok());
        EXPECT_FALSE(header.info.lossy);
    }
}

TEST(SniffFormat, OnlyATiffSignatureIsATiff) {
    const struct {
        std::string head;
        PictureFormat format;
    } cases[] = {
        {std::string("MM\0*", 4), PictureFormat::Tiff},
        {std::string("MM\0+", 4), PictureFormat::Tiff},
        {std::string("II*\0", 4), PictureFormat::Tiff},
        {std::string("II+\0", 4), PictureFormat::Tiff},
        {"MM", PictureFormat::Unknown},
        {"MMM", PictureFormat::Unknown},
        {"MMORPG save file", PictureFormat::Unknown},
        {std::string("MM*\0", 4), PictureFormat::Unknown},  // Intel's magic in Motorola order
        {std::string("II\0*", 4), PictureFormat::Unknown},
        {"II: notes", PictureFormat::Unknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.head);
        const std::vector<std::uint8_t> file = Bytes(c.head + std::string(60, '\0'));
        EXPECT_EQ(SniffFormat(file), c.format);
        if (c.format == PictureFormat::Unknown) {
            DecodeStatus status;
            Decoded(file, &status);
            EXPECT_EQ(status.error, PictureError::UnknownFormat);
        }
    }
}

}  // namespace
}  // namespace pixelhort
