// GIF through giflib: the first frame, drawn on the file's logical screen.
#include <gif_lib.h>

#include <algorithm>
#include <exception>
#include <string>
#include <vector>

#include "image/codecs.h"
#include "image/fileio.h"

namespace pixelhort {
namespace {

// An LZW code is at least 3 bits and stands for at most 4096 pixels: a file cannot describe
// more pixels than this per byte, so larger sizes are forged and refused before allocating.
constexpr std::int64_t kMaxPixelsPerByte = 8 * 4096 / 3 + 1;

struct Reader {
    ByteInput* input;
    bool readFailed = false;
    bool hitEnd = false;
};

int ReadGif(GifFileType* gif, GifByteType* buffer, int length) {
    auto* reader = static_cast<Reader*>(gif->UserData);
    if (length <= 0) return 0;
    try {
        const std::size_t n = reader->input->Read({buffer, static_cast<std::size_t>(length)});
        if (n < static_cast<std::size_t>(length)) reader->hitEnd = true;
        return static_cast<int>(n);
    } catch (...) {
        reader->readFailed = true;
        return 0;
    }
}

struct GifCloser {
    void operator()(GifFileType* gif) const {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};

DecodeStatus Failure(const Reader& reader, int error) {
    if (reader.readFailed) throw RuntimeError("Stream read error");
    if (reader.hitEnd || error == D_GIF_ERR_READ_FAILED || error == D_GIF_ERR_EOF_TOO_SOON) {
        return Failed(PictureError::Truncated, "");
    }
    if (error == D_GIF_ERR_NOT_ENOUGH_MEM) throw std::bad_alloc();
    const char* text = GifErrorString(error);
    return Failed(PictureError::Malformed,
                  text != nullptr ? text : "error " + std::to_string(error));
}

}  // namespace

DecodeStatus DecodeGif(ByteInput& input, Picture& out, const PictureLimits& limits) {
    Reader reader{&input};
    input.Seek(0);
    int error = 0;
    std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&reader, ReadGif, &error));
    if (!gif) return Failure(reader, error);
    GifFileType* g = gif.get();

    int transparent = -1;
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(g, &type) != GIF_OK) return Failure(reader, g->Error);
        if (type == TERMINATE_RECORD_TYPE)
            return Failed(PictureError::Malformed, "no picture in the file");
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(g, &code, &block) != GIF_OK) return Failure(reader, g->Error);
            if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4) {
                transparent = (block[1] & 1) != 0 ? block[4] : -1;
            }
            while (block != nullptr) {
                if (DGifGetExtensionNext(g, &block) != GIF_OK) return Failure(reader, g->Error);
            }
            continue;
        }
        if (type == IMAGE_DESC_RECORD_TYPE) break;
    }
    if (DGifGetImageDesc(g) != GIF_OK) return Failure(reader, g->Error);
    const GifImageDesc& frame = g->Image;
    const ColorMapObject* map = frame.ColorMap != nullptr ? frame.ColorMap : g->SColorMap;
    if (map == nullptr || map->Colors == nullptr)
        return Failed(PictureError::Malformed, "no colour table");
    if (frame.Width <= 0 || frame.Height <= 0 || frame.Left < 0 || frame.Top < 0) {
        return Failed(PictureError::Malformed, "empty frame");
    }
    // The logical screen, or the frame where the screen is given as 0 x 0.
    const std::int64_t width = g->SWidth > 0 ? g->SWidth : std::int64_t{frame.Left} + frame.Width;
    const std::int64_t height =
        g->SHeight > 0 ? g->SHeight : std::int64_t{frame.Top} + frame.Height;
    const bool alpha = transparent >= 0;
    const auto fileBytes =
        static_cast<std::int64_t>(std::min<std::uint64_t>(input.Size(), 1ull << 40));
    if (CheckPictureSize(width, height, alpha, limits) != PictureError::None ||
        width * height > kMaxPixelsPerByte * fileBytes ||
        std::int64_t{frame.Width} * frame.Height > kMaxPixelsPerByte * fileBytes) {
        return Failed(PictureError::TooLarge,
                      std::to_string(width) + " x " + std::to_string(height) + " pixels");
    }

    Picture picture;
    picture.bitmap = MakePictureBitmap(static_cast<std::int32_t>(width),
                                       static_cast<std::int32_t>(height), alpha);
    const std::size_t step = alpha ? 4 : 3;
    if (!alpha) {
        // Outside the frame: the background colour of the screen's table.
        const ColorMapObject* screen = g->SColorMap;
        if (screen != nullptr && g->SBackGroundColor < screen->ColorCount) {
            const GifColorType c = screen->Colors[g->SBackGroundColor];
            for (std::int32_t y = 0; y < picture.bitmap.Height(); ++y) {
                std::uint8_t* row = picture.bitmap.Row(y);
                for (std::int32_t x = 0; x < picture.bitmap.Width(); ++x, row += step) {
                    row[0] = c.Blue;
                    row[1] = c.Green;
                    row[2] = c.Red;
                }
            }
        }
    }
    std::vector<GifPixelType> line(static_cast<std::size_t>(frame.Width));
    const auto storeLine = [&](std::int64_t frameRow) {
        const std::int64_t y = frame.Top + frameRow;
        if (y >= height) return;
        std::uint8_t* row = picture.bitmap.Row(static_cast<std::int32_t>(y));
        const std::int64_t visible = std::min<std::int64_t>(frame.Width, width - frame.Left);
        for (std::int64_t x = 0; x < visible; ++x) {
            const int index = line[static_cast<std::size_t>(x)];
            std::uint8_t* p = row + static_cast<std::size_t>(frame.Left + x) * step;
            // A transparent pixel keeps its table colour under alpha 0.
            const GifColorType c =
                index < map->ColorCount ? map->Colors[index] : GifColorType{0, 0, 0};
            p[0] = c.Blue;
            p[1] = c.Green;
            p[2] = c.Red;
            if (alpha) p[3] = index == transparent ? 0 : 0xFF;
        }
    };
    if (frame.Interlace) {
        constexpr int kStart[] = {0, 4, 2, 1};
        constexpr int kStep[] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass) {
            for (int y = kStart[pass]; y < frame.Height; y += kStep[pass]) {
                if (DGifGetLine(g, line.data(), frame.Width) != GIF_OK)
                    return Failure(reader, g->Error);
                storeLine(y);
            }
        }
    } else {
        for (int y = 0; y < frame.Height; ++y) {
            if (DGifGetLine(g, line.data(), frame.Width) != GIF_OK)
                return Failure(reader, g->Error);
            storeLine(y);
        }
    }
    picture.info.format = PictureFormat::Gif;
    picture.info.alpha = alpha;
    picture.info.storage = std::string("first frame, ") + std::to_string(map->ColorCount) +
                           " colours" + (frame.Interlace ? ", interlaced" : "") +
                           (alpha ? ", with transparency" : "");
    out = std::move(picture);
    return {};
}

}  // namespace pixelhort
