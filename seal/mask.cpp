#include "seal/mask.h"

#include <sodium.h>

#include <array>
#include <stdexcept>

#include "engine/key.h"
#include "seal/seal.h"

namespace pixelhort::seal {
namespace {

void Init() {
    if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
}

bool Usable(const std::string& candidate, std::int32_t width, std::int32_t height) {
    const std::span<const std::uint8_t> bytes(
        reinterpret_cast<const std::uint8_t*>(candidate.data()), candidate.size());
    const std::optional<KeyPixel> key = FindKeyPixel(bytes, width, height);
    return key && key->KeyX != 0 && key->KeyY % kMaskKeyRowStep == 0;
}

}  // namespace

std::optional<std::string> ChooseMaskPassword(std::span<const std::uint8_t, kMaskKeyBytes> key,
                                              std::int32_t width, std::int32_t height) {
    // No candidate has a key column for these sizes.
    if (width <= 1 || height <= 0) return std::nullopt;
    for (int k = 0; k < kMaskCandidates; ++k) {
        std::string candidate = detail::MaskCandidate(key, k);
        if (Usable(candidate, width, height)) return candidate;
        Wipe(candidate);
    }
    return std::nullopt;
}

namespace detail {

std::string MaskCandidate(std::span<const std::uint8_t, kMaskKeyBytes> key, int k) {
    Init();
    std::array<std::uint8_t, 32> digest{};
    const std::array<std::uint8_t, 2> counter{static_cast<std::uint8_t>(k >> 8),
                                              static_cast<std::uint8_t>(k)};
    crypto_generichash(digest.data(), digest.size(), counter.data(), counter.size(), key.data(),
                       key.size());
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * digest.size());
    for (const std::uint8_t byte : digest) {
        text += kHex[byte >> 4];
        text += kHex[byte & 0xF];
    }
    Wipe(digest);
    return text;
}

}  // namespace detail
}  // namespace pixelhort::seal
