// The band reader against the whole-file decoder: for any bytes, both refuse them or both take
// them, with the same size, format and row order; and every band read, of any height and in any
// order, holds exactly the rows of the whole picture. The first byte picks the band height and
// the order; the rest is the file.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>

#include "image/bmp.h"
#include "image/fileio.h"

namespace {

using namespace pixelhort;

void Require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const BmpLimits limits{.maxPixels = 1 << 12, .maxPixelBytes = 1 << 14};
    const std::uint8_t choice = data[0];
    const std::span<const std::uint8_t> file(data + 1, size - 1);

    Bitmap whole;
    const BmpError error = DecodeBmp(file, whole, limits);
    std::optional<BmpRowReader> reader;
    try {
        reader.emplace(file, limits);
    } catch (const RuntimeError& e) {
        // The same checks refuse the file, with the same text.
        Require(error != BmpError::None && std::strcmp(e.what(), BmpErrorText(error)) == 0);
        return 0;
    }
    Require(error == BmpError::None);
    Require(reader->Width() == whole.Width() && reader->Height() == whole.Height());
    const BmpHeaders headers = reader->Headers();
    Require(headers.width == whole.Width() && headers.height == whole.Height());
    Require(headers.pixelBytesPresent <= headers.pixelBytes);
    if (!reader->RowsAsStored()) {
        // Run-length files and empty ones load whole.
        Require(whole.Empty() || headers.compression == 1 || headers.compression == 2);
        return 0;
    }
    Require(reader->Order() == whole.Order() && reader->Format() == whole.Format());
    const auto pixels = whole.PixelBytes();
    Require(headers.pixelBytes == pixels.size());
    // Past the bytes the file holds, the whole picture is black too.
    Require(std::all_of(pixels.begin() + static_cast<std::ptrdiff_t>(headers.pixelBytesPresent),
                        pixels.end(), [](std::uint8_t b) { return b == 0; }));

    const std::int32_t height = whole.Height();
    const std::int32_t rows = 1 + (choice & 0x3F) % height;
    const bool upwards = choice & 0x40;
    const std::size_t stride = whole.Stride();
    Bitmap band = reader->MakeBand(rows);
    Require(band.Stride() == stride);
    for (std::int32_t i = 0; i < height; i += rows) {
        const std::int32_t n = std::min(rows, height - i);
        const std::int32_t first = upwards ? height - i - n : i;
        if (n != band.Height()) band = reader->MakeBand(n);
        reader->ReadRows(first, band);
        for (std::int32_t y = 0; y < n; ++y) {
            Require(std::memcmp(band.Row(y), whole.Row(first + y), stride) == 0);
        }
    }
    return 0;
}
