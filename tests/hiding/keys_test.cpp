// The one key derivation of a picture, against vectors that tools/key-vectors.py writes from
// the layout's description alone (docs/keys.md).
#include <gtest/gtest.h>

#include <string>

#include "seal/mask.h"
#include "stealth/keys.h"
#include "stealth/spatial.h"
#include "stealth/stealth.h"

namespace pixelhort {
namespace {

std::string Hex(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t b : bytes) {
        text += kDigits[b >> 4];
        text += kDigits[b & 0xF];
    }
    return text;
}

// Pixel (x, y) has red 37x + 11y, green 91x + 53y + 7, blue 13xy + 200, each modulo 256.
Bitmap Pattern(std::int32_t width, std::int32_t height) {
    Bitmap picture;
    EXPECT_EQ(Bitmap::Make(width, height, PixelFormat::Rgb24(), RowOrder::TopDown, picture),
              BitmapError::None);
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            picture.SetPixel(x, y,
                             MakeColor(static_cast<std::uint32_t>(37 * x + 11 * y),
                                       static_cast<std::uint32_t>(91 * x + 53 * y + 7),
                                       static_cast<std::uint32_t>(13 * x * y + 200)));
        }
    }
    return picture;
}

struct Vector {
    const char* password;
    std::int32_t width, height;
    const char* salt;
    const char* order;
    const char* header;
    const char* body;
    const char* direction;
    const char* mask;
    const char* maskPassword;
};

constexpr Vector kVectors[] = {
    {"Schlüssel", 4, 3, "7589cb9779c0503fb75cf6b80ad52d06",
     "737835daabdb410a514dbd3996d74edca725c07d77abfd99e4e39624cfe44b8e",
     "44e73b1e7fd2c0aefa34446d5674a252f42d94dca49d81e298a7b728e93fa84d",
     "2d5897be0cc3fd17a9b59d6d1ed7111bd22807cf67df3fd1de0f33f3ebe11a32",
     "b66a13a58280868ea7401e51eaf6c028f45a0a9679e82378701df3125478bc3b",
     "0461df7157ca79023a8dabc532664f9fcaad84d4c2b71ced860e5476e4294591",
     "70438e8055d97b6345d93d00c8cbdae8ea5225b650a99167e4f4110282a9a5bd"},
    {"Kennwort", 300, 200, "28d978018d07b124d76db51f60ae4988",
     "e2d61491b39174c50243ad16d276f2d059128d3b68394480838d034c59b66e42",
     "7946ccb38dcc44186f4abd362907d6eb69b9c12d923300b716fc9047061f2177",
     "a22e430b250a8e2d42f71314b9e06d433a880d70ff82626d8c7c95f0e1a65a1b",
     "1c7e6a3794dca18f9763acb7738e6c0112f630aa50d72b4dcccb6158061e3146",
     "0080f9bc48978d703cf3340cb8d97b02b53251ea5a6a4ca6fa5daada1e02ddf8",
     "c0ed1ad0fd0ddb1423b3272ce8a35885994871c2a519b4c3932e7fde8a2f2129"},
};

TEST(Keys, KnownAnswers) {
    for (const Vector& v : kVectors) {
        SCOPED_TRACE(v.password);
        const Bitmap picture = Pattern(v.width, v.height);
        const stealth::SpatialCover cover(picture, false);
        const auto salt = stealth::SpatialSalt(static_cast<std::uint64_t>(v.width),
                                               static_cast<std::uint64_t>(v.height),
                                               cover.Samples(), cover.AnchorValues());
        EXPECT_EQ(Hex(salt), v.salt);
        const std::string password(v.password);
        const stealth::Keys keys = stealth::DeriveKeys(
            {reinterpret_cast<const std::uint8_t*>(password.data()), password.size()}, salt,
            stealth::kStealthCost);
        EXPECT_EQ(Hex(keys.order), v.order);
        EXPECT_EQ(Hex(keys.header), v.header);
        EXPECT_EQ(Hex(keys.body), v.body);
        EXPECT_EQ(Hex(keys.direction), v.direction);
        EXPECT_EQ(Hex(keys.mask), v.mask);
        EXPECT_EQ(seal::ChooseMaskPassword(keys.mask, v.width, v.height), v.maskPassword);
    }
}

// The salt sees only what no keyed way changes: bit 0 of an anchor and every sample that is no
// anchor may change; any upper bit of an anchor changes it.
TEST(Keys, SaltKeepsThroughWhatTheWaysChange) {
    const Bitmap picture = Pattern(40, 30);
    const stealth::SpatialCover cover(picture, false);
    const std::vector<std::uint8_t> anchors = cover.AnchorValues();
    const auto salt = [&](const std::vector<std::uint8_t>& values) {
        return stealth::SpatialSalt(40, 30, cover.Samples(), values);
    };
    std::vector<std::uint8_t> lowBits = anchors;
    for (std::uint8_t& value : lowBits) value ^= 1;
    EXPECT_EQ(salt(anchors), salt(lowBits));
    for (const std::uint8_t bit : {2, 64, 128}) {
        std::vector<std::uint8_t> upper = anchors;
        upper[17] ^= bit;
        EXPECT_NE(salt(anchors), salt(upper)) << int{bit};
    }
    EXPECT_NE(salt(anchors), stealth::SpatialSalt(30, 40, cover.Samples(), anchors));
}

// The mask password has a key column and a key row a restore keeps, for every size that can
// have one; a picture one pixel wide has none.
TEST(Keys, MaskPasswordKeysOnAKeptRow) {
    std::array<std::uint8_t, seal::kMaskKeyBytes> key{};
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 7 + 1);
    for (const auto& [w, h] : {std::pair{2, 1}, {3, 70}, {640, 480}, {8000, 6000}, {17, 100000}}) {
        const std::optional<std::string> mask = seal::ChooseMaskPassword(key, w, h);
        ASSERT_TRUE(mask) << w << " x " << h;
        const std::span<const std::uint8_t> bytes(
            reinterpret_cast<const std::uint8_t*>(mask->data()), mask->size());
        const std::optional<KeyPixel> pixel = FindKeyPixel(bytes, w, h);
        ASSERT_TRUE(pixel);
        EXPECT_NE(pixel->KeyX, 0);
        EXPECT_EQ(pixel->KeyY % seal::kMaskKeyRowStep, 0);
    }
    EXPECT_FALSE(seal::ChooseMaskPassword(key, 1, 500));
    EXPECT_FALSE(seal::ChooseMaskPassword(key, 0, 0));
}

}  // namespace
}  // namespace pixelhort
