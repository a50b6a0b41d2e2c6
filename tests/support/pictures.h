// Pictures and byte strings for tests.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string_view>
#include <vector>

#include "image/bitmap.h"

namespace pixelhort::test {

/// A W x H picture of the given format filled with reproducible noise.
inline Bitmap NoisePicture(std::int32_t width, std::int32_t height,
                           PixelFormat format = PixelFormat::Rgb24(),
                           RowOrder order = RowOrder::BottomUp, std::uint32_t seed = 1) {
    Bitmap picture;
    if (Bitmap::Make(width, height, std::move(format), order, picture) != BitmapError::None) {
        return {};
    }
    std::mt19937 random(seed);
    for (std::uint8_t& byte : picture.PixelBytes()) byte = static_cast<std::uint8_t>(random());
    return picture;
}

inline std::vector<std::uint8_t> Bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

inline std::vector<std::uint8_t> RandomBytes(std::size_t count, std::uint32_t seed = 7) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bytes(count);
    for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(random());
    return bytes;
}

/// The picture scaled by `factor` (below 1) with a triangle filter over the source pixels each
/// output pixel covers, as photo programs scale down; 24-bit.
inline Bitmap ScaledDown(const Bitmap& source, double factor) {
    const auto width = static_cast<std::int32_t>(source.Width() * factor);
    const auto height = static_cast<std::int32_t>(source.Height() * factor);
    Bitmap out;
    if (Bitmap::Make(width, height, PixelFormat::Rgb24(), RowOrder::TopDown, out) !=
        BitmapError::None) {
        return {};
    }
    const double radius = 1 / factor;
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            const double cx = (x + 0.5) / factor - 0.5;
            const double cy = (y + 0.5) / factor - 0.5;
            double sum[3] = {};
            double weights = 0;
            for (auto sy = static_cast<std::int32_t>(std::floor(cy - radius));
                 sy <= static_cast<std::int32_t>(std::ceil(cy + radius)); ++sy) {
                for (auto sx = static_cast<std::int32_t>(std::floor(cx - radius));
                     sx <= static_cast<std::int32_t>(std::ceil(cx + radius)); ++sx) {
                    if (sx < 0 || sy < 0 || sx >= source.Width() || sy >= source.Height()) continue;
                    const double w = std::max(0.0, 1 - std::fabs(sx - cx) / radius) *
                                     std::max(0.0, 1 - std::fabs(sy - cy) / radius);
                    const Color c = source.Pixel(sx, sy);
                    sum[0] += w * BlueOf(c);
                    sum[1] += w * GreenOf(c);
                    sum[2] += w * RedOf(c);
                    weights += w;
                }
            }
            std::uint8_t* p = out.Row(y) + 3 * x;
            for (int k = 0; k < 3; ++k)
                p[k] = static_cast<std::uint8_t>(std::lround(sum[k] / weights));
        }
    }
    return out;
}

}  // namespace pixelhort::test
