// The key pixel and generator seed derived from a password, and the random bit stream.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "image/bitmap.h"

namespace pixelhort {

/// The key pixel's column and row: it never carries data.
struct KeyPixel {
    std::int32_t KeyX = 0;
    std::int32_t KeyY = 0;
};

/// The key pixel and the generator's starting state.
struct Key {
    std::int32_t KeyX = 0;
    std::int32_t KeyY = 0;
    std::uint32_t KeySeed = 0;

    KeyPixel Pixel() const { return {KeyX, KeyY}; }
};

/// The run-time library's linear-congruential generator, drawing integers below 2.
class Generator {
  public:
    explicit Generator(std::uint32_t seed = 0) : KeySeed(seed) {}

    /// Advances the state and gives its most significant bit.
    int NextRandomBit() {
        KeySeed = KeySeed * kMultiplier + 1u;
        return static_cast<int>(KeySeed >> 31);
    }

    static constexpr std::uint32_t kMultiplier = 134775813u;  // 0x08088405

    std::uint32_t KeySeed;  // the whole state; arithmetic is modulo 2^32
};

/// KeyX and KeyY from the password bytes (Windows-1252) for a W x H picture; nullopt when
/// W or H is not positive.
std::optional<KeyPixel> FindKeyPixel(std::span<const std::uint8_t> password, std::int32_t width,
                                     std::int32_t height);

/// The seed from the key pixel's colour: (C div KeyX) + KeyY; nullopt when KeyX is 0
/// ("Division by zero").
std::optional<std::uint32_t> SeedFromKeyPixel(Color keyColor, KeyPixel key);

/// The colour of the key pixel. A key pixel outside the picture (a password so long that its
/// sums wrap to negative) reads as 0xFFFFFFFF, as the platform's pixel read does.
Color KeyPixelColor(const Bitmap& picture, KeyPixel key);

/// The whole key for a password and a picture: nullopt when the key column is 0 or the
/// picture is empty. Reads one pixel and changes nothing.
std::optional<Key> DeriveKey(std::span<const std::uint8_t> password, const Bitmap& picture);

}  // namespace pixelhort
