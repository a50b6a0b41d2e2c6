// Whether a picture's pixels still bear the 8 x 8 block grid of a JPEG they were decoded from.
// A decoded JPEG keeps its blocks: the DCT coefficients of each block on the grid lie close to
// multiples of the quantisation steps, and the step between two pixels on either side of a
// block boundary is larger, on average, than between two pixels inside a block. Hidden changes
// in such a picture are easy to find (a changed block no longer decodes from any coefficients),
// so a front end warns before hiding the stealth way in it. A large picture is measured in its
// middle 2048 x 2048 pixels.
#pragma once

#include <cstddef>

#include "image/bitmap.h"

namespace pixelhort {

/// How strongly the grid shows.
struct JpegGridTrace {
    /// The mean step between neighbours across the phase with the largest steps, over the mean
    /// step of the other seven phases (the smaller of the two directions): about 1 without a
    /// grid.
    double blockiness = 1;
    /// How much more tightly the lowest DCT coefficients of the grid's blocks cluster at
    /// multiples of one step than those of blocks half a block off the grid: about 0 for a
    /// picture that never was a JPEG or was scaled since, up to 1 for a decoded JPEG.
    double quantisation = 0;
    /// The blocks the quantisation was measured on: its noise is about 1 / sqrt(blocks).
    std::size_t blocks = 0;
    /// The steps between neighbours each phase's blockiness is measured on, in the direction
    /// with fewer: its noise is about 1 / sqrt(steps).
    std::size_t steps = 0;
};

/// Where a picture counts as a decoded JPEG. Calibrated on PNG copies of Debian's background
/// photos (mate-backgrounds' 16 JPEGs, 1600 x 1200 from the middle): straight from the JPEG,
/// 12 of 16 reach a quantisation of 0.05 or a blockiness of 1.09 (the other 4 were saved at
/// the highest quality, every step 1, and keep no trace worth the name); scaled down to 0.9
/// or 0.7 of their size, none passes 0.007 or 1.043. A small picture's quantisation must
/// also clear its own noise, 1 / sqrt(blocks), and its blockiness twice its own.
inline constexpr double kJpegGridQuantisation = 0.03;
inline constexpr double kJpegGridBlockiness = 1.08;

/// Measures the grid's trace in the picture's luminance. Pictures smaller than 32 x 32 pixels
/// show none (too few blocks to tell).
JpegGridTrace MeasureJpegGrid(const Bitmap& bitmap);

/// Whether the picture bears a decoded JPEG's grid.
bool BearsJpegGrid(const Bitmap& bitmap);

}  // namespace pixelhort
