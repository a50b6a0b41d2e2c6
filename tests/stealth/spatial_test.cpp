/*
 * Checks how a picture's colour samples become cover elements, how a hidden file comes back from
 * them, and how costs fall between passes. The pictures are noisy gradients from a fixed seed, so
 * every run sees the same samples. The layout test rebuilds the element order by plain sorting and
 * compares the cover with it, while the round trip compares pixels before and after Hide and then
 * calls Restore. The last test hands BeforePass a hand-made set of changes and works out the level
 * expected of each element in one pass.
 */
#include "stealth/spatial.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <tuple>

#include "stealth/stc.h"
#include "stealth/stealth.h"
#include "tests/support/stealth_options.h"

namespace pixelhort::stealth {
namespace {

using test::Bytes;

// Noise with smooth parts, every few pixels fully transparent when `holes`, saturated samples
// here and there.
Bitmap Picture(std::int32_t width, std::int32_t height, bool alpha, bool holes, unsigned seed) {
    // Each sample draws one random number, in row, column, channel order, even where a saturated
    // value then replaces it. Equal arguments therefore give equal pictures.
    Bitmap picture;
    EXPECT_EQ(Bitmap::Make(width, height, alpha ? PixelFormat::Rgb32() : PixelFormat::Rgb24(),
                           RowOrder::TopDown, picture),
              BitmapError::None);
    const auto channels = *picture.WholeByteChannels();
    const int at[3] = {channels.red, channels.green, channels.blue};
    std::mt19937 random(seed);
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            std::uint8_t* p = picture.Row(y) + static_cast<std::size_t>(x) *
                                                   static_cast<std::size_t>(channels.bytesPerPixel);
            for (int c = 0; c < 3; ++c) {
                // The gradient wraps at 256 and gets noise from -15 to 15: red, green and blue at
                // x 10, y 20 start from 70, 120 and 170, so blue lands between 155 and 185. The
                // clamp below matters near the ends, where a plain cast to a byte would wrap.
                int v = (x * 3 + y * 2 + 50 * c) % 256 + static_cast<int>(random() % 31) - 15;
                // Green saturates at 0 and the other two at 255, so both ends of the range occur.
                if ((x + y + c) % 17 == 0) v = c == 1 ? 0 : 255;
                p[at[c]] = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
            }
            // With holes, one pixel in five of a row is transparent: x = 0, 5, 10 in row 0 and x =
            // 1, 6, 11 in row 1. The rest get 200, partly transparent but still carrying.
            if (alpha) p[3] = holes && (x * 7 + y * 3) % 5 == 0 ? 0 : 200;
        }
    }
    return picture;
}

struct Shape {
    std::int32_t width, height;
    bool alpha, holes;
};

// Also names the parameterised tests, where GoogleTest wants unique names of letters, digits and
// underscores. Alpha is not part of the label, so two shapes that differ only in alpha would clash
// in one suite.
std::string Label(const Shape& s) {
    return std::to_string(s.width) + "x" + std::to_string(s.height) + (s.holes ? "_holes" : "");
}

// Cover order, worked out from what it is: the carrying samples in sample order, every s-th
// of them an anchor, the rest sorted by pass (in kPassOrder), then row, then column.
TEST(SpatialLayout, ElementsArePassMajorAndLeaveOutAnchorsAndTransparentPixels) {
    // The smallest shapes have fewer samples than there are anchors: 1 x 1 has three, all of them
    // anchors, which leaves a cover without elements. The larger ones have both kinds.
    const Shape sizes[] = {{1, 1, false, false},  {1, 5, false, false},  {5, 1, false, false},
                          {2, 2, false, false},  {3, 3, true, true},    {7, 5, false, false},
                          {33, 17, true, true},  {64, 63, false, false}, {101, 40, true, true},
                          {150, 99, true, false}};
    for (const Shape& size : sizes) {
        SCOPED_TRACE(Label(size));
        const Bitmap picture = Picture(size.width, size.height, size.alpha, size.holes, 1);
        const auto channels = *picture.WholeByteChannels();
        struct Sample {
            std::size_t pass;
            std::int32_t y, x;
            std::uint8_t c;
        };
        // Transparent pixels drop out here, before the anchors are spaced, so the spacing counts
        // carrying samples only.
        std::vector<Sample> samples;
        for (std::int32_t y = 0; y < size.height; ++y) {
            for (std::int32_t x = 0; x < size.width; ++x) {
                if (size.alpha && picture.Row(y)[4 * x + 3] == 0) continue;
                for (std::uint8_t c = 0; c < 3; ++c) {
                    // A sample's pass follows from its channel and from whether its row and column
                    // are even or odd; its number is the place of that kind in kPassOrder.
                    const auto kind = std::find_if(kPassOrder.begin(), kPassOrder.end(),
                                                   [&](const PassKind& k) {
                                                       return k.channel == c && k.dy == y % 2 &&
                                                              k.dx == x % 2;
                                                   });
                    samples.push_back({static_cast<std::size_t>(kind - kPassOrder.begin()), y, x, c});
                }
            }
        }
        const std::uint64_t anchors = std::min<std::uint64_t>(kAnchors, samples.size());
        // Without samples there would be no anchors either, and the fallback of 1 keeps the
        // division and the remainder below off zero.
        const std::uint64_t spacing = anchors == 0 ? 1 : samples.size() / anchors;
        std::vector<Sample> elements;
        std::vector<std::uint8_t> anchorValues;
        const int at[3] = {channels.red, channels.green, channels.blue};
        for (std::size_t e = 0; e < samples.size(); ++e) {
            const Sample& s = samples[e];
            // The second condition caps the number of anchors where the division leaves a rest. 64
            // x 63 has 12096 samples; with 256 anchors the spacing is 47, and sample 12032 = 256 *
            // 47 is a multiple of it but stays an element.
            if (e % spacing == 0 && e / spacing < anchors) {
                anchorValues.push_back(
                    picture.Row(s.y)[s.x * channels.bytesPerPixel + at[s.c]]);
            } else {
                elements.push_back(s);
            }
        }
        // The sort must be stable: it compares passes alone, and row and column order within a
        // pass survives only from the order of collection.
        std::stable_sort(elements.begin(), elements.end(),
                         [](const Sample& a, const Sample& b) { return a.pass < b.pass; });

        const SpatialCover cover(picture, size.alpha);
        EXPECT_EQ(cover.Samples(), samples.size());
        ASSERT_EQ(cover.Size(), elements.size());
        EXPECT_EQ(cover.AnchorValues(), anchorValues);
        // The start of each pass that has elements, then the end of the last one, so pass p covers
        // starts[p] up to starts[p + 1].
        std::vector<std::uint64_t> starts = {0};
        for (std::size_t u = 1; u <= elements.size(); ++u) {
            if (u == elements.size() || elements[u].pass != elements[u - 1].pass) starts.push_back(u);
        }
        // The loop does not run for an empty cover, which is expected to report a single empty
        // pass, {0, 0}.
        if (elements.empty()) starts.push_back(0);
        EXPECT_EQ(cover.PassStarts(), starts);
        const BitSet parity = cover.Parities(2);
        for (std::size_t u = 0; u < elements.size(); ++u) {
            const Sample& s = elements[u];
            // Counted from row 0, which equals an index into PixelBytes because the picture is
            // made top-down.
            const std::size_t offset = static_cast<std::size_t>(picture.Row(s.y) - picture.Row(0)) +
                                       static_cast<std::size_t>(s.x * channels.bytesPerPixel + at[s.c]);
            ASSERT_EQ(cover.Offset(u), offset) << u;
            ASSERT_EQ(TestBit(parity, u), (picture.PixelBytes()[offset] & 1) != 0) << u;
        }
    }
}

// Hiding and restoring through the passes: odd sizes, with transparent pixels and without; only
// colour samples of carrying pixels change, by one, and every change in a 2 x 2 block of pixels
// goes the same way but where a sample at 0 or 255 had no choice.
class SpatialRoundTrip : public testing::TestWithParam<Shape> {};

TEST_P(SpatialRoundTrip, RestoresAndMovesEachBlockOneWay) {
    const Shape size = GetParam();
    const Bitmap original = Picture(size.width, size.height, size.alpha, size.holes, 2);
    Bitmap picture = original;
    std::vector<std::uint8_t> data(100);
    std::mt19937 random(3);
    for (auto& b : data) b = static_cast<std::uint8_t>(random());
    const HideResult hidden = Hide(picture, size.alpha, "f", data, Bytes("pw"), test::CheapStealth(kDefaultRate));
    ASSERT_EQ(hidden.outcome, RoadOutcome::Done);
    const auto channels = *picture.WholeByteChannels();
    const int at[3] = {channels.red, channels.green, channels.blue};
    std::uint64_t changed = 0, blocksWithTwo = 0;
    for (std::int32_t by = 0; by < size.height; by += 2) {
        for (std::int32_t bx = 0; bx < size.width; bx += 2) {
            // A way of 0 means that no sample with a free choice has changed in this block yet;
            // the first such change sets the way for the others.
            int way = 0, moves = 0;
            // Odd sizes leave narrower blocks at the right and bottom edges: at width 181 the last
            // block is the single column 180.
            for (std::int32_t y = by; y < std::min(by + 2, size.height); ++y) {
                for (std::int32_t x = bx; x < std::min(bx + 2, size.width); ++x) {
                    const std::size_t p = static_cast<std::size_t>(x * channels.bytesPerPixel);
                    if (size.alpha) {
                        EXPECT_EQ(picture.Row(y)[p + 3], original.Row(y)[p + 3]);
                    }
                    for (int c = 0; c < 3; ++c) {
                        const int before = original.Row(y)[p + static_cast<std::size_t>(at[c])];
                        const int step = picture.Row(y)[p + static_cast<std::size_t>(at[c])] - before;
                        if (step == 0) continue;
                        ++changed;
                        ASSERT_EQ(std::abs(step), 1);
                        if (size.alpha) {
                            ASSERT_NE(original.Row(y)[p + 3], 0);
                        }
                        // A sample at 0 can only go up and one at 255 only down, so it may go
                        // against its block. It still counts as changed, but neither sets nor
                        // tests the way.
                        if (before == 0 || before == 255) continue;
                        ++moves;
                        if (way == 0) way = step;
                        EXPECT_EQ(step, way) << "block " << bx << "," << by;
                    }
                }
            }
            blocksWithTwo += moves > 1 ? 1 : 0;
        }
    }
    EXPECT_EQ(changed, hidden.changes);
    // Without a block that has two free changes, the one-way check above would pass with nothing
    // compared.
    EXPECT_GT(blocksWithTwo, 0u);
    const RestoreResult restored = Restore(picture, size.alpha, Bytes("pw"), test::CheapStealth(kDefaultRate));
    ASSERT_EQ(restored.outcome, RoadOutcome::Done);
    EXPECT_EQ(restored.data, data);
}

// Besides the two ordinary pictures, one has very few rows and one very few columns.
INSTANTIATE_TEST_SUITE_P(Pictures, SpatialRoundTrip,
                         testing::Values(Shape{181, 137, false, false}, Shape{157, 181, true, true},
                                         Shape{2000, 5, false, false}, Shape{3, 3001, true, false}),
                         [](const auto& info) { return Label(info.param); });

// Before a pass, a change becomes cheaper where the pixel's other channels changed (most) or a
// sample of its channel in its 2 x 2 block did; samples at 0 or 255 and wet elements keep their
// levels, and so does everything else.
TEST(SpatialCover, APassCostsLessWhereThePixelOrItsBlockAlreadyChanged) {
    Bitmap picture = Picture(64, 48, false, false, 4);
    const auto channels = *picture.WholeByteChannels();
    const SpatialLayout layout(64, 48);
    // The element of channel c at (y, x).
    const auto element = [&](std::uint8_t c, std::int32_t y, std::int32_t x) {
        // Anchors are not elements, so for one of them the search leaves kNone. Check for it
        // before using the result as an index.
        std::uint64_t found = SpatialLayout::kNone;
        layout.ForRow(SpatialLayout::Kind(c, y, x), y, [](std::int32_t) { return true; },
                      [&](std::int32_t at, std::uint64_t u) {
                          if (at == x) found = u;
                      });
        return found;
    };
    // Red's first pass, the even rows and columns, comes after all of green's.
    const auto pass = static_cast<std::size_t>(
        std::find_if(kPassOrder.begin(), kPassOrder.end(),
                     [](const PassKind& k) { return k.channel == 0 && k.dy == 0 && k.dx == 0; }) -
        kPassOrder.begin());
    // The search gives a place in kPassOrder, while PassStarts and BeforePass below take a pass
    // number; the two must agree for this picture.
    ASSERT_EQ(layout.KindOf(pass), pass);
    // Pixel (4, 6): its green changed. Pixels (8, 2) and (2, 10): red of (9, 3) and of (3, 10),
    // in their blocks, changed (later passes' elements, as the header's changes may be). Pixel (6, 6) is at 255 in red and pixel (0, 2)'s red is wet: their
    // greens changed. (Red at pixel 0 is an anchor.)
    picture.Row(6)[6 * 3 + static_cast<std::size_t>(channels.red)] = 255;
    // Built after the sample is set to 255, so that the cover sees it as saturated.
    const SpatialCover saturated(picture, false);
    // One bit for each element of the whole cover, not just of this pass, in 64-bit words rounded
    // up.
    BitSet changed((saturated.Size() + 63) / 64);
    // Channel, row, column, in that order.
    for (const auto& [c, y, x] : {std::tuple<std::uint8_t, int, int>{1, 4, 6}, {0, 9, 3}, {0, 3, 10},
                                 {1, 6, 6}, {1, 0, 2}}) {
        const std::uint64_t u = element(c, y, x);
        ASSERT_NE(u, SpatialLayout::kNone);
        changed[u / 64] |= std::uint64_t{1} << (u % 64);
    }
    std::vector<std::uint8_t> bytes = saturated.CoverBytes();
    const std::uint64_t first = layout.PassStarts()[pass];
    const std::uint64_t count = layout.PassStarts()[pass + 1] - first;
    // BeforePass works on the bytes of one pass, so the indices below are cover positions less the
    // pass's first.
    std::vector<std::uint8_t> before(bytes.begin() + static_cast<std::ptrdiff_t>(first),
                                     bytes.begin() + static_cast<std::ptrdiff_t>(first + count));
    const std::uint64_t wet = element(0, 0, 2) - first;
    // The low bit of a cover byte is the parity and the bits above it the level, so only the level
    // becomes wet.
    before[wet] = stc::CoverByte(before[wet] & 1, stc::kWetLevel);
    std::vector<std::uint8_t> after = before;
    saturated.BeforePass(pass, changed, after, 2);
    const std::uint64_t pixel = element(0, 4, 6) - first;
    const std::uint64_t blocks[] = {element(0, 8, 2) - first, element(0, 2, 10) - first};
    for (std::uint64_t i = 0; i < count; ++i) {
        const int level = before[i] >> 1;
        // Elements without a changed neighbour, and also the wet and the saturated one, are
        // expected to keep their level. The drops stop at level 0.
        int expected = level;
        if (i == pixel) expected = std::max(0, level - kPixelDrop);
        if (i == blocks[0] || i == blocks[1]) expected = std::max(0, level - kBlockDrop);
        EXPECT_EQ(after[i] >> 1, expected) << i;
        EXPECT_EQ(after[i] & 1, before[i] & 1) << i;
    }
    EXPECT_EQ(after[wet] >> 1, stc::kWetLevel);
    EXPECT_EQ(after[element(0, 6, 6) - first], before[element(0, 6, 6) - first]);
    // The loop above would also accept an element that began at level 0 and had nothing to lose;
    // these two lines make sure that a level really fell.
    EXPECT_LT(after[pixel] >> 1, before[pixel] >> 1);
    EXPECT_LT(after[blocks[0]] >> 1, before[blocks[0]] >> 1);
}

}  // namespace
}  // namespace pixelhort::stealth
