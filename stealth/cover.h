// Hiding a file in any cover and getting it back: what stealth does the same for colour samples
// and for JPEG coefficients. A front stage describes its cover through Cover; these functions
// seal the file, derive the keys from the password and the cover's salt, encrypt the header
// and the body, run the trellis code in the keyed order and apply the changes.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "stealth/core.h"
#include "stealth/keys.h"
#include "stealth/stealth.h"

namespace pixelhort::stealth {

/// A front stage's cover elements, each changed by at most one step.
class Cover {
  public:
    virtual ~Cover() = default;
    /// Cover elements.
    virtual std::uint64_t Size() const = 0;
    /// What salts the key derivation: made only of what hiding leaves as it was.
    virtual std::array<std::uint8_t, kPictureSaltBytes> Salt() const = 0;
    /// Cover bytes (parity and cost level) of every element.
    virtual std::vector<std::uint8_t> CoverBytes() const = 0;
    /// Parity bits of every element.
    virtual BitSet Parities() const = 0;
    /// Changes the elements in `changes` by one step, up where `directions` (eight bits a
    /// byte) has a 1 and both steps are allowed. Returns how many changed.
    virtual std::uint64_t Apply(const BitSet& changes,
                                std::span<const std::uint8_t> directions) = 0;
};

/// The largest seal a cover of `elements` elements takes at `rate`, in bytes.
std::uint64_t RoomBytes(std::uint64_t elements, double rate);

/// Hides `data` under `name` in `cover`; NoRoom (cover untouched) past the rate. The result's
/// `samples` are the cover's elements.
HideResult HideInCover(Cover& cover, std::string_view name, std::span<const std::uint8_t> data,
                       std::span<const std::uint8_t> password, const Options& options);

/// All that a restore reads of a cover: its salt, its element count and every element's parity
/// bit. Once read, the cover's source may be dropped before the key derivation takes its own
/// memory.
struct CoverBits {
    std::array<std::uint8_t, kPictureSaltBytes> salt{};
    std::uint64_t elements = 0;
    BitSet parity;  // empty when the cover is too small to hold anything
};

/// Reads what a restore needs of `cover`.
CoverBits ReadBits(const Cover& cover);

/// Restores what a cover of `elements` elements with these parities holds for `password`, the
/// keys salted by `salt`. No key derivation at all for a cover too small to hold anything.
RestoreResult RestoreFromBits(const std::array<std::uint8_t, kPictureSaltBytes>& salt,
                              std::uint64_t elements, const BitSet& parity,
                              std::span<const std::uint8_t> password, const Options& options);
RestoreResult RestoreFromBits(const CoverBits& bits, std::span<const std::uint8_t> password,
                              const Options& options);

/// Restores what a cover of `elements` elements with these parities holds under `keys`; the
/// seal inside opens with `password` within options.limits.
RestoreResult RestoreWithKeys(std::uint64_t elements, const BitSet& parity, const Keys& keys,
                              std::span<const std::uint8_t> password, const Options& options);

/// Restores what `cover` holds for `password`, as Restore does for a picture.
RestoreResult RestoreFromCover(const Cover& cover, std::span<const std::uint8_t> password,
                               const Options& options);

}  // namespace pixelhort::stealth
