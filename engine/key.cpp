#include "engine/key.h"

namespace pixelhort {

std::optional<KeyPixel> FindKeyPixel(std::span<const std::uint8_t> password, std::int32_t width,
                                     std::int32_t height) {
    if (width <= 0 || height <= 0) return std::nullopt;
    // Signed 32-bit sums as the format defines them; wrap-around is done in unsigned.
    std::uint32_t sx = 0;
    std::uint32_t sy = 0;
    const auto length = static_cast<std::uint32_t>(password.size());
    const std::uint32_t half = length / 2;
    for (std::uint32_t i = 1; i <= length; ++i) {
        const std::uint32_t term = i * password[i - 1];
        if (i < half) {
            sx += term;
        } else {
            sy += term;
        }
    }
    // % truncates toward zero, as the format's mod does: a negative sum gives a negative key.
    return KeyPixel{static_cast<std::int32_t>(sx) % width, static_cast<std::int32_t>(sy) % height};
}

std::optional<std::uint32_t> SeedFromKeyPixel(Color keyColor, KeyPixel key) {
    if (key.KeyX == 0) return std::nullopt;
    // C is at most 0x00FFFFFF, or -1 for a pixel outside the picture, so the quotient cannot
    // overflow.
    const std::int32_t quotient = static_cast<std::int32_t>(keyColor) / key.KeyX;
    return static_cast<std::uint32_t>(quotient) + static_cast<std::uint32_t>(key.KeyY);
}

Color KeyPixelColor(const Bitmap& picture, KeyPixel key) {
    if (key.KeyX < 0 || key.KeyY < 0 || key.KeyX >= picture.Width() ||
        key.KeyY >= picture.Height()) {
        return 0xFFFF'FFFFu;
    }
    return picture.Pixel(key.KeyX, key.KeyY);
}

std::optional<Key> DeriveKey(std::span<const std::uint8_t> password, const Bitmap& picture) {
    const std::optional<KeyPixel> pixel =
        FindKeyPixel(password, picture.Width(), picture.Height());
    if (!pixel) return std::nullopt;
    const std::optional<std::uint32_t> seed = SeedFromKeyPixel(KeyPixelColor(picture, *pixel), *pixel);
    if (!seed) return std::nullopt;
    return Key{pixel->KeyX, pixel->KeyY, *seed};
}

}  // namespace pixelhort
