// WebP through libwebp: still pictures, lossy or lossless, read; lossless written.
#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "image/codecs.h"
#include "image/fileio.h"

namespace pixelhort {
namespace {

// The RIFF size field is 32-bit: no WebP file is larger.
constexpr std::uint64_t kMaxFileBytes = 0xFFFF'FFFFull + 8;
// WebPGetFeatures needs the RIFF header and the first chunks' headers.
constexpr std::uint64_t kHeaderBytes = 64;
// Decoded bytes (the picture and the decoder's own whole-picture buffers) per file byte past
// kFreeDecodeBytes. Real lossy photos reach 230 (3 bytes a pixel); real lossless pictures stay
// below 100 (7 or 8 bytes a pixel); a flat lossless picture needs no more than 32 bytes in all.
constexpr std::uint64_t kLossyPerFileByte = 160;
constexpr std::uint64_t kLosslessPerFileByte = 128;
// Effort 0-9 of the lossless encoder: a fast one; the pictures are photos with noisy low bits.
constexpr int kLosslessLevel = 1;

DecodeStatus FromStatus(VP8StatusCode status) {
    switch (status) {
        case VP8_STATUS_NOT_ENOUGH_DATA:
            return Failed(PictureError::Truncated, "");
        case VP8_STATUS_OUT_OF_MEMORY:
            throw std::bad_alloc();
        case VP8_STATUS_UNSUPPORTED_FEATURE:
            return Failed(PictureError::Unsupported,
                          "a WebP with a feature this tool does not take; save it as PNG");
        default:
            return Failed(PictureError::Malformed, "status " + std::to_string(status));
    }
}

struct DemuxDeleter {
    void operator()(WebPDemuxer* d) const { WebPDemuxDelete(d); }
};

// The metadata chunks a WebP written again keeps.
constexpr const char* kKeptChunks[] = {"EXIF", "XMP "};

constexpr std::uint32_t FourCc(const char* fourcc) {
    return std::uint32_t{static_cast<std::uint8_t>(fourcc[0])} << 24 |
           std::uint32_t{static_cast<std::uint8_t>(fourcc[1])} << 16 |
           std::uint32_t{static_cast<std::uint8_t>(fourcc[2])} << 8 |
           static_cast<std::uint8_t>(fourcc[3]);
}

struct MuxDeleter {
    void operator()(WebPMux* m) const { WebPMuxDelete(m); }
};

// Frees the encoder's picture and written bytes however the encode ends.
struct EncodeState {
    WebPPicture picture{};
    WebPMemoryWriter writer{};
    WebPData assembled{};
    EncodeState() { WebPMemoryWriterInit(&writer); }
    ~EncodeState() {
        WebPPictureFree(&picture);
        WebPMemoryWriterClear(&writer);
        WebPDataClear(&assembled);
    }
    EncodeState(const EncodeState&) = delete;
    EncodeState& operator=(const EncodeState&) = delete;
};

}  // namespace

namespace {

std::uint32_t Le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

// What the chunks of an extended file say besides its first header: the colour profile (the
// ICCP chunk comes before the picture's data) and the kind of the picture's data. Only the
// chunk headers on the way are read, and the profile.
struct Chunks {
    std::vector<std::uint8_t> profile;
    bool lossless = false;
};

Chunks ReadChunks(ByteInput& input, bool withProfile) {
    Chunks chunks;
    // Any number of chunks may come before the picture's data: each step moves on by at least
    // a chunk header, so the walk ends with the file.
    for (std::uint64_t at = 12; at < input.Size();) {  // past "RIFF", the size and "WEBP"
        std::uint8_t head[8];
        if (!input.Seek(at) || !ReadFully(input, head)) break;
        const std::uint32_t size = Le32(head + 4);
        if (std::memcmp(head, "ICCP", 4) == 0 && withProfile && size <= input.Size() - at - 8) {
            chunks.profile.resize(size);
            if (!ReadFully(input, chunks.profile)) chunks.profile.clear();
        }
        // The picture's data: the last chunk that matters.
        if (std::memcmp(head, "VP8L", 4) == 0) chunks.lossless = true;
        if (std::memcmp(head, "VP8 ", 4) == 0 || std::memcmp(head, "VP8L", 4) == 0 ||
            std::memcmp(head, "ALPH", 4) == 0 || std::memcmp(head, "ANMF", 4) == 0) {
            break;
        }
        at += 8 + std::uint64_t{size} + (size & 1);
    }
    return chunks;
}

// The file's features from its first bytes, checked before anything is allocated.
DecodeStatus ReadHeader(ByteInput& input, const PictureLimits& limits, bool withProfile,
                        WebPBitstreamFeatures& features, PictureHeader& out) {
    if (input.Size() > kMaxFileBytes)
        return Failed(PictureError::Malformed, "larger than RIFF allows");
    // The features stand in the first chunk headers.
    std::vector<std::uint8_t> head(
        static_cast<std::size_t>(std::min<std::uint64_t>(input.Size(), kHeaderBytes)));
    input.Seek(0);
    if (!ReadFully(input, head)) return Failed(PictureError::Truncated, "");
    if (const VP8StatusCode s = WebPGetFeatures(head.data(), head.size(), &features);
        s != VP8_STATUS_OK) {
        return FromStatus(s);
    }
    if (features.has_animation) {
        return Failed(PictureError::Unsupported,
                      "an animated WebP; save the frame to hide in as PNG or lossless WebP");
    }
    const bool alpha = features.has_alpha != 0;
    // An extended file tells the kind of its data in a chunk past the first bytes.
    Chunks chunks;
    if (head.size() >= 16 && std::memcmp(head.data() + 12, "VP8X", 4) == 0) {
        chunks = ReadChunks(input, withProfile);
    }
    const bool lossless = features.format == 2 || (features.format == 0 && chunks.lossless);
    if (CheckPictureSize(features.width, features.height, alpha, limits) != PictureError::None) {
        return Failed(PictureError::TooLarge, std::to_string(features.width) + " x " +
                                                  std::to_string(features.height) + " pixels");
    }
    // Besides the picture, the lossless decoder keeps the whole picture as 32-bit pixels of
    // its own, and a lossy picture's alpha plane is decoded whole (twice over, when it is
    // compressed).
    const auto pixels =
        static_cast<std::uint64_t>(features.width) * static_cast<std::uint64_t>(features.height);
    const std::uint64_t decoded =
        static_cast<std::uint64_t>(Bitmap::RowBytes(features.width, alpha ? 32 : 24)) *
            static_cast<std::uint64_t>(features.height) +
        (lossless ? 4 * pixels
         : alpha  ? 2 * pixels
                  : 0);
    if (!FileCanHold(decoded, input.Size(), lossless ? kLosslessPerFileByte : kLossyPerFileByte)) {
        return Failed(PictureError::TooLarge, kPastItsFile);
    }
    out.width = features.width;
    out.height = features.height;
    out.info.format = PictureFormat::WebP;
    out.info.alpha = alpha;
    out.info.lossy = !lossless;
    out.info.storage = std::string(lossless ? "lossless" : "lossy") + (alpha ? ", with alpha" : "");
    out.info.iccProfile = std::move(chunks.profile);
    return {};
}

}  // namespace

DecodeStatus DescribeWebP(ByteInput& input, PictureHeader& out, const PictureLimits& limits) {
    WebPBitstreamFeatures features;
    PictureHeader header;
    if (DecodeStatus s = ReadHeader(input, limits, true, features, header); !s.Ok()) return s;
    out = std::move(header);
    return {};
}

DecodeStatus DecodeWebP(ByteInput& input, Picture& out, const PictureLimits& limits) {
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) throw RuntimeError("WebP: library version mismatch");
    PictureHeader header;
    if (DecodeStatus s = ReadHeader(input, limits, false, config.input, header); !s.Ok()) return s;
    const WebPBitstreamFeatures& features = config.input;
    const bool alpha = header.info.alpha;
    // libwebp decodes from memory.
    std::vector<std::uint8_t> file(static_cast<std::size_t>(input.Size()));
    input.Seek(0);
    if (!ReadFully(input, file)) return Failed(PictureError::Truncated, "");

    Picture picture;
    picture.bitmap = MakePictureBitmap(features.width, features.height, alpha);
    auto pixels = picture.bitmap.PixelBytes();
    // Decoded top-down straight into the picture's memory, then the rows are turned round.
    config.output.colorspace = alpha ? MODE_BGRA : MODE_BGR;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = pixels.data();
    config.output.u.RGBA.stride = static_cast<int>(picture.bitmap.Stride());
    config.output.u.RGBA.size = pixels.size();
    const VP8StatusCode s = WebPDecode(file.data(), file.size(), &config);
    WebPFreeDecBuffer(&config.output);
    if (s != VP8_STATUS_OK) return FromStatus(s);
    ReverseStoredRows(picture.bitmap);

    picture.info = std::move(header.info);
    const WebPData data{file.data(), file.size()};
    std::unique_ptr<WebPDemuxer, DemuxDeleter> demux(WebPDemux(&data));
    WebPChunkIterator chunk;
    if (demux && WebPDemuxGetChunk(demux.get(), "ICCP", 1, &chunk)) {
        picture.info.iccProfile.assign(chunk.chunk.bytes, chunk.chunk.bytes + chunk.chunk.size);
        WebPDemuxReleaseChunkIterator(&chunk);
    }
    // The EXIF and XMP chunks go along into a WebP written again.
    std::size_t kept = 0;
    for (const char* fourcc : kKeptChunks) {
        if (!demux || !WebPDemuxGetChunk(demux.get(), fourcc, 1, &chunk)) continue;
        if (chunk.chunk.size <= kMetadataItemLimit && kept + chunk.chunk.size <= kMetadataLimit) {
            kept += chunk.chunk.size;
            picture.info.metadata.push_back(
                {FourCc(fourcc), {chunk.chunk.bytes, chunk.chunk.bytes + chunk.chunk.size}});
        }
        WebPDemuxReleaseChunkIterator(&chunk);
    }
    out = std::move(picture);
    return {};
}

void EncodeWebP(const Picture& source, ByteOutput& output) {
    const Bitmap& bitmap = source.bitmap;
    if (bitmap.Width() > kMaxWebPSide || bitmap.Height() > kMaxWebPSide) {
        throw RuntimeError("WebP pictures hold at most 16383 x 16383 pixels");
    }
    WebPConfig config;
    if (!WebPConfigInit(&config) || !WebPConfigLosslessPreset(&config, kLosslessLevel)) {
        throw RuntimeError("WebP: library version mismatch");
    }
    // Every colour as it is, also under fully transparent pixels: they carry hidden bits too.
    config.exact = 1;
    EncodeState state;
    WebPPicture& picture = state.picture;
    if (!WebPPictureInit(&picture)) throw RuntimeError("WebP: library version mismatch");
    picture.use_argb = 1;
    picture.width = bitmap.Width();
    picture.height = bitmap.Height();
    if (!WebPPictureAlloc(&picture)) throw std::bad_alloc();
    const bool alpha = source.info.alpha;
    std::vector<std::uint8_t> row(static_cast<std::size_t>(bitmap.Width()) * 4);
    for (std::int32_t y = 0; y < bitmap.Height(); ++y) {
        ReadRgbRow(bitmap, y, alpha, row.data());
        std::uint32_t* argb = picture.argb + static_cast<std::size_t>(y) *
                                                 static_cast<std::size_t>(picture.argb_stride);
        const std::size_t step = alpha ? 4 : 3;
        for (std::int32_t x = 0; x < bitmap.Width(); ++x) {
            const std::uint8_t* p = row.data() + step * static_cast<std::size_t>(x);
            const std::uint32_t a = alpha ? p[3] : 0xFFu;
            argb[x] = a << 24 | std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
        }
    }
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &state.writer;
    if (!WebPEncode(&config, &picture)) {
        if (picture.error_code == VP8_ENC_ERROR_OUT_OF_MEMORY) throw std::bad_alloc();
        throw RuntimeError("WebP: encoding failed (" + std::to_string(picture.error_code) + ")");
    }
    WebPPictureFree(&picture);
    const bool metadata =
        source.info.format == PictureFormat::WebP && !source.info.metadata.empty();
    if (source.info.iccProfile.empty() && !metadata) {
        output.Write({state.writer.mem, state.writer.size});
        return;
    }
    std::unique_ptr<WebPMux, MuxDeleter> mux(WebPMuxNew());
    const WebPData image{state.writer.mem, state.writer.size};
    const WebPData icc{source.info.iccProfile.data(), source.info.iccProfile.size()};
    if (!mux || WebPMuxSetImage(mux.get(), &image, 0) != WEBP_MUX_OK ||
        (!source.info.iccProfile.empty() &&
         WebPMuxSetChunk(mux.get(), "ICCP", &icc, 0) != WEBP_MUX_OK)) {
        throw RuntimeError("WebP: the colour profile could not be added");
    }
    if (metadata) {
        for (const MetadataItem& item : source.info.metadata) {
            for (const char* fourcc : kKeptChunks) {
                if (item.key != FourCc(fourcc)) continue;
                const WebPData bytes{item.bytes.data(), item.bytes.size()};
                if (WebPMuxSetChunk(mux.get(), fourcc, &bytes, 1) != WEBP_MUX_OK)
                    throw RuntimeError("WebP: the carrier's metadata could not be added");
            }
        }
    }
    if (WebPMuxAssemble(mux.get(), &state.assembled) != WEBP_MUX_OK)
        throw RuntimeError("WebP: the colour profile could not be added");
    output.Write({state.assembled.bytes, state.assembled.size});
}

}  // namespace pixelhort
