// Which vector instructions the walk and the draws use. Every path gives the same bits; the
// fastest one the processor runs is taken, and tests and benchmarks can hold it lower.
#pragma once

#include <cstdint>
#include <vector>

namespace pixelhort {

enum class SimdPath : std::uint8_t {
    Portable,  // plain C++, on any processor
    Avx2,      // x86-64 with AVX2
    Avx512,    // x86-64 with AVX-512 F, BW and DQ
};

/// The fastest path this processor runs.
SimdPath MachineSimdPath();

/// The path the walk and the draws take now: the machine's, or lower while a SimdLimit lives.
SimdPath ActiveSimdPath();

/// Every path this processor runs, slowest first.
std::vector<SimdPath> RunnableSimdPaths();

/// "portable", "avx2" or "avx512".
const char* SimdPathName(SimdPath path);

/// Holds the walk and the draws to at most `path` while it lives, so that tests and benchmarks
/// can run each path the processor has. Not for use while another thread walks.
class SimdLimit {
  public:
    explicit SimdLimit(SimdPath path);
    ~SimdLimit();
    SimdLimit(const SimdLimit&) = delete;
    SimdLimit& operator=(const SimdLimit&) = delete;

  private:
    SimdPath previous_;
};

}  // namespace pixelhort
