#include "stealth/hill.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace pixelhort::stealth {
namespace {

constexpr int kHalo = 1 + 1 + 7;  // the high-pass, the 3x3 and the 15x15 filter
constexpr std::int32_t kStripRows = 64;
constexpr std::size_t kWide = 15;  // the second average's side
// Keeps perfectly flat areas finite; the costs are scaled so that textured samples sit near 1.
constexpr float kFloor = 0.01f;
constexpr float kScale = 16.0f;

std::int32_t Mirror(std::int64_t i, std::int32_t size) {
    if (size == 1) return 0;
    const std::int64_t period = 2 * static_cast<std::int64_t>(size) - 2;
    i %= period;
    if (i < 0) i += period;
    return static_cast<std::int32_t>(i < size ? i : period - i);
}

// Rows of `width` values.
template <typename T>
struct Grid {
    std::size_t width = 0;
    std::vector<T> v;
    void Resize(std::size_t w, std::size_t rows) {
        width = w;
        v.resize(w * rows);
    }
    T* Row(std::size_t r) { return v.data() + r * width; }
};

// The running means of `count` rows at once, each its own chain of additions: out[x] is the
// mean of in[x .. x + kWide) as a running sum gives it (add the value entering, take away the
// one leaving), so that every cost is exactly what one row after the other would give.
template <std::size_t Count>
void RunningMeans(const float* const* in, float* const* out, std::size_t width) {
    constexpr float kMeanScale = 1.0f / static_cast<float>(kWide * kWide);
    float sum[Count] = {};
    for (std::size_t x = 0; x + 1 < kWide; ++x) {
        for (std::size_t r = 0; r < Count; ++r) sum[r] += in[r][x];
    }
    for (std::size_t x = 0; x < width; ++x) {
        for (std::size_t r = 0; r < Count; ++r) {
            sum[r] += in[r][x + kWide - 1];
            out[r][x] = sum[r] * kMeanScale;
            sum[r] -= in[r][x];
        }
    }
}

// One strip's buffers, kept from strip to strip.
struct Strip {
    std::vector<std::int16_t> samples;
    Grid<std::int16_t> across;    // second differences along rows
    Grid<std::int16_t> residual;  // |KB * X|
    Grid<float> inverse;          // the inverted 3x3 means
    Grid<float> columns;          // sums of kWide rows of `inverse`
    Grid<float> costs;

    // Rows [top, top + rows) of `plane`; `column` maps the widened row to the plane's columns.
    void Compute(const SamplePlane& plane, std::span<const std::int32_t> column, std::int32_t top,
                 std::int32_t rows) {
        const std::size_t wide = column.size();
        const std::size_t inRows = static_cast<std::size_t>(rows) + 2 * kHalo;
        // The residual, its 3x3 sums and their inverses are exact in whole numbers; only the
        // last average rounds, and it adds in the same order as ever.
        samples.resize(wide);
        across.Resize(wide - 2, inRows);
        for (std::size_t r = 0; r < inRows; ++r) {
            const std::uint8_t* src = plane.row(
                Mirror(static_cast<std::int64_t>(top) + static_cast<std::int64_t>(r) - kHalo,
                       plane.height));
            for (std::size_t x = 0; x < wide; ++x) {
                samples[x] = src[static_cast<std::size_t>(column[x]) * plane.step];
            }
            std::int16_t* a = across.Row(r);
            for (std::size_t x = 0; x + 2 < wide; ++x) {
                a[x] = static_cast<std::int16_t>(2 * samples[x + 1] - samples[x] - samples[x + 2]);
            }
        }
        residual.Resize(wide - 2, inRows - 2);
        for (std::size_t r = 0; r + 2 < inRows; ++r) {
            const std::int16_t* a = across.Row(r);
            const std::int16_t* b = across.Row(r + 1);
            const std::int16_t* c = across.Row(r + 2);
            std::int16_t* o = residual.Row(r);
            for (std::size_t x = 0; x < residual.width; ++x) {
                o[x] = static_cast<std::int16_t>(std::abs(2 * b[x] - a[x] - c[x]));
            }
        }
        const std::size_t innerRows = inRows - 4;
        inverse.Resize(wide - 4, innerRows);
        constexpr float kNinth = 1.0f / 9.0f;
        for (std::size_t r = 0; r < innerRows; ++r) {
            const std::int16_t* a = residual.Row(r);
            const std::int16_t* b = residual.Row(r + 1);
            const std::int16_t* c = residual.Row(r + 2);
            float* o = inverse.Row(r);
            for (std::size_t x = 0; x < inverse.width; ++x) {
                const int sum = a[x] + a[x + 1] + a[x + 2] + b[x] + b[x + 1] + b[x + 2] + c[x] +
                                c[x + 1] + c[x + 2];
                // Two statements, so that no compiler fuses them into one rounding.
                const float spread = static_cast<float>(sum) * kNinth;
                o[x] = kScale / (spread + kFloor);
            }
        }
        const auto outRows = static_cast<std::size_t>(rows);
        columns.Resize(inverse.width, outRows);
        for (std::size_t r = 0; r < outRows; ++r) {
            float* t = columns.Row(r);
            std::copy_n(inverse.Row(r), inverse.width, t);
            for (std::size_t d = 1; d < kWide; ++d) {
                const float* s = inverse.Row(r + d);
                for (std::size_t x = 0; x < inverse.width; ++x) t[x] += s[x];
            }
        }
        const auto width = static_cast<std::size_t>(plane.width);
        costs.Resize(width, outRows);
        std::size_t r = 0;
        constexpr std::size_t kTogether = 8;
        for (; r + kTogether <= outRows; r += kTogether) {
            const float* in[kTogether];
            float* out[kTogether];
            for (std::size_t k = 0; k < kTogether; ++k) {
                in[k] = columns.Row(r + k);
                out[k] = costs.Row(r + k);
            }
            RunningMeans<kTogether>(in, out, width);
        }
        for (; r < outRows; ++r) {
            const float* in[1] = {columns.Row(r)};
            float* out[1] = {costs.Row(r)};
            RunningMeans<1>(in, out, width);
        }
    }
};

}  // namespace

void HillCosts(std::span<const SamplePlane> planes, unsigned threads,
               const std::function<void(std::size_t, std::int32_t, std::span<const float>)>& out) {
    // Every strip of every plane is a task of its own.
    struct Task {
        std::size_t plane;
        std::int32_t top;
    };
    std::vector<Task> tasks;
    std::vector<std::vector<std::int32_t>> columns(planes.size());
    for (std::size_t p = 0; p < planes.size(); ++p) {
        const std::int32_t width = planes[p].width;
        const std::size_t wide = static_cast<std::size_t>(width) + 2 * kHalo;
        columns[p].resize(wide);
        for (std::size_t x = 0; x < wide; ++x) {
            columns[p][x] = Mirror(static_cast<std::int64_t>(x) - kHalo, width);
        }
        if (width <= 0) continue;
        for (std::int32_t top = 0; top < planes[p].height; top += kStripRows) {
            tasks.push_back({p, top});
        }
    }
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::exception_ptr failure;
    std::mutex lock;
    auto work = [&] {
        try {
            Strip strip;
            for (std::size_t t = next++; t < tasks.size() && !failed; t = next++) {
                const SamplePlane& plane = planes[tasks[t].plane];
                const std::int32_t top = tasks[t].top;
                const std::int32_t rows = std::min(kStripRows, plane.height - top);
                strip.Compute(plane, columns[tasks[t].plane], top, rows);
                for (std::int32_t r = 0; r < rows; ++r) {
                    out(tasks[t].plane, top + r,
                        std::span<const float>(strip.costs.Row(static_cast<std::size_t>(r)),
                                               static_cast<std::size_t>(plane.width)));
                }
            }
        } catch (...) {
            const std::lock_guard guard(lock);
            if (!failure) failure = std::current_exception();
            failed = true;
        }
    };
    std::vector<std::thread> helpers;
    for (unsigned t = 1; t < std::max(1u, threads) && t < tasks.size(); ++t) {
        helpers.emplace_back(work);
    }
    work();
    for (auto& helper : helpers) helper.join();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace pixelhort::stealth
