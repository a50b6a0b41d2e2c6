#include "stealth/stealth.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>

#include "stealth/spatial.h"
#include "tests/support/stealth_options.h"

namespace pixelhort::stealth {
namespace {

using test::Bytes;

Options Cheap(double rate = kDefaultRate) {
    return test::CheapStealth(rate);
}

// A photo-like picture: smooth gradients, a textured half, some noise, and saturated corners.
Bitmap Photo(std::int32_t width, std::int32_t height, bool alpha, unsigned seed) {
    Bitmap picture;
    const PixelFormat format = alpha ? PixelFormat::Rgb32() : PixelFormat::Rgb24();
    EXPECT_EQ(Bitmap::Make(width, height, format, RowOrder::TopDown, picture), BitmapError::None);
    std::mt19937 random(seed);
    const auto channels = *picture.WholeByteChannels();
    for (std::int32_t y = 0; y < height; ++y) {
        std::uint8_t* row = picture.Row(y);
        for (std::int32_t x = 0; x < width; ++x) {
            std::uint8_t* p = row + static_cast<std::size_t>(x) *
                                        static_cast<std::size_t>(channels.bytesPerPixel);
            const double texture = x > width / 2 ? 40.0 * std::sin(x * 0.7 + y * 1.3) : 0.0;
            const int base = (x * 255 / width + y * 64 / height) % 256;
            for (int c = 0; c < 3; ++c) {
                const int noise = static_cast<int>(random() % 5) - 2;
                int v = base + c * 20 + static_cast<int>(texture) + noise;
                if (x < 4 && y < 4) v = c == 0 ? 0 : 255;  // saturated corner
                const int at = c == 0 ? channels.red : c == 1 ? channels.green : channels.blue;
                p[at] = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
            }
            if (alpha) p[3] = y < height / 4 ? 0 : static_cast<std::uint8_t>(128 + x % 128);
        }
    }
    return picture;
}

std::vector<std::uint8_t> FileOf(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> data(size);
    for (auto& b : data) b = static_cast<std::uint8_t>(random());
    return data;
}

struct PictureCase {
    const char* label;
    bool alpha;
};

class StealthRoundTrip : public testing::TestWithParam<PictureCase> {};

TEST_P(StealthRoundTrip, RestoresTheFileChangingOnlyColourSamplesByOne) {
    const bool alpha = GetParam().alpha;
    const Bitmap original = Photo(200, 150, alpha, 1);
    Bitmap picture = original;
    const auto data = FileOf(400, 2);
    const std::string name = "Grüße 📷.bin";
    const HideResult hidden = Hide(picture, alpha, name, data, Bytes("geheim"), Cheap());
    ASSERT_EQ(hidden.outcome, RoadOutcome::Done);
    EXPECT_GT(hidden.changes, 0u);

    const auto channels = *picture.WholeByteChannels();
    std::uint64_t changed = 0;
    for (std::int32_t y = 0; y < picture.Height(); ++y) {
        for (std::size_t i = 0; i < picture.Stride(); ++i) {
            const int before = original.Row(y)[i];
            const int after = picture.Row(y)[i];
            if (before == after) continue;
            ++changed;
            EXPECT_EQ(std::abs(before - after), 1) << y << " " << i;
            const std::size_t pixel = i / static_cast<std::size_t>(channels.bytesPerPixel);
            if (alpha) {
                EXPECT_NE(i % 4, 3u) << "alpha changed";
                EXPECT_NE(original.Row(y)[pixel * 4 + 3], 0) << "transparent pixel changed";
            }
        }
    }
    EXPECT_EQ(changed, hidden.changes);

    const RestoreResult restored = Restore(picture, alpha, Bytes("geheim"), Cheap());
    ASSERT_EQ(restored.outcome, RoadOutcome::Done);
    EXPECT_EQ(restored.name, name);
    EXPECT_EQ(restored.data, data);
}

INSTANTIATE_TEST_SUITE_P(Pictures, StealthRoundTrip,
                         testing::Values(PictureCase{"rgb", false},
                                         PictureCase{"rgba_with_transparency", true}),
                         [](const auto& info) { return std::string(info.param.label); });

// Where the changes go depends on the costs to the last bit: a picture with transparent pixels
// inside its rows (which the costs pass over), hidden in with a fixed nonce, seal salt and
// stream header, gets the samples the first version of the costs gave it (under the keys of
// the current layout, its passes and their cost drops).
TEST(Stealth, TransparentPixelsKeepTheChangesOfTheFirstCosts) {
    Bitmap picture;
    ASSERT_EQ(Bitmap::Make(150, 100, PixelFormat::Rgb32(), RowOrder::TopDown, picture),
              BitmapError::None);
    const auto channels = *picture.WholeByteChannels();
    for (std::int32_t y = 0; y < 100; ++y) {
        for (std::int32_t x = 0; x < 150; ++x) {
            std::uint8_t* p = picture.Row(y) + 4 * static_cast<std::size_t>(x);
            const int texture = x > 75 ? (x * 37 + y * 11) % 23 : 0;
            for (int c = 0; c < 3; ++c) {
                const int at = c == 0 ? channels.red : c == 1 ? channels.green : channels.blue;
                p[at] = static_cast<std::uint8_t>((x + 2 * y + 40 * c + texture + x * y % 7) % 256);
            }
            p[3] = (x * 3 + y * 5) % 11 == 0 ? 0 : 255;
        }
    }
    Options options = Cheap();
    options.nonce.emplace();
    options.sealSalt.emplace();
    options.sealHeader.emplace();
    for (std::size_t i = 0; i < kNonceBytes; ++i)
        (*options.nonce)[i] = static_cast<std::uint8_t>(0x40 + i);
    for (std::size_t i = 0; i < seal::kSaltBytes; ++i)
        (*options.sealSalt)[i] = static_cast<std::uint8_t>(0x10 + i);
    for (std::size_t i = 0; i < seal::kStreamHeaderBytes; ++i) {
        (*options.sealHeader)[i] = static_cast<std::uint8_t>(0x20 + i);
    }
    std::vector<std::uint8_t> data(300);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 3);
    const HideResult hidden = Hide(picture, true, "data.bin", data, Bytes("geheim"), options);
    ASSERT_EQ(hidden.outcome, RoadOutcome::Done);
    EXPECT_EQ(hidden.changes, 986u);
    std::array<std::uint8_t, crypto_hash_sha256_BYTES> hash{};
    crypto_hash_sha256(hash.data(), picture.PixelBytes().data(), picture.PixelBytes().size());
    std::string hex;
    for (const std::uint8_t b : hash)
        hex += {"0123456789abcdef"[b >> 4], "0123456789abcdef"[b & 15]};
    EXPECT_EQ(hex, "a7fa0bd68e7aeea2837a7fd32712bd9603acb6072daadf01ce332f88bf6f546a");
}

TEST(Stealth, WrongPasswordAndUntouchedPictureReadNothingAlike) {
    const Bitmap untouched = Photo(200, 150, false, 3);
    Bitmap picture = untouched;
    ASSERT_EQ(Hide(picture, false, "a.txt", FileOf(100, 4), Bytes("richtig"), Cheap()).outcome,
              RoadOutcome::Done);
    int derivations = 0;
    Options options = Cheap();
    options.progress = [&](Stage stage) { derivations += stage == Stage::Keys ? 1 : 0; };
    for (const Bitmap* p : {static_cast<const Bitmap*>(&picture), &untouched}) {
        derivations = 0;
        const RestoreResult result = Restore(*p, false, Bytes("falsch"), options);
        EXPECT_EQ(result.outcome, RoadOutcome::NoPayload);
        EXPECT_TRUE(result.data.empty());
        EXPECT_EQ(derivations, 1);
    }
    EXPECT_EQ(Restore(untouched, false, Bytes("richtig"), Cheap()).outcome, RoadOutcome::NoPayload);
}

TEST(Stealth, AFileAboveTheRateIsRefusedAndThePictureStaysUntouched) {
    const Bitmap original = Photo(200, 150, false, 5);
    Bitmap picture = original;
    const Room room = RoomOf(picture, false, kDefaultRate);
    const HideResult refused =
        Hide(picture, false, "x", FileOf(room.bodyBytes, 6), Bytes("pw"), Cheap());
    EXPECT_EQ(refused.outcome, RoadOutcome::NoRoom);
    EXPECT_GT(refused.sealedBytes, refused.roomBytes);
    EXPECT_EQ(refused.roomBytes, room.bodyBytes);
    EXPECT_TRUE(std::equal(picture.PixelBytes().begin(), picture.PixelBytes().end(),
                           original.PixelBytes().begin()));
    // The largest file that fits does fit, at the same rate.
    const std::int64_t largest = LargestFile(picture, false, kDefaultRate, 1);
    ASSERT_GT(largest, 0);
    EXPECT_EQ(Hide(picture, false, "x", FileOf(static_cast<std::size_t>(largest), 7), Bytes("pw"),
                   Cheap())
                  .outcome,
              RoadOutcome::Done);
}

TEST(Stealth, TinyPicturesHoldNothingAndCostNoKeyDerivation) {
    const Bitmap tiny = Photo(40, 40, false, 8);
    EXPECT_EQ(RoomOf(tiny, false, kHighestRate).bodyBytes, 0u);
    Options options = Cheap();
    bool derived = false;
    options.progress = [&](Stage stage) { derived = derived || stage == Stage::Keys; };
    EXPECT_EQ(Restore(tiny, false, Bytes("pw"), options).outcome, RoadOutcome::NoPayload);
    EXPECT_FALSE(derived);
}

TEST(Stealth, ChangesPerPayloadBitAtFiveHundredthsOfABitPerSample) {
    const Bitmap original = Photo(512, 384, false, 9);
    Bitmap picture = original;
    const std::int64_t largest = LargestFile(picture, false, 0.05, 1);
    ASSERT_GT(largest, 0);
    // Random bytes do not compress, so the seal fills the room.
    const auto data = FileOf(static_cast<std::size_t>(largest), 10);
    const HideResult hidden = Hide(picture, false, "x", data, Bytes("pw"), Cheap(0.05));
    ASSERT_EQ(hidden.outcome, RoadOutcome::Done);
    const double bits = static_cast<double>(hidden.sealedBytes * 8 + kHeaderBits);
    const double perBit = static_cast<double>(hidden.changes) / bits;
    const double rate =
        static_cast<double>(hidden.sealedBytes * 8) / static_cast<double>(hidden.samples);
    std::printf("rate %.4f bits per sample: %.3f changed samples per payload bit\n", rate, perBit);
    EXPECT_GT(rate, 0.045);
    EXPECT_LT(perBit, 0.35);
}

struct Outcomes {
    RoadOutcome stored;
    RoadOutcome stealth;
    bool stealthWins;
};

TEST(Stealth, AnAuthenticatedStealthFileWinsAndTheStoredFormatKeepsItsOutcomes) {
    using enum RoadOutcome;
    const Outcomes table[] = {
        // The stored format's header passed by chance: the stealth file wins.
        {Done, Done, true},
        {NoPayload, Done, true},
        {SealRefused, Done, true},
        {DivisionByZero, Done, true},
        // A stored-format picture restores as before.
        {Done, NoPayload, false},
        {SealRefused, NoPayload, false},
        {SealTooNew, NoPayload, false},
        {DivisionByZero, NoPayload, false},
        {NoPayload, NoPayload, false},
        // A stealth header that opened with a seal that did not.
        {NoPayload, SealRefused, true},
        {Done, SealRefused, false},
        {NoPayload, SealTooNew, true},
    };
    for (const Outcomes& row : table) {
        EXPECT_EQ(StealthWins(row.stored, row.stealth), row.stealthWins)
            << static_cast<int>(row.stored) << " " << static_cast<int>(row.stealth);
    }
}

}  // namespace
}  // namespace pixelhort::stealth
