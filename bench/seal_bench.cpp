// What one password guess costs, sealed and plain, and what sealing a 100 MB file costs.
//
// BM_SealGuess: one wrong password against a seal of the default cost (key derivation and the
// first chunk's check); its memory is measured in a child process that makes one guess
// (counter guess_MiB: the child's peak resident memory less that of a child that does not).
// BM_PlainGuess: one wrong password against the stored format alone, as someone who tries
// passwords does it: key pixel, seed, the 14 pixels of the header, the header check.
// BM_SealPrepare, BM_SealCipher, BM_SealWhole: a 100 MB file through zstd, through the cipher
// (with the least key cost), and the whole seal at the default cost.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <string>

#include "engine/key.h"
#include "engine/payload.h"
#include "image/bitmap.h"
#include "seal/seal.h"

namespace pixelhort {
namespace {

constexpr std::size_t kFileBytes = 100'000'000;

std::vector<std::uint8_t> Bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

// Incompressible bytes, as in a photo, a video or an archive.
const std::vector<std::uint8_t>& Noise() {
    static const std::vector<std::uint8_t> noise = [] {
        std::vector<std::uint8_t> bytes(kFileBytes);
        std::mt19937_64 random(11);
        for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
            const std::uint64_t word = random();
            for (int k = 0; k < 8; ++k) bytes[i + k] = static_cast<std::uint8_t>(word >> (8 * k));
        }
        return bytes;
    }();
    return noise;
}

// Text-like bytes: words drawn at random from a small vocabulary, which zstd shrinks about
// three to four times, as it does office documents and source code.
const std::vector<std::uint8_t>& Words() {
    static const std::vector<std::uint8_t> words = [] {
        const char* vocabulary[] = {"Bild ",   "Datei ",   "Passwort ", "versteckt ", "und ",
                                    "die ",    "der ",     "pixel ",    "row ",       "seal ",
                                    "42, ",    "\n",       "capacity ", "header ",    "chunk ",
                                    "stream ", "restore ", "the ",      "of ",        "zstd "};
        std::vector<std::uint8_t> bytes;
        bytes.reserve(kFileBytes + 16);
        std::mt19937 random(5);
        while (bytes.size() < kFileBytes) {
            const std::string_view w = vocabulary[random() % std::size(vocabulary)];
            bytes.insert(bytes.end(), w.begin(), w.end());
        }
        bytes.resize(kFileBytes);
        return bytes;
    }();
    return words;
}

const std::vector<std::uint8_t>& SmallSeal() {
    static const std::vector<std::uint8_t> sealed =
        seal::Seal(seal::Prepare("letter.odt", Bytes("Sehr geehrte Damen und Herren")),
                   Bytes("the right password"));
    return sealed;
}

// Peak resident memory (KiB) and CPU seconds of a child that runs `work` once.
std::pair<long, double> ChildCost(void (*work)()) {
    const pid_t child = fork();
    if (child == 0) {
        work();
        _exit(0);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    return {usage.ru_maxrss,
            static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6};
}

void OneGuess() {
    benchmark::DoNotOptimize(seal::Open(seal::kStoredName, SmallSeal(), Bytes("a wrong guess")));
}

void NoGuess() {}

void BM_SealGuess(benchmark::State& state) {
    const std::vector<std::uint8_t> wrong = Bytes("a wrong guess");
    for (auto _ : state) {
        const seal::Opened opened = seal::Open(seal::kStoredName, SmallSeal(), wrong);
        if (!opened.refused) state.SkipWithError("a wrong password opened the seal");
    }
    const auto [guessKiB, guessSeconds] = ChildCost(OneGuess);
    const auto [idleKiB, idleSeconds] = ChildCost(NoGuess);
    state.counters["guess_MiB"] = static_cast<double>(guessKiB - idleKiB) / 1024.0;
    state.counters["guess_cpu_s"] = guessSeconds - idleSeconds;
    state.counters["cost_MiB"] = seal::kDefaultCost.memoryKiB / 1024.0;
    state.counters["cost_passes"] = seal::kDefaultCost.passes;
}
BENCHMARK(BM_SealGuess)->Unit(benchmark::kMillisecond)->Iterations(5);

// A 48-megapixel photo; the guesses read its key pixel and 14 more.
const Bitmap& Photo() {
    static const Bitmap photo = [] {
        Bitmap b;
        Bitmap::Make(8000, 6000, PixelFormat::Rgb24(), RowOrder::BottomUp, b);
        std::mt19937 random(3);
        for (std::uint8_t& byte : b.PixelBytes()) byte = static_cast<std::uint8_t>(random());
        return b;
    }();
    return photo;
}

void BM_PlainGuess(benchmark::State& state) {
    const Bitmap& photo = Photo();
    std::vector<std::uint8_t> guess = Bytes("a wrong guess 000000");
    std::int64_t passes = 0;
    std::uint32_t tried = 0;
    for (auto _ : state) {
        // Another guess each time: the last six characters count up.
        for (std::uint32_t i = 0, n = tried++; i < 6; ++i, n /= 10) {
            guess[guess.size() - 1 - i] = static_cast<std::uint8_t>('0' + n % 10);
        }
        const std::optional<Key> key = DeriveKey(guess, photo);
        if (!key) continue;
        Generator generator(key->KeySeed);
        std::array<std::uint8_t, 6> header{};
        int bit = 0;
        for (std::int32_t x = 0; bit < 40; ++x) {
            const std::int32_t y = 0;
            if (x == key->KeyX && y == key->KeyY) continue;
            const Color c = photo.Pixel(x, y);
            for (const int shift : {0, 8, 16}) {
                const int value = static_cast<int>(c >> shift & 1) ^ generator.NextRandomBit();
                header[static_cast<std::size_t>(bit / 8)] |=
                    static_cast<std::uint8_t>(value << (bit % 8));
                ++bit;
            }
        }
        const auto verdict = CheckPayloadHeader(std::span<const std::uint8_t, 5>(header.data(), 5),
                                                photo.Width(), photo.Height());
        benchmark::DoNotOptimize(verdict);
        passes += verdict ? 1 : 0;
    }
    // Wrong passwords that pass the header check and would restore noise.
    state.counters["false_pass_rate"] =
        static_cast<double>(passes) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PlainGuess)->Unit(benchmark::kMicrosecond);

void BM_SealPrepare(benchmark::State& state) {
    const std::vector<std::uint8_t>& data = state.range(0) == 0 ? Noise() : Words();
    std::size_t plain = 0;
    for (auto _ : state) plain = seal::Prepare("file.bin", data).plain.size();
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(data.size()));
    state.counters["ratio"] = static_cast<double>(plain) / static_cast<double>(data.size());
}
BENCHMARK(BM_SealPrepare)
    ->ArgName("text")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

void BM_SealCipher(benchmark::State& state) {
    const seal::Prepared prepared = seal::Prepare("file.bin", Noise());
    for (auto _ : state) {
        benchmark::DoNotOptimize(seal::Seal(prepared, Bytes("pw"), seal::Cost{1, 8}));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(prepared.plain.size()));
}
BENCHMARK(BM_SealCipher)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_SealWhole(benchmark::State& state) {
    const std::vector<std::uint8_t>& data = state.range(0) == 0 ? Noise() : Words();
    for (auto _ : state) {
        benchmark::DoNotOptimize(seal::Seal(seal::Prepare("file.bin", data), Bytes("pw")));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(data.size()));
}
BENCHMARK(BM_SealWhole)
    ->ArgName("text")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

}  // namespace
}  // namespace pixelhort
