// Coefficients through libjpeg's transcoding interface, the way a lossless JPEG copy works:
// jpeg_read_coefficients, then jpeg_copy_critical_parameters and jpeg_write_coefficients. The
// error handling is jpeg_library.h's: RunRead and RunWrite are the only functions that hold a
// jump target, and nothing on the way to them holds a C++ object.
#include "image/jpeg_coefficients.h"

#include <jerror.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>

#include "image/codecs.h"
#include "image/jpeg_library.h"

namespace pixelhort {
namespace {

using jpeglib::ErrorManager;

// Every block of every component costs at least one bit in a complete file (the code of its
// DC difference), so a file holds at most 8 blocks per byte.
constexpr std::int64_t kMaxBlocksPerByte = 8;
// Coefficients take 128 bytes per block, up to 8 bytes a pixel for four full components:
// allowed up to three times the bytes a decoded picture may take.
constexpr std::int64_t kCoefficientBytesPerPixelByte = 3;
// A read holds every coefficient twice, the library's arrays (padded to whole MCUs) and ours.
constexpr std::uint64_t kCopies = 2;
constexpr std::size_t kOutputChunk = 64u << 10;

std::size_t Index(std::int64_t value) {
    return static_cast<std::size_t>(value);
}

// Whether the carrier read so far has the size and blocks of `jpeg`.
bool LayoutMatches(j_decompress_ptr cinfo, const JpegCoefficients& jpeg) {
    if (static_cast<std::int64_t>(cinfo->image_width) != jpeg.width ||
        static_cast<std::int64_t>(cinfo->image_height) != jpeg.height ||
        static_cast<std::size_t>(cinfo->num_components) != jpeg.components.size())
        return false;
    for (int c = 0; c < cinfo->num_components; ++c) {
        const jpeg_component_info& comp = cinfo->comp_info[c];
        const JpegComponent& ours = jpeg.components[Index(c)];
        if (static_cast<std::int64_t>(comp.width_in_blocks) != ours.widthInBlocks ||
            static_cast<std::int64_t>(comp.height_in_blocks) != ours.heightInBlocks ||
            ours.coefficients.size() != Index(ours.BlockCount() * 64))
            return false;
    }
    return true;
}

// What RunRead shares with the C++ side; plain data only.
struct ReadJob {
    const PictureLimits* limits;
    std::uint64_t fileSize;
    // Read into when `expect` is null, else compared with it.
    JpegCoefficients* out;
    const JpegCoefficients* expect;
    bool tooLarge;
    bool pastItsFile;
    bool noMemory;
    bool zeroStep;
    bool differs;
};

// Checks the header's sizes and allocates `out`'s components; false with the reason in the job
// when refused or out of memory. Never throws.
bool PrepareRead(ReadJob& job, j_decompress_ptr cinfo) noexcept {
    const std::int64_t width = cinfo->image_width;
    const std::int64_t height = cinfo->image_height;
    std::int64_t blocks = 0;
    for (int c = 0; c < cinfo->num_components; ++c) {
        const jpeg_component_info& comp = cinfo->comp_info[c];
        blocks += std::int64_t{comp.width_in_blocks} * comp.height_in_blocks;
    }
    if (CheckPictureSize(width, height, false, *job.limits) != PictureError::None ||
        blocks * 128 > kCoefficientBytesPerPixelByte * job.limits->maxPixelBytes) {
        job.tooLarge = true;
        return false;
    }
    // The same rule as for decoded pixels: both copies of the coefficients count against the
    // bytes the file may make.
    if (blocks > kMaxBlocksPerByte * static_cast<std::int64_t>(job.fileSize) ||
        !FileCanHold(kCopies * jpeglib::WholeCoefficientBytes(cinfo), job.fileSize,
                     jpeglib::kDecodedPerFileByte)) {
        job.tooLarge = true;
        job.pastItsFile = true;
        return false;
    }
    if (job.expect != nullptr) return true;
    try {
        JpegCoefficients& out = *job.out;
        out.width = static_cast<std::int32_t>(width);
        out.height = static_cast<std::int32_t>(height);
        out.progressive = cinfo->progressive_mode != 0;
        out.arithmetic = cinfo->arith_code != 0;
        out.components.resize(Index(cinfo->num_components));
        for (int c = 0; c < cinfo->num_components; ++c) {
            const jpeg_component_info& comp = cinfo->comp_info[c];
            JpegComponent& to = out.components[Index(c)];
            to.id = comp.component_id;
            to.hSampling = comp.h_samp_factor;
            to.vSampling = comp.v_samp_factor;
            to.widthInBlocks = static_cast<std::int32_t>(comp.width_in_blocks);
            to.heightInBlocks = static_cast<std::int32_t>(comp.height_in_blocks);
            to.coefficients.resize(Index(to.BlockCount() * 64));
        }
    } catch (const std::bad_alloc&) {
        job.noMemory = true;
        return false;
    }
    return true;
}

// The quantisation table a component was decoded with.
const JQUANT_TBL* QuantTable(j_decompress_ptr cinfo, const jpeg_component_info& comp) {
    if (comp.quant_table != nullptr) return comp.quant_table;
    return comp.quant_tbl_no >= 0 && comp.quant_tbl_no < NUM_QUANT_TBLS
               ? cinfo->quant_tbl_ptrs[comp.quant_tbl_no]
               : nullptr;
}

// Copies the library's coefficients out (or compares them with `expect`), with the quantisation
// tables; may end in the library's error jump, so holds nothing with a destructor.
bool CopyOut(ReadJob& job, j_decompress_ptr cinfo, jvirt_barray_ptr* arrays) {
    for (int c = 0; c < cinfo->num_components; ++c) {
        const jpeg_component_info& comp = cinfo->comp_info[c];
        const JQUANT_TBL* quant = QuantTable(cinfo, comp);
        if (quant == nullptr) ERREXIT1(cinfo, JERR_NO_QUANT_TABLE, comp.quant_tbl_no);
        const JpegComponent& known =
            (job.expect != nullptr ? *job.expect : *job.out).components[Index(c)];
        if (job.expect == nullptr) {
            JpegComponent& to = job.out->components[Index(c)];
            for (int k = 0; k < DCTSIZE2; ++k) {
                if (quant->quantval[k] == 0) job.zeroStep = true;
                to.quant[Index(k)] = quant->quantval[k];
            }
        } else if (!std::equal(known.quant.begin(), known.quant.end(), quant->quantval)) {
            job.differs = true;
        }
        const std::size_t rowValues = Index(known.widthInBlocks) * 64;
        for (JDIMENSION by = 0; by < comp.height_in_blocks; ++by) {
            JBLOCKARRAY rows = (*cinfo->mem->access_virt_barray)(
                reinterpret_cast<j_common_ptr>(cinfo), arrays[c], by, 1, FALSE);
            const JCOEF* from = rows[0][0];
            const std::size_t at = by * rowValues;
            if (job.expect == nullptr) {
                std::memcpy(job.out->components[Index(c)].coefficients.data() + at, from,
                            rowValues * sizeof(JCOEF));
            } else if (std::memcmp(known.coefficients.data() + at, from,
                                   rowValues * sizeof(JCOEF)) != 0) {
                job.differs = true;
            }
        }
    }
    return !job.zeroStep;
}

// Copies the saved markers out; false when memory runs out. Never throws.
bool CopyMarkers(ReadJob& job, j_decompress_ptr cinfo) noexcept {
    try {
        for (jpeg_saved_marker_ptr m = cinfo->marker_list; m != nullptr; m = m->next)
            job.out->markers.push_back(
                {static_cast<std::uint8_t>(m->marker),
                 std::vector<std::uint8_t>(m->data, m->data + m->data_length)});
    } catch (const std::bad_alloc&) {
        job.noMemory = true;
        return false;
    }
    return true;
}

// The only function of the read that holds the jump target. Returns 0 when read, 1 on a
// library error (message in err), 2 when refused (reason in the job).
int RunRead(jpeg_decompress_struct* cinfo, ErrorManager* err, const std::uint8_t* data,
            std::size_t size, ReadJob* job, jpeg_progress_mgr* progress,
            jpeglib::MarkerKeeper* markers) {
    if (setjmp(err->jump) != 0) return 1;
    jpeg_create_decompress(cinfo);
    cinfo->progress = progress;
    jpeg_mem_src(cinfo, data, static_cast<unsigned long>(size));
    jpeglib::KeepMarkers(cinfo, *markers);
    jpeg_read_header(cinfo, TRUE);
    if (!PrepareRead(*job, cinfo)) return 2;
    if (job->expect != nullptr && !LayoutMatches(cinfo, *job->expect)) {
        job->differs = true;
        return 2;
    }
    cinfo->mem->max_memory_to_use = jpeglib::MemoryCeiling(job->fileSize);
    jvirt_barray_ptr* arrays = jpeg_read_coefficients(cinfo);
    if (err->truncated) return 1;
    if (!CopyOut(*job, cinfo, arrays)) return 2;
    if (job->expect == nullptr) {
        if (!CopyMarkers(*job, cinfo)) return 2;
        job->out->restartInterval = cinfo->restart_interval;
    }
    return 0;
}

// `allowance`: the file size the memory rule counts with (a written file may be smaller than
// the carrier it was checked as).
DecodeStatus Read(std::span<const std::uint8_t> file, std::uint64_t allowance,
                  const PictureLimits& limits, JpegCoefficients* out,
                  const JpegCoefficients* expect, bool& differs) {
    jpeg_decompress_struct cinfo{};
    ErrorManager err{};
    cinfo.err = jpeglib::UseErrorManager(err);
    jpeglib::ProgressMonitor progress = jpeglib::WorkLimit(allowance);
    jpeglib::MarkerKeeper markers = jpeglib::KeepOnly(jpeglib::kKeepAllMarkers);
    ReadJob job{};
    job.limits = &limits;
    job.fileSize = allowance;
    job.out = out;
    job.expect = expect;
    const int result =
        RunRead(&cinfo, &err, file.data(), file.size(), &job, &progress.mgr, &markers);
    jpeg_destroy_decompress(&cinfo);
    differs = job.differs;
    if (job.noMemory) throw std::bad_alloc();
    if (job.pastItsFile)
        return Failed(PictureError::TooLarge, "more blocks than the file can hold");
    if (job.tooLarge) return Failed(PictureError::TooLarge, "more blocks than allowed");
    if (markers.tooMany) return Failed(PictureError::TooLarge, err.message);
    if (progress.tooMuchWork) return Failed(PictureError::TooLarge, err.message);
    if (err.truncated) return Failed(PictureError::Truncated, "");
    if (job.zeroStep) return Failed(PictureError::Malformed, "a quantisation step of 0");
    if (result != 0) return Failed(PictureError::Malformed, err.message);
    return {};
}

// The writer's output: the library's buffer, grown in memory, so that a failed attempt can
// start again and nothing reaches the caller's output before the file is complete and checked.
struct Destination {
    jpeg_destination_mgr mgr;
    std::vector<std::uint8_t>* bytes;
    bool noMemory;
};

// Grows the buffer to `size` bytes and points the library past `used` ones; on running out of
// memory ends in the library's error jump.
void GrowOutput(j_compress_ptr cinfo, std::size_t used, std::size_t size) {
    auto* dest = reinterpret_cast<Destination*>(cinfo->dest);
    bool grown = true;
    try {
        dest->bytes->resize(size);
    } catch (const std::bad_alloc&) {
        grown = false;
    }
    if (!grown) {
        dest->noMemory = true;
        ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
    }
    dest->mgr.next_output_byte = dest->bytes->data() + used;
    dest->mgr.free_in_buffer = size - used;
}

extern "C" void InitOutput(j_compress_ptr cinfo) {
    GrowOutput(cinfo, 0, kOutputChunk);
}

extern "C" boolean EmptyOutput(j_compress_ptr cinfo) {
    const std::size_t size = reinterpret_cast<Destination*>(cinfo->dest)->bytes->size();
    GrowOutput(cinfo, size, size + std::max(size, kOutputChunk));
    return TRUE;
}

extern "C" void TermOutput(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<Destination*>(cinfo->dest);
    dest->bytes->resize(dest->bytes->size() - dest->mgr.free_in_buffer);
}

// What RunWrite shares with the C++ side; plain data only.
struct WriteJob {
    const JpegCoefficients* jpeg;
    // The carrier's own Huffman tables, else optimised ones.
    bool carrierTables;
    bool layoutDiffers;
    // Where the carrier's end marker ends: what follows is not the picture's.
    std::size_t imageEnd;
};

// Puts our coefficients into the library's arrays; may end in the library's error jump.
void CopyIn(j_decompress_ptr cinfo, jvirt_barray_ptr* arrays, const JpegCoefficients& jpeg) {
    for (int c = 0; c < cinfo->num_components; ++c) {
        const JpegComponent& ours = jpeg.components[Index(c)];
        const std::size_t rowValues = Index(ours.widthInBlocks) * 64;
        for (JDIMENSION by = 0; by < cinfo->comp_info[c].height_in_blocks; ++by) {
            JBLOCKARRAY rows = (*cinfo->mem->access_virt_barray)(
                reinterpret_cast<j_common_ptr>(cinfo), arrays[c], by, 1, TRUE);
            std::memcpy(rows[0][0], ours.coefficients.data() + by * rowValues,
                        rowValues * sizeof(JCOEF));
        }
    }
}

void CopyHuffmanTable(j_compress_ptr dst, const JHUFF_TBL* from, JHUFF_TBL** to) {
    if (from == nullptr) return;
    if (*to == nullptr) *to = jpeg_alloc_huff_table(reinterpret_cast<j_common_ptr>(dst));
    std::memcpy((*to)->bits, from->bits, sizeof from->bits);
    std::memcpy((*to)->huffval, from->huffval, sizeof from->huffval);
    (*to)->sent_table = FALSE;
}

// The carrier's Huffman tables and their assignment to the components, as the last scan of
// each component had them.
void UseCarrierTables(j_decompress_ptr src, j_compress_ptr dst) {
    for (int i = 0; i < NUM_HUFF_TBLS; ++i) {
        CopyHuffmanTable(dst, src->dc_huff_tbl_ptrs[i], &dst->dc_huff_tbl_ptrs[i]);
        CopyHuffmanTable(dst, src->ac_huff_tbl_ptrs[i], &dst->ac_huff_tbl_ptrs[i]);
    }
    for (int c = 0; c < src->num_components; ++c) {
        dst->comp_info[c].dc_tbl_no = src->comp_info[c].dc_tbl_no;
        dst->comp_info[c].ac_tbl_no = src->comp_info[c].ac_tbl_no;
    }
    dst->optimize_coding = FALSE;
}

// The only function of the write that holds the jump target. Returns 0 when written, 1 on a
// library error (message in err), 2 when the layout does not match the carrier.
int RunWrite(jpeg_decompress_struct* src, jpeg_compress_struct* dst, ErrorManager* err,
             Destination* dest, WriteJob* job, jpeg_progress_mgr* progress,
             jpeglib::MarkerKeeper* markers) {
    if (setjmp(err->jump) != 0) return 1;
    jpeg_create_decompress(src);
    jpeg_create_compress(dst);
    src->progress = progress;
    const std::vector<std::uint8_t>& carrier = job->jpeg->carrier;
    jpeg_mem_src(src, carrier.data(), static_cast<unsigned long>(carrier.size()));
    jpeglib::KeepMarkers(src, *markers);
    jpeg_read_header(src, TRUE);
    if (!LayoutMatches(src, *job->jpeg)) {
        job->layoutDiffers = true;
        return 2;
    }
    src->mem->max_memory_to_use = jpeglib::MemoryCeiling(carrier.size());
    jvirt_barray_ptr* arrays = jpeg_read_coefficients(src);
    // The library has read up to the end marker and no further.
    job->imageEnd = carrier.size() - std::min(src->src->bytes_in_buffer, carrier.size());
    CopyIn(src, arrays, *job->jpeg);

    jpeg_copy_critical_parameters(src, dst);
    // The carrier's own JFIF and Adobe markers go out as they were, with the others.
    dst->write_JFIF_header = FALSE;
    dst->write_Adobe_marker = FALSE;
    dst->arith_code = src->arith_code;
    dst->restart_interval = src->restart_interval;
    // Arithmetic coding adapts by itself; it has no tables to optimise.
    dst->optimize_coding = src->arith_code ? FALSE : TRUE;
    if (src->progressive_mode) jpeg_simple_progression(dst);
    if (job->carrierTables) UseCarrierTables(src, dst);
    dst->dest = &dest->mgr;
    jpeg_write_coefficients(dst, arrays);
    for (jpeg_saved_marker_ptr m = src->marker_list; m != nullptr; m = m->next)
        jpeg_write_marker(dst, m->marker, m->data, m->data_length);
    jpeg_finish_compress(dst);
    return 0;
}

// A Multi-Picture marker (APP2 "MPF\0", which cameras and phones use to index the pictures they
// append after the end marker: a preview, a gain map, the other half of a stereo pair): where
// its MP header starts (the offsets count from there) and where the marker ends.
struct MpfMarker {
    std::size_t header;
    std::size_t end;
};

constexpr std::uint64_t kMaxOffset = 0xFFFF'FFFF;

// A marker segment: its code, where its FF stands, and its length field (the bytes after the
// code).
struct Segment {
    std::uint8_t code;
    std::size_t at;
    std::size_t length;
};

// The first segment from the start marker up to and including the first scan's header for
// which `wanted` holds; nullopt when none does, the end marker comes first or a segment runs
// past the file.
template <typename Wanted>
std::optional<Segment> FindSegment(std::span<const std::uint8_t> file, Wanted&& wanted) {
    std::size_t at = 2;  // past the start marker
    while (at + 4 <= file.size() && file[at] == 0xFF) {
        const std::uint8_t code = file[at + 1];
        if (code == 0xFF) {  // a fill byte
            ++at;
            continue;
        }
        if (code == 0xD9) break;
        const std::size_t length = std::size_t{file[at + 2]} << 8 | file[at + 3];
        if (length < 2 || length > file.size() - at - 2) break;
        const Segment segment{code, at, length};
        if (wanted(segment)) return segment;
        if (code == 0xDA) break;
        at += 2 + length;
    }
    return std::nullopt;
}

// The Multi-Picture marker among the markers before the first scan, if any.
std::optional<MpfMarker> FindMpf(std::span<const std::uint8_t> file) {
    static constexpr std::uint8_t kMpf[] = {'M', 'P', 'F', 0};
    const std::optional<Segment> mpf = FindSegment(file, [&file](const Segment& s) {
        return s.code == 0xE2 && s.length >= 2 + sizeof kMpf + 8 &&
               std::equal(std::begin(kMpf), std::end(kMpf), file.subspan(s.at + 4).begin());
    });
    if (!mpf) return std::nullopt;
    return MpfMarker{mpf->at + 4 + sizeof kMpf, mpf->at + 2 + mpf->length};
}

// The MP header and index of a Multi-Picture marker, read and patched in place; every field
// checked against the marker's end.
class MpIndex {
  public:
    explicit MpIndex(std::span<std::uint8_t> header) : fields_(header) {}

    std::optional<std::uint32_t> Get(std::size_t at, std::size_t bytes) const {
        return fields_.Get(at, bytes);
    }
    void Put32(std::size_t at, std::uint32_t value) { fields_.Put32(at, value); }

    // Where the MP entries (16 bytes each) lie, and how many there are.
    std::optional<std::pair<std::size_t, std::size_t>> Entries() {
        const std::span<std::uint8_t> mp = fields_.Bytes();
        if (mp.size() < 8 || mp[0] != mp[1] || (mp[0] != 'M' && mp[0] != 'I')) return std::nullopt;
        const auto ifd = Get(4, 4);
        const auto count = ifd ? Get(*ifd, 2) : std::nullopt;
        if (Get(2, 2) != 42u || !count) return std::nullopt;
        for (std::size_t e = 0; e < *count; ++e) {
            const std::size_t at = std::size_t{*ifd} + 2 + 12 * e;
            const auto tag = Get(at, 2), type = Get(at + 2, 2), size = Get(at + 4, 4),
                       where = Get(at + 8, 4);
            if (!where) return std::nullopt;
            // MPEntry: UNDEFINED bytes, 16 for each picture, always more than fit in the field.
            if (*tag != 0xB002) continue;
            if (*type != 7 || *size % 16 != 0 || *size <= 4 || !fields_.Holds(*where, *size))
                return std::nullopt;
            return std::pair<std::size_t, std::size_t>(*where, *size / 16);
        }
        return std::nullopt;
    }

  private:
    jpeglib::TiffFields fields_;
};

// Points the Multi-Picture index of `written` (the carrier's markers, a new picture) at the
// pictures after it, which follow it as they followed the carrier's picture, whose end was
// `carrierEnd`: the first picture's size becomes the written picture's, and the offsets of
// those after it, which count from the MP header, move by as much as they moved.
void MoveMpfIndex(std::span<const std::uint8_t> carrier, std::size_t carrierEnd,
                  std::vector<std::uint8_t>& written) {
    const auto before = FindMpf(carrier.first(carrierEnd));
    const auto after = FindMpf(written);
    if (!before || !after || before->end - before->header != after->end - after->header) return;
    MpIndex index(
        std::span<std::uint8_t>(written).subspan(after->header, after->end - after->header));
    const auto entries = index.Entries();
    if (!entries) return;
    for (std::size_t k = 0; k < entries->second; ++k) {
        const std::size_t sizeAt = entries->first + 16 * k + 4;
        const std::size_t offsetAt = sizeAt + 4;
        const std::uint32_t size = *index.Get(sizeAt, 4);
        const std::uint32_t offset = *index.Get(offsetAt, 4);
        if (offset == 0) {  // the first picture, this one
            if (size == carrierEnd && written.size() <= kMaxOffset)
                index.Put32(sizeAt, static_cast<std::uint32_t>(written.size()));
            continue;
        }
        const std::uint64_t start = std::uint64_t{before->header} + offset;
        if (start < carrierEnd) continue;
        const std::uint64_t moved = start - carrierEnd + written.size() - after->header;
        if (moved <= kMaxOffset) index.Put32(offsetAt, static_cast<std::uint32_t>(moved));
    }
}

// Where the first scan's header (SOS) starts and where its coded data start, walking the
// markers from the start marker; nullopt when a marker runs past the file.
std::optional<std::pair<std::size_t, std::size_t>> FirstScan(std::span<const std::uint8_t> file) {
    const std::optional<Segment> scan =
        FindSegment(file, [](const Segment& s) { return s.code == 0xDA; });
    if (!scan) return std::nullopt;
    return std::pair<std::size_t, std::size_t>(scan->at, scan->at + 2 + scan->length);
}

// A sequential carrier's one scan of every component, coded with its own tables, is written
// again with the carrier's markers up to that scan as they stood (one DQT and one DHT where it
// had one each, before or after the frame header as it had them) in place of the library's
// own, which hold the same tables: the coded data stay valid under them. Empty when the
// carrier's first scan differs from the written one (another layout of scans).
std::vector<std::uint8_t> WithCarrierHeader(std::span<const std::uint8_t> carrier,
                                            std::size_t carrierEnd,
                                            std::span<const std::uint8_t> written) {
    const auto theirs = FirstScan(carrier.first(carrierEnd));
    const auto ours = FirstScan(written);
    if (!theirs || !ours) return {};
    const auto theirScan = carrier.subspan(theirs->first, theirs->second - theirs->first);
    const auto ourScan = written.subspan(ours->first, ours->second - ours->first);
    if (!std::equal(theirScan.begin(), theirScan.end(), ourScan.begin(), ourScan.end())) return {};
    std::vector<std::uint8_t> spliced(
        carrier.begin(), carrier.begin() + static_cast<std::ptrdiff_t>(theirs->second));
    spliced.insert(spliced.end(), written.begin() + static_cast<std::ptrdiff_t>(ours->second),
                   written.end());
    return spliced;
}

}  // namespace

DecodeStatus ReadJpegCoefficients(std::span<const std::uint8_t> file, JpegCoefficients& out,
                                  const PictureLimits& limits) {
    JpegCoefficients jpeg;
    bool differs = false;
    DecodeStatus status = Read(file, file.size(), limits, &jpeg, nullptr, differs);
    if (!status.Ok()) return status;
    jpeg.carrier.assign(file.begin(), file.end());
    out = std::move(jpeg);
    return status;
}

void WriteJpegCoefficients(const JpegCoefficients& jpeg, ByteOutput& output) {
    std::vector<std::uint8_t> bytes;
    // The carrier's Huffman tables keep the file closest to what it was, but need not code
    // every symbol of the changed coefficients (a size category that did not occur); the
    // written file is read back, and where it does not hold the coefficients, or the library
    // refused the tables, the file is written again with optimised ones. A progressive or
    // arithmetic-coded carrier has no tables worth keeping.
    const bool sequentialHuffman = !jpeg.progressive && !jpeg.arithmetic;
    for (int attempt = sequentialHuffman ? 0 : 1; attempt < 2; ++attempt) {
        jpeg_decompress_struct src{};
        jpeg_compress_struct dst{};
        ErrorManager err{};
        src.err = jpeglib::UseErrorManager(err);
        dst.err = src.err;
        jpeglib::ProgressMonitor progress = jpeglib::WorkLimit(jpeg.carrier.size());
        jpeglib::MarkerKeeper markers = jpeglib::KeepOnly(jpeglib::kKeepAllMarkers);
        bytes.clear();
        Destination dest{};
        dest.mgr.init_destination = InitOutput;
        dest.mgr.empty_output_buffer = EmptyOutput;
        dest.mgr.term_destination = TermOutput;
        dest.bytes = &bytes;
        WriteJob job{};
        job.jpeg = &jpeg;
        job.carrierTables = attempt == 0;
        const int result = RunWrite(&src, &dst, &err, &dest, &job, &progress.mgr, &markers);
        jpeg_destroy_compress(&dst);
        jpeg_destroy_decompress(&src);
        if (dest.noMemory) throw std::bad_alloc();
        if (job.layoutDiffers)
            throw std::invalid_argument("the coefficients do not fit the carrier's layout");
        if (result != 0) {
            if (attempt == 0) continue;
            throw RuntimeError(std::string("JPEG: ") + err.message);
        }
        const auto holds = [&jpeg](const std::vector<std::uint8_t>& file) {
            bool differs = false;
            const DecodeStatus check = Read(file, std::max(file.size(), jpeg.carrier.size()),
                                            PictureLimits{}, nullptr, &jpeg, differs);
            return check.Ok() && !differs;
        };
        bool checked = false;
        if (attempt == 0) {
            std::vector<std::uint8_t> spliced =
                WithCarrierHeader(jpeg.carrier, job.imageEnd, bytes);
            if (!spliced.empty()) {
                MoveMpfIndex(jpeg.carrier, job.imageEnd, spliced);
                checked = holds(spliced);
                if (checked) bytes = std::move(spliced);
            }
        }
        if (!checked) {
            MoveMpfIndex(jpeg.carrier, job.imageEnd, bytes);
            checked = holds(bytes);
        }
        if (checked) {
            output.Write(bytes);
            const auto after = std::span(jpeg.carrier).subspan(job.imageEnd);
            if (!after.empty()) output.Write(after);
            return;
        }
        if (attempt == 1)
            throw RuntimeError("JPEG: the written file does not hold the coefficients");
    }
}

}  // namespace pixelhort
