// A JPEG file as its quantised DCT coefficients: read without decoding to pixels, changed in
// place, and written again with everything else as it was (quantisation tables, sampling,
// baseline or progressive form, restart interval, the APPn and comment markers, whatever
// follows the end marker). Nothing is re-compressed: a file written with unchanged
// coefficients decodes to the same pixels.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "image/picture.h"

namespace pixelhort {

/// One colour component (Y, Cb, Cr, or a grey picture's only one).
struct JpegComponent {
    int id = 0;
    int hSampling = 1;
    int vSampling = 1;
    /// The quantisation step of each coefficient, in natural (row-major) order.
    std::array<std::uint16_t, 64> quant{};
    /// The blocks the file holds for this component, without the padding of the last MCUs.
    std::int32_t widthInBlocks = 0;
    std::int32_t heightInBlocks = 0;
    /// widthInBlocks x heightInBlocks blocks, row after row of blocks from the top, each 64
    /// coefficients in natural order (index 0 is DC, 8 * v + u the frequency (u, v)).
    std::vector<std::int16_t> coefficients;

    std::int64_t BlockCount() const { return std::int64_t{widthInBlocks} * heightInBlocks; }
    /// Where block (bx, by)'s 64 coefficients start in `coefficients`.
    std::size_t BlockOffset(std::int32_t bx, std::int32_t by) const {
        return (static_cast<std::size_t>(by) * static_cast<std::size_t>(widthInBlocks) +
                static_cast<std::size_t>(bx)) *
               64;
    }
    std::int16_t* Block(std::int32_t bx, std::int32_t by) {
        return coefficients.data() + BlockOffset(bx, by);
    }
    const std::int16_t* Block(std::int32_t bx, std::int32_t by) const {
        return coefficients.data() + BlockOffset(bx, by);
    }
};

/// An APPn or comment marker as it stands in the file (without its length field).
struct JpegMarker {
    std::uint8_t code = 0;  // 0xE0 to 0xEF, or 0xFE
    std::vector<std::uint8_t> data;
    bool operator==(const JpegMarker&) const = default;
};

/// Largest magnitude an AC coefficient may have in an 8-bit JPEG: its Huffman size category
/// goes up to 10 bits.
inline constexpr int kJpegMaxAc = 1023;

struct JpegCoefficients {
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool progressive = false;
    bool arithmetic = false;
    /// MCUs between restart markers, 0 without.
    unsigned restartInterval = 0;
    std::vector<JpegComponent> components;
    /// The APPn (EXIF, ICC profile, ...) and comment markers, in file order.
    std::vector<JpegMarker> markers;
    /// The file the coefficients came from: the writer takes its tables and layout again from
    /// it. Only the coefficients may be changed between reading and writing.
    std::vector<std::uint8_t> carrier;
};

/// Reads a JPEG file's coefficients. A file cut short is refused (Truncated), as are sizes
/// past `limits` and more blocks than the file's bytes can describe (TooLarge), before
/// anything is allocated. `out` is untouched on failure. Throws std::bad_alloc.
DecodeStatus ReadJpegCoefficients(std::span<const std::uint8_t> file, JpegCoefficients& out,
                                  const PictureLimits& limits = {});

/// Writes the carrier again with the coefficients of `jpeg`: the carrier's quantisation
/// tables, component ids and sampling, colour space, restart interval, baseline or
/// progressive form and arithmetic or Huffman coding, with every APPn and comment marker in
/// its order. Huffman tables are the carrier's own where they code every symbol, else
/// optimised; a progressive carrier is written with the library's standard progression. A
/// sequential carrier coded in one scan with its own tables keeps every marker segment before
/// that scan as it stood, the DQT and DHT segments with their layout and place.
/// Whatever follows the carrier's end marker (a phone's video, a second picture) follows the
/// written file's as it was, and a Multi-Picture index (APP2 "MPF") that points at it gets the
/// written picture's size and the new offsets. Throws RuntimeError when the library refuses
/// (an AC coefficient outside +-kJpegMaxAc, say) or the output cannot be written, and
/// std::invalid_argument when the layout no longer matches the carrier.
void WriteJpegCoefficients(const JpegCoefficients& jpeg, ByteOutput& output);

}  // namespace pixelhort
