// Small files that describe huge pictures, and what the readers make of the headers alone:
// each reader refuses a picture its file could not really hold before the picture is
// allocated, and describes every real picture from its headers as its decode does.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "image/jpeg_coefficients.h"
#include "image/jpeg_library.h"
#include "image/picture.h"
#include "tests/image/picture_files.h"
#include "tests/support/paths.h"

// The largest single allocation through operator new since it was last reset: a picture's
// pixels are allocated there.
namespace {
std::atomic<std::size_t> largestAllocation{0};

void Note(std::size_t size) {
    std::size_t seen = largestAllocation.load();
    while (size > seen && !largestAllocation.compare_exchange_weak(seen, size)) {
    }
}
}  // namespace

// These are the allocation functions: that they hand out malloc's memory is no mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    Note(size);
    if (void* p = std::malloc(size != 0 ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, std::align_val_t align) {
    Note(size);
    const auto a = static_cast<std::size_t>(align);
    if (void* p = std::aligned_alloc(a, (size + a - 1) / a * a + (size == 0 ? a : 0))) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
#pragma GCC diagnostic pop

namespace pixelhort {
namespace {

using test::FormatsDir;
using test::ReadBytes;

std::filesystem::path HostileDir() {
    return std::filesystem::path(test::DataDir()) / "hostile";
}

// Each file is a few kilobytes at most and describes a picture whose decode would hold more
// than the free 48 MiB allows; made by bench/hostile_pictures.py --fixtures.
TEST(PastItsFile, EveryFormatIsRefusedBeforeThePictureIsAllocated) {
    const struct {
        const char* file;
        bool headersRefuse;  // the headers tell; a JPEG's scans are counted as they come
        const char* detail;
    } cases[] = {
        // 28 bytes of one-symbol prefix codes: 16383 x 16383 pixels at 0 bits each.
        {"webp_lossless_past_its_file.webp", true, "than the file can hold"},
        // One bit a block: 5300 x 5300, with the coefficients of a progressive file.
        {"jpeg_progressive_past_its_file.jpg", true, "than the file can hold"},
        // 2000 x 2000 and 300 refinement scans that each go over every block.
        {"jpeg_scans_past_their_work.jpg", false, "more work than the file holds"},
        // 1-bit rows: the filtered bytes are 1/24 of the decoded picture.
        {"png_palette1_past_its_file.png", true, "than the file can hold"},
        // 42 strips that all point at the same 60 KB: 2.5 MB if each strip's bytes counted on
        // their own, enough for the 53 MB picture; counted once, far too few.
        {"tiff_overlapping_strips.tif", true, "than its strips can hold"},
        // A 7000 x 7000 screen around a frame of one pixel.
        {"gif_screen_past_its_file.gif", true, "than the file can hold"},
        // 54 bytes of headers, no rows: read a band at a time, the missing rows are black; the
        // whole picture is not allocated.
        {"bmp_rows_past_its_file.bmp", false, "larger than the limits"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::vector<std::uint8_t> file = ReadBytes(HostileDir() / c.file);
        ASSERT_LT(file.size(), 64u << 10);
        Picture picture;
        largestAllocation = 0;
        const DecodeStatus status = DecodePicture(file, picture);
        EXPECT_LT(largestAllocation.load(), std::size_t{1} << 20);
        EXPECT_EQ(status.error, PictureError::TooLarge);
        EXPECT_NE(status.detail.find(c.detail), std::string::npos) << status.detail;
        EXPECT_TRUE(picture.bitmap.Empty());

        PictureHeader header;
        const DecodeStatus described = DescribePicture(file, header);
        EXPECT_EQ(described.error, c.headersRefuse ? PictureError::TooLarge : PictureError::None);
    }
}

// The coefficient reader (stealth in JPEG files) holds every coefficient twice, in the
// library's arrays and in ours: both count against what the file may make, as decoded pixels
// do. One bit a block makes 8 blocks a byte, 2 KB of coefficients for every byte of the file.
TEST(PastItsFile, JpegCoefficientsCountBothCopiesAgainstTheFile) {
    const struct {
        const char* file;
        PictureError error;
    } cases[] = {
        // 5300 x 5300 from 55 KB: 110 MB of coefficients.
        {"jpeg_progressive_past_its_file.jpg", PictureError::TooLarge},
        // 4000 x 4000 from 31 KB: 32 MB of coefficients, within kFreeDecodeBytes; both copies
        // are not.
        {"jpeg_coefficients_past_its_file.jpg", PictureError::TooLarge},
        // 3000 x 3000 from 18 KB: 36 MB for both copies, within the free amount.
        {"jpeg_coefficients_at_the_free_amount.jpg", PictureError::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::vector<std::uint8_t> file = ReadBytes(HostileDir() / c.file);
        ASSERT_LT(file.size(), 64u << 10);
        JpegCoefficients jpeg;
        largestAllocation = 0;
        const DecodeStatus status = ReadJpegCoefficients(file, jpeg);
        EXPECT_EQ(status.error, c.error) << status.detail;
        if (c.error == PictureError::TooLarge) {
            EXPECT_LT(largestAllocation.load(), std::size_t{1} << 20);
            EXPECT_NE(status.detail.find("than the file can hold"), std::string::npos)
                << status.detail;
            EXPECT_TRUE(jpeg.components.empty());
        }
    }
}

// `file` with `count` markers of `code` and `length` bytes each (the length field included)
// right after its start marker.
std::vector<std::uint8_t> WithMarkers(const std::vector<std::uint8_t>& file, std::size_t count,
                                      std::uint8_t code, std::size_t length) {
    std::vector<std::uint8_t> marker = {0xFF, code, static_cast<std::uint8_t>(length >> 8),
                                        static_cast<std::uint8_t>(length)};
    for (std::size_t i = 4; i < 2 + length; ++i) marker.push_back(static_cast<std::uint8_t>(i));
    std::vector<std::uint8_t> out(file.begin(), file.begin() + 2);
    out.reserve(file.size() + count * marker.size());
    for (std::size_t i = 0; i < count; ++i) out.insert(out.end(), marker.begin(), marker.end());
    out.insert(out.end(), file.begin() + 2, file.end());
    return out;
}

// Every APPn and comment marker is counted, kept or not: up to kMaxMarkers a file reads as it
// did, with its markers kept in order; one more, and both JPEG readers refuse it. A megabyte
// of empty markers is refused after the first few thousand instead of read to its end.
TEST(Markers, AreCountedByBothReaders) {
    const std::vector<std::uint8_t> plain = ReadBytes(FormatsDir() / "jpeg_baseline.jpg");
    JpegCoefficients original;
    ASSERT_TRUE(ReadJpegCoefficients(plain, original).Ok());
    const std::size_t own = original.markers.size();
    const struct {
        std::size_t count;
        std::uint8_t code;
        std::size_t length;
        bool taken;
    } cases[] = {
        {jpeglib::kMaxMarkers - own, 0xFE, 10, true},       // comments, to the bound
        {jpeglib::kMaxMarkers - own, 0xE1, 2, true},        // empty EXIF markers, kept too
        {jpeglib::kMaxMarkers - own + 1, 0xFE, 10, false},  // one past it
        {jpeglib::kMaxMarkers - own + 1, 0xEB, 2, false},   // one past it, none kept by the decoder
        {240'000, 0xE1, 2, false},                          // a megabyte of empty markers
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " of " << int{c.code});
        const std::vector<std::uint8_t> file = WithMarkers(plain, c.count, c.code, c.length);
        JpegCoefficients jpeg;
        const DecodeStatus read = ReadJpegCoefficients(file, jpeg);
        Picture picture;
        const DecodeStatus decoded = DecodePicture(file, picture);
        PictureHeader header;
        const DecodeStatus described = DescribePicture(file, header);
        if (!c.taken) {
            for (const DecodeStatus* status : {&read, &decoded, &described}) {
                EXPECT_EQ(status->error, PictureError::TooLarge);
                EXPECT_NE(status->detail.find("markers than taken"), std::string::npos)
                    << status->detail;
            }
            continue;
        }
        ASSERT_TRUE(read.Ok()) << read.detail;
        EXPECT_TRUE(decoded.Ok()) << decoded.detail;
        EXPECT_TRUE(described.Ok()) << described.detail;
        ASSERT_EQ(jpeg.markers.size(), std::size_t{jpeglib::kMaxMarkers});
        // The new ones first, each whole, then the file's own.
        EXPECT_EQ(jpeg.markers.front().code, c.code);
        EXPECT_EQ(jpeg.markers.front().data.size(), c.length - 2);
        EXPECT_EQ(jpeg.markers.back(), original.markers.back());
        // Written again, every marker goes along.
        MemoryOutput out;
        WriteJpegCoefficients(jpeg, out);
        JpegCoefficients again;
        ASSERT_TRUE(ReadJpegCoefficients(out.Bytes(), again).Ok());
        EXPECT_TRUE(again.markers == jpeg.markers);
    }
}

// A JFIF marker's density and an Adobe marker's colour transform are read by the marker
// reader itself: the resolution reaches the picture, and an Adobe marker that says "no
// transform" makes the three components RGB as they are.
TEST(Markers, JfifAndAdobeMarkersStillSayWhatTheySay) {
    const std::vector<std::uint8_t> plain = ReadBytes(FormatsDir() / "jpeg_baseline.jpg");
    ASSERT_EQ(plain[3], 0xE0);  // the JFIF marker right after the start marker
    std::vector<std::uint8_t> dense = plain;
    // Units of dots per inch, 300 x 150.
    dense[2 + 4 + 7] = 1;
    dense[2 + 4 + 8] = 0x01;
    dense[2 + 4 + 9] = 0x2C;
    dense[2 + 4 + 10] = 0x00;
    dense[2 + 4 + 11] = 0x96;
    Picture picture;
    ASSERT_TRUE(DecodePicture(dense, picture).Ok());
    EXPECT_EQ(picture.bitmap.Fields().xPelsPerMeter, 11811);
    EXPECT_EQ(picture.bitmap.Fields().yPelsPerMeter, 5906);

    // Without the JFIF marker three components are YCbCr, unless an Adobe marker of transform
    // 0 says they are RGB as they are.
    const std::size_t pictureAt = 4 + (std::size_t{plain[4]} << 8 | plain[5]);
    const std::vector<std::uint8_t> adobe = {0xFF, 0xEE, 0,   14, 'A', 'd', 'o', 'b',
                                             'e',  0,    100, 0,  0,   0,   0,   0};
    const auto decode = [&](bool withAdobe) {
        std::vector<std::uint8_t> file(plain.begin(), plain.begin() + 2);
        if (withAdobe) file.insert(file.end(), adobe.begin(), adobe.end());
        file.insert(file.end(), plain.begin() + static_cast<std::ptrdiff_t>(pictureAt),
                    plain.end());
        Picture decoded;
        EXPECT_TRUE(DecodePicture(file, decoded).Ok());
        const auto bytes = decoded.bitmap.PixelBytes();
        return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
    };
    const auto pixels = picture.bitmap.PixelBytes();
    EXPECT_TRUE(decode(false) == std::vector<std::uint8_t>(pixels.begin(), pixels.end()));
    EXPECT_FALSE(decode(true) == decode(false));
}

TEST(PastItsFile, TheFreeAmountHoldsForAnyFileAndTheRatioBeyondIt) {
    EXPECT_TRUE(FileCanHold(kFreeDecodeBytes, 1, 128));
    EXPECT_FALSE(FileCanHold(kFreeDecodeBytes + 1, 1, 128));
    EXPECT_TRUE(FileCanHold(kFreeDecodeBytes * 4, kFreeDecodeBytes / 32, 128));
    EXPECT_FALSE(FileCanHold(kFreeDecodeBytes * 4 + 1, kFreeDecodeBytes / 32, 128));
    EXPECT_TRUE(FileCanHold(UINT64_MAX, UINT64_MAX / 128 + 1, 128));  // no overflow
}

// The headers alone give what a decode gives: size, format, alpha, kind and colour profile.
TEST(Headers, DescribeEveryTestPictureAsItsDecodeDoes) {
    int described = 0;
    for (const auto& entry : std::filesystem::directory_iterator(FormatsDir())) {
        const std::vector<std::uint8_t> file = ReadBytes(entry.path());
        if (SniffFormat(file) == PictureFormat::Unknown) continue;
        SCOPED_TRACE(entry.path().filename().string());
        Picture picture;
        PictureHeader header;
        const DecodeStatus decoded = DecodePicture(file, picture);
        const DecodeStatus status = DescribePicture(file, header);
        EXPECT_EQ(status.error, decoded.error) << status.detail << " / " << decoded.detail;
        if (!decoded.Ok() || !status.Ok()) continue;
        ++described;
        EXPECT_EQ(header.width, picture.bitmap.Width());
        EXPECT_EQ(header.height, picture.bitmap.Height());
        EXPECT_EQ(header.info.format, picture.info.format);
        EXPECT_EQ(header.info.alpha, picture.info.alpha);
        EXPECT_EQ(header.info.lossy, picture.info.lossy);
        EXPECT_EQ(header.info.iccProfile, picture.info.iccProfile);
        if (picture.info.format != PictureFormat::Bmp) {
            EXPECT_EQ(header.info.storage, picture.info.storage);
        }
    }
    EXPECT_GT(described, 20);
}

// A file whose pixel data is cut short or damaged still describes from its headers; its decode
// fails.
TEST(Headers, AreReadWithoutThePixels) {
    const struct {
        const char* file;
        std::size_t keep;       // bytes kept from the start
        std::size_t damageEnd;  // bytes [8, damageEnd) set to 0xFF; 0 for none
        PictureError decodeError;
    } cases[] = {
        {"png_rgb8.png", 200, 0, PictureError::Truncated},
        {"jpeg_baseline.jpg", 400, 0, PictureError::Truncated},
        {"jpeg_progressive.jpg", 300, 0, PictureError::Truncated},
        {"webp_lossless.webp", 40, 0, PictureError::Truncated},
        {"gif_plain.gif", 270, 0, PictureError::Truncated},
        {"tiff_lzw.tif", SIZE_MAX, 1474, PictureError::Malformed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        std::vector<std::uint8_t> file = ReadBytes(FormatsDir() / c.file);
        PictureHeader whole;
        ASSERT_TRUE(DescribePicture(file, whole).Ok());
        if (c.keep < file.size()) file.resize(c.keep);
        for (std::size_t i = 8; i < c.damageEnd; ++i) file[i] = 0xFF;
        Picture picture;
        EXPECT_EQ(DecodePicture(file, picture).error, c.decodeError);
        PictureHeader header;
        const DecodeStatus status = DescribePicture(file, header);
        EXPECT_TRUE(status.Ok()) << status.detail;
        EXPECT_EQ(header.width, whole.width);
        EXPECT_EQ(header.height, whole.height);
        EXPECT_EQ(header.info.storage, whole.info.storage);
    }
}

}  // namespace
}  // namespace pixelhort
