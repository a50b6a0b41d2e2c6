// What a restore keeps of a picture, read in one pass: the lowest bit of every colour sample
// (kept as the stealth cover's parities, with the anchors and any transparent pixels apart), the
// anchor samples that salt the key derivation, the whole colours of the rows a sealed file's
// mask may key on, and the colour of the password's own key pixel. About 1/24 of a 24-bit
// picture: the picture itself can go before the key derivation takes its memory.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/key.h"
#include "image/bitmap.h"
#include "stealth/core.h"
#include "stealth/spatial.h"

namespace pixelhort::hiding {

struct Reading {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint64_t samples = 0;          // colour samples of pixels that are not fully transparent
    std::vector<std::uint8_t> anchors;  // the anchor samples, whole
    // The lowest bit of every cover element (the samples but the anchors), in cover order
    // (pass-major: see stealth/spatial.h), and where each pass begins in it.
    stealth::BitSet parity;
    std::vector<std::uint64_t> passStarts;
    // Where each sample goes in cover order.
    stealth::SpatialLayout layout;
    // With fully transparent pixels only: the lowest bit of every colour sample of every pixel,
    // bit 3 (y W + x) + c for red, green, blue (c = 0, 1, 2).
    stealth::BitSet plane;
    bool stealthCover = false;  // whole-byte channels: a stealth picture can be read
    // Red, green, blue of every pixel of the rows whose index is a multiple of kMaskKeyRowStep.
    std::vector<std::uint8_t> keptRows;
    // The colour of the pixel the caller asked to keep (the password's key pixel).
    std::optional<Color> keyColor;

    /// The cover elements.
    std::uint64_t Elements() const { return samples - anchors.size(); }
    /// The colour of a pixel of a kept row; 0xFFFFFFFF outside the picture.
    Color KeptColor(KeyPixel pixel) const;
    /// Display rows firstRow to firstRow + rows - 1 as a 24-bit band whose samples are 0 or 1,
    /// the lowest bits the picture had: what the stored format's walk reads.
    Bitmap LowBits(std::int32_t firstRow, std::int32_t rows) const;
};

/// Reads a picture in memory. `alpha`: its fourth byte is alpha (fully transparent pixels carry
/// no stealth element). `keyPixel`: the pixel whose colour to keep, if any. `threads`: how many
/// bands of rows are read at a time.
Reading ReadPicture(const Bitmap& picture, bool alpha, std::optional<KeyPixel> keyPixel,
                    unsigned threads);

/// Reads a picture that comes a band at a time: 24-bit bands without alpha, display rows from
/// the top, each band right after the one before.
class BandReader {
  public:
    BandReader(std::int32_t width, std::int32_t height, std::optional<KeyPixel> keyPixel);
    void Add(const Bitmap& band);
    /// The reading, once every row has come.
    Reading Finish();

  private:
    Reading reading_;
    std::optional<KeyPixel> key_;
    std::int32_t nextRow_ = 0;
    std::size_t nextAnchor_ = 0;  // the first anchor not yet read
};

}  // namespace pixelhort::hiding
