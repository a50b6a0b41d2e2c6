// Pictures and byte strings for tests.
#pragma once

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

}  // namespace pixelhort::test
