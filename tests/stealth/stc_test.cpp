#include "stealth/stc.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <bit>
#include <random>
#include <vector>

#include "stealth/core.h"
#include "stealth/permute.h"

namespace pixelhort::stealth {
namespace {

struct Case {
    int h;
    std::size_t n;
    std::size_t m;
};

// The coded parities carry the message, and no more elements change than without coding.
class StcRoundTrip : public testing::TestWithParam<Case> {};

TEST_P(StcRoundTrip, CarriesEveryMessageAndSparesWetElements) {
    const Case c = GetParam();
    std::mt19937 random(static_cast<unsigned>(c.h * 1000003u + c.n * 31u + c.m));
    for (int trial = 0; trial < 4; ++trial) {
        std::vector<std::uint8_t> cover(c.n), message(c.m), flips(c.n), parity(c.n), read(c.m);
        for (auto& e : cover) {
            // At rates up to 1/4, one element in 20 is wet; the rest have random cost levels.
            const bool wet = c.m * 4 <= c.n && random() % 20 == 0;
            const auto level = wet ? stc::kWetLevel : static_cast<std::uint8_t>(random() % 127);
            e = stc::CoverByte(static_cast<int>(random() & 1u), level);
        }
        for (auto& bit : message) bit = random() & 1u;
        ASSERT_TRUE(stc::Embed(cover, message, c.h, flips));
        std::size_t changes = 0;
        for (std::size_t i = 0; i < c.n; ++i) {
            parity[i] = static_cast<std::uint8_t>((cover[i] ^ flips[i]) & 1u);
            changes += flips[i];
            if (flips[i] != 0) {
                EXPECT_NE(cover[i] >> 1, stc::kWetLevel) << i;
            }
        }
        stc::Extract(parity, c.h, read);
        EXPECT_EQ(read, message);
        // Plain replacement changes about half the carrying elements; coding changes far fewer.
        EXPECT_LE(changes, c.m * 3 / 5 + 8);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, StcRoundTrip,
                         testing::Values(Case{3, 64, 64}, Case{3, 1000, 500}, Case{5, 1000, 100},
                                         Case{7, 4099, 1000}, Case{7, 20000, 1000},
                                         Case{7, 8192, 360}, Case{10, 5000, 250},
                                         Case{12, 2000, 97}, Case{7, 1, 1}, Case{7, 17, 0}));

TEST(Stc, ChangesPerBitAtAPlainRateStayLow) {
    // Equal costs at 1 bit in 20 elements: a height-7 code needs about 0.13 changes a bit.
    const std::size_t n = 200000, m = 10000;
    std::mt19937 random(7);
    std::vector<std::uint8_t> cover(n), message(m), flips(n);
    for (auto& e : cover) e = stc::CoverByte(static_cast<int>(random() & 1u), 60);
    for (auto& bit : message) bit = random() & 1u;
    ASSERT_TRUE(stc::Embed(cover, message, 7, flips));
    const double perBit = static_cast<double>(std::count(flips.begin(), flips.end(), 1)) / m;
    EXPECT_LT(perBit, 0.16);
    EXPECT_GT(perBit, 0.10);  // the bound for this rate is 0.114
}

TEST(Stc, ColumnsHaveTheirEndBitsSet) {
    for (int h = stc::kMinHeight; h <= stc::kMaxHeight; ++h) {
        for (std::size_t j = 0; j < 40; ++j) {
            const std::uint32_t column = stc::HhatColumn(h, 40, j);
            EXPECT_EQ(column & 1u, 1u);
            EXPECT_EQ(column >> (h - 1), 1u);
        }
    }
}

TEST(Stc, CostLevelsAreMonotonic) {
    EXPECT_EQ(stc::CostLevel(0.0f), 0);
    EXPECT_EQ(stc::CostLevel(1.0f), 60);
    EXPECT_EQ(stc::CostLevel(2.0f), 66);
    EXPECT_EQ(stc::CostLevel(1e30f), stc::kTopLevel);
    EXPECT_EQ(stc::CostLevel(std::numeric_limits<float>::infinity()), stc::kWetLevel);
    for (int level = 1; level <= stc::kTopLevel; ++level) {
        EXPECT_LT(stc::LevelCost(static_cast<std::uint8_t>(level - 1)),
                  stc::LevelCost(static_cast<std::uint8_t>(level)));
    }
}

TEST(Permutation, IsABijectionForEverySize) {
    std::array<std::uint8_t, 32> key{};
    key[0] = 42;
    for (std::uint64_t n : {1u, 2u, 3u, 5u, 64u, 1000u, 4097u, 65536u}) {
        const Permutation order(key, n);
        std::vector<char> seen(n, 0);
        std::vector<std::uint32_t> many(n);
        order.Fill(0, many);
        std::vector<std::uint32_t> back = many;
        order.Positions(back);
        for (std::uint64_t i = 0; i < n; ++i) {
            const std::uint64_t j = order(i);
            ASSERT_LT(j, n);
            ASSERT_EQ(many[i], j);
            ASSERT_EQ(back[i], i);
            EXPECT_EQ(seen[j], 0) << "n " << n << " at " << i;
            seen[j] = 1;
        }
    }
}

// The order as docs/stealth-layout.md states it, one multiplication-mixed round at a time, and its
// inverse, without any table: what Permutation must compute for every size.
class LayoutOrder {
  public:
    LayoutOrder(const std::array<std::uint8_t, 32>& key, std::uint64_t n, std::uint64_t stream = 0)
        : n_(n) {
        const int bits = n <= 1 ? 1 : static_cast<int>(std::bit_width(n - 1));
        leftBits_ = bits / 2;
        rightBits_ = bits - leftBits_;
        // Stream 0: the original ChaCha20 with nonce 0, whose first block the IETF one shares.
        std::array<std::uint8_t, 32> words{};
        if (stream == 0) {
            const std::array<std::uint8_t, crypto_stream_chacha20_NONCEBYTES> nonce{};
            crypto_stream_chacha20(words.data(), words.size(), nonce.data(), key.data());
        } else {
            std::array<std::uint8_t, crypto_stream_chacha20_ietf_NONCEBYTES> nonce{};
            for (std::size_t b = 0; b < 8; ++b) nonce[b] = static_cast<std::uint8_t>(stream >> (8 * b));
            crypto_stream_chacha20_ietf(words.data(), words.size(), nonce.data(), key.data());
        }
        for (std::size_t r = 0; r < 4; ++r) {
            for (std::size_t b = 0; b < 8; ++b) {
                keys_[r] |= std::uint64_t{words[8 * r + b]} << (8 * b);
            }
        }
    }
    std::uint64_t Forward(std::uint64_t i) const {
        do {
            std::uint64_t left = i >> rightBits_, right = i & Mask(rightBits_);
            int l = leftBits_, r = rightBits_;
            for (const std::uint64_t k : keys_) {
                const std::uint64_t mixed = left ^ (Mix(right ^ k) & Mask(l));
                left = right;
                right = mixed;
                std::swap(l, r);
            }
            i = left << r | right;
        } while (i >= n_);
        return i;
    }
    std::uint64_t Backward(std::uint64_t j) const {
        do {
            // After four rounds the halves have their first sizes again; undo the rounds last
            // first: (L, R) came from (R xor F(L), L).
            std::uint64_t left = j >> rightBits_, right = j & Mask(rightBits_);
            int l = leftBits_, r = rightBits_;
            for (std::size_t round = 4; round-- > 0;) {
                const std::uint64_t before = right ^ (Mix(left ^ keys_[round]) & Mask(r));
                right = left;
                left = before;
                std::swap(l, r);
            }
            j = left << r | right;
        } while (j >= n_);
        return j;
    }

  private:
    static std::uint64_t Mix(std::uint64_t z) {
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    static std::uint64_t Mask(int bits) { return bits == 0 ? 0 : ~std::uint64_t{0} >> (64 - bits); }
    std::uint64_t n_;
    int leftBits_ = 0, rightBits_ = 0;
    std::array<std::uint64_t, 4> keys_{};
};

// Up to the largest domain, without allocating one: a stretch of positions one at a time and
// many at once, against the layout's rounds, each undone by the inverse rounds.
TEST(Permutation, FollowsTheLayoutUpToTheLargestDomain) {
    ASSERT_GE(sodium_init(), 0);
    std::array<std::uint8_t, 32> key{};
    key[3] = 77;
    struct Domain {
        std::uint64_t n, stream;
    };
    for (const auto [n, stream] :
         {Domain{2, 0}, Domain{27392, 0}, Domain{27392, 1}, Domain{27392, 0x0102030405060708},
          Domain{(std::uint64_t{1} << 31) - 1, 0}, Domain{(std::uint64_t{1} << 31) + 3, 3},
          Domain{Permutation::kLargest - 12345, 0}, Domain{Permutation::kLargest, 2}}) {
        const Permutation order(key, n, stream);
        const LayoutOrder layout(key, n, stream);
        const std::uint64_t first = n / 3;
        std::vector<std::uint32_t> many(std::min<std::uint64_t>(n - first, 5000));
        order.Fill(first, many);
        std::vector<std::uint32_t> back = many;
        order.Positions(back);
        for (std::uint64_t k = 0; k < many.size(); ++k) {
            ASSERT_EQ(back[k], first + k);
            const std::uint64_t j = layout.Forward(first + k);
            ASSERT_LT(j, n);
            ASSERT_EQ(many[k], j) << "n " << n << " at " << first + k;
            ASSERT_EQ(order(first + k), j);
            ASSERT_EQ(layout.Backward(j), first + k);
        }
    }
    EXPECT_THROW(Permutation(key, Permutation::kLargest + 1), std::length_error);
}

TEST(Permutation, DependsOnTheKeyAndTheStream) {
    std::array<std::uint8_t, 32> a{}, b{};
    b[31] = 1;
    const Permutation first(a, 100000), second(b, 100000), third(a, 100000, 1);
    int same = 0, sameStream = 0;
    for (std::uint64_t i = 0; i < 1000; ++i) {
        same += first(i) == second(i) ? 1 : 0;
        sameStream += first(i) == third(i) ? 1 : 0;
    }
    EXPECT_LT(same, 5);
    EXPECT_LT(sameStream, 5);
}

TEST(Core, HeaderAndBodyRoundTripOverBlocks) {
    // More than one block in a pass, so that block boundaries are crossed, in one pass, in two
    // and in three, the first of which is too small for a single bit; bodies that take half the positions (read forward) and 70 % (read in cover order,
    // the positions past the body's skipped); one element in 97 wet, of either parity, never
    // to be reported changed.
    const std::uint64_t n = kHeaderElements + 4 * kBlockElements + 12345;
    std::mt19937 random(3);
    std::vector<std::uint8_t> cover(n);
    for (std::uint64_t i = 0; i < n; ++i) {
        const auto level = i % 97 == 5 ? stc::kWetLevel : static_cast<std::uint8_t>(random() % 100);
        cover[i] = stc::CoverByte(static_cast<int>(random() & 1u), level);
    }
    std::array<std::uint8_t, 32> key{};
    key[5] = 9;
    std::vector<std::uint8_t> header(kHeaderBits / 8);
    for (auto& byte : header) byte = static_cast<std::uint8_t>(random());
    for (const double rate : {0.05, 0.07}) {
        std::vector<std::uint8_t> body(BodyCapacityBits(n, rate) / 8);
        for (auto& byte : body) byte = static_cast<std::uint8_t>(random());
        for (const std::vector<std::uint64_t>& starts :
             {OnePass(n), std::vector<std::uint64_t>{0, n / 3, n},
              std::vector<std::uint64_t>{0, 5, n / 2, n}}) {
            SCOPED_TRACE(testing::Message() << rate << " " << starts.size() - 1);
            std::vector<std::uint8_t> used = cover;
            const BitSet changes = Embed(used, starts, key, header, body, {}, {}, 2);
            ASSERT_FALSE(changes.empty());
            BitSet parity((n + 63) / 64);
            std::uint64_t changed = 0;
            for (std::uint64_t i = 0; i < n; ++i) {
                const bool flip = TestBit(changes, i);
                changed += flip ? 1 : 0;
                ASSERT_FALSE(flip && cover[i] >> 1 == stc::kWetLevel) << i;
                if (((cover[i] & 1u) != 0) != flip) SetBit(parity, i);
            }
            EXPECT_EQ(FromBits(ExtractHeader(parity, HeaderOrder(key, n))), header);
            EXPECT_EQ(FromBits(ExtractBody(parity, starts, key, body.size() * 8, 2)), body);
            EXPECT_LT(static_cast<double>(changed) /
                          static_cast<double>(8 * (body.size() + header.size())),
                      0.35);
        }
    }
}

}  // namespace
}  // namespace pixelhort::stealth
