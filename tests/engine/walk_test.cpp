#include "engine/walk.h"

#include <gtest/gtest.h>

#include "engine/payload.h"
#include "tests/support/pictures.h"

namespace pixelhort {
namespace {

using test::Bytes;
using test::NoisePicture;

// Hides `data` under `name` with `password` in `picture`; returns the key used.
Key Hide(Bitmap& picture, std::string_view password, std::string_view name,
         const std::vector<std::uint8_t>& data) {
    const auto key = DeriveKey(Bytes(password), picture);
    EXPECT_TRUE(key.has_value());
    if (!key) return {};
    Generator generator(key->KeySeed);
    EmbedPayload(picture, key->Pixel(), generator,
                 BuildPayload(static_cast<std::uint32_t>(data.size()), name, data));
    return *key;
}

ExtractResult Restore(const Bitmap& picture, std::string_view password) {
    const auto key = DeriveKey(Bytes(password), picture);
    if (!key) return {};
    Generator generator(key->KeySeed);
    return ExtractPayload(picture, key->Pixel(), generator);
}

struct FormatCase {
    const char* name;
    PixelFormat format;
    RowOrder order;
    friend void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }
};

class RoundTrip : public ::testing::TestWithParam<FormatCase> {};

TEST_P(RoundTrip, HiddenFileComesBackByteForByte) {
    // 200 x 47 with "abcd": KeyX 97, KeyY 893 mod 47 = 0, so the key pixel lies in the data.
    Bitmap picture = NoisePicture(200, 47, GetParam().format, GetParam().order);
    const Bitmap original = picture;
    const auto data = test::RandomBytes(1000);
    const Key key = Hide(picture, "abcd", "dir\\report.pdf", data);
    EXPECT_EQ(key.KeyX, 97);
    EXPECT_EQ(key.KeyY, 0);
    EXPECT_EQ(picture.Pixel(97, 0), original.Pixel(97, 0));

    const ExtractResult result = Restore(picture, "abcd");
    ASSERT_TRUE(result.found);
    EXPECT_TRUE(result.nameComplete);
    EXPECT_EQ(result.name, "report.pdf");
    EXPECT_EQ(result.data, data);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, RoundTrip,
    ::testing::Values(
        FormatCase{"rgb24_bottom_up", PixelFormat::Rgb24(), RowOrder::BottomUp},
        FormatCase{"rgb24_top_down", PixelFormat::Rgb24(), RowOrder::TopDown},
        FormatCase{"rgb32", PixelFormat::Rgb32(), RowOrder::BottomUp},
        FormatCase{"xbgr32_top_down", PixelFormat::BitFields(32, 0xFF, 0xFF00, 0xFF0000),
                   RowOrder::TopDown},
        // 10-bit channels hold every 8-bit value too, but not as whole bytes.
        FormatCase{"rgb32_10bit", PixelFormat::BitFields(32, 0x3FF00000, 0xFFC00, 0x3FF),
                   RowOrder::BottomUp}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EmbedPayload, BitsSitWhereTheFormatPutsThem) {
    Bitmap picture = NoisePicture(60, 40);
    const Bitmap original = picture;
    const auto payload = BuildPayload(3, "x.bin", Bytes("abc"));
    const auto key = DeriveKey(Bytes("secret!"), picture);
    ASSERT_TRUE(key.has_value());
    Generator generator(key->KeySeed);
    EmbedPayload(picture, key->Pixel(), generator, payload);

    // Walk in display order with our own generator: three draws per pixel but the key pixel;
    // the j-th such pixel holds payload bits 3j, 3j+1 and 3j+2 (0 past the end) while 3j is
    // inside the payload, bare draws afterwards.
    Generator draws(key->KeySeed);
    const std::size_t payloadBits = payload.size() * 8;
    std::size_t j = 0;
    for (std::int32_t y = 0; y < 40; ++y) {
        for (std::int32_t x = 0; x < 60; ++x) {
            const Color before = original.Pixel(x, y);
            const Color after = picture.Pixel(x, y);
            if (x == key->KeyX && y == key->KeyY) {
                EXPECT_EQ(after, before);
                continue;
            }
            EXPECT_EQ(after & 0xFEFEFEu, before & 0xFEFEFEu) << x << "," << y;
            const std::uint32_t channels[3] = {RedOf(after), GreenOf(after), BlueOf(after)};
            for (std::size_t c = 0; c < 3; ++c) {
                const std::size_t bit = 3 * j + c;
                unsigned expected = 0;
                if (bit < payloadBits) expected = (payload[bit / 8] >> (bit % 8)) & 1u;
                expected ^= static_cast<unsigned>(draws.NextRandomBit());
                ASSERT_EQ(channels[c] & 1u, expected) << x << "," << y << " channel " << c;
            }
            ++j;
        }
    }
}

TEST(EmbedPayload, SamePasswordTwiceGivesTheSamePicture) {
    Bitmap once = NoisePicture(80, 50);
    Bitmap twice = once;
    const auto data = test::RandomBytes(200);
    Hide(once, "password", "f", data);
    Hide(twice, "password", "f", data);
    EXPECT_EQ(once.PixelBytes().size(), twice.PixelBytes().size());
    EXPECT_TRUE(std::ranges::equal(once.PixelBytes(), twice.PixelBytes()));
    Hide(twice, "password", "f", data);  // again into the changed picture
    EXPECT_TRUE(std::ranges::equal(once.PixelBytes(), twice.PixelBytes()));
}

TEST(EmbedPayload, CallsBackAtEveryRowStart) {
    Bitmap picture = NoisePicture(30, 17);
    std::vector<std::int32_t> rows;
    Generator generator(5);
    EmbedPayload(picture, {3, 3}, generator, Bytes("payload"),
                 [&](std::int32_t y) { rows.push_back(y); });
    ASSERT_EQ(rows.size(), 17u);
    for (std::int32_t y = 0; y < 17; ++y) EXPECT_EQ(rows[static_cast<std::size_t>(y)], y);
    // Three draws for each of the 30 x 17 - 1 pixels.
    Generator expected(5);
    for (int i = 0; i < 3 * (30 * 17 - 1); ++i) expected.NextRandomBit();
    EXPECT_EQ(generator.KeySeed, expected.KeySeed);
}

TEST(ExtractPayload, EmptyFileAndLongName) {
    for (const std::string& name : {std::string("empty.txt"), std::string(200, 'n')}) {
        Bitmap picture = NoisePicture(100, 100);
        Hide(picture, "password", name, {});
        const ExtractResult result = Restore(picture, "password");
        ASSERT_TRUE(result.found);
        EXPECT_EQ(result.name, name);  // a length byte of 128-255 is read whole
        EXPECT_TRUE(result.data.empty());
    }
}

TEST(ExtractPayload, WrongPasswordOrNoDataGivesNoPayload) {
    Bitmap picture = NoisePicture(300, 200);
    Hide(picture, "right password", "f.txt", test::RandomBytes(500));
    EXPECT_FALSE(Restore(picture, "wrong password").found);
    // An untouched picture read with a few passwords.
    const Bitmap untouched = NoisePicture(300, 200, PixelFormat::Rgb24(), RowOrder::BottomUp, 9);
    for (const char* password : {"password", "hunter22", "Geheimnis"}) {
        EXPECT_FALSE(Restore(untouched, password).found) << password;
    }
}

TEST(ExtractPayload, StopsAfterTheFailedHeaderAndReportsRowsReached) {
    // A wrong header is known after 14 pixels: the walk stops in the first row.
    const Bitmap picture = NoisePicture(100, 50);
    Generator generator(12345);
    std::vector<std::int32_t> rows;
    const ExtractResult result =
        ExtractPayload(picture, {50, 25}, generator, [&](std::int32_t y) { rows.push_back(y); });
    ASSERT_FALSE(result.found);
    EXPECT_EQ(rows.size(), 1u);
    Generator expected(12345);
    for (int i = 0; i < 42; ++i) expected.NextRandomBit();
    EXPECT_EQ(generator.KeySeed, expected.KeySeed);
}

TEST(ExtractPayload, TooFewPixelsForTheHeader) {
    // 14 pixels besides the key pixel are needed for the 40 header bits.
    Bitmap picture = NoisePicture(14, 1);
    Generator generator(1);
    EmbedPayload(picture, {0, 0}, generator, BuildPayload(0, "", {}));
    Generator again(1);
    EXPECT_FALSE(ExtractPayload(picture, {0, 0}, again).found);
}

TEST(ExtractPayload, BytesThePictureCannotSupplyReadAsZero) {
    // A header that claims more than the picture holds, embedded by hand: 30 x 1 pixels carry
    // 87 bits besides the key pixel; the size bound is 90 / 8 = 11.25 bytes.
    Bitmap picture = NoisePicture(30, 1);
    const auto payload = BuildPayload(11, "", Bytes("ABCDEFGHIJK"));
    Generator generator(77);
    EmbedPayload(picture, {29, 0}, generator, payload);
    Generator again(77);
    const ExtractResult result = ExtractPayload(picture, {29, 0}, again);
    ASSERT_TRUE(result.found);
    ASSERT_EQ(result.data.size(), 11u);
    // 87 bits: 5 header bytes, then 47 bits = 5 full bytes and 7 bits of the sixth.
    EXPECT_EQ(std::string(result.data.begin(), result.data.begin() + 5), "ABCDE");
    EXPECT_EQ(result.data[5], 'F' & 0x7F);
    for (std::size_t i = 6; i < 11; ++i) EXPECT_EQ(result.data[i], 0) << i;
}

}  // namespace
}  // namespace pixelhort
