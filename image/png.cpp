// PNG through libspng: read and written a row at a time from and to a stream, so neither the
// file nor a second copy of the pixels is ever held whole.
#include <spng.h>

#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "image/codecs.h"
#include "image/fileio.h"

namespace pixelhort {
namespace {

// Ancillary chunks (text, profiles) are kept to this much each and in all.
constexpr std::size_t kChunkLimit = 16u << 20;
constexpr std::size_t kChunkCacheLimit = 64u << 20;
constexpr std::uint64_t kMaxInflation = 1032;

// Fast deflate with the Paeth filter, which suits photos: several times faster than the
// usual setting for a few per cent in size.
constexpr int kCompressionLevel = 2;
constexpr int kFilterChoice = SPNG_FILTER_CHOICE_PAETH | SPNG_FILTER_CHOICE_SUB;

struct ContextDeleter {
    void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using Context = std::unique_ptr<spng_ctx, ContextDeleter>;

// The stream callbacks run inside libspng: an exception must not cross it, so a failure is
// kept here and rethrown once the library has returned.
struct Stream {
    ByteInput* input = nullptr;
    ByteOutput* output = nullptr;
    std::exception_ptr failure;
    bool hitEnd = false;  // a read fell short: the file is cut short
};

int ReadStream(spng_ctx*, void* user, void* dest, std::size_t length) {
    auto* stream = static_cast<Stream*>(user);
    try {
        const std::size_t n = stream->input->Read({static_cast<std::uint8_t*>(dest), length});
        if (n == length) return SPNG_OK;
        stream->hitEnd = true;
        return SPNG_IO_EOF;
    } catch (...) {
        stream->failure = std::current_exception();
        return SPNG_IO_ERROR;
    }
}

int WriteStream(spng_ctx*, void* user, void* src, std::size_t length) {
    auto* stream = static_cast<Stream*>(user);
    try {
        stream->output->Write({static_cast<const std::uint8_t*>(src), length});
        return SPNG_OK;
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

}  // namespace

DecodeStatus DecodePng(ByteInput& input, Picture& out, const PictureLimits& limits) {
    Context ctx(spng_ctx_new(0));
    if (!ctx) throw std::bad_alloc();
    Stream stream{&input, nullptr, {}};
    spng_set_png_stream(ctx.get(), ReadStream, &stream);
    spng_set_chunk_limits(ctx.get(), kChunkLimit, kChunkCacheLimit);
    // Checksum errors of critical chunks are errors; damaged ancillary chunks are dropped.
    spng_set_crc_action(ctx.get(), SPNG_CRC_ERROR, SPNG_CRC_DISCARD);

    spng_ihdr ihdr{};
    if (const int e = spng_get_ihdr(ctx.get(), &ihdr)) return FromSpng(e, stream);
    spng_trns trns{};
    const bool hasTrns = spng_get_trns(ctx.get(), &trns) == SPNG_OK;
    const bool alpha = hasTrns || ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ||
                       ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    if (CheckPictureSize(ihdr.width, ihdr.height, alpha, limits) != PictureError::None) {
        return Failed(PictureError::TooLarge,
                      std::to_string(ihdr.width) + " x " + std::to_string(ihdr.height) + " pixels");
    }
    // Deflate expands at most about 1032-fold: a picture whose filtered rows need more than
    // that from the whole file is forged (or cut short) and is refused before allocating.
    const std::uint64_t rowBits =
        std::uint64_t{ihdr.width} * Channels(ihdr.color_type) * ihdr.bit_depth;
    const std::uint64_t filtered = std::uint64_t{ihdr.height} * (1 + (rowBits + 7) / 8);
    if (filtered / kMaxInflation > input.Size() + 1024) {
        return Failed(PictureError::TooLarge, "more pixels than the file can hold");
    }
    const int format = alpha ? SPNG_FMT_RGBA8 : SPNG_FMT_RGB8;
    if (const int e = spng_decode_image(ctx.get(), nullptr, 0, format,
                                        SPNG_DECODE_PROGRESSIVE | (alpha ? SPNG_DECODE_TRNS : 0))) {
        return FromSpng(e, stream);
    }

    Picture picture;
    picture.info.format = PictureFormat::Png;
    picture.info.alpha = alpha;
    picture.info.storage = Storage(ihdr);
    const auto width = static_cast<std::int32_t>(ihdr.width);
    const auto height = static_cast<std::int32_t>(ihdr.height);
    picture.bitmap = MakePictureBitmap(width, height, alpha);
    const std::size_t rowBytes = static_cast<std::size_t>(width) * (alpha ? 4 : 3);
    std::vector<std::uint8_t> rgb(rowBytes);
    const bool interlaced = ihdr.interlace_method == SPNG_INTERLACE_ADAM7;
    for (;;) {
        spng_row_info info{};
        int e = spng_get_row_info(ctx.get(), &info);
        if (e == SPNG_OK) e = spng_decode_row(ctx.get(), rgb.data(), rgb.size());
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

    spng_iccp iccp{};
    if (spng_get_iccp(ctx.get(), &iccp) == SPNG_OK && iccp.profile != nullptr) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(iccp.profile);
        picture.info.iccProfile.assign(p, p + iccp.profile_len);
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

void EncodePng(const Picture& picture, ByteOutput& output) {
    const Bitmap& bitmap = picture.bitmap;
    Context ctx(spng_ctx_new(SPNG_CTX_ENCODER));
    if (!ctx) throw std::bad_alloc();
    Stream stream{nullptr, &output, {}};
    const auto check = [&](int e) {
        if (stream.failure) std::rethrow_exception(stream.failure);
        if (e != SPNG_OK) throw RuntimeError(std::string("PNG: ") + spng_strerror(e));
    };
    check(spng_set_png_stream(ctx.get(), WriteStream, &stream));
    const bool alpha = picture.info.alpha;
    spng_ihdr ihdr{};
    ihdr.width = static_cast<std::uint32_t>(bitmap.Width());
    ihdr.height = static_cast<std::uint32_t>(bitmap.Height());
    ihdr.bit_depth = 8;
    ihdr.color_type = alpha ? SPNG_COLOR_TYPE_TRUECOLOR_ALPHA : SPNG_COLOR_TYPE_TRUECOLOR;
    check(spng_set_ihdr(ctx.get(), &ihdr));
    check(spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, kCompressionLevel));
    check(spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, kFilterChoice));
    if (!picture.info.iccProfile.empty()) {
        spng_iccp iccp{};
        std::strcpy(iccp.profile_name, "ICC profile");
        iccp.profile_len = picture.info.iccProfile.size();
        // libspng copies the profile and never writes through this pointer.
        iccp.profile =
            reinterpret_cast<char*>(const_cast<std::uint8_t*>(picture.info.iccProfile.data()));
        check(spng_set_iccp(ctx.get(), &iccp));
    }
    const FileFields& fields = bitmap.Fields();
    if (fields.xPelsPerMeter > 0 && fields.yPelsPerMeter > 0) {
        spng_phys phys{static_cast<std::uint32_t>(fields.xPelsPerMeter),
                       static_cast<std::uint32_t>(fields.yPelsPerMeter), 1};
        check(spng_set_phys(ctx.get(), &phys));
    }
    check(spng_encode_image(ctx.get(), nullptr, 0, SPNG_FMT_PNG,
                            SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE));
    std::vector<std::uint8_t> row(static_cast<std::size_t>(bitmap.Width()) * (alpha ? 4 : 3));
    for (std::int32_t y = 0; y < bitmap.Height(); ++y) {
        ReadRgbRow(bitmap, y, alpha, row.data());
        const int e = spng_encode_row(ctx.get(), row.data(), row.size());
        if (e == SPNG_EOI && y == bitmap.Height() - 1) break;
        check(e);
    }
    if (stream.failure) std::rethrow_exception(stream.failure);
}

}  // namespace pixelhort
