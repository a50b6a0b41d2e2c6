// WebP through libwebp: still pictures, lossy or lossless, read; lossless written.
#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "image/codecs.h"
#include "image/fileio.h"

namespace pixelhort {
namespace {

// The format's own limit on each side.
constexpr std::int32_t kMaxSide = 16383;
// The RIFF size field is 32-bit: no WebP file is larger.
constexpr std::uint64_t kMaxFileBytes = 0xFFFF'FFFFull + 8;
// Effort 0-9 of the lossless encoder: a fast one; the pictures are photos with noisy low bits.
constexpr int kLosslessLevel = 1;

DecodeStatus FromStatus(VP8StatusCode status) {
    switch (status) {
        case VP8_STATUS_NOT_ENOUGH_DATA:
            return Failed(PictureError::Truncated, "");
        case VP8_STATUS_OUT_OF_MEMORY:
            throw std::bad_alloc();
        case VP8_STATUS_UNSUPPORTED_FEATURE:
            return Failed(PictureError::Unsupported, "unsupported feature");
        default:
            return Failed(PictureError::Malformed, "status " + std::to_string(status));
    }
}

struct DemuxDeleter {
    void operator()(WebPDemuxer* d) const { WebPDemuxDelete(d); }
};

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

DecodeStatus DecodeWebP(ByteInput& input, Picture& out, const PictureLimits& limits) {
    if (input.Size() > kMaxFileBytes)
        return Failed(PictureError::Malformed, "larger than RIFF allows");
    // libwebp decodes from memory; the file is at most as large as its pixels would be.
    std::vector<std::uint8_t> file(static_cast<std::size_t>(input.Size()));
    input.Seek(0);
    if (!ReadFully(input, file)) return Failed(PictureError::Truncated, "");

    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) throw RuntimeError("WebP: library version mismatch");
    if (const VP8StatusCode s = WebPGetFeatures(file.data(), file.size(), &config.input);
        s != VP8_STATUS_OK) {
        return FromStatus(s);
    }
    const WebPBitstreamFeatures& features = config.input;
    if (features.has_animation) return Failed(PictureError::Unsupported, "animated");
    const bool alpha = features.has_alpha != 0;
    if (CheckPictureSize(features.width, features.height, alpha, limits) != PictureError::None) {
        return Failed(PictureError::TooLarge, std::to_string(features.width) + " x " +
                                                  std::to_string(features.height) + " pixels");
    }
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

    picture.info.format = PictureFormat::WebP;
    picture.info.alpha = alpha;
    picture.info.lossy = features.format != 2;
    picture.info.storage =
        std::string(features.format == 2 ? "lossless" : "lossy") + (alpha ? ", with alpha" : "");
    const WebPData data{file.data(), file.size()};
    std::unique_ptr<WebPDemuxer, DemuxDeleter> demux(WebPDemux(&data));
    WebPChunkIterator chunk;
    if (demux && WebPDemuxGetChunk(demux.get(), "ICCP", 1, &chunk)) {
        picture.info.iccProfile.assign(chunk.chunk.bytes, chunk.chunk.bytes + chunk.chunk.size);
        WebPDemuxReleaseChunkIterator(&chunk);
    }
    out = std::move(picture);
    return {};
}

void EncodeWebP(const Picture& source, ByteOutput& output) {
    const Bitmap& bitmap = source.bitmap;
    if (bitmap.Width() > kMaxSide || bitmap.Height() > kMaxSide) {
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
    if (source.info.iccProfile.empty()) {
        output.Write({state.writer.mem, state.writer.size});
        return;
    }
    std::unique_ptr<WebPMux, MuxDeleter> mux(WebPMuxNew());
    const WebPData image{state.writer.mem, state.writer.size};
    const WebPData icc{source.info.iccProfile.data(), source.info.iccProfile.size()};
    if (!mux || WebPMuxSetImage(mux.get(), &image, 0) != WEBP_MUX_OK ||
        WebPMuxSetChunk(mux.get(), "ICCP", &icc, 0) != WEBP_MUX_OK ||
        WebPMuxAssemble(mux.get(), &state.assembled) != WEBP_MUX_OK) {
        throw RuntimeError("WebP: the colour profile could not be added");
    }
    output.Write({state.assembled.bytes, state.assembled.size});
}

}  // namespace pixelhort
