// Stealth hiding in a picture: the file is sealed (zstd, Argon2id, XChaCha20-Poly1305, its real
// name inside), the seal is encrypted once more under a key from the password and the picture,
// and the bits go into the colour samples by one-step changes where the trellis code over HILL
// costs puts them, in a keyed order. Nothing stored is readable without the password: no
// magic, no length, no salt. This file only wires the stages; docs/stealth-layout.md describes
// the layout.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/road.h"
#include "image/bitmap.h"
#include "seal/seal.h"
#include "stealth/core.h"
#include "stealth/keys.h"

namespace pixelhort::stealth {

/// Body bits per colour sample that hiding takes at most unless told otherwise.
inline constexpr double kDefaultRate = 0.1;

/// Where hiding or restoring is, for a progress display.
enum class Stage { Keys, Costs, Coding, Writing, Reading, Opening };

struct Options {
    double rate = kDefaultRate;           // the ceiling on body bits per cover element
    seal::Cost cost = kStealthCost;       // only tests and the fuzzer take less
    unsigned threads = 2;                 // cores for the costs, trellis and syndrome
    std::function<void(Stage)> progress;  // optional
    // What opening the seal inside may take.
    seal::Limits limits;
    // The keys for a cover's salt, when the caller derives them (optional: DeriveKeys with
    // `cost` otherwise).
    std::function<Keys(const std::array<std::uint8_t, kPictureSaltBytes>& salt)> keys;
    // Tests: a fixed nonce and seal salt and stream header instead of random ones.
    std::optional<std::array<std::uint8_t, kNonceBytes>> nonce;
    std::optional<std::array<std::uint8_t, seal::kSaltBytes>> sealSalt;
    std::optional<std::array<std::uint8_t, seal::kStreamHeaderBytes>> sealHeader;
};

/// The salt of a picture of `samples` colour samples with these anchor samples: PictureSalt of
/// the anchors with bit 0 cleared (a sealed file's mask changes bit 0 of every sample, stealth
/// never changes an anchor), so that every keyed way of the picture derives the same keys.
std::array<std::uint8_t, kPictureSaltBytes> SpatialSalt(std::uint64_t width, std::uint64_t height,
                                                        std::uint64_t samples,
                                                        std::span<const std::uint8_t> anchors);

/// What a picture holds at a rate.
struct Room {
    std::uint64_t samples = 0;    // colour samples of pixels that are not fully transparent
    std::uint64_t bodyBytes = 0;  // the largest seal it takes at the rate
};

/// The room of `picture` (WholeByteChannels; `alpha` as in SpatialCover) at `rate`.
Room RoomOf(const Bitmap& picture, bool alpha, double rate);

/// The largest file of a name of `nameBytes` bytes that fits at `rate` even if it does not
/// compress; -1 when none.
std::int64_t LargestFile(const Bitmap& picture, bool alpha, double rate, std::size_t nameBytes);

struct HideResult {
    RoadOutcome outcome = RoadOutcome::Done;  // Done or NoRoom
    std::uint64_t sealedBytes = 0;            // the seal's size (also on NoRoom)
    std::uint64_t roomBytes = 0;              // the room at the rate
    std::uint64_t samples = 0;                // cover samples
    std::uint64_t changes = 0;                // samples changed
    // NoRoom although the seal fits the rate: the elements that must stay (the header's, in a
    // cover little larger than it) leave the trellis code no way for a file this large.
    bool blocked = false;
};

/// Hides `data` under `name` (UTF-8; std::invalid_argument for other bytes) in `picture`
/// (WholeByteChannels). `password`: UTF-8 bytes. NoRoom (picture untouched) when the seal
/// would pass the rate.
HideResult Hide(Bitmap& picture, bool alpha, std::string_view name,
                std::span<const std::uint8_t> data, std::span<const std::uint8_t> password,
                const Options& options = {});

struct RestoreResult {
    RoadOutcome outcome = RoadOutcome::NoPayload;  // Done, NoPayload, SealRefused, SealTooNew
    std::string name;
    std::vector<std::uint8_t> data;
    // SealRefused: why, and what the seal asked for (TooCostly) or holds (TooLarge).
    seal::Refusal refusal = seal::Refusal::DoesNotOpen;
    seal::Cost demanded;
    std::uint64_t size = 0;
};

/// All that a restore reads from a picture: its size, the salt's anchor samples and the
/// parity bit of every cover element (one bit per colour sample, 1/24 of a 24-bit picture).
/// Once read, the picture may be dropped before the key derivation takes its own memory.
struct CoverReading {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t samples = 0;
    std::uint64_t elements = 0;  // cover elements: the samples but the anchors
    std::vector<std::uint64_t> passStarts;  // where the cover's passes begin; empty: one pass
    std::vector<std::uint8_t> anchors;
    BitSet parity;  // empty when the picture is too small to hold anything
};

/// Reads what Restore needs from `picture` (WholeByteChannels), `threads` bands of rows at a
/// time.
CoverReading ReadCover(const Bitmap& picture, bool alpha, unsigned threads = 1);

/// Restores what `picture` holds for `password`. NoPayload, after one key derivation, for a
/// wrong password and for a picture that holds nothing alike; no key derivation at all for a
/// picture too small to hold anything.
RestoreResult Restore(const Bitmap& picture, bool alpha, std::span<const std::uint8_t> password,
                      const Options& options = {});
/// The same from a picture's reading.
RestoreResult Restore(const CoverReading& cover, std::span<const std::uint8_t> password,
                      const Options& options = {});

/// Whether a picture loaded from a BMP file carries alpha: 32-bit with any fourth byte not 0,
/// as the picture loader tells it.
bool BmpHasAlpha(const Bitmap& picture);

/// How far a hide or restore has come at a stage, in percent, for a progress bar.
int StagePercent(Stage stage);

/// Every restore tries the stored format first and then the stealth way; this says whose
/// outcome it reports. An authenticated stealth file wins (the stored format's header check
/// passes by chance for about one password in 300); then a file of the stored format; then a
/// stealth file whose header opened but whose seal did not; else the stored format's outcome.
bool StealthWins(RoadOutcome stored, RoadOutcome stealth);

}  // namespace pixelhort::stealth
