// The four commands of pixelhort-cli. Each returns normally on success and throws Failure (or
// pixelhort::RuntimeError) on any failure; main() turns those into a message and exit status 1.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "seal/seal.h"
#include "stealth/stealth.h"

namespace pixelhort::cli {

/// A failure that ends the command; what() is the whole message, ready to print.
class Failure : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct HideOptions {
    std::string carrier;
    std::string file;
    std::string output;
    std::optional<std::string> name;  // the name to store instead of FILE's (FILE "-" needs it)
    std::optional<std::string> passwordFile;
    bool force = false;
    bool seal = false;                           // hide the file sealed
    seal::Cost sealCost = seal::kDefaultCost;    // the seal's key derivation cost
    bool stealth = false;                        // hide the stealth way
    double stealthRate = stealth::kDefaultRate;  // its ceiling, bits per colour sample
    bool stealthRateGiven = false;  // --stealth-rate given: a JPEG takes it too, else its own
    std::optional<std::string> decoy;              // a decoy file under its own password
    std::optional<std::string> decoyPasswordFile;  // where the decoy's password comes from
};

struct RestoreOptions {
    std::string picture;
    std::optional<std::string> output;
    std::optional<std::string> passwordFile;
    bool force = false;
    seal::Cost sealMaxCost = seal::kRestoreCeiling;  // the most a seal's key may cost
};

/// Hides `file` in `carrier` and saves the picture to `output`, as the window's hide command.
void Hide(const HideOptions& options);

/// Restores the hidden file of `picture` to `output` or to its stored name in the current
/// folder, and prints the path written.
void Restore(const RestoreOptions& options);

/// Prints the carrier's capacity for a file named like `file` (an empty name without it): the
/// window's label text and the whole number; `sealed`: the largest file that fits sealed,
/// should it not compress; `stealthRate`: the largest that fits the stealth way at that rate
/// (a JPEG carrier, in its coefficients, at its own default unless `stealthRateGiven`).
void PrintCapacity(const std::string& carrier, const std::optional<std::string>& file,
                   bool sealed = false, std::optional<double> stealthRate = std::nullopt,
                   bool stealthRateGiven = false,
                   const std::optional<std::string>& decoy = std::nullopt);

/// The rate of --stealth-rate: a decimal number above 0 and at most 0.5; nullopt otherwise.
std::optional<double> ParseStealthRate(std::string_view text);

/// The seal cost of --seal-cost "MIB[,PASSES]" (passes as by default when left out); nullopt
/// when it is malformed, below the default or past the largest.
std::optional<seal::Cost> ParseSealCost(std::string_view text);

/// The ceiling of --seal-max-cost "MIB[,PASSES]" (passes 8 when left out); nullopt when it is
/// malformed, 0 or past the most a seal may name.
std::optional<seal::Cost> ParseSealMaxCost(std::string_view text);

/// Prints the size, width, height, bits per pixel, compression and row order of a BMP file.
void PrintInfo(const std::string& picture);

/// A run-time error text as the window's error report shows it: with a final "." unless its
/// last character already sorts at or before ".".
std::string RunTimeText(std::string text);

}  // namespace pixelhort::cli
