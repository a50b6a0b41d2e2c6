// Windows BMP files: decoding from bytes, encoding to bytes, and loading and saving files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "image/bitmap.h"

namespace pixelhort {

/// Why a file did not decode. Malformed files and well-formed ones we do not take are kept
/// apart here; the user sees one of two texts (BmpErrorText).
enum class BmpError : std::uint8_t {
    None,
    Truncated,  // cut short inside the headers or the colour table
    NotBmp,     // no "BM" signature
    BadPlanes,
    BadHeaderLength,
    BadDimensions,    // zero or negative width, zero height, height of -2^31
    TooLarge,         // past Bitmap::kMaxPixels or the limits given
    UnsupportedBits,  // a bit depth we do not take
    UnsupportedCompression,
};

/// Limits for a decode; the fuzzer sets tighter ones.
struct BmpLimits {
    std::int64_t maxPixels = Bitmap::kMaxPixels;
    std::int64_t maxPixelBytes = Bitmap::kMaxPixelBytes;
};

/// "Stream read error" for a file cut short in its headers, else "Bitmap image is not valid".
const char* BmpErrorText(BmpError error);

/// Decodes a whole BMP file held in memory. A 0-byte file gives an empty picture. `out` is
/// untouched on failure.
BmpError DecodeBmp(std::span<const std::uint8_t> file, Bitmap& out, const BmpLimits& limits = {});

/// The BMP file for a picture; an empty picture gives 0 bytes.
std::vector<std::uint8_t> EncodeBmp(const Bitmap& bitmap);

/// Loads a BMP file into `bitmap`, which keeps its picture on failure. Throws RuntimeError
/// ("Cannot open file %s", "Stream read error", "Bitmap image is not valid").
void LoadBitmapFile(const std::filesystem::path& path, Bitmap& bitmap);

/// Saves a picture as a BMP file, through a temporary file renamed over the target when
/// complete. Throws RuntimeError ("Cannot create file %s", "Stream write error").
void SaveBitmapFile(const Bitmap& bitmap, const std::filesystem::path& path,
                    bool overwrite = true);

}  // namespace pixelhort
