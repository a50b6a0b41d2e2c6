// The carrier's file around the picture survives a hide in its own format: a PNG keeps its
// chunks byte for byte and in their places, its zlib level's class, its rows' filter types and
// its IDAT chunks' size; a JPEG keeps its quantisation and Huffman table segments where they
// stood; a TIFF its tags and a WebP its metadata chunks. The hidden file comes back exactly.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "hiding/hiding.h"
#include "image/fileio.h"
#include "image/picture.h"
#include "tests/support/paths.h"

namespace pixelhort::hiding {
namespace {

using Bytes = std::vector<std::uint8_t>;

const std::string kText = "Hallo Welt, das ist geheim.\n";
const std::string kPassword = "Geheimnis 42";

std::uint32_t Be32(const std::uint8_t* at) {
    return (std::uint32_t{at[0]} << 24) | (std::uint32_t{at[1]} << 16) |
           (std::uint32_t{at[2]} << 8) | at[3];
}

// A PNG file taken apart: its chunks but IDAT (type and data) in order, the IDAT chunks'
// sizes, and the rows' filter types from the inflated pixel data.
struct PngFile {
    std::vector<std::pair<std::string, Bytes>> chunks;
    std::vector<std::uint32_t> idatSizes;
    std::size_t idatAt = 0;  // how many chunks stand before the IDAT chunks
    Bytes zlibHeader;
    Bytes filters;
};

PngFile TakeApart(const Bytes& file) {
    PngFile png;
    Bytes zlibData;
    std::size_t at = 8;
    while (at + 12 <= file.size()) {
        const std::uint32_t length = Be32(file.data() + at);
        EXPECT_LE(length, file.size() - at - 12);
        if (length > file.size() - at - 12) break;
        const std::string type(reinterpret_cast<const char*>(file.data() + at + 4), 4);
        const Bytes data(file.begin() + static_cast<std::ptrdiff_t>(at + 8),
                         file.begin() + static_cast<std::ptrdiff_t>(at + 8 + length));
        if (type == "IDAT") {
            if (png.idatSizes.empty()) png.idatAt = png.chunks.size();
            png.idatSizes.push_back(length);
            zlibData.insert(zlibData.end(), data.begin(), data.end());
        } else {
            png.chunks.emplace_back(type, data);
        }
        at += 12 + length;
    }
    EXPECT_EQ(at, file.size());
    png.zlibHeader.assign(zlibData.begin(), zlibData.begin() + 2);
    const Bytes& ihdr = png.chunks.at(0).second;
    const std::uint32_t width = Be32(ihdr.data());
    const std::uint32_t height = Be32(ihdr.data() + 4);
    const std::size_t stride = 1 + std::size_t{width} * (ihdr[9] == 6 ? 4 : 3);
    Bytes rows(stride * height);
    uLongf size = static_cast<uLongf>(rows.size());
    EXPECT_EQ(uncompress(rows.data(), &size, zlibData.data(), static_cast<uLong>(zlibData.size())),
              Z_OK);
    EXPECT_EQ(size, rows.size());
    for (std::uint32_t y = 0; y < height; ++y) png.filters.push_back(rows[y * stride]);
    return png;
}

Hidden HideIn(const Bytes& carrier, Way way, PictureFormat output) {
    const std::span<const std::uint8_t> password(
        reinterpret_cast<const std::uint8_t*>(kPassword.data()), kPassword.size());
    HideRequest request;
    request.carrier.bytes = carrier;
    request.name = "gruss.txt";
    request.readFile = [](std::uint64_t) { return Bytes(kText.begin(), kText.end()); };
    request.measuredSize = kText.size();
    request.password = {password, password};
    request.way = way;
    request.output = output;
    return Hide(request);
}

void ExpectRestored(const Bytes& picture, Way way) {
    const std::span<const std::uint8_t> password(
        reinterpret_cast<const std::uint8_t*>(kPassword.data()), kPassword.size());
    const Restored restored = Restore({std::nullopt, picture, nullptr}, {password, password});
    ASSERT_EQ(restored.found, Found::File);
    EXPECT_EQ(restored.way, way);
    EXPECT_EQ(restored.name, "gruss.txt");
    EXPECT_EQ(restored.data, Bytes(kText.begin(), kText.end()));
}

double Growth(const Bytes& written, const Bytes& carrier) {
    return (static_cast<double>(written.size()) - static_cast<double>(carrier.size())) /
           static_cast<double>(carrier.size());
}

struct WayCase {
    const char* label;
    Way way;
    // The stealth way changes a few samples; the standard way rewrites every lowest bit with
    // noise, which no filter predicts, and so grows the file more.
    double largestGrowth;
};

// A photo program's PNG (tests/data/container/make.py): Pillow at zlib level 9 with adaptive
// filters, an ICC profile, text, XMP, a private chunk and a comment after the pixels.
TEST(Container, APngKeepsItsChunksLevelFiltersAndIdatSize) {
    const Bytes carrier = ReadFileBytes(test::DataDir() + "/container/pillow_level9.png");
    const PngFile before = TakeApart(carrier);
    // The carrier is what the test is about: level 9, several filter types, chunks on both
    // sides of the pixel data.
    ASSERT_EQ(before.zlibHeader, (Bytes{0x78, 0xDA}));
    ASSERT_GE(std::set<std::uint8_t>(before.filters.begin(), before.filters.end()).size(), 3u);
    ASSERT_LT(before.idatAt, before.chunks.size() - 1);

    const WayCase cases[] = {{"stealth", Way::Stealth, 0.02}, {"standard", Way::Standard, 0.05}};
    for (const WayCase& c : cases) {
        SCOPED_TRACE(c.label);
        const Hidden hidden = HideIn(carrier, c.way, PictureFormat::Png);
        ASSERT_EQ(hidden.outcome, HideOutcome::Done);
        EXPECT_NE(hidden.bytes, carrier);
        const PngFile after = TakeApart(hidden.bytes);
        // Every chunk, IHDR and the ancillary ones, byte for byte, in its place.
        EXPECT_EQ(after.chunks, before.chunks);
        EXPECT_EQ(after.idatAt, before.idatAt);
        EXPECT_EQ(after.zlibHeader, before.zlibHeader);
        EXPECT_EQ(after.filters, before.filters);
        // IDAT chunks of the carrier's size, but the last.
        ASSERT_FALSE(after.idatSizes.empty());
        for (std::size_t k = 0; k + 1 < after.idatSizes.size(); ++k)
            EXPECT_EQ(after.idatSizes[k], before.idatSizes[0]);
        EXPECT_LE(after.idatSizes.back(), before.idatSizes[0]);
        EXPECT_LE(std::abs(Growth(hidden.bytes, carrier)), c.largestGrowth)
            << hidden.bytes.size() << " bytes from " << carrier.size();
        ExpectRestored(hidden.bytes, c.way);
    }
}

// A damaged ancillary chunk is dropped from the container as the decoder drops it; a file cut
// short keeps nothing and is refused.
TEST(Container, DamagedChunksAreDroppedAndACutFileIsRefused) {
    const Bytes carrier = ReadFileBytes(test::DataDir() + "/container/pillow_level9.png");
    const PngFile whole = TakeApart(carrier);
    // The first tEXt chunk's checksum, one bit off.
    Bytes damaged = carrier;
    std::size_t at = 8;
    while (std::memcmp(damaged.data() + at + 4, "tEXt", 4) != 0)
        at += 12 + Be32(damaged.data() + at);
    damaged[at + 8 + Be32(damaged.data() + at) + 3] ^= 1;
    Picture picture;
    ASSERT_TRUE(DecodePicture(damaged, picture).Ok());
    ASSERT_NE(picture.info.png, nullptr);
    std::vector<std::string> kept;
    for (const auto& chunk : picture.info.png->chunks)
        kept.emplace_back(chunk.type.begin(), chunk.type.end());
    std::vector<std::string> expected;
    bool skipped = false;
    for (const auto& [type, data] : whole.chunks) {
        if (type == "IHDR" || type == "IEND") continue;
        if (type == "tEXt" && !skipped) {
            skipped = true;
            continue;
        }
        expected.push_back(type);
    }
    EXPECT_EQ(kept, expected);

    for (const std::size_t keep : {carrier.size() - 20, carrier.size() / 2, std::size_t{100}}) {
        SCOPED_TRACE(keep);
        const Bytes cut(carrier.begin(), carrier.begin() + static_cast<std::ptrdiff_t>(keep));
        Picture none;
        EXPECT_EQ(DecodePicture(cut, none).error, PictureError::Truncated);
        EXPECT_EQ(none.info.png, nullptr);
    }
}

// A picture no longer of the carrier's size or kind is written our own way: one filter type,
// the fastest level, the chunks we write ourselves.
TEST(Container, APictureThatNoLongerFitsItsContainerIsWrittenAsOurOwn) {
    const Bytes carrier = ReadFileBytes(test::DataDir() + "/container/pillow_level9.png");
    Picture picture;
    ASSERT_TRUE(DecodePicture(carrier, picture).Ok());
    ASSERT_NE(picture.info.png, nullptr);
    Picture cut = picture;
    ASSERT_EQ(Bitmap::Make(picture.bitmap.Width(), picture.bitmap.Height() - 1,
                           PixelFormat::Rgb24(), RowOrder::TopDown, cut.bitmap),
              BitmapError::None);
    // Alpha where the carrier had none: the container's RGB rows no longer describe it.
    Picture withAlpha = picture;
    withAlpha.info.alpha = true;
    for (const Picture* changed : {&cut, &withAlpha}) {
        MemoryOutput out;
        EncodePicture(*changed, PictureFormat::Png, out);
        const PngFile written = TakeApart(out.Bytes());
        EXPECT_EQ(written.zlibHeader, (Bytes{0x78, 0x01}));
        EXPECT_EQ(std::count(written.filters.begin(), written.filters.end(), 3),
                  static_cast<std::ptrdiff_t>(written.filters.size()));
        EXPECT_EQ(std::count_if(written.chunks.begin(), written.chunks.end(),
                                [](const auto& chunk) { return chunk.first == "tEXt"; }),
                  0);
    }
}

// A TIFF's text tags, XMP, IPTC and EXIF directory, a WebP's EXIF and XMP chunks
// (tests/data/container/make.py) go along into the picture written in the carrier's format.
TEST(Container, TiffTagsAndWebPChunksAreKept) {
    struct Case {
        const char* file;
        PictureFormat format;
        std::size_t items;
    } const cases[] = {{"pillow_tags.tif", PictureFormat::Tiff, 10},
                       {"pillow_meta.webp", PictureFormat::WebP, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const Bytes carrier = ReadFileBytes(test::DataDir() + "/container/" + c.file);
        Picture before;
        ASSERT_TRUE(DecodePicture(carrier, before).Ok());
        ASSERT_EQ(before.info.metadata.size(), c.items);
        for (const Way way : {Way::Stealth, Way::Standard}) {
            const Hidden hidden = HideIn(carrier, way, c.format);
            ASSERT_EQ(hidden.outcome, HideOutcome::Done);
            Picture after;
            ASSERT_TRUE(DecodePicture(hidden.bytes, after).Ok());
            EXPECT_EQ(after.info.format, c.format);
            EXPECT_EQ(after.info.metadata, before.info.metadata);
            ExpectRestored(hidden.bytes, way);
        }
    }
}

// ---- JPEG -----------------------------------------------------------------------------------

// A JPEG's markers up to its first scan: code and segment (without the length field).
std::vector<std::pair<std::uint8_t, Bytes>> HeaderSegments(const Bytes& file) {
    std::vector<std::pair<std::uint8_t, Bytes>> segments;
    std::size_t at = 2;
    while (at + 4 <= file.size() && file[at] == 0xFF) {
        const std::uint8_t code = file[at + 1];
        const std::size_t length = std::size_t{file[at + 2]} << 8 | file[at + 3];
        if (length < 2 || at + 2 + length > file.size()) break;
        segments.emplace_back(code,
                              Bytes(file.begin() + static_cast<std::ptrdiff_t>(at + 4),
                                    file.begin() + static_cast<std::ptrdiff_t>(at + 2 + length)));
        if (code == 0xDA) break;
        at += 2 + length;
    }
    return segments;
}

Bytes Segment(std::uint8_t code, const Bytes& data) {
    Bytes out = {0xFF, code, static_cast<std::uint8_t>((data.size() + 2) >> 8),
                 static_cast<std::uint8_t>(data.size() + 2)};
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// The photo as a camera lays its tables out: all quantisation tables in one DQT segment and
// all Huffman tables in one DHT segment, both before the frame header.
Bytes CameraLayout(const Bytes& jpeg) {
    const auto segments = HeaderSegments(jpeg);
    Bytes dqt, dht, others, frame, scan;
    std::size_t scanEnd = 2;
    for (const auto& [code, data] : segments) {
        scanEnd += 4 + data.size();
        if (code == 0xDB) {
            dqt.insert(dqt.end(), data.begin(), data.end());
        } else if (code == 0xC4) {
            dht.insert(dht.end(), data.begin(), data.end());
        } else if (code == 0xC0) {
            frame = Segment(code, data);
        } else if (code == 0xDA) {
            scan = Segment(code, data);
        } else {
            const Bytes s = Segment(code, data);
            others.insert(others.end(), s.begin(), s.end());
        }
    }
    Bytes out = {0xFF, 0xD8};
    out.insert(out.end(), others.begin(), others.end());
    for (const Bytes& s : {Segment(0xDB, dqt), Segment(0xC4, dht), frame, scan})
        out.insert(out.end(), s.begin(), s.end());
    out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(scanEnd), jpeg.end());
    return out;
}

TEST(Container, ACameraJpegKeepsItsTableSegmentsWhereTheyStood) {
    const Bytes carrier = CameraLayout(ReadFileBytes(test::DataDir() + "/jpeg/stealth_photo.jpg"));
    const auto before = HeaderSegments(carrier);
    const auto count = [](const auto& segments, std::uint8_t code) {
        return std::count_if(segments.begin(), segments.end(),
                             [code](const auto& s) { return s.first == code; });
    };
    ASSERT_EQ(count(before, 0xDB), 1);
    ASSERT_EQ(count(before, 0xC4), 1);

    const Hidden hidden = HideIn(carrier, Way::Stealth, PictureFormat::Jpeg);
    ASSERT_EQ(hidden.outcome, HideOutcome::Done);
    ASSERT_GT(hidden.changes, 0u);
    // Every segment up to the scan, the tables with them, as the camera wrote it.
    EXPECT_EQ(HeaderSegments(hidden.bytes), before);
    EXPECT_LE(std::abs(Growth(hidden.bytes, carrier)), 0.02)
        << hidden.bytes.size() << " bytes from " << carrier.size();
    ExpectRestored(hidden.bytes, Way::Stealth);
}

}  // namespace
}  // namespace pixelhort::hiding
