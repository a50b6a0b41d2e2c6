#include "seal/mask.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/key.h"
#include "engine/mask.h"
#include "engine/road.h"
#include "tests/support/hiding.h"
#include "tests/support/pictures.h"

namespace pixelhort::seal {
namespace {

using test::Bytes;
using test::NoisePicture;
using test::RandomBytes;

std::string Hex(std::span<const std::uint8_t> bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t b : bytes) {
        text += kHex[b >> 4];
        text += kHex[b & 0xF];
    }
    return text;
}

PictureRows Whole(const Bitmap& picture) {
    return [&picture](const std::function<void(const Bitmap&)>& take) { take(picture); };
}

MaskSaltBytes SaltOf(const Bitmap& picture) {
    return MaskSaltOf(picture.Width(), picture.Height(), Whole(picture));
}

// docs/seal-format.md's test picture: pixel (x, y) has red 37x + 11y, green 91x + 53y + 7, blue
// 13xy + 200, each modulo 256.
Bitmap Pattern(std::int32_t width, std::int32_t height) {
    Bitmap picture;
    EXPECT_EQ(Bitmap::Make(width, height, PixelFormat::Rgb24(), RowOrder::BottomUp, picture),
              BitmapError::None);
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            picture.SetPixel(x, y, MakeColor(37 * x + 11 * y, 91 * x + 53 * y + 7, 13 * x * y + 200));
        }
    }
    return picture;
}

// The vectors tools/mask-vectors.py writes from docs/seal-format.md's description through
// libsodium.
TEST(MaskPassword, KnownAnswers) {
    struct Vector {
        const char* password;  // UTF-8
        std::int32_t width;
        std::int32_t height;
        const char* salt;
        const char* key;
        int k;  // the first candidate with a key column other than 0
        const char* mask;
    };
    const Vector vectors[] = {
        {"Schl\xc3\xbcssel", 4, 3, "5633c7175dcf433ff57d7b579a000d35",
         "5f7823f6fa9ccf2d9db6e793370eb5278df87a4346ead501cccec2834250c5cf", 0,
         "6e58fb1998f6ae943ca8b885958f472113655509d7a68d71bb96ad064c0b4401"},
        {"Kennwort", 2, 1, "8c207800589a3ee029b9fcc195cf956b",
         "3ed96048615b09f65419bbaabf74c43e9091f0da634c362f13689ec8420bcab6", 1,
         "b4a87943bf0e0475b9945b0478cfc3c2956030530ac415a6ea8e81183c71669d"},
    };
    for (const Vector& v : vectors) {
        SCOPED_TRACE(v.password);
        const Bitmap picture = Pattern(v.width, v.height);
        const MaskSaltBytes salt = SaltOf(picture);
        EXPECT_EQ(Hex(salt), v.salt);
        const auto key = detail::MaskKey(Bytes(v.password), salt);
        EXPECT_EQ(Hex(key), v.key);
        for (int k = 0; k < v.k; ++k) {
            EXPECT_FALSE(UsableMaskPassword(detail::MaskCandidate(key, k), v.width, v.height));
        }
        EXPECT_EQ(detail::MaskCandidate(key, v.k), v.mask);
        EXPECT_EQ(MaskPasswordFor(Bytes(v.password), v.width, v.height, Whole(picture)), v.mask);
    }
}

TEST(MaskSalt, MessageStartsWithTheDomainAndTheSize) {
    const std::vector<std::uint8_t> prefix = MaskSaltPrefix(0x01020304, 7);
    EXPECT_EQ(std::string(prefix.begin(), prefix.begin() + 16), "pixelhort mask 1");
    EXPECT_EQ(std::vector(prefix.begin() + 16, prefix.end()),
              (std::vector<std::uint8_t>{1, 2, 3, 4, 0, 0, 0, 7}));
    // The rows: red, green, blue from the left, bit 0 cleared.
    Bitmap two;
    ASSERT_EQ(Bitmap::Make(2, 1, PixelFormat::Rgb24(), RowOrder::TopDown, two), BitmapError::None);
    two.SetPixel(0, 0, MakeColor(0x11, 0x22, 0x33));
    two.SetPixel(1, 0, MakeColor(0xFF, 0x80, 0x01));
    std::vector<std::uint8_t> rows;
    MaskSaltRows(two, 0, 1, rows);
    EXPECT_EQ(rows, (std::vector<std::uint8_t>{0x10, 0x22, 0x32, 0xFE, 0x80, 0x00}));
}

// The salt must be the same for the carrier and the picture hidden in it, however the rows
// arrive and whatever the pixels are stored as, and must change with any upper bit.
TEST(MaskSalt, SameForCarrierAndHiddenPictureAndChangesWithEveryUpperBit) {
    const Bitmap carrier = NoisePicture(61, 47);
    const MaskSaltBytes salt = SaltOf(carrier);

    Bitmap hidden = carrier;
    const std::vector<std::uint8_t> data = RandomBytes(800);
    ASSERT_EQ(test::HideFile(hidden, Bytes("Kennwort"), "f.bin", data), RoadOutcome::Done);
    ASSERT_NE(hidden.PixelBytes().size(), 0u);
    EXPECT_FALSE(std::equal(hidden.PixelBytes().begin(), hidden.PixelBytes().end(),
                            carrier.PixelBytes().begin()));
    EXPECT_EQ(SaltOf(hidden), salt);

    // Bands of any height, top row first.
    for (const std::int32_t rows : {1, 5, 46}) {
        MaskSalt banded(61, 47);
        for (std::int32_t first = 0; first < 47; first += rows) {
            Bitmap band;
            const std::int32_t count = std::min(rows, 47 - first);
            ASSERT_EQ(Bitmap::Make(61, count, PixelFormat::Rgb24(), RowOrder::TopDown, band),
                      BitmapError::None);
            for (std::int32_t y = 0; y < count; ++y) {
                for (std::int32_t x = 0; x < 61; ++x) band.SetPixel(x, y, carrier.Pixel(x, first + y));
            }
            banded.Add(band);
        }
        EXPECT_EQ(banded.Finish(), salt) << rows;
    }

    // 32-bit pixels with alpha, and a palette picture, of the same colours.
    Bitmap wide;
    ASSERT_EQ(Bitmap::Make(61, 47, PixelFormat::Rgb32(), RowOrder::TopDown, wide), BitmapError::None);
    for (std::int32_t y = 0; y < 47; ++y) {
        for (std::int32_t x = 0; x < 61; ++x) {
            wide.SetPixel(x, y, carrier.Pixel(x, y));
            wide.Row(y)[4 * x + 3] = static_cast<std::uint8_t>(x * y);  // alpha plays no part
        }
    }
    EXPECT_EQ(SaltOf(wide), salt);
    Bitmap palette;
    ASSERT_EQ(Bitmap::Make(3, 2, PixelFormat::Indexed(8, {MakeColor(1, 2, 3), MakeColor(200, 100, 50)}),
                           RowOrder::BottomUp, palette),
              BitmapError::None);
    palette.Row(0)[1] = 1;
    EXPECT_EQ(SaltOf(palette), SaltOf(palette.ToRgb24()));

    // Any bit but bit 0 of red, green or blue changes it; so does the size.
    for (const std::uint8_t bit : {0x02, 0x40, 0x80}) {
        for (const std::size_t at : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3000}}) {
            Bitmap changed = carrier;
            changed.PixelBytes()[at] ^= bit;
            EXPECT_NE(SaltOf(changed), salt) << at << " " << int{bit};
        }
    }
    Bitmap lowBit = carrier;
    lowBit.PixelBytes()[3000] ^= 1;
    EXPECT_EQ(SaltOf(lowBit), salt);
    const Bitmap taller = NoisePicture(47, 61);
    EXPECT_NE(MaskSaltOf(61, 47, Whole(taller)), MaskSaltOf(47, 61, Whole(taller)));
}

// A candidate with a key column of 0 cannot mask (the seed's division has no divisor): the
// next one is taken, and a usable one is found for every width but 1.
TEST(MaskPassword, TheCounterSkipsCandidatesWithKeyColumnZero) {
    std::array<std::uint8_t, kMaskKeyBytes> key{};
    int skipped = 0;
    for (std::uint32_t seed = 1; seed <= 400; ++seed) {
        const std::vector<std::uint8_t> random = RandomBytes(kMaskKeyBytes, seed);
        std::copy(random.begin(), random.end(), key.begin());
        for (const std::int32_t width : {2, 3, 7, 640}) {
            const std::optional<std::string> chosen = ChooseMaskPassword(key, width, 9);
            ASSERT_TRUE(chosen.has_value());
            EXPECT_EQ(chosen->size(), 64u);
            EXPECT_TRUE(UsableMaskPassword(*chosen, width, 9));
            // The first usable candidate, not any.
            int k = 0;
            while (!UsableMaskPassword(detail::MaskCandidate(key, k), width, 9)) ++k;
            EXPECT_EQ(*chosen, detail::MaskCandidate(key, k));
            if (k > 0) ++skipped;
        }
        EXPECT_FALSE(ChooseMaskPassword(key, 1, 9).has_value());
    }
    // About half the keys at width 2 and a third at width 3 skip candidate 0.
    EXPECT_GT(skipped, 200);
}

// Passwords with the same two weighted sums share the plain key pixel, which is what a filter
// without the key derivation could test; their masks have nothing in common.
TEST(MaskPassword, PasswordsWithTheSameSumsGetUnrelatedMasks) {
    const Bitmap picture = NoisePicture(300, 200);
    std::vector<std::uint8_t> a = Bytes("Passwort");
    std::vector<std::uint8_t> b = a;
    // Bytes 5 and 6 both count into the row's sum, with weights 5 and 6: +6 on the one and -5
    // on the other leave it as it was.
    b[4] = static_cast<std::uint8_t>(b[4] + 6);
    b[5] = static_cast<std::uint8_t>(b[5] - 5);
    const auto ka = FindKeyPixel(a, 300, 200);
    const auto kb = FindKeyPixel(b, 300, 200);
    ASSERT_TRUE(ka && kb);
    ASSERT_EQ(ka->KeyX, kb->KeyX);
    ASSERT_EQ(ka->KeyY, kb->KeyY);
    const auto ma = MaskPasswordFor(a, 300, 200, Whole(picture));
    const auto mb = MaskPasswordFor(b, 300, 200, Whole(picture));
    ASSERT_TRUE(ma && mb);
    EXPECT_NE(*ma, *mb);
    EXPECT_NE(*ma, std::string(a.begin(), a.end()));
}

}  // namespace
}  // namespace pixelhort::seal
