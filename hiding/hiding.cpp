#include "hiding/hiding.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <utility>

#include "engine/key.h"
#include "engine/road.h"
#include "engine/text.h"
#include "engine/walk.h"
#include "hiding/reading.h"
#include "image/bmp.h"
#include "image/fileio.h"
#include "image/jpeg_coefficients.h"
#include "image/jpeg_grid.h"
#include "seal/mask.h"
#include "stealth/cover.h"
#include "stealth/jpeg.h"
#include "stealth/spatial.h"
#include "stealth/stealth.h"

namespace pixelhort::hiding {
namespace {

// Rows a stored format's walk takes from a reading at a time.
constexpr std::int32_t kWalkRows = 64;
// About this many bytes of rows are read from a BMP file at a time.
constexpr std::size_t kBandBytes = std::size_t{4} << 20;

void Report(const Progress& progress, Stage stage) {
    if (progress.stage) progress.stage(stage);
}

void ReportRow(const Progress& progress, std::int32_t row, std::int32_t rows) {
    if (progress.row) progress.row(row, rows);
}

std::span<const std::uint8_t> Bytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

PictureFormat SniffSource(const PictureSource& source) {
    if (source.path) return SniffPictureFile(*source.path);
    // An empty file loads as an empty BMP picture.
    return source.bytes.empty() ? PictureFormat::Bmp : SniffFormat(source.bytes);
}

// The bytes of a picture file, read whole, or the source's own.
class SourceBytes {
  public:
    explicit SourceBytes(const PictureSource& source) {
        if (source.path) {
            owned_ = ReadFileBytes(*source.path, kMaxPictureFileBytes);
            view_ = owned_;
        } else {
            view_ = source.bytes;
        }
    }
    std::span<const std::uint8_t> View() const { return view_; }
    void Drop() {
        owned_ = {};
        view_ = {};
    }

  private:
    std::vector<std::uint8_t> owned_;
    std::span<const std::uint8_t> view_;
};

// A picture of any format, whole in memory.
Picture LoadWhole(const PictureSource& source) {
    Picture picture;
    if (source.path) {
        LoadPictureFile(*source.path, picture);
        return picture;
    }
    const PictureFormat format = SniffSource(source);
    if (format == PictureFormat::Bmp) {
        const BmpError e = DecodeBmp(source.bytes, picture.bitmap);
        if (e != BmpError::None) throw BmpFileError(e);
        picture.info.format = PictureFormat::Bmp;
        picture.info.alpha = HasAlphaBytes(picture.bitmap);
        return picture;
    }
    const DecodeStatus status = DecodePicture(source.bytes, picture);
    if (!status.Ok()) throw PictureFileError(format, status);
    return picture;
}

std::unique_ptr<BmpRowReader> OpenBmp(const PictureSource& source) {
    return source.path ? std::make_unique<BmpRowReader>(*source.path)
                       : std::make_unique<BmpRowReader>(source.bytes);
}

std::int32_t BandRows(const BmpRowReader& reader) {
    const std::size_t stride = std::max<std::size_t>(reader.MakeBand(1).Stride(), 1);
    return static_cast<std::int32_t>(std::clamp<std::size_t>(
        kBandBytes / stride, 1, static_cast<std::size_t>(std::max(reader.Height(), 1))));
}

// The key pixel of the password's own mask, where it has one.
std::optional<KeyPixel> OwnKeyPixel(const Password& password, std::int32_t width,
                                    std::int32_t height) {
    if (!password.windows1252) return std::nullopt;
    return FindKeyPixel(*password.windows1252, width, height);
}

// ---- Restore ------------------------------------------------------------------------------------

// The stored format's walk over a reading's lowest bits.
ExtractResult Walk(const Reading& reading, KeyPixel key, std::uint32_t seed,
                   const Progress& progress) {
    Report(progress, Stage::Walking);
    PayloadExtractor extractor(reading.width, reading.height, key, seed);
    while (extractor.WantsRows()) {
        const std::int32_t first = extractor.NextRow();
        const Bitmap band = reading.LowBits(first, std::min(kWalkRows, reading.height - first));
        extractor.Read(band, [&](std::int32_t y) { ReportRow(progress, y, reading.height); });
    }
    return extractor.Finish();
}

Restored Refused(Restored out, seal::Refusal refusal, seal::Cost demanded, std::uint64_t size) {
    switch (refusal) {
        case seal::Refusal::DoesNotOpen: out.found = Found::SealDamaged; break;
        case seal::Refusal::NewerVersion: out.found = Found::SealTooNew; break;
        case seal::Refusal::TooCostly: out.found = Found::SealTooCostly; break;
        case seal::Refusal::TooLarge: out.found = Found::SealTooLarge; break;
    }
    out.demanded = demanded;
    out.size = size;
    return out;
}

// A seal found in the stored format: opened, or refused.
Restored OpenSeal(Restored out, const ExtractResult& found, const Password& password,
                  const Limits& limits, const Progress& progress) {
    Report(progress, Stage::Opening);
    seal::Opened opened =
        seal::Open(found.name, found.data, password.utf8, {limits.sealCeiling, limits.largestFile});
    out.way = Way::Sealed;
    if (!opened.refused || opened.refusal == seal::Refusal::DoesNotOpen) ++out.keyDerivations;
    if (opened.refused) {
        return Refused(std::move(out), opened.refusal, opened.demanded, opened.size);
    }
    out.found = Found::File;
    out.name = std::move(opened.name);
    out.nameComplete = true;
    out.data = std::move(opened.data);
    return out;
}

stealth::Options StealthOptions(const Limits& limits, const Progress& progress, unsigned threads) {
    stealth::Options options;
    options.limits = {limits.sealCeiling, limits.largestFile};
    options.threads = threads;
    options.progress = [&progress](stealth::Stage stage) {
        switch (stage) {
            case stealth::Stage::Keys: Report(progress, Stage::Keys); break;
            case stealth::Stage::Costs: Report(progress, Stage::Costs); break;
            case stealth::Stage::Coding: Report(progress, Stage::Coding); break;
            case stealth::Stage::Writing: Report(progress, Stage::Writing); break;
            case stealth::Stage::Reading: break;
            case stealth::Stage::Opening: Report(progress, Stage::Opening); break;
        }
    };
    return options;
}

// What the stealth way restored, when it found anything for this password.
std::optional<Restored> StealthResult(Restored out, stealth::RestoreResult hidden) {
    out.way = Way::Stealth;
    switch (hidden.outcome) {
        case RoadOutcome::Done:
            ++out.keyDerivations;
            out.found = Found::File;
            out.name = std::move(hidden.name);
            out.data = std::move(hidden.data);
            return out;
        case RoadOutcome::SealRefused:
        case RoadOutcome::SealTooNew:
            if (hidden.outcome == RoadOutcome::SealRefused &&
                hidden.refusal == seal::Refusal::DoesNotOpen) {
                ++out.keyDerivations;
            }
            return Refused(std::move(out),
                           hidden.outcome == RoadOutcome::SealTooNew ? seal::Refusal::NewerVersion
                                                                     : hidden.refusal,
                           hidden.demanded, hidden.size);
        default:
            return std::nullopt;
    }
}

// A BMP file whose pixel rows stop early: hiding writes every row, so no keyed way can be in
// it, and reading what it only declares would cost more than the file holds. The stored
// format's walk reads it as it is (missing rows are black), if the rows it holds pass the
// bound of a whole load (ReadOnce checks HoldsEnoughRows).
Restored RestoreCutShort(Restored out, BmpRowReader& reader, const Password& password,
                         const Limits& limits, const Progress& progress) {
    const std::optional<KeyPixel> key = OwnKeyPixel(password, reader.Width(), reader.Height());
    if (!key) {
        out.found = Found::KeyColumnZero;
        return out;
    }
    Color color = 0xFFFFFFFFu;
    if (key->KeyY >= 0 && key->KeyY < reader.Height()) {
        Bitmap row = reader.MakeBand(1);
        reader.ReadRows(key->KeyY, row);
        color = KeyPixelColor(row, {key->KeyX, 0});
    }
    const std::optional<std::uint32_t> seed = SeedFromKeyPixel(color, *key);
    if (!seed) {
        out.found = Found::KeyColumnZero;
        return out;
    }
    PayloadExtractor extractor(reader.Width(), reader.Height(), *key, *seed);
    const std::int32_t rows = BandRows(reader);
    Bitmap band;
    while (extractor.WantsRows()) {
        const std::int32_t first = extractor.NextRow();
        const std::int32_t count = std::min(rows, reader.Height() - first);
        if (band.Height() != count) band = reader.MakeBand(count);
        reader.ReadRows(first, band);
        extractor.Read(band, [&](std::int32_t y) { ReportRow(progress, y, reader.Height()); });
    }
    ExtractResult plain = extractor.Finish();
    if (!plain.found) return out;
    if (seal::LooksSealed(plain.name, plain.data)) {
        return OpenSeal(std::move(out), plain, password, limits, progress);
    }
    out.found = Found::File;
    out.name = RestoredName(plain);
    out.nameComplete = plain.nameComplete;
    out.data = std::move(plain.data);
    return out;
}

Restored RestoreJpeg(Restored out, const PictureSource& source, const Password& password,
                     const Limits& limits, const Progress& progress) {
    stealth::CoverBits cover;
    {
        Report(progress, Stage::Reading);
        SourceBytes bytes(source);
        JpegCoefficients jpeg;
        const DecodeStatus status = ReadJpegCoefficients(bytes.View(), jpeg);
        if (!status.Ok()) throw PictureFileError(PictureFormat::Jpeg, status);
        out.info.lossy = true;
        cover = stealth::ReadJpegCover(jpeg);
    }  // the coefficients and the file go before the key derivation takes its memory
    if (stealth::RoomBytes(cover.elements, stealth::kHighestRate) == 0) return out;
    Report(progress, Stage::Keys);
    const stealth::Keys keys = stealth::DeriveKeys(password.utf8, cover.salt, stealth::kStealthCost);
    ++out.keyDerivations;
    stealth::RestoreResult hidden = stealth::RestoreWithKeys(
        cover.elements, cover.parity, keys, password.utf8,
        StealthOptions(limits, progress, limits.threads));
    if (std::optional<Restored> result = StealthResult(out, std::move(hidden))) return *result;
    return out;
}

// Reads a picture once, keeping what the ways need: a 24-bit BMP file a band at a time, any
// other picture decoded whole and dropped once read.
std::optional<Reading> ReadOnce(const PictureSource& source, PictureFormat format,
                                const Password& password, unsigned threads,
                                const Progress& progress, Restored& out,
                                std::unique_ptr<BmpRowReader>& cutShort) {
    Report(progress, Stage::Reading);
    if (format == PictureFormat::Bmp) {
        std::unique_ptr<BmpRowReader> reader = OpenBmp(source);
        const BmpHeaders headers = reader->Headers();
        if (reader->RowsAsStored() && headers.pixelBytesPresent < headers.pixelBytes) {
            // Refused as a whole load refuses it: its missing rows would be most of the walk.
            if (!HoldsEnoughRows(headers)) throw BmpFileError(BmpError::TooLarge);
            cutShort = std::move(reader);
            return std::nullopt;
        }
        if (reader->RowsAsStored() && reader->Format() == PixelFormat::Rgb24()) {
            const std::int32_t height = reader->Height();
            BandReader bands(reader->Width(), height,
                             OwnKeyPixel(password, reader->Width(), height));
            const std::int32_t rows = BandRows(*reader);
            Bitmap band;
            for (std::int32_t first = 0; first < height; first += rows) {
                const std::int32_t count = std::min(rows, height - first);
                if (band.Height() != count) band = reader->MakeBand(count);
                reader->ReadRows(first, band);
                bands.Add(band);
                ReportRow(progress, first + count, height);
            }
            return bands.Finish();
        }
    }
    Picture picture = LoadWhole(source);
    out.info = picture.info;
    if (!IsWritable(picture.info.format) || picture.info.lossy) return std::nullopt;
    const Bitmap& bitmap = picture.bitmap;
    return ReadPicture(bitmap, picture.info.alpha,
                       OwnKeyPixel(password, bitmap.Width(), bitmap.Height()), threads);
}

}  // namespace

int StagePercent(Stage stage) {
    switch (stage) {
        case Stage::Reading: return 0;
        case Stage::Keys: return 30;
        case Stage::Costs: return 40;
        case Stage::Coding: return 50;
        case Stage::Walking: return 60;
        case Stage::Opening: return 80;
        case Stage::Writing: return 95;
    }
    return 0;
}

Restored Restore(const PictureSource& source, const Password& password, const Limits& limits,
                 const Progress& progress) {
    Restored out;
    const PictureFormat format = SniffSource(source);
    out.info.format = format;
    if (format == PictureFormat::Jpeg) return RestoreJpeg(std::move(out), source, password, limits, progress);
    if (format == PictureFormat::Unknown) {
        throw PictureFileError(format, {PictureError::UnknownFormat, ""});
    }

    std::unique_ptr<BmpRowReader> cutShort;
    std::optional<Reading> read =
        ReadOnce(source, format, password, limits.threads, progress, out, cutShort);
    if (cutShort) return RestoreCutShort(std::move(out), *cutShort, password, limits, progress);
    if (!read) {
        out.found = Found::NotACarrier;
        return out;
    }
    const Reading reading = std::move(*read);
    read.reset();
    out.emptyPicture = reading.width == 0 || reading.height == 0;

    // The password's own mask: a file of the stored format, or a seal hidden by an earlier
    // version, which decides.
    bool keyColumn = false;
    ExtractResult plain;
    if (const std::optional<KeyPixel> key = OwnKeyPixel(password, reading.width, reading.height)) {
        if (const std::optional<std::uint32_t> seed = SeedFromKeyPixel(*reading.keyColor, *key)) {
            keyColumn = true;
            plain = Walk(reading, *key, *seed, progress);
        }
    }
    if (plain.found && seal::LooksSealed(plain.name, plain.data)) {
        return OpenSeal(std::move(out), plain, password, limits, progress);
    }

    // One key derivation gives the sealed file's mask and the stealth keys. It is paid on every
    // picture that could hold either, so that a wrong password and a picture holding nothing
    // cost the same. The header of the password's own mask passes by chance for about one
    // password in 300, so a sealed or stealth file found here wins over it.
    const bool maskable = reading.width > 1 && reading.height > 0;
    const bool stealthy = reading.stealthCover &&
                          stealth::RoomBytes(reading.Elements(), stealth::kHighestRate) > 0;
    if (maskable || stealthy) {
        Report(progress, Stage::Keys);
        const stealth::Keys keys = stealth::DeriveKeys(
            password.utf8,
            stealth::SpatialSalt(static_cast<std::uint64_t>(reading.width),
                                 static_cast<std::uint64_t>(reading.height), reading.samples,
                                 reading.anchors),
            stealth::kStealthCost);
        ++out.keyDerivations;
        if (std::optional<std::string> mask =
                maskable ? seal::ChooseMaskPassword(keys.mask, reading.width, reading.height)
                         : std::nullopt) {
            const KeyPixel key = *FindKeyPixel(Bytes(*mask), reading.width, reading.height);
            seal::Wipe(*mask);
            const std::optional<std::uint32_t> seed = SeedFromKeyPixel(reading.KeptColor(key), key);
            if (seed) {
                const ExtractResult sealed = Walk(reading, key, *seed, progress);
                if (sealed.found && seal::LooksSealed(sealed.name, sealed.data)) {
                    return OpenSeal(std::move(out), sealed, password, limits, progress);
                }
            }
        }
        if (stealthy) {
            stealth::RestoreResult hidden =
                stealth::RestoreWithKeys(reading.passStarts, reading.parity, keys, password.utf8,
                                         StealthOptions(limits, progress, limits.threads));
            if (std::optional<Restored> result = StealthResult(out, std::move(hidden))) {
                return *result;
            }
        }
    }
    if (plain.found) {
        out.found = Found::File;
        out.way = Way::Standard;
        out.name = RestoredName(plain);
        out.nameComplete = plain.nameComplete;
        out.data = std::move(plain.data);
        return out;
    }
    out.found = keyColumn || (!out.emptyPicture && !password.windows1252) ? Found::Nothing
                                                                           : Found::KeyColumnZero;
    return out;
}

}  // namespace pixelhort::hiding

// ---- Hide ---------------------------------------------------------------------------------------

namespace pixelhort::hiding {
namespace {

using EngineHideRequest = ::pixelhort::HideRequest;

// Runs a step that writes the target, its failures told apart from the carrier's.
template <typename Step>
void Writing(Step&& step) {
    try {
        step();
    } catch (const WriteError&) {
        throw;
    } catch (const RuntimeError& e) {
        throw WriteError(e);
    }
}


// The largest file, of a name of `nameBytes` bytes, that a stealth room of `roomBytes` takes
// should it not compress, beside a decoy whose seal takes `decoyBytes`; -1 when none.
std::int64_t LargestBeside(std::uint64_t roomBytes, std::uint64_t decoyBytes,
                           std::size_t nameBytes) {
    const std::uint64_t left = roomBytes - std::min(roomBytes, decoyBytes);
    return std::max<std::int64_t>(-1, seal::LargestFile(static_cast<std::int64_t>(left), nameBytes));
}

Hidden Stop(Hidden out, HideOutcome outcome, std::int64_t size = 0, std::int64_t capacity = 0) {
    out.outcome = outcome;
    out.size = size;
    out.capacity = capacity;
    return out;
}

Hidden FromRoad(Hidden out, RoadOutcome outcome, std::int64_t size, std::int64_t capacity) {
    switch (outcome) {
        case RoadOutcome::Done: return out;
        case RoadOutcome::NoRoom: return Stop(std::move(out), HideOutcome::NoRoom, size, capacity);
        default: return Stop(std::move(out), HideOutcome::KeyColumnZero);
    }
}

std::uint64_t Clamped(std::int64_t limit) {
    return static_cast<std::uint64_t>(
        std::clamp<std::int64_t>(limit, 0, std::numeric_limits<std::int32_t>::max()));
}

// A carrier's anchors as a restore reads them, for the salt of the one key derivation.
std::array<std::uint8_t, stealth::kPictureSaltBytes> CarrierSalt(const Bitmap& carrier,
                                                                 bool alpha) {
    // Pixels of other layouts are read as a restore reads them: their colours, 24-bit.
    if (!carrier.WholeByteChannels()) return CarrierSalt(carrier.ToRgb24(), false);
    const stealth::SpatialCover cover(carrier, alpha);
    return stealth::SpatialSalt(static_cast<std::uint64_t>(carrier.Width()),
                                static_cast<std::uint64_t>(carrier.Height()), cover.Samples(),
                                cover.AnchorValues());
}

// The same for a 24-bit BMP file read a row at a time.
std::array<std::uint8_t, stealth::kPictureSaltBytes> StreamSalt(BmpRowReader& reader) {
    const auto width = static_cast<std::uint64_t>(reader.Width());
    const std::uint64_t samples = 3 * width * static_cast<std::uint64_t>(reader.Height());
    const std::uint64_t count = std::min(stealth::kAnchors, samples);
    const std::uint64_t spacing = count == 0 ? 1 : samples / count;
    std::vector<std::uint8_t> anchors;
    Bitmap row = reader.MakeBand(1);
    std::int32_t rowRead = -1;
    for (std::uint64_t j = 0; j < count; ++j) {
        const std::uint64_t e = j * spacing;
        const auto y = static_cast<std::int32_t>(e / 3 / width);
        if (y != rowRead) {
            reader.ReadRows(y, row);
            rowRead = y;
        }
        const Color c = row.Pixel(static_cast<std::int32_t>(e / 3 % width), 0);
        const std::uint32_t value[3] = {RedOf(c), GreenOf(c), BlueOf(c)};
        anchors.push_back(static_cast<std::uint8_t>(value[e % 3]));
    }
    return stealth::SpatialSalt(width, static_cast<std::uint64_t>(reader.Height()), samples,
                                anchors);
}

// What the stored format's walk hides, and under which password: the file itself under the
// password (standard), or its seal under the mask password the key derivation chooses.
struct Plan {
    Hidden out;
    std::optional<HidePlan> plan;
};

Plan PlanStored(const HideRequest& request, std::int32_t width, std::int32_t height,
                const std::function<void()>& ready, const std::function<Color(KeyPixel)>& keyColor,
                const std::function<std::array<std::uint8_t, 16>()>& salt, Hidden out) {
    out.emptyCarrier = width == 0 || height == 0;
    const auto measured = static_cast<std::int64_t>(std::min<std::uint64_t>(
        request.measuredSize, std::numeric_limits<std::int64_t>::max()));
    if (request.way == Way::Standard) {
        const std::string path = ToWindows1252(request.name);
        const std::int64_t capacity = HideCapacity(width, height, path);
        std::int64_t sizeRead = measured;
        HideResult planned = PlanHide(
            EngineHideRequest{*request.password.windows1252, width, height, path, measured,
                              capacity},
            {.roomChecked = ready,
             .keyFound = {},
             .readFile =
                 [&] {
                     std::vector<std::uint8_t> bytes = request.readFile(Clamped(capacity));
                     sizeRead = static_cast<std::int64_t>(bytes.size());
                     return bytes;
                 },
             .keyColor = keyColor});
        out = FromRoad(std::move(out), planned.outcome, std::max(measured, sizeRead), capacity);
        if (planned.outcome != RoadOutcome::Done) return {std::move(out), std::nullopt};
        return {std::move(out), std::move(planned.plan)};
    }

    // Sealed: the file is compressed first, which needs no password, so that the seal's exact
    // size is checked against the room before the key derivation.
    const std::string stored(seal::kStoredName);
    const std::int64_t capacity = HideCapacity(width, height, stored);
    const auto largest = static_cast<std::int64_t>(seal::kLargestFile);
    // A file past what any seal takes, or a carrier too small for even an empty one, is
    // refused before reading; what fits otherwise depends on how well the file compresses.
    const std::int64_t fits = SealedCapacity(width, height, request.name.size());
    if (measured > largest || fits < 0) {
        return {Stop(std::move(out), HideOutcome::NoRoom, measured, fits), {}};
    }
    std::optional<seal::Prepared> prepared;
    {
        const std::vector<std::uint8_t> bytes = request.readFile(seal::kLargestFile);
        const auto sizeRead = static_cast<std::int64_t>(bytes.size());
        if (sizeRead > largest) {
            return {Stop(std::move(out), HideOutcome::NoRoom, sizeRead, fits), {}};
        }
        prepared = seal::Prepare(request.name, bytes);
    }
    const auto sealedSize = static_cast<std::int64_t>(seal::SealedSize(prepared->plain.size()));
    if (!FileFits(sealedSize, capacity)) {
        return {Stop(std::move(out), HideOutcome::NoRoom, sealedSize, capacity), {}};
    }
    Report(request.progress, Stage::Keys);
    std::optional<std::string> mask;
    {
        const stealth::Keys keys =
            stealth::DeriveKeys(request.password.utf8, salt(), stealth::kStealthCost);
        mask = seal::ChooseMaskPassword(keys.mask, width, height);
    }
    if (!mask) return {Stop(std::move(out), HideOutcome::NoMask), {}};
    std::vector<std::uint8_t> maskBytes(mask->begin(), mask->end());
    seal::Wipe(*mask);
    HideResult planned = PlanHide(
        EngineHideRequest{maskBytes, width, height, stored, sealedSize, capacity},
        {.roomChecked = ready,
         .keyFound = {},
         .readFile =
             [&] {
                 std::vector<std::uint8_t> sealed =
                     request.fixed
                         ? seal::detail::SealWith(*prepared, request.password.utf8,
                                                  request.sealCost, request.fixed->sealSalt,
                                                  request.fixed->sealHeader)
                         : seal::Seal(*prepared, request.password.utf8, request.sealCost);
                 prepared.reset();  // the seal holds the file now: one copy, not two
                 return sealed;
             },
         .keyColor = keyColor});
    seal::Wipe(maskBytes);
    out = FromRoad(std::move(out), planned.outcome, sealedSize, capacity);
    if (planned.outcome != RoadOutcome::Done) return {std::move(out), std::nullopt};
    return {std::move(out), std::move(planned.plan)};
}

stealth::Options StealthHideOptions(const HideRequest& request, double rate,
                                    std::span<const std::uint8_t> password) {
    stealth::Options options;
    options.rate = rate;
    options.threads = request.threads;
    options.progress = [&request](stealth::Stage stage) {
        switch (stage) {
            case stealth::Stage::Keys: Report(request.progress, Stage::Keys); break;
            case stealth::Stage::Costs: Report(request.progress, Stage::Costs); break;
            case stealth::Stage::Coding: Report(request.progress, Stage::Coding); break;
            case stealth::Stage::Writing: Report(request.progress, Stage::Writing); break;
            default: break;
        }
    };
    // Derived once, however often the picture is hidden into with these options.
    auto derived = std::make_shared<std::optional<stealth::Keys>>();
    options.keys = [password, derived](
                       const std::array<std::uint8_t, stealth::kPictureSaltBytes>& salt) {
        if (!*derived) *derived = stealth::DeriveKeys(password, salt, stealth::kStealthCost);
        return **derived;
    };
    if (request.fixed) {
        options.nonce = request.fixed->nonce;
        options.sealSalt = request.fixed->sealSalt;
        options.sealHeader = request.fixed->sealHeader;
    }
    return options;
}

using HideOne = std::function<stealth::HideResult(
    std::string_view name, std::span<const std::uint8_t> data,
    std::span<const std::uint8_t> password, const stealth::Options& options)>;

// How often a file is tried around its decoy before the pair is refused.
constexpr int kDecoyAttempts = 4;

// What hiding the stealth way came to; on NoRoom, which refusal it is.
struct StealthHidden {
    stealth::HideResult result;
    HideOutcome refusal = HideOutcome::NoStealthRoom;
};

// Hides the request's file the stealth way through `hideOne`, into a cover whose room at the
// rate is `roomBytes`. With a decoy: the decoy first, as it would be hidden alone, then the
// file around what the decoy's header and body take. Whether both seals fit the room together
// is known before anything changes.
StealthHidden HideStealthFiles(const HideRequest& request, double rate,
                               std::span<const std::uint8_t> data, std::uint64_t elements,
                               std::uint64_t roomBytes, const HideOne& hideOne, Hidden& out) {
    const stealth::Options options = StealthHideOptions(request, rate, request.password.utf8);
    if (!request.decoy) return {hideOne(request.name, data, request.password.utf8, options)};
    const HideRequest::Decoy& decoy = *request.decoy;
    const std::uint64_t decoyBytes = StealthSealBytes(decoy.name, decoy.data);
    out.decoySize = static_cast<std::int64_t>(decoyBytes);
    stealth::HideResult pair;
    pair.outcome = RoadOutcome::NoRoom;
    if (decoyBytes > LargestDecoySeal(elements)) {
        pair.sealedBytes = decoyBytes;
        pair.roomBytes = LargestDecoySeal(elements);
        return {pair, HideOutcome::DecoyTooLarge};
    }
    pair.sealedBytes = decoyBytes + StealthSealBytes(request.name, data);
    pair.roomBytes = roomBytes;
    if (pair.sealedBytes > roomBytes) return {pair};
    stealth::Options first = StealthHideOptions(request, rate, decoy.password);
    first.reportUsed = true;
    stealth::HideResult hidden = hideOne(decoy.name, decoy.data, decoy.password, first);
    if (hidden.outcome != RoadOutcome::Done) return {pair};  // not after the checks above
    stealth::Options second = options;
    second.wet = &hidden.used;
    second.reservedBytes = hidden.sealedBytes;
    // Around many wet elements the trellis may find no way for one encryption of the file and a
    // way for another: a blocked hide is tried again with fresh randomness, the keys kept.
    stealth::HideResult result;
    for (int attempt = 0; attempt < kDecoyAttempts; ++attempt) {
        result = hideOne(request.name, data, request.password.utf8, second);
        if (result.outcome == RoadOutcome::Done || !result.blocked || request.fixed) break;
    }
    if (result.outcome != RoadOutcome::Done) return {pair};
    result.changes += hidden.changes;
    return {result};
}

// A carrier as the stealth way's bound sees it: its picture and its file.
struct CarrierExtent {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint64_t pictureBytes = 0;
    std::uint64_t fileBytes = 0;
};

std::optional<CarrierExtent> ExtentOf(std::int32_t width, std::int32_t height, bool alpha,
                                      std::uint64_t fileBytes) {
    if (fileBytes == 0) return std::nullopt;
    return CarrierExtent{width, height, StealthPictureBytes(width, height, alpha), fileBytes};
}

// The carrier's extent from its headers, before anything is decoded; nullopt where they do
// not tell it (headers that do not read are left to the decode, which says why). A picture in
// memory tells it from its pixels and the file size its source gave.
std::optional<CarrierExtent> CarrierExtentOf(const PictureSource& source) {
    if (source.picture) {
        const Bitmap& bitmap = source.picture->bitmap;
        return ExtentOf(bitmap.Width(), bitmap.Height(), source.picture->info.alpha,
                        source.fileBytes);
    }
    PictureHeader header;
    std::uint64_t fileBytes = 0;
    if (source.path) {
        if (!DescribePictureFile(*source.path, header).Ok()) return std::nullopt;
        fileBytes = static_cast<std::uint64_t>(std::max<std::int64_t>(FileSize(*source.path), 0));
    } else {
        if (!DescribePicture(source.bytes, header).Ok()) return std::nullopt;
        fileBytes = source.bytes.size();
    }
    return ExtentOf(header.width, header.height, header.info.alpha, fileBytes);
}

// Whether the stealth way refuses the carrier's pixels; the outcome's figures in `out`.
bool PastItsFile(const std::optional<CarrierExtent>& extent, Hidden& out) {
    if (!extent || StealthTakes(extent->pictureBytes, extent->fileBytes)) return false;
    out.outcome = HideOutcome::StealthPastItsFile;
    out.width = extent->width;
    out.height = extent->height;
    out.pictureBytes = extent->pictureBytes;
    out.fileBytes = extent->fileBytes;
    return true;
}

// The file for a keyed way, whole: nullopt past what a seal takes.
std::optional<std::vector<std::uint8_t>> WholeFile(const HideRequest& request, Hidden& out) {
    std::vector<std::uint8_t> data = request.readFile(seal::kLargestFile);
    if (data.size() > seal::kLargestFile) {
        out = Stop(std::move(out), HideOutcome::NoRoom, static_cast<std::int64_t>(data.size()),
                   static_cast<std::int64_t>(seal::kLargestFile));
        return std::nullopt;
    }
    return data;
}

void WriteBytes(const Target& target, std::vector<std::uint8_t> bytes, Hidden& out) {
    if (target.path) {
        Writing([&] {
            WriteFileAtomic(*target.path, bytes, WriteErrors::Picture, target.overwrite,
                            target.mode);
        });
    } else {
        out.bytes = std::move(bytes);
    }
}

Hidden HideInJpegCarrier(const HideRequest& request, const Target& target, Hidden out) {
    SourceBytes file(request.carrier);
    JpegCoefficients jpeg;
    const DecodeStatus status = ReadJpegCoefficients(file.View(), jpeg);
    if (!status.Ok()) throw PictureFileError(PictureFormat::Jpeg, status);
    file.Drop();
    out.carrierInfo.format = PictureFormat::Jpeg;
    out.carrierInfo.lossy = true;
    if (request.progress.carrier) request.progress.carrier(out.carrierInfo);
    out.rate = request.rate.value_or(stealth::kDefaultJpegRate);
    std::optional<std::vector<std::uint8_t>> data = WholeFile(request, out);
    if (!data) return out;
    const stealth::JpegRoom room = stealth::RoomOfJpeg(jpeg, out.rate);
    out.coverElements = room.coefficients;
    const auto [hidden, refusal] = HideStealthFiles(
        request, out.rate, *data, room.coefficients, room.bodyBytes,
        [&jpeg](std::string_view name, std::span<const std::uint8_t> bytes,
                std::span<const std::uint8_t> password, const stealth::Options& options) {
            return stealth::HideInJpeg(jpeg, name, bytes, password, options);
        },
        out);
    if (hidden.outcome == RoadOutcome::NoRoom) {
        out.largestFile = LargestBeside(room.bodyBytes, static_cast<std::uint64_t>(out.decoySize),
                                        request.name.size());
        return Stop(std::move(out), refusal,
                    static_cast<std::int64_t>(hidden.sealedBytes),
                    static_cast<std::int64_t>(hidden.roomBytes));
    }
    out.changes = hidden.changes;
    Report(request.progress, Stage::Writing);
    MemoryOutput written;
    WriteJpegCoefficients(jpeg, written);
    WriteBytes(target, written.Bytes(), out);
    return out;
}

// A 24-bit BMP carrier written as BMP goes from file to file a band at a time: the same bytes
// as loading, hiding and saving, without holding the picture.
std::optional<Hidden> HideStreaming(const HideRequest& request, const Target& target,
                                    Hidden out) {
    BmpRowReader reader(*request.carrier.path);
    if (!reader.RowsAsStored() || reader.Format() != PixelFormat::Rgb24()) return std::nullopt;
    // The rows it lacks are written black: a few bytes must not write gigabytes of them.
    if (!HoldsEnoughRows(reader.Headers())) throw BmpFileError(BmpError::TooLarge);
    out.carrierInfo.format = PictureFormat::Bmp;
    if (request.progress.carrier) request.progress.carrier(out.carrierInfo);
    const auto keyColor = [&reader](KeyPixel key) {
        if (key.KeyY < 0 || key.KeyY >= reader.Height()) return KeyPixelColor(Bitmap{}, key);
        Bitmap row = reader.MakeBand(1);
        reader.ReadRows(key.KeyY, row);
        return KeyPixelColor(row, {key.KeyX, 0});
    };
    Plan planned = PlanStored(request, reader.Width(), reader.Height(), {}, keyColor,
                              [&reader] { return StreamSalt(reader); }, std::move(out));
    if (!planned.plan) return std::move(planned.out);
    const HidePlan& plan = *planned.plan;
    Report(request.progress, Stage::Walking);
    std::int32_t done = 0;
    // The carrier's rows are read as the picture is written; a failure is the output's.
    Writing([&] {
        reader.Rewrite(
            *target.path, target.overwrite,
            [&](Bitmap& band, std::int32_t firstRow) {
                EmbedPayloadRows(band, firstRow, plan.key, plan.seed, plan.payload);
                done += band.Height();
                ReportRow(request.progress, done, reader.Height());
            },
            kBandBytes, target.mode);
    });
    return std::move(planned.out);
}

}  // namespace

Hidden Hide(const HideRequest& request, const Target& target) {
    Hidden out;
    if (request.decoy) {
        if (request.way != Way::Stealth) return Stop(std::move(out), HideOutcome::DecoyNeedsStealth);
        if (std::equal(request.decoy->password.begin(), request.decoy->password.end(),
                       request.password.utf8.begin(), request.password.utf8.end())) {
            return Stop(std::move(out), HideOutcome::DecoySamePassword);
        }
    }
    if (request.way == Way::Standard) {
        if (!request.password.windows1252) return Stop(std::move(out), HideOutcome::PasswordNotWindows1252);
        if (FirstOutsideWindows1252(request.name)) return Stop(std::move(out), HideOutcome::NameNotWindows1252);
    }
    const PictureFormat carrierFormat = request.carrier.picture
                                            ? request.carrier.picture->info.format
                                            : SniffSource(request.carrier);
    if (request.output == PictureFormat::Jpeg) {
        if (request.way != Way::Stealth || carrierFormat != PictureFormat::Jpeg) {
            out.carrierInfo.format = carrierFormat;
            return Stop(std::move(out), HideOutcome::JpegNeedsStealth);
        }
        return HideInJpegCarrier(request, target, std::move(out));
    }
    if (request.way != Way::Stealth && !request.carrier.picture && request.carrier.path &&
        carrierFormat == PictureFormat::Bmp && request.output == PictureFormat::Bmp && target.path) {
        if (std::optional<Hidden> streamed = HideStreaming(request, target, out)) return *streamed;
    }

    // Stealth in pixels takes a carrier only as large as its file allows: told from the
    // headers, before the picture is decoded.
    if (request.way == Way::Stealth && PastItsFile(CarrierExtentOf(request.carrier), out)) {
        out.carrierInfo.format = carrierFormat;
        return out;
    }
    std::optional<Picture> loaded;
    if (!request.carrier.picture) loaded.emplace(LoadWhole(request.carrier));
    Picture& picture = request.carrier.picture ? *request.carrier.picture : *loaded;
    Bitmap& carrier = picture.bitmap;
    out.carrierInfo = picture.info;
    out.carrierInfo.iccProfile.clear();
    out.carrierInfo.png.reset();
    if (request.way == Way::Stealth) out.carrierInfo.jpegGrid = CarriesJpegGrid(picture);
    if (request.progress.carrier) request.progress.carrier(out.carrierInfo);
    if (request.output == PictureFormat::WebP &&
        (carrier.Width() > kMaxWebPSide || carrier.Height() > kMaxWebPSide)) {
        return Stop(std::move(out), HideOutcome::TooLargeForWebP);
    }
    if (!IsWritable(request.output)) return Stop(std::move(out), HideOutcome::NotACarrier);
    if (request.progress.outputSize && picture.info.lossy) {
        request.progress.outputSize(EstimateOutputBytes(picture, request.output, request.way));
    }

    if (request.way == Way::Stealth) {
        if (!carrier.MakeExactRgb()) throw RuntimeError("Out of memory");
        out.rate = request.rate.value_or(stealth::kDefaultRate);
        std::optional<std::vector<std::uint8_t>> data = WholeFile(request, out);
        if (!data) return out;
        const stealth::Room room = stealth::RoomOf(carrier, picture.info.alpha, out.rate);
        const auto [hidden, refusal] = HideStealthFiles(
            request, out.rate, *data, room.samples, room.bodyBytes,
            [&](std::string_view name, std::span<const std::uint8_t> bytes,
                std::span<const std::uint8_t> password, const stealth::Options& options) {
                return stealth::Hide(carrier, picture.info.alpha, name, bytes, password, options);
            },
            out);
        out.coverElements = room.samples;
        if (hidden.outcome == RoadOutcome::NoRoom) {
            out.largestFile = LargestBeside(
                room.bodyBytes, static_cast<std::uint64_t>(out.decoySize), request.name.size());
            return Stop(std::move(out), refusal,
                        static_cast<std::int64_t>(hidden.sealedBytes),
                        static_cast<std::int64_t>(hidden.roomBytes));
        }
        out.changes = hidden.changes;
    } else {
        Plan planned = PlanStored(
            request, carrier.Width(), carrier.Height(),
            [&] {
                // Palette and 16-bit pictures cannot keep the written lowest bits; such
                // carriers are written as 24-bit pictures of the same colours.
                if (!carrier.MakeExactRgb()) throw RuntimeError("Out of memory");
            },
            [&](KeyPixel key) { return KeyPixelColor(carrier, key); },
            [&] {
                // The salt is read from the colours as they will be written.
                if (!carrier.MakeExactRgb()) throw RuntimeError("Out of memory");
                return CarrierSalt(carrier, picture.info.alpha);
            },
            std::move(out));
        out = std::move(planned.out);
        if (!planned.plan) return out;
        Report(request.progress, Stage::Walking);
        HideInto(carrier, *planned.plan,
                 [&](std::int32_t y) { ReportRow(request.progress, y, carrier.Height()); });
    }

    Report(request.progress, Stage::Writing);
    if (!target.path && target.keepInPicture && request.carrier.picture) return out;
    if (target.path) {
        Writing([&] {
            SavePictureFile(picture, *target.path, request.output, target.overwrite, target.mode);
        });
    } else if (request.output == PictureFormat::Bmp) {
        out.bytes = EncodeBmp(carrier);
    } else {
        MemoryOutput written;
        EncodePicture(picture, request.output, written);
        out.bytes = written.Bytes();
    }
    return out;
}

std::uint64_t StealthPictureBytes(std::int32_t width, std::int32_t height, bool alpha) {
    return static_cast<std::uint64_t>(Bitmap::RowBytes(std::max(width, 0), alpha ? 32 : 24)) *
           static_cast<std::uint64_t>(std::max(height, 0));
}

bool StealthTakes(std::uint64_t pictureBytes, std::uint64_t fileBytes) {
    return FileCanHold(pictureBytes, fileBytes, kStealthPictureBytesPerFileByte);
}

std::int64_t SealedCapacity(std::int32_t width, std::int32_t height, std::size_t nameBytes) {
    // As a sealed hide checks it: the seal goes under its own stored name.
    const std::int64_t capacity = HideCapacity(width, height, seal::kStoredName);
    return std::min(static_cast<std::int64_t>(seal::kLargestFile),
                    seal::LargestFile(capacity, nameBytes));
}

bool CarriesJpegGrid(const Picture& picture) {
    return !picture.info.lossy && BearsJpegGrid(picture.bitmap);
}

std::uint64_t LargestDecoySeal(std::uint64_t elements) {
    // A body of b bits takes the first 10 b positions of its passes, the header its own.
    const auto share = static_cast<std::uint64_t>(static_cast<double>(elements) * kDecoyShare);
    if (share <= stealth::kHeaderElements) return 0;
    return (share - stealth::kHeaderElements) / (8 * stealth::kFillPositionsPerBit);
}

std::uint64_t StealthSealBytes(std::string_view name, std::span<const std::uint8_t> data) {
    return seal::SealedSize(seal::Prepare(name, data).plain.size());
}

StealthRoom StealthCapacity(const PictureSource& carrier, std::size_t nameBytes,
                            std::optional<double> rate, PictureFormat output,
                            std::uint64_t decoyBytes) {
    StealthRoom room;
    const PictureFormat format =
        carrier.picture ? carrier.picture->info.format : SniffSource(carrier);
    if (output == PictureFormat::Jpeg && format == PictureFormat::Jpeg &&
        (carrier.path || !carrier.bytes.empty())) {
        SourceBytes file(carrier);
        JpegCoefficients jpeg;
        const DecodeStatus status = ReadJpegCoefficients(file.View(), jpeg);
        if (!status.Ok()) throw PictureFileError(PictureFormat::Jpeg, status);
        room.coefficients = true;
        room.rate = rate.value_or(stealth::kDefaultJpegRate);
        const stealth::JpegRoom jpegRoom = stealth::RoomOfJpeg(jpeg, room.rate);
        room.elements = jpegRoom.coefficients;
        room.largestFile = decoyBytes > LargestDecoySeal(room.elements)
                               ? -1
                               : LargestBeside(jpegRoom.bodyBytes, decoyBytes, nameBytes);
        return room;
    }
    room.rate = rate.value_or(stealth::kDefaultRate);
    if (Hidden refused; PastItsFile(CarrierExtentOf(carrier), refused)) {
        room.pastItsFile = true;
        return room;
    }
    std::optional<Picture> loaded;
    if (!carrier.picture) loaded.emplace(LoadWhole(carrier));
    const Picture& picture = carrier.picture ? *carrier.picture : *loaded;
    const stealth::Room pixels =
        picture.bitmap.WholeByteChannels()
            ? stealth::RoomOf(picture.bitmap, picture.info.alpha, room.rate)
            : stealth::RoomOf(picture.bitmap.ToRgb24(), false, room.rate);
    room.elements = pixels.samples;
    room.largestFile = decoyBytes > LargestDecoySeal(room.elements)
                           ? -1
                           : LargestBeside(pixels.bodyBytes, decoyBytes, nameBytes);
    return room;
}

std::uint64_t EstimateOutputBytes(const Picture& picture, PictureFormat format, Way way) {
    const Bitmap& bitmap = picture.bitmap;
    if (bitmap.Empty()) return 0;
    const auto height = static_cast<std::uint64_t>(bitmap.Height());
    if (format == PictureFormat::Bmp) {
        // Written with every colour exact: 24-bit, or 32-bit with alpha.
        const int bits = picture.info.alpha ? 32 : 24;
        return 54 + static_cast<std::uint64_t>(Bitmap::RowBytes(bitmap.Width(), bits)) * height;
    }
    // Four bands of up to 32 rows, spread evenly over the height.
    const std::int32_t band = std::min(bitmap.Height(), 32);
    const std::int32_t bands = std::clamp(bitmap.Height() / band, 1, 4);
    const std::int32_t rows = band * bands;
    Picture strip;
    strip.info = picture.info;
    if (Bitmap::Make(bitmap.Width(), rows, bitmap.Format(), RowOrder::TopDown, strip.bitmap) !=
        BitmapError::None) {
        return 0;
    }
    const std::size_t rowBytes = std::min(strip.bitmap.Stride(), bitmap.Stride());
    for (std::int32_t b = 0; b < bands; ++b) {
        const std::int32_t first = static_cast<std::int32_t>(
            std::int64_t{bitmap.Height() - band} * (2 * b + 1) / (2 * bands));
        for (std::int32_t y = 0; y < band; ++y) {
            std::copy_n(bitmap.Row(first + y), rowBytes, strip.bitmap.Row(b * band + y));
        }
    }
    if (way != Way::Stealth) {
        if (!strip.bitmap.MakeExactRgb()) return 0;
        const auto channels = *strip.bitmap.WholeByteChannels();
        std::uint32_t noise = 0x9E3779B9u;
        for (std::int32_t y = 0; y < rows; ++y) {
            std::uint8_t* row = strip.bitmap.Row(y);
            for (std::int32_t x = 0; x < strip.bitmap.Width(); ++x) {
                std::uint8_t* p = row + static_cast<std::size_t>(x) *
                                            static_cast<std::size_t>(channels.bytesPerPixel);
                for (const int c : {channels.red, channels.green, channels.blue}) {
                    noise = noise * 1664525u + 1013904223u;
                    p[c] = static_cast<std::uint8_t>((p[c] & 0xFE) | (noise >> 31));
                }
            }
        }
    }
    MemoryOutput encoded;
    EncodePicture(strip, format, encoded);
    const auto profile = static_cast<std::uint64_t>(picture.info.iccProfile.size());
    const std::uint64_t body = encoded.Bytes().size() > profile ? encoded.Bytes().size() - profile : 0;
    return profile + body * height / static_cast<std::uint64_t>(rows);
}

}  // namespace pixelhort::hiding
