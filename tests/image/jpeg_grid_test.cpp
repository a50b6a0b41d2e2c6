// The trace of a decoded JPEG's 8 x 8 grid: found in a JPEG's pixels taken as they are, not in
// a copy scaled down by a non-integer factor, nor in a picture that never was a JPEG.
#include "image/jpeg_grid.h"

#include <gtest/gtest.h>

#include <string>

#include "image/picture.h"
#include "tests/support/paths.h"
#include "tests/support/pictures.h"

namespace pixelhort {
namespace {

Picture Decoded(const std::string& name) {
    Picture picture;
    LoadPictureFile(test::DataDir() + "/jpeg/" + name, picture);
    return picture;
}

struct GridCase {
    const char* label;
    std::string jpeg;  // decoded and used as it is, or scaled
    double factor;     // 1: as decoded
    bool grid;
};

TEST(JpegGrid, FoundInADecodedJpegAndNotInAScaledCopy) {
    const GridCase cases[] = {
        {"photo, 4:2:0, quality 90", "stealth_photo.jpg", 1, true},
        {"small, 4:2:0", "baseline_420.jpg", 1, true},
        {"small, 4:4:4 with restarts", "baseline_444_restart.jpg", 1, true},
        {"photo scaled to 0.7", "stealth_photo.jpg", 0.7, false},
        {"photo scaled to 0.9", "stealth_photo.jpg", 0.9, false},
        {"small scaled to 0.7", "baseline_420.jpg", 0.7, false},
    };
    for (const GridCase& c : cases) {
        SCOPED_TRACE(c.label);
        const Picture picture = Decoded(c.jpeg);
        const Bitmap bitmap =
            c.factor == 1 ? picture.bitmap : test::ScaledDown(picture.bitmap, c.factor);
        const JpegGridTrace trace = MeasureJpegGrid(bitmap);
        EXPECT_EQ(BearsJpegGrid(bitmap), c.grid)
            << "quantisation " << trace.quantisation << ", blockiness " << trace.blockiness;
    }
}

TEST(JpegGrid, NotFoundInPicturesThatNeverWereJpegs) {
    EXPECT_FALSE(BearsJpegGrid(test::NoisePicture(300, 200)));
    // Too small to tell: no trace, whatever the pixels.
    const JpegGridTrace tiny = MeasureJpegGrid(test::NoisePicture(31, 200));
    EXPECT_EQ(tiny.blocks, 0u);
    EXPECT_EQ(tiny.quantisation, 0);
    // A flat picture has no steps at all.
    Bitmap flat;
    ASSERT_EQ(Bitmap::Make(64, 64, PixelFormat::Rgb24(), RowOrder::TopDown, flat),
              BitmapError::None);
    EXPECT_FALSE(BearsJpegGrid(flat));
}

TEST(JpegGrid, ADecodedJpegsQuantisationStandsFarAboveAScaledCopys) {
    const Bitmap decoded = Decoded("stealth_photo.jpg").bitmap;
    const JpegGridTrace straight = MeasureJpegGrid(decoded);
    const JpegGridTrace scaled = MeasureJpegGrid(test::ScaledDown(decoded, 0.7));
    EXPECT_GT(straight.quantisation, 0.3);
    EXPECT_LT(scaled.quantisation, kJpegGridQuantisation);
}

}  // namespace
}  // namespace pixelhort
