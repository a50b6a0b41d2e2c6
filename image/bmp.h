// Windows BMP files: decoding from bytes, encoding to bytes, and loading and saving files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "image/bitmap.h"
#include "image/fileio.h"

namespace pixelhort {

/// Why a file did not decode. Malformed files and well-formed ones we do not take are kept
/// apart here; the user sees one of two texts (BmpErrorText).
enum class BmpError : std::uint8_t {
    None,
    // Malformed files.
    Truncated,        // cut short inside the headers, the masks or the colour table
    NotBmp,           // no "BM" signature
    BadPlanes,        // planes other than 1
    BadHeaderLength,  // an info header too short to hold the bit count
    BadDimensions,    // zero or negative width, zero height, height of -2^31
    MissingMasks,     // bit fields, but neither after a 40-byte header nor inside the header
    // Well-formed files we do not take.
    TooLarge,                // past Bitmap::kMaxPixels, 2 GiB of rows, or the limits given
    UnsupportedBits,         // a bit depth other than 1, 4, 8, 16, 24 and 32
    UnsupportedCompression,  // JPEG, PNG, Huffman, RLE24, alpha bit fields, or a mismatched depth
};

/// Limits for a decode; the fuzzer sets tighter ones.
struct BmpLimits {
    std::int64_t maxPixels = Bitmap::kMaxPixels;
    std::int64_t maxPixelBytes = Bitmap::kMaxPixelBytes;
};

/// What any decode may hold, the picture and the library's own buffers of the whole picture
/// together, whatever the size of its file: photos, screenshots and drawings of everyday sizes
/// stay below it however well they compress. Restoring holds such a picture beside a key
/// derivation of 128 MiB, so the two together stay under 200 MB.
inline constexpr std::uint64_t kFreeDecodeBytes = std::uint64_t{48} << 20;

/// Whether a decode that holds `decodeBytes` (the picture and the library's buffers of the
/// whole picture) fits a file of `fileBytes`: kFreeDecodeBytes for any file, and beyond that
/// at most `ratio` decoded bytes per byte of the file, a ratio each format takes from what
/// real pictures reach. A picture past it is forged, refused before anything is allocated.
bool FileCanHold(std::uint64_t decodeBytes, std::uint64_t fileBytes, std::uint64_t ratio);

/// "Stream read error" for a file cut short in its headers, else "Bitmap image is not valid".
const char* BmpErrorText(BmpError error);

/// A file that did not decode as a picture; what() is BmpErrorText of the cause.
class BmpFileError : public RuntimeError {
  public:
    explicit BmpFileError(BmpError error) : RuntimeError(BmpErrorText(error)), error_(error) {}
    BmpError Error() const { return error_; }

  private:
    BmpError error_;
};

/// A short developer's description of the cause, for logs and test output.
const char* BmpErrorDetail(BmpError error);

/// Whether the file breaks the format (as opposed to a well-formed file we do not take).
bool IsMalformed(BmpError error);

/// Decodes a whole BMP file held in memory. A 0-byte file gives an empty picture. `out` is
/// untouched on failure.
BmpError DecodeBmp(std::span<const std::uint8_t> file, Bitmap& out, const BmpLimits& limits = {});

/// What a BMP file says about itself, for describing it to the user.
struct BmpDescription {
    std::int32_t width = 0;
    std::int32_t height = 0;
    int bitsPerPixel = 0;           // as stored: 4 for a run-length file of 4-bit indices
    std::uint32_t compression = 0;  // the header's field: 0 none, 1 RLE8, 2 RLE4, 3 bit fields
    RowOrder order = RowOrder::BottomUp;
    bool coreHeader = false;       // the 12-byte header, which has no compression field
    std::int32_t missingRows = 0;  // rows the pixel data ends inside or before; read as black
};

/// Checks a BMP file held in memory as DecodeBmp does and describes it from its headers (and
/// a run-length file from its codes), allocating no pixel memory; a 0-byte file is described
/// as 0 x 0 with 0 bits per pixel.
BmpError DescribeBmp(std::span<const std::uint8_t> file, BmpDescription& out,
                     const BmpLimits& limits = {});

/// DescribeBmp for a file of `fileSize` bytes of which only the first, `head`, are at hand
/// (standard input read in part): its headers, masks and colour table must be in `head`, and
/// its rows count as held as far as `fileSize` goes. Not for run-length files, whose codes
/// must be read.
BmpError DescribeBmpHead(std::span<const std::uint8_t> head, std::uint64_t fileSize,
                         BmpDescription& out);

/// DescribeBmp for a file, reading its headers (and a run-length file's stream) only. Throws
/// RuntimeError ("Cannot open file %s") when it cannot be opened.
BmpError DescribeBmpFile(const std::filesystem::path& path, BmpDescription& out,
                         const BmpLimits& limits = {});

/// The BMP file for a picture; an empty picture gives 0 bytes, an unchanged picture decoded
/// from a run-length file gives the file's bytes as loaded.
std::vector<std::uint8_t> EncodeBmp(const Bitmap& bitmap);

/// What EncodeBmp puts before the pixel rows (file header, info header, masks, colour table),
/// so that a caller can hand the rows on without an encoded copy; empty for an empty picture
/// and for an unchanged picture that saves as its run-length file.
std::vector<std::uint8_t> EncodeBmpHeaders(const Bitmap& bitmap);

/// What a BMP file's headers say about its pixels, read without decoding any.
struct BmpHeaders {
    std::int32_t width = 0;  // 0 x 0 for a 0-byte file
    std::int32_t height = 0;
    RowOrder order = RowOrder::BottomUp;
    int bitsPerPixel = 0;           // as the file stores them
    std::uint32_t compression = 0;  // the header's field: 0 none, 1 RLE8, 2 RLE4, 3 bit fields
    bool coreHeader = false;        // a 12-byte OS/2 header
    /// The pixel bytes the picture needs (rows as stored; a run-length file: its stream as
    /// read), and how many of them the file holds; the missing rows are black.
    std::uint64_t pixelBytes = 0;
    std::uint64_t pixelBytesPresent = 0;
};

/// Whether the pixel rows a file holds may stand for all the rows its headers declare, by the
/// bound a whole load applies: any file may declare kFreeDecodeBytes of rows, and beyond that
/// at most 128 bytes of rows per byte it holds. The rows a file lacks read as black; without
/// this bound 54 bytes of headers could send a walk over 2 GB of them.
bool HoldsEnoughRows(const BmpHeaders& headers);

/// Reads and checks the headers, masks and colour table of a BMP file as LoadBitmapFile does,
/// and no pixel. Throws RuntimeError with the texts of LoadBitmapFile.
BmpHeaders ReadBmpHeaders(const std::filesystem::path& path);

/// Loads a BMP file into `bitmap`, which keeps its picture on failure. Throws RuntimeError
/// ("Cannot open file %s", "Stream read error", "Bitmap image is not valid").
void LoadBitmapFile(const std::filesystem::path& path, Bitmap& bitmap);

/// Saves a picture as a BMP file through an AtomicFile (complete or not at all; `mode` as
/// there). Throws RuntimeError ("Cannot create file %s", "Stream write error").
void SaveBitmapFile(const Bitmap& bitmap, const std::filesystem::path& path, bool overwrite = true,
                    std::optional<std::uint32_t> mode = std::nullopt);

/// A BMP file whose pixel rows are read a band at a time, for changing a photo-sized picture
/// on its way from one file to another without holding all of it.
class BmpRowReader {
  public:
    /// Opens the file and reads its headers; throws RuntimeError with the texts of
    /// LoadBitmapFile.
    explicit BmpRowReader(const std::filesystem::path& path);
    /// The same for a file held in memory, which must outlive the reader; with `limits`.
    explicit BmpRowReader(std::span<const std::uint8_t> file, const BmpLimits& limits = {});
    ~BmpRowReader();
    BmpRowReader(const BmpRowReader&) = delete;
    BmpRowReader& operator=(const BmpRowReader&) = delete;

    std::int32_t Width() const;
    std::int32_t Height() const;
    RowOrder Order() const;
    const PixelFormat& Format() const { return format_; }
    BmpHeaders Headers() const;
    /// Whether the rows are held as the file stores them; run-length files and empty pictures
    /// must load whole.
    bool RowsAsStored() const;

    /// A band of `rows` rows in the file's format, width and row order, all pixels 0.
    Bitmap MakeBand(std::int32_t rows) const;
    /// Reads display rows firstRow to firstRow + band.Height() - 1 into the band; rows the
    /// file lacks are black. Only when RowsAsStored().
    void ReadRows(std::int32_t firstRow, Bitmap& band);

    /// Writes the picture to `path` (through an AtomicFile, as SaveBitmapFile does), a band
    /// of about `bandBytes` at a time in stored order, each band passed to `change` with the
    /// display row it starts at. The file is byte for byte what loading the whole picture,
    /// making the same pixel writes and saving it would give. Only when RowsAsStored().
    void Rewrite(const std::filesystem::path& path, bool overwrite,
                 const std::function<void(Bitmap& band, std::int32_t firstRow)>& change,
                 std::size_t bandBytes = std::size_t{1} << 20,
                 std::optional<std::uint32_t> mode = std::nullopt);

  private:
    void ReadLayout(const BmpLimits& limits);

    struct State;
    std::unique_ptr<State> state_;
    PixelFormat format_;
};

}  // namespace pixelhort
