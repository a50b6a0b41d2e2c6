// The stealth core's passes, fill rule and wet elements through a cover of plain numbers cut
// into three passes, whose hook rewrites the costs of a pass from the changes before it.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

#include "stealth/core.h"
#include "stealth/cover.h"
#include "stealth/stc.h"
#include "tests/support/stealth_options.h"

namespace pixelhort::stealth {
namespace {

using test::Bytes;

constexpr std::uint64_t kElements = 70001;
const std::vector<std::uint64_t> kStarts = {0, 20000, 45000, kElements};

// Values 1 to 254 (a step either way is allowed), random costs. Before pass k > 0, element i of
// the pass becomes cheap where element i of the cover (pass 0) has changed and dear elsewhere.
class NumberCover final : public Cover {
  public:
    explicit NumberCover(unsigned seed) : values_(kElements), levels_(kElements) {
        std::mt19937 random(seed);
        for (std::uint64_t u = 0; u < kElements; ++u) {
            values_[u] = static_cast<std::uint8_t>(1 + random() % 254);
            levels_[u] = static_cast<std::uint8_t>(40 + random() % 40);
        }
    }

    std::uint64_t Size() const override { return kElements; }
    std::array<std::uint8_t, kPictureSaltBytes> Salt() const override { return {7}; }
    std::vector<std::uint8_t> CoverBytes() const override {
        std::vector<std::uint8_t> bytes(kElements);
        for (std::uint64_t u = 0; u < kElements; ++u) {
            bytes[u] = stc::CoverByte(values_[u] & 1, levels_[u]);
        }
        return bytes;
    }
    BitSet Parities() const override {
        BitSet parity((kElements + 63) / 64);
        for (std::uint64_t u = 0; u < kElements; ++u) {
            if ((values_[u] & 1) != 0) SetBit(parity, u);
        }
        return parity;
    }
    std::vector<std::uint64_t> PassStarts() const override { return kStarts; }
    void BeforePass(std::size_t pass, const BitSet& changedSoFar,
                    std::span<std::uint8_t> coverBytes) override {
        calls.emplace_back(pass, changedSoFar);
        if (pass == 0) return;
        // Every byte, the header's elements too: the core makes those wet again.
        for (std::size_t i = 0; i < coverBytes.size(); ++i) {
            const std::uint8_t level = TestBit(changedSoFar, i) ? 0 : 100;
            coverBytes[i] = static_cast<std::uint8_t>((coverBytes[i] & 1) | level << 1);
        }
    }
    std::uint64_t Apply(const BitSet& changes, std::span<const std::uint8_t> directions) override {
        applied = changes;
        std::uint64_t changed = 0;
        for (std::uint64_t u = 0; u < kElements; ++u) {
            if (!TestBit(changes, u)) continue;
            values_[u] = static_cast<std::uint8_t>((directions[u / 8] >> (u % 8) & 1) != 0
                                                       ? values_[u] + 1
                                                       : values_[u] - 1);
            ++changed;
        }
        return changed;
    }

    // Flips the parity of element u by a step.
    void Step(std::uint64_t u) { values_[u] = static_cast<std::uint8_t>(values_[u] ^ 1); }
    const std::vector<std::uint8_t>& Values() const { return values_; }

    std::vector<std::pair<std::size_t, BitSet>> calls;
    BitSet applied;

  private:
    std::vector<std::uint8_t> values_;
    std::vector<std::uint8_t> levels_;
};

Keys KeysOf(std::uint8_t seed) {
    Keys keys;
    for (std::size_t i = 0; i < keys.order.size(); ++i) {
        keys.order[i] = static_cast<std::uint8_t>(seed + i);
        keys.header[i] = static_cast<std::uint8_t>(seed * 3 + i);
        keys.body[i] = static_cast<std::uint8_t>(seed * 5 + i);
        keys.direction[i] = static_cast<std::uint8_t>(seed * 7 + i);
        keys.mask[i] = static_cast<std::uint8_t>(seed * 11 + i);
    }
    return keys;
}

Options Under(std::uint8_t seed) {
    Options options = test::CheapStealth(kHighestRate);
    options.threads = 2;
    options.keys = [seed](const auto&) { return KeysOf(seed); };
    options.nonce.emplace();
    options.sealSalt.emplace();
    options.sealHeader.emplace();
    return options;
}

std::vector<std::uint8_t> FileOf(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> data(size);
    for (auto& b : data) b = static_cast<std::uint8_t>(random());
    return data;
}

std::vector<std::uint32_t> HeaderElements(std::uint8_t seed) {
    std::vector<std::uint32_t> header(kHeaderElements);
    HeaderOrder(KeysOf(seed).order, kElements).Fill(0, header);
    return header;
}

// The restore of `cover` under keys `seed`: Done with `data`, or the outcome.
void ExpectRestores(const NumberCover& cover, std::uint8_t seed,
                    const std::vector<std::uint8_t>& data) {
    const RestoreResult restored = RestoreFromCover(cover, Bytes("pw"), Under(seed));
    ASSERT_EQ(restored.outcome, RoadOutcome::Done);
    EXPECT_EQ(restored.name, "f");
    EXPECT_EQ(restored.data, data);
}

TEST(CorePasses, RoundTripWithAHookThatSeesTheChangesBefore) {
    NumberCover cover(1);
    const auto data = FileOf(2500, 2);  // over half the body capacity
    const HideResult hidden = HideInCover(cover, "f", data, Bytes("pw"), Under(1));
    ASSERT_EQ(hidden.outcome, RoadOutcome::Done);
    ExpectRestores(cover, 1, data);

    // Called before each pass, in order, with the header's changes and the earlier passes'. At
    // pass 0 those are all the changes the header's elements ever take: the hook of the later
    // passes made them cheap, and the core made them wet again.
    ASSERT_EQ(cover.calls.size(), 3u);
    const std::vector<std::uint32_t> header = HeaderElements(1);
    std::vector<char> isHeader(kElements, 0);
    for (const std::uint32_t u : header) isHeader[u] = 1;
    for (std::size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(cover.calls[k].first, k);
        const BitSet& seen = cover.calls[k].second;
        ASSERT_EQ(seen.size(), cover.applied.size());
        std::uint64_t count = 0;
        for (std::uint64_t u = 0; u < kElements; ++u) {
            const bool before = u < kStarts[k] || isHeader[u] != 0;
            ASSERT_EQ(TestBit(seen, u), before && TestBit(cover.applied, u)) << u;
            count += TestBit(seen, u) ? 1 : 0;
        }
        EXPECT_GT(count, 0u);
    }
    // Pass 1 follows the hook's costs: its changes fall on the elements the hook made cheap far
    // more often than those are among its elements.
    const BitSet& cheapBefore = cover.calls[1].second;
    const std::uint64_t count = kStarts[2] - kStarts[1];
    std::uint64_t changed = 0, onCheap = 0, cheap = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        cheap += TestBit(cheapBefore, i) ? 1 : 0;
        if (!TestBit(cover.applied, kStarts[1] + i)) continue;
        ++changed;
        onCheap += TestBit(cheapBefore, i) ? 1 : 0;
    }
    ASSERT_GT(changed, 100u);
    const double cheapShare = static_cast<double>(cheap) / static_cast<double>(count);
    EXPECT_GT(static_cast<double>(onCheap) / static_cast<double>(changed), 3 * cheapShare)
        << cheapShare;
}

// The positions a body of `bits` bits takes in each pass, counted apart from the core.
BitSet UsedByTheRule(std::uint8_t seed, std::uint64_t bits) {
    BitSet used((kElements + 63) / 64);
    for (const std::uint32_t u : HeaderElements(seed)) SetBit(used, u);
    for (std::size_t k = 0; k + 1 < kStarts.size(); ++k) {
        const std::uint64_t count = kStarts[k + 1] - kStarts[k];
        const std::uint64_t passBits =
            kStarts[k + 1] * bits / kElements - kStarts[k] * bits / kElements;
        const std::uint64_t extent = std::min<std::uint64_t>(count, passBits * 10);
        const Permutation order(KeysOf(seed).order, count, k + 1);
        for (std::uint64_t i = 0; i < extent; ++i) SetBit(used, kStarts[k] + order(i));
    }
    return used;
}

TEST(CorePasses, AShortBodyTakesOnlyTheFirstPositionsOfEveryPass) {
    NumberCover cover(3);
    const auto data = FileOf(100, 4);
    const HideResult hidden = HideInCover(cover, "f", data, Bytes("pw"), Under(3));
    ASSERT_EQ(hidden.outcome, RoadOutcome::Done);
    const BitSet used = UsedElements(kStarts, KeysOf(3).order, hidden.sealedBytes * 8);
    EXPECT_EQ(used, UsedByTheRule(3, hidden.sealedBytes * 8));
    std::uint64_t unused = 0;
    for (std::uint64_t u = 0; u < kElements; ++u) {
        if (TestBit(used, u)) continue;
        ++unused;
        ASSERT_FALSE(TestBit(cover.applied, u)) << u;
    }
    EXPECT_GT(unused, kElements / 2);
    // The restore reads nothing else: every other element changed, the file still restores.
    for (std::uint64_t u = 0; u < kElements; ++u) {
        if (!TestBit(used, u)) cover.Step(u);
    }
    ExpectRestores(cover, 3, data);
}

// A second body hidden with the first one's elements wet: the first restores as it did alone,
// the second too, and no wet element changes. What a decoy and a main file rest on.
TEST(CorePasses, ABodyReadsTheSameWhetherAnotherWasHiddenBeside) {
    // The decoy's body takes ten positions a bit and the header: a third of the cover.
    const auto first = FileOf(400, 5);
    const auto second = FileOf(100, 6);
    NumberCover alone(7);
    ASSERT_EQ(HideInCover(alone, "f", first, Bytes("pw"), Under(10)).outcome, RoadOutcome::Done);

    NumberCover both(7);
    const HideResult decoy = HideInCover(both, "f", second, Bytes("pw"), Under(20));
    ASSERT_EQ(decoy.outcome, RoadOutcome::Done);
    const BitSet wet = UsedElements(kStarts, KeysOf(20).order, decoy.sealedBytes * 8);
    const HideResult main = HideInCover(both, "f", first, Bytes("pw"), Under(10), wet);
    ASSERT_EQ(main.outcome, RoadOutcome::Done);
    for (std::size_t w = 0; w < wet.size(); ++w) ASSERT_EQ(wet[w] & both.applied[w], 0u) << w;

    ExpectRestores(alone, 10, first);
    ExpectRestores(both, 10, first);
    ExpectRestores(both, 20, second);
    // The main body's changes lie among its own elements, none of the decoy's.
    const BitSet used = UsedElements(kStarts, KeysOf(10).order, main.sealedBytes * 8);
    for (std::size_t w = 0; w < used.size(); ++w) {
        ASSERT_EQ(both.applied[w] & ~used[w], 0u) << w;
    }
}

TEST(CorePasses, WetElementsThatLeaveNoWayRefuseAndChangeNothing) {
    NumberCover cover(8);
    const std::vector<std::uint8_t> before = cover.Values();
    BitSet wet((kElements + 63) / 64, ~std::uint64_t{0});
    const HideResult hidden = HideInCover(cover, "f", FileOf(100, 9), Bytes("pw"), Under(1), wet);
    EXPECT_EQ(hidden.outcome, RoadOutcome::NoRoom);
    EXPECT_TRUE(hidden.blocked);
    EXPECT_EQ(cover.Values(), before);
    EXPECT_TRUE(cover.applied.empty());
}

TEST(CorePasses, StartsThatCutNoPassesAreRefused) {
    std::vector<std::uint8_t> bytes(kElements, stc::CoverByte(0, 10));
    const std::vector<std::uint8_t> header(kHeaderBits / 8), body(100);
    const BitSet parity((kElements + 63) / 64);
    const Keys keys = KeysOf(1);
    for (const std::vector<std::uint64_t>& starts :
         {std::vector<std::uint64_t>{}, std::vector<std::uint64_t>{kElements},
          std::vector<std::uint64_t>{1, kElements}, std::vector<std::uint64_t>{0, 9, 9, kElements},
          std::vector<std::uint64_t>{0, 50000, 40000, kElements}}) {
        SCOPED_TRACE(starts.size());
        EXPECT_FALSE(ValidPassStarts(starts));
        EXPECT_THROW(Embed(bytes, starts, keys.order, header, body), std::invalid_argument);
        EXPECT_THROW(ExtractBody(parity, starts, keys.order, 800), std::invalid_argument);
    }
    // Starts of another cover, and a wet set of another size.
    EXPECT_THROW(Embed(bytes, std::vector<std::uint64_t>{0, kElements - 1}, keys.order, header, body),
                 std::invalid_argument);
    EXPECT_THROW(Embed(bytes, kStarts, keys.order, header, body, BitSet(3)), std::invalid_argument);
    EXPECT_TRUE(ValidPassStarts(kStarts));
}

}  // namespace
}  // namespace pixelhort::stealth
