// PNG read through libspng a row at a time from a stream, so that the file is never held whole,
// with what the library does not tell (the other chunks as stored, the zlib header, the IDAT
// chunks' size) taken from the bytes on their way to it; written by our own encoder, which
// filters and compresses pieces of rows on two threads, our own way or as the carrier was.
#include <spng.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <future>
#include <initializer_list>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "image/codecs.h"
#include "image/fileio.h"

namespace pixelhort {
namespace {

// Ancillary chunks (text, profiles) are kept to this much each and in all.
constexpr std::size_t kChunkLimit = 16u << 20;
constexpr std::size_t kChunkCacheLimit = 64u << 20;
constexpr std::uint64_t kMaxInflation = 1032;
// Decoded bytes per file byte past kFreeDecodeBytes. Large real PNGs (photos, scans, drawings,
// wallpapers) stay below 80; a flat 1-bit picture reaches 24 x 1032.
constexpr std::uint64_t kDecodedPerFileByte = 128;

struct ContextDeleter {
    void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using Context = std::unique_ptr<spng_ctx, ContextDeleter>;

// Whether a copy of the file with new pixels of the same kind keeps a chunk: every ancillary
// chunk marked safe to copy, and those that are not but describe the colours, the time or the
// palette, which new pixels of the same kind leave as true as they were.
bool KeptWithNewPixels(const std::array<char, 4>& type) {
    static constexpr const char* kKnown[] = {"PLTE", "cHRM", "gAMA", "iCCP", "sRGB", "sBIT",
                                             "tIME", "bKGD", "hIST", "cICP", "mDCV", "cLLI"};
    for (const char* known : kKnown)
        if (std::memcmp(type.data(), known, 4) == 0) return true;
    const bool ancillary = (type[0] & 0x20) != 0;
    const bool safeToCopy = (type[3] & 0x20) != 0;
    return ancillary && safeToCopy;
}

// Watches the bytes libspng reads, in order, and keeps the chunks around the pixel data as
// they are stored, the zlib header and the IDAT chunks' size: what the library does not tell.
// It keeps no more than the chunk limits allow and gives up (Complete() false) on anything
// it cannot follow; libspng judges the file itself.
class ChunkWatcher {
  public:
    void Feed(const std::uint8_t* bytes, std::size_t n) {
        while (n > 0 && phase_ != Phase::Done) {
            switch (phase_) {
                case Phase::Signature:
                case Phase::Header:
                case Phase::Crc: {
                    const std::size_t want = Want() - filled_;
                    const std::size_t take = std::min(want, n);
                    std::memcpy(head_ + filled_, bytes, take);
                    filled_ += take;
                    bytes += take;
                    n -= take;
                    if (filled_ == Want()) Completed();
                    break;
                }
                case Phase::Data: {
                    const std::size_t take =
                        static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, n));
                    TakeData(bytes, take);
                    bytes += take;
                    n -= take;
                    remaining_ -= take;
                    if (remaining_ == 0) {
                        phase_ = Phase::Crc;
                        filled_ = 0;
                    }
                    break;
                }
                case Phase::Done:
                    break;
            }
        }
    }

    bool Complete() const { return phase_ == Phase::Done && !lost_ && idats_ > 0; }
    PngContainer& Container() { return container_; }

  private:
    enum class Phase : std::uint8_t { Signature, Header, Data, Crc, Done };

    std::size_t Want() const { return phase_ == Phase::Crc ? 4 : 8; }

    static std::uint32_t Be32(const std::uint8_t* at) {
        return (std::uint32_t{at[0]} << 24) | (std::uint32_t{at[1]} << 16) |
               (std::uint32_t{at[2]} << 8) | at[3];
    }

    void TakeData(const std::uint8_t* bytes, std::size_t n) {
        if (idat_) {
            // The zlib header: the first two bytes of the first IDAT chunk's data.
            while (n > 0 && zlibFilled_ < 2) {
                container_.zlibHeader[zlibFilled_++] = *bytes++;
                --n;
            }
            return;
        }
        if (keep_) {
            crc_ = crc32_z(crc_, bytes, n);
            container_.chunks.back().data.insert(container_.chunks.back().data.end(), bytes,
                                                 bytes + n);
        }
    }

    void Completed() {
        filled_ = 0;
        if (phase_ == Phase::Signature) {
            phase_ = Phase::Header;
            return;
        }
        if (phase_ == Phase::Crc) {
            // A kept chunk whose checksum fails is dropped, as libspng drops it.
            if (keep_ && Be32(head_) != static_cast<std::uint32_t>(crc_)) {
                kept_ -= container_.chunks.back().data.size();
                container_.chunks.pop_back();
            }
            keep_ = false;
            phase_ = end_ ? Phase::Done : Phase::Header;
            return;
        }
        const std::uint32_t length = Be32(head_);
        std::array<char, 4> type{};
        std::memcpy(type.data(), head_ + 4, 4);
        if (length > 0x7FFF'FFFFu) {
            lost_ = true;
            phase_ = Phase::Done;
            return;
        }
        idat_ = std::memcmp(type.data(), "IDAT", 4) == 0;
        end_ = std::memcmp(type.data(), "IEND", 4) == 0;
        if (idat_) {
            ++idats_;
            container_.idatBytes = std::max(container_.idatBytes, length);
        } else if (std::memcmp(type.data(), "IHDR", 4) != 0 && !end_) {
            if (idats_ > 0) afterPixels_ = true;
            if (KeptWithNewPixels(type)) {
                if (length > kChunkLimit || kept_ + length > kChunkCacheLimit) {
                    lost_ = true;  // more than the limits keep: the file is not copied
                } else {
                    keep_ = true;
                    kept_ += length;
                    crc_ = crc32(0, head_ + 4, 4);
                    // Grown as the bytes come: a length alone allocates nothing.
                    container_.chunks.push_back({type, {}, afterPixels_});
                }
            }
        }
        if (idat_ && afterPixels_) lost_ = true;  // pixel data in two runs: not followed
        remaining_ = length;
        phase_ = length > 0 ? Phase::Data : Phase::Crc;
    }

    Phase phase_ = Phase::Signature;
    std::uint8_t head_[8] = {};
    std::size_t filled_ = 0;
    std::uint64_t remaining_ = 0;
    bool idat_ = false;
    bool end_ = false;
    bool keep_ = false;
    bool lost_ = false;
    bool afterPixels_ = false;
    std::uint32_t idats_ = 0;
    std::size_t zlibFilled_ = 0;
    std::uint64_t kept_ = 0;
    uLong crc_ = 0;
    PngContainer container_;
};

// The stream callbacks run inside libspng: an exception must not cross it, so a failure is
// kept here and rethrown once the library has returned.
struct Stream {
    ByteInput* input = nullptr;
    std::exception_ptr failure;
    bool hitEnd = false;  // a read fell short: the file is cut short
    ChunkWatcher* watcher = nullptr;
};

int ReadStream(spng_ctx*, void* user, void* dest, std::size_t length) {
    auto* stream = static_cast<Stream*>(user);
    try {
        const std::size_t n = stream->input->Read({static_cast<std::uint8_t*>(dest), length});
        if (stream->watcher != nullptr) stream->watcher->Feed(static_cast<std::uint8_t*>(dest), n);
        if (n == length) return SPNG_OK;
        stream->hitEnd = true;
        return SPNG_IO_EOF;
    } catch (...) {
        stream->failure = std::current_exception();
        return SPNG_IO_ERROR;
    }
}

DecodeStatus FromSpng(int error, const Stream& stream) {
    if (stream.failure) std::rethrow_exception(stream.failure);
    if (stream.hitEnd || error == SPNG_IO_EOF || error == SPNG_EOF) {
        return Failed(PictureError::Truncated, "");
    }
    return Failed(PictureError::Malformed, spng_strerror(error));
}

std::string Storage(const spng_ihdr& ihdr) {
    std::string kind;
    switch (ihdr.color_type) {
        case SPNG_COLOR_TYPE_GRAYSCALE:
            kind = "grey";
            break;
        case SPNG_COLOR_TYPE_TRUECOLOR:
            kind = "RGB";
            break;
        case SPNG_COLOR_TYPE_INDEXED:
            kind = "palette";
            break;
        case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA:
            kind = "grey and alpha";
            break;
        default:
            kind = "RGBA";
            break;
    }
    return std::to_string(ihdr.bit_depth) + "-bit " + kind +
           (ihdr.interlace_method == SPNG_INTERLACE_ADAM7 ? ", interlaced" : "");
}

std::uint64_t Channels(std::uint8_t colorType) {
    switch (colorType) {
        case SPNG_COLOR_TYPE_TRUECOLOR:
            return 3;
        case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA:
            return 2;
        case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA:
            return 4;
        default:
            return 1;
    }
}

// Where the pixels of each Adam7 pass sit in a row.
constexpr std::uint32_t kPassStart[7] = {0, 4, 0, 2, 0, 1, 0};
constexpr std::uint32_t kPassStep[7] = {8, 8, 4, 4, 2, 2, 1};

// Copies decoded RGB(A) pixels into the picture's row (BGR or BGRA), every step-th from start.
void StoreRow(const std::uint8_t* rgb, std::uint8_t* row, std::uint32_t width, bool alpha,
              std::uint32_t start, std::uint32_t step) {
    const std::size_t bytes = alpha ? 4 : 3;
    for (std::uint32_t x = start; x < width; x += step) {
        const std::uint8_t* s = rgb + x * bytes;
        std::uint8_t* d = row + x * bytes;
        d[0] = s[2];
        d[1] = s[1];
        d[2] = s[0];
        if (alpha) d[3] = s[3];
    }
}

// ---- Writing ----------------------------------------------------------------------------------

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Rows are filtered and compressed in pieces of about this many bytes: large enough that a
// piece's own Huffman tables cost nothing, small enough that two pieces in flight stay in cache.
constexpr std::size_t kPieceBytes = std::size_t{1} << 20;

void PutBe32(std::uint8_t* at, std::uint32_t v) {
    at[0] = static_cast<std::uint8_t>(v >> 24);
    at[1] = static_cast<std::uint8_t>(v >> 16);
    at[2] = static_cast<std::uint8_t>(v >> 8);
    at[3] = static_cast<std::uint8_t>(v);
}

// A chunk whose data is the given parts one after the other.
void WriteChunk(ByteOutput& output, const char (&type)[5],
                std::initializer_list<std::span<const std::uint8_t>> parts) {
    std::size_t size = 0;
    for (const auto part : parts) size += part.size();
    if (size > 0x7FFF'FFFFu) throw RuntimeError("PNG: a chunk too large");
    std::uint8_t head[8];
    PutBe32(head, static_cast<std::uint32_t>(size));
    std::memcpy(head + 4, type, 4);
    uLong crc = crc32(0, head + 4, 4);
    output.Write(head);
    for (const auto part : parts) {
        if (part.empty()) continue;  // zlib's checksum of a null pointer is 0, not the sum so far
        crc = crc32_z(crc, part.data(), part.size());
        output.Write(part);
    }
    std::uint8_t tail[4];
    PutBe32(tail, static_cast<std::uint32_t>(crc));
    output.Write(tail);
}

// The iCCP chunk: the profile's name, compression method 0 and the zlib-compressed profile.
std::vector<std::uint8_t> IccpChunk(const std::vector<std::uint8_t>& profile) {
    static constexpr char kName[] = "ICC profile";
    std::vector<std::uint8_t> chunk(kName, kName + sizeof kName);  // with its terminating 0
    chunk.push_back(0);
    uLongf packed = compressBound(static_cast<uLong>(profile.size()));
    const std::size_t at = chunk.size();
    chunk.resize(at + packed);
    if (compress2(chunk.data() + at, &packed, profile.data(), static_cast<uLong>(profile.size()),
                  Z_BEST_COMPRESSION) != Z_OK) {
        throw RuntimeError("PNG: the colour profile does not compress");
    }
    chunk.resize(at + packed);
    return chunk;
}

// Paeth's predictor: of left, above and upper left, the one nearest left + above - upper left.
inline std::uint8_t Paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = p > a ? p - a : a - p;
    const int pb = p > b ? p - b : b - p;
    const int pc = p > c ? p - c : c - p;
    if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
    return static_cast<std::uint8_t>(pb <= pc ? b : c);
}

// Filters one row with filter `type` (0 None, 1 Sub, 2 Up, 3 Average, 4 Paeth) into out, the
// type byte first. `above` is the row above, all zero for the first row.
void FilterRow(std::uint8_t type, const std::uint8_t* row, const std::uint8_t* above, std::size_t n,
               std::size_t bpp, std::uint8_t* out) {
    out[0] = type;
    ++out;
    switch (type) {
        case 0:
            std::memcpy(out, row, n);
            return;
        case 1:
            for (std::size_t i = 0; i < bpp; ++i) out[i] = row[i];
            for (std::size_t i = bpp; i < n; ++i)
                out[i] = static_cast<std::uint8_t>(row[i] - row[i - bpp]);
            return;
        case 2:
            for (std::size_t i = 0; i < n; ++i)
                out[i] = static_cast<std::uint8_t>(row[i] - above[i]);
            return;
        case 4:
            for (std::size_t i = 0; i < bpp; ++i)
                out[i] = static_cast<std::uint8_t>(row[i] - above[i]);  // Paeth(0, b, 0) is b
            for (std::size_t i = bpp; i < n; ++i) {
                out[i] = static_cast<std::uint8_t>(row[i] -
                                                   Paeth(row[i - bpp], above[i], above[i - bpp]));
            }
            return;
        default:
            break;
    }
    for (std::size_t i = 0; i < bpp; ++i)
        out[i] = static_cast<std::uint8_t>(row[i] - (above[i] >> 1));
    for (std::size_t i = bpp; i < n; ++i) {
        // floor((a + b) / 2) in 8 bits, so that the loop vectorises.
        const std::uint8_t a = row[i - bpp];
        const std::uint8_t b = above[i];
        out[i] = static_cast<std::uint8_t>(row[i] - ((a & b) + ((a ^ b) >> 1)));
    }
}

// How the rows are filtered and compressed: our own way (every row Average, the fastest
// level), or the carrier's.
struct CodingWay {
    int level = 1;
    int windowBits = 15;
    int strategy = Z_DEFAULT_STRATEGY;
    int memLevel = 8;
    const std::vector<std::uint8_t>* filters = nullptr;  // each row's type; null: Average
};

// Filters and compresses a piece of rows into raw deflate data that the next piece's data may
// follow: it ends on a byte boundary, after a final block only for the last piece. Each coder
// keeps its buffers and its compressor from piece to piece.
class PieceCoder {
  public:
    PieceCoder(const Bitmap& bitmap, bool alpha, std::size_t rowBytes, const CodingWay& way)
        : bitmap_(bitmap), alpha_(alpha), rowBytes_(rowBytes), filters_(way.filters) {
        if (deflateInit2(&z_, way.level, Z_DEFLATED, -way.windowBits, way.memLevel, way.strategy) !=
            Z_OK)
            throw std::bad_alloc();
        rows_[0].resize(rowBytes);
        rows_[1].resize(rowBytes);
        zeros_.assign(rowBytes, 0);
    }
    ~PieceCoder() { deflateEnd(&z_); }
    PieceCoder(const PieceCoder&) = delete;
    PieceCoder& operator=(const PieceCoder&) = delete;

    void Code(std::uint32_t first, std::uint32_t end, bool last) {
        filtered_.resize(std::size_t{end - first} * (rowBytes_ + 1));
        const auto y0 = static_cast<std::int32_t>(first);
        const std::size_t bpp = alpha_ ? 4 : 3;
        bool current = false;
        if (first > 0) ReadRgbRow(bitmap_, y0 - 1, alpha_, rows_[1].data());
        for (std::uint32_t y = first; y < end; ++y) {
            std::uint8_t* row = rows_[current ? 1 : 0].data();
            const std::uint8_t* above = y > 0 ? rows_[current ? 0 : 1].data() : zeros_.data();
            ReadRgbRow(bitmap_, static_cast<std::int32_t>(y), alpha_, row);
            const std::uint8_t type = filters_ != nullptr ? (*filters_)[y] : 3;
            FilterRow(type, row, above, rowBytes_, bpp,
                      filtered_.data() + std::size_t{y - first} * (rowBytes_ + 1));
            current = !current;
        }
        adler_ = static_cast<std::uint32_t>(adler32_z(1, filtered_.data(), filtered_.size()));
        last_ = last;

        if (deflateReset(&z_) != Z_OK) throw RuntimeError("PNG: the compressor failed");
        // A sync flush ends the data on a byte boundary; its empty stored block is 5 bytes.
        bytes_.resize(deflateBound(&z_, static_cast<uLong>(filtered_.size())) + 16);
        z_.next_in = filtered_.data();
        z_.avail_in = static_cast<uInt>(filtered_.size());
        z_.next_out = bytes_.data();
        z_.avail_out = static_cast<uInt>(bytes_.size());
        const int e = deflate(&z_, last ? Z_FINISH : Z_SYNC_FLUSH);
        if (e != (last ? Z_STREAM_END : Z_OK) || z_.avail_in != 0) {
            throw RuntimeError("PNG: the compressor failed");
        }
        bytes_.resize(bytes_.size() - z_.avail_out);
    }

    std::span<const std::uint8_t> Bytes() const { return bytes_; }
    std::uint32_t Adler() const { return adler_; }
    std::size_t FilteredBytes() const { return filtered_.size(); }
    bool Last() const { return last_; }

  private:
    const Bitmap& bitmap_;
    bool alpha_;
    std::size_t rowBytes_;
    const std::vector<std::uint8_t>* filters_;
    z_stream z_{};
    std::vector<std::uint8_t> rows_[2];
    std::vector<std::uint8_t> zeros_;
    std::vector<std::uint8_t> filtered_;
    std::vector<std::uint8_t> bytes_;
    std::uint32_t adler_ = 1;
    bool last_ = false;
};

// Photos, whose filtered rows are mostly noise, compress best and fastest by Huffman codes
// alone; drawings and screenshots, with their runs and repeats, need matches. A few rows from
// across the picture are compressed both ways to tell them apart.
int ChooseStrategy(const Bitmap& bitmap, bool alpha, std::size_t rowBytes) {
    const auto height = static_cast<std::uint32_t>(bitmap.Height());
    const std::uint32_t rows = static_cast<std::uint32_t>(
        std::clamp<std::size_t>((std::size_t{32} << 10) / (rowBytes + 1), 1, height));
    std::size_t sizes[2] = {0, 0};
    const int strategies[2] = {Z_HUFFMAN_ONLY, Z_DEFAULT_STRATEGY};
    for (int k = 0; k < 2; ++k) {
        CodingWay way;
        way.strategy = strategies[k];
        PieceCoder coder(bitmap, alpha, rowBytes, way);
        for (std::uint32_t sample = 0; sample < 4; ++sample) {
            const std::uint32_t first =
                static_cast<std::uint32_t>(std::uint64_t{height - rows} * sample / 3);
            coder.Code(first, first + rows, false);
            sizes[k] += coder.Bytes().size();
        }
    }
    return sizes[0] <= sizes[1] ? Z_HUFFMAN_ONLY : Z_DEFAULT_STRATEGY;
}

}  // namespace

namespace {

// A reader set up on the input, up to the first pixel data.
Context OpenReader(Stream& stream) {
    Context ctx(spng_ctx_new(0));
    if (!ctx) throw std::bad_alloc();
    spng_set_png_stream(ctx.get(), ReadStream, &stream);
    spng_set_chunk_limits(ctx.get(), kChunkLimit, kChunkCacheLimit);
    // Checksum errors of critical chunks are errors; damaged ancillary chunks are dropped.
    spng_set_crc_action(ctx.get(), SPNG_CRC_ERROR, SPNG_CRC_DISCARD);
    return ctx;
}

// The header and the chunks before the pixel data, checked before anything is allocated.
DecodeStatus ReadHeader(spng_ctx* ctx, const Stream& stream, const PictureLimits& limits,
                        spng_ihdr& ihdr, PictureHeader& out) {
    if (const int e = spng_get_ihdr(ctx, &ihdr)) return FromSpng(e, stream);
    spng_trns trns{};
    const bool hasTrns = spng_get_trns(ctx, &trns) == SPNG_OK;
    const bool alpha = hasTrns || ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ||
                       ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    if (CheckPictureSize(ihdr.width, ihdr.height, alpha, limits) != PictureError::None) {
        return Failed(PictureError::TooLarge,
                      std::to_string(ihdr.width) + " x " + std::to_string(ihdr.height) + " pixels");
    }
    // Deflate expands at most about 1032-fold: a picture whose filtered rows need more than
    // that from the whole file is forged (or cut short). The decoded picture is what memory
    // holds, though, and a 1-bit row decodes to 24 times its filtered bytes: it is bounded on
    // its own.
    const std::uint64_t fileBytes = stream.input->Size();
    const std::uint64_t rowBits =
        std::uint64_t{ihdr.width} * Channels(ihdr.color_type) * ihdr.bit_depth;
    const std::uint64_t filtered = std::uint64_t{ihdr.height} * (1 + (rowBits + 7) / 8);
    const auto decoded =
        static_cast<std::uint64_t>(Bitmap::RowBytes(ihdr.width, alpha ? 32 : 24)) * ihdr.height;
    if (filtered / kMaxInflation > fileBytes + 1024 ||
        !FileCanHold(decoded, fileBytes, kDecodedPerFileByte)) {
        return Failed(PictureError::TooLarge, kPastItsFile);
    }
    out.width = static_cast<std::int32_t>(ihdr.width);
    out.height = static_cast<std::int32_t>(ihdr.height);
    out.info.format = PictureFormat::Png;
    out.info.alpha = alpha;
    out.info.storage = Storage(ihdr);
    spng_iccp iccp{};
    if (spng_get_iccp(ctx, &iccp) == SPNG_OK && iccp.profile != nullptr) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(iccp.profile);
        out.info.iccProfile.assign(p, p + iccp.profile_len);
    }
    return {};
}

}  // namespace

DecodeStatus DescribePng(ByteInput& input, PictureHeader& out, const PictureLimits& limits) {
    Stream stream{&input, {}};
    const Context ctx = OpenReader(stream);
    spng_ihdr ihdr{};
    PictureHeader header;
    const DecodeStatus status = ReadHeader(ctx.get(), stream, limits, ihdr, header);
    if (status.Ok()) out = std::move(header);
    return status;
}

DecodeStatus DecodePng(ByteInput& input, Picture& out, const PictureLimits& limits) {
    ChunkWatcher watcher;
    Stream stream{&input, {}, false, &watcher};
    const Context ctx = OpenReader(stream);
    spng_ihdr ihdr{};
    PictureHeader header;
    if (DecodeStatus s = ReadHeader(ctx.get(), stream, limits, ihdr, header); !s.Ok()) return s;
    const bool alpha = header.info.alpha;
    const int format = alpha ? SPNG_FMT_RGBA8 : SPNG_FMT_RGB8;
    if (const int e = spng_decode_image(ctx.get(), nullptr, 0, format,
                                        SPNG_DECODE_PROGRESSIVE | (alpha ? SPNG_DECODE_TRNS : 0))) {
        return FromSpng(e, stream);
    }

    Picture picture;
    picture.info = std::move(header.info);
    const auto width = static_cast<std::int32_t>(ihdr.width);
    const auto height = static_cast<std::int32_t>(ihdr.height);
    picture.bitmap = MakePictureBitmap(width, height, alpha);
    const std::size_t rowBytes = static_cast<std::size_t>(width) * (alpha ? 4 : 3);
    std::vector<std::uint8_t> rgb(rowBytes);
    const bool interlaced = ihdr.interlace_method == SPNG_INTERLACE_ADAM7;
    // The kinds we write keep their file around the pixels; the rows' filter types with it.
    const bool keepContainer = !interlaced && ihdr.bit_depth == 8 &&
                               (ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA) == alpha &&
                               (ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR ||
                                ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA);
    std::vector<std::uint8_t> filters;
    if (keepContainer) filters.reserve(ihdr.height);
    for (;;) {
        spng_row_info info{};
        int e = spng_get_row_info(ctx.get(), &info);
        if (e == SPNG_OK) e = spng_decode_row(ctx.get(), rgb.data(), rgb.size());
        if (keepContainer && filters.size() < ihdr.height) filters.push_back(info.filter);
        if (e != SPNG_OK && e != SPNG_EOI) return FromSpng(e, stream);
        if (info.row_num >= ihdr.height || info.pass < 0 || info.pass > 6) {
            return Failed(PictureError::Malformed, "row outside the picture");
        }
        std::uint8_t* row = picture.bitmap.Row(static_cast<std::int32_t>(info.row_num));
        if (interlaced) {
            const auto pass = static_cast<std::size_t>(info.pass);
            StoreRow(rgb.data(), row, ihdr.width, alpha, kPassStart[pass], kPassStep[pass]);
        } else {
            StoreRow(rgb.data(), row, ihdr.width, alpha, 0, 1);
        }
        if (e == SPNG_EOI) break;
    }
    // The chunks after the pixels, up to the end marker: a file cut short there is cut short.
    if (const int e = spng_decode_chunks(ctx.get())) return FromSpng(e, stream);

    const bool knownFilters =
        std::all_of(filters.begin(), filters.end(), [](std::uint8_t type) { return type <= 4; });
    if (keepContainer && watcher.Complete() && filters.size() == ihdr.height && knownFilters) {
        PngContainer& container = watcher.Container();
        container.width = width;
        container.height = height;
        container.alpha = alpha;
        container.filters = std::move(filters);
        picture.info.png = std::make_shared<const PngContainer>(std::move(container));
    }

    spng_phys phys{};
    if (spng_get_phys(ctx.get(), &phys) == SPNG_OK && phys.unit_specifier == 1 &&
        phys.ppu_x <= 0x7FFF'FFFFu && phys.ppu_y <= 0x7FFF'FFFFu) {
        picture.bitmap.Fields().xPelsPerMeter = static_cast<std::int32_t>(phys.ppu_x);
        picture.bitmap.Fields().yPelsPerMeter = static_cast<std::int32_t>(phys.ppu_y);
    }
    out = std::move(picture);
    return {};
}

namespace {

// The carrier's file, when the picture is still of its size and kind.
const PngContainer* ContainerFor(const Picture& picture) {
    const PngContainer* c = picture.info.png.get();
    if (c == nullptr || c->width != picture.bitmap.Width() ||
        c->height != picture.bitmap.Height() || c->alpha != picture.info.alpha ||
        c->filters.size() != static_cast<std::size_t>(c->height))
        return nullptr;
    return c;
}

// Cuts the zlib stream into IDAT chunks: each piece its own chunk, or chunks of `size` bytes.
class IdatWriter {
  public:
    IdatWriter(ByteOutput& output, std::uint32_t size) : output_(output), size_(size) {}

    void Write(std::span<const std::uint8_t> bytes, bool pieceEnds) {
        if (size_ == 0) {
            pending_.insert(pending_.end(), bytes.begin(), bytes.end());
            if (pieceEnds) Flush();
            return;
        }
        while (!bytes.empty()) {
            const std::size_t take = std::min<std::size_t>(size_ - pending_.size(), bytes.size());
            pending_.insert(pending_.end(), bytes.begin(),
                            bytes.begin() + static_cast<std::ptrdiff_t>(take));
            bytes = bytes.subspan(take);
            if (pending_.size() == size_) Flush();
        }
    }

    void Finish() {
        if (!pending_.empty()) Flush();
    }

  private:
    void Flush() {
        WriteChunk(output_, "IDAT", {pending_});
        pending_.clear();
    }

    ByteOutput& output_;
    std::uint32_t size_;
    std::vector<std::uint8_t> pending_;
};

}  // namespace

void EncodePng(const Picture& picture, ByteOutput& output) {
    const Bitmap& bitmap = picture.bitmap;
    const bool alpha = picture.info.alpha;
    const auto width = static_cast<std::uint32_t>(bitmap.Width());
    const auto height = static_cast<std::uint32_t>(bitmap.Height());
    if (width == 0 || height == 0) throw RuntimeError("PNG: a picture without pixels");
    const PngContainer* container = ContainerFor(picture);
    const auto writeChunks = [&](bool afterPixels) {
        if (container == nullptr) return;
        for (const PngContainer::Chunk& chunk : container->chunks) {
            if (chunk.afterPixels != afterPixels) continue;
            char type[5] = {};
            std::memcpy(type, chunk.type.data(), 4);
            WriteChunk(output, type, {chunk.data});
        }
    };

    output.Write(kSignature);
    std::uint8_t ihdr[13] = {};
    PutBe32(ihdr, width);
    PutBe32(ihdr + 4, height);
    ihdr[8] = 8;              // bits per channel
    ihdr[9] = alpha ? 6 : 2;  // RGBA or RGB
    WriteChunk(output, "IHDR", {ihdr});
    if (container != nullptr) {
        writeChunks(false);
    } else {
        if (!picture.info.iccProfile.empty())
            WriteChunk(output, "iCCP", {IccpChunk(picture.info.iccProfile)});
        const FileFields& fields = bitmap.Fields();
        if (fields.xPelsPerMeter > 0 && fields.yPelsPerMeter > 0) {
            std::uint8_t phys[9] = {};
            PutBe32(phys, static_cast<std::uint32_t>(fields.xPelsPerMeter));
            PutBe32(phys + 4, static_cast<std::uint32_t>(fields.yPelsPerMeter));
            phys[8] = 1;  // per metre
            WriteChunk(output, "pHYs", {phys});
        }
    }

    // The zlib stream of the filtered rows, in pieces compressed on their own, two at a time
    // on two threads and written in order: each piece an IDAT chunk of its own, or the
    // carrier's size of chunk.
    const std::size_t rowBytes = std::size_t{width} * (alpha ? 4 : 3);
    const std::uint32_t pieceRows = static_cast<std::uint32_t>(
        std::clamp<std::size_t>(kPieceBytes / (rowBytes + 1), 1, height));
    const std::uint32_t pieces = (height + pieceRows - 1) / pieceRows;
    CodingWay way;
    // Our own: the fastest level (Huffman codes alone have no levels, and the fast search for
    // matches finds the runs and repeats of drawings), a 32 KB window.
    std::uint8_t levelClass = 0;
    if (container != nullptr) {
        // The carrier's: the level class its header names (zlib's fastest, fast, default,
        // maximum), its window and its filter types. The header is written with the carrier's
        // class; behind it, every class but the fastest searches for matches as zlib's level
        // 4 does. On filtered photo rows that comes within 0.6 % of level 9's size (and below
        // level 6's) in a quarter of level 7's time and a tenth of level 9's; the fastest
        // class is our own coder's level 1.
        levelClass = static_cast<std::uint8_t>(container->zlibHeader[1] >> 6);
        way.level = levelClass == 0 ? 1 : 4;
        // Deflate's smallest window is 512 bytes; a header that names 256 is written as 512.
        way.windowBits = std::clamp((container->zlibHeader[0] >> 4) + 8, 9, 15);
        way.filters = &container->filters;
        // Writers that filter rows compress them as filtered data (libpng and Pillow do),
        // and the most memory for the matcher's tables compresses best.
        const auto& f = container->filters;
        if (std::any_of(f.begin(), f.end(), [](std::uint8_t type) { return type != 0; }))
            way.strategy = Z_FILTERED;
        way.memLevel = 9;
    }
    if (levelClass == 0) way.strategy = ChooseStrategy(bitmap, alpha, rowBytes);
    std::uint8_t zlibHeader[2];
    zlibHeader[0] = static_cast<std::uint8_t>(((way.windowBits - 8) << 4) | 8);  // deflate
    zlibHeader[1] = static_cast<std::uint8_t>(levelClass << 6);
    zlibHeader[1] = static_cast<std::uint8_t>(
        zlibHeader[1] + 31 - (zlibHeader[0] * 256 + zlibHeader[1]) % 31);  // no dictionary
    PieceCoder coders[2] = {PieceCoder(bitmap, alpha, rowBytes, way),
                            PieceCoder(bitmap, alpha, rowBytes, way)};
    IdatWriter idat(output, container != nullptr ? container->idatBytes : 0);
    const auto coded = [&](std::uint32_t piece, PieceCoder& coder) {
        const std::uint32_t first = piece * pieceRows;
        coder.Code(first, std::min(height, first + pieceRows), piece + 1 == pieces);
    };
    std::uint32_t adler = 1;
    const auto write = [&](const PieceCoder& coder, bool firstPiece) {
        adler = static_cast<std::uint32_t>(
            adler32_combine(adler, coder.Adler(), static_cast<z_off_t>(coder.FilteredBytes())));
        if (firstPiece) idat.Write(zlibHeader, false);
        idat.Write(coder.Bytes(), !coder.Last());
        if (coder.Last()) {
            std::uint8_t trailer[4];
            PutBe32(trailer, adler);
            idat.Write(trailer, true);
        }
    };
#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
    // The browser page's module has no threads, and a thread asked for there never starts.
    constexpr bool kSecondThread = false;
#else
    constexpr bool kSecondThread = true;
#endif
    for (std::uint32_t piece = 0; piece < pieces; piece += 2) {
        const bool pair = piece + 1 < pieces;
        std::future<void> second;
        if (pair && kSecondThread) {
            try {
                second =
                    std::async(std::launch::async, [&, piece] { coded(piece + 1, coders[1]); });
            } catch (const std::system_error&) {
                // No thread to be had: the second piece is coded after the first on this one.
            }
        }
        coded(piece, coders[0]);
        if (second.valid()) {
            second.get();
        } else if (pair) {
            coded(piece + 1, coders[1]);
        }
        write(coders[0], piece == 0);
        if (pair) write(coders[1], false);
    }
    idat.Finish();
    writeChunks(true);
    WriteChunk(output, "IEND", {});
}

}  // namespace pixelhort
