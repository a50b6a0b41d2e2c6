#include "engine/bitstream.h"

#include <array>
#include <cstring>

#include "engine/simd.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace pixelhort {
namespace {

constexpr std::uint32_t kA = Generator::kMultiplier;

struct Affine {
    std::uint32_t mul;
    std::uint32_t add;
};

// s -> mul * s + add after `steps` steps.
constexpr Affine Jump(std::uint64_t steps) {
    Affine result{1, 0};
    Affine power{kA, 1};
    while (steps != 0) {
        if (steps & 1) result = {result.mul * power.mul, result.add * power.mul + power.add};
        power = {power.mul * power.mul, power.add * power.mul + power.add};
        steps >>= 1;
    }
    return result;
}

constexpr int kLanes = 64;  // draws per round
constexpr Affine kRound = Jump(kLanes);

// The states of the next kLanes draws, in order.
std::array<std::uint32_t, kLanes> FirstLanes(std::uint32_t state) {
    std::array<std::uint32_t, kLanes> lanes{};
    for (std::uint32_t& lane : lanes) {
        state = state * kA + 1u;
        lane = state;
    }
    return lanes;
}

// Portable rounds: 64 draws a round from 64 independent lanes.
void DrawRoundsScalar(std::array<std::uint32_t, kLanes>& lanes, std::size_t rounds,
                      std::uint64_t* out) {
    for (std::size_t r = 0; r < rounds; ++r) {
        std::uint64_t bits = 0;
        for (int i = 0; i < kLanes; ++i) {
            bits |= std::uint64_t{lanes[static_cast<std::size_t>(i)] >> 31} << i;
            lanes[static_cast<std::size_t>(i)] =
                lanes[static_cast<std::size_t>(i)] * kRound.mul + kRound.add;
        }
        out[r] = bits;
    }
}

#if defined(__x86_64__)
// AVX2 rounds: eight vectors of eight lanes; the sign bits are the draws.
__attribute__((target("avx2"))) void DrawRoundsAvx2(std::array<std::uint32_t, kLanes>& lanes,
                                                    std::size_t rounds, std::uint64_t* out) {
    __m256i v[8];
    for (int q = 0; q < 8; ++q) {
        v[q] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes.data() + 8 * q));
    }
    const __m256i mul = _mm256_set1_epi32(static_cast<int>(kRound.mul));
    const __m256i add = _mm256_set1_epi32(static_cast<int>(kRound.add));
    for (std::size_t r = 0; r < rounds; ++r) {
        std::uint64_t bits = 0;
        for (int q = 0; q < 8; ++q) {
            const auto mask =
                static_cast<std::uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(v[q])));
            bits |= std::uint64_t{mask} << (8 * q);
            v[q] = _mm256_add_epi32(_mm256_mullo_epi32(v[q], mul), add);
        }
        out[r] = bits;
    }
    for (int q = 0; q < 8; ++q) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes.data() + 8 * q), v[q]);
    }
}

constexpr int kWideLanes = 128;  // draws per round of the AVX-512 path
constexpr Affine kWideRound = Jump(kWideLanes);

// AVX-512 rounds: eight vectors of sixteen lanes, 128 draws a round. The multiplies bound the
// speed, so eight independent vectors keep the multiplier busy.
__attribute__((target("avx512f,avx512dq"))) void DrawRoundsAvx512(std::uint32_t state,
                                                                  std::size_t rounds,
                                                                  std::uint64_t* out) {
    alignas(64) std::array<std::uint32_t, kWideLanes> lanes{};
    for (std::uint32_t& lane : lanes) {
        state = state * kA + 1u;
        lane = state;
    }
    __m512i v[8];
    for (int q = 0; q < 8; ++q) v[q] = _mm512_load_si512(lanes.data() + 16 * q);
    const __m512i mul = _mm512_set1_epi32(static_cast<int>(kWideRound.mul));
    const __m512i add = _mm512_set1_epi32(static_cast<int>(kWideRound.add));
    for (std::size_t r = 0; r < rounds; ++r) {
        for (int half = 0; half < 2; ++half) {
            std::uint64_t bits = 0;
            for (int q = 0; q < 4; ++q) {
                __m512i& lane = v[4 * half + q];
                bits |= std::uint64_t{_mm512_movepi32_mask(lane)} << (16 * q);
                lane = _mm512_add_epi32(_mm512_mullo_epi32(lane, mul), add);
            }
            out[2 * r + static_cast<std::size_t>(half)] = bits;
        }
    }
}
#endif

}  // namespace

std::uint32_t JumpAhead(std::uint32_t state, std::uint64_t steps) {
    const Affine jump = Jump(steps);
    return state * jump.mul + jump.add;
}

void DrawBits(Generator& generator, std::size_t count, std::uint64_t* out) {
#if defined(__x86_64__)
    if (count >= kWideLanes && ActiveSimdPath() >= SimdPath::Avx512) {
        const std::size_t wide = count / kWideLanes;
        DrawRoundsAvx512(generator.KeySeed, wide, out);
        generator.KeySeed = JumpAhead(generator.KeySeed, wide * kWideLanes);
        count -= wide * kWideLanes;
        out += 2 * wide;
    }
#endif
    const std::size_t rounds = count / kLanes;
    const std::size_t rest = count % kLanes;
    if (rounds > 0) {
        std::array<std::uint32_t, kLanes> lanes = FirstLanes(generator.KeySeed);
#if defined(__x86_64__)
        if (ActiveSimdPath() >= SimdPath::Avx2) {
            DrawRoundsAvx2(lanes, rounds, out);
        } else {
            DrawRoundsScalar(lanes, rounds, out);
        }
#else
        DrawRoundsScalar(lanes, rounds, out);
#endif
        generator.KeySeed = JumpAhead(generator.KeySeed, rounds * kLanes);
    }
    if (rest > 0) {
        std::uint64_t bits = 0;
        for (std::size_t i = 0; i < rest; ++i) {
            bits |= std::uint64_t(static_cast<unsigned>(generator.NextRandomBit())) << i;
        }
        out[rounds] = bits;
    }
}

}  // namespace pixelhort
