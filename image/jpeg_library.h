// What the JPEG modules share about libjpeg(-turbo): its errors, which it reports by calling a
// function that must not return. Ours jumps back with longjmp into one small function per
// module that holds no C++ object, so no destructor is ever skipped; everything with a
// destructor lives in that function's caller. Warnings are counted, not printed.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>

// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>

namespace pixelhort::jpeglib {

/// libjpeg-turbo's own fuzzers stop here: more scans only cost time.
inline constexpr int kMaxScans = 500;
/// The work of the scans: every scan goes over each block of its components (a refinement scan
/// reads and corrects every coefficient of its band, whatever few bits it holds). A real
/// progressive file takes 10 or so scans; the blocks that many scans may visit are bounded by
/// the file's size past a free amount that takes well under a second.
inline constexpr std::uint64_t kFreeScanBlocks = 16u << 20;
inline constexpr std::uint64_t kScanBlocksPerFileByte = 16;
/// What a decode may hold per byte of the file past kFreeDecodeBytes, the picture and
/// libjpeg's whole-picture coefficient arrays together (FileCanHold's ratio). Large real photos
/// stay below 40 (baseline, 3 bytes a pixel) and 80 (progressive, 6 bytes a pixel, or the
/// coefficients of a 4:2:0 photo twice over); a flat picture reaches 1,500.
inline constexpr std::uint64_t kDecodedPerFileByte = 128;
/// The APPn and comment markers a file may have, and the bytes kept of them: a phone's EXIF,
/// ICC profile and extended XMP take a few hundred markers and a few megabytes at most.
inline constexpr int kMaxMarkers = 4096;
inline constexpr std::uint64_t kMaxMarkerBytes = 32u << 20;

struct ErrorManager {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    /// The input ended before the picture did (the library then makes up an end marker).
    bool truncated;
};

/// The bytes of libjpeg's coefficient arrays of the whole picture (a file of several scans, or
/// jpeg_read_coefficients): 64 coefficients a block, the blocks padded to whole MCUs. Valid
/// once jpeg_read_header has returned.
std::uint64_t WholeCoefficientBytes(const jpeg_decompress_struct* cinfo);

/// The ceiling for libjpeg's own memory (`mem->max_memory_to_use`) in a decode of a file of
/// `fileSize` bytes: what FileCanHold allows the file, and room for its markers and tables.
/// The readers check their arrays against the file first; this only backs that check up.
long MemoryCeiling(std::uint64_t fileSize);

/// How the APPn and comment markers are read: each one counted, those asked for kept whole in
/// the object's `marker_list` (in file order, appended in constant time), the others skipped.
/// More than kMaxMarkers markers, or more than kMaxMarkerBytes kept, end the read with an
/// error (then `tooMany`). JFIF and Adobe markers are examined as the library would.
struct MarkerKeeper {
    std::uint32_t keep;  // bit n keeps APPn, bit 16 comments
    int count;
    std::uint64_t bytes;
    jpeg_saved_marker_ptr last;
    bool tooMany;
};

/// Bit mask for MarkerKeeper::keep: every APPn and comment marker.
inline constexpr std::uint32_t kKeepAllMarkers = 0x1FFFF;

/// A keeper of the markers in `keep`; KeepMarkers hands it to the object.
MarkerKeeper KeepOnly(std::uint32_t keep);

/// Reads the APPn and comment markers of `cinfo` through `keeper` (which must outlive the
/// read); call after jpeg_create_decompress, before jpeg_read_header. Uses `client_data`.
void KeepMarkers(j_decompress_ptr cinfo, MarkerKeeper& keeper);

/// Fills `err` for a decompress or compress object: errors format their message into
/// err.message and jump to err.jump. Returns what goes into the object's `err` field.
jpeg_error_mgr* UseErrorManager(ErrorManager& err);

/// The progress monitor that counts the work of the scans as they come: a decode stops with an
/// error after kMaxScans scans, or once its scans go over more blocks than the file's size
/// allows (then `tooMuchWork`).
struct ProgressMonitor {
    jpeg_progress_mgr mgr;
    std::uint64_t fileSize;
    int scan;                  // the last scan counted
    std::uint64_t scanBlocks;  // the blocks the scans so far go over
    bool tooMuchWork;
};

/// The monitor for a file of `fileSize` bytes; its `mgr` goes into the object's `progress`.
ProgressMonitor WorkLimit(std::uint64_t fileSize);

// The fields of a TIFF structure inside a marker (EXIF's APP1, the Multi-Picture APP2), in the
// byte order its first two bytes name ("MM" big-endian, else little-endian); every field is
// checked against the structure's end.
class TiffFields {
  public:
    explicit TiffFields(std::span<std::uint8_t> bytes)
        : bytes_(bytes), big_(!bytes.empty() && bytes[0] == 'M') {}

    bool Holds(std::size_t at, std::size_t count) const {
        return at <= bytes_.size() && count <= bytes_.size() - at;
    }
    // A field of 2 or 4 bytes.
    std::optional<std::uint32_t> Get(std::size_t at, std::size_t count) const {
        if (!Holds(at, count)) return std::nullopt;
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < count; ++i)
            value |= std::uint32_t{bytes_[at + (big_ ? i : count - 1 - i)]}
                     << (8 * (count - 1 - i));
        return value;
    }
    // Writes a field of 4 bytes that Holds.
    void Put32(std::size_t at, std::uint32_t value) {
        for (std::size_t i = 0; i < 4; ++i)
            bytes_[at + (big_ ? i : 3 - i)] = static_cast<std::uint8_t>(value >> (8 * (3 - i)));
    }
    std::span<std::uint8_t> Bytes() const { return bytes_; }

  private:
    std::span<std::uint8_t> bytes_;
    bool big_;
};

}  // namespace pixelhort::jpeglib
