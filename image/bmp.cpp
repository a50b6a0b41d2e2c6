// Windows BMP reading and writing.
//
// Reading runs in phases, the same for bytes in memory and for a file on disk: the file
// header, info header, masks and colour table are read and checked into a BmpLayout; then the
// picture's size is checked against the limits; only then is the picture allocated and its
// pixels decoded. A file on disk is never held whole next to its picture, except a run-length
// file, whose bytes the picture keeps for an unchanged re-save anyway.
#include "image/bmp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

#include "image/fileio.h"

namespace pixelhort {
namespace {

constexpr std::uint64_t kFileHeaderBytes = 14;
constexpr std::uint32_t kCoreHeaderBytes = 12;
constexpr std::uint32_t kInfoHeaderBytes = 40;
// The shortest non-core header that holds the bit count (a 16-byte OS/2 2.x header).
constexpr std::uint32_t kMinInfoHeaderBytes = 16;
// Headers of at least this length hold the three colour masks at byte 40.
constexpr std::uint32_t kMasksInHeaderBytes = 52;
constexpr std::uint32_t kMaskBytes = 12;
// Headers and a table of any length up to this are kept with a run-length stream.
constexpr std::uint64_t kSmallPrefix = 64 * 1024;

constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiRle8 = 1;
constexpr std::uint32_t kBiRle4 = 2;
constexpr std::uint32_t kBiBitFields = 3;

enum class Compression : std::uint8_t { Rgb, Rle8, Rle4, BitFields };

// ---- Checked arithmetic on sizes read from a file ------------------------------------------

// a + b, or nothing when it does not fit 64 bits.
std::optional<std::uint64_t> CheckedAdd(std::uint64_t a, std::uint64_t b) {
    std::uint64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) return std::nullopt;
    return sum;
}

// a * b, or nothing when it does not fit 64 bits.
std::optional<std::uint64_t> CheckedMul(std::uint64_t a, std::uint64_t b) {
    std::uint64_t product = 0;
    if (__builtin_mul_overflow(a, b, &product)) return std::nullopt;
    return product;
}

// ---- Little-endian fields ------------------------------------------------------------------

std::uint16_t U16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
std::uint32_t U32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::int32_t I32(const std::uint8_t* p) {
    return static_cast<std::int32_t>(U32(p));
}

void Put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    Put16(out, v & 0xFFFFu);
    Put16(out, v >> 16);
}

// ---- Where the bytes come from -------------------------------------------------------------

// The file's bytes, from memory (DecodeBmp) or from an open file (LoadBitmapFile).
class ByteSource {
  public:
    virtual ~ByteSource() = default;
    virtual std::uint64_t Size() const = 0;
    /// Copies up to out.size() bytes from `offset`; returns how many the source held there.
    virtual std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) = 0;
};

class MemorySource final : public ByteSource {
  public:
    explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::uint64_t Size() const override { return bytes_.size(); }
    std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) override {
        if (offset >= bytes_.size()) return 0;
        const auto start = static_cast<std::size_t>(offset);
        const std::size_t n = std::min(out.size(), bytes_.size() - start);
        std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(start), n, out.begin());
        return n;
    }

  private:
    std::span<const std::uint8_t> bytes_;
};

// A file opened for reading; read failures are the picture class's "Stream read error".
// The first bytes of a longer file: past them it reads nothing, as a file that ended there.
class HeadSource final : public ByteSource {
  public:
    HeadSource(std::span<const std::uint8_t> head, std::uint64_t size)
        : head_(head), size_(std::max<std::uint64_t>(size, head.size())) {}
    std::uint64_t Size() const override { return size_; }
    std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) override {
        return MemorySource(head_).ReadAt(offset, out);
    }

  private:
    std::span<const std::uint8_t> head_;
    std::uint64_t size_;
};

class FileSource final : public ByteSource {
  public:
    explicit FileSource(const std::filesystem::path& path) { fd_ = OpenPictureFile(path, size_); }
    ~FileSource() override { ::close(fd_); }
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    std::uint64_t Size() const override { return size_; }

    std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) override {
        std::size_t done = 0;
        while (done < out.size()) {
            const auto at = CheckedAdd(offset, done);
            if (!at || *at > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
                break;
            }
            const ssize_t n =
                ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(*at));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw RuntimeError("Stream read error", errno);
            if (n == 0) break;  // end of file
            done += static_cast<std::size_t>(n);
        }
        return done;
    }

  private:
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

bool ReadExact(ByteSource& source, std::uint64_t offset, std::span<std::uint8_t> out) {
    return source.ReadAt(offset, out) == out.size();
}

// ---- Phase 1: headers, masks and colour table ----------------------------------------------

// Everything the headers say, checked: sizes and offsets lie inside the file, the bit depth
// and compression go together, and the masks and table have been read.
struct BmpLayout {
    bool core = false;  // 12-byte OS/2 header
    std::int32_t width = 0;
    std::int32_t height = 0;  // rows; always positive
    RowOrder order = RowOrder::BottomUp;
    int bits = 0;
    Compression compression = Compression::Rgb;
    std::uint32_t imageSize = 0;
    std::int32_t xPelsPerMeter = 0;
    std::int32_t yPelsPerMeter = 0;
    std::uint32_t colorsUsed = 0;
    std::uint32_t importantColors = 0;
    std::uint32_t redMask = 0;
    std::uint32_t greenMask = 0;
    std::uint32_t blueMask = 0;
    std::vector<Color> palette;     // at most 2^bits entries; longer tables are skipped past
    std::uint64_t tableEnd = 0;     // where the headers, masks and table end
    std::uint64_t pixelOffset = 0;  // at most the file size
    std::uint64_t fileSize = 0;
};

BmpError CheckDepthAndCompression(std::uint32_t compressionField, BmpLayout& layout) {
    switch (layout.bits) {
        case 1:
        case 4:
        case 8:
        case 16:
        case 24:
        case 32:
            break;
        default:
            return BmpError::UnsupportedBits;
    }
    switch (compressionField) {
        case kBiRgb:
            layout.compression = Compression::Rgb;
            return BmpError::None;
        case kBiRle8:
            layout.compression = Compression::Rle8;
            return layout.bits == 8 ? BmpError::None : BmpError::UnsupportedCompression;
        case kBiRle4:
            layout.compression = Compression::Rle4;
            return layout.bits == 4 ? BmpError::None : BmpError::UnsupportedCompression;
        case kBiBitFields:
            layout.compression = Compression::BitFields;
            return layout.bits == 16 || layout.bits == 32 ? BmpError::None
                                                          : BmpError::UnsupportedCompression;
        default:
            return BmpError::UnsupportedCompression;
    }
}

// Reads and checks everything before the pixels. Reads at most a few hundred bytes of header
// and 2^bits table entries, whatever the fields claim.
BmpError ParseLayout(ByteSource& source, BmpLayout& layout) {
    const std::uint64_t fileSize = source.Size();
    layout.fileSize = fileSize;

    std::array<std::uint8_t, kFileHeaderBytes + 4> fileHeader{};
    const std::size_t start = source.ReadAt(0, std::span(fileHeader).first(kFileHeaderBytes));
    // A short file that does not start like one is no BMP file rather than a cut-short one.
    if ((start >= 1 && fileHeader[0] != 'B') || (start >= 2 && fileHeader[1] != 'M')) {
        return BmpError::NotBmp;
    }
    if (start < kFileHeaderBytes) return BmpError::Truncated;
    const std::uint32_t pixelOffsetField = U32(&fileHeader[10]);
    if (!ReadExact(source, kFileHeaderBytes, std::span(fileHeader).last(4))) {
        return BmpError::Truncated;
    }
    const std::uint32_t headerLength = U32(&fileHeader[kFileHeaderBytes]);
    if (headerLength < kCoreHeaderBytes ||
        (headerLength > kCoreHeaderBytes && headerLength < kMinInfoHeaderBytes)) {
        return BmpError::BadHeaderLength;
    }
    // 14 + a 32-bit length cannot overflow 64 bits.
    const std::uint64_t headerEnd = kFileHeaderBytes + headerLength;
    if (headerEnd > fileSize) return BmpError::Truncated;

    // Only the fields up to the masks matter; fields a shorter header lacks read as 0.
    std::array<std::uint8_t, kMasksInHeaderBytes> h{};
    if (!ReadExact(source, kFileHeaderBytes,
                   std::span(h).first(std::min<std::size_t>(headerLength, h.size())))) {
        return BmpError::Truncated;
    }

    std::uint32_t planes = 0;
    std::uint32_t compressionField = kBiRgb;
    std::int64_t width = 0;
    std::int64_t height = 0;
    if (headerLength == kCoreHeaderBytes) {
        // OS/2 1.x: unsigned 16-bit width and height, no compression, no colour counts.
        layout.core = true;
        width = U16(&h[4]);
        height = U16(&h[6]);
        planes = U16(&h[8]);
        layout.bits = U16(&h[10]);
    } else {
        width = I32(&h[4]);
        height = I32(&h[8]);
        planes = U16(&h[12]);
        layout.bits = U16(&h[14]);
        compressionField = U32(&h[16]);
        layout.imageSize = U32(&h[20]);
        layout.xPelsPerMeter = I32(&h[24]);
        layout.yPelsPerMeter = I32(&h[28]);
        layout.colorsUsed = U32(&h[32]);
        layout.importantColors = U32(&h[36]);
    }
    if (planes != 1) return BmpError::BadPlanes;
    if (const BmpError e = CheckDepthAndCompression(compressionField, layout);
        e != BmpError::None) {
        return e;
    }
    // A height of -2^31 has no top-down counterpart; widths are never negative.
    if (width <= 0 || height == 0 || height == std::numeric_limits<std::int32_t>::min()) {
        return BmpError::BadDimensions;
    }
    layout.width = static_cast<std::int32_t>(width);
    layout.order = height < 0 ? RowOrder::TopDown : RowOrder::BottomUp;
    layout.height = static_cast<std::int32_t>(height < 0 ? -height : height);

    std::uint64_t tableOffset = headerEnd;
    if (layout.compression == Compression::BitFields) {
        std::array<std::uint8_t, kMaskBytes> masks{};
        if (headerLength == kInfoHeaderBytes) {
            if (!ReadExact(source, headerEnd, masks)) return BmpError::Truncated;
            tableOffset += kMaskBytes;
        } else if (headerLength >= kMasksInHeaderBytes) {
            std::copy_n(&h[kInfoHeaderBytes], kMaskBytes, masks.begin());
        } else {
            return BmpError::MissingMasks;
        }
        layout.redMask = U32(&masks[0]);
        layout.greenMask = U32(&masks[4]);
        layout.blueMask = U32(&masks[8]);
    }

    // A core header has no colours-used field: its table always has 2^bits entries. Other
    // headers give the count, also for 16-, 24- and 32-bit files, whose table is skipped.
    const std::uint32_t fullTable = layout.bits <= 8 ? 1u << layout.bits : 0;
    const std::uint64_t entries =
        layout.core || layout.colorsUsed == 0 ? fullTable : layout.colorsUsed;
    const std::uint64_t entryBytes = layout.core ? 3 : 4;
    // At most 2^32 entries of 4 bytes past an offset below 2^33: no overflow, but checked.
    const auto tableBytes = CheckedMul(entries, entryBytes);
    const auto tableEnd = tableBytes ? CheckedAdd(tableOffset, *tableBytes) : std::nullopt;
    if (!tableEnd || *tableEnd > fileSize) return BmpError::Truncated;

    // Entries past 2^bits cannot be addressed by a pixel, so they are not kept: a pixel write
    // must never pick an entry whose index the pixel cannot hold.
    const auto kept = static_cast<std::size_t>(std::min<std::uint64_t>(entries, fullTable));
    const auto entrySize = static_cast<std::size_t>(entryBytes);
    std::vector<std::uint8_t> table(kept * entrySize);
    if (!ReadExact(source, tableOffset, table)) return BmpError::Truncated;
    layout.palette.resize(kept);
    for (std::size_t i = 0; i < kept; ++i) {
        const std::uint8_t* e = &table[i * entrySize];
        layout.palette[i] = MakeColor(e[2], e[1], e[0]);
    }

    // Editors may leave unused bytes before the pixels: an offset past the table that does
    // not point past the end of the file is honoured (one equal to the file's length leaves
    // every pixel missing); one pointing back into the table or past the end is not.
    layout.tableEnd = *tableEnd;
    layout.pixelOffset =
        pixelOffsetField > *tableEnd && pixelOffsetField <= fileSize ? pixelOffsetField : *tableEnd;
    return BmpError::None;
}

// ---- Phase 2: the size -------------------------------------------------------------------

bool IsRunLength(const BmpLayout& layout) {
    return layout.compression == Compression::Rle8 || layout.compression == Compression::Rle4;
}

// The header's compression field for the layout's compression.
std::uint32_t CompressionField(const BmpLayout& layout) {
    switch (layout.compression) {
        case Compression::Rgb:
            return kBiRgb;
        case Compression::Rle8:
            return kBiRle8;
        case Compression::Rle4:
            return kBiRle4;
        case Compression::BitFields:
            return kBiBitFields;
    }
    return kBiRgb;
}

int StoredBits(const BmpLayout& layout) {
    return IsRunLength(layout) ? 32 : layout.bits;  // run-length files decode into 32-bit pixels
}

// The most bytes a run-length stream can spend on a W x H picture while every code still
// moves the position: 4 bytes a pixel (a delta of one column), an end-of-line code and a
// delta of one row for each row, and the end-of-bitmap code. Bytes past it cannot change a
// pixel, so they are never read.
std::uint64_t RleStreamBound(const BmpLayout& layout) {
    // Width and height are positive; with CheckLimits passed this is below 2^33, but checked.
    const auto perRowPixels = CheckedMul(static_cast<std::uint64_t>(layout.width), 4);
    const auto perRow = perRowPixels ? CheckedAdd(*perRowPixels, 6) : std::nullopt;
    const auto rows =
        perRow ? CheckedMul(*perRow, static_cast<std::uint64_t>(layout.height)) : std::nullopt;
    const auto all = rows ? CheckedAdd(*rows, 2) : std::nullopt;
    return all.value_or(std::numeric_limits<std::uint64_t>::max());
}

// Where a run-length stream starts; how many bytes from there are read (to the end of the
// file, at most the bound above) and how many of them are the stream (the image-size field
// bounds it; 0 means to the end).
struct RleStream {
    std::uint64_t start;
    std::uint64_t read;
    std::uint64_t length;
};

RleStream RleStreamOf(const BmpLayout& layout) {
    const std::uint64_t read =
        std::min(layout.fileSize - layout.pixelOffset, RleStreamBound(layout));
    const std::uint64_t length =
        layout.imageSize == 0 ? read : std::min<std::uint64_t>(layout.imageSize, read);
    return {layout.pixelOffset, read, length};
}

// Bytes of the picture as it is kept (in the file's own format) per byte of pixel data the
// file holds, past kFreeDecodeBytes: a whole file holds all its rows (1), a real run-length
// file holds its picture in well under 128 bytes a byte.
constexpr std::uint64_t kDecodedPerFileByte = 128;

BmpError CheckLimits(const BmpLayout& layout, const BmpLimits& limits) {
    const int bits = StoredBits(layout);
    if (Bitmap::CheckSize(layout.width, layout.height, bits) != BitmapError::None) {
        return BmpError::TooLarge;
    }
    // Width and height are below 2^31 here, so neither product overflows 64 bits.
    const std::int64_t pixels = std::int64_t{layout.width} * layout.height;
    const std::int64_t bytes = Bitmap::RowBytes(layout.width, bits) * layout.height;
    if (pixels > limits.maxPixels || bytes > limits.maxPixelBytes) return BmpError::TooLarge;
    return BmpError::None;
}

PixelFormat FormatOf(const BmpLayout& layout) {
    switch (layout.compression) {
        case Compression::Rle4:
        case Compression::Rle8:
            return PixelFormat::Rgb32();
        case Compression::BitFields:
            return PixelFormat::BitFields(layout.bits, layout.redMask, layout.greenMask,
                                          layout.blueMask);
        case Compression::Rgb:
            break;
    }
    switch (layout.bits) {
        case 16:
            return PixelFormat::Rgb16();
        case 24:
            return PixelFormat::Rgb24();
        case 32:
            return PixelFormat::Rgb32();
        default:
            return PixelFormat::Indexed(layout.bits, layout.palette);
    }
}

// ---- Phase 3: the pixels -----------------------------------------------------------------

// Decodes an RLE8 or RLE4 stream into 32-bit pixels, in the file's own row order. Runs and
// deltas that leave a row or the picture are clipped; pixels no code reaches stay black.
// Without a picture it only follows the codes, to tell how many rows the stream reaches.
class RleDecoder {
  public:
    RleDecoder(const BmpLayout& layout, Bitmap* picture)
        : picture_(picture),
          palette_(layout.palette),
          rle4_(layout.compression == Compression::Rle4),
          width_(static_cast<std::uint32_t>(layout.width)),
          height_(static_cast<std::uint32_t>(layout.height)) {}

    /// Decodes the stream; gives the stored rows it ends inside or before without an
    /// end-of-bitmap code (0 when complete).
    std::uint32_t Decode(std::span<const std::uint8_t> s) {
        std::size_t i = 0;
        while (i + 2 <= s.size() && y_ < height_) {
            const std::uint32_t count = s[i];
            const std::uint8_t value = s[i + 1];
            i += 2;
            if (count > 0) {
                for (std::uint32_t k = 0; k < count && x_ < width_; ++k) {
                    Put(rle4_ ? (k % 2 == 0 ? value >> 4 : value & 0x0Fu) : value);
                }
                continue;
            }
            switch (value) {
                case 0:  // end of line
                    x_ = 0;
                    ++y_;
                    break;
                case 1:
                    return 0;  // end of bitmap
                case 2:        // delta: move right and up (down the stored rows)
                    if (i + 2 > s.size()) return Missing();
                    x_ = std::min(x_ + s[i], width_);
                    y_ += s[i + 1];
                    i += 2;
                    break;
                default: {  // absolute run of `value` pixels, padded to a 16-bit boundary
                    const std::size_t bytes = rle4_ ? (value + 1u) / 2u : value;
                    const std::span<const std::uint8_t> run =
                        s.subspan(i, std::min(bytes, s.size() - i));
                    for (std::size_t k = 0; k < value && x_ < width_; ++k) {
                        const std::size_t at = rle4_ ? k / 2 : k;
                        if (at >= run.size()) break;
                        Put(rle4_ ? (k % 2 == 0 ? run[at] >> 4 : run[at] & 0x0Fu) : run[at]);
                    }
                    i += std::min(bytes + bytes % 2, s.size() - i);
                    break;
                }
            }
        }
        return Missing();
    }

  private:
    // The rows from the current one on; none once every row has been reached.
    std::uint32_t Missing() const { return y_ < height_ ? height_ - y_ : 0; }

    // Sets the next pixel of the current row; the caller keeps x inside the row.
    void Put(std::uint32_t index) {
        if (picture_ == nullptr) {
            ++x_;
            return;
        }
        const Color c = index < palette_.size() ? palette_[index] : 0;
        std::uint8_t* p =
            picture_->PixelBytes().data() + y_ * picture_->Stride() + std::size_t{x_} * 4;
        p[0] = static_cast<std::uint8_t>(BlueOf(c));
        p[1] = static_cast<std::uint8_t>(GreenOf(c));
        p[2] = static_cast<std::uint8_t>(RedOf(c));
        ++x_;
    }

    Bitmap* picture_;
    const std::vector<Color>& palette_;
    bool rle4_;
    std::uint32_t width_;
    std::uint32_t height_;
    std::uint32_t x_ = 0;
    std::uint32_t y_ = 0;  // stored row
};

// Whether the file holds enough of its pixel data for the whole picture to be allocated: rows
// it does not hold read as black, and a run-length stream may leave most of the picture
// untouched, so a few bytes can declare gigabytes. Past the free amount, the picture may be
// at most kDecodedPerFileByte times the pixel bytes the file holds. (Reading a file a band of
// rows at a time allocates no whole picture; a caller that goes over every row checks the
// same bound with HoldsEnoughRows.)
bool HoldsEnoughForWholePicture(const BmpLayout& layout) {
    const auto picture =
        static_cast<std::uint64_t>(Bitmap::RowBytes(layout.width, StoredBits(layout))) *
        static_cast<std::uint64_t>(layout.height);
    const std::uint64_t held =
        IsRunLength(layout) ? RleStreamOf(layout).length : layout.fileSize - layout.pixelOffset;
    return FileCanHold(picture, held, kDecodedPerFileByte);
}

BmpError Decode(ByteSource& source, Bitmap& out, const BmpLimits& limits) {
    if (source.Size() == 0) {
        out = Bitmap{};
        return BmpError::None;
    }
    BmpLayout layout;
    if (const BmpError e = ParseLayout(source, layout); e != BmpError::None) return e;
    if (const BmpError e = CheckLimits(layout, limits); e != BmpError::None) return e;
    if (!HoldsEnoughForWholePicture(layout)) return BmpError::TooLarge;

    Bitmap picture;
    if (Bitmap::Make(layout.width, layout.height, FormatOf(layout), layout.order, picture) !=
        BitmapError::None) {
        return BmpError::TooLarge;
    }
    FileFields& fields = picture.Fields();
    fields.xPelsPerMeter = layout.xPelsPerMeter;
    fields.yPelsPerMeter = layout.yPelsPerMeter;
    fields.colorsUsed = layout.colorsUsed;
    fields.importantColors = layout.importantColors;
    fields.coreHeader = layout.core;

    if (IsRunLength(layout)) {
        const RleStream stream = RleStreamOf(layout);
        // The bytes before the stream are kept with it for an unchanged re-save, unless they
        // (a long colour table, a gap before the offset) outweigh any stream this picture
        // could use; such a picture saves its decoded pixels.
        const bool keepFile = stream.start <= std::max(RleStreamBound(layout), kSmallPrefix);
        const std::uint64_t first = keepFile ? 0 : stream.start;
        std::vector<std::uint8_t> bytes(
            static_cast<std::size_t>(stream.start - first + stream.read));
        bytes.resize(source.ReadAt(first, bytes));  // a file that shrank meanwhile ends early
        const std::size_t skip =
            std::min(bytes.size(), static_cast<std::size_t>(stream.start - first));
        RleDecoder(layout, &picture)
            .Decode(std::span<const std::uint8_t>(bytes).subspan(
                skip, std::min(bytes.size() - skip, static_cast<std::size_t>(stream.length))));
        if (keepFile) fields.rleFile = std::move(bytes);
    } else {
        // Padded rows x height, as far as the file holds them, whatever the image-size field
        // says; rows the file lacks stay black.
        const std::span<std::uint8_t> pixels = picture.PixelBytes();
        const std::uint64_t available = layout.fileSize - layout.pixelOffset;
        source.ReadAt(layout.pixelOffset, pixels.first(static_cast<std::size_t>(
                                              std::min<std::uint64_t>(available, pixels.size()))));
    }
    out = std::move(picture);
    return BmpError::None;
}

// ---- Writing -----------------------------------------------------------------------------

// What the headers describe: a whole picture, or one that streams through a band at a time.
struct PictureShape {
    std::int32_t width;
    std::int32_t height;
    const PixelFormat& format;
    RowOrder order;
    const FileFields& fields;
    std::size_t pixelBytes;
};

PictureShape ShapeOf(const Bitmap& bitmap) {
    return {bitmap.Width(), bitmap.Height(), bitmap.Format(),
            bitmap.Order(), bitmap.Fields(), bitmap.PixelBytes().size()};
}

bool CanUseCoreHeader(const PictureShape& shape) {
    const PixelFormat& f = shape.format;
    const bool plain = f.bitsPerPixel <= 8 || f.bitsPerPixel == 24 ||
                       (f.bitsPerPixel == 16 && f == PixelFormat::Rgb16()) ||
                       (f.bitsPerPixel == 32 && f == PixelFormat::Rgb32());
    return shape.fields.coreHeader && plain && shape.order == RowOrder::BottomUp &&
           shape.width <= 0xFFFF && shape.height <= 0xFFFF;
}

// Whether a 16- or 32-bit picture needs its masks written (compression 3).
bool NeedsBitFields(const PixelFormat& f) {
    if (f.bitsPerPixel == 16) return f.bitFields || f != PixelFormat::Rgb16();
    if (f.bitsPerPixel == 32) return f.bitFields || f != PixelFormat::Rgb32();
    return false;
}

// Everything before the pixel rows: file header, info header, masks and colour table.
std::vector<std::uint8_t> EncodeHeaders(const PictureShape& shape) {
    const PixelFormat& f = shape.format;
    const FileFields& fields = shape.fields;
    const bool core = CanUseCoreHeader(shape);
    const bool bitFields = NeedsBitFields(f);
    const bool indexed = f.bitsPerPixel <= 8;
    const std::size_t fullTable = indexed ? std::size_t{1} << f.bitsPerPixel : 0;
    // A core header implies a full table. Otherwise the table is written as held (a table of
    // at least one entry, so that colours-used 0 never claims a full table we did not write).
    const std::size_t entries = !indexed ? 0
                                : core   ? fullTable
                                         : std::clamp<std::size_t>(f.palette.size(), 1, fullTable);
    const std::uint32_t entryBytes = core ? 3 : 4;

    // The picture met Bitmap's limits: rows below 2 GiB, table at most 1 KiB, so every
    // size below fits the format's 32-bit fields.
    const auto imageSize = static_cast<std::uint32_t>(shape.pixelBytes);
    const auto offset =
        static_cast<std::uint32_t>(kFileHeaderBytes + (core ? kCoreHeaderBytes : kInfoHeaderBytes) +
                                   (bitFields ? kMaskBytes : 0) + entries * entryBytes);

    std::vector<std::uint8_t> out;
    out.reserve(offset);
    out.push_back('B');
    out.push_back('M');
    Put32(out, offset + imageSize);
    Put32(out, 0);  // two reserved 16-bit fields
    Put32(out, offset);
    const auto width = static_cast<std::uint32_t>(shape.width);
    const auto height = static_cast<std::uint32_t>(shape.height);
    const auto bits = static_cast<std::uint32_t>(f.bitsPerPixel);
    if (core) {
        Put32(out, kCoreHeaderBytes);
        Put16(out, width);
        Put16(out, height);
        Put16(out, 1);
        Put16(out, bits);
    } else {
        Put32(out, kInfoHeaderBytes);
        Put32(out, width);
        Put32(out, shape.order == RowOrder::TopDown ? 0u - height : height);
        Put16(out, 1);
        Put16(out, bits);
        Put32(out, bitFields ? kBiBitFields : kBiRgb);
        Put32(out, imageSize);
        Put32(out, static_cast<std::uint32_t>(fields.xPelsPerMeter));
        Put32(out, static_cast<std::uint32_t>(fields.yPelsPerMeter));
        // Without a table the counts would make a reader skip pixel bytes as a table.
        Put32(out, indexed ? static_cast<std::uint32_t>(entries) : 0);
        Put32(out, indexed ? fields.importantColors : 0);
    }
    if (bitFields) {
        Put32(out, f.redMask);
        Put32(out, f.greenMask);
        Put32(out, f.blueMask);
    }
    for (std::size_t i = 0; i < entries; ++i) {
        const Color c = i < f.palette.size() ? f.palette[i] : 0;
        out.push_back(static_cast<std::uint8_t>(BlueOf(c)));
        out.push_back(static_cast<std::uint8_t>(GreenOf(c)));
        out.push_back(static_cast<std::uint8_t>(RedOf(c)));
        if (!core) out.push_back(0);
    }
    return out;
}

// Describes a file from its headers, and for a run-length file from the codes of its stream;
// no pixel memory is allocated.
BmpError Describe(ByteSource& source, BmpDescription& out, const BmpLimits& limits) {
    BmpDescription d;
    if (source.Size() == 0) {
        out = d;
        return BmpError::None;
    }
    BmpLayout layout;
    if (const BmpError e = ParseLayout(source, layout); e != BmpError::None) return e;
    if (const BmpError e = CheckLimits(layout, limits); e != BmpError::None) return e;
    d.width = layout.width;
    d.height = layout.height;
    d.bitsPerPixel = layout.bits;
    d.order = layout.order;
    d.coreHeader = layout.core;
    d.compression = CompressionField(layout);
    if (IsRunLength(layout)) {
        const RleStream stream = RleStreamOf(layout);
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(stream.length));
        bytes.resize(source.ReadAt(stream.start, bytes));
        d.missingRows = static_cast<std::int32_t>(RleDecoder(layout, nullptr).Decode(bytes));
    } else {
        // Whole rows held; a row held in part counts as missing. Below 2 GiB: CheckLimits.
        const auto stride = static_cast<std::uint64_t>(Bitmap::RowBytes(layout.width, layout.bits));
        const auto height = static_cast<std::uint64_t>(layout.height);
        const std::uint64_t rows =
            std::min<std::uint64_t>((layout.fileSize - layout.pixelOffset) / stride, height);
        d.missingRows = static_cast<std::int32_t>(height - rows);
    }
    out = d;
    return BmpError::None;
}

}  // namespace

const char* BmpErrorText(BmpError error) {
    return error == BmpError::Truncated ? "Stream read error" : "Bitmap image is not valid";
}

const char* BmpErrorDetail(BmpError error) {
    switch (error) {
        case BmpError::None:
            return "no error";
        case BmpError::Truncated:
            return "file ends inside its headers, masks or colour table";
        case BmpError::NotBmp:
            return "no BM signature";
        case BmpError::BadPlanes:
            return "planes field is not 1";
        case BmpError::BadHeaderLength:
            return "info header too short for its fields";
        case BmpError::BadDimensions:
            return "width or height is zero, negative or -2^31";
        case BmpError::MissingMasks:
            return "bit fields without colour masks";
        case BmpError::TooLarge:
            return "picture larger than the limits";
        case BmpError::UnsupportedBits:
            return "bit depth not 1, 4, 8, 16, 24 or 32";
        case BmpError::UnsupportedCompression:
            return "compression not taken for this depth";
    }
    return "unknown error";
}

bool IsMalformed(BmpError error) {
    switch (error) {
        case BmpError::Truncated:
        case BmpError::NotBmp:
        case BmpError::BadPlanes:
        case BmpError::BadHeaderLength:
        case BmpError::BadDimensions:
        case BmpError::MissingMasks:
            return true;
        case BmpError::None:
        case BmpError::TooLarge:
        case BmpError::UnsupportedBits:
        case BmpError::UnsupportedCompression:
            return false;
    }
    return false;
}

BmpError DecodeBmp(std::span<const std::uint8_t> file, Bitmap& out, const BmpLimits& limits) {
    MemorySource source(file);
    return Decode(source, out, limits);
}

BmpError DescribeBmp(std::span<const std::uint8_t> file, BmpDescription& out,
                     const BmpLimits& limits) {
    MemorySource source(file);
    return Describe(source, out, limits);
}

BmpError DescribeBmpHead(std::span<const std::uint8_t> head, std::uint64_t fileSize,
                         BmpDescription& out) {
    HeadSource source(head, fileSize);
    return Describe(source, out, {});
}

BmpError DescribeBmpFile(const std::filesystem::path& path, BmpDescription& out,
                         const BmpLimits& limits) {
    FileSource source(path);
    return Describe(source, out, limits);
}

std::vector<std::uint8_t> EncodeBmp(const Bitmap& bitmap) {
    if (bitmap.Empty()) return {};
    if (!bitmap.Fields().rleFile.empty()) return bitmap.Fields().rleFile;
    std::vector<std::uint8_t> out = EncodeHeaders(ShapeOf(bitmap));
    const auto pixels = bitmap.PixelBytes();
    out.insert(out.end(), pixels.begin(), pixels.end());
    return out;
}

std::vector<std::uint8_t> EncodeBmpHeaders(const Bitmap& bitmap) {
    if (bitmap.Empty() || !bitmap.Fields().rleFile.empty()) return {};
    return EncodeHeaders(ShapeOf(bitmap));
}

bool FileCanHold(std::uint64_t decodeBytes, std::uint64_t fileBytes, std::uint64_t ratio) {
    if (decodeBytes <= kFreeDecodeBytes) return true;
    // decodeBytes / ratio rounded up, so that no product can overflow.
    return (decodeBytes + ratio - 1) / ratio <= fileBytes;
}

void LoadBitmapFile(const std::filesystem::path& path, Bitmap& bitmap) {
    FileSource source(path);
    Bitmap loaded;
    if (const BmpError e = Decode(source, loaded, BmpLimits{}); e != BmpError::None) {
        throw BmpFileError(e);
    }
    bitmap = std::move(loaded);
}

void SaveBitmapFile(const Bitmap& bitmap, const std::filesystem::path& path, bool overwrite,
                    std::optional<std::uint32_t> mode) {
    AtomicFile file(path, WriteErrors::Picture, overwrite, mode);
    if (!bitmap.Empty()) {
        if (!bitmap.Fields().rleFile.empty()) {
            file.Write(bitmap.Fields().rleFile);
        } else {
            // Headers, then the rows straight from the picture: no encoded copy.
            file.Write(EncodeHeaders(ShapeOf(bitmap)));
            file.Write(bitmap.PixelBytes());
        }
    }
    file.Commit();
}

// ---- Streaming a picture from file to file --------------------------------------------------

struct BmpRowReader::State {
    explicit State(std::unique_ptr<ByteSource> from) : source(std::move(from)) {}
    std::unique_ptr<ByteSource> source;
    BmpLayout layout;
    FileFields fields;  // as a changed picture keeps them
};

BmpRowReader::BmpRowReader(const std::filesystem::path& path)
    : state_(std::make_unique<State>(std::make_unique<FileSource>(path))) {
    ReadLayout(BmpLimits{});
}

BmpRowReader::BmpRowReader(std::span<const std::uint8_t> file, const BmpLimits& limits)
    : state_(std::make_unique<State>(std::make_unique<MemorySource>(file))) {
    ReadLayout(limits);
}

void BmpRowReader::ReadLayout(const BmpLimits& limits) {
    BmpLayout& layout = state_->layout;
    if (state_->source->Size() == 0) return;  // an empty picture: 0 x 0, nothing to stream
    BmpError e = ParseLayout(*state_->source, layout);
    if (e == BmpError::None) e = CheckLimits(layout, limits);
    if (e != BmpError::None) throw BmpFileError(e);
    format_ = FormatOf(layout);
    state_->fields.xPelsPerMeter = layout.xPelsPerMeter;
    state_->fields.yPelsPerMeter = layout.yPelsPerMeter;
    state_->fields.coreHeader = layout.core;
}

BmpHeaders BmpRowReader::Headers() const {
    const BmpLayout& layout = state_->layout;
    BmpHeaders h;
    if (layout.width == 0) return h;
    h.width = layout.width;
    h.height = layout.height;
    h.order = layout.order;
    h.bitsPerPixel = layout.bits;
    h.coreHeader = layout.core;
    h.compression = CompressionField(layout);
    if (IsRunLength(layout)) {
        h.pixelBytes = h.pixelBytesPresent = RleStreamOf(layout).length;
    } else {
        // Below 2 GiB: CheckLimits passed.
        h.pixelBytes = static_cast<std::uint64_t>(Bitmap::RowBytes(layout.width, layout.bits)) *
                       static_cast<std::uint64_t>(layout.height);
        h.pixelBytesPresent = std::min(h.pixelBytes, layout.fileSize - layout.pixelOffset);
    }
    return h;
}

bool HoldsEnoughRows(const BmpHeaders& headers) {
    return FileCanHold(headers.pixelBytes, headers.pixelBytesPresent, kDecodedPerFileByte);
}

BmpHeaders ReadBmpHeaders(const std::filesystem::path& path) {
    return BmpRowReader(path).Headers();
}

BmpRowReader::~BmpRowReader() = default;

std::int32_t BmpRowReader::Width() const {
    return state_->layout.width;
}
std::int32_t BmpRowReader::Height() const {
    return state_->layout.height;
}
RowOrder BmpRowReader::Order() const {
    return state_->layout.order;
}

bool BmpRowReader::RowsAsStored() const {
    return state_->layout.width > 0 && !IsRunLength(state_->layout);
}

Bitmap BmpRowReader::MakeBand(std::int32_t rows) const {
    Bitmap band;
    if (Bitmap::Make(Width(), rows, format_, Order(), band) != BitmapError::None) {
        throw BmpFileError(BmpError::TooLarge);
    }
    band.Fields() = state_->fields;
    return band;
}

void BmpRowReader::ReadRows(std::int32_t firstRow, Bitmap& band) {
    const BmpLayout& layout = state_->layout;
    // Display rows [first, first + n) are one run of stored rows, top-down or bottom-up.
    const std::int64_t firstStored =
        layout.order == RowOrder::TopDown ? firstRow : layout.height - firstRow - band.Height();
    const std::span<std::uint8_t> bytes = band.PixelBytes();
    const std::uint64_t start =
        layout.pixelOffset + static_cast<std::uint64_t>(firstStored) * band.Stride();
    const std::uint64_t available = start < layout.fileSize ? layout.fileSize - start : 0;
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(available, bytes.size()));
    const std::size_t got = state_->source->ReadAt(start, bytes.first(wanted));
    // Rows the file lacks are black, as when the whole picture loads.
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(got), bytes.end(), 0);
}

void BmpRowReader::Rewrite(const std::filesystem::path& path, bool overwrite,
                           const std::function<void(Bitmap&, std::int32_t)>& change,
                           std::size_t bandBytes, std::optional<std::uint32_t> mode) {
    const std::int32_t height = Height();
    const auto stride = static_cast<std::size_t>(Bitmap::RowBytes(Width(), format_.bitsPerPixel));
    const auto bandRows = static_cast<std::int32_t>(std::clamp<std::size_t>(
        bandBytes / std::max<std::size_t>(stride, 1), 1, static_cast<std::size_t>(height)));
    const PictureShape shape{Width(), height,         format_,
                             Order(), state_->fields, stride * static_cast<std::size_t>(height)};

    AtomicFile file(path, WriteErrors::Picture, overwrite, mode);
    file.Write(EncodeHeaders(shape));
    Bitmap band = MakeBand(bandRows);
    // Stored order, so that the output is written front to back.
    for (std::int32_t stored = 0; stored < height; stored += bandRows) {
        const std::int32_t rows = std::min(bandRows, height - stored);
        if (rows != band.Height()) band = MakeBand(rows);
        const std::int32_t firstRow =
            Order() == RowOrder::TopDown ? stored : height - stored - rows;
        ReadRows(firstRow, band);
        change(band, firstRow);
        file.Write(band.PixelBytes());
    }
    file.Commit();
}

}  // namespace pixelhort
