// Keying and framing of a stealth message. One Argon2id of the password, salted with what the
// picture itself fixes (its size and its anchor samples without their lowest bits), gives the
// master key; libsodium's key derivation turns it into the keys of the order, the header, the
// body stream and the step directions, and into the key a sealed file's mask is chosen with.
// Every keyed way of a picture shares this one derivation. The header (a random nonce and the
// body's length, authenticated) and the body (the sealed file, its seal header included) are
// the only bits stored, both encrypted.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "seal/seal.h"

namespace pixelhort::stealth {

inline constexpr std::uint8_t kLayoutVersion = 3;
inline constexpr std::size_t kPictureSaltBytes = 16;
inline constexpr std::size_t kNonceBytes = 24;
/// Nonce, then version and length (5 bytes) encrypted, then the authenticator (16 bytes).
inline constexpr std::size_t kHeaderBytes = kNonceBytes + 5 + 16;
/// The key derivation of every stealth picture: 128 MiB, three passes.
inline constexpr seal::Cost kStealthCost = seal::kDefaultCost;

using Key = std::array<std::uint8_t, 32>;

/// The keys one password gives for one picture.
struct Keys {
    Key order{};      // the Permutation of the cover elements
    Key header{};     // XChaCha20-Poly1305 of the header
    Key body{};       // XChaCha20 stream over the body
    Key direction{};  // ChaCha20 stream whose bits choose +1 or -1 where either is as cheap
    Key mask{};       // chooses a sealed file's mask password (seal/mask.h)
    ~Keys();
};

/// The salt of a cover: BLAKE2b-128 of "pixelhort keys 2", the width, height and a count (8
/// bytes each, big-endian), then `fixed`: bytes that no keyed way changes in this cover.
std::array<std::uint8_t, kPictureSaltBytes> PictureSalt(std::uint64_t width, std::uint64_t height,
                                                        std::uint64_t elements,
                                                        std::span<const std::uint8_t> fixed);

/// Argon2id (`cost`) of the password's UTF-8 bytes with `salt`, then the five keys. Throws
/// std::bad_alloc when Argon2id finds no memory.
Keys DeriveKeys(std::span<const std::uint8_t> password,
                std::span<const std::uint8_t, kPictureSaltBytes> salt, seal::Cost cost);

/// The header for a body of `bodyBytes` bytes under `nonce`.
std::array<std::uint8_t, kHeaderBytes> SealHeader(const Keys& keys, std::uint32_t bodyBytes,
                                                  std::span<const std::uint8_t, kNonceBytes> nonce);

/// The body length a header holds, when it authenticates and is version kLayoutVersion.
std::optional<std::uint32_t> OpenHeader(const Keys& keys,
                                        std::span<const std::uint8_t, kHeaderBytes> header);

namespace detail {
/// A header of any version, for tests of the reader's version check.
std::array<std::uint8_t, kHeaderBytes> HeaderOfVersion(
    const Keys& keys, std::uint8_t version, std::uint32_t bodyBytes,
    std::span<const std::uint8_t, kNonceBytes> nonce);
}  // namespace detail

/// Encrypts or decrypts the body in place (XChaCha20 under the header's nonce).
void CryptBody(const Keys& keys, std::span<const std::uint8_t, kHeaderBytes> header,
               std::span<std::uint8_t> body);

/// Direction bits for `count` cover elements in cover order, eight a byte, lowest bit first
/// (1: step up where both steps cost the same).
std::vector<std::uint8_t> DirectionBits(const Keys& keys, std::size_t count);

/// A fresh random nonce.
std::array<std::uint8_t, kNonceBytes> RandomNonce();

}  // namespace pixelhort::stealth
