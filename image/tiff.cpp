// TIFF through libtiff: 8-bit RGB and RGBA pictures in strips read (uncompressed, LZW,
// Deflate); written with Deflate. The library reports errors to a handler of ours, per file,
// and never ends the process.
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "image/codecs.h"
#include "image/fileio.h"

namespace pixelhort {
namespace {

// The text tags a TIFF written again keeps: what the picture shows, who made it with what, when.
constexpr std::uint32_t kTextTags[] = {
    TIFFTAG_DOCUMENTNAME, TIFFTAG_IMAGEDESCRIPTION, TIFFTAG_MAKE,     TIFFTAG_MODEL,
    TIFFTAG_PAGENAME,     TIFFTAG_SOFTWARE,         TIFFTAG_DATETIME, TIFFTAG_ARTIST,
    TIFFTAG_HOSTCOMPUTER, TIFFTAG_COPYRIGHT};

// Tags whose bytes go along as stored: XMP, Photoshop's resources, IPTC.
constexpr std::uint32_t kBlockTags[] = {TIFFTAG_XMLPACKET, TIFFTAG_PHOTOSHOP, TIFFTAG_RICHTIFFIPTC};

// No single allocation of the library's (a strip's raw bytes, say) may exceed this.
constexpr std::int64_t kMaxLibraryAllocation = 256 << 20;
// Strips of about this many bytes when writing; Deflate effort 1-9.
constexpr std::size_t kStripBytes = 256u << 10;
constexpr int kDeflateLevel = 2;

// What the library's callbacks work on: a ByteInput to read or a ByteOutput to write. The
// library writes in order but for the few bytes it goes back to (the header's directory
// offset), so a rewritable output takes the file as it comes.
struct Handle {
    ByteInput* input = nullptr;
    ByteOutput* output = nullptr;
    std::uint64_t position = 0;       // writing only
    std::uint64_t written = 0;        // the bytes the output holds
    std::exception_ptr writeFailure;  // the output's own error, given to the caller as it is
    bool hitEnd = false;              // a read fell short: the file is cut short
    bool readFailed = false;
    std::string error;  // the library's first error message
};

int OnError(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
    auto* h = static_cast<Handle*>(user);
    if (h->error.empty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, fmt, ap);
        h->error = std::string(module != nullptr ? module : "TIFF") + ": " + text;
    }
    return 1;
}

int OnWarning(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

tmsize_t ReadProc(thandle_t fd, void* buf, tmsize_t size) {
    auto* h = static_cast<Handle*>(fd);
    if (h->input == nullptr || size < 0) return -1;
    try {
        const std::size_t n =
            h->input->Read({static_cast<std::uint8_t*>(buf), static_cast<std::size_t>(size)});
        if (n < static_cast<std::size_t>(size)) h->hitEnd = true;
        return static_cast<tmsize_t>(n);
    } catch (...) {
        h->readFailed = true;
        return -1;
    }
}

tmsize_t WriteProc(thandle_t fd, void* buf, tmsize_t size) {
    auto* h = static_cast<Handle*>(fd);
    if (h->output == nullptr || size < 0) return -1;
    try {
        std::span<const std::uint8_t> bytes(static_cast<const std::uint8_t*>(buf),
                                            static_cast<std::size_t>(size));
        if (h->position < h->written) {  // going back over bytes written
            const auto n = static_cast<std::size_t>(
                std::min<std::uint64_t>(bytes.size(), h->written - h->position));
            h->output->WriteAt(h->position, bytes.first(n));
            bytes = bytes.subspan(n);
            h->position += n;
        }
        // A seek past the end leaves a gap of zero bytes.
        static constexpr std::uint8_t kZeros[256] = {};
        while (h->written < h->position) {
            const auto n =
                static_cast<std::size_t>(std::min<std::uint64_t>(256, h->position - h->written));
            h->output->Write({kZeros, n});
            h->written += n;
        }
        h->output->Write(bytes);
        h->position += bytes.size();
        h->written += bytes.size();
        return size;
    } catch (...) {
        if (!h->writeFailure) h->writeFailure = std::current_exception();
        return -1;
    }
}

toff_t SeekProc(thandle_t fd, toff_t offset, int whence) {
    auto* h = static_cast<Handle*>(fd);
    const std::uint64_t size = h->input != nullptr ? h->input->Size() : h->written;
    const std::uint64_t current = h->input != nullptr ? h->input->Position() : h->position;
    std::uint64_t target = offset;
    if (whence == SEEK_CUR) target = current + offset;
    if (whence == SEEK_END) target = size + offset;
    if (h->input != nullptr) {
        // Seeking past the end is allowed; the next read then finds nothing.
        if (!h->input->Seek(std::min(target, size))) return static_cast<toff_t>(-1);
        return target;
    }
    if (target > std::numeric_limits<std::uint32_t>::max()) return static_cast<toff_t>(-1);
    h->position = target;
    return target;
}

int CloseProc(thandle_t) {
    return 0;
}

toff_t SizeProc(thandle_t fd) {
    auto* h = static_cast<Handle*>(fd);
    return h->input != nullptr ? h->input->Size() : h->written;
}

int MapProc(thandle_t, void**, toff_t*) {
    return 0;
}
void UnmapProc(thandle_t, void*, toff_t) {}

struct TiffCloser {
    void operator()(TIFF* t) const { TIFFClose(t); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

struct OptionsDeleter {
    void operator()(TIFFOpenOptions* o) const { TIFFOpenOptionsFree(o); }
};

TiffPtr Open(Handle& handle, const char* mode, std::int64_t maxAllocation) {
    std::unique_ptr<TIFFOpenOptions, OptionsDeleter> options(TIFFOpenOptionsAlloc());
    if (!options) throw std::bad_alloc();
    // The library's sizes are 32-bit in the browser page's module.
    TIFFOpenOptionsSetMaxSingleMemAlloc(
        options.get(), static_cast<tmsize_t>(std::min<std::int64_t>(
                           maxAllocation, std::numeric_limits<tmsize_t>::max())));
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), OnError, &handle);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), OnWarning, &handle);
    return TiffPtr(TIFFClientOpenExt("picture", mode, &handle, ReadProc, WriteProc, SeekProc,
                                     CloseProc, SizeProc, MapProc, UnmapProc, options.get()));
}

DecodeStatus ReadFailure(const Handle& h) {
    if (h.readFailed) throw RuntimeError("Stream read error");
    if (h.hitEnd) return Failed(PictureError::Truncated, "");
    return Failed(PictureError::Malformed, h.error.empty() ? "unreadable" : h.error);
}

// A TIFF of a colour kind other than RGB, as the user would name it.
std::string PhotometricKind(std::uint16_t photometric) {
    switch (photometric) {
        case PHOTOMETRIC_MINISWHITE:
        case PHOTOMETRIC_MINISBLACK:
            return "a grey TIFF";
        case PHOTOMETRIC_PALETTE:
            return "a palette TIFF";
        case PHOTOMETRIC_SEPARATED:
            return "a CMYK TIFF";
        case PHOTOMETRIC_YCBCR:
            return "a YCbCr TIFF";
        default:
            return "a TIFF of colour kind " + std::to_string(photometric);
    }
}

const char* CompressionName(std::uint16_t compression) {
    switch (compression) {
        case COMPRESSION_NONE:
            return "uncompressed";
        case COMPRESSION_LZW:
            return "LZW";
        case COMPRESSION_ADOBE_DEFLATE:
        case COMPRESSION_DEFLATE:
            return "Deflate";
        default:
            return nullptr;
    }
}

// How many bytes one byte of a strip can at most expand to.
std::uint64_t MaxInflation(std::uint16_t compression) {
    switch (compression) {
        case COMPRESSION_NONE:
            return 1;
        case COMPRESSION_LZW:
            return 4096;  // a 9-bit code stands for at most 4096 bytes
        default:
            return 1032;  // Deflate
    }
}

std::int32_t PerMeter(float resolution, std::uint16_t unit) {
    const double factor = unit == RESUNIT_INCH         ? 10000.0 / 254.0
                          : unit == RESUNIT_CENTIMETER ? 100.0
                                                       : 0.0;
    const double v = static_cast<double>(resolution) * factor;
    return v > 0 && v < 0x7FFF'FFFF ? static_cast<std::int32_t>(v + 0.5) : 0;
}

// Decoded bytes per byte of the strips past kFreeDecodeBytes. Real LZW and Deflate pictures
// stay below 40; strips that all point at the same few bytes once reached millions.
constexpr std::uint64_t kDecodedPerFileByte = 128;

// The bytes that the ranges cover, each byte once however many ranges hold it.
std::uint64_t CoveredBytes(std::vector<std::pair<std::uint64_t, std::uint64_t>>& ranges) {
    std::sort(ranges.begin(), ranges.end());
    std::uint64_t covered = 0;
    std::uint64_t reached = 0;  // the end of the bytes counted so far
    for (const auto& [begin, end] : ranges) {
        const std::uint64_t from = std::max(begin, reached);
        if (end > from) covered += end - from;
        reached = std::max(reached, end);
    }
    return covered;
}

// What the first directory says, checked before anything is allocated.
struct Layout {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool alpha = false;
    tmsize_t lineBytes = 0;
};

DecodeStatus ReadHeader(TIFF* tif, const Handle& handle, ByteInput& input,
                        const PictureLimits& limits, Layout& layout, PictureHeader& out) {
    std::uint32_t width = 0, height = 0;
    std::uint16_t bits = 1, samples = 1, photometric = 0, planar = PLANARCONFIG_CONTIG;
    std::uint16_t compression = COMPRESSION_NONE;
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) ||
        !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height) ||
        !TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric)) {
        return Failed(PictureError::Malformed, "width, height or photometric missing");
    }
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    // A kind not taken is named, with what would be taken.
    const auto notTaken = [](const std::string& kind) {
        return Failed(PictureError::Unsupported,
                      kind +
                          "; save it as an 8-bit RGB or RGBA TIFF in strips (uncompressed, LZW "
                          "or Deflate), or as PNG");
    };
    if (bits != 8) return notTaken("a " + std::to_string(bits) + "-bit TIFF");
    if (photometric != PHOTOMETRIC_RGB) return notTaken(PhotometricKind(photometric));
    if (samples != 3 && samples != 4) {
        return notTaken("a TIFF of " + std::to_string(samples) + " samples per pixel");
    }
    if (planar != PLANARCONFIG_CONTIG) return notTaken("a TIFF with separate colour planes");
    if (TIFFIsTiled(tif)) return notTaken("a tiled TIFF");
    const char* compressionName = CompressionName(compression);
    if (compressionName == nullptr) {
        return notTaken("a TIFF of compression " + std::to_string(compression));
    }
    const bool alpha = samples == 4;
    if (alpha) {
        std::uint16_t extraCount = 0;
        std::uint16_t* extra = nullptr;
        if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra) && extraCount == 1 &&
            extra != nullptr && extra[0] == EXTRASAMPLE_ASSOCALPHA) {
            return notTaken("a TIFF with premultiplied (associated) alpha");
        }
    }
    if (CheckPictureSize(width, height, alpha, limits) != PictureError::None) {
        return Failed(PictureError::TooLarge,
                      std::to_string(width) + " x " + std::to_string(height) + " pixels");
    }
    // The strips must lie inside the file, and their bytes, each counted once however many
    // strips point at it, must be enough to expand to the picture: a size that the data cannot
    // fill is forged (or the file cut short) and is refused before anything is allocated.
    const std::uint64_t rawBytes = std::uint64_t{width} * height * samples;
    const std::uint32_t strips = TIFFNumberOfStrips(tif);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    ranges.reserve(strips);
    for (std::uint32_t i = 0; i < strips; ++i) {
        int error = 0;
        const std::uint64_t offset = TIFFGetStrileOffsetWithErr(tif, i, &error);
        const std::uint64_t count = error == 0 ? TIFFGetStrileByteCountWithErr(tif, i, &error) : 0;
        if (error != 0) return ReadFailure(handle);
        if (offset > input.Size() || count > input.Size() - offset) {
            return Failed(PictureError::Truncated, "");
        }
        ranges.emplace_back(offset, offset + count);
    }
    const std::uint64_t stripBytes = CoveredBytes(ranges);
    const auto decoded = static_cast<std::uint64_t>(Bitmap::RowBytes(width, alpha ? 32 : 24)) *
                         std::uint64_t{height};
    if (stripBytes * MaxInflation(compression) < rawBytes ||
        !FileCanHold(decoded, stripBytes, kDecodedPerFileByte)) {
        // Not the file's length but its strips: more bytes after them change nothing.
        return Failed(PictureError::TooLarge, "more pixels than its strips can hold");
    }
    const tmsize_t lineBytes = TIFFScanlineSize(tif);
    if (lineBytes <= 0 ||
        static_cast<std::uint64_t>(lineBytes) < std::uint64_t{width} * (alpha ? 4 : 3)) {
        return ReadFailure(handle);
    }
    layout = {width, height, alpha, lineBytes};
    out.width = static_cast<std::int32_t>(width);
    out.height = static_cast<std::int32_t>(height);
    out.info.format = PictureFormat::Tiff;
    out.info.alpha = alpha;
    out.info.storage = std::string("8-bit ") + (alpha ? "RGBA" : "RGB") + ", " + compressionName;
    std::uint32_t iccLength = 0;
    void* icc = nullptr;
    if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &iccLength, &icc) && icc != nullptr) {
        const auto* p = static_cast<const std::uint8_t*>(icc);
        out.info.iccProfile.assign(p, p + iccLength);
    }
    // The tags that tell what the picture shows and how it was made go along into a TIFF
    // written again.
    std::size_t kept = 0;
    const auto keep = [&](std::uint32_t tag, const void* data, std::size_t size) {
        if (data == nullptr || size > kMetadataItemLimit || kept + size > kMetadataLimit) return;
        kept += size;
        const auto* p = static_cast<const std::uint8_t*>(data);
        out.info.metadata.push_back({tag, {p, p + size}});
    };
    for (const std::uint32_t tag : kTextTags) {
        const char* text = nullptr;
        if (TIFFGetField(tif, tag, &text) && text != nullptr)
            keep(tag, text, strnlen(text, kMetadataItemLimit + 1));
    }
    for (const std::uint32_t tag : kBlockTags) {
        std::uint32_t count = 0;
        void* data = nullptr;
        if (TIFFGetField(tif, tag, &count, &data)) keep(tag, data, count);
    }
    return {};
}

// ---- EXIF ------------------------------------------------------------------------------------
//
// A picture's EXIF directory travels as one metadata item under the tag that points at it: for
// each field the library knows (but sub-directory pointers, whose offsets mean nothing in
// another file), its tag, data type, storage size of one value and count (four bytes each,
// native order), then the values as the library keeps them. Text is kept without its 0.

enum class FieldKind { Text, One, Fixed, Counted16, Counted32, None };

FieldKind KindOf(const TIFFField* field) {
    if (field == nullptr || TIFFFieldIsAnonymous(field)) return FieldKind::None;
    const TIFFDataType type = TIFFFieldDataType(field);
    if (type == TIFF_IFD || type == TIFF_IFD8 || TIFFFieldSetGetSize(field) <= 0) {
        return FieldKind::None;
    }
    if (TIFFFieldPassCount(field)) {
        return TIFFFieldSetGetCountSize(field) == 4 ? FieldKind::Counted32 : FieldKind::Counted16;
    }
    if (type == TIFF_ASCII) return FieldKind::Text;
    const int count = TIFFFieldReadCount(field);
    if (count == 1) return FieldKind::One;
    return count > 1 ? FieldKind::Fixed : FieldKind::None;
}

void PutWord(std::vector<std::uint8_t>& out, std::uint32_t word) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&word);
    out.insert(out.end(), p, p + sizeof word);
}

// The fields of the EXIF directory at `at`; leaves the file in that directory.
std::vector<std::uint8_t> ReadExif(TIFF* tif, toff_t at) {
    std::vector<std::uint8_t> out;
    if (!TIFFReadEXIFDirectory(tif, at)) return out;
    const int tags = TIFFGetTagListCount(tif);
    for (int i = 0; i < tags; ++i) {
        const std::uint32_t tag = TIFFGetTagListEntry(tif, i);
        const TIFFField* field = TIFFFindField(tif, tag, TIFF_ANY);
        const FieldKind kind = KindOf(field);
        if (kind == FieldKind::None) continue;
        const auto size = static_cast<std::size_t>(TIFFFieldSetGetSize(field));
        alignas(8) std::uint8_t one[8] = {};
        const void* data = nullptr;
        std::size_t count = 0;
        if (kind == FieldKind::Counted16 || kind == FieldKind::Counted32) {
            std::uint16_t count16 = 0;
            std::uint32_t count32 = 0;
            const int got = kind == FieldKind::Counted16 ? TIFFGetField(tif, tag, &count16, &data)
                                                         : TIFFGetField(tif, tag, &count32, &data);
            if (!got) continue;
            count = kind == FieldKind::Counted16 ? count16 : count32;
        } else if (kind == FieldKind::Text) {
            const char* text = nullptr;
            if (!TIFFGetField(tif, tag, &text) || text == nullptr) continue;
            data = text;
            count = strnlen(text, kMetadataItemLimit);
        } else if (kind == FieldKind::Fixed) {
            if (!TIFFGetField(tif, tag, &data)) continue;
            count = static_cast<std::size_t>(TIFFFieldReadCount(field));
        } else {
            if (size > sizeof one || !TIFFGetField(tif, tag, one)) continue;
            data = one;
            count = 1;
        }
        if (data == nullptr || count == 0) continue;
        if (count > kMetadataItemLimit / size || out.size() + count * size > kMetadataItemLimit) {
            continue;
        }
        PutWord(out, tag);
        PutWord(out, static_cast<std::uint32_t>(TIFFFieldDataType(field)));
        PutWord(out, static_cast<std::uint32_t>(size));
        PutWord(out, static_cast<std::uint32_t>(count));
        const auto* p = static_cast<const std::uint8_t*>(data);
        out.insert(out.end(), p, p + count * size);
    }
    return out;
}

// Sets the fields ReadExif kept in the EXIF directory being made, those the library defines
// alike (a field it does not know, or knows otherwise, is left out).
void SetExif(TIFF* tif, std::span<const std::uint8_t> kept) {
    const auto word = [&](std::size_t at) {
        std::uint32_t w = 0;
        std::memcpy(&w, kept.data() + at, sizeof w);
        return w;
    };
    for (std::size_t at = 0; at + 16 <= kept.size();) {
        const std::uint32_t tag = word(at);
        const auto type = static_cast<TIFFDataType>(word(at + 4));
        const std::size_t size = word(at + 8);
        const std::size_t count = word(at + 12);
        at += 16;
        if (size == 0 || count > (kept.size() - at) / size) return;
        const std::uint8_t* data = kept.data() + at;
        at += count * size;
        const TIFFField* field = TIFFFindField(tif, tag, TIFF_ANY);
        const FieldKind kind = KindOf(field);
        if (kind == FieldKind::None || TIFFFieldDataType(field) != type ||
            static_cast<std::size_t>(TIFFFieldSetGetSize(field)) != size) {
            continue;
        }
        std::vector<std::uint8_t> copy(data, data + count * size);  // aligned for the library
        switch (kind) {
            case FieldKind::Counted16:
                if (count <= 0xFFFF) TIFFSetField(tif, tag, static_cast<int>(count), copy.data());
                break;
            case FieldKind::Counted32:
                TIFFSetField(tif, tag, static_cast<std::uint32_t>(count), copy.data());
                break;
            case FieldKind::Text: {
                const std::string text(copy.begin(), copy.end());
                TIFFSetField(tif, tag, text.c_str());
                break;
            }
            case FieldKind::Fixed:
                if (count == static_cast<std::size_t>(TIFFFieldReadCount(field))) {
                    TIFFSetField(tif, tag, copy.data());
                }
                break;
            case FieldKind::One: {
                if (count != 1) break;
                if (type == TIFF_RATIONAL || type == TIFF_SRATIONAL || type == TIFF_FLOAT ||
                    type == TIFF_DOUBLE) {
                    double value = 0;
                    if (size == 4) {
                        float f = 0;
                        std::memcpy(&f, copy.data(), 4);
                        value = f;
                    } else if (size == 8) {
                        std::memcpy(&value, copy.data(), 8);
                    } else {
                        break;
                    }
                    TIFFSetField(tif, tag, value);
                } else if (size == 1) {
                    TIFFSetField(tif, tag, static_cast<int>(copy[0]));
                } else if (size == 2) {
                    std::uint16_t value = 0;
                    std::memcpy(&value, copy.data(), 2);
                    TIFFSetField(tif, tag, static_cast<int>(value));
                } else if (size == 4) {
                    std::uint32_t value = 0;
                    std::memcpy(&value, copy.data(), 4);
                    TIFFSetField(tif, tag, value);
                } else if (size == 8) {
                    std::uint64_t value = 0;
                    std::memcpy(&value, copy.data(), 8);
                    TIFFSetField(tif, tag, value);
                }
                break;
            }
            case FieldKind::None:
                break;
        }
    }
}

// A file opened for reading, its first directory read and checked (status).
struct Opened {
    Handle handle;
    TiffPtr tif;
    Layout layout;
    PictureHeader header;
    DecodeStatus status;

    Opened(ByteInput& input, const PictureLimits& limits) {
        handle.input = &input;
        input.Seek(0);
        const std::int64_t maxAllocation =
            std::min<std::int64_t>(kMaxLibraryAllocation, 2 * limits.maxPixelBytes + (1 << 20));
        tif = Open(handle, "rm", maxAllocation);
        status = tif ? ReadHeader(tif.get(), handle, input, limits, layout, header)
                     : ReadFailure(handle);
        if (status.Ok()) KeepExif();
    }
    // The EXIF directory's fields go along into a TIFF written again; one that cannot be read
    // is left out, and the file is back in its first directory either way.
    void KeepExif() {
        toff_t at = 0;
        if (!TIFFGetField(tif.get(), TIFFTAG_EXIFIFD, &at) || at == 0) return;
        const Handle before = handle;
        std::vector<std::uint8_t> exif = ReadExif(tif.get(), at);
        if (!TIFFSetDirectory(tif.get(), 0)) {
            status = ReadFailure(handle);
            return;
        }
        handle.error = before.error;
        handle.hitEnd = before.hitEnd;
        std::size_t kept = 0;
        for (const MetadataItem& item : header.info.metadata) kept += item.bytes.size();
        if (!exif.empty() && kept + exif.size() <= kMetadataLimit) {
            header.info.metadata.push_back({TIFFTAG_EXIFIFD, std::move(exif)});
        }
    }
    Opened(const Opened&) = delete;
    Opened& operator=(const Opened&) = delete;
};

}  // namespace

DecodeStatus DescribeTiff(ByteInput& input, PictureHeader& out, const PictureLimits& limits) {
    Opened file(input, limits);
    if (file.status.Ok()) out = std::move(file.header);
    return file.status;
}

DecodeStatus DecodeTiff(ByteInput& input, Picture& out, const PictureLimits& limits) {
    Opened file(input, limits);
    if (!file.status.Ok()) return file.status;
    const Layout& layout = file.layout;
    const Handle& handle = file.handle;
    const TiffPtr& tif = file.tif;
    PictureHeader& header = file.header;
    const std::uint32_t width = layout.width;
    const std::uint32_t height = layout.height;
    const bool alpha = layout.alpha;
    const tmsize_t lineBytes = layout.lineBytes;
    const std::size_t pixelBytes = alpha ? 4 : 3;

    Picture picture;
    picture.bitmap = MakePictureBitmap(static_cast<std::int32_t>(width),
                                       static_cast<std::int32_t>(height), alpha);
    std::vector<std::uint8_t> line(static_cast<std::size_t>(lineBytes));
    for (std::uint32_t y = 0; y < height; ++y) {
        if (TIFFReadScanline(tif.get(), line.data(), y, 0) < 0) return ReadFailure(handle);
        std::uint8_t* row = picture.bitmap.Row(static_cast<std::int32_t>(y));
        const std::uint8_t* s = line.data();
        for (std::uint32_t x = 0; x < width; ++x, s += pixelBytes, row += pixelBytes) {
            row[0] = s[2];
            row[1] = s[1];
            row[2] = s[0];
            if (alpha) row[3] = s[3];
        }
    }

    picture.info = std::move(header.info);
    float xResolution = 0, yResolution = 0;
    std::uint16_t unit = RESUNIT_INCH;
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_RESOLUTIONUNIT, &unit);
    if (TIFFGetField(tif.get(), TIFFTAG_XRESOLUTION, &xResolution) &&
        TIFFGetField(tif.get(), TIFFTAG_YRESOLUTION, &yResolution)) {
        picture.bitmap.Fields().xPelsPerMeter = PerMeter(xResolution, unit);
        picture.bitmap.Fields().yPelsPerMeter = PerMeter(yResolution, unit);
    }
    out = std::move(picture);
    return {};
}

void EncodeTiff(const Picture& picture, ByteOutput& output) {
    // An output that cannot go back (a pipe) gets the file once it is complete.
    if (!output.Rewritable()) {
        MemoryOutput whole;
        EncodeTiff(picture, whole);
        output.Write(whole.Bytes());
        return;
    }
    const Bitmap& bitmap = picture.bitmap;
    Handle handle;
    handle.output = &output;
    {
        const TiffPtr tif = Open(handle, "w", kMaxLibraryAllocation);
        const auto fail = [&] {
            if (handle.writeFailure) std::rethrow_exception(handle.writeFailure);
            throw RuntimeError("TIFF: " +
                               (handle.error.empty() ? std::string("write failed") : handle.error));
        };
        if (!tif) fail();
        TIFF* t = tif.get();
        // The EXIF directory goes first, for the first directory to point at.
        toff_t exifAt = 0;
        const auto exif =
            std::find_if(picture.info.metadata.begin(), picture.info.metadata.end(),
                         [](const MetadataItem& item) { return item.key == TIFFTAG_EXIFIFD; });
        if (picture.info.format == PictureFormat::Tiff && exif != picture.info.metadata.end()) {
            if (TIFFCreateEXIFDirectory(t) != 0) fail();
            // A field the library refuses is left out, and says nothing about the picture.
            const std::string before = handle.error;
            SetExif(t, exif->bytes);
            handle.error = before;
            if (!TIFFWriteCustomDirectory(t, &exifAt)) fail();
            TIFFFreeDirectory(t);  // the EXIF fields: making the next directory does not free them
            if (TIFFCreateDirectory(t) != 0) fail();
        }
        const bool alpha = picture.info.alpha;
        const std::uint16_t samples = alpha ? 4 : 3;
        const std::size_t rowBytes = static_cast<std::size_t>(bitmap.Width()) * samples;
        const auto rowsPerStrip =
            static_cast<std::uint32_t>(std::max<std::size_t>(1, kStripBytes / rowBytes));
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(bitmap.Width()));
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(bitmap.Height()));
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
        TIFFSetField(t, TIFFTAG_ZIPQUALITY, kDeflateLevel);
        TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
        if (alpha) {
            const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
            TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
        }
        const FileFields& fields = bitmap.Fields();
        if (fields.xPelsPerMeter > 0 && fields.yPelsPerMeter > 0) {
            TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_CENTIMETER);
            TIFFSetField(t, TIFFTAG_XRESOLUTION, static_cast<float>(fields.xPelsPerMeter) / 100.0f);
            TIFFSetField(t, TIFFTAG_YRESOLUTION, static_cast<float>(fields.yPelsPerMeter) / 100.0f);
        }
        if (picture.info.format == PictureFormat::Tiff) {
            for (const MetadataItem& item : picture.info.metadata) {
                if (std::find(std::begin(kBlockTags), std::end(kBlockTags), item.key) !=
                    std::end(kBlockTags)) {
                    TIFFSetField(t, item.key, static_cast<std::uint32_t>(item.bytes.size()),
                                 item.bytes.data());
                } else if (std::find(std::begin(kTextTags), std::end(kTextTags), item.key) !=
                           std::end(kTextTags)) {
                    const std::string text(item.bytes.begin(), item.bytes.end());
                    TIFFSetField(t, item.key, text.c_str());
                }
            }
        }
        if (exifAt != 0) TIFFSetField(t, TIFFTAG_EXIFIFD, static_cast<std::uint64_t>(exifAt));
        if (!picture.info.iccProfile.empty()) {
            TIFFSetField(t, TIFFTAG_ICCPROFILE,
                         static_cast<std::uint32_t>(picture.info.iccProfile.size()),
                         picture.info.iccProfile.data());
        }
        std::vector<std::uint8_t> row(rowBytes);
        for (std::int32_t y = 0; y < bitmap.Height(); ++y) {
            ReadRgbRow(bitmap, y, alpha, row.data());
            if (TIFFWriteScanline(t, row.data(), static_cast<std::uint32_t>(y), 0) < 0) fail();
        }
        if (!TIFFFlush(t)) fail();
    }
    if (handle.writeFailure) std::rethrow_exception(handle.writeFailure);
    if (!handle.error.empty()) throw RuntimeError("TIFF: " + handle.error);
}

}  // namespace pixelhort
