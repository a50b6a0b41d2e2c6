#include "engine/road.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

#include "engine/payload.h"
#include "tests/support/hiding.h"
#include "tests/support/pictures.h"

namespace pixelhort {
namespace {

using test::Bytes;
using test::NoisePicture;
using test::RandomBytes;

struct FitsCase {
    const char* name;
    std::int64_t size, capacity;
    bool fits;
    friend void PrintTo(const FitsCase& c, std::ostream* os) { *os << c.name; }
};

class FileFitsTest : public ::testing::TestWithParam<FitsCase> {};

TEST_P(FileFitsTest, AtMostTheCapacityAndThe32BitField) {
    EXPECT_EQ(FileFits(GetParam().size, GetParam().capacity), GetParam().fits);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FileFitsTest,
    ::testing::Values(FitsCase{"empty_file_no_room", 0, 0, true},
                      FitsCase{"exactly_the_capacity", 1000, 1000, true},
                      FitsCase{"one_byte_more", 1001, 1000, false},
                      FitsCase{"negative_capacity", 0, -3, false},
                      FitsCase{"largest_size_field", 0x7FFF'FFFF, std::int64_t{1} << 40, true},
                      FitsCase{"past_the_size_field", std::int64_t{1} << 31, std::int64_t{1} << 40,
                               false},
                      // The window's Tags clamp at the largest 32-bit value.
                      FitsCase{"clamped_tags", std::numeric_limits<std::int32_t>::max(),
                               std::numeric_limits<std::int32_t>::max(), true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HideCapacity, CountsOnlyTheStoredFileName) {
    EXPECT_EQ(HideCapacity(100, 80, "C:\\dir\\report.pdf"), CarrierCapacity(100, 80, 10).whole);
    EXPECT_EQ(HideCapacity(100, 80, "/home/a/report.pdf"), CarrierCapacity(100, 80, 10).whole);
    EXPECT_EQ(HideCapacity(100, 80, ""), 100 * 80 * 3 / 8 - 6);
}

// Which of the caller's steps PlanHide ran, in order: R roomChecked, K keyFound, F readFile,
// C keyColor.
struct HideCase {
    const char* name;
    std::string password;
    std::int32_t width, height;
    std::int64_t measuredExtra;  // measured size minus the capacity
    std::int64_t readExtra;      // bytes read minus the capacity
    RoadOutcome outcome;
    const char* steps;
    friend void PrintTo(const HideCase& c, std::ostream* os) { *os << c.name; }
};

class PlanHideTest : public ::testing::TestWithParam<HideCase> {};

TEST_P(PlanHideTest, StopsWhereTheWindowStops) {
    const HideCase& c = GetParam();
    const std::string path = "dir/a.txt";
    const std::int64_t capacity = HideCapacity(c.width, c.height, path);
    const auto password = Bytes(c.password);
    std::string steps;
    KeyPixel found{-1, -1};
    const HideResult result =
        PlanHide({password, c.width, c.height, path, capacity + c.measuredExtra, capacity},
                 {.roomChecked = [&] { steps += 'R'; },
                  .keyFound =
                      [&](KeyPixel key) {
                          steps += 'K';
                          found = key;
                      },
                  .readFile =
                      [&] {
                          steps += 'F';
                          return RandomBytes(static_cast<std::size_t>(capacity + c.readExtra));
                      },
                  .keyColor =
                      [&](KeyPixel key) {
                          steps += 'C';
                          EXPECT_EQ(key.KeyX, found.KeyX);
                          EXPECT_EQ(key.KeyY, found.KeyY);
                          return Color{0x00123456};
                      }});
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(steps, c.steps);
    if (result.outcome != RoadOutcome::Done) {
        EXPECT_TRUE(result.plan.payload.empty());
        return;
    }
    const auto pixel = FindKeyPixel(password, c.width, c.height);
    ASSERT_TRUE(pixel.has_value());
    EXPECT_EQ(result.plan.key.KeyX, pixel->KeyX);
    EXPECT_EQ(result.plan.key.KeyY, pixel->KeyY);
    EXPECT_EQ(result.plan.seed, SeedFromKeyPixel(0x00123456, *pixel));
    const auto data = RandomBytes(static_cast<std::size_t>(capacity + c.readExtra));
    EXPECT_EQ(result.plan.payload,
              BuildPayload(static_cast<std::uint32_t>(data.size()), path, data));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlanHideTest,
    ::testing::Values(
        HideCase{"fills_the_carrier", "secret", 64, 40, 0, 0, RoadOutcome::Done, "RKFC"},
        HideCase{"smaller_file", "secret", 64, 40, -100, -100, RoadOutcome::Done, "RKFC"},
        // Nothing is read, converted or shown before the room is known.
        HideCase{"measured_too_large", "secret", 64, 40, 1, 0, RoadOutcome::NoRoom, ""},
        // The file grew after it was measured: refused before the key pixel is read.
        HideCase{"grew_since_measured", "secret", 64, 40, 0, 1, RoadOutcome::NoRoom, "RKF"},
        // A password of up to three characters has key column 0: the seed fails last, once
        // the file was read.
        HideCase{"key_column_zero", "abc", 64, 40, -100, -100, RoadOutcome::DivisionByZero, "RKFC"},
        HideCase{"grown_file_before_key_column_zero", "abc", 64, 40, 0, 1, RoadOutcome::NoRoom,
                 "RKF"},
        // A picture without pixels has no key pixel.
        HideCase{"empty_picture", "secret", 0, 0, 0, 0, RoadOutcome::DivisionByZero, "R"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PlanHide, AStepsExceptionEndsTheRoad) {
    const auto password = Bytes("secret");
    bool colourRead = false;
    EXPECT_THROW(PlanHide({password, 64, 40, "a.txt", 10, 100},
                          {.roomChecked = {},
                           .keyFound = {},
                           .readFile = []() -> std::vector<std::uint8_t> {
                               throw std::runtime_error("File access denied");
                           },
                           .keyColor =
                               [&](KeyPixel) {
                                   colourRead = true;
                                   return Color{0};
                               }}),
                 std::runtime_error);
    EXPECT_FALSE(colourRead);
}

// The road's plan, walked over a whole carrier, gives the picture the format defines, and
// walked a band at a time gives the same bytes.
TEST(HideInto, WholeAndBandsMatchTheFormat) {
    for (const RowOrder order : {RowOrder::BottomUp, RowOrder::TopDown}) {
        const Bitmap original = NoisePicture(123, 45, PixelFormat::Rgb24(), order);
        const auto password = Bytes("Kennwort");
        const auto data = RandomBytes(700);
        Bitmap carrier = original;
        const HideResult planned =
            PlanHide({password, carrier.Width(), carrier.Height(), "x\\Bericht.pdf", 700,
                      HideCapacity(carrier.Width(), carrier.Height(), "x\\Bericht.pdf")},
                     {.roomChecked = {},
                      .keyFound = {},
                      .readFile = [&] { return data; },
                      .keyColor = [&](KeyPixel key) { return KeyPixelColor(carrier, key); }});
        ASSERT_EQ(planned.outcome, RoadOutcome::Done);
        std::int32_t rows = 0;
        HideInto(carrier, planned.plan, [&](std::int32_t) { ++rows; });
        EXPECT_EQ(rows, carrier.Height());

        Bitmap expected = original;
        const auto key = DeriveKey(password, expected);
        ASSERT_TRUE(key.has_value());
        Generator generator(key->KeySeed);
        EmbedPayload(expected, key->Pixel(), generator, BuildPayload(700, "Bericht.pdf", data));
        EXPECT_TRUE(std::ranges::equal(carrier.PixelBytes(), expected.PixelBytes()));

        for (std::int32_t first = 0; first < original.Height(); first += 16) {
            const std::int32_t count = std::min(16, original.Height() - first);
            Bitmap band;
            ASSERT_EQ(Bitmap::Make(original.Width(), count, PixelFormat::Rgb24(), order, band),
                      BitmapError::None);
            for (std::int32_t y = 0; y < count; ++y) {
                for (std::int32_t x = 0; x < original.Width(); ++x) {
                    band.SetPixel(x, y, original.Pixel(x, first + y));
                }
            }
            EmbedPayloadRows(band, first, planned.plan.key, planned.plan.seed,
                             planned.plan.payload);
            for (std::int32_t y = 0; y < count; ++y) {
                for (std::int32_t x = 0; x < original.Width(); ++x) {
                    ASSERT_EQ(band.Pixel(x, y), carrier.Pixel(x, first + y))
                        << "x " << x << " y " << first + y;
                }
            }
        }
    }
}

struct RestoreCase {
    const char* name;
    std::string password;  // the carrier holds "report.pdf" hidden with "Kennwort"
    bool emptyPicture;
    RoadOutcome outcome;
    bool keyFound;
    bool walked;
    friend void PrintTo(const RestoreCase& c, std::ostream* os) { *os << c.name; }
};

class RestoreFromTest : public ::testing::TestWithParam<RestoreCase> {};

TEST_P(RestoreFromTest, OutcomeAndFile) {
    const RestoreCase& c = GetParam();
    const auto data = RandomBytes(500);
    Bitmap carrier = NoisePicture(90, 70);
    const auto password = Bytes("Kennwort");
    const HideResult planned =
        PlanHide({password, 90, 70, "a/report.pdf", 500, HideCapacity(90, 70, "report.pdf")},
                 {.roomChecked = {},
                  .keyFound = {},
                  .readFile = [&] { return data; },
                  .keyColor = [&](KeyPixel key) { return KeyPixelColor(carrier, key); }});
    ASSERT_EQ(planned.outcome, RoadOutcome::Done);
    HideInto(carrier, planned.plan);
    if (c.emptyPicture) carrier = Bitmap();

    bool found = false;
    KeyPixel pixel;
    std::int32_t rows = 0;
    const RestoreResult result = RestoreFrom(
        carrier, Bytes(c.password), [&](std::int32_t) { ++rows; },
        [&](KeyPixel key) {
            found = true;
            pixel = key;
        });
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(found, c.keyFound);
    EXPECT_EQ(rows > 0, c.walked);
    if (found) {
        const auto expected = FindKeyPixel(Bytes(c.password), carrier.Width(), carrier.Height());
        ASSERT_TRUE(expected.has_value());
        EXPECT_EQ(pixel.KeyX, expected->KeyX);
        EXPECT_EQ(pixel.KeyY, expected->KeyY);
    }
    if (c.outcome == RoadOutcome::Done) {
        EXPECT_EQ(result.file.name, "report.pdf");
        EXPECT_TRUE(result.file.nameComplete);
        EXPECT_EQ(result.file.data, data);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RestoreFromTest,
    ::testing::Values(
        RestoreCase{"right_password", "Kennwort", false, RoadOutcome::Done, true, true},
        RestoreCase{"wrong_password", "Passwort", false, RoadOutcome::NoPayload, true, true},
        // Key column 0: the key pixel is known, the seed is not; nothing is walked.
        RestoreCase{"key_column_zero", "Ken", false, RoadOutcome::DivisionByZero, true, false},
        RestoreCase{"empty_picture", "Kennwort", true, RoadOutcome::DivisionByZero, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FindRestoreKey, ReadsTheKeyColourFromTheCallerAsDeriveKeyDoes) {
    const Bitmap picture = NoisePicture(300, 200);
    for (const char* text : {"Kennwort", "abcd", "ein recht langes Passwort"}) {
        const auto password = Bytes(text);
        const RestoreKey key = FindRestoreKey(
            password, 300, 200, [&](KeyPixel pixel) { return KeyPixelColor(picture, pixel); });
        const auto expected = DeriveKey(password, picture);
        ASSERT_TRUE(expected.has_value()) << text;
        ASSERT_EQ(key.outcome, RoadOutcome::Done) << text;
        EXPECT_EQ(key.key.KeyX, expected->KeyX) << text;
        EXPECT_EQ(key.key.KeyY, expected->KeyY) << text;
        EXPECT_EQ(key.key.KeySeed, expected->KeySeed) << text;
    }
}

TEST(FinishRestore, NoPayloadWithoutAValidHeader) {
    const ExtractResult none;
    EXPECT_EQ(FinishRestore(none), RoadOutcome::NoPayload);
    const ExtractResult file{true, "a.txt", true, {1, 2, 3}};
    EXPECT_EQ(FinishRestore(file), RoadOutcome::Done);
}

}  // namespace
}  // namespace pixelhort
