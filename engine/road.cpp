/*
 * Hiding and restoring run here as fixed sequences: the password and picture size give a key
 * pixel, that pixel's colour gives the seed, and the seed starts the generator for the walk. The
 * walk leaves the key pixel unchanged, so restoring reads the same colour and arrives at the same
 * seed. PlanHide prepares what HideInto then writes, while both restore roads share FindRestoreKey
 * before their walk and FinishRestore after it. Nothing is kept between calls.
 */
#include "engine/road.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <utility>

#include "engine/payload.h"
#include "engine/text.h"

namespace pixelhort {
namespace {

// The payload header keeps the file's size in a 32-bit signed field.
constexpr std::int64_t kLargestFile = 0x7FFF'FFFF;

}  // namespace

// Capacity may be negative for a tiny carrier, and then even an empty file is refused.
bool FileFits(std::int64_t size, std::int64_t capacity) {
    return size <= kLargestFile && size <= capacity;
}

// A 10 x 10 carrier and the name "a.txt" give 300 / 8 - 6 - 5 = 26.5, so 26 bytes.
std::int64_t HideCapacity(std::int32_t width, std::int32_t height, std::string_view path) {
    return CarrierCapacity(width, height, static_cast<std::int64_t>(FileNamePart(path).size()))
        .whole;
}

HideResult PlanHide(const HideRequest& request, const HideSteps& steps) {
    // The caller's own measurements decide first, so a refusal here comes before any callback has
    // run.
    if (!FileFits(request.measuredSize, request.measuredCapacity)) {
        return {RoadOutcome::NoRoom, {}};
    }
    if (steps.roomChecked) steps.roomChecked();
    const std::optional<KeyPixel> key =
        FindKeyPixel(request.password, request.width, request.height);
    if (!key) return {RoadOutcome::DivisionByZero, {}};
    if (steps.keyFound) steps.keyFound(*key);
    std::vector<std::uint8_t> bytes = steps.readFile();
    // The file may have changed since it was measured: what was read is what must fit.
    if (!FileFits(static_cast<std::int64_t>(bytes.size()),
                  HideCapacity(request.width, request.height, request.path))) {
        return {RoadOutcome::NoRoom, {}};
    }
    const Color color = steps.keyColor(*key);
    HideResult result;
    result.plan.key = *key;
    result.plan.payload =
        BuildPayload(static_cast<std::uint32_t>(bytes.size()), request.path, bytes);
    bytes = {};  // the payload holds a copy: keep one in memory, not two
    const std::optional<std::uint32_t> seed = SeedFromKeyPixel(color, *key);
    // This returns a fresh result, so the payload already built is dropped and the plan stays
    // empty.
    if (!seed) return {RoadOutcome::DivisionByZero, {}};
    result.plan.seed = *seed;
    return result;
}

// The carrier must have the width and height given to PlanHide, since the key pixel and the room
// check were worked out from them; neither is checked again here.
void HideInto(Bitmap& carrier, const HidePlan& plan, const RowCallback& onRow) {
    Generator generator(plan.seed);
    EmbedPayload(carrier, plan.key, generator, plan.payload, onRow);
}

RestoreKey FindRestoreKey(std::span<const std::uint8_t> password, std::int32_t width,
                          std::int32_t height, const std::function<Color(KeyPixel)>& keyColor,
                          const std::function<void(KeyPixel)>& keyFound) {
    const std::optional<KeyPixel> pixel = FindKeyPixel(password, width, height);
    if (!pixel) return {RoadOutcome::DivisionByZero, {}};
    if (keyFound) keyFound(*pixel);
    const std::optional<std::uint32_t> seed = SeedFromKeyPixel(keyColor(*pixel), *pixel);
    if (!seed) return {RoadOutcome::DivisionByZero, {}};
    return {RoadOutcome::Done, {pixel->KeyX, pixel->KeyY, *seed}};
}

// A header that passed its check is enough for Done; whether the whole name was read is told
// separately by nameComplete.
RoadOutcome FinishRestore(const ExtractResult& extracted) {
    return extracted.found ? RoadOutcome::Done : RoadOutcome::NoPayload;
}

// Converting a name that is already UTF-8 would garble it: the two bytes of "é" would come out as
// "Ã©".
std::string RestoredName(const ExtractResult& file) {
    return file.nameUtf8 ? file.name : FromWindows1252(file.name);
}

RestoreResult RestoreFrom(const Bitmap& picture, std::span<const std::uint8_t> password,
                          const RowCallback& onRow,
                          const std::function<void(KeyPixel)>& keyFound) {
    const RestoreKey found = FindRestoreKey(
        password, picture.Width(), picture.Height(),
        [&picture](KeyPixel key) { return KeyPixelColor(picture, key); }, keyFound);
    if (found.outcome != RoadOutcome::Done) return {found.outcome, {}};
    Generator generator(found.key.KeySeed);
    // Done is provisional here; FinishRestore replaces it once the walk has shown whether a header
    // was accepted.
    RestoreResult result{RoadOutcome::Done,
                         ExtractPayload(picture, found.key.Pixel(), generator, onRow)};
    result.outcome = FinishRestore(result.file);
    return result;
}

RestoreResult RestoreFromBands(std::span<const std::uint8_t> password, std::int32_t width,
                               std::int32_t height, const std::function<Color(KeyPixel)>& keyColor,
                               const std::function<const Bitmap&(std::int32_t)>& nextBand,
                               const RowCallback& onRow) {
    const RestoreKey found = FindRestoreKey(password, width, height, keyColor);
    if (found.outcome != RoadOutcome::Done) return {found.outcome, {}};
    PayloadExtractor extractor(width, height, found.key.Pixel(), found.key.KeySeed);
    while (extractor.WantsRows()) {
        // Each band is read to its end before the next is requested: with bands of 64 rows the
        // calls ask for rows 0, 64, 128 and so on.
        const Bitmap& piece = nextBand(extractor.NextRow());
        // A band without rows would leave NextRow where it is and the loop would never end; the
        // extractor walks `width` columns of every row, so a narrower band would be read past its
        // edge.
        if (piece.Height() < 1 || piece.Width() != width) {
            throw std::logic_error("RestoreFromBands: a band without rows or of another width");
        }
        extractor.Read(piece, onRow);
    }
    RestoreResult result{RoadOutcome::Done, extractor.Finish()};
    result.outcome = FinishRestore(result.file);
    return result;
}

}  // namespace pixelhort
