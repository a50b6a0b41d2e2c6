#include "stealth/jpeg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>

#include "image/picture.h"
#include "stealth/uerd.h"
#include "tests/support/jpeg_carriers.h"
#include "tests/support/stealth_options.h"

namespace pixelhort::stealth {
namespace {

using test::Bytes;

// The rate is above the default, so that small carriers hold something.
Options Cheap(double rate = 0.3) {
    return test::CheapStealth(rate);
}

std::vector<std::uint8_t> FileOf(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> data(size);
    for (auto& b : data) b = static_cast<std::uint8_t>(random());
    return data;
}

JpegCoefficients Read(const std::vector<std::uint8_t>& file) {
    JpegCoefficients jpeg;
    const DecodeStatus status = ReadJpegCoefficients(file, jpeg);
    EXPECT_TRUE(status.Ok()) << status.detail;
    return jpeg;
}

std::vector<std::uint8_t> Write(const JpegCoefficients& jpeg) {
    MemoryOutput out;
    WriteJpegCoefficients(jpeg, out);
    return std::move(out.Bytes());
}

// How the coefficients changed from `before` to `after`; fails the test where a change breaks
// the rules: DC or a zero changed, a coefficient became zero, a step of more than one.
std::uint64_t CheckedChanges(const JpegCoefficients& before, const JpegCoefficients& after) {
    std::uint64_t changes = 0;
    for (std::size_t c = 0; c < before.components.size(); ++c) {
        const auto& a = before.components[c].coefficients;
        const auto& b = after.components[c].coefficients;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (a[i] == b[i]) continue;
            ++changes;
            EXPECT_NE(i % 64, 0u) << "a DC coefficient changed";
            EXPECT_NE(a[i], 0) << "a zero changed";
            EXPECT_NE(b[i], 0) << "a coefficient became zero";
            EXPECT_EQ(std::abs(a[i] - b[i]), 1);
            if (::testing::Test::HasFailure()) return changes;
        }
    }
    return changes;
}

struct Kind {
    const char* name;
    test::JpegKind kind;
};

void PrintTo(const Kind& k, std::ostream* os) {
    *os << k.name;
}

class JpegStealth : public testing::TestWithParam<Kind> {};

TEST_P(JpegStealth, RestoresTheHiddenFileFromTheWrittenJpeg) {
    const std::vector<std::uint8_t> carrier = test::MakeJpeg(400, 300, GetParam().kind, 3);
    const JpegCoefficients original = Read(carrier);
    JpegCoefficients jpeg = original;
    const std::vector<std::uint8_t> data = FileOf(100, 5);
    const HideResult hidden = HideInJpeg(jpeg, "geheim.bin", data, Bytes("Passwort"), Cheap());
    ASSERT_EQ(hidden.outcome, RoadOutcome::Done)
        << hidden.sealedBytes << " sealed, room " << hidden.roomBytes;
    EXPECT_EQ(hidden.samples, RoomOfJpeg(original, kDefaultJpegRate).coefficients);
    EXPECT_EQ(CheckedChanges(original, jpeg), hidden.changes);
    // The trellis code spends well under one change per bit.
    EXPECT_LT(hidden.changes, hidden.sealedBytes * 8 / 2);

    const std::vector<std::uint8_t> written = Write(jpeg);
    const JpegCoefficients reread = Read(written);
    EXPECT_EQ(reread.progressive, original.progressive);
    EXPECT_EQ(reread.restartInterval, original.restartInterval);
    const RestoreResult restored = RestoreFromJpeg(reread, Bytes("Passwort"), Cheap());
    ASSERT_EQ(restored.outcome, RoadOutcome::Done);
    EXPECT_EQ(restored.name, "geheim.bin");
    EXPECT_TRUE(restored.data == data);
    // Within a percent of the carrier's size.
    EXPECT_LT(std::abs(static_cast<double>(written.size()) - static_cast<double>(carrier.size())),
              carrier.size() / 100.0)
        << written.size() << " from " << carrier.size();

    EXPECT_EQ(RestoreFromJpeg(reread, Bytes("passwort"), Cheap()).outcome, RoadOutcome::NoPayload);
    EXPECT_EQ(RestoreFromJpeg(original, Bytes("Passwort"), Cheap()).outcome,
              RoadOutcome::NoPayload);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, JpegStealth,
    testing::Values(Kind{"baseline_420", {}},
                    Kind{"baseline_444_restart", {.chromaStep = 1, .restartRows = 1}},
                    Kind{"progressive_420_restart", {.progressive = true, .restartRows = 2}},
                    Kind{"progressive_444", {.progressive = true, .chromaStep = 1}},
                    Kind{"baseline_quality_75", {.quality = 75}}, Kind{"grey", {.grey = true}}));

TEST(JpegStealth, ALosslessRewriteKeepsTheHiddenFile) {
    // A lossless copy (new Huffman tables, markers moved) keeps every coefficient.
    JpegCoefficients jpeg = Read(test::MakeJpeg(400, 300, {}, 4));
    const std::vector<std::uint8_t> data = FileOf(100, 6);
    ASSERT_EQ(HideInJpeg(jpeg, "a", data, Bytes("pw"), Cheap()).outcome, RoadOutcome::Done);
    const JpegCoefficients copy = Read(Write(jpeg));
    const RestoreResult restored = RestoreFromJpeg(Read(Write(copy)), Bytes("pw"), Cheap());
    ASSERT_EQ(restored.outcome, RoadOutcome::Done);
    EXPECT_TRUE(restored.data == data);
}

// The Multi-Picture index of a phone's photo counts the offsets of the pictures appended after
// it from its own MP header. Cameras put that marker after the quantisation tables too; the
// written file has its markers right after the start marker, so the MP header moves and the
// offsets must count from where it is written.
TEST(JpegStealth, KeepsTheIndexOfTheAppendedPicturesWhereverItsMarkerStands) {
    const std::vector<std::uint8_t> primary = test::MakeJpeg(400, 300, {}, 7);
    const std::vector<std::uint8_t> second = test::MakeJpeg(64, 48, {.grey = true}, 8);
    const std::size_t afterTables = test::MarkerEnd(primary, 0xDB);
    ASSERT_GT(afterTables, 2u + 18u);  // past the start marker and the JFIF marker
    for (const std::size_t at : {std::size_t{2}, afterTables}) {
        SCOPED_TRACE(at);
        const std::vector<std::uint8_t> file = test::WithMpf(primary, second, true, at);
        JpegCoefficients jpeg = Read(file);
        const std::vector<std::uint8_t> data = FileOf(100, 9);
        ASSERT_EQ(HideInJpeg(jpeg, "a", data, Bytes("pw"), Cheap()).outcome, RoadOutcome::Done);
        const std::vector<std::uint8_t> written = Write(jpeg);

        static constexpr std::uint8_t kMpf[] = {0xFF, 0xE2, 0, 88, 'M', 'P', 'F', 0};
        const auto marker =
            std::search(written.begin(), written.end(), std::begin(kMpf), std::end(kMpf));
        ASSERT_NE(marker, written.end());
        const auto header = static_cast<std::size_t>(marker - written.begin()) + sizeof kMpf;
        const auto field = [&](std::size_t entry, std::size_t index) {
            std::uint32_t value = 0;
            for (std::size_t i = 0; i < 4; ++i)
                value = value << 8 | written.at(header + 50 + 16 * entry + 4 * index + i);
            return value;
        };
        const std::size_t end = written.size() - second.size();
        EXPECT_EQ(field(0, 1), end);  // the first picture's size
        EXPECT_EQ(field(1, 1), second.size());
        // The second picture's offset points at its start marker.
        EXPECT_EQ(header + field(1, 2), end);
        EXPECT_TRUE(std::equal(second.begin(), second.end(), written.begin() + end));

        const RestoreResult restored = RestoreFromJpeg(Read(written), Bytes("pw"), Cheap());
        ASSERT_EQ(restored.outcome, RoadOutcome::Done);
        EXPECT_TRUE(restored.data == data);
    }
}

TEST(JpegStealth, ARecompressedPhotoHoldsNothing) {
    // What a messenger does: decode to pixels, encode again. Nothing is found, and nothing
    // comes out as noise.
    JpegCoefficients jpeg = Read(test::MakeJpeg(400, 300, {}, 7));
    ASSERT_EQ(HideInJpeg(jpeg, "a", FileOf(100, 8), Bytes("pw"), Cheap()).outcome,
              RoadOutcome::Done);
    Picture picture;
    ASSERT_TRUE(DecodePicture(Write(jpeg), picture).Ok());
    const std::int32_t w = picture.bitmap.Width();
    const std::int32_t h = picture.bitmap.Height();
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * h * 3);
    for (std::int32_t y = 0; y < h; ++y)
        ReadRgbRow(picture.bitmap, y, false, pixels.data() + static_cast<std::size_t>(y) * w * 3);
    for (const int quality : {75, 90, 95}) {
        const JpegCoefficients again = Read(test::EncodeJpeg(pixels, w, h, {.quality = quality}));
        EXPECT_EQ(RestoreFromJpeg(again, Bytes("pw"), Cheap()).outcome, RoadOutcome::NoPayload)
            << "quality " << quality;
    }
}

TEST(JpegStealth, RefusesAFileLargerThanTheRoomAndChangesNothing) {
    JpegCoefficients jpeg = Read(test::MakeJpeg(400, 300, {}, 9));
    const JpegCoefficients original = jpeg;
    const std::int64_t largest = LargestJpegFile(jpeg, Cheap().rate, 1);
    ASSERT_GT(largest, 0);
    const HideResult tooLarge = HideInJpeg(
        jpeg, "x", FileOf(static_cast<std::size_t>(largest) + 1, 1), Bytes("pw"), Cheap());
    EXPECT_EQ(tooLarge.outcome, RoadOutcome::NoRoom);
    EXPECT_GT(tooLarge.sealedBytes, tooLarge.roomBytes);
    EXPECT_EQ(CheckedChanges(original, jpeg), 0u);
    const std::vector<std::uint8_t> data = FileOf(static_cast<std::size_t>(largest), 2);
    ASSERT_EQ(HideInJpeg(jpeg, "x", data, Bytes("pw"), Cheap()).outcome, RoadOutcome::Done);
    const RestoreResult restored = RestoreFromJpeg(Read(Write(jpeg)), Bytes("pw"), Cheap());
    ASSERT_EQ(restored.outcome, RoadOutcome::Done);
    EXPECT_TRUE(restored.data == data);
}

TEST(JpegStealth, RoomCountsTheNonZeroAcCoefficients) {
    JpegCoefficients jpeg;
    jpeg.width = 16;
    jpeg.height = 8;
    JpegComponent c;
    c.widthInBlocks = 2;
    c.heightInBlocks = 1;
    c.quant.fill(1);
    c.coefficients.assign(128, 0);
    c.coefficients[0] = 50;   // DC
    c.coefficients[64] = -3;  // DC
    c.coefficients[1] = 1;
    c.coefficients[63] = -1;
    c.coefficients[70] = 200;
    jpeg.components = {c, c};
    EXPECT_EQ(RoomOfJpeg(jpeg, 0.1).coefficients, 6u);
    EXPECT_EQ(RoomOfJpeg(jpeg, 0.1).bodyBytes, 0u);  // far below the header's share
    EXPECT_EQ(LargestJpegFile(jpeg, 0.1, 1), -1);
    // Nothing to read: no key derivation, nothing found.
    EXPECT_EQ(RestoreFromJpeg(jpeg, Bytes("pw"), Cheap()).outcome, RoadOutcome::NoPayload);
}

TEST(JpegCover, StepsAwayFromZeroAtOneAndTowardsItAtTheLargestMagnitude) {
    JpegCoefficients jpeg;
    JpegComponent c;
    c.widthInBlocks = 1;
    c.heightInBlocks = 1;
    c.quant.fill(2);
    c.coefficients.assign(64, 0);
    const std::int16_t values[] = {1, -1, kJpegMaxAc, -kJpegMaxAc, 5, 5, -5, -5};
    for (std::size_t i = 0; i < std::size(values); ++i) c.coefficients[i + 1] = values[i];
    jpeg.components = {c};
    JpegCover cover(jpeg);
    ASSERT_EQ(cover.Size(), std::size(values));
    const BitSet parity = cover.Parities();
    EXPECT_EQ(parity[0], 0xFFu);  // every value is odd
    const BitSet all = {0xFF};
    // Directions up, down, up, down, down, up, down, up: the rules win at +-1 and at the
    // largest magnitude.
    const std::vector<std::uint8_t> directions = {0b10100101};
    EXPECT_EQ(cover.Apply(all, directions), 8u);
    const std::int16_t want[] = {2, -2, kJpegMaxAc - 1, -kJpegMaxAc + 1, 4, 6, -6, -4};
    for (std::size_t i = 0; i < std::size(want); ++i)
        EXPECT_EQ(jpeg.components[0].coefficients[i + 1], want[i]) << i;
    const JpegCover reading(std::as_const(jpeg));
    EXPECT_THROW(const_cast<JpegCover&>(reading).Apply(all, directions), std::logic_error);
}

// A component of w x h blocks of zeros, every step `step`.
JpegComponent ZeroBlocks(std::int32_t w, std::int32_t h, std::uint16_t step) {
    JpegComponent c;
    c.widthInBlocks = w;
    c.heightInBlocks = h;
    c.quant.fill(step);
    c.coefficients.assign(static_cast<std::size_t>(w * h) * 64, 0);
    return c;
}

TEST(Uerd, CostsFollowTheStepAndTheEnergyAround) {
    // Three blocks in a row: a busy one, a flat one between, a quiet one.
    JpegComponent c = ZeroBlocks(3, 1, 1);
    for (std::size_t k = 0; k < 64; ++k) c.quant[k] = static_cast<std::uint16_t>(1 + k);
    c.coefficients[0] = 100;      // DC counts for nothing
    c.coefficients[1] = 10;       // energy 10 * 2
    c.coefficients[8] = -5;       // energy 5 * 9
    c.coefficients[128 + 2] = 1;  // energy 1 * 3
    const std::vector<float> w = UerdBlockWeights(c);
    ASSERT_EQ(w.size(), 3u);
    EXPECT_FLOAT_EQ(w[0], 1.0f / (65 + 0 / 4.0f));
    EXPECT_FLOAT_EQ(w[1], 1.0f / (0 + (65 + 3) / 4.0f));
    EXPECT_FLOAT_EQ(w[2], 1.0f / (3 + 0 / 4.0f));
    EXPECT_FLOAT_EQ(UerdCost(c, w[0], 9), 10.0f / 65);
    // A busier neighbourhood makes every change cheaper; a coarser step dearer.
    EXPECT_LT(UerdCost(c, w[0], 5), UerdCost(c, w[2], 5));
    EXPECT_LT(UerdCost(c, w[0], 5), UerdCost(c, w[0], 6));
}

TEST(Uerd, AllEightNeighboursCountAQuarter) {
    // 4 x 3 blocks, step 2 everywhere: the centre (1, 1) has energy 2 * 3, each block around
    // it a different power of two; block (3, 1), two columns away, counts for nothing.
    JpegComponent c = ZeroBlocks(4, 3, 2);
    c.Block(1, 1)[63] = -3;
    std::int16_t value = 1;
    for (int by = 0; by < 3; ++by) {
        for (int bx = 0; bx < 3; ++bx) {
            if (bx == 1 && by == 1) continue;
            c.Block(bx, by)[1 + (bx + by) % 8] = value;  // energy 2 * value
            value = static_cast<std::int16_t>(value * 2);
        }
    }
    c.Block(3, 1)[5] = 1000;
    c.Block(1, 1)[0] = 500;  // DC: nothing
    const std::vector<float> w = UerdBlockWeights(c);
    // D = 6 + (2 + 4 + ... + 256) / 4 = 6 + 510 / 4; the cost of any AC mode is 2 / D.
    EXPECT_FLOAT_EQ(UerdCost(c, w[1 * 4 + 1], 20), 2.0f / (6 + 510.0f / 4));
}

TEST(Uerd, ABlockWithoutEnergyAroundGetsAFiniteWeight) {
    const JpegComponent c = ZeroBlocks(2, 2, 4);
    for (const float w : UerdBlockWeights(c)) EXPECT_FLOAT_EQ(w, 1.0f);
}

}  // namespace
}  // namespace pixelhort::stealth
