// The pixel walk: writing the payload into a picture and reading it back.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "engine/key.h"
#include "image/bitmap.h"

namespace pixelhort {

/// Called with the row index y at the start of every row the walk visits.
using RowCallback = std::function<void(std::int32_t)>;

/// Writes the payload into the lowest bit of red, green and blue of every pixel but the key
/// pixel, row by row from the top-left, each bit XOR-ed with a draw; after the payload every
/// such bit is a bare draw. `generator` must be freshly seeded.
void EmbedPayload(Bitmap& carrier, KeyPixel key, Generator& generator,
                  std::span<const std::uint8_t> payload, const RowCallback& onRow = {});

/// How many pixels the walk visits before display row y of a picture `width` pixels wide: the
/// draws made before the row are three times as many.
std::int64_t PixelsBeforeRow(std::int32_t width, std::int32_t y, KeyPixel key);

/// EmbedPayload for a band of rows, in any order: `band` holds display rows firstRow to
/// firstRow + band.Height() - 1 of the carrier, and `seed` is the whole carrier's seed. The
/// band's pixels come out exactly as EmbedPayload on the whole carrier leaves those rows, so a
/// picture can be embedded while it streams from file to file in its stored row order.
void EmbedPayloadRows(Bitmap& band, std::int32_t firstRow, KeyPixel key, std::uint32_t seed,
                      std::span<const std::uint8_t> payload);

struct ExtractResult {
    bool found = false;  // false: no payload for this password (the header check failed)
    std::string name;    // the stored file name, Windows-1252 bytes
    bool nameComplete = false;
    std::vector<std::uint8_t> data;  // `size` bytes; bytes the picture could not supply are 0
};

/// Reads the payload back: unmasks bits until the header's 40 bits are in, checks them, then
/// reads the name and the data. Makes the same draws as EmbedPayload for every pixel it reads.
ExtractResult ExtractPayload(const Bitmap& picture, KeyPixel key, Generator& generator,
                             const RowCallback& onRow = {});

}  // namespace pixelhort
