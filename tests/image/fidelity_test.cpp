// Hiding in a picture of any format is hiding in its pixels: the same as in the same pixels
// held as a 24-bit BMP, and what is written in a lossless format restores.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/key.h"
#include "engine/payload.h"
#include "engine/walk.h"
#include "image/picture.h"
#include "tests/image/picture_files.h"
#include "tests/support/pictures.h"

namespace pixelhort {
namespace {

constexpr std::string_view kPassword = "Geheimnis 42";

void Hide(Bitmap& picture, const std::vector<std::uint8_t>& data) {
    const auto key = DeriveKey(test::Bytes(kPassword), picture);
    ASSERT_TRUE(key.has_value());
    Generator generator(key->KeySeed);
    EmbedPayload(picture, key->Pixel(), generator,
                 BuildPayload(static_cast<std::uint32_t>(data.size()), "notiz.txt", data));
}

ExtractResult Restore(const Bitmap& picture) {
    const auto key = DeriveKey(test::Bytes(kPassword), picture);
    if (!key) return {};
    Generator generator(key->KeySeed);
    return ExtractPayload(picture, key->Pixel(), generator);
}

class Fidelity : public ::testing::TestWithParam<const char*> {};

TEST_P(Fidelity, SameAsA24BitBmpAndRestoresFromEveryLosslessFormat) {
    Picture carrier;
    LoadPictureFile(test::FormatsDir() / GetParam(), carrier);
    const std::vector<std::uint8_t> data = test::RandomBytes(60, 9);

    // The same pixels as a 24-bit BMP file, hidden into the same way.
    Bitmap bmp;
    ASSERT_EQ(DecodeBmp(EncodeBmp(carrier.bitmap.ToRgb24()), bmp), BmpError::None);
    Hide(bmp, data);
    Picture hidden = carrier;
    Hide(hidden.bitmap, data);
    for (std::int32_t y = 0; y < bmp.Height(); ++y) {
        for (std::int32_t x = 0; x < bmp.Width(); ++x) {
            ASSERT_EQ(hidden.bitmap.Pixel(x, y), bmp.Pixel(x, y)) << x << "," << y;
        }
    }

    for (const PictureFormat format :
         {PictureFormat::Bmp, PictureFormat::Png, PictureFormat::WebP, PictureFormat::Tiff}) {
        MemoryOutput output;
        EncodePicture(hidden, format, output);
        Picture again;
        ASSERT_TRUE(DecodePicture(output.Bytes(), again).Ok()) << FormatName(format);
        EXPECT_TRUE(test::SamePixels(again, hidden)) << FormatName(format);
        const ExtractResult result = Restore(again.bitmap);
        ASSERT_TRUE(result.found) << FormatName(format);
        EXPECT_EQ(result.name, "notiz.txt");
        EXPECT_EQ(result.data, data) << FormatName(format);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, Fidelity,
                         ::testing::Values("png_rgb8.png", "png_rgba16.png", "png_palette_trns.png",
                                           "png_gray1.png", "png_interlaced.png",
                                           "jpeg_baseline.jpg", "jpeg_orient6.jpg",
                                           "webp_lossy.webp", "webp_lossless_alpha.webp",
                                           "tiff_lzw.tif", "tiff_rgba.tif", "gif_interlaced.gif",
                                           "gif_transparent.gif"));

// JPEG (lossy) and GIF (a palette) cannot keep the written bits: they are read as carriers
// only and are never written.
TEST(Fidelity, FormatsThatLoseBitsAreNeverWritten) {
    for (const PictureFormat format : {PictureFormat::Jpeg, PictureFormat::Gif}) {
        EXPECT_FALSE(IsWritable(format));
        MemoryOutput output;
        Picture picture;
        picture.bitmap = test::NoisePicture(4, 4);
        EXPECT_THROW(EncodePicture(picture, format, output), RuntimeError);
    }
}

}  // namespace
}  // namespace pixelhort
