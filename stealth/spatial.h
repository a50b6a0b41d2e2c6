// The spatial front stage: the colour samples of a picture as cover elements. Alpha is never
// an element, and fully transparent pixels carry nothing. A fixed set of anchor samples, spread
// evenly over the samples in sample order (display rows top first, pixels left to right, red,
// green, blue), is never changed: it salts the key derivation, so that no two pictures share a
// salt while hiding leaves it as it was. The remaining samples are the cover.
//
// The cover is coded in passes, one after the other: green, then red, then blue, each in the
// four 2 x 2 sub-lattices of pixels (even rows and columns, odd rows and columns, even rows and
// odd columns, odd rows and even columns): twelve passes, none of whose samples touch another
// sample of the same pass in the same channel. Cover order is pass-major (pass 0's samples in
// raster order, then pass 1's, ...); a pass with no samples is left out. Before a pass is coded,
// a change to one of its samples is made cheaper where the pixel's other channels already
// changed, or else where a sample of the same channel in the same 2 x 2 block of pixels did;
// every change in a 2 x 2 block of pixels, whatever its channel, goes the same keyed way. The
// changes so cluster across a pixel's channels and over neighbouring pixels, all one way.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "image/bitmap.h"
#include "stealth/core.h"

namespace pixelhort::stealth {

/// The most anchor samples a picture has.
inline constexpr std::uint64_t kAnchors = 256;

/// One pass's samples: a channel (0 red, 1 green, 2 blue) at the pixels of one 2 x 2
/// sub-lattice (rows y % 2 == dy, columns x % 2 == dx).
struct PassKind {
    std::uint8_t channel, dy, dx;
};
inline constexpr std::size_t kPassKinds = 12;
/// The passes in coding order.
inline constexpr std::array<PassKind, kPassKinds> kPassOrder = {{
    {1, 0, 0}, {1, 1, 1}, {1, 0, 1}, {1, 1, 0},  // green
    {0, 0, 0}, {0, 1, 1}, {0, 0, 1}, {0, 1, 0},  // red
    {2, 0, 0}, {2, 1, 1}, {2, 0, 1}, {2, 1, 0},  // blue
}};
/// Cost levels (six a doubling) a change loses where the pixel's other channels already
/// changed (19: about a ninth of the cost), and where only a sample of its channel in its 2 x 2
/// block did (10: about a third). Chosen by simulation (bench/colour_sim.py).
inline constexpr std::uint8_t kPixelDrop = 19;
inline constexpr std::uint8_t kBlockDrop = 10;

/// Where every sample of a picture goes in cover order, from its size and how many pixels of
/// each row carry samples: small (a few numbers a row), whatever the picture's size.
class SpatialLayout {
  public:
    /// `carrying`: each row's carrying pixels at even and at odd columns (two numbers a row),
    /// empty when every pixel carries; `nthCarrying(y, r)`: the column of row y's r-th carrying
    /// pixel (used only with `carrying`).
    SpatialLayout() = default;
    SpatialLayout(std::int32_t width, std::int32_t height,
                  std::vector<std::uint32_t> carrying = {},
                  const std::function<std::int32_t(std::int32_t, std::uint64_t)>& nthCarrying = {});

    struct Sample {
        std::int32_t y = 0, x = 0;
        std::uint8_t channel = 0;
    };

    std::int32_t Width() const { return width_; }
    std::int32_t Height() const { return height_; }
    /// Colour samples of carrying pixels.
    std::uint64_t Samples() const { return samples_; }
    /// Cover elements: the samples but the anchors.
    std::uint64_t Size() const { return samples_ - anchors_.size(); }
    /// The anchor samples, in sample order.
    const std::vector<Sample>& Anchors() const { return anchors_; }
    /// Where each pass begins in cover order, and Size() at the end.
    const std::vector<std::uint64_t>& PassStarts() const { return starts_; }
    /// Index into kPassOrder of pass k.
    std::size_t KindOf(std::size_t pass) const { return kinds_[pass]; }
    /// Index into kPassOrder of the samples of `channel` at pixels (y, x).
    static std::size_t Kind(std::uint8_t channel, std::int32_t y, std::int32_t x);
    /// The first element of row y (y % 2 == the kind's dy) of kind `kind`, and the first
    /// element after the row.
    std::uint64_t RowStart(std::size_t kind, std::int32_t y) const {
        return rowStart_[kind][static_cast<std::size_t>(y / 2)];
    }
    std::uint64_t RowEnd(std::size_t kind, std::int32_t y) const {
        return rowStart_[kind][static_cast<std::size_t>(y / 2) + 1];
    }
    /// Whether every pixel of row y in the kind's columns carries an element of the kind (no
    /// anchor there, none transparent): its element at column x is then RowStart + x / 2.
    bool Plain(std::size_t kind, std::int32_t y) const {
        return RowEnd(kind, y) - RowStart(kind, y) ==
               static_cast<std::uint64_t>(width_ + 1 - kPassOrder[kind].dx) / 2;
    }
    /// Puts the lowest bits of row y's samples (channel c of pixel x at row[x * step +
    /// offset[c]]), a row whose every pixel carries, at their elements in `parity` (0 there
    /// before); with `atomic` where other threads write other rows at once.
    void PutRowParities(std::int32_t y, const std::uint8_t* row, std::size_t step,
                        const std::size_t offset[3], BitSet& parity, bool atomic) const;
    /// The columns of the anchors of kind `kind` in row y, left to right.
    std::vector<std::int32_t> RowAnchors(std::size_t kind, std::int32_t y) const;
    /// The kind and the row of element u (u < Size()).
    std::pair<std::size_t, std::int32_t> Locate(std::uint64_t u) const;

    /// Calls f(x, u) for the carrying pixels x of row y in the kind's columns, left to right,
    /// with the element u of the kind's sample there (kNone for an anchor); `carries(x)` says
    /// whether pixel x of the row carries.
    static constexpr std::uint64_t kNone = ~std::uint64_t{0};
    template <typename Carries, typename F>
    void ForRow(std::size_t kind, std::int32_t y, Carries&& carries, F&& f) const {
        std::uint64_t u = RowStart(kind, y);
        const std::vector<std::int32_t> anchors = RowAnchors(kind, y);
        std::size_t a = 0;
        for (std::int32_t x = kPassOrder[kind].dx; x < width_; x += 2) {
            if (!carries(x)) continue;
            if (a < anchors.size() && anchors[a] == x) {
                ++a;
                f(x, kNone);
            } else {
                f(x, u++);
            }
        }
    }

  private:
    std::int32_t width_ = 0, height_ = 0;
    std::uint64_t samples_ = 0;
    std::vector<Sample> anchors_;
    std::vector<std::uint64_t> starts_;
    std::vector<std::size_t> kinds_;
    std::array<std::vector<std::uint64_t>, kPassKinds> rowStart_;
};

class SpatialCover {
  public:
    /// The cover of a picture that WholeByteChannels() describes; `alpha`: its fourth byte is
    /// alpha. The picture must outlive the cover and keep its size.
    SpatialCover(const Bitmap& picture, bool alpha);

    const SpatialLayout& Layout() const { return layout_; }
    /// Colour samples of pixels that are not fully transparent.
    std::uint64_t Samples() const { return layout_.Samples(); }
    /// Cover elements: the samples but the anchors.
    std::uint64_t Size() const { return layout_.Size(); }
    /// Where each pass begins in cover order, and Size() at the end.
    const std::vector<std::uint64_t>& PassStarts() const { return layout_.PassStarts(); }

    /// The anchor samples' values, in sample order.
    std::vector<std::uint8_t> AnchorValues() const;

    /// The byte of cover element u (a walk over its row: for checks, not for every element).
    std::size_t Offset(std::uint64_t u) const;
    std::uint8_t Value(std::uint64_t u) const { return base_[Offset(u)]; }

    /// Cover bytes (parity and cost level) of every element from HILL costs of its channel,
    /// `threads` strips of rows at a time (the bytes do not depend on it).
    std::vector<std::uint8_t> CoverBytes(unsigned threads = 1) const;

    /// Lowers the cost levels of pass k's elements where a change follows the changes before
    /// it (`changed`, cover order): by kPixelDrop where one of the pixel's other channels
    /// changed, else by kBlockDrop where a sample of the channel in the pixel's 2 x 2 block did.
    /// Samples at 0 or 255, whose step is forced, and wet elements keep theirs. `threads` bands
    /// of rows at a time (the bytes do not depend on it).
    void BeforePass(std::size_t k, const BitSet& changed, std::span<std::uint8_t> coverBytes,
                    unsigned threads = 1) const;

    /// Parity bits of every element, `threads` bands of rows at a time.
    BitSet Parities(unsigned threads = 1) const;

    /// Changes the elements in `changes` by one step: up from 0, down from 255, else up where
    /// `directions` (eight bits a byte, one for each element) has a 1 at the bit of the pixel's
    /// 2 x 2 block (BlockDirection). Returns how many changed.
    std::uint64_t Apply(Bitmap& picture, const BitSet& changes,
                        std::span<const std::uint8_t> directions) const;

    /// Whether the changes of the 2 x 2 block of pixel (y, x) go up, from the keyed bits.
    bool BlockUp(std::int32_t y, std::int32_t x, std::span<const std::uint8_t> directions) const;

  private:
    bool Carries(const std::uint8_t* row, std::int32_t x) const {
        return !transparent_ || row[static_cast<std::size_t>(x) * 4 + alphaAt_] != 0;
    }
    std::size_t At(std::int32_t x, std::uint8_t channel) const {
        return static_cast<std::size_t>(x) * bytesPerPixel_ + channel_[channel];
    }
    static SpatialLayout MakeLayout(const Bitmap& picture, bool transparent, std::size_t alphaAt);

    const Bitmap& picture_;
    const std::uint8_t* base_;
    std::int32_t width_;
    std::size_t bytesPerPixel_ = 3;
    std::size_t channel_[3] = {2, 1, 0};
    std::size_t alphaAt_ = 3;
    bool transparent_ = false;  // alpha, and some pixel fully transparent
    SpatialLayout layout_;
};

}  // namespace pixelhort::stealth
