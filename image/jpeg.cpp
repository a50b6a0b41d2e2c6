// JPEG through libjpeg(-turbo). The library reports errors by calling a function that must not
// return; ours jumps back with longjmp into one small function that holds no C++ object, so no
// destructor is ever skipped. Everything with a destructor lives in the caller.
#include <jerror.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "image/codecs.h"
#include "image/fileio.h"
#include "image/jpeg_library.h"

namespace pixelhort {
namespace {

constexpr std::size_t kInputBuffer = 64u << 10;
// Pixels a JPEG can at most describe per byte: every 8 x 8 luma block costs at least one bit.
constexpr std::int64_t kMaxPixelsPerByte = 8 * 64;
using jpeglib::ErrorManager;
using jpeglib::ProgressMonitor;

// Everything the decode shares with the library's callbacks.
struct SourceManager {
    jpeg_source_mgr mgr;
    ByteInput* input;
    std::uint8_t* buffer;
    bool readFailed;
    bool ended;
};

// What the decode holds besides the picture: a file of more than one scan (progressive, or
// components in scans of their own) has every coefficient of the picture kept.
std::uint64_t CoefficientBytes(const jpeg_decompress_struct* cinfo) {
    if (!cinfo->progressive_mode && cinfo->comps_in_scan >= cinfo->num_components) return 0;
    return jpeglib::WholeCoefficientBytes(cinfo);
}

extern "C" void InitSource(j_decompress_ptr) {}
extern "C" void TermSource(j_decompress_ptr) {}

extern "C" boolean FillInput(j_decompress_ptr cinfo) {
    auto* src = reinterpret_cast<SourceManager*>(cinfo->src);
    std::size_t n = 0;
    try {
        n = src->input->Read({src->buffer, kInputBuffer});
    } catch (...) {
        src->readFailed = true;  // the caller reports "Stream read error"
    }
    if (n == 0) {
        // As the library's own sources do: a fake end marker, and a warning that marks the
        // picture cut short.
        static const JOCTET kEnd[2] = {0xFF, JPEG_EOI};
        WARNMS(cinfo, JWRN_JPEG_EOF);
        src->ended = true;
        src->mgr.next_input_byte = kEnd;
        src->mgr.bytes_in_buffer = 2;
        return TRUE;
    }
    src->mgr.next_input_byte = src->buffer;
    src->mgr.bytes_in_buffer = n;
    return TRUE;
}

extern "C" void SkipInput(j_decompress_ptr cinfo, long count) {
    auto* src = reinterpret_cast<SourceManager*>(cinfo->src);
    while (count > 0) {
        if (src->mgr.bytes_in_buffer == 0) FillInput(cinfo);
        const auto step = std::min(static_cast<std::size_t>(count), src->mgr.bytes_in_buffer);
        src->mgr.next_input_byte += step;
        src->mgr.bytes_in_buffer -= step;
        count -= static_cast<long>(step);
        if (src->ended) return;
    }
}

// EXIF orientation 1-8 from the APP1 marker, 1 when there is none or it cannot be read.
int ExifOrientation(j_decompress_ptr cinfo) {
    for (jpeg_saved_marker_ptr m = cinfo->marker_list; m != nullptr; m = m->next) {
        if (m->marker != JPEG_APP0 + 1 || m->data_length < 14) continue;
        const std::uint8_t* d = m->data;
        if (std::memcmp(d, "Exif\0\0", 6) != 0) continue;
        // Read only; TiffFields takes the bytes it may also write.
        const jpeglib::TiffFields tiff(std::span(m->data + 6, m->data_length - 6));
        const std::span<std::uint8_t> bytes = tiff.Bytes();
        if (bytes[0] != bytes[1] || (bytes[0] != 'I' && bytes[0] != 'M')) return 1;
        const std::uint32_t ifd = *tiff.Get(4, 4);
        const auto entries = tiff.Get(ifd, 2);
        if (!entries) return 1;
        for (std::uint32_t i = 0; i < *entries; ++i) {
            const std::size_t at = ifd + 2 + std::size_t{12} * i;
            if (!tiff.Holds(at, 12)) return 1;
            if (tiff.Get(at, 2) == 0x0112u && tiff.Get(at + 2, 2) == 3u) {  // Orientation, SHORT
                const std::uint32_t v = *tiff.Get(at + 8, 2);
                return v >= 1 && v <= 8 ? static_cast<int>(v) : 1;
            }
        }
        return 1;
    }
    return 1;
}

// What the decode needs from and gives to the C++ side; plain data only.
struct Job {
    const PictureLimits* limits;
    std::uint64_t fileSize;
    bool headerOnly;  // stop once the headers are read and checked
    // Set by Check: the size of the turned picture.
    std::int64_t width;
    std::int64_t height;
    // Set by Prepare.
    Picture* picture;
    std::uint8_t* scratchRow;  // a decoded row when the picture is turned, else null
    int orientation;
    bool tooLarge;
    bool noMemory;
    JOCTET* icc;
    unsigned int iccLength;
};

// Where source pixel (x, y) of a width x height decode lands in the turned picture.
inline void Turn(int orientation, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                 std::int32_t& tx, std::int32_t& ty) {
    switch (orientation) {
        case 2:
            tx = w - 1 - x;
            ty = y;
            break;
        case 3:
            tx = w - 1 - x;
            ty = h - 1 - y;
            break;
        case 4:
            tx = x;
            ty = h - 1 - y;
            break;
        case 5:
            tx = y;
            ty = x;
            break;
        case 6:
            tx = h - 1 - y;
            ty = x;
            break;
        case 7:
            tx = h - 1 - y;
            ty = w - 1 - x;
            break;
        case 8:
            tx = y;
            ty = w - 1 - x;
            break;
        default:
            tx = x;
            ty = y;
            break;
    }
}

// Checks the header's size, turned, against the limits and the file: false (job.tooLarge)
// when it is refused. `extraBytes`: what the library holds of the whole picture.
bool Check(Job& job, std::int64_t width, std::int64_t height, std::uint64_t extraBytes) noexcept {
    const bool swap = job.orientation >= 5;
    const std::int64_t w = swap ? height : width;
    const std::int64_t h = swap ? width : height;
    if (CheckPictureSize(w, h, false, *job.limits) != PictureError::None ||
        static_cast<std::uint64_t>(w * h) / kMaxPixelsPerByte > job.fileSize ||
        !FileCanHold(static_cast<std::uint64_t>(Bitmap::RowBytes(w, 24) * h) + extraBytes,
                     job.fileSize, jpeglib::kDecodedPerFileByte)) {
        job.tooLarge = true;
        return false;
    }
    job.width = w;
    job.height = h;
    return true;
}

// Allocates the checked picture, turned; false (with the reason in the job) when memory runs
// out. Never throws.
bool Prepare(Job& job, std::int64_t width, std::vector<std::uint8_t>& scratch) noexcept {
    const std::int64_t w = job.width;
    const std::int64_t h = job.height;
    try {
        job.picture->bitmap =
            MakePictureBitmap(static_cast<std::int32_t>(w), static_cast<std::int32_t>(h), false);
        if (job.orientation != 1) scratch.resize(static_cast<std::size_t>(width) * 3);
        job.scratchRow = scratch.empty() ? nullptr : scratch.data();
    } catch (const std::bad_alloc&) {
        job.noMemory = true;
        return false;
    }
    return true;
}

void StoreTurned(Job& job, const std::uint8_t* bgr, std::int32_t y, std::int32_t width,
                 std::int32_t height) {
    // A decoded row lands on a line of the turned picture: a row or a column, either way
    // round. Where its first two pixels land gives the line's start and step.
    Bitmap& bitmap = job.picture->bitmap;
    const auto at = [&](std::int32_t x) {
        std::int32_t tx = 0, ty = 0;
        Turn(job.orientation, x, y, width, height, tx, ty);
        return bitmap.Row(ty) + static_cast<std::ptrdiff_t>(tx) * 3;
    };
    std::uint8_t* to = at(0);
    const std::ptrdiff_t step = width > 1 ? at(1) - to : 0;
    for (std::int32_t x = 0; x < width; ++x) {
        std::memcpy(to, bgr + 3 * static_cast<std::size_t>(x), 3);
        if (x + 1 < width) to += step;
    }
}

// The only function that holds the jump target. Returns 0 when decoded, 1 on a library error
// (message in err), 2 when Prepare refused.
int RunDecode(jpeg_decompress_struct* cinfo, ErrorManager* err, SourceManager* src, Job* job,
              jpeg_progress_mgr* progress, std::vector<std::uint8_t>* scratch,
              jpeglib::MarkerKeeper* markers) {
    if (setjmp(err->jump) != 0) return 1;
    jpeg_create_decompress(cinfo);
    cinfo->src = &src->mgr;
    cinfo->progress = progress;
    // EXIF (its orientation) and the colour profile are kept; the other markers are skipped.
    jpeglib::KeepMarkers(cinfo, *markers);
    jpeg_read_header(cinfo, TRUE);
    // The library's working memory is bounded as well (a progressive picture keeps all its
    // coefficients).
    cinfo->mem->max_memory_to_use = jpeglib::MemoryCeiling(job->fileSize);
    job->orientation = ExifOrientation(cinfo);
    cinfo->out_color_space = JCS_EXT_BGR;
    if (!Check(*job, cinfo->image_width, cinfo->image_height, CoefficientBytes(cinfo))) return 2;
    jpeg_read_icc_profile(cinfo, &job->icc, &job->iccLength);
    if (job->headerOnly) {
        // Colour spaces without a conversion to RGB fail here as they do in a decode.
        if (cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK) {
            ERREXIT(cinfo, JERR_CONVERSION_NOTIMPL);
        }
        return 0;
    }
    // A file of several scans has them all read here, their work counted as they come; the
    // picture is allocated only after.
    jpeg_start_decompress(cinfo);
    if (!Prepare(*job, cinfo->image_width, *scratch)) return 2;
    const auto width = static_cast<std::int32_t>(cinfo->output_width);
    const auto height = static_cast<std::int32_t>(cinfo->output_height);
    while (cinfo->output_scanline < cinfo->output_height) {
        const auto y = static_cast<std::int32_t>(cinfo->output_scanline);
        JSAMPROW row = job->scratchRow != nullptr ? job->scratchRow : job->picture->bitmap.Row(y);
        jpeg_read_scanlines(cinfo, &row, 1);
        if (job->scratchRow != nullptr) StoreTurned(*job, job->scratchRow, y, width, height);
    }
    jpeg_finish_decompress(cinfo);
    return 0;
}

}  // namespace

namespace {

// Reads the headers, and unless `headerOnly` the picture, into `picture`.
DecodeStatus Run(ByteInput& input, const PictureLimits& limits, bool headerOnly, Picture& picture,
                 PictureHeader& header) {
    jpeg_decompress_struct cinfo{};
    ErrorManager err{};
    cinfo.err = jpeglib::UseErrorManager(err);
    std::vector<std::uint8_t> buffer(kInputBuffer);
    SourceManager src{};
    src.mgr.init_source = InitSource;
    src.mgr.fill_input_buffer = FillInput;
    src.mgr.skip_input_data = SkipInput;
    src.mgr.resync_to_restart = jpeg_resync_to_restart;
    src.mgr.term_source = TermSource;
    src.input = &input;
    src.buffer = buffer.data();
    ProgressMonitor progress = jpeglib::WorkLimit(input.Size());
    jpeglib::MarkerKeeper markers = jpeglib::KeepOnly(1u << 1 | 1u << 2);

    std::vector<std::uint8_t> scratch;
    Job job{};
    job.limits = &limits;
    job.fileSize = input.Size();
    job.headerOnly = headerOnly;
    job.picture = &picture;
    job.orientation = 1;
    input.Seek(0);
    const int result = RunDecode(&cinfo, &err, &src, &job, &progress.mgr, &scratch, &markers);
    const bool progressive = cinfo.progressive_mode != 0;
    const bool jfif = cinfo.saw_JFIF_marker != 0;
    const unsigned densityUnit = cinfo.density_unit;
    const unsigned xDensity = cinfo.X_density;
    const unsigned yDensity = cinfo.Y_density;
    const J_COLOR_SPACE colorSpace = cinfo.jpeg_color_space;
    jpeg_destroy_decompress(&cinfo);
    if (job.icc != nullptr) {
        picture.info.iccProfile.assign(job.icc, job.icc + job.iccLength);
        std::free(job.icc);
    }
    if (src.readFailed) throw RuntimeError("Stream read error");
    if (job.noMemory) throw std::bad_alloc();
    if (job.tooLarge)
        return Failed(PictureError::TooLarge, "more pixels than allowed or than the file can hold");
    if (progress.tooMuchWork || markers.tooMany) return Failed(PictureError::TooLarge, err.message);
    if (err.truncated) return Failed(PictureError::Truncated, "");
    if (result != 0) {
        // Colour spaces without a conversion to RGB (CMYK, YCCK) are well-formed but not taken.
        if (err.mgr.msg_code == JERR_CONVERSION_NOTIMPL) {
            // YCCK is CMYK stored as YCC: to the user both are CMYK.
            const char* kind = colorSpace == JCS_CMYK || colorSpace == JCS_YCCK
                                   ? "a CMYK JPEG"
                                   : "a JPEG of a colour kind not taken";
            return Failed(PictureError::Unsupported, std::string(kind) + "; save it as RGB");
        }
        return Failed(PictureError::Malformed, err.message);
    }
    picture.info.format = PictureFormat::Jpeg;
    picture.info.lossy = true;
    picture.info.storage = std::string(progressive ? "progressive" : "baseline") +
                           (job.orientation != 1 ? ", turned upright (EXIF orientation " +
                                                       std::to_string(job.orientation) + ")"
                                                 : "");
    header.width = static_cast<std::int32_t>(job.width);
    header.height = static_cast<std::int32_t>(job.height);
    if (headerOnly) {
        header.info = std::move(picture.info);
        return {};
    }
    // JFIF density: 1 = dots per inch, 2 = dots per centimetre.
    if (jfif && xDensity > 0 && yDensity > 0 && (densityUnit == 1 || densityUnit == 2)) {
        const double perMeter = densityUnit == 1 ? 10000.0 / 254.0 : 100.0;
        auto x = static_cast<std::int32_t>(xDensity * perMeter + 0.5);
        auto y = static_cast<std::int32_t>(yDensity * perMeter + 0.5);
        if (job.orientation >= 5) std::swap(x, y);
        picture.bitmap.Fields().xPelsPerMeter = x;
        picture.bitmap.Fields().yPelsPerMeter = y;
    }
    return {};
}

}  // namespace

DecodeStatus DescribeJpeg(ByteInput& input, PictureHeader& out, const PictureLimits& limits) {
    Picture unused;
    PictureHeader header;
    const DecodeStatus status = Run(input, limits, true, unused, header);
    if (status.Ok()) out = std::move(header);
    return status;
}

DecodeStatus DecodeJpeg(ByteInput& input, Picture& out, const PictureLimits& limits) {
    Picture picture;
    PictureHeader header;
    const DecodeStatus status = Run(input, limits, false, picture, header);
    if (status.Ok()) out = std::move(picture);
    return status;
}

}  // namespace pixelhort
