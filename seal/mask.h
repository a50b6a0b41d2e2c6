// A sealed file's mask password: derived from the user's password by Argon2id, salted with a
// hash of the picture's colour values without their lowest bits (engine/mask.h), so that every
// password guess pays the derivation before the mask, the key pixel or the seal can tell
// anything. docs/seal-format.md, "The mask of a sealed file", describes every step.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/road.h"
#include "image/bitmap.h"
#include "seal/seal.h"

namespace pixelhort::seal {

/// The derivation's fixed cost: it is stored nowhere, so every reader must know it.
inline constexpr Cost kMaskCost{3, 128 * 1024};
inline constexpr std::size_t kMaskSaltBytes = 16;
/// The bytes of the Argon2id output the candidates are keyed with.
inline constexpr std::size_t kMaskKeyBytes = 32;
/// Candidates tried for a key column other than 0.
inline constexpr int kMaskCandidates = 256;

using MaskSaltBytes = std::array<std::uint8_t, kMaskSaltBytes>;

/// The salt of a W x H picture, hashed as its rows come in, top row first.
class MaskSalt {
  public:
    MaskSalt(std::int32_t width, std::int32_t height);
    ~MaskSalt();
    MaskSalt(const MaskSalt&) = delete;
    MaskSalt& operator=(const MaskSalt&) = delete;

    /// Hashes every row of `band`, the picture's next rows.
    void Add(const Bitmap& band);
    /// The salt; once only.
    MaskSaltBytes Finish();

  private:
    struct State;
    std::unique_ptr<State> state_;
    std::vector<std::uint8_t> rows_;
};

/// The salt of a W x H picture whose rows `rows` gives.
MaskSaltBytes MaskSaltOf(std::int32_t width, std::int32_t height, const PictureRows& rows);

/// The mask password among the candidates keyed with the derivation's output `key`: the first
/// whose key column is not 0 for a W x H picture; nullopt when none is (a picture one pixel
/// wide, or an empty one).
std::optional<std::string> ChooseMaskPassword(std::span<const std::uint8_t, kMaskKeyBytes> key,
                                              std::int32_t width, std::int32_t height);

/// The mask password for the password's UTF-8 bytes and a W x H picture's salt. Throws
/// std::bad_alloc when the derivation finds no memory.
std::optional<std::string> DeriveMaskPassword(std::span<const std::uint8_t> password,
                                              const MaskSaltBytes& salt, std::int32_t width,
                                              std::int32_t height);

/// DeriveMaskPassword with the salt of the W x H picture whose rows `rows` gives: the mask a
/// sealed file is hidden under, and the second mask a restore tries.
std::optional<std::string> MaskPasswordFor(std::span<const std::uint8_t> password,
                                           std::int32_t width, std::int32_t height,
                                           const PictureRows& rows);

namespace detail {
/// Candidate k's text for the derivation's output `key`.
std::string MaskCandidate(std::span<const std::uint8_t, kMaskKeyBytes> key, int k);
/// The Argon2id output for a password and salt.
std::array<std::uint8_t, kMaskKeyBytes> MaskKey(std::span<const std::uint8_t> password,
                                                const MaskSaltBytes& salt);
}  // namespace detail

}  // namespace pixelhort::seal
