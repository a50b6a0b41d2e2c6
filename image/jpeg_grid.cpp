#include "image/jpeg_grid.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <numbers>
#include <vector>

#include "image/picture.h"

namespace pixelhort {
namespace {

// The part of the picture looked at: at most this many pixels each way, from its middle, so
// that a large picture costs no more than a wallpaper.
constexpr std::size_t kWindow = 2048;

// The luminance (0.299 R + 0.587 G + 0.114 B, the Y a JPEG codes) of a w x h window whose
// corner (x0, y0) is on the picture's 8-pixel grid, row after row.
std::vector<float> Luminance(const Bitmap& bitmap, std::size_t x0, std::size_t y0, std::size_t w,
                             std::size_t h) {
    std::vector<float> y(w * h);
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(bitmap.Width()) * 3);
    for (std::size_t row = 0; row < h; ++row) {
        ReadRgbRow(bitmap, static_cast<std::int32_t>(y0 + row), false, rgb.data());
        float* out = y.data() + row * w;
        for (std::size_t x = 0; x < w; ++x) {
            const std::uint8_t* p = rgb.data() + (x0 + x) * 3;
            out[x] = 0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2];
        }
    }
    return y;
}

// The phase (0 to 7) whose steps between neighbours are the largest in one direction, and
// how much larger than the others' mean they are.
struct Peak {
    int phase = 0;
    double ratio = 1;
};

Peak PeakOf(const std::array<double, 8>& sums) {
    Peak peak;
    double total = 0;
    for (int p = 0; p < 8; ++p) {
        total += sums[static_cast<std::size_t>(p)];
        if (sums[static_cast<std::size_t>(p)] > sums[static_cast<std::size_t>(peak.phase)])
            peak.phase = p;
    }
    const double rest = total - sums[static_cast<std::size_t>(peak.phase)];
    if (rest > 0) peak.ratio = sums[static_cast<std::size_t>(peak.phase)] * 7 / rest;
    return peak;
}

// The frequencies (u, v) whose quantisation is looked for: the lowest AC ones, which every
// JPEG quantises with small steps and photos fill with large values.
constexpr int kFrequencies[][2] = {{1, 0}, {0, 1}, {1, 1}, {2, 0}, {0, 2}};
constexpr int kFrequencyCount = 5;
// The steps tried: a JPEG's steps at the lowest frequencies from quality 30 up.
constexpr int kSmallestStep = 2;
constexpr int kLargestStep = 24;
// Blocks used at most, spread over the picture.
constexpr std::size_t kMostBlocks = 16384;

// The coefficients are counted in bins of 1/8 from -1024 to 1024 (a low frequency's largest
// value, 8 x 255 / 2, and a little more); the sums over them take a table of cosines per step.
constexpr int kBinsPerUnit = 8;
constexpr int kLargestValue = 1024;
constexpr std::size_t kBins = std::size_t{2 * kLargestValue * kBinsPerUnit + 1};

// cos(2 pi c / q) at each bin's value c, for each step q tried.
class CosineTable {
  public:
    CosineTable() : values_(kBins * (kLargestStep + 1)) {
        for (int q = kSmallestStep; q <= kLargestStep; ++q) {
            for (std::size_t bin = 0; bin < kBins; ++bin) {
                const double c =
                    (static_cast<double>(bin) - kLargestValue * kBinsPerUnit) / kBinsPerUnit;
                values_[static_cast<std::size_t>(q) * kBins + bin] =
                    static_cast<float>(std::cos(2 * std::numbers::pi * c / q));
            }
        }
    }
    const float* Step(int q) const { return values_.data() + static_cast<std::size_t>(q) * kBins; }

  private:
    std::vector<float> values_;
};

// How strongly the coefficients of 8 x 8 blocks starting at (px, py) cluster at multiples
// of one step per frequency: each frequency's best step's mean of cos(2 pi c / step), averaged
// over the frequencies. Near 0 for values with no step; the closer to 1, the tighter.
double Clustering(const std::vector<float>& y, std::size_t w, std::size_t h, std::size_t px,
                  std::size_t py, const CosineTable& cosines, std::size_t& used) {
    const std::size_t across = (w - px) / 8;
    const std::size_t down = (h - py) / 8;
    const std::size_t blocks = across * down;
    used = 0;
    if (blocks == 0) return 0;
    const std::size_t stride = std::max<std::size_t>(1, blocks / kMostBlocks);
    // The DCT's basis, as a JPEG's forward transform has it: C(u) cos((2x + 1) u pi / 16) / 2.
    double basis[3][8];
    for (int u = 0; u < 3; ++u) {
        for (int x = 0; x < 8; ++x) {
            basis[u][x] = (u == 0 ? std::sqrt(0.5) : 1.0) *
                          std::cos((2 * x + 1) * u * std::numbers::pi / 16) / 2;
        }
    }
    std::vector<std::uint32_t> counts(kBins * kFrequencyCount);
    for (std::size_t b = 0; b < blocks; b += stride) {
        const std::size_t bx = px + (b % across) * 8;
        const std::size_t by = py + (b / across) * 8;
        for (int f = 0; f < kFrequencyCount; ++f) {
            const int u = kFrequencies[f][0];
            const int v = kFrequencies[f][1];
            double c = 0;
            for (std::size_t r = 0; r < 8; ++r) {
                const float* row = y.data() + (by + r) * w + bx;
                double line = 0;
                for (std::size_t x = 0; x < 8; ++x) line += basis[u][x] * row[x];
                c += basis[v][r] * line;
            }
            const double bin =
                std::clamp(std::round(c * kBinsPerUnit), -double{kLargestValue * kBinsPerUnit},
                           double{kLargestValue * kBinsPerUnit});
            ++counts[static_cast<std::size_t>(f) * kBins +
                     static_cast<std::size_t>(bin + kLargestValue * kBinsPerUnit)];
        }
        ++used;
    }
    double total = 0;
    for (std::size_t f = 0; f < kFrequencyCount; ++f) {
        const std::uint32_t* hist = counts.data() + f * kBins;
        double best = 0;
        for (int q = kSmallestStep; q <= kLargestStep; ++q) {
            const float* cosine = cosines.Step(q);
            double sum = 0;
            for (std::size_t bin = 0; bin < kBins; ++bin) sum += hist[bin] * double{cosine[bin]};
            best = std::max(best, sum);
        }
        total += best / static_cast<double>(used);
    }
    return total / kFrequencyCount;
}

}  // namespace

JpegGridTrace MeasureJpegGrid(const Bitmap& bitmap) {
    JpegGridTrace trace;
    const std::int32_t width = bitmap.Width();
    const std::int32_t height = bitmap.Height();
    if (width < 32 || height < 32) return trace;
    const std::size_t w = std::min<std::size_t>(static_cast<std::size_t>(width), kWindow);
    const std::size_t h = std::min<std::size_t>(static_cast<std::size_t>(height), kWindow);
    const std::size_t x0 = ((static_cast<std::size_t>(width) - w) / 2) & ~std::size_t{7};
    const std::size_t y0 = ((static_cast<std::size_t>(height) - h) / 2) & ~std::size_t{7};
    const std::vector<float> y = Luminance(bitmap, x0, y0, w, h);

    // Where the blocks' edges are: the phase with the largest steps in each direction (a copy
    // cut out of a decoded JPEG has its grid anywhere).
    std::array<double, 8> across{};
    std::array<double, 8> down{};
    for (std::size_t r = 0; r < h; ++r) {
        const float* row = y.data() + r * w;
        for (std::size_t x = 1; x < w; ++x) across[x & 7] += std::fabs(row[x] - row[x - 1]);
        if (r == 0) continue;
        const float* above = row - w;
        double sum = 0;
        for (std::size_t x = 0; x < w; ++x) sum += std::fabs(row[x] - above[x]);
        down[r & 7] += sum;
    }
    const Peak columns = PeakOf(across);
    const Peak rows = PeakOf(down);
    trace.blockiness = std::min(columns.ratio, rows.ratio);
    trace.steps = std::min(w / 8 * h, h / 8 * w);

    // Blocks on that grid hold quantised coefficients; blocks half a block off it, which mix
    // four blocks, do not. Their difference leaves out what the picture's content alone does.
    // The grid of an uncut copy starts at (0, 0) whatever the steps say.
    const CosineTable cosines;
    const auto gridScore = [&](std::size_t gx, std::size_t gy) {
        std::size_t offGrid = 0;
        const double on = Clustering(y, w, h, gx, gy, cosines, trace.blocks);
        return on - Clustering(y, w, h, (gx + 4) % 8, (gy + 4) % 8, cosines, offGrid);
    };
    const std::size_t gx = static_cast<std::size_t>(columns.phase);
    const std::size_t gy = static_cast<std::size_t>(rows.phase);
    trace.quantisation = gridScore(0, 0);
    if (gx != 0 || gy != 0) trace.quantisation = std::max(trace.quantisation, gridScore(gx, gy));
    return trace;
}

bool BearsJpegGrid(const Bitmap& bitmap) {
    const JpegGridTrace trace = MeasureJpegGrid(bitmap);
    const double noise = trace.blocks > 0 ? 1 / std::sqrt(static_cast<double>(trace.blocks)) : 1;
    const double stepNoise = trace.steps > 0 ? 1 / std::sqrt(static_cast<double>(trace.steps)) : 1;
    return trace.quantisation >= std::max(kJpegGridQuantisation, noise) ||
           trace.blockiness >= kJpegGridBlockiness + 2 * stepNoise;
}

}  // namespace pixelhort
