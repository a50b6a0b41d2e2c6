// Loading and saving a 48-megapixel 24-bit BMP file, against reading and writing the same
// bytes with plain POSIX file I/O. Compare the medians of the repetitions:
//   pixelhort_bench --benchmark_filter=Bmp --benchmark_repetitions=10
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>

#include "image/bmp.h"

namespace pixelhort {
namespace {

constexpr std::int32_t kWidth = 8000;
constexpr std::int32_t kHeight = 6000;

// A folder beside the other temporary files, with the picture saved once.
struct Files {
    std::filesystem::path folder;
    std::filesystem::path picture;
    Bitmap bitmap;

    Files() {
        std::string pattern = (std::filesystem::temp_directory_path() / "bmpbench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        folder = pattern;
        picture = folder / "photo.bmp";
        Bitmap::Make(kWidth, kHeight, PixelFormat::Rgb24(), RowOrder::BottomUp, bitmap);
        std::mt19937 random(3);
        for (std::uint8_t& byte : bitmap.PixelBytes()) byte = static_cast<std::uint8_t>(random());
        SaveBitmapFile(bitmap, picture);
    }
    ~Files() { std::filesystem::remove_all(folder); }
};

Files& Shared() {
    static Files files;
    return files;
}

void SetBytes(benchmark::State& state) {
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(
                                                     std::filesystem::file_size(Shared().picture)));
}

// Reads the whole file with plain read() calls into `buffer`.
void ReadInto(std::uint8_t* buffer, std::size_t size) {
    const int fd = ::open(Shared().picture.c_str(), O_RDONLY | O_CLOEXEC);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, buffer + done, size - done);
        if (n <= 0) std::abort();
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

// The plain way: the file's bytes into a fresh heap buffer.
void BM_BmpPlainRead(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(std::filesystem::file_size(Shared().picture));
    for (auto _ : state) {
        auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(size);
        ReadInto(buffer.get(), size);
        benchmark::DoNotOptimize(buffer.get());
    }
    SetBytes(state);
}
BENCHMARK(BM_BmpPlainRead)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same into memory of the kind a picture's rows live in (huge pages for a photo), cleared
// first as a new picture is: the I/O a load cannot avoid, without the parsing.
void BM_BmpPlainReadPixelMemory(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(std::filesystem::file_size(Shared().picture));
    for (auto _ : state) {
        auto* buffer = static_cast<std::uint8_t*>(AllocatePixelMemory(size));
        std::memset(buffer, 0, size);
        ReadInto(buffer, size);
        benchmark::DoNotOptimize(buffer);
        FreePixelMemory(buffer, size);
    }
    SetBytes(state);
}
BENCHMARK(BM_BmpPlainReadPixelMemory)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BmpLoad(benchmark::State& state) {
    for (auto _ : state) {
        Bitmap b;
        LoadBitmapFile(Shared().picture, b);
        benchmark::DoNotOptimize(b.PixelBytes().data());
    }
    SetBytes(state);
}
BENCHMARK(BM_BmpLoad)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same bytes written to a new file of the same folder.
void BM_BmpPlainWrite(benchmark::State& state) {
    const Files& files = Shared();
    const std::vector<std::uint8_t> bytes = EncodeBmp(files.bitmap);
    const std::filesystem::path target = files.folder / "plain.bmp";
    for (auto _ : state) {
        const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0) std::abort();
            done += static_cast<std::size_t>(n);
        }
        ::close(fd);
    }
    SetBytes(state);
}
BENCHMARK(BM_BmpPlainWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BmpSave(benchmark::State& state) {
    const Files& files = Shared();
    const std::filesystem::path target = files.folder / "saved.bmp";
    for (auto _ : state) SaveBitmapFile(files.bitmap, target);
    SetBytes(state);
}
BENCHMARK(BM_BmpSave)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace pixelhort
