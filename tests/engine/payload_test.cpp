#include "engine/payload.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>

#include "tests/support/pictures.h"

namespace pixelhort {
namespace {

using ::testing::ElementsAre;

TEST(BuildPayload, HeaderIsBigEndianSizeThenNameLength) {
    const std::vector<std::uint8_t> data = test::RandomBytes(258);
    const auto payload = BuildPayload(258, "C:\\dir\\sub/hello", data);
    ASSERT_EQ(payload.size(), 5u + 5u + 258u);
    EXPECT_THAT(std::vector(payload.begin(), payload.begin() + 10),
                ElementsAre(0x00, 0x00, 0x01, 0x02, 0x05, 'h', 'e', 'l', 'l', 'o'));
    EXPECT_TRUE(std::equal(data.begin(), data.end(), payload.begin() + 10));
}

TEST(BuildPayload, EmptyFileAndNameWithoutDelimiter) {
    EXPECT_THAT(BuildPayload(0, "a:b", {}), ElementsAre(0, 0, 0, 0, 1, 'b'));
    EXPECT_THAT(BuildPayload(0, "plain", {}), ElementsAre(0, 0, 0, 0, 5, 'p', 'l', 'a', 'i', 'n'));
}

TEST(BuildPayload, NameLengthWrapsModulo256) {
    const std::string name(300, 'x');
    const auto payload = BuildPayload(0, name, {});
    EXPECT_EQ(payload[4], 300 % 256);
    EXPECT_EQ(payload.size(), 5u + 300u);
}

TEST(CarrierCapacity, Examples) {
    struct Row {
        std::int32_t w, h;
        std::int64_t n;
        double raw;
        std::int64_t whole;
    };
    const Row rows[] = {
        {100, 100, 10, 3734.0, 3734},  // 30000 / 8 - 6 - 10
        {7, 3, 1, 0.875, 0},           // 63 / 8 - 7
        {640, 480, 9, 115185.0, 115185},
        {0, 0, 4, -10.0, -10},  // no carrier loaded: -6 - n
        {19, 1, 2, -0.875, 0},  // truncation toward zero lets an empty file pass
        {1, 1, 0, -5.625, -5},
    };
    for (const Row& r : rows) {
        const Capacity c = CarrierCapacity(r.w, r.h, r.n);
        EXPECT_DOUBLE_EQ(c.raw, r.raw) << r.w << "x" << r.h << " n=" << r.n;
        EXPECT_EQ(c.whole, r.whole) << r.w << "x" << r.h << " n=" << r.n;
    }
}

TEST(CarrierCapacity, LargestPictureDoesNotOverflow) {
    // 715,827,882 pixels: W x H x 3 = 2,147,483,646, just inside 32 bits.
    const Capacity c = CarrierCapacity(715'827'882, 1, 0);
    EXPECT_DOUBLE_EQ(c.raw, 2147483646.0 / 8 - 6);
}

TEST(CheckPayloadHeader, AcceptsSizesUpToTheBound) {
    // 10 x 10 pixels: bound 300 / 8 = 37.5.
    const std::array<std::uint8_t, 5> ok{0, 0, 0, 37, 9};
    const auto header = CheckPayloadHeader(ok, 10, 10);
    ASSERT_TRUE(header.has_value());
    EXPECT_EQ(header->size, 37);
    EXPECT_EQ(header->n, 9);

    const std::array<std::uint8_t, 5> tooLarge{0, 0, 0, 38, 0};
    EXPECT_FALSE(CheckPayloadHeader(tooLarge, 10, 10));
    const std::array<std::uint8_t, 5> negative{0x80, 0, 0, 0, 0};
    EXPECT_FALSE(CheckPayloadHeader(negative, 20000, 20000));
    const std::array<std::uint8_t, 5> zero{0, 0, 0, 0, 255};
    EXPECT_TRUE(CheckPayloadHeader(zero, 1, 1));

    // 8 x 1 pixels: the bound 24 / 8 = 3 is a whole number, and a size equal to it passes.
    const std::array<std::uint8_t, 5> atBound{0, 0, 0, 3, 0};
    ASSERT_TRUE(CheckPayloadHeader(atBound, 8, 1).has_value());
    EXPECT_EQ(CheckPayloadHeader(atBound, 8, 1)->size, 3);
    const std::array<std::uint8_t, 5> pastBound{0, 0, 0, 4, 0};
    EXPECT_FALSE(CheckPayloadHeader(pastBound, 8, 1));
    // 1 x 16 pixels: 48 / 8 = 6.
    const std::array<std::uint8_t, 5> atBound2{0, 0, 0, 6, 200};
    EXPECT_TRUE(CheckPayloadHeader(atBound2, 1, 16));
}

}  // namespace
}  // namespace pixelhort
