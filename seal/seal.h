// The seal: a file compressed, then encrypted with a key derived from a password, framed by a
// short versioned header, so that it can be hidden as an opaque file in the stored format.
// Argon2id derives the key (costs and salt stored in the header); XChaCha20-Poly1305 in
// libsodium's secretstream encrypts in chunks; zstd compresses first when that shrinks the
// file. Bytes and a password in, bytes or a refusal out: no file I/O, no globals of our own.
// docs/seal-format.md describes every byte.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pixelhort::seal {

/// The name under which a sealed file is hidden; the real name travels inside the seal.
inline constexpr std::string_view kStoredName = "pixelhort.seal";

inline constexpr std::size_t kMagicBytes = 8;
inline constexpr std::array<std::uint8_t, kMagicBytes> kMagic = {0x89, 'P', 'X', 'S',
                                                                 'E',  'A', 'L', 0x0A};
/// The version sealing writes. Version 1 kept the real name in Windows-1252 as the stored
/// format does; version 2 keeps it in UTF-8, so that any name comes back exactly. Both open.
inline constexpr std::uint8_t kVersion = 2;
inline constexpr std::uint8_t kWindows1252NamesVersion = 1;
inline constexpr std::size_t kSaltBytes = 16;
inline constexpr std::size_t kStreamHeaderBytes = 24;
/// Magic, version, passes, memory, salt, stream header.
inline constexpr std::size_t kHeaderBytes =
    kMagicBytes + 1 + 4 + 4 + kSaltBytes + kStreamHeaderBytes;
/// Plain bytes per chunk (the last chunk holds 1 to kChunkBytes).
inline constexpr std::size_t kChunkBytes = 64 * 1024;
/// What each chunk adds: its tag and its authenticator.
inline constexpr std::size_t kChunkOverhead = 17;
/// Method, size and name length in front of the real name and the body.
inline constexpr std::size_t kInnerHeaderBytes = 1 + 8 + 2;
/// The largest real file a seal holds: the stored format's largest file.
inline constexpr std::uint64_t kLargestFile = 0x7FFF'FFFF;

/// The costs of the key derivation (Argon2id), stored in every seal.
struct Cost {
    std::uint32_t passes = 0;     // time cost (libsodium's opslimit)
    std::uint32_t memoryKiB = 0;  // memory in KiB (libsodium's memlimit / 1024)
    friend bool operator==(const Cost&, const Cost&) = default;
};

/// About half a second of one core and 128 MiB on the machines this was built on.
inline constexpr Cost kDefaultCost{3, 128 * 1024};
/// The most a seal may ask for: hiding refuses more, and opening treats more as damage, so
/// that a picture cannot make a restore run for hours or take all memory.
inline constexpr Cost kLargestCost{32, 4 * 1024 * 1024};

/// The most a restore pays for a seal's key unless told otherwise (--seal-max-cost): a picture
/// that names more is refused before anything is derived.
inline constexpr Cost kRestoreCeiling{8, 1024 * 1024};

/// Whether a cost stays within a ceiling, in passes and in memory. Needs no library: the page
/// applies the same rule.
constexpr bool CostWithin(Cost cost, Cost ceiling) {
    return cost.passes <= ceiling.passes && cost.memoryKiB <= ceiling.memoryKiB;
}

/// Whether Argon2id takes the cost and it stays within kLargestCost. `forSealing` also asks
/// for at least kDefaultCost (tests seal cheaply through detail::SealWith).
bool CostAccepted(Cost cost, bool forSealing);

/// How the body is kept (the first byte of the plain stream).
enum class Method : std::uint8_t { Stored = 0, Zstd = 1 };

/// A file ready to be sealed: its plain stream (inner header, name, body). Preparing needs no
/// password, so the seal's exact size is known before the expensive key derivation.
struct Prepared {
    Method method = Method::Stored;
    std::vector<std::uint8_t> plain;
};

/// Frames `data` under `name` (the file-name part, UTF-8), zstd-compressed when that gives
/// fewer bytes than the file, else stored. Throws std::length_error for a name of more than
/// 65,535 bytes or a file larger than kLargestFile, std::invalid_argument for a name that is
/// not valid UTF-8.
Prepared Prepare(std::string_view name, std::span<const std::uint8_t> data);

/// The size of the seal of a plain stream of `plainBytes` bytes.
std::uint64_t SealedSize(std::uint64_t plainBytes);

/// The largest file that, stored without compression under a name of `nameBytes` bytes, gives
/// a seal of at most `room` bytes; -1 when not even an empty file fits.
std::int64_t LargestFile(std::int64_t room, std::size_t nameBytes);

/// Seals a prepared file with a fresh random salt and stream header. `password` is the
/// password's UTF-8 bytes. Throws std::bad_alloc when the key derivation finds no memory, and
/// std::invalid_argument for a cost CostAccepted(cost, false) refuses.
std::vector<std::uint8_t> Seal(const Prepared& prepared, std::span<const std::uint8_t> password,
                               Cost cost = kDefaultCost);

/// The costs a seal's header names, read without any library (nullopt: a file too short to
/// hold them). Whether they are in range is CostAccepted's.
inline std::optional<Cost> DemandedCost(std::span<const std::uint8_t> seal) {
    constexpr std::size_t kPassesAt = kMagicBytes + 1;
    if (seal.size() < kPassesAt + 8) return std::nullopt;
    const auto be32 = [&seal](std::size_t at) {
        return std::uint32_t{seal[at]} << 24 | std::uint32_t{seal[at + 1]} << 16 |
               std::uint32_t{seal[at + 2]} << 8 | std::uint32_t{seal[at + 3]};
    };
    return Cost{be32(kPassesAt), be32(kPassesAt + 4)};
}

/// What opening a seal may take.
struct Limits {
    Cost ceiling = kRestoreCeiling;  // the most its key may cost
    // The largest real file it may hold (the free space where it will be written).
    std::uint64_t largestFile = kLargestFile;
};

/// Why a file recognised as a seal was not opened.
enum class Refusal {
    DoesNotOpen,   // wrong password, or the seal was changed, cut short or damaged
    NewerVersion,  // a version this program does not know
    TooCostly,     // its key costs more than the ceiling: nothing was derived
    TooLarge,      // its real file is larger than Limits::largestFile: nothing was unpacked
};

struct Opened {
    bool sealed = false;   // false: not a seal, restore the extracted file as it is
    bool refused = false;  // sealed, and it did not open: write nothing
    Refusal refusal = Refusal::DoesNotOpen;
    Cost demanded;           // TooCostly: what the seal asked for
    std::uint64_t size = 0;  // TooLarge: the real file's size
    std::string name;        // the real name, UTF-8 (whatever the seal's version)
    std::vector<std::uint8_t> data;  // the real file, whole and authenticated
};

/// Whether a file restored from a picture is a seal: its stored name is kStoredName and its
/// bytes start with kMagic. Anything else is an ordinary file.
bool LooksSealed(std::string_view storedName, std::span<const std::uint8_t> bytes);

/// Opens a file restored from a picture. Not sealed (LooksSealed false): sealed = false and
/// nothing else is set. Sealed: the real name and data once every chunk has authenticated and
/// the body has unpacked to exactly the size the seal states, else refused; a seal past
/// `limits` is refused before its key is derived or its body unpacked. Throws std::bad_alloc
/// when the key derivation finds no memory.
Opened Open(std::string_view storedName, std::span<const std::uint8_t> bytes,
            std::span<const std::uint8_t> password, const Limits& limits = {});

/// Overwrites secret bytes in a way the compiler keeps (sodium_memzero).
void Wipe(std::span<std::uint8_t> bytes);
void Wipe(std::string& text);

namespace detail {

/// Argon2id v1.3 of the password's bytes with a salt of kSaltBytes, filling `out`. Throws
/// std::bad_alloc when its memory cannot be had; the cost must be one CostAccepted takes.
void Argon2id(std::span<std::uint8_t> out, std::span<const std::uint8_t> password, Cost cost,
              const std::uint8_t* salt);

/// Seal with a given salt and stream header instead of random ones: for known-answer tests.
std::vector<std::uint8_t> SealWith(const Prepared& prepared, std::span<const std::uint8_t> password,
                                   Cost cost, std::span<const std::uint8_t, kSaltBytes> salt,
                                   std::span<const std::uint8_t, kStreamHeaderBytes> header);

}  // namespace detail
}  // namespace pixelhort::seal
