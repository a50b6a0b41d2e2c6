// The format modules behind picture.h: one decode (and for lossless formats one encode) each.
// Callers go through DecodePicture and EncodePicture; the fuzz targets and tests call these.
#pragma once

#include "image/picture.h"

namespace pixelhort {

// Each Describe reads the headers only, checking them as its Decode does before allocating.
DecodeStatus DescribePng(ByteInput& input, PictureHeader& out, const PictureLimits& limits);
DecodeStatus DecodePng(ByteInput& input, Picture& out, const PictureLimits& limits);
/// An 8-bit RGB or RGBA PNG, with pHYs and iCCP when the picture has them. A picture that
/// still fits the PNG it came from (PictureInfo::png: the same size and kind) is written as
/// that file was: its other chunks as stored and in their places, its rows' filter types, a
/// zlib level of its class and window, IDAT chunks of its size.
void EncodePng(const Picture& picture, ByteOutput& output);

/// Baseline and progressive JPEG, turned upright by its EXIF orientation.
DecodeStatus DescribeJpeg(ByteInput& input, PictureHeader& out, const PictureLimits& limits);
DecodeStatus DecodeJpeg(ByteInput& input, Picture& out, const PictureLimits& limits);

/// Lossy and lossless WebP, still pictures only.
DecodeStatus DescribeWebP(ByteInput& input, PictureHeader& out, const PictureLimits& limits);
DecodeStatus DecodeWebP(ByteInput& input, Picture& out, const PictureLimits& limits);
/// A lossless WebP that keeps every colour, also under transparent pixels, with its ICCP, and
/// the EXIF and XMP chunks of a WebP it came from.
void EncodeWebP(const Picture& picture, ByteOutput& output);

/// 8-bit RGB and RGBA TIFF in strips: uncompressed, LZW, Deflate; the first page.
DecodeStatus DescribeTiff(ByteInput& input, PictureHeader& out, const PictureLimits& limits);
DecodeStatus DecodeTiff(ByteInput& input, Picture& out, const PictureLimits& limits);
/// A Deflate-compressed 8-bit RGB or RGBA TIFF with resolution and colour profile, and the
/// text tags, XMP and Photoshop resources of a TIFF it came from.
void EncodeTiff(const Picture& picture, ByteOutput& output);

/// The first frame of a GIF on its logical screen.
DecodeStatus DescribeGif(ByteInput& input, PictureHeader& out, const PictureLimits& limits);
DecodeStatus DecodeGif(ByteInput& input, Picture& out, const PictureLimits& limits);

/// A failed decode's status.
inline DecodeStatus Failed(PictureError error, std::string detail) {
    return {error, std::move(detail)};
}

/// Reads exactly out.size() bytes, or false at the end of the input.
bool ReadFully(ByteInput& input, std::span<std::uint8_t> out);

/// Reverses the stored order of the rows, for decoders that write rows top-down into a
/// bottom-up picture's memory.
void ReverseStoredRows(Bitmap& bitmap);

}  // namespace pixelhort
