// HILL costs (Li, Wang, Huang and Li, 2014) of planes of 8-bit samples: the residual of the
// 3x3 high-pass filter KB, its magnitude averaged over 3x3, inverted, and averaged over 15x15.
// Textured samples cost little to change, flat ones much. Computed in strips of rows so that
// it needs only a few rows of memory however large the plane; every filter is separable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace pixelhort::stealth {

/// A plane of samples: sample x of row y is row(y)[x * step].
struct SamplePlane {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::size_t step = 1;
    std::function<const std::uint8_t*(std::int32_t)> row;
};

/// Calls `out(p, y, costs)` for every row y of every plane p with the cost of changing each
/// sample of the row by one (positive, finite). Each plane is extended by mirroring at its
/// edges. `threads` strips of rows are worked on at a time: `out` is then called from as many
/// threads at once, once for each row, in no fixed order. The costs do not depend on it.
void HillCosts(std::span<const SamplePlane> planes, unsigned threads,
               const std::function<void(std::size_t, std::int32_t, std::span<const float>)>& out);

}  // namespace pixelhort::stealth
