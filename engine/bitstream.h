// Many draws of the generator at once. The state after k steps is an affine function of the
// state (s -> A_k * s + C_k mod 2^32), so lanes k steps apart advance side by side.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/key.h"

namespace pixelhort {

/// The state after `steps` calls of NextRandomBit, in O(log steps).
std::uint32_t JumpAhead(std::uint32_t state, std::uint64_t steps);

/// Makes `count` draws, packed least significant bit first into `out`, which must hold
/// (count + 63) / 64 words; bits past `count` in the last word are 0. The generator ends as
/// after `count` calls of NextRandomBit.
void DrawBits(Generator& generator, std::size_t count, std::uint64_t* out);

}  // namespace pixelhort
