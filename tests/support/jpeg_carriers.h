// JPEG carriers made in memory by libjpeg itself, of any size and kind, for the tests of
// hiding in JPEG coefficients: a photo-like picture (gradients, a textured half, noise).
#pragma once

#include <gtest/gtest.h>
#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace pixelhort::test {

struct JpegKind {
    bool progressive = false;
    int chromaStep = 2;        // 2: 4:2:0 sampling, 1: 4:4:4
    unsigned restartRows = 0;  // MCU rows between restart markers, 0: none
    int quality = 90;
    bool grey = false;
};

/// Encodes 8-bit RGB (or grey) pixels, top row first.
inline std::vector<std::uint8_t> EncodeJpeg(const std::vector<std::uint8_t>& pixels, int width,
                                            int height, const JpegKind& kind) {
    const int channels = kind.grey ? 1 : 3;
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);  // a made-up picture never fails; the default exits
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = channels;
    cinfo.in_color_space = kind.grey ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, kind.quality, TRUE);
    if (!kind.grey) {
        cinfo.comp_info[0].h_samp_factor = kind.chromaStep;
        cinfo.comp_info[0].v_samp_factor = kind.chromaStep;
    }
    cinfo.restart_in_rows = static_cast<int>(kind.restartRows);
    if (kind.progressive) jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        // The library reads the row but takes it without const.
        JSAMPROW row = const_cast<std::uint8_t*>(pixels.data()) +
                       static_cast<std::size_t>(cinfo.next_scanline) * width * channels;
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::vector<std::uint8_t> file(out, out + size);
    std::free(out);
    return file;
}

/// A photo-like picture of `kind` encoded by libjpeg.
inline std::vector<std::uint8_t> MakeJpeg(int width, int height, const JpegKind& kind,
                                          unsigned seed = 1) {
    const int channels = kind.grey ? 1 : 3;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * channels);
    std::mt19937 random(seed);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double texture = x > width / 3 ? 30.0 * std::sin(x * 0.9 + y * 0.4) : 0.0;
            for (int c = 0; c < channels; ++c) {
                const int noise = static_cast<int>(random() % 17) - 8;
                const int v = 40 + x * 150 / width + y * 40 / height + c * 15 +
                              static_cast<int>(texture) + noise;
                pixels[(static_cast<std::size_t>(y) * width + x) * channels + c] =
                    static_cast<std::uint8_t>(std::clamp(v, 0, 255));
            }
        }
    }
    return EncodeJpeg(pixels, width, height, kind);
}

/// A phone's file: `primary` with a Multi-Picture marker at byte `at` (2: right after the start
/// marker; else where one of its markers ends) that indexes it and `second`, appended after its
/// end marker. The MP header (from which the offsets count) starts 8 bytes past `at`, and the
/// index holds its entries 50 bytes past the MP header.
inline std::vector<std::uint8_t> WithMpf(const std::vector<std::uint8_t>& primary,
                                         const std::vector<std::uint8_t>& second, bool bigEndian,
                                         std::size_t at = 2) {
    std::vector<std::uint8_t> mp;
    const auto put = [&](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            const int shift = 8 * (bigEndian ? bytes - 1 - i : i);
            mp.push_back(static_cast<std::uint8_t>(value >> shift));
        }
    };
    const auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t count,
                           std::uint32_t value) {
        put(tag, 2);
        put(type, 2);
        put(count, 4);
        put(value, 4);
    };
    // FF E2, the length and "MPF\0" before the MP header; the index is 82 bytes.
    const auto header = static_cast<std::uint32_t>(at + 4 + 4);
    const auto primarySize = static_cast<std::uint32_t>(primary.size() + 4 + 4 + 82);
    mp.insert(mp.end(), {bigEndian ? std::uint8_t{'M'} : std::uint8_t{'I'},
                         bigEndian ? std::uint8_t{'M'} : std::uint8_t{'I'}});
    put(42, 2);
    put(8, 4);
    put(3, 2);
    entry(0xB000, 7, 4, bigEndian ? 0x30313030 : 0x30303130);  // version "0100"
    entry(0xB001, 4, 1, 2);                                    // two pictures
    entry(0xB002, 7, 32, 50);                                  // their entries at 50
    put(0, 4);
    put(0x20030000, 4);  // the primary picture: its size, offset 0
    put(primarySize, 4);
    put(0, 4);
    put(0, 4);
    put(0x00010001, 4);  // the second: its size, its offset from the MP header
    put(static_cast<std::uint32_t>(second.size()), 4);
    put(primarySize - header, 4);
    put(0, 4);
    const auto split = primary.begin() + static_cast<std::ptrdiff_t>(at);
    std::vector<std::uint8_t> file(primary.begin(), split);
    file.insert(file.end(),
                {0xFF, 0xE2, 0, static_cast<std::uint8_t>(2 + 4 + mp.size()), 'M', 'P', 'F', 0});
    file.insert(file.end(), mp.begin(), mp.end());
    file.insert(file.end(), split, primary.end());
    file.insert(file.end(), second.begin(), second.end());
    return file;
}

/// Where the first marker of `code` (FF `code`) ends in a JPEG file, or 0 when there is none
/// before the first scan.
inline std::size_t MarkerEnd(const std::vector<std::uint8_t>& file, std::uint8_t code) {
    std::size_t at = 2;
    while (at + 4 <= file.size() && file[at] == 0xFF && file[at + 1] != 0xDA) {
        const std::size_t end = at + 2 + (std::size_t{file[at + 2]} << 8 | file[at + 3]);
        if (file[at + 1] == code) return end;
        at = end;
    }
    return 0;
}

}  // namespace pixelhort::test
