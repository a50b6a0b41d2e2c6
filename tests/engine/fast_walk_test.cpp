// The row-at-a-time walk against the plain per-pixel walk: same pixels, same draws, same bytes,
// on every vector path this processor runs.
#include <gtest/gtest.h>

#include <random>

#include "engine/bitstream.h"
#include "engine/simd.h"
#include "engine/walk.h"
#include "tests/engine/reference_walk.h"
#include "tests/support/pictures.h"

namespace pixelhort {
namespace {

// Runs `check` once on each path the processor has, the walk held to that path.
template <typename Check>
void OnEveryPath(Check&& check) {
    for (const SimdPath path : RunnableSimdPaths()) {
        // The limit lasts only while this object lives, so it needs a name and must stand before
        // the call to check. Leaving the loop body lifts it before the next path is tried.
        const SimdLimit limit(path);
        SCOPED_TRACE(SimdPathName(path));
        // A failed ASSERT inside check returns from the lambda alone, so the loop still goes on to
        // the remaining paths.
        check();
    }
}

TEST(SimdPaths, TheMachinesPathIsTheActiveOneAndRunsLast) {
    const std::vector<SimdPath> paths = RunnableSimdPaths();
    // Fatal on purpose: front() and back() on an empty vector are undefined. If only the portable
    // path runs, both return the same element.
    ASSERT_FALSE(paths.empty());
    EXPECT_EQ(paths.front(), SimdPath::Portable);
    EXPECT_EQ(paths.back(), MachineSimdPath());
    EXPECT_EQ(ActiveSimdPath(), MachineSimdPath());
    {
        const SimdLimit limit(SimdPath::Portable);
        EXPECT_EQ(ActiveSimdPath(), SimdPath::Portable);
    }
    EXPECT_EQ(ActiveSimdPath(), MachineSimdPath());
}

TEST(DrawBits, MatchesSingleDrawsForEveryCountAndSeed) {
    OnEveryPath([] {
        // Seeded inside the lambda, so each path gets the same seeds for the same counts.
        std::mt19937 random(11);
        for (const std::size_t count :
             {0u, 1u, 63u, 64u, 65u, 127u, 128u, 129u, 200u, 255u, 256u, 385u, 1000u, 24001u}) {
            const auto seed = static_cast<std::uint32_t>(random());
            Generator bulk(seed);
            Generator single(seed);
            // Rounds up to whole words and adds a spare, so words[count / 64] exists even for
            // count 0. A count of 65 gives 128 / 64 + 1 = 3 words. They start as all ones so that
            // a bit DrawBits fails to clear shows up.
            std::vector<std::uint64_t> words((count + 63) / 64 + 1, ~0ull);
            DrawBits(bulk, count, words.data());
            for (std::size_t i = 0; i < count; ++i) {
                // Draws fill each word from its lowest bit: draw 65 is bit 1 of words[1].
                ASSERT_EQ((words[i / 64] >> (i % 64)) & 1u,
                          static_cast<std::uint64_t>(single.NextRandomBit()))
                    << "count " << count << " draw " << i;
            }
            // The unused high bits of a partly filled last word must come back as zero: for count
            // 65, words[1] >> 1 must be 0 despite the all-ones start. At multiples of 64 there is
            // no partial word, so nothing is checked.
            if (count % 64 != 0) {
                EXPECT_EQ(words[count / 64] >> (count % 64), 0u) << count;
            }
            // Matching bits are not enough: the bulk draw must also leave the generator where
            // count single draws leave it, or later draws would differ. JumpAhead must reach that
            // same state from the seed alone.
            EXPECT_EQ(bulk.KeySeed, single.KeySeed) << count;
            EXPECT_EQ(JumpAhead(seed, count), single.KeySeed) << count;
        }
    });
}

// One pixel layout and row order for the walks to agree on. The list below varies pixel size,
// channel position and channel width, up to ten bits per channel.
struct Shape {
    PixelFormat format;
    RowOrder order;
};

TEST(FastWalk, SameBytesAndDataAsThePerPixelWalk) {
    const Shape shapes[] = {
        {PixelFormat::Rgb24(), RowOrder::BottomUp},
        {PixelFormat::Rgb24(), RowOrder::TopDown},
        {PixelFormat::Rgb32(), RowOrder::BottomUp},
        {PixelFormat::BitFields(32, 0xFF, 0xFF00, 0xFF0000), RowOrder::TopDown},
        {PixelFormat::BitFields(32, 0x3FF00000, 0xFFC00, 0x3FF), RowOrder::BottomUp},
        {PixelFormat::Rgb16(), RowOrder::BottomUp},
    };
    OnEveryPath([&] {
        std::mt19937 random(2024);
        for (int round = 0; round < 60; ++round) {
            const Shape& shape = shapes[static_cast<std::size_t>(round) % std::size(shapes)];
            // Narrow rows, and rows of several 64-pixel rounds with a rest, up to rows whose
            // rounds fill the widest vectors several times over.
            const std::uint32_t widest[] = {90, 300, 1300};
            // The added 1 rules out an empty picture: a limit of 90 gives widths 1 to 90.
            const auto width = static_cast<std::int32_t>(1 + random() % widest[round % 3]);
            const auto height = static_cast<std::int32_t>(1 + random() % 40);
            const Bitmap original = test::NoisePicture(width, height, shape.format, shape.order,
                                                       static_cast<std::uint32_t>(round));
            // Key pixels inside, on the edges of, and (for wrapped sums) outside the picture.
            const KeyPixel keys[] = {
                {static_cast<std::int32_t>(random() % static_cast<std::uint32_t>(width)),
                 static_cast<std::int32_t>(random() % static_cast<std::uint32_t>(height))},
                {0, 0},
                {width - 1, height - 1},
                {-5, 2}};
            const KeyPixel key = keys[random() % 4];
            const auto seed = static_cast<std::uint32_t>(random());
            // Payloads from empty to larger than the picture offers.
            const auto capacity =
                static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3 / 8;
            // The capacity counts three bits per pixel: 40 x 10 pixels give 150 bytes, so the data
            // is 0 to 157 bytes long. The added 8 also keeps the divisor above zero for a 1 x 1
            // picture, whose capacity rounds down to 0.
            const auto data =
                test::RandomBytes(random() % (capacity + 8), static_cast<std::uint32_t>(round));
            const auto payload =
                BuildPayload(static_cast<std::uint32_t>(data.size()), "name.bin", data);

            Bitmap fast = original;
            Bitmap slow = original;
            // Each walk advances its own generator, so they start equal but must not be shared.
            Generator fastGen(seed), slowGen(seed);
            std::vector<std::int32_t> fastRows, slowRows;
            EmbedPayload(fast, key, fastGen, payload,
                         [&](std::int32_t y) { fastRows.push_back(y); });
            test::ReferenceEmbed(slow, key, slowGen, payload,
                                 [&](std::int32_t y) { slowRows.push_back(y); });
            SCOPED_TRACE(::testing::Message()
                         << "round " << round << ": " << width << "x" << height << " key "
                         << key.KeyX << "," << key.KeyY << " payload " << payload.size());
            ASSERT_TRUE(std::ranges::equal(fast.PixelBytes(), slow.PixelBytes()));
            // Catches a walk that makes extra or missing draws even though the pixels agree.
            EXPECT_EQ(fastGen.KeySeed, slowGen.KeySeed);
            // The callbacks must report the same rows in the same order, not just equally often.
            EXPECT_EQ(fastRows, slowRows);

            // Read back, and also read the untouched picture (almost always no payload).
            for (const Bitmap* picture : {static_cast<const Bitmap*>(&fast), &original}) {
                // Reading starts again from the seed, because embedding has already moved the
                // other generators on.
                Generator a(seed), b(seed);
                fastRows.clear();
                slowRows.clear();
                const ExtractResult got = ExtractPayload(
                    *picture, key, a, [&](std::int32_t y) { fastRows.push_back(y); });
                const ExtractResult want = test::ReferenceExtract(
                    *picture, key, b, [&](std::int32_t y) { slowRows.push_back(y); });
                // Success is not demanded here, since the payload may not fit. Each field is
                // compared even when nothing is found, so partial results must agree too.
                EXPECT_EQ(got.found, want.found);
                EXPECT_EQ(got.name, want.name);
                EXPECT_EQ(got.nameComplete, want.nameComplete);
                EXPECT_EQ(got.data, want.data);
                EXPECT_EQ(fastRows, slowRows);
            }
        }
    });
}

TEST(FastWalk, WidePictureRoundTripsThroughBothWalks) {
    // Rows long enough for the 16-pixel blocks and many draw rounds, with the key pixel in
    // the middle of a block.
    OnEveryPath([] {
        // 1003 is no multiple of 16 or 64, so rows end in a rest. Three bits for each of the 37111
        // pixels make 13916 bytes, which leaves 916 beyond the 13000 of data.
        Bitmap picture = test::NoisePicture(1003, 37);
        const auto data = test::RandomBytes(13000);
        const auto payload = BuildPayload(13000, "wide.bin", data);
        Bitmap slow = picture;
        Generator a(99), b(99);
        EmbedPayload(picture, {517, 3}, a, payload);
        test::ReferenceEmbed(slow, {517, 3}, b, payload, {});
        ASSERT_TRUE(std::ranges::equal(picture.PixelBytes(), slow.PixelBytes()));
        Generator c(99);
        // Reads the picture the reference walk wrote, so the two implementations are crossed.
        const ExtractResult result = ExtractPayload(slow, {517, 3}, c);
        ASSERT_TRUE(result.found);
        EXPECT_EQ(result.data, data);
    });
}

TEST(EmbedPayloadRows, BandsInAnyOrderGiveTheWholePicture) {
    const std::int32_t width = 77, height = 50;
    const auto data = test::RandomBytes(900);
    const auto payload = BuildPayload(900, "band.bin", data);
    OnEveryPath([&] {
        for (const RowOrder order : {RowOrder::BottomUp, RowOrder::TopDown}) {
            for (const KeyPixel key :
                 {KeyPixel{10, 3}, KeyPixel{76, 49}, KeyPixel{0, 20}, KeyPixel{-4, 7}}) {
                const Bitmap original =
                    test::NoisePicture(width, height, PixelFormat::Rgb24(), order);
                Bitmap whole = original;
                Generator generator(4242);
                EmbedPayload(whole, key, generator, payload);
                // Bands of 7 rows, last band first, as a bottom-up file stores them.
                for (std::int32_t first = (height - 1) / 7 * 7; first >= 0; first -= 7) {
                    // The last band may be short: with 50 rows, first starts at 49 and that band
                    // has one row; the other seven have 7.
                    const std::int32_t rows = std::min(7, height - first);
                    Bitmap band;
                    ASSERT_EQ(Bitmap::Make(width, rows, PixelFormat::Rgb24(), order, band),
                              BitmapError::None);
                    for (std::int32_t r = 0; r < rows; ++r) {
                        // Copies by row number, so band row 0 holds picture row first under either
                        // row order. Format and width match the original, so one stride fits both.
                        std::copy_n(original.Row(first + r), original.Stride(), band.Row(r));
                    }
                    // Takes the seed instead of a running generator, so a band depends on no band
                    // done before it. Both first and the seed must match the whole picture's walk,
                    // or the band would get other draws.
                    EmbedPayloadRows(band, first, key, 4242, payload);
                    for (std::int32_t r = 0; r < rows; ++r) {
                        ASSERT_TRUE(std::equal(band.Row(r), band.Row(r) + band.Stride(),
                                               whole.Row(first + r)))
                            << "row " << first + r << " key " << key.KeyX << "," << key.KeyY;
                    }
                }
            }
        }
    });
}

}  // namespace
}  // namespace pixelhort
