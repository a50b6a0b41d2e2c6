#include "image/jpeg_library.h"

#include <jerror.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "image/bmp.h"

namespace pixelhort::jpeglib {
namespace {

extern "C" void OnError(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

// The warning that says the file ended early fails the decode afterwards.
extern "C" void OnMessage(j_common_ptr cinfo, int level) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) err->truncated = true;
    if (level < 0) cinfo->err->num_warnings++;
}

extern "C" void OnProgress(j_common_ptr cinfo) {
    if (!cinfo->is_decompressor) return;
    const auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    auto* monitor = reinterpret_cast<ProgressMonitor*>(cinfo->progress);
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    if (d->input_scan_number > kMaxScans) {
        std::snprintf(err->message, sizeof err->message, "more than %d scans", kMaxScans);
        std::longjmp(err->jump, 1);
    }
    if (d->input_scan_number == monitor->scan) return;
    monitor->scan = d->input_scan_number;
    for (int i = 0; i < d->comps_in_scan && i < MAX_COMPS_IN_SCAN; ++i) {
        const jpeg_component_info* c = d->cur_comp_info[i];
        if (c != nullptr)
            monitor->scanBlocks += std::uint64_t{c->width_in_blocks} * c->height_in_blocks;
    }
    const std::uint64_t allowed =
        std::max(kFreeScanBlocks, kScanBlocksPerFileByte * monitor->fileSize);
    if (monitor->scanBlocks > allowed) {
        monitor->tooMuchWork = true;
        std::snprintf(err->message, sizeof err->message, "%d scans: more work than the file holds",
                      d->input_scan_number);
        std::longjmp(err->jump, 1);
    }
}

// Ends the read with `message` through the object's error manager.
[[noreturn]] void Refuse(j_common_ptr cinfo, const char* message) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    std::snprintf(err->message, sizeof err->message, "%s", message);
    std::longjmp(err->jump, 1);
}

// The next `count` bytes of the input into `to`. Our sources never suspend: at the end they
// make up an end marker, which the read then finds cut short.
void ReadInput(j_decompress_ptr cinfo, JOCTET* to, std::size_t count) {
    jpeg_source_mgr* src = cinfo->src;
    while (count > 0) {
        if (src->bytes_in_buffer == 0 && !(*src->fill_input_buffer)(cinfo))
            ERREXIT(cinfo, JERR_CANT_SUSPEND);
        const std::size_t n = std::min(count, src->bytes_in_buffer);
        std::memcpy(to, src->next_input_byte, n);
        src->next_input_byte += n;
        src->bytes_in_buffer -= n;
        to += n;
        count -= n;
    }
}

// What the library takes from a JFIF (APP0) or Adobe (APP14) marker's first bytes.
void Examine(j_decompress_ptr cinfo, int marker, const JOCTET* data, std::size_t length) {
    if (marker == JPEG_APP0 && length >= 14 && std::memcmp(data, "JFIF", 5) == 0) {
        cinfo->saw_JFIF_marker = TRUE;
        cinfo->JFIF_major_version = data[5];
        cinfo->JFIF_minor_version = data[6];
        cinfo->density_unit = data[7];
        cinfo->X_density = static_cast<UINT16>(data[8] << 8 | data[9]);
        cinfo->Y_density = static_cast<UINT16>(data[10] << 8 | data[11]);
    } else if (marker == JPEG_APP0 + 14 && length >= 12 && std::memcmp(data, "Adobe", 5) == 0) {
        cinfo->saw_Adobe_marker = TRUE;
        cinfo->Adobe_transform = data[11];
    }
}

// The library's own way of keeping markers appends each to its list by walking the whole list,
// and keeps any number of them: a file of 240,000 empty markers took a minute. This one keeps a
// pointer to the last and counts them.
extern "C" boolean ReadMarker(j_decompress_ptr cinfo) {
    auto* keeper = static_cast<MarkerKeeper*>(cinfo->client_data);
    const int marker = cinfo->unread_marker;
    JOCTET field[2];
    ReadInput(cinfo, field, 2);
    // A length below 2 is bogus; like the library, take it as an empty marker.
    const std::size_t length = std::max<std::size_t>(std::size_t{field[0]} << 8 | field[1], 2) - 2;
    if (++keeper->count > kMaxMarkers) {
        keeper->tooMany = true;
        Refuse(reinterpret_cast<j_common_ptr>(cinfo), "more APPn and comment markers than taken");
    }
    const int bit = marker == JPEG_COM ? 16 : marker - JPEG_APP0;
    if ((keeper->keep >> bit & 1) == 0) {
        JOCTET head[14];
        const std::size_t examined = std::min(length, sizeof head);
        ReadInput(cinfo, head, examined);
        Examine(cinfo, marker, head, examined);
        if (length > examined)
            (*cinfo->src->skip_input_data)(cinfo, static_cast<long>(length - examined));
        return TRUE;
    }
    keeper->bytes += length;
    if (keeper->bytes > kMaxMarkerBytes) {
        keeper->tooMany = true;
        Refuse(reinterpret_cast<j_common_ptr>(cinfo),
               "more bytes of APPn and comment markers than taken");
    }
    auto* saved = static_cast<jpeg_saved_marker_ptr>(
        (*cinfo->mem->alloc_large)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE,
                                   sizeof(jpeg_marker_struct) + std::max<std::size_t>(length, 1)));
    saved->next = nullptr;
    saved->marker = static_cast<UINT8>(marker);
    saved->original_length = static_cast<unsigned int>(length);
    saved->data_length = static_cast<unsigned int>(length);
    saved->data = reinterpret_cast<JOCTET*>(saved + 1);
    ReadInput(cinfo, saved->data, length);
    Examine(cinfo, marker, saved->data, length);
    // The library empties its list when it starts on a new picture.
    if (cinfo->marker_list == nullptr) keeper->last = nullptr;
    (keeper->last != nullptr ? keeper->last->next : cinfo->marker_list) = saved;
    keeper->last = saved;
    return TRUE;
}

}  // namespace

std::uint64_t WholeCoefficientBytes(const jpeg_decompress_struct* cinfo) {
    const auto whole = [](std::uint64_t n, int unit) {
        const auto u = static_cast<std::uint64_t>(std::max(unit, 1));
        return (n + u - 1) / u * u;
    };
    std::uint64_t bytes = 0;
    for (int i = 0; i < cinfo->num_components; ++i) {
        const jpeg_component_info& c = cinfo->comp_info[i];
        bytes += whole(c.width_in_blocks, c.h_samp_factor) *
                 whole(c.height_in_blocks, c.v_samp_factor) * DCTSIZE2 * sizeof(JCOEF);
    }
    return bytes;
}

long MemoryCeiling(std::uint64_t fileSize) {
    const std::uint64_t file = std::max(
        kFreeDecodeBytes, std::min<std::uint64_t>(fileSize, UINT32_MAX) * kDecodedPerFileByte);
    return static_cast<long>(
        std::min<std::uint64_t>(file + kMaxMarkerBytes + (16u << 20), LONG_MAX));
}

MarkerKeeper KeepOnly(std::uint32_t keep) {
    MarkerKeeper keeper{};
    keeper.keep = keep;
    return keeper;
}

void KeepMarkers(j_decompress_ptr cinfo, MarkerKeeper& keeper) {
    cinfo->client_data = &keeper;
    jpeg_set_marker_processor(cinfo, JPEG_COM, ReadMarker);
    for (int m = 0; m < 16; ++m) jpeg_set_marker_processor(cinfo, JPEG_APP0 + m, ReadMarker);
}

jpeg_error_mgr* UseErrorManager(ErrorManager& err) {
    jpeg_error_mgr* mgr = jpeg_std_error(&err.mgr);
    mgr->error_exit = OnError;
    mgr->emit_message = OnMessage;
    return mgr;
}

ProgressMonitor WorkLimit(std::uint64_t fileSize) {
    ProgressMonitor monitor{};
    monitor.mgr.progress_monitor = OnProgress;
    monitor.fileSize = fileSize;
    return monitor;
}

}  // namespace pixelhort::jpeglib
