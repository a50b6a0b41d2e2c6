// Embedding and extraction in a 48-megapixel 24-bit picture, against memcpy of the same pixel
// buffer, on each vector path the processor has. Throughput is bytes of pixel rows per second.
#include <benchmark/benchmark.h>

#include <cstring>
#include <optional>
#include <random>

#include "engine/bitstream.h"
#include "engine/payload.h"
#include "engine/simd.h"
#include "engine/walk.h"

namespace pixelhort {
namespace {

constexpr std::int32_t kWidth = 8000;
constexpr std::int32_t kHeight = 6000;

const Bitmap& Photo() {
    static const Bitmap photo = [] {
        Bitmap b;
        Bitmap::Make(kWidth, kHeight, PixelFormat::Rgb24(), RowOrder::BottomUp, b);
        std::mt19937 random(3);
        for (std::uint8_t& byte : b.PixelBytes()) byte = static_cast<std::uint8_t>(random());
        return b;
    }();
    return photo;
}

std::vector<std::uint8_t> Payload(std::size_t bytes) {
    std::vector<std::uint8_t> data(bytes, 0x5A);
    return BuildPayload(static_cast<std::uint32_t>(bytes), "file.bin", data);
}

// Holds the walk to the path of argument `index` (0 portable, 1 AVX2, 2 AVX-512); false, with
// the benchmark skipped, when the processor lacks it.
bool UsePath(benchmark::State& state, int index, std::optional<SimdLimit>& limit) {
    const auto path = static_cast<SimdPath>(state.range(index));
    if (path > MachineSimdPath()) {
        state.SkipWithError("the processor lacks this path");
        return false;
    }
    limit.emplace(path);
    state.SetLabel(SimdPathName(path));
    return true;
}

void SetBytes(benchmark::State& state, const Bitmap& picture) {
    state.SetBytesProcessed(state.iterations() *
                            static_cast<std::int64_t>(picture.PixelBytes().size()));
}

void BM_Memcpy(benchmark::State& state) {
    const Bitmap& photo = Photo();
    std::vector<std::uint8_t> copy(photo.PixelBytes().size());
    for (auto _ : state) {
        std::memcpy(copy.data(), photo.PixelBytes().data(), copy.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    SetBytes(state, photo);
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();

// The draws alone: three per pixel of the picture.
void BM_DrawBits(benchmark::State& state) {
    std::optional<SimdLimit> limit;
    if (!UsePath(state, 0, limit)) return;
    const Bitmap& photo = Photo();
    std::vector<std::uint64_t> words(3 * kWidth / 64 + 2);
    for (auto _ : state) {
        Generator generator(0x1234'5678u);
        for (std::int32_t y = 0; y < kHeight; ++y) {
            DrawBits(generator, 3 * kWidth, words.data());
            benchmark::DoNotOptimize(words.data());
        }
    }
    SetBytes(state, photo);
}
BENCHMARK(BM_DrawBits)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Embed(benchmark::State& state) {
    std::optional<SimdLimit> limit;
    if (!UsePath(state, 1, limit)) return;
    Bitmap picture = Photo();
    const auto payload = Payload(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        Generator generator(0x1234'5678u);
        EmbedPayload(picture, {1234, 567}, generator, payload);
        benchmark::ClobberMemory();
    }
    SetBytes(state, picture);
}
BENCHMARK(BM_Embed)
    ->ArgsProduct({{1 << 20}, {2, 1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_Extract(benchmark::State& state) {
    std::optional<SimdLimit> limit;
    if (!UsePath(state, 1, limit)) return;
    Bitmap picture = Photo();
    Generator seed(0x1234'5678u);
    EmbedPayload(picture, {1234, 567}, seed, Payload(static_cast<std::size_t>(state.range(0))));
    for (auto _ : state) {
        Generator generator(0x1234'5678u);
        const ExtractResult result = ExtractPayload(picture, {1234, 567}, generator);
        benchmark::DoNotOptimize(result.data.data());
        if (!result.found) state.SkipWithError("payload not found");
    }
    SetBytes(state, picture);
}
// The largest payload the picture holds: extraction reads every pixel.
BENCHMARK(BM_Extract)
    ->ArgsProduct({{kWidth * kHeight * 3 / 8 - 6 - 8}, {2, 1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace pixelhort
