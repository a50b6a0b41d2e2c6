// Hiding a file in any cover and getting it back: what stealth does the same for colour samples
// and for JPEG coefficients. A front stage describes its cover through Cover; these functions
// seal the file, derive the keys from the password and the cover's salt, encrypt the header
// and the body, run the trellis code in the keyed orders, pass after pass, and apply the
// changes.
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
    /// Where each pass begins in cover order, then Size(): pass k is elements [starts[k],
    /// starts[k + 1]), none empty. One pass unless the front stage cuts its cover.
    virtual std::vector<std::uint64_t> PassStarts() const { return OnePass(Size()); }
    /// Called before pass k is coded, as BeforePass in core.h: may rewrite the cost levels of
    /// pass k's cover bytes (`coverBytes`, element starts[k] + i at i) from the changes made so
    /// far. Nothing unless the front stage has passes.
    virtual void BeforePass([[maybe_unused]] std::size_t pass,
                            [[maybe_unused]] const BitSet& changedSoFar,
                            [[maybe_unused]] std::span<std::uint8_t> coverBytes) {}
    /// Changes the elements in `changes` by one step, up where `directions` (eight bits a
    /// byte, keyed) has a 1 and both steps are allowed. A front stage that chooses its
    /// directions itself may pass them by. Returns how many changed.
    virtual std::uint64_t Apply(const BitSet& changes,
                                std::span<const std::uint8_t> directions) = 0;
};

/// The largest seal a cover of `elements` elements takes at `rate`, in bytes.
std::uint64_t RoomBytes(std::uint64_t elements, double rate);

/// Hides `data` under `name` in `cover`; NoRoom (cover untouched) past the rate, and, with
/// `blocked` set, when the wet elements leave the trellis no way. `wet` (empty, or a bit for
/// every element): elements that must stay as they are. The result's `samples` are the cover's
/// elements.
HideResult HideInCover(Cover& cover, std::string_view name, std::span<const std::uint8_t> data,
                       std::span<const std::uint8_t> password, const Options& options,
                       const BitSet& wet = {});

/// All that a restore reads of a cover: its salt, its element count and every element's parity
/// bit. Once read, the cover's source may be dropped before the key derivation takes its own
/// memory.
struct CoverBits {
    std::array<std::uint8_t, kPictureSaltBytes> salt{};
    std::uint64_t elements = 0;
    std::vector<std::uint64_t> passStarts;  // as Cover::PassStarts; empty: one pass
    BitSet parity;  // empty when the cover is too small to hold anything
};

/// Reads what a restore needs of `cover`.
CoverBits ReadBits(const Cover& cover);

/// Restores what a cover cut at `passStarts` (its elements the last) with these parities holds
/// for `password`, the keys salted by `salt`. No key derivation at all for a cover too small
/// to hold anything.
RestoreResult RestoreFromBits(const std::array<std::uint8_t, kPictureSaltBytes>& salt,
                              std::span<const std::uint64_t> passStarts, const BitSet& parity,
                              std::span<const std::uint8_t> password, const Options& options);
RestoreResult RestoreFromBits(const CoverBits& bits, std::span<const std::uint8_t> password,
                              const Options& options);

/// Restores what a cover cut into passes at `passStarts` (its elements the last) with these
/// parities holds under `keys`; the seal inside opens with `password` within options.limits.
/// std::invalid_argument for starts that are no passes.
RestoreResult RestoreWithKeys(std::span<const std::uint64_t> passStarts, const BitSet& parity,
                              const Keys& keys, std::span<const std::uint8_t> password,
                              const Options& options);
/// The same for a cover of `elements` elements in one pass.
RestoreResult RestoreWithKeys(std::uint64_t elements, const BitSet& parity, const Keys& keys,
                              std::span<const std::uint8_t> password, const Options& options);

/// Restores what `cover` holds for `password`, as Restore does for a picture.
RestoreResult RestoreFromCover(const Cover& cover, std::span<const std::uint8_t> password,
                               const Options& options);

}  // namespace pixelhort::stealth
