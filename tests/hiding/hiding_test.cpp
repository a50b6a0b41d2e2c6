// How every kind of picture is restored: one table over the one road that the window, the
// command line and the page all take, from the picture's bytes to the file, the way that held
// it and the key derivations it cost.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/key.h"
#include "engine/walk.h"
#include "hiding/hiding.h"
#include "hiding/reading.h"
#include "image/bmp.h"
#include "image/fileio.h"
#include "image/picture.h"
#include "tests/support/jpeg_carriers.h"
#include "tests/support/paths.h"
#include "tests/support/pictures.h"

namespace pixelhort::hiding {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Text(std::string_view text) {
    return {text.begin(), text.end()};
}

const Bytes kFile = Text("Hallo Welt, das ist geheim.\n");

// A 300 x 200 photo-like carrier (noise over a gradient); `transparent`: a 32-bit picture
// whose left tenth is fully transparent.
Picture Carrier(bool transparent = false) {
    Picture picture;
    const Bitmap noise = test::NoisePicture(300, 200);
    if (!transparent) {
        picture.bitmap = noise;
        picture.info.format = PictureFormat::Png;
        return picture;
    }
    EXPECT_EQ(Bitmap::Make(300, 200, PixelFormat::Rgb32(), RowOrder::TopDown, picture.bitmap),
              BitmapError::None);
    for (std::int32_t y = 0; y < 200; ++y) {
        std::uint8_t* row = picture.bitmap.Row(y);
        for (std::int32_t x = 0; x < 300; ++x) {
            const Color c = noise.Pixel(x, y);
            row[4 * x] = static_cast<std::uint8_t>(BlueOf(c));
            row[4 * x + 1] = static_cast<std::uint8_t>(GreenOf(c));
            row[4 * x + 2] = static_cast<std::uint8_t>(RedOf(c));
            row[4 * x + 3] = x < 30 ? 0 : 255;
        }
    }
    picture.info.format = PictureFormat::Png;
    picture.info.alpha = true;
    return picture;
}

Bytes Encoded(const Picture& picture, PictureFormat format) {
    if (format == PictureFormat::Bmp) return EncodeBmp(picture.bitmap);
    MemoryOutput out;
    EncodePicture(picture, format, out);
    return out.Bytes();
}

Password Pass(const std::string& text) {
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()),
                                              text.size());
    return {bytes, bytes};
}

FixedRandomness Fixed() {
    FixedRandomness fixed;
    for (std::size_t i = 0; i < fixed.nonce.size(); ++i) fixed.nonce[i] = static_cast<std::uint8_t>(0x40 + i);
    for (std::size_t i = 0; i < fixed.sealSalt.size(); ++i) fixed.sealSalt[i] = static_cast<std::uint8_t>(0x10 + i);
    for (std::size_t i = 0; i < fixed.sealHeader.size(); ++i) fixed.sealHeader[i] = static_cast<std::uint8_t>(0x20 + i);
    return fixed;
}

// Hides kFile under `name` in the carrier's bytes the given way; the picture's bytes.
Bytes HideIn(const Bytes& carrier, Way way, const std::string& password, PictureFormat output,
             const std::string& name = "gruss.txt") {
    const FixedRandomness fixed = Fixed();
    const std::string pw = password;
    HideRequest request;
    request.carrier.bytes = carrier;
    request.name = name;
    request.readFile = [](std::uint64_t limit) {
        return Bytes(kFile.begin(), kFile.begin() + static_cast<std::ptrdiff_t>(
                                                        std::min<std::uint64_t>(limit + 1, kFile.size())));
    };
    request.measuredSize = kFile.size();
    request.password = Pass(pw);
    request.way = way;
    request.output = output;
    request.fixed = &fixed;
    const Hidden hidden = Hide(request);
    EXPECT_EQ(hidden.outcome, HideOutcome::Done);
    return hidden.bytes;
}

Restored RestoreBytes(const Bytes& picture, const std::string& password, const Limits& limits = {}) {
    const std::string pw = password;
    return Restore({std::nullopt, picture, nullptr}, Pass(pw), limits);
}

// The picture of the standard way that an earlier version made of a sealed file: its seal
// masked by the password itself.
Bytes OldSeal() {
    return ReadFileBytes(test::DataDir() + "/seal/old_seal.bmp");
}

struct Case {
    const char* label;
    std::function<Bytes()> picture;
    std::string password;
    Found found;
    Way way;
    std::string name;
    Bytes data;
    std::uint32_t derivations;
};

TEST(Restore, EveryKindOfPicture) {
    const Bytes png = Encoded(Carrier(), PictureFormat::Png);
    const Bytes bmp = Encoded(Carrier(), PictureFormat::Bmp);
    const Bytes transparent = Encoded(Carrier(true), PictureFormat::Png);
    const Bytes jpeg = test::MakeJpeg(800, 600, {});
    std::string oldSealText;
    for (int i = 0; i < 3; ++i) oldSealText += "Ein Siegel aus der ersten Fassung.\n";
    const std::vector<Case> cases = {
        {"standard, BMP read a band at a time", [&] { return HideIn(bmp, Way::Standard, "Kennwort", PictureFormat::Bmp); },
         "Kennwort", Found::File, Way::Standard, "gruss.txt", kFile, 1},
        {"standard, PNG decoded once", [&] { return HideIn(png, Way::Standard, "Kennwort", PictureFormat::Png); },
         "Kennwort", Found::File, Way::Standard, "gruss.txt", kFile, 1},
        {"seal of an earlier version, under the password itself", [&] { return OldSeal(); },
         "Altes Siegel", Found::File, Way::Sealed, "notiz.txt", Text(oldSealText), 1},
        {"seal, BMP", [&] { return HideIn(bmp, Way::Sealed, "Kennwort", PictureFormat::Bmp, "grüße.txt"); },
         "Kennwort", Found::File, Way::Sealed, "grüße.txt", kFile, 2},
        {"seal, PNG with transparent pixels", [&] { return HideIn(transparent, Way::Sealed, "Kennwort", PictureFormat::Png); },
         "Kennwort", Found::File, Way::Sealed, "gruss.txt", kFile, 2},
        {"stealth, PNG", [&] { return HideIn(png, Way::Stealth, "Kennwort", PictureFormat::Png, "grüße.txt"); },
         "Kennwort", Found::File, Way::Stealth, "grüße.txt", kFile, 2},
        {"stealth, PNG with transparent pixels", [&] { return HideIn(transparent, Way::Stealth, "Kennwort", PictureFormat::Png); },
         "Kennwort", Found::File, Way::Stealth, "gruss.txt", kFile, 2},
        {"stealth, BMP", [&] { return HideIn(bmp, Way::Stealth, "Кодовое слово", PictureFormat::Bmp); },
         "Кодовое слово", Found::File, Way::Stealth, "gruss.txt", kFile, 2},
        {"stealth, JPEG coefficients", [&] { return HideIn(jpeg, Way::Stealth, "Kennwort", PictureFormat::Jpeg); },
         "Kennwort", Found::File, Way::Stealth, "gruss.txt", kFile, 2},
        {"wrong password on a seal", [&] { return HideIn(png, Way::Sealed, "Kennwort", PictureFormat::Png); },
         "Kennwurt", Found::Nothing, Way::Standard, "", {}, 1},
        {"wrong password on a standard file", [&] { return HideIn(bmp, Way::Standard, "Kennwort", PictureFormat::Bmp); },
         "Kennwurt", Found::Nothing, Way::Standard, "", {}, 1},
        {"wrong password on a JPEG", [&] { return HideIn(jpeg, Way::Stealth, "Kennwort", PictureFormat::Jpeg); },
         "Kennwurt", Found::Nothing, Way::Standard, "", {}, 1},
        {"nothing hidden", [&] { return png; }, "Kennwort", Found::Nothing, Way::Standard, "", {}, 1},
        {"nothing hidden, key column 0", [&] { return png; }, "abc", Found::KeyColumnZero, Way::Standard, "", {}, 1},
        {"empty picture", [&] { return Bytes(); }, "Kennwort", Found::KeyColumnZero, Way::Standard, "", {}, 0},
        {"GIF holds nothing", [&] { return ReadFileBytes(test::DataDir() + "/formats/gif_plain.gif"); },
         "Kennwort", Found::NotACarrier, Way::Standard, "", {}, 0},
        {"lossy WebP holds nothing", [&] { return ReadFileBytes(test::DataDir() + "/formats/webp_lossy.webp"); },
         "Kennwort", Found::NotACarrier, Way::Standard, "", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Restored restored = RestoreBytes(c.picture(), c.password);
        EXPECT_EQ(restored.found, c.found);
        EXPECT_EQ(restored.keyDerivations, c.derivations);
        if (c.found != Found::File) {
            EXPECT_TRUE(restored.data.empty());
            continue;
        }
        EXPECT_EQ(restored.way, c.way);
        EXPECT_EQ(restored.name, c.name);
        EXPECT_EQ(restored.data, c.data);
    }
}

// The password's own mask passes its header check by chance for about one password in 300 on
// a large picture. Here it passes for sure: the standard way's file is hidden first under the
// same password, and the stealth file after it leaves the header's bits. The stealth file wins.
TEST(Restore, AStealthFileWinsOverAHeaderThatPassesByChance) {
    const Bytes carrier = Encoded(Carrier(), PictureFormat::Png);
    const Bytes both = HideIn(HideIn(carrier, Way::Standard, "Kennwort", PictureFormat::Png, "zufall.txt"),
                              Way::Stealth, "Kennwort", PictureFormat::Png, "echt.txt");
    Picture picture;
    ASSERT_TRUE(DecodePicture(std::span<const std::uint8_t>(both), picture).Ok());
    const std::string pw = "Kennwort";
    const std::optional<Key> key = DeriveKey(Pass(pw).utf8, picture.bitmap);
    ASSERT_TRUE(key);
    Generator generator(key->KeySeed);
    ASSERT_TRUE(ExtractPayload(picture.bitmap, key->Pixel(), generator).found);

    const Restored restored = RestoreBytes(both, "Kennwort");
    ASSERT_EQ(restored.found, Found::File);
    EXPECT_EQ(restored.way, Way::Stealth);
    EXPECT_EQ(restored.name, "echt.txt");
}

// A seal that asks for more than the restore may spend is refused before its key is derived,
// in every way, with what it asks; one whose file is larger than the room where it goes is
// refused before it is unpacked.
TEST(Restore, LimitsReachTheSealOfEveryWay) {
    const Bytes png = Encoded(Carrier(), PictureFormat::Png);
    const Bytes jpeg = test::MakeJpeg(800, 600, {});
    const Bytes sealed = HideIn(png, Way::Sealed, "Kennwort", PictureFormat::Png);
    const Bytes stealthy = HideIn(png, Way::Stealth, "Kennwort", PictureFormat::Png);
    const Bytes coefficients = HideIn(jpeg, Way::Stealth, "Kennwort", PictureFormat::Jpeg);
    for (const Bytes* picture : {&sealed, &stealthy, &coefficients}) {
        const Restored costly = RestoreBytes(*picture, "Kennwort", {{1, 8 * 1024}, seal::kLargestFile});
        EXPECT_EQ(costly.found, Found::SealTooCostly);
        EXPECT_EQ(costly.demanded, seal::kDefaultCost);
        EXPECT_EQ(costly.keyDerivations, 1u);
        const Restored large = RestoreBytes(*picture, "Kennwort", {seal::kRestoreCeiling, 5});
        EXPECT_EQ(large.found, Found::SealTooLarge);
        EXPECT_EQ(large.size, kFile.size());
        EXPECT_TRUE(large.data.empty());
    }
}

// A restore reads a BMP file a band at a time and other pictures whole; both keep the same.
TEST(Reading, BandsKeepWhatTheWholePictureGives) {
    for (const auto& [w, h] : {std::pair{1, 1}, {1, 2}, {7, 3}, {33, 65}, {300, 129}, {1001, 37}}) {
        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
        const Bitmap picture = test::NoisePicture(w, h, PixelFormat::Rgb24(), RowOrder::BottomUp,
                                                  static_cast<std::uint32_t>(w * h));
        const KeyPixel key{w / 2, h - 1};
        const Reading whole = ReadPicture(picture, false, key, 2);
        BandReader bands(w, h, key);
        for (std::int32_t first = 0; first < h; first += 10) {
            Bitmap band;
            const std::int32_t rows = std::min(10, h - first);
            ASSERT_EQ(Bitmap::Make(w, rows, PixelFormat::Rgb24(), RowOrder::TopDown, band), BitmapError::None);
            for (std::int32_t y = 0; y < rows; ++y) {
                for (std::int32_t x = 0; x < w; ++x) band.SetPixel(x, y, picture.Pixel(x, first + y));
            }
            bands.Add(band);
        }
        const Reading read = bands.Finish();
        EXPECT_EQ(read.samples, whole.samples);
        EXPECT_EQ(read.anchors, whole.anchors);
        EXPECT_EQ(read.parity, whole.parity);
        EXPECT_EQ(read.passStarts, whole.passStarts);
        EXPECT_EQ(read.passStarts, stealth::SpatialCover(picture, false).PassStarts());
        EXPECT_EQ(read.keptRows, whole.keptRows);
        EXPECT_EQ(read.keyColor, whole.keyColor);
        // The walk's bits are the picture's lowest bits.
        const Bitmap low = read.LowBits(0, h);
        for (std::int32_t y = 0; y < h; ++y) {
            for (std::int32_t x = 0; x < w; ++x) {
                EXPECT_EQ(low.Pixel(x, y), picture.Pixel(x, y) & 0x010101u) << x << "," << y;
            }
        }
    }
}

// A stealth hide tells the front ends, before the long work, whether the lossless carrier bears
// a decoded JPEG's grid; a scaled copy does not, and the standard way does not ask.
TEST(Hide, AStealthHideSaysWhetherTheCarrierIsADecodedJpeg) {
    Picture photo;
    LoadPictureFile(test::DataDir() + "/jpeg/stealth_photo.jpg", photo);
    // The JPEG itself is a lossy carrier, which front ends warn about in their own words.
    EXPECT_FALSE(CarriesJpegGrid(photo));
    Picture scaled;
    scaled.bitmap = test::ScaledDown(photo.bitmap, 0.7);
    scaled.info.format = PictureFormat::Png;
    struct Case {
        const char* label;
        const Picture* carrier;
        Way way;
        bool grid;
    } const cases[] = {{"straight, stealth", &photo, Way::Stealth, true},
                       {"scaled, stealth", &scaled, Way::Stealth, false},
                       {"straight, standard", &photo, Way::Standard, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Bytes png = Encoded(*c.carrier, PictureFormat::Png);
        Picture lossless;
        ASSERT_TRUE(DecodePicture(png, lossless).Ok());
        EXPECT_EQ(CarriesJpegGrid(lossless), c.carrier == &photo);
        bool reported = false;
        bool grid = false;
        const FixedRandomness fixed = Fixed();
        const std::string pw = "Kennwort";
        HideRequest request;
        request.carrier.bytes = png;
        request.name = "gruss.txt";
        request.readFile = [](std::uint64_t) { return kFile; };
        request.measuredSize = kFile.size();
        request.password = Pass(pw);
        request.way = c.way;
        request.output = PictureFormat::Png;
        request.fixed = &fixed;
        request.progress.carrier = [&](const PictureInfo& info) {
            reported = true;
            grid = info.jpegGrid;
        };
        const Hidden hidden = Hide(request);
        ASSERT_EQ(hidden.outcome, HideOutcome::Done);
        EXPECT_TRUE(reported);
        EXPECT_EQ(grid, c.grid);
        EXPECT_EQ(hidden.carrierInfo.jpegGrid, c.grid);
    }
}

// ---- A decoy beside the file ------------------------------------------------------------------

// `count` bytes that do not compress.
Bytes Noise(std::size_t count, unsigned seed) {
    Bytes bytes(count);
    std::uint32_t state = seed * 2654435761u + 1;
    for (auto& b : bytes) {
        state = state * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(state >> 24);
    }
    return bytes;
}

const std::string kFilePassword = "Kennwort";
const std::string kDecoyPassword = "Ausrede";
const Bytes kDecoy = Noise(600, 7);

// Hides `file` under kFilePassword the stealth way, beside kDecoy under `decoyPassword`
// (none: no decoy).
Hidden HideBesideDecoy(const Bytes& carrier, PictureFormat output, const Bytes& file,
                       std::optional<std::string> decoyPassword, Way way = Way::Stealth,
                       const std::string& password = kFilePassword,
                       const std::string& name = "gruss.txt", const Bytes& decoyData = kDecoy) {
    const FixedRandomness fixed = Fixed();
    HideRequest request;
    request.carrier.bytes = carrier;
    request.name = name;
    request.readFile = [&file](std::uint64_t) { return file; };
    request.measuredSize = file.size();
    request.password = Pass(password);
    request.way = way;
    request.output = output;
    request.fixed = &fixed;
    if (decoyPassword) {
        request.decoy = HideRequest::Decoy{
            "einkauf.txt", decoyData,
            {reinterpret_cast<const std::uint8_t*>(decoyPassword->data()), decoyPassword->size()}};
    }
    return Hide(request);
}

// A carrier, and the format its hidden picture is written in.
struct DecoyCarrier {
    const char* label;
    Bytes carrier;
    PictureFormat output;
};

// Each carrier its own test: every one pays nine key derivations.
class EachCarrier : public testing::TestWithParam<int> {};

DecoyCarrier DecoyCarrierOf(int kind) {
    switch (kind) {
        case 0: return {"PNG", Encoded(Carrier(), PictureFormat::Png), PictureFormat::Png};
        case 1: return {"BMP", Encoded(Carrier(), PictureFormat::Bmp), PictureFormat::Bmp};
        case 2:
            return {"PNG with transparent pixels", Encoded(Carrier(true), PictureFormat::Png),
                    PictureFormat::Png};
        case 3: return {"TIFF", Encoded(Carrier(), PictureFormat::Tiff), PictureFormat::Tiff};
        case 4:
            return {"lossless WebP", Encoded(Carrier(), PictureFormat::WebP), PictureFormat::WebP};
        default:
            return {"JPEG coefficients", test::MakeJpeg(1600, 1200, {}), PictureFormat::Jpeg};
    }
}

TEST_P(EachCarrier, EachPasswordRestoresItsOwnFile) {
    const DecoyCarrier c = DecoyCarrierOf(GetParam());
    SCOPED_TRACE(c.label);
    const Bytes file = Noise(300, 1);
    const Hidden hidden = HideBesideDecoy(c.carrier, c.output, file, kDecoyPassword);
    ASSERT_EQ(hidden.outcome, HideOutcome::Done);
    const Restored own = RestoreBytes(hidden.bytes, kFilePassword);
    ASSERT_EQ(own.found, Found::File);
    EXPECT_EQ(own.way, Way::Stealth);
    EXPECT_EQ(own.name, "gruss.txt");
    EXPECT_EQ(own.data, file);
    EXPECT_EQ(own.keyDerivations, 2u);  // the picture's keys and the seal's, as for one file
    const Restored decoy = RestoreBytes(hidden.bytes, kDecoyPassword);
    ASSERT_EQ(decoy.found, Found::File);
    EXPECT_EQ(decoy.name, "einkauf.txt");
    EXPECT_EQ(decoy.data, kDecoy);
    EXPECT_EQ(decoy.keyDerivations, 2u);
    const Restored third = RestoreBytes(hidden.bytes, "Dritter");
    EXPECT_EQ(third.found, Found::Nothing);
    EXPECT_EQ(third.keyDerivations, 1u);
}

INSTANTIATE_TEST_SUITE_P(Decoy, EachCarrier, testing::Range(0, 6));

// What the decoy's password restores from a picture with a second file is what it restores
// from the picture of the decoy alone: the same file, the same stages, the same derivations.
TEST(Decoy, ItsPasswordCannotTellASecondFile) {
    const Bytes carrier = Encoded(Carrier(), PictureFormat::Png);
    // The decoy alone, hidden as any file is.
    const Hidden alone = HideBesideDecoy(carrier, PictureFormat::Png, kDecoy, std::nullopt,
                                         Way::Stealth, kDecoyPassword, "einkauf.txt");
    const Hidden pair = HideBesideDecoy(carrier, PictureFormat::Png, Noise(300, 1), kDecoyPassword);
    ASSERT_EQ(alone.outcome, HideOutcome::Done);
    ASSERT_EQ(pair.outcome, HideOutcome::Done);
    EXPECT_NE(alone.bytes, pair.bytes);
    EXPECT_GT(pair.changes, alone.changes);
    const auto restore = [](const Bytes& picture, std::vector<Stage>& stages) {
        Progress progress;
        progress.stage = [&stages](Stage stage) { stages.push_back(stage); };
        return Restore({std::nullopt, picture, nullptr}, Pass(kDecoyPassword), {}, progress);
    };
    std::vector<Stage> aloneStages, pairStages;
    const Restored fromAlone = restore(alone.bytes, aloneStages);
    const Restored fromPair = restore(pair.bytes, pairStages);
    ASSERT_EQ(fromAlone.found, Found::File);
    EXPECT_EQ(fromPair.found, fromAlone.found);
    EXPECT_EQ(fromPair.name, fromAlone.name);
    EXPECT_EQ(fromPair.data, fromAlone.data);
    EXPECT_EQ(fromPair.keyDerivations, fromAlone.keyDerivations);
    EXPECT_EQ(pairStages, aloneStages);
}

TEST(Decoy, RefusedWithItsReason) {
    const Bytes carrier = Encoded(Carrier(), PictureFormat::Png);
    const Bytes small = Text("klein");
    const Hidden standard =
        HideBesideDecoy(carrier, PictureFormat::Png, small, kDecoyPassword, Way::Standard);
    EXPECT_EQ(standard.outcome, HideOutcome::DecoyNeedsStealth);
    const Hidden same = HideBesideDecoy(carrier, PictureFormat::Png, small, kFilePassword);
    EXPECT_EQ(same.outcome, HideOutcome::DecoySamePassword);
    // A decoy that would take most of the cover leaves the file no room to move around it.
    const Bytes bulky = Noise(1400, 4);
    const Hidden tooLarge = HideBesideDecoy(carrier, PictureFormat::Png, small, kDecoyPassword,
                                            Way::Stealth, kFilePassword, "gruss.txt", bulky);
    EXPECT_EQ(tooLarge.outcome, HideOutcome::DecoyTooLarge);
    EXPECT_EQ(tooLarge.capacity, static_cast<std::int64_t>(LargestDecoySeal(300 * 200 * 3)));
    EXPECT_GT(tooLarge.decoySize, tooLarge.capacity);
    EXPECT_EQ(StealthCapacity({std::nullopt, carrier, nullptr}, 9, std::nullopt,
                              PictureFormat::Png, StealthSealBytes("einkauf.txt", bulky))
                  .largestFile,
              -1);
    // Each fits alone; together they pass the room, which is said with the numbers.
    const StealthRoom room = StealthCapacity({std::nullopt, carrier, nullptr}, 9, std::nullopt,
                                             PictureFormat::Png);
    const Bytes large = Noise(static_cast<std::size_t>(room.largestFile), 2);
    ASSERT_EQ(HideBesideDecoy(carrier, PictureFormat::Png, large, std::nullopt).outcome,
              HideOutcome::Done);
    const Hidden both = HideBesideDecoy(carrier, PictureFormat::Png, large, kDecoyPassword);
    EXPECT_EQ(both.outcome, HideOutcome::NoStealthRoom);
    EXPECT_GT(both.decoySize, static_cast<std::int64_t>(kDecoy.size()));
    EXPECT_GT(both.size, both.capacity);
    EXPECT_GT(both.size, both.decoySize + static_cast<std::int64_t>(large.size()));
    EXPECT_LT(both.largestFile, room.largestFile - static_cast<std::int64_t>(kDecoy.size()));
    EXPECT_TRUE(both.bytes.empty());
}

// The room said beside a decoy is the room there is: the largest file fits, a larger one not.
TEST(Decoy, TheRoomBesideADecoyIsWhatFits) {
    const DecoyCarrier cases[] = {
        {"PNG", Encoded(Carrier(), PictureFormat::Png), PictureFormat::Png},
        {"JPEG coefficients", test::MakeJpeg(1600, 1200, {}), PictureFormat::Jpeg},
    };
    for (const DecoyCarrier& c : cases) {
        SCOPED_TRACE(c.label);
        const std::uint64_t decoyBytes = StealthSealBytes("einkauf.txt", kDecoy);
        const StealthRoom room = StealthCapacity({std::nullopt, c.carrier, nullptr}, 9,
                                                 std::nullopt, c.output, decoyBytes);
        ASSERT_GT(room.largestFile, 0);
        const auto size = static_cast<std::size_t>(room.largestFile);
        EXPECT_EQ(HideBesideDecoy(c.carrier, c.output, Noise(size, 3), kDecoyPassword).outcome,
                  HideOutcome::Done);
        const Hidden over = HideBesideDecoy(c.carrier, c.output, Noise(size + 1, 3), kDecoyPassword);
        EXPECT_EQ(over.outcome, HideOutcome::NoStealthRoom);
        EXPECT_EQ(over.largestFile, room.largestFile);
    }
}

// A BMP file whose rows stop early is restored as it is, its missing rows black, when the rows
// it holds pass the bound of a whole load; a file that declares far more rows than it holds is
// refused from its headers, by a restore as by a hide that streams it, without a row walked
// or written.
TEST(Restore, ABmpCutShortIsReadWithinTheBoundOfAWholeLoad) {
    Picture carrier;
    carrier.bitmap = test::NoisePicture(300, 200, PixelFormat::Rgb24(), RowOrder::TopDown);
    carrier.info.format = PictureFormat::Bmp;
    const Bytes hidden = HideIn(Encoded(carrier, PictureFormat::Bmp), Way::Standard, "Kennwort",
                                PictureFormat::Bmp);
    // The file's last bytes are the bottom rows: the key pixel and the file are above them.
    const std::string pw = "Kennwort";
    const std::optional<KeyPixel> key = FindKeyPixel(Pass(pw).utf8, 300, 200);
    ASSERT_TRUE(key);
    ASSERT_LT(key->KeyY, 190);
    const Bytes cut(hidden.begin(), hidden.end() - 9 * 900 - 450);
    const BmpHeaders cutHeaders = BmpRowReader(cut).Headers();
    ASSERT_LT(cutHeaders.pixelBytesPresent, cutHeaders.pixelBytes);
    EXPECT_TRUE(HoldsEnoughRows(cutHeaders));
    const Restored restored = RestoreBytes(cut, pw);
    ASSERT_EQ(restored.found, Found::File);
    EXPECT_EQ(restored.data, kFile);

    // 54 bytes that declare 7,000 x 7,000 pixels: 147 MB of rows, none of them held.
    const Bytes headers = ReadFileBytes(test::DataDir() + "/hostile/bmp_rows_past_its_file.bmp");
    ASSERT_EQ(headers.size(), 54u);
    EXPECT_FALSE(HoldsEnoughRows(BmpRowReader(headers).Headers()));
    try {
        RestoreBytes(headers, pw);
        ADD_FAILURE() << "restored";
    } catch (const BmpFileError& e) {
        EXPECT_EQ(e.Error(), BmpError::TooLarge);
    }
    const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                         ("pixelhort-hiding-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    WriteFileAtomic(folder / "forged.bmp", headers, WriteErrors::RunTime);
    HideRequest request;
    request.carrier.path = folder / "forged.bmp";
    request.name = "gruss.txt";
    request.readFile = [](std::uint64_t) { return kFile; };
    request.measuredSize = kFile.size();
    request.password = Pass(pw);
    Target target;
    target.path = folder / "out.bmp";
    EXPECT_THROW(Hide(request, target), BmpFileError);
    EXPECT_FALSE(std::filesystem::exists(folder / "out.bmp"));
    std::filesystem::remove_all(folder);
}

// The stealth way takes a carrier's pixels only as far as its file allows: any picture within
// the free amount, and past it at most 64 bytes of the picture as it hides in it (24-bit rows,
// or 32-bit with alpha) per byte of the file.
TEST(Hide, TheStealthWayTakesAPictureOnlyAsLargeAsItsFileAllows) {
    EXPECT_EQ(StealthPictureBytes(4099, 2, false), 2u * 12300);  // rows padded to 4 bytes
    EXPECT_EQ(StealthPictureBytes(4099, 2, true), 2u * 16396);
    const std::uint64_t free = kFreeDecodeBytes;
    const struct {
        std::uint64_t picture;
        std::uint64_t file;
        bool taken;
    } bounds[] = {{free, 1, true},
                  {free + 1, 1, false},
                  {free + 1, (free + 64) / 64, true},
                  {64 * 1000000, 1000000, true},
                  {64 * 1000000 + 1, 1000000, false},
                  // The readers' own bound, 128 a byte: taken by them, not by the stealth way.
                  {128 * 1000000, 1000000, false}};
    for (const auto& b : bounds) {
        EXPECT_EQ(StealthTakes(b.picture, b.file), b.taken) << b.picture << " from " << b.file;
    }
}

// A carrier past that bound is refused with its figures from its headers, whether it comes as
// a file, as bytes or decoded with its file's size, before it is decoded or the file to hide is
// read; its stealth room is none. The readers take it.
TEST(Hide, AStealthHideRefusesAPicturePastItsFileBeforeDecodingIt) {
    const std::string path = test::DataDir() + "/hostile/png_past_the_stealth_bound.png";
    const Bytes file = ReadFileBytes(path);
    ASSERT_EQ(file.size(), 525300u);
    Picture decoded;
    ASSERT_EQ(Bitmap::Make(4100, 4100, PixelFormat::Rgb24(), RowOrder::BottomUp, decoded.bitmap),
              BitmapError::None);
    decoded.info.format = PictureFormat::Png;
    PictureSource fromPath;
    fromPath.path = path;
    PictureSource fromBytes;
    fromBytes.bytes = file;
    PictureSource inMemory;
    inMemory.picture = &decoded;
    inMemory.fileBytes = file.size();
    for (const PictureSource* source : {&fromPath, &fromBytes, &inMemory}) {
        SCOPED_TRACE(source == &fromPath ? "path" : source == &fromBytes ? "bytes" : "memory");
        bool decodedOrRead = false;
        const std::string pw = "Kennwort";
        HideRequest request;
        request.carrier = *source;
        request.name = "gruss.txt";
        request.readFile = [&](std::uint64_t) {
            decodedOrRead = true;
            return kFile;
        };
        request.password = Pass(pw);
        request.way = Way::Stealth;
        request.output = PictureFormat::Png;
        request.progress.carrier = [&](const PictureInfo&) { decodedOrRead = true; };
        const Hidden hidden = Hide(request);
        EXPECT_EQ(hidden.outcome, HideOutcome::StealthPastItsFile);
        EXPECT_EQ(hidden.width, 4100);
        EXPECT_EQ(hidden.height, 4100);
        EXPECT_EQ(hidden.pictureBytes, 4100u * 12300);
        EXPECT_EQ(hidden.fileBytes, 525300u);
        EXPECT_EQ(hidden.carrierInfo.format, PictureFormat::Png);
        EXPECT_TRUE(hidden.bytes.empty());
        EXPECT_FALSE(decodedOrRead);

        const StealthRoom room = StealthCapacity(*source, 9, std::nullopt, PictureFormat::Png);
        EXPECT_TRUE(room.pastItsFile);
        EXPECT_EQ(room.largestFile, -1);
    }
    // Without its file's size a picture in memory is not bounded.
    inMemory.fileBytes = 0;
    EXPECT_FALSE(StealthCapacity(inMemory, 9, std::nullopt, PictureFormat::Png).pastItsFile);
    // The readers take it, for the other ways.
    Picture read;
    EXPECT_TRUE(DecodePicture(file, read).Ok());
}

}  // namespace
}  // namespace pixelhort::hiding
