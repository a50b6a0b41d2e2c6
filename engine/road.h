// The stored format's hide and restore road: the steps in their order, and every point where a
// caller reports something returned as a RoadOutcome. The hiding layer (hiding/hiding.h) puts
// it beside the keyed ways; it reads and writes the files, the front ends show the messages.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/key.h"
#include "engine/walk.h"
#include "image/bitmap.h"

namespace pixelhort {

/// Where a road ended. Every outcome but Done stops the road; the caller turns it into its own
/// message (Done: none).
enum class RoadOutcome {
    Done,            // the road went through: its result holds
    NoRoom,          // the file is larger than the carrier's capacity
    DivisionByZero,  // a key column of 0 (or an empty picture): the seed's division has no divisor
    NoPayload,       // the picture holds no hidden file for this password
    SealRefused,     // the picture holds a sealed file that this password does not open
    SealTooNew,      // the picture holds a sealed file of a version this program does not know
};

/// Whether a file of `size` bytes fits a carrier of whole capacity `capacity`; a size past the
/// payload header's 32-bit field never fits.
bool FileFits(std::int64_t size, std::int64_t capacity);

/// The whole capacity of a W x H carrier for a file hidden from `path` (Windows-1252 bytes;
/// only its file-name part is stored).
std::int64_t HideCapacity(std::int32_t width, std::int32_t height, std::string_view path);

/// What the walk needs to hide a file: the key pixel, the seed and the payload.
struct HidePlan {
    KeyPixel key;
    std::uint32_t seed = 0;
    std::vector<std::uint8_t> payload;
};

/// The inputs of the hide road. The spans and views must outlive the PlanHide call.
struct HideRequest {
    std::span<const std::uint8_t> password;  // Windows-1252 bytes
    std::int32_t width = 0;                  // the carrier's size
    std::int32_t height = 0;
    std::string_view path;  // the file's path, Windows-1252; its file-name part is stored
    // The file's size and the carrier's whole capacity as the caller measured them before the
    // command (the window: the fields' Tags), for the room check that comes before any reading.
    std::int64_t measuredSize = 0;
    std::int64_t measuredCapacity = 0;
};

/// The caller's part of the hide road. PlanHide calls each at most once, in this order, and
/// only as far as the road goes; an exception from one ends the road and reaches the caller.
struct HideSteps {
    // The room suffices: what must happen before the key (convert the carrier, start the
    // progress). Optional.
    std::function<void()> roomChecked;
    // The key pixel is known. Optional.
    std::function<void(KeyPixel)> keyFound;
    // Reads the file to hide; the size read is checked against the capacity again. Required.
    std::function<std::vector<std::uint8_t>()> readFile;
    // The key pixel's colour in the carrier as it will be walked (KeyPixelColor for a whole
    // picture; a key pixel outside the picture reads as 0xFFFFFFFF). Required.
    std::function<Color(KeyPixel)> keyColor;
};

struct HideResult {
    RoadOutcome outcome = RoadOutcome::Done;  // Done, NoRoom or DivisionByZero
    HidePlan plan;                            // set only when outcome is Done
};

/// The hide road up to the walk: room check of the measured sizes, roomChecked, key pixel
/// (DivisionByZero for an empty picture), keyFound, readFile, room check of the bytes read,
/// keyColor, payload, seed (DivisionByZero for a key column of 0).
HideResult PlanHide(const HideRequest& request, const HideSteps& steps);

/// The walk of a plan over a whole carrier in memory; `onRow` as in EmbedPayload. A carrier
/// streamed a band at a time takes EmbedPayloadRows(band, firstRow, key, seed, payload) instead.
void HideInto(Bitmap& carrier, const HidePlan& plan, const RowCallback& onRow = {});

/// The restore road's key step, apart from the walk so that a walk over bands can take it.
struct RestoreKey {
    RoadOutcome outcome = RoadOutcome::Done;  // Done or DivisionByZero
    Key key;                                  // set only when outcome is Done
};

/// Key pixel (DivisionByZero for an empty picture), `keyFound` (optional), the key pixel's
/// colour from `keyColor`, seed (DivisionByZero for a key column of 0).
RestoreKey FindRestoreKey(std::span<const std::uint8_t> password, std::int32_t width,
                          std::int32_t height, const std::function<Color(KeyPixel)>& keyColor,
                          const std::function<void(KeyPixel)>& keyFound = {});

/// Every restore road of the stored format ends here, right after its walk, whether the walk
/// read a whole picture or bands: NoPayload when the header check failed, else Done.
RoadOutcome FinishRestore(const ExtractResult& extracted);

/// The name of a file to write, as UTF-8: the stored name converted from Windows-1252, or a
/// sealed file's real name as it is.
std::string RestoredName(const ExtractResult& file);

struct RestoreResult {
    RoadOutcome outcome = RoadOutcome::Done;  // Done, DivisionByZero, NoPayload or the step's
    ExtractResult file;                       // the file to write when outcome is Done
};

/// The whole restore road on a picture in memory: FindRestoreKey (`keyFound` hears the key
/// pixel), ExtractPayload (`onRow` at every row), FinishRestore.
RestoreResult RestoreFrom(const Bitmap& picture, std::span<const std::uint8_t> password,
                          const RowCallback& onRow = {},
                          const std::function<void(KeyPixel)>& keyFound = {});

/// The whole restore road on a picture read a band at a time, top row first, and only as far as
/// the hidden file reaches: FindRestoreKey (`keyColor` reads the key pixel), then bands from
/// `nextBand(firstRow)` (the display rows from firstRow on, at least one and none past the last,
/// the picture's width) until the walk needs no more rows, then FinishRestore. The same result
/// as RestoreFrom on the whole picture; `onRow` is called at every row walked.
RestoreResult RestoreFromBands(std::span<const std::uint8_t> password, std::int32_t width,
                               std::int32_t height, const std::function<Color(KeyPixel)>& keyColor,
                               const std::function<const Bitmap&(std::int32_t)>& nextBand,
                               const RowCallback& onRow = {});

}  // namespace pixelhort
