// A sealed file's mask password: chosen with the mask key of the one key derivation every keyed
// way of a picture shares (stealth/keys.h), so that every password guess pays that derivation
// before the mask, the key pixel or the seal can tell anything. The mask password is an ordinary
// password of the stored format: any reader of that format that is given it restores the seal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace pixelhort::seal {

inline constexpr std::size_t kMaskKeyBytes = 32;
/// Candidates tried before a picture is found to take no sealed file.
inline constexpr int kMaskCandidates = 4096;
/// The mask password's key row is a multiple of this: a restore keeps the whole colours of
/// those rows only, and finds the key pixel's colour among them after the derivation.
inline constexpr std::int32_t kMaskKeyRowStep = 64;

/// The mask password for a W x H picture: the first candidate whose key column is not 0 and
/// whose key row is a multiple of kMaskKeyRowStep; nullopt when none is (a picture one pixel
/// wide, or an empty one).
std::optional<std::string> ChooseMaskPassword(std::span<const std::uint8_t, kMaskKeyBytes> key,
                                              std::int32_t width, std::int32_t height);

namespace detail {
/// Candidate k's text: the lowercase hexadecimal of BLAKE2b-256, keyed with `key`, of k as
/// two bytes, big-endian.
std::string MaskCandidate(std::span<const std::uint8_t, kMaskKeyBytes> key, int k);
}  // namespace detail

}  // namespace pixelhort::seal
