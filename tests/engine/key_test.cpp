#include "engine/key.h"

#include <gtest/gtest.h>

#include "engine/text.h"
#include "tests/support/pictures.h"

namespace pixelhort {
namespace {

using test::Bytes;

TEST(Generator, FirstTwelveDrawsFromStateZero) {
    Generator generator(0);
    const int expected[] = {0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(generator.NextRandomBit(), expected[i]) << "draw " << i;
        if (i == 0) {
            EXPECT_EQ(generator.KeySeed, 1u);
        }
    }
}

TEST(Generator, StateWrapsModulo2To32AndDrawIsTopBit) {
    Generator generator(0xFFFF'FFFFu);
    const int bit = generator.NextRandomBit();
    const std::uint32_t expected = 0xFFFF'FFFFu * 134775813u + 1u;
    EXPECT_EQ(generator.KeySeed, expected);
    EXPECT_EQ(bit, static_cast<int>(expected >> 31));
}

struct KeyCase {
    const char* name;
    std::string password;  // Windows-1252 bytes
    std::int32_t width, height;
    std::int32_t keyX, keyY;
    friend void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }
};

class FindKeyPixelTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(FindKeyPixelTest, SumsByPosition) {
    const KeyCase& c = GetParam();
    const auto key = FindKeyPixel(Bytes(c.password), c.width, c.height);
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(key->KeyX, c.keyX);
    EXPECT_EQ(key->KeyY, c.keyY);
}

INSTANTIATE_TEST_SUITE_P(
    Examples, FindKeyPixelTest,
    ::testing::Values(
        // L <= 3: every position goes to SY.
        KeyCase{"one", "a", 1000, 1000, 0, 97},
        KeyCase{"three", "abc", 1000, 1000, 0, 97 + 2 * 98 + 3 * 99},
        // L = 4 (half = 2): position 1 to SX, 2-4 to SY.
        KeyCase{"four", "abcd", 1000, 1000, 97, 2 * 98 + 3 * 99 + 4 * 100},
        // L = 8 (half = 4): positions 1-3 to SX, the fourth (= half) and later to SY.
        KeyCase{"eight", "ABCDEFGH", 100000, 100000, 65 + 2 * 66 + 3 * 67,
                4 * 68 + 5 * 69 + 6 * 70 + 7 * 71 + 8 * 72},
        // L = 9 (half = 4) splits the same way.
        KeyCase{"nine", "ABCDEFGHI", 100000, 100000, 65 + 2 * 66 + 3 * 67,
                4 * 68 + 5 * 69 + 6 * 70 + 7 * 71 + 8 * 72 + 9 * 73},
        // The sums are taken modulo W and H.
        KeyCase{"modulo", "abcd", 10, 7, 97 % 10, (2 * 98 + 3 * 99 + 4 * 100) % 7},
        // "ä" counts 228, its Windows-1252 byte.
        KeyCase{"umlaut", ToWindows1252("äbcd"), 1000, 1000, 228, 2 * 98 + 3 * 99 + 4 * 100}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FindKeyPixel, RefusesEmptyPictures) {
    EXPECT_FALSE(FindKeyPixel(Bytes("abcd"), 0, 10));
    EXPECT_FALSE(FindKeyPixel(Bytes("abcd"), 10, 0));
}

TEST(FindKeyPixel, WrappedSumsStayDefined) {
    // Enough 0xFF bytes to pass 2^31 in SX: the sum wraps as a signed 32-bit value would.
    const std::vector<std::uint8_t> password(10000, 0xFF);
    std::uint32_t sx = 0;
    for (std::uint32_t i = 1; i < 5000; ++i) sx += i * 0xFFu;
    const auto key = FindKeyPixel(password, 1000, 1000);
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(key->KeyX, static_cast<std::int32_t>(sx) % 1000);
}

TEST(DeriveKey, ShortPasswordsAndOnePixelWidePicturesHaveNoSeed) {
    const Bitmap wide = test::NoisePicture(50, 50);
    for (const char* password : {"a", "ab", "abc"}) {
        EXPECT_FALSE(DeriveKey(Bytes(password), wide)) << password;
    }
    const Bitmap narrow = test::NoisePicture(1, 50);
    EXPECT_FALSE(DeriveKey(Bytes("a longer password"), narrow));
    EXPECT_FALSE(DeriveKey(Bytes("abcd"), Bitmap{}));
}

TEST(DeriveKey, SeedIsKeyColourDividedByKeyXPlusKeyY) {
    Bitmap picture = test::NoisePicture(200, 300);
    picture.SetPixel(97, 893 % 300, MakeColor(10, 20, 30));
    const auto key = DeriveKey(Bytes("abcd"), picture);  // KeyX 97, SY 893
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(key->KeyX, 97);
    EXPECT_EQ(key->KeyY, 893 % 300);
    EXPECT_EQ(key->KeySeed, MakeColor(10, 20, 30) / 97u + static_cast<std::uint32_t>(893 % 300));
}

TEST(DeriveKey, ReadsTheKeyPixelInDisplayOrder) {
    // The same colours stored bottom-up and top-down give the same key.
    const Bitmap bottomUp = test::NoisePicture(120, 80);
    Bitmap topDown;
    ASSERT_EQ(Bitmap::Make(120, 80, PixelFormat::Rgb24(), RowOrder::TopDown, topDown),
              BitmapError::None);
    for (std::int32_t y = 0; y < 80; ++y) {
        for (std::int32_t x = 0; x < 120; ++x) topDown.SetPixel(x, y, bottomUp.Pixel(x, y));
    }
    const auto a = DeriveKey(Bytes("password"), bottomUp);
    const auto b = DeriveKey(Bytes("password"), topDown);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->KeySeed, b->KeySeed);
}

TEST(SeedFromKeyPixel, NegativeKeyOutsideThePictureReadsAllOnes) {
    const Bitmap picture = test::NoisePicture(20, 20);
    EXPECT_EQ(KeyPixelColor(picture, {-3, 5}), 0xFFFF'FFFFu);
    // -1 div -3 truncates to 0; the seed is then KeyY.
    EXPECT_EQ(SeedFromKeyPixel(0xFFFF'FFFFu, {-3, 5}), 5u);
}

}  // namespace
}  // namespace pixelhort
