// What the stealth fuzz targets share: a cheap key derivation, and small pictures of a fuzzed
// size, alpha and pixels.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <random>
#include <span>

#include "fuzz/fuzz_input.h"
#include "image/bitmap.h"
#include "stealth/stealth.h"

namespace pixelhort::fuzz {

inline void Require(bool condition) {
    if (!condition) std::abort();
}

inline stealth::Options Cheap(double rate) {
    stealth::Options options;
    options.cost = {1, 8};
    options.rate = rate;
    options.threads = 1;
    return options;
}

// A picture of a fuzzed size and pixels: the input's bytes first, then a seeded fill.
inline Bitmap MakePicture(Input& in, bool& alpha) {
    const std::int32_t width = 1 + in.Byte() % 96;
    const std::int32_t height = 1 + in.Byte() % 96;
    const std::uint8_t style = in.Byte();
    alpha = (style & 1) != 0;
    Bitmap picture;
    Require(Bitmap::Make(width, height, alpha ? PixelFormat::Rgb32() : PixelFormat::Rgb24(),
                         style & 2 ? RowOrder::TopDown : RowOrder::BottomUp,
                         picture) == BitmapError::None);
    const auto given = in.Take(in.Byte() * 16u);
    std::mt19937 fill(style);
    auto bytes = picture.PixelBytes();
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = i < given.size() ? given[i] : static_cast<std::uint8_t>(fill() >> (style % 24));
    }
    return picture;
}

// A restore of fuzzed pixels: nothing but a clean outcome, and no data without a file.
inline void RequireCleanRestore(const Bitmap& picture, bool alpha,
                                std::span<const std::uint8_t> password) {
    const stealth::RestoreResult result = stealth::Restore(picture, alpha, password, Cheap(0.5));
    Require(result.outcome == RoadOutcome::NoPayload || result.outcome == RoadOutcome::Done ||
            result.outcome == RoadOutcome::SealRefused ||
            result.outcome == RoadOutcome::SealTooNew);
    Require(result.outcome == RoadOutcome::Done || result.data.empty());
}

}  // namespace pixelhort::fuzz
