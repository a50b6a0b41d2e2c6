/*
 * Picks the vector path as the lower of what the processor supports, detected once and cached, and
 * a process-wide limit. The comparisons rely on SimdPath's enumerators running from slowest to
 * fastest. A SimdLimit replaces the limit and restores the previous one when destroyed, so nested
 * limits must end in reverse order.
 */
#include "engine/simd.h"

#include <algorithm>
#include <atomic>

namespace pixelhort {
namespace {

SimdPath Detect() {
#if defined(__x86_64__)
    __builtin_cpu_init();
    // All three extensions are needed together; a processor lacking one falls through to the AVX2
    // test.
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512dq")) {
        return SimdPath::Avx512;
    }
    if (__builtin_cpu_supports("avx2")) return SimdPath::Avx2;
#endif
    return SimdPath::Portable;
}

// The highest path allowed; only SimdLimit lowers it.
std::atomic<SimdPath> limit{SimdPath::Avx512};

}  // namespace

SimdPath MachineSimdPath() {
    static const SimdPath path = Detect();
    return path;
}

SimdPath ActiveSimdPath() {
    return std::min(MachineSimdPath(), limit.load(std::memory_order_relaxed));
}

std::vector<SimdPath> RunnableSimdPaths() {
    std::vector<SimdPath> paths;
    for (const SimdPath path : {SimdPath::Portable, SimdPath::Avx2, SimdPath::Avx512}) {
        if (path <= MachineSimdPath()) paths.push_back(path);
    }
    return paths;
}

const char* SimdPathName(SimdPath path) {
    switch (path) {
        case SimdPath::Portable:
            return "portable";
        case SimdPath::Avx2:
            return "avx2";
        case SimdPath::Avx512:
            return "avx512";
    }
    return "?";
}

SimdLimit::SimdLimit(SimdPath path) : previous_(limit.exchange(path)) {}

SimdLimit::~SimdLimit() {
    limit.store(previous_);
}

}  // namespace pixelhort
