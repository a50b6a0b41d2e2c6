// Loads arbitrary bytes as a BMP file. When they load, every pixel is read and written and the
// picture is encoded, and what was encoded must decode to the same picture: an unchanged
// run-length picture gives back the input bytes (cut after the most its stream can use),
// every other picture its own pixel bytes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "image/bmp.h"

namespace {

using namespace pixelhort;

void Require(bool condition) {
    if (!condition) std::abort();
}

void RequireSameColors(const Bitmap& a, const Bitmap& b) {
    Require(a.Width() == b.Width() && a.Height() == b.Height());
    for (std::int32_t y = 0; y < a.Height(); ++y) {
        for (std::int32_t x = 0; x < a.Width(); ++x) Require(a.Pixel(x, y) == b.Pixel(x, y));
    }
}

// Saves and loads `picture` in memory; the format, row order, size and pixel bytes must stay.
void RequireRoundTrip(const Bitmap& picture, const BmpLimits& limits) {
    Bitmap again;
    Require(DecodeBmp(EncodeBmp(picture), again, limits) == BmpError::None);
    Require(again.Format() == picture.Format() && again.Order() == picture.Order());
    const auto a = again.PixelBytes();
    const auto p = picture.PixelBytes();
    Require(std::equal(a.begin(), a.end(), p.begin(), p.end()));
    RequireSameColors(again, picture);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Tight limits keep every input fast; the checks are the same as for large pictures.
    const BmpLimits limits{.maxPixels = 1 << 12, .maxPixelBytes = 1 << 14};
    const std::span<const std::uint8_t> file(data, size);
    Bitmap picture;
    const BmpError error = DecodeBmp(file, picture, limits);
    if (error != BmpError::None) {
        Require(picture.Empty());
        return 0;
    }
    if (picture.Empty()) {
        Require(size == 0 && EncodeBmp(picture).empty());
        return 0;
    }
    if (!picture.Fields().rleFile.empty()) {
        const auto encoded = EncodeBmp(picture);
        Require(encoded.size() <= size && std::equal(encoded.begin(), encoded.end(), file.begin()));
        Bitmap again;
        Require(DecodeBmp(encoded, again, limits) == BmpError::None);
        RequireSameColors(again, picture);
    } else {
        RequireRoundTrip(picture, limits);
    }

    // Every pixel read and written; exact formats must read back what was written.
    const bool exact = picture.HoldsExactRgb();
    for (std::int32_t y = 0; y < picture.Height(); ++y) {
        for (std::int32_t x = 0; x < picture.Width(); ++x) {
            const Color c = picture.Pixel(x, y) ^ 0x01'0101u;
            picture.SetPixel(x, y, c);
            if (exact) Require(picture.Pixel(x, y) == c);
        }
    }
    Require(picture.Fields().rleFile.empty() && picture.Fields().colorsUsed == 0);
    RequireRoundTrip(picture, limits);
    RequireSameColors(picture.ToRgb24(), picture);
    return 0;
}
