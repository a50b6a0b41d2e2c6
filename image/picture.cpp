/*
 * Turns picture files and byte streams into Bitmaps with some information about them, and writes
 * them out again, by handing each job to the codec of its format. The format comes from up to
 * twelve leading bytes, after which the input is rewound so that the codec starts at offset 0.
 * Codecs see only ByteInput and ByteOutput, so the same code serves memory and disk, while BMP
 * files on disk go past these to their own reader and writer. Decoding reports its outcome as a
 * DecodeStatus, which the file loader turns into an exception. Results are built in locals and
 * moved to the caller only on success.
 */
#include "image/picture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

#include "image/codecs.h"
#include "image/fileio.h"

namespace pixelhort {
namespace {

// False when head is too short to hold magic at offset at, so a short file matches no longer
// signature. The cast in the comparison matters where char is signed: 0x89 would then be -119 and
// never equal the byte 137.
bool StartsWith(std::span<const std::uint8_t> head, std::string_view magic, std::size_t at = 0) {
    if (head.size() < at + magic.size()) return false;
    return std::equal(magic.begin(), magic.end(), head.begin() + static_cast<std::ptrdiff_t>(at),
                      [](char m, std::uint8_t b) { return static_cast<std::uint8_t>(m) == b; });
}

// A file opened for reading, read from the current position.
class FileInput final : public ByteInput {
  public:
    // The assignment stands in the body because OpenPictureFile fills size_ by reference. In the
    // initializer list it would run before size_ gets its own default, which would set the size
    // back to 0.
    explicit FileInput(const std::filesystem::path& path) { fd_ = OpenPictureFile(path, size_); }
    ~FileInput() override { ::close(fd_); }
    FileInput(const FileInput&) = delete;
    FileInput& operator=(const FileInput&) = delete;

    std::uint64_t Size() const override { return size_; }
    std::uint64_t Position() const override { return position_; }
    bool Seek(std::uint64_t offset) override {
        // The offset equal to the size is allowed and means the end, where Read finds nothing
        // more. A refused seek leaves the position as it was.
        if (offset > size_) return false;
        position_ = offset;
        return true;
    }
    // Keeps asking until out is full or the file ends, since one pread may return fewer bytes than
    // wanted. Callers such as ReadFully can therefore take a short count to mean the end.
    std::size_t Read(std::span<std::uint8_t> out) override {
        std::size_t done = 0;
        while (done < out.size()) {
            const ssize_t n = ::pread(fd_, out.data() + done, out.size() - done,
                                      static_cast<off_t>(position_ + done));
            // A signal that interrupts the call is no error, so the same range is asked for again.
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw RuntimeError("Stream read error");
            if (n == 0) break;
            done += static_cast<std::size_t>(n);
        }
        // Moved only after the loop, so a read that throws leaves the position where it was.
        // Inside the loop the file offset is position_ + done for the same reason.
        position_ += done;
        return done;
    }

  private:
    int fd_ = -1;
    std::uint64_t size_ = 0;
    std::uint64_t position_ = 0;
};

// The bytes go into an AtomicFile.
class AtomicOutput final : public ByteOutput {
  public:
    explicit AtomicOutput(AtomicFile& file) : file_(file) {}
    void Write(std::span<const std::uint8_t> bytes) override { file_.Write(bytes); }
    bool Rewritable() const override { return file_.Rewritable(); }
    void WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
        file_.WriteAt(offset, bytes);
    }

  private:
    AtomicFile& file_;
};

DecodeStatus FromBmpError(BmpError e) {
    // The cases are tried in order, so Truncated and TooLarge keep their own kinds whatever
    // IsMalformed says of them. What none of the tests claims counts as Unsupported.
    const PictureError kind = e == BmpError::Truncated  ? PictureError::Truncated
                              : e == BmpError::TooLarge ? PictureError::TooLarge
                              : IsMalformed(e)          ? PictureError::Malformed
                                                        : PictureError::Unsupported;
    if (kind == PictureError::Unsupported) {
        // The detail is a whole phrase here because PictureErrorText shows an Unsupported detail
        // as it is, while it puts the other details in brackets after its own words.
        return Failed(kind, std::string("a BMP of a kind this tool cannot read (") +
                                BmpErrorDetail(e) + "); save it as a 24-bit BMP picture");
    }
    return Failed(kind, BmpErrorDetail(e));
}

// A BMP file through the BMP codec: the whole file in memory (only for fuzzing and tests;
// files on disk go through LoadBitmapFile, which reads them in place).
DecodeStatus DecodeBmpInput(ByteInput& input, Picture& out, const PictureLimits& limits) {
    // Checked before the cast below, which could otherwise cut a 64-bit size down where size_t has
    // 32 bits. There the bound is just under 2 GiB.
    if (input.Size() > std::numeric_limits<std::size_t>::max() / 2) {
        return Failed(PictureError::TooLarge, "file too large to hold");
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(input.Size()));
    input.Seek(0);
    // Drops the tail if fewer bytes came than Size promised, so the decoder sees only bytes really
    // read and not the zeros the vector was filled with.
    bytes.resize(input.Read(bytes));
    Bitmap bitmap;
    if (const BmpError e = DecodeBmp(bytes, bitmap, limits); e != BmpError::None) {
        return FromBmpError(e);
    }
    out.info = {};
    out.info.format = PictureFormat::Bmp;
    out.info.alpha = HasAlphaBytes(bitmap);
    out.bitmap = std::move(bitmap);
    return {};
}

// Gives texts such as "24-bit" or "32-bit with alpha".
std::string BmpStorage(const Bitmap& bitmap, bool alpha) {
    return std::to_string(bitmap.Format().bitsPerPixel) + "-bit" + (alpha ? " with alpha" : "");
}

}  // namespace

std::size_t MemoryInput::Read(std::span<std::uint8_t> out) {
    // position_ never exceeds the size, which Seek and this method both keep, so the subtraction
    // cannot wrap. With 10 bytes held, position 8 and room for 4, n is 2; at the end it is 0.
    const std::size_t n = std::min(out.size(), bytes_.size() - position_);
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(position_), n, out.begin());
    position_ += n;
    return n;
}

bool MemoryInput::Seek(std::uint64_t offset) {
    if (offset > bytes_.size()) return false;
    position_ = static_cast<std::size_t>(offset);
    return true;
}

void ByteOutput::WriteAt(std::uint64_t, std::span<const std::uint8_t>) {
    // The default for outputs that cannot go back, matching the default Rewritable of false. An
    // output that returns true there has to override this as well.
    throw RuntimeError("Stream write error");
}

void MemoryOutput::WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    // Only bytes already written may be replaced; the buffer never grows here. Testing offset
    // first keeps the subtraction from wrapping, and no sum is formed that could overflow. With 10
    // bytes held, 4 bytes at offset 8 are refused because only 2 remain.
    if (offset > bytes_.size() || bytes.size() > bytes_.size() - offset) {
        throw RuntimeError("Stream write error");
    }
    std::copy(bytes.begin(), bytes.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(offset));
}

// Relies on Read returning less than asked only at the end of the input. On false the position has
// still moved past the bytes that were there, and an empty out gives true.
bool ReadFully(ByteInput& input, std::span<std::uint8_t> out) {
    return input.Read(out) == out.size();
}

PictureFormat SniffFormat(std::span<const std::uint8_t> head) {
    if (StartsWith(head, "BM")) return PictureFormat::Bmp;
    if (StartsWith(head, "\x89PNG\r\n\x1a\n")) return PictureFormat::Png;
    if (StartsWith(head, "\xFF\xD8\xFF")) return PictureFormat::Jpeg;
    // Bytes 4 to 7 hold the RIFF length, which differs from file to file, so they are skipped. The
    // second word ends at byte 12, which is why callers read a head of twelve bytes.
    if (StartsWith(head, "RIFF") && StartsWith(head, "WEBP", 8)) return PictureFormat::WebP;
    // The lengths are given because these signatures contain a zero byte. Without them the view
    // would stop there, and "MM\0*" would match every file that begins with "MM". The pairs cover
    // both byte orders of classic TIFF (42, '*') and BigTIFF (43, '+').
    if (StartsWith(head, std::string_view("II*\0", 4)) ||
        StartsWith(head, std::string_view("MM\0*", 4)) ||
        StartsWith(head, std::string_view("II+\0", 4)) ||
        StartsWith(head, std::string_view("MM\0+", 4))) {
        return PictureFormat::Tiff;
    }
    if (StartsWith(head, "GIF87a") || StartsWith(head, "GIF89a")) return PictureFormat::Gif;
    return PictureFormat::Unknown;
}

// Only the last extension counts, so "a.tar.PNG" gives Png. A file named just ".png" has no
// extension for std::filesystem and gives Unknown.
PictureFormat OutputFormatFor(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](char c) {
        // tolower is undefined for negative values other than EOF, which a signed char above 127
        // would be, hence the cast to unsigned char first.
        return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    });
    if (ext == ".bmp") return PictureFormat::Bmp;
    if (ext == ".png") return PictureFormat::Png;
    if (ext == ".webp") return PictureFormat::WebP;
    if (ext == ".tif" || ext == ".tiff") return PictureFormat::Tiff;
    return PictureFormat::Unknown;
}

bool IsWritable(PictureFormat format) {
    return format == PictureFormat::Bmp || format == PictureFormat::Png ||
           format == PictureFormat::WebP || format == PictureFormat::Tiff;
}

// The cause is told by the wording of the detail, so these two phrases must stay in step with the
// texts the decoders give, kPastItsFile among them. A detail such as "file too large to hold"
// contains neither and gives false.
bool RefusedForItsLength(const DecodeStatus& status) {
    return status.error == PictureError::TooLarge &&
           (status.detail.find("than the file can hold") != std::string::npos ||
            status.detail.find("than the file holds") != std::string::npos);
}

std::string PictureErrorText(PictureFormat format, const DecodeStatus& status) {
    const std::string name = FormatName(format);
    switch (status.error) {
        case PictureError::None:
            return "";
        case PictureError::UnknownFormat:
            return "not a picture of a format taken here (BMP, PNG, JPEG, WebP, TIFF, GIF)";
        case PictureError::Truncated:
            return name + " picture is cut short";
        case PictureError::Malformed:
            return name + " picture is not valid (" + status.detail + ")";
        case PictureError::TooLarge:
            return name + " picture is too large (" + status.detail + ")";
        case PictureError::Unsupported:
            // Each decoder names the kind and what would be taken.
            return status.detail.empty() ? "a kind of " + name + " picture not taken here"
                                         : status.detail;
    }
    // Reached only if error holds a value outside the enum. The switch has no default, so a
    // compiler can warn when a new error is left without a text.
    return name + " picture is not valid";
}

PictureError CheckPictureSize(std::int64_t width, std::int64_t height, bool alpha,
                              const PictureLimits& limits) {
    const int bits = alpha ? 32 : 24;
    // Must come first: the products below rely on the bounds it sets.
    if (Bitmap::CheckSize(width, height, bits) != BitmapError::None) return PictureError::TooLarge;
    // Both factors passed CheckSize, so they are below 2^31 and the products fit 64 bits.
    if (width * height > limits.maxPixels) return PictureError::TooLarge;
    // A second limit, on bytes rather than pixels, so alpha reaches it sooner. A 10000 x 10000
    // picture takes 300,000,000 bytes at 24 bits and 400,000,000 at 32.
    if (Bitmap::RowBytes(width, bits) * height > limits.maxPixelBytes)
        return PictureError::TooLarge;
    return PictureError::None;
}

Bitmap MakePictureBitmap(std::int32_t width, std::int32_t height, bool alpha) {
    Bitmap bitmap;
    Bitmap::Make(width, height, alpha ? PixelFormat::Rgb32() : PixelFormat::Rgb24(),
                 RowOrder::BottomUp, bitmap);
    return bitmap;
}

bool HasAlphaBytes(const Bitmap& bitmap) {
    // Only this exact format counts; any other 32-bit layout is taken to have no alpha.
    if (bitmap.Format() != PixelFormat::Rgb32()) return false;
    const auto bytes = bitmap.PixelBytes();
    // Starts at the fourth byte of the first pixel and steps a pixel at a time. One value other
    // than 0 settles it, while a picture with only zeros there counts as having no alpha rather
    // than as wholly transparent.
    for (std::size_t i = 3; i < bytes.size(); i += 4) {
        if (bytes[i] != 0) return true;
    }
    return false;
}

// The caller must provide width * 3 bytes at out, or width * 4 with alpha; nothing here checks it.
void ReadRgbRow(const Bitmap& bitmap, std::int32_t y, bool alpha, std::uint8_t* out) {
    const std::uint8_t* row = bitmap.Row(y);
    const std::int32_t width = bitmap.Width();
    // The quick way, for formats whose channels each fill a byte: r, g and b are byte offsets
    // within a pixel. With red at 2, green at 1 and blue at 0, the stored bytes 10 20 30 come out
    // as 30 20 10.
    if (const auto ch = bitmap.WholeByteChannels()) {
        const auto step = static_cast<std::size_t>(ch->bytesPerPixel);
        const auto r = static_cast<std::size_t>(ch->red);
        const auto g = static_cast<std::size_t>(ch->green);
        const auto b = static_cast<std::size_t>(ch->blue);
        if (alpha) {  // alpha pictures are plain 32-bit: alpha in the fourth byte
            // Pixels of another size have no fourth byte of their own, and row[3] would belong to
            // the next pixel, so they are given out as opaque.
            const bool held = step == 4;
            for (std::int32_t x = 0; x < width; ++x, row += step, out += 4) {
                out[0] = row[r];
                out[1] = row[g];
                out[2] = row[b];
                out[3] = held ? row[3] : 0xFF;
            }
        } else {
            for (std::int32_t x = 0; x < width; ++x, row += step, out += 3) {
                out[0] = row[r];
                out[1] = row[g];
                out[2] = row[b];
            }
        }
        return;
    }
    // The slow way for the remaining formats, where Pixel works out each colour. No alpha is read
    // from these, so it is set to opaque when asked for.
    for (std::int32_t x = 0; x < width; ++x) {
        const Color c = bitmap.Pixel(x, y);
        *out++ = static_cast<std::uint8_t>(RedOf(c));
        *out++ = static_cast<std::uint8_t>(GreenOf(c));
        *out++ = static_cast<std::uint8_t>(BlueOf(c));
        if (alpha) *out++ = 0xFF;
    }
}

// Turns the stored rows upside down in place. Only the pixel bytes move; the row order the bitmap
// records is not changed here.
void ReverseStoredRows(Bitmap& bitmap) {
    const std::size_t stride = bitmap.Stride();
    auto bytes = bitmap.PixelBytes();
    const auto rows = static_cast<std::size_t>(bitmap.Height());
    // Swaps the outermost pair and works inwards. With 5 rows it swaps 0 with 4 and 1 with 3, then
    // stops at the middle row. Comparing top + 1 with bottom also ends at once for 0 rows, before
    // bottom could wrap below zero.
    for (std::size_t top = 0, bottom = rows; top + 1 < bottom; ++top) {
        --bottom;
        std::swap_ranges(bytes.begin() + static_cast<std::ptrdiff_t>(top * stride),
                         bytes.begin() + static_cast<std::ptrdiff_t>((top + 1) * stride),
                         bytes.begin() + static_cast<std::ptrdiff_t>(bottom * stride));
    }
}

DecodeStatus DecodePicture(ByteInput& input, Picture& out, const PictureLimits& limits) {
    std::uint8_t head[12] = {};
    // Reads from the current position, so the input must stand at its start for the signature to
    // be found. Only the n bytes that came are looked at below, not the zero padding.
    const std::size_t n = input.Read(head);
    input.Seek(0);
    DecodeStatus status;
    Picture picture;
    switch (SniffFormat(std::span(head, n))) {
        case PictureFormat::Bmp:
            status = DecodeBmpInput(input, picture, limits);
            break;
        case PictureFormat::Png:
            status = DecodePng(input, picture, limits);
            break;
        case PictureFormat::Jpeg:
            status = DecodeJpeg(input, picture, limits);
            break;
        case PictureFormat::WebP:
            status = DecodeWebP(input, picture, limits);
            break;
        case PictureFormat::Tiff:
            status = DecodeTiff(input, picture, limits);
            break;
        case PictureFormat::Gif:
            status = DecodeGif(input, picture, limits);
            break;
        case PictureFormat::Unknown:
            return Failed(PictureError::UnknownFormat, "no known signature");
    }
    // The codec worked on a local picture, so whatever it left there on failure is dropped and out
    // keeps its content.
    if (status.Ok()) out = std::move(picture);
    return status;
}

DecodeStatus DescribePicture(ByteInput& input, PictureHeader& out, const PictureLimits& limits) {
    std::uint8_t head[12] = {};
    const std::size_t n = input.Read(head);
    input.Seek(0);
    DecodeStatus status;
    PictureHeader header;
    switch (SniffFormat(std::span(head, n))) {
        case PictureFormat::Bmp: {
            if (input.Size() > std::numeric_limits<std::size_t>::max() / 2) {
                return Failed(PictureError::TooLarge, "file too large to hold");
            }
            std::vector<std::uint8_t> bytes(static_cast<std::size_t>(input.Size()));
            // The input already stands at 0 after the rewind above. As in DecodeBmpInput, the
            // vector shrinks to what was really read.
            bytes.resize(input.Read(bytes));
            BmpDescription d;
            if (const BmpError e = DescribeBmp(bytes, d, limits); e != BmpError::None) {
                return FromBmpError(e);
            }
            header.width = d.width;
            header.height = d.height;
            header.info.format = PictureFormat::Bmp;
            header.info.storage = std::to_string(d.bitsPerPixel) + "-bit";
            break;
        }
        case PictureFormat::Png:
            status = DescribePng(input, header, limits);
            break;
        case PictureFormat::Jpeg:
            status = DescribeJpeg(input, header, limits);
            break;
        case PictureFormat::WebP:
            status = DescribeWebP(input, header, limits);
            break;
        case PictureFormat::Tiff:
            status = DescribeTiff(input, header, limits);
            break;
        case PictureFormat::Gif:
            status = DescribeGif(input, header, limits);
            break;
        case PictureFormat::Unknown:
            return Failed(PictureError::UnknownFormat, "no known signature");
    }
    if (status.Ok()) out = std::move(header);
    return status;
}

DecodeStatus DescribePicture(std::span<const std::uint8_t> file, PictureHeader& out,
                             const PictureLimits& limits) {
    // The input only views the caller's bytes, which is enough since it lives no longer than this
    // call.
    MemoryInput input(file);
    return DescribePicture(input, out, limits);
}

DecodeStatus DecodePicture(std::span<const std::uint8_t> file, Picture& out,
                           const PictureLimits& limits) {
    MemoryInput input(file);
    return DecodePicture(input, out, limits);
}

void EncodePicture(const Picture& picture, PictureFormat format, ByteOutput& output) {
    switch (format) {
        case PictureFormat::Png:
            EncodePng(picture, output);
            return;
        case PictureFormat::WebP:
            EncodeWebP(picture, output);
            return;
        case PictureFormat::Tiff:
            EncodeTiff(picture, output);
            return;
        case PictureFormat::Bmp:
            output.Write(EncodeBmp(picture.bitmap));
            return;
        default:
            // JPEG, GIF and Unknown end here, before a byte has gone to the output.
            throw RuntimeError(std::string(FormatName(format)) + " pictures are not written");
    }
}

PictureFormat SniffPictureFile(const std::filesystem::path& path) {
    FileInput input(path);
    // Needed because SniffFormat finds no signature in zero bytes and would give Unknown.
    if (input.Size() == 0) return PictureFormat::Bmp;
    std::uint8_t head[12] = {};
    const std::size_t n = input.Read(head);
    return SniffFormat(std::span(head, n));
}

void LoadPictureFile(const std::filesystem::path& path, Picture& picture) {
    FileInput input(path);
    std::uint8_t head[12] = {};
    const std::size_t n = input.Read(head);
    // DecodePicture reads the head again from the current position. Without this it would look for
    // a signature from byte 12 on.
    input.Seek(0);
    const PictureFormat format = SniffFormat(std::span(head, n));
    // BMP files (and empty files, as before) go through the BMP reader, which reads in place.
    if (format == PictureFormat::Bmp || input.Size() == 0) {
        Bitmap bitmap;
        LoadBitmapFile(path, bitmap);
        Picture loaded;
        loaded.info.format = PictureFormat::Bmp;
        loaded.info.alpha = HasAlphaBytes(bitmap);
        loaded.info.storage = BmpStorage(bitmap, loaded.info.alpha);
        // Moved last, since HasAlphaBytes and BmpStorage above still read the bitmap. The caller's
        // picture is replaced only after that, so an exception from LoadBitmapFile leaves it
        // alone.
        loaded.bitmap = std::move(bitmap);
        picture = std::move(loaded);
        return;
    }
    const DecodeStatus status = DecodePicture(input, picture);
    // The format found above goes into the exception, as its text names the format and
    // DecodeStatus does not carry it.
    if (!status.Ok()) throw PictureFileError(format, status);
}

DecodeStatus DescribePictureFile(const std::filesystem::path& path, PictureHeader& out) {
    FileInput input(path);
    std::uint8_t head[12] = {};
    const std::size_t n = input.Read(head);
    input.Seek(0);
    // Everything but BMP and empty files goes through the stream, including unknown formats, for
    // which DescribePicture returns the error.
    if (SniffFormat(std::span(head, n)) != PictureFormat::Bmp && input.Size() != 0) {
        return DescribePicture(input, out);
    }
    BmpDescription d;
    if (const BmpError e = DescribeBmpFile(path, d); e != BmpError::None) return FromBmpError(e);
    // Cleared only once the headers were read, so a failure leaves out untouched and a reused
    // header keeps no profile or metadata from an earlier file.
    out = {};
    out.width = d.width;
    out.height = d.height;
    out.info.format = PictureFormat::Bmp;
    out.info.storage = std::to_string(d.bitsPerPixel) + "-bit";
    return {};
}

void SavePictureFile(const Picture& picture, const std::filesystem::path& path,
                     PictureFormat format, bool overwrite, std::optional<std::uint32_t> mode) {
    if (format == PictureFormat::Bmp) {
        SaveBitmapFile(picture.bitmap, path, overwrite, mode);
        return;
    }
    // Refused before the AtomicFile is created, so a format that cannot be written never gets as
    // far as the target path.
    if (!IsWritable(format)) {
        throw RuntimeError(std::string(FormatName(format)) + " pictures are not written");
    }
    AtomicFile file(path, WriteErrors::Picture, overwrite, mode);
    AtomicOutput output(file);
    EncodePicture(picture, format, output);
    // Comes after the whole picture has been encoded. If the encoder or a write throws, control
    // leaves before this line and the file is not committed.
    file.Commit();
}

}  // namespace pixelhort
