// BMP reading and writing: the saved layout, the round trip, run-length files, the repaired
// faults and hostile files.
#include "image/bmp.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <fstream>

#include "image/fileio.h"
#include "tests/image/bmp_files.h"
#include "tests/support/pictures.h"

namespace pixelhort {
namespace {

using test::BmpBlueprint;
using test::BuildBmp;
using test::Get32;
using test::NoisePicture;
using test::RandomBytes;
using test::SameColors;
using test::SamePicture;

const std::vector<Color> kTable = {MakeColor(0, 0, 0), MakeColor(255, 0, 0), MakeColor(0, 255, 0),
                                   MakeColor(0, 0, 255), MakeColor(255, 255, 255)};

Bitmap Decoded(const std::vector<std::uint8_t>& file) {
    Bitmap b;
    const BmpError e = DecodeBmp(file, b);
    EXPECT_EQ(e, BmpError::None) << BmpErrorDetail(e);
    return b;
}

std::vector<std::uint8_t> FileBytes(const std::filesystem::path& path) {
    return ReadFileBytes(path);
}

void WriteBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

std::string LoadError(const std::filesystem::path& path, Bitmap& b) {
    try {
        LoadBitmapFile(path, b);
    } catch (const RuntimeError& e) {
        return e.what();
    }
    return "";
}

// ---- The saved layout --------------------------------------------------------------------

TEST(BmpEncode, TwentyFourBitPictureGetsTheStandardLayout) {
    Bitmap b = NoisePicture(3, 2);
    b.Fields().xPelsPerMeter = 2835;
    b.Fields().yPelsPerMeter = -7;
    const auto file = EncodeBmp(b);
    std::vector<std::uint8_t> expected = {'B', 'M'};
    for (const std::uint32_t v : {54u + 24u, 0u, 54u, 40u, 3u, 2u}) test::Put32(expected, v);
    test::Put16(expected, 1);
    test::Put16(expected, 24);
    for (const std::uint32_t v : {0u, 24u, 2835u, 0xFFFF'FFF9u, 0u, 0u}) test::Put32(expected, v);
    expected.insert(expected.end(), b.PixelBytes().begin(), b.PixelBytes().end());
    EXPECT_EQ(file, expected);
}

TEST(BmpEncode, HeaderFieldsFollowTheFormat) {
    struct Case {
        const char* name;
        Bitmap picture;
        std::uint32_t offset, height, compression, colorsUsed, importantColors;
        std::vector<std::uint32_t> masks;  // right after the header
    };
    Bitmap pal = NoisePicture(5, 3, PixelFormat::Indexed(4, kTable));
    pal.Fields().colorsUsed = 16;  // held, but 5 entries are written
    pal.Fields().importantColors = 2;
    Bitmap rgb = NoisePicture(5, 3, PixelFormat::Rgb24(), RowOrder::TopDown);
    rgb.Fields().colorsUsed = 256;  // a 24-bit file may carry a table; it is not written
    rgb.Fields().importantColors = 256;
    const Case cases[] = {
        {"4-bit table", pal, 54 + 5 * 4, 3, 0, 5, 2, {}},
        {"24-bit top-down", rgb, 54, 0u - 3u, 0, 0, 0, {}},
        {"32-bit plain", NoisePicture(5, 3, PixelFormat::Rgb32()), 54, 3, 0, 0, 0, {}},
        {"16-bit plain", NoisePicture(5, 3, PixelFormat::Rgb16()), 54, 3, 0, 0, 0, {}},
        {"32-bit bit fields",
         NoisePicture(5, 3, PixelFormat::BitFields(32, 0xFF, 0xFF00, 0xFF'0000)),
         66,
         3,
         3,
         0,
         0,
         {0xFF, 0xFF00, 0xFF'0000}},
        {"16-bit 5-6-5",
         NoisePicture(5, 3, PixelFormat::BitFields(16, 0xF800, 0x7E0, 0x1F)),
         66,
         3,
         3,
         0,
         0,
         {0xF800, 0x7E0, 0x1F}},
    };
    for (const Case& c : cases) {
        const auto file = EncodeBmp(c.picture);
        const std::size_t pixels = c.picture.PixelBytes().size();
        ASSERT_EQ(file.size(), c.offset + pixels) << c.name;
        EXPECT_EQ(Get32(file, 2), file.size()) << c.name;
        EXPECT_EQ(Get32(file, 10), c.offset) << c.name;
        EXPECT_EQ(Get32(file, 14), 40u) << c.name;
        EXPECT_EQ(Get32(file, 22), c.height) << c.name;
        EXPECT_EQ(file[28], c.picture.Format().bitsPerPixel) << c.name;
        EXPECT_EQ(Get32(file, 30), c.compression) << c.name;
        EXPECT_EQ(Get32(file, 34), pixels) << c.name;
        EXPECT_EQ(Get32(file, 46), c.colorsUsed) << c.name;
        EXPECT_EQ(Get32(file, 50), c.importantColors) << c.name;
        for (std::size_t i = 0; i < c.masks.size(); ++i) {
            EXPECT_EQ(Get32(file, 54 + 4 * i), c.masks[i]) << c.name;
        }
        EXPECT_TRUE(std::equal(file.end() - static_cast<std::ptrdiff_t>(pixels), file.end(),
                               c.picture.PixelBytes().begin()))
            << c.name;
    }
    // Table entries are blue, green, red, 0.
    const auto file = EncodeBmp(pal);
    EXPECT_EQ(std::vector<std::uint8_t>(file.begin() + 54 + 4, file.begin() + 54 + 8),
              (std::vector<std::uint8_t>{0, 0, 255, 0}));
}

TEST(BmpEncode, CorePictureIsWrittenWithACoreHeaderAndFullTable) {
    BmpBlueprint blueprint;
    blueprint.headerLength = 12;
    blueprint.width = 3;
    blueprint.height = 2;
    blueprint.bits = 4;
    blueprint.table.assign(16, MakeColor(1, 2, 3));
    blueprint.pixels = RandomBytes(8);
    const auto file = BuildBmp(blueprint);
    const Bitmap b = Decoded(file);
    EXPECT_TRUE(b.Fields().coreHeader);
    EXPECT_EQ(b.Format().palette.size(), 16u);
    EXPECT_EQ(EncodeBmp(b), file);
}

TEST(BmpEncode, EmptyPictureGivesNoBytesAndAZeroByteFile) {
    EXPECT_TRUE(EncodeBmp(Bitmap{}).empty());
    test::TempDir dir;
    WriteBytes(dir / "x.bmp", {1, 2, 3});
    SaveBitmapFile(Bitmap{}, dir / "x.bmp");
    EXPECT_EQ(std::filesystem::file_size(dir / "x.bmp"), 0u);
}

// ---- The round trip ----------------------------------------------------------------------

std::vector<Color> RandomTable(std::size_t entries) {
    std::mt19937 random(3);
    std::vector<Color> table(entries);
    for (Color& c : table) c = random() & 0xFF'FFFF;
    return table;
}

struct FormatCase {
    const char* name;
    PixelFormat format;
    RowOrder order;
    bool core = false;
    friend void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }
};

class RoundTrip : public testing::TestWithParam<FormatCase> {};

TEST_P(RoundTrip, SaveAndLoadKeepFormatFieldsAndEveryWrittenColor) {
    const FormatCase& c = GetParam();
    Bitmap b = NoisePicture(13, 7, c.format, c.order, 5);
    b.Fields().coreHeader = c.core;
    if (!c.core) {  // a core header has no resolution fields
        b.Fields().xPelsPerMeter = 3780;
        b.Fields().yPelsPerMeter = 2835;
    }
    // Write a colour into every other pixel; remember what each pixel shows.
    std::vector<Color> shown;
    std::mt19937 random(11);
    for (std::int32_t y = 0; y < b.Height(); ++y) {
        for (std::int32_t x = 0; x < b.Width(); ++x) {
            if ((x + y) % 2 == 0) {
                const Color color = random() & 0xFF'FFFF;
                b.SetPixel(x, y, color);
                if (b.HoldsExactRgb()) {
                    ASSERT_EQ(b.Pixel(x, y), color);
                }
            }
            shown.push_back(b.Pixel(x, y));
        }
    }
    test::TempDir dir;
    SaveBitmapFile(b, dir / "out.bmp");
    EXPECT_EQ(FileBytes(dir / "out.bmp"), EncodeBmp(b));
    std::vector<std::uint8_t> parts = EncodeBmpHeaders(b);
    parts.insert(parts.end(), b.PixelBytes().begin(), b.PixelBytes().end());
    EXPECT_EQ(parts, EncodeBmp(b));
    Bitmap loaded;
    LoadBitmapFile(dir / "out.bmp", loaded);
    Bitmap expected = b;
    if (!b.Format().palette.empty() && !c.core) {
        expected.Fields().colorsUsed = static_cast<std::uint32_t>(b.Format().palette.size());
    }
    EXPECT_TRUE(SamePicture(loaded, expected));
    std::size_t i = 0;
    for (std::int32_t y = 0; y < loaded.Height(); ++y) {
        for (std::int32_t x = 0; x < loaded.Width(); ++x) ASSERT_EQ(loaded.Pixel(x, y), shown[i++]);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, RoundTrip,
    testing::Values(
        FormatCase{"rgb24", PixelFormat::Rgb24(), RowOrder::BottomUp},
        FormatCase{"rgb24_top_down", PixelFormat::Rgb24(), RowOrder::TopDown},
        FormatCase{"rgb32", PixelFormat::Rgb32(), RowOrder::BottomUp},
        FormatCase{"xbgr32_top_down", PixelFormat::BitFields(32, 0xFF00'0000, 0xFF'0000, 0xFF00),
                   RowOrder::TopDown},
        FormatCase{"rgb32_10_10_10", PixelFormat::BitFields(32, 0x3FF0'0000, 0xFFC00, 0x3FF),
                   RowOrder::BottomUp},
        FormatCase{"rgb16", PixelFormat::Rgb16(), RowOrder::BottomUp},
        FormatCase{"rgb16_565", PixelFormat::BitFields(16, 0xF800, 0x7E0, 0x1F), RowOrder::TopDown},
        FormatCase{"pal1", PixelFormat::Indexed(1, {0, 0xFFFFFF}), RowOrder::BottomUp},
        FormatCase{"pal4", PixelFormat::Indexed(4, kTable), RowOrder::BottomUp},
        FormatCase{"pal8", PixelFormat::Indexed(8, kTable), RowOrder::TopDown},
        FormatCase{"pal8_core", PixelFormat::Indexed(8, RandomTable(256)), RowOrder::BottomUp,
                   true},
        FormatCase{"rgb24_core", PixelFormat::Rgb24(), RowOrder::BottomUp, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BmpRoundTrip, LongHeaderIsSavedAsFortyBytesWithItsMasks) {
    BmpBlueprint blueprint;
    blueprint.headerLength = 124;
    blueprint.width = 5;
    blueprint.height = -3;
    blueprint.bits = 32;
    blueprint.compression = 3;
    blueprint.xPelsPerMeter = 99;
    blueprint.yPelsPerMeter = 98;
    blueprint.masks = {0xFF00'0000, 0xFF'0000, 0xFF00, 0xFF};  // red, green, blue, alpha
    blueprint.pixels = RandomBytes(60);
    const Bitmap b = Decoded(BuildBmp(blueprint));
    EXPECT_EQ(b.Format(), PixelFormat::BitFields(32, 0xFF00'0000, 0xFF'0000, 0xFF00));
    const auto saved = EncodeBmp(b);
    EXPECT_EQ(Get32(saved, 14), 40u);
    EXPECT_EQ(Get32(saved, 22), 0u - 3u);
    EXPECT_EQ(Get32(saved, 54), 0xFF00'0000u);
    EXPECT_TRUE(SamePicture(Decoded(saved), b));
}

TEST(BmpRoundTrip, EightBitPictureKeepsItsTableAfterWrites) {
    Bitmap b = NoisePicture(9, 4, PixelFormat::Indexed(8, kTable));
    b.SetPixel(3, 2, MakeColor(250, 10, 10));
    const Bitmap loaded = Decoded(EncodeBmp(b));
    EXPECT_EQ(loaded.Format().palette, kTable);
    EXPECT_EQ(loaded.Pixel(3, 2), MakeColor(255, 0, 0));
}

// ---- What a file's fields mean -------------------------------------------------------------

TEST(BmpDecode, ZeroByteFileGivesAnEmptyPicture) {
    Bitmap b = NoisePicture(3, 3);
    EXPECT_EQ(DecodeBmp({}, b), BmpError::None);
    EXPECT_TRUE(b.Empty());
    EXPECT_EQ(b.Width(), 0);
    EXPECT_EQ(b.Height(), 0);
}

TEST(BmpDecode, HeadersOfAnyLengthAreReadWhole) {
    for (const std::uint32_t length : {16u, 40u, 52u, 56u, 64u, 66u, 108u, 124u, 1000u}) {
        BmpBlueprint blueprint;
        blueprint.headerLength = length;
        blueprint.width = 3;
        blueprint.height = 2;
        blueprint.bits = 8;
        blueprint.colorsUsed = 5;
        blueprint.table = kTable;
        blueprint.pixels = {0, 1, 2, 0, 3, 4, 0, 0};
        if (length < 36) blueprint.table.resize(256, 0);  // no colours-used field: a full table
        const Bitmap b = Decoded(BuildBmp(blueprint));
        EXPECT_EQ(b.Pixel(1, 0), kTable[4]) << length;
        EXPECT_EQ(b.Pixel(2, 1), kTable[2]) << length;
    }
}

TEST(BmpDecode, TableOfAHighColorFileIsSkipped) {
    BmpBlueprint blueprint;
    blueprint.width = 1;
    blueprint.height = 1;
    blueprint.colorsUsed = 3;
    blueprint.table = {1, 2, 3};
    blueprint.pixels = {10, 20, 30, 0};
    const Bitmap b = Decoded(BuildBmp(blueprint));
    EXPECT_EQ(b.Pixel(0, 0), MakeColor(30, 20, 10));
    EXPECT_TRUE(b.Format().palette.empty());
}

TEST(BmpDecode, TableBeyondTwoToTheBitsIsNotKept) {
    // A 1-bit picture with 5 entries: only indices 0 and 1 exist, so a write never picks 2-4.
    BmpBlueprint blueprint;
    blueprint.width = 8;
    blueprint.height = 1;
    blueprint.bits = 1;
    blueprint.colorsUsed = 5;
    blueprint.table = {MakeColor(0, 0, 0), MakeColor(10, 10, 10), MakeColor(0, 0, 255),
                       MakeColor(0, 255, 0), MakeColor(255, 0, 0)};
    blueprint.pixels = {0x0F, 0, 0, 0};
    Bitmap b = Decoded(BuildBmp(blueprint));
    EXPECT_EQ(b.Format().palette.size(), 2u);
    b.SetPixel(0, 0, MakeColor(255, 0, 0));
    EXPECT_EQ(b.Row(0)[0], 0x8F);
}

TEST(BmpDecode, FileCutInsideThePixelsLoadsWithTheRestBlack) {
    BmpBlueprint blueprint;
    blueprint.width = 4;
    blueprint.height = 3;
    blueprint.pixels = RandomBytes(36);
    const auto whole = BuildBmp(blueprint);
    for (const std::size_t missing : {1u, 12u, 35u, 36u}) {
        const std::vector<std::uint8_t> cut(whole.begin(),
                                            whole.end() - static_cast<long>(missing));
        const Bitmap b = Decoded(cut);
        const auto p = b.PixelBytes();
        ASSERT_EQ(p.size(), 36u);
        EXPECT_TRUE(
            std::equal(p.begin(), p.end() - static_cast<long>(missing), blueprint.pixels.begin()));
        EXPECT_TRUE(std::all_of(p.end() - static_cast<long>(missing), p.end(),
                                [](std::uint8_t v) { return v == 0; }));
    }
}

// ---- Repaired faults -----------------------------------------------------------------------

TEST(BmpRepairs, PixelsStartAtAnOffsetPastTheTable) {
    BmpBlueprint plain;
    plain.width = 3;
    plain.height = 2;
    plain.bits = 8;
    plain.colorsUsed = 5;
    plain.table = kTable;
    plain.pixels = {0, 1, 2, 0, 3, 4, 0, 0};
    const Bitmap expected = Decoded(BuildBmp(plain));

    BmpBlueprint gap = plain;
    gap.gap = 100;  // editors may leave unused bytes before the pixels
    EXPECT_TRUE(SameColors(Decoded(BuildBmp(gap)), expected));

    // An offset back into the table, or past the end of the file, is not used.
    for (const std::uint32_t offset : {0u, 54u, 60u, 74u, 83u, 0xFFFF'FFFFu}) {
        BmpBlueprint bad = plain;
        bad.pixelOffset = offset;
        EXPECT_TRUE(SameColors(Decoded(BuildBmp(bad)), expected)) << offset;
    }

    // An offset equal to the file's length is honoured like any other: it points past every
    // pixel byte, so every pixel is missing (index 0, black), in the whole decoder and the
    // band reader alike, not read from right after the table.
    BmpBlueprint atEnd = plain;
    atEnd.pixelOffset = 82;
    const auto file = BuildBmp(atEnd);
    ASSERT_EQ(file.size(), 82u);
    const Bitmap b = Decoded(file);
    BmpRowReader reader{std::span<const std::uint8_t>(file)};
    Bitmap band = reader.MakeBand(2);
    reader.ReadRows(0, band);
    for (std::int32_t y = 0; y < 2; ++y) {
        for (std::int32_t x = 0; x < 3; ++x) {
            EXPECT_EQ(b.Pixel(x, y), 0u) << x << "," << y;
            EXPECT_EQ(band.Pixel(x, y), 0u) << x << "," << y;
        }
    }
}

TEST(BmpRepairs, PictureWithoutATableIsSavedWithoutColorCounts) {
    BmpBlueprint blueprint;
    blueprint.width = 2;
    blueprint.height = 2;
    blueprint.colorsUsed = 256;
    blueprint.importantColors = 256;
    blueprint.table.assign(256, MakeColor(1, 1, 1));
    blueprint.pixels = RandomBytes(16);
    const Bitmap b = Decoded(BuildBmp(blueprint));
    const auto saved = EncodeBmp(b);
    EXPECT_EQ(Get32(saved, 46), 0u);
    EXPECT_EQ(Get32(saved, 50), 0u);
    EXPECT_TRUE(SameColors(Decoded(saved), b));
}

TEST(BmpRepairs, RowsAreReadWhateverTheImageSizeFieldSays) {
    BmpBlueprint blueprint;
    blueprint.width = 4;
    blueprint.height = 3;
    blueprint.imageSize = 1;
    blueprint.pixels = RandomBytes(36);
    const Bitmap b = Decoded(BuildBmp(blueprint));
    EXPECT_TRUE(std::equal(b.PixelBytes().begin(), b.PixelBytes().end(), blueprint.pixels.begin()));
}

// ---- Run-length files ----------------------------------------------------------------------

BmpBlueprint RleSpec(std::uint32_t compression, std::vector<std::uint8_t> stream) {
    BmpBlueprint blueprint;
    blueprint.width = 6;
    blueprint.height = 3;
    blueprint.bits = static_cast<std::uint16_t>(compression == 1 ? 8 : 4);
    blueprint.compression = compression;
    blueprint.colorsUsed = 5;
    blueprint.table = kTable;
    blueprint.pixels = std::move(stream);
    return blueprint;
}

// The colours of a 6 x 3 picture, top row first, as table indices; -1 for black (none).
void ExpectIndices(const Bitmap& b, const std::vector<std::vector<int>>& rows) {
    for (std::int32_t y = 0; y < 3; ++y) {
        for (std::int32_t x = 0; x < 6; ++x) {
            const int index = rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)];
            EXPECT_EQ(b.Pixel(x, y), index < 0 ? 0 : kTable[static_cast<std::size_t>(index)])
                << "pixel (" << x << ", " << y << ")";
        }
    }
}

TEST(BmpRle, Rle8RunsAbsoluteRunsDeltasAndEndsAreDecoded) {
    const std::vector<std::uint8_t> stream = {
        3, 1, 0, 3, 2, 3, 4, 0,  // bottom row: run of three 1s, absolute 2 3 4 (padded)
        0, 0,                    // end of line
        0, 2, 1, 0,              // delta one right
        2, 4, 0, 0,              // run of two 4s, end of line
        6, 2, 0, 1,              // top row: six 2s, end of bitmap
        9, 9};                   // never read
    const Bitmap b = Decoded(BuildBmp(RleSpec(1, stream)));
    EXPECT_EQ(b.Format(), PixelFormat::Rgb32());
    ExpectIndices(b, {{2, 2, 2, 2, 2, 2}, {-1, 4, 4, -1, -1, -1}, {1, 1, 1, 2, 3, 4}});
}

TEST(BmpRle, Rle4RunsAlternateTheirTwoNibbles) {
    const std::vector<std::uint8_t> stream = {
        5, 0x12, 0,    0,              // bottom row: 1 2 1 2 1
        0, 5,    0x34, 0x01, 0x20, 0,  // absolute 3 4 0 1 2, padded to a 16-bit boundary
        0, 0,    6,    0x44, 0,    1};
    const Bitmap b = Decoded(BuildBmp(RleSpec(2, stream)));
    ExpectIndices(b, {{4, 4, 4, 4, 4, 4}, {3, 4, 0, 1, 2, -1}, {1, 2, 1, 2, 1, -1}});
}

TEST(BmpRle, RunsAndDeltasThatLeaveThePictureAreClipped) {
    struct Case {
        const char* name;  // the defect the stream once provoked in other readers
        std::vector<std::uint8_t> stream;
        std::vector<std::vector<int>> rows;
    };
    const Case cases[] = {
        {"rle_run_past_row",
         {255, 1, 0, 0, 2, 2},
         {{-1, -1, -1, -1, -1, -1}, {2, 2, -1, -1, -1, -1}, {1, 1, 1, 1, 1, 1}}},
        {"rle_absolute_past_row",
         {4, 3, 0, 8, 1, 2, 3, 4, 1, 2, 3, 4, 0, 0, 3, 4},
         {{-1, -1, -1, -1, -1, -1}, {4, 4, 4, -1, -1, -1}, {3, 3, 3, 3, 1, 2}}},
        {"rle_delta_past_row",
         {0, 2, 200, 0, 2, 1, 0, 0, 1, 3},
         {{-1, -1, -1, -1, -1, -1}, {3, -1, -1, -1, -1, -1}, {-1, -1, -1, -1, -1, -1}}},
        {"rle_delta_past_picture",
         {1, 1, 0, 2, 0, 200, 5, 4},
         {{-1, -1, -1, -1, -1, -1}, {-1, -1, -1, -1, -1, -1}, {1, -1, -1, -1, -1, -1}}},
        {"rle_lines_past_picture",
         {0, 0, 0, 0, 0, 0, 0, 0, 6, 4, 0, 0, 6, 4},
         {{-1, -1, -1, -1, -1, -1}, {-1, -1, -1, -1, -1, -1}, {-1, -1, -1, -1, -1, -1}}},
        {"rle_no_end_of_bitmap",
         {2, 1},
         {{-1, -1, -1, -1, -1, -1}, {-1, -1, -1, -1, -1, -1}, {1, 1, -1, -1, -1, -1}}},
        {"rle_absolute_past_stream_end",
         {0, 200, 1, 2},
         {{-1, -1, -1, -1, -1, -1}, {-1, -1, -1, -1, -1, -1}, {1, 2, -1, -1, -1, -1}}},
        {"rle_delta_cut_short",
         {1, 4, 0, 2, 1},
         {{-1, -1, -1, -1, -1, -1}, {-1, -1, -1, -1, -1, -1}, {4, -1, -1, -1, -1, -1}}},
        {"rle_index_beyond_table",
         {2, 250, 1, 3},
         {{-1, -1, -1, -1, -1, -1}, {-1, -1, -1, -1, -1, -1}, {-1, -1, 3, -1, -1, -1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = BuildBmp(RleSpec(1, c.stream));
        const Bitmap b = Decoded(file);
        ExpectIndices(b, c.rows);
        EXPECT_EQ(EncodeBmp(b), file);
    }
}

TEST(BmpRle, ImageSizeFieldBoundsTheStream) {
    const std::vector<std::uint8_t> stream = {2, 1, 2, 2, 0, 1};
    BmpBlueprint bounded = RleSpec(1, stream);
    bounded.imageSize = 2;
    ExpectIndices(Decoded(BuildBmp(bounded)),
                  {{-1, -1, -1, -1, -1, -1}, {-1, -1, -1, -1, -1, -1}, {1, 1, -1, -1, -1, -1}});
    BmpBlueprint toTheEnd = RleSpec(1, stream);
    toTheEnd.imageSize = 0;
    ExpectIndices(Decoded(BuildBmp(toTheEnd)),
                  {{-1, -1, -1, -1, -1, -1}, {-1, -1, -1, -1, -1, -1}, {1, 1, 2, 2, -1, -1}});
}

TEST(BmpRle, TopDownFileIsDecodedInItsOwnRowOrder) {
    BmpBlueprint blueprint = RleSpec(1, {6, 1, 0, 0, 6, 2, 0, 1});
    blueprint.height = -3;
    const Bitmap b = Decoded(BuildBmp(blueprint));
    EXPECT_EQ(b.Order(), RowOrder::TopDown);
    ExpectIndices(b, {{1, 1, 1, 1, 1, 1}, {2, 2, 2, 2, 2, 2}, {-1, -1, -1, -1, -1, -1}});
}

TEST(BmpRle, UnchangedPictureSavesItsFileAndChangedOneItsPixels) {
    const auto file = BuildBmp(RleSpec(1, {6, 1, 0, 0, 6, 2, 0, 0, 6, 3, 0, 1}));
    Bitmap b = Decoded(file);
    test::TempDir dir;
    SaveBitmapFile(b, dir / "same.bmp");
    EXPECT_EQ(FileBytes(dir / "same.bmp"), file);
    EXPECT_TRUE(EncodeBmpHeaders(b).empty());  // the file's own bytes, no headers of ours

    b.SetPixel(0, 0, MakeColor(7, 8, 9));
    SaveBitmapFile(b, dir / "changed.bmp");
    const auto saved = FileBytes(dir / "changed.bmp");
    EXPECT_EQ(Get32(saved, 30), 0u);  // 32-bit pixels, no compression
    Bitmap loaded;
    LoadBitmapFile(dir / "changed.bmp", loaded);
    EXPECT_EQ(loaded.Format().bitsPerPixel, 32);
    EXPECT_EQ(loaded.Pixel(0, 0), MakeColor(7, 8, 9));
    EXPECT_TRUE(SameColors(loaded, b));
}

// ---- Hostile and broken files --------------------------------------------------------------

struct Hostile {
    const char* name;  // the defect
    std::vector<std::uint8_t> file;
    BmpError error;
};

BmpBlueprint With(auto change) {
    BmpBlueprint blueprint;
    blueprint.width = 4;
    blueprint.height = 2;
    blueprint.pixels = RandomBytes(24);
    change(blueprint);
    return blueprint;
}

std::vector<std::uint8_t> Cut(std::vector<std::uint8_t> file, std::size_t size) {
    file.resize(size);
    return file;
}

std::vector<Hostile> HostileFiles() {
    const auto good = BuildBmp(With([](BmpBlueprint&) {}));
    auto notBm = good;
    notBm[0] = 'b';
    auto headerLength = [&](std::uint32_t length) {
        auto f = good;
        for (int i = 0; i < 4; ++i)
            f[14 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(length >> (8 * i));
        return f;
    };
    return {
        {"one_byte_file", Cut(good, 1), BmpError::Truncated},
        {"file_header_cut", Cut(good, 13), BmpError::Truncated},
        {"not_bm", notBm, BmpError::NotBmp},
        // Shorter than a file header, but plainly no BMP file: not taken for a cut-short one.
        {"short_text", {'h', 'i', '\n'}, BmpError::NotBmp},
        {"one_byte_not_b", {'P'}, BmpError::NotBmp},
        {"no_info_header", Cut(good, 14), BmpError::Truncated},
        {"info_header_cut", Cut(good, 40), BmpError::Truncated},
        {"header_length_0", headerLength(0), BmpError::BadHeaderLength},
        {"header_length_13", headerLength(13), BmpError::BadHeaderLength},
        {"header_length_past_eof", headerLength(0xFFFF'FFFF), BmpError::Truncated},
        {"planes_0", BuildBmp(With([](BmpBlueprint& s) { s.planes = 0; })), BmpError::BadPlanes},
        {"bits_0", BuildBmp(With([](BmpBlueprint& s) { s.bits = 0; })), BmpError::UnsupportedBits},
        {"bits_2", BuildBmp(With([](BmpBlueprint& s) { s.bits = 2; })), BmpError::UnsupportedBits},
        {"bits_64", BuildBmp(With([](BmpBlueprint& s) { s.bits = 64; })),
         BmpError::UnsupportedBits},
        {"bits_30000", BuildBmp(With([](BmpBlueprint& s) { s.bits = 30000; })),
         BmpError::UnsupportedBits},
        {"width_zero", BuildBmp(With([](BmpBlueprint& s) { s.width = 0; })),
         BmpError::BadDimensions},
        {"width_negative", BuildBmp(With([](BmpBlueprint& s) { s.width = -4; })),
         BmpError::BadDimensions},
        {"height_zero", BuildBmp(With([](BmpBlueprint& s) { s.height = 0; })),
         BmpError::BadDimensions},
        {"height_int_min", BuildBmp(With([](BmpBlueprint& s) { s.height = INT32_MIN; })),
         BmpError::BadDimensions},
        {"core_width_zero",
         BuildBmp(With([](BmpBlueprint& s) { s.headerLength = 12, s.width = 0; })),
         BmpError::BadDimensions},
        {"rle8_on_4_bits", BuildBmp(With([](BmpBlueprint& s) { s.bits = 4, s.compression = 1; })),
         BmpError::UnsupportedCompression},
        {"rle4_on_8_bits", BuildBmp(With([](BmpBlueprint& s) { s.bits = 8, s.compression = 2; })),
         BmpError::UnsupportedCompression},
        {"bit_fields_on_24_bits", BuildBmp(With([](BmpBlueprint& s) { s.compression = 3; })),
         BmpError::UnsupportedCompression},
        {"jpeg", BuildBmp(With([](BmpBlueprint& s) { s.compression = 4; })),
         BmpError::UnsupportedCompression},
        {"alpha_bit_fields", BuildBmp(With([](BmpBlueprint& s) {
             s.bits = 32, s.compression = 6, s.masks = {1, 2, 3, 4};
         })),
         BmpError::UnsupportedCompression},
        {"masks_cut_short",
         Cut(BuildBmp(With([](BmpBlueprint& s) {
                 s.bits = 32, s.compression = 3, s.masks = {1, 2, 3}, s.pixels.clear();
             })),
             60),
         BmpError::Truncated},
        {"masks_missing_from_short_header", BuildBmp(With([](BmpBlueprint& s) {
             s.headerLength = 44, s.bits = 16, s.compression = 3;
         })),
         BmpError::MissingMasks},
        {"table_past_eof",
         BuildBmp(With([](BmpBlueprint& s) { s.bits = 8, s.colorsUsed = 305'402'420; })),
         BmpError::Truncated},
        {"table_count_max",
         BuildBmp(With([](BmpBlueprint& s) { s.bits = 24, s.colorsUsed = 0xFFFF'FFFF; })),
         BmpError::Truncated},
        {"core_table_cut",
         Cut(BuildBmp(With(
                 [](BmpBlueprint& s) { s.headerLength = 12, s.bits = 8, s.table.assign(256, 0); })),
             26 + 3 * 255),
         BmpError::Truncated},
        {"pixels_past_int32",
         BuildBmp(With([](BmpBlueprint& s) { s.width = 65536, s.height = 65536; })),
         BmpError::TooLarge},
        {"rows_past_2_gib",
         BuildBmp(With([](BmpBlueprint& s) { s.width = 20'000, s.height = 30'000, s.bits = 32; })),
         BmpError::TooLarge},
        {"rle_rows_past_2_gib", BuildBmp(With([](BmpBlueprint& s) {
             s.width = 20'000, s.height = -30'000, s.bits = 8, s.compression = 1;
             s.colorsUsed = 1, s.table = {0};
         })),
         BmpError::TooLarge},
        {"really_big",
         BuildBmp(With([](BmpBlueprint& s) { s.width = INT32_MAX, s.height = INT32_MAX; })),
         BmpError::TooLarge},
    };
}

TEST(BmpHostile, BrokenFilesFailWithTheirCauseAndLeaveThePicture) {
    const Bitmap before = NoisePicture(3, 2);
    for (const Hostile& h : HostileFiles()) {
        Bitmap b = before;
        EXPECT_EQ(DecodeBmp(h.file, b), h.error) << h.name;
        EXPECT_TRUE(SamePicture(b, before)) << h.name;
        EXPECT_EQ(IsMalformed(h.error), h.error < BmpError::TooLarge) << h.name;
    }
}

TEST(BmpHostile, UserSeesStreamReadErrorOnlyForCutHeaders) {
    EXPECT_STREQ(BmpErrorText(BmpError::Truncated), "Stream read error");
    for (const BmpError e : {BmpError::NotBmp, BmpError::BadPlanes, BmpError::BadHeaderLength,
                             BmpError::BadDimensions, BmpError::MissingMasks, BmpError::TooLarge,
                             BmpError::UnsupportedBits, BmpError::UnsupportedCompression}) {
        EXPECT_STREQ(BmpErrorText(e), "Bitmap image is not valid") << BmpErrorDetail(e);
    }
}

TEST(BmpHostile, LimitsArePassedByTheCaller) {
    const auto file = BuildBmp(With([](BmpBlueprint&) {}));  // 4 x 2 at 24 bits: 24 bytes
    Bitmap b;
    EXPECT_EQ(DecodeBmp(file, b, {.maxPixels = 7, .maxPixelBytes = Bitmap::kMaxPixelBytes}),
              BmpError::TooLarge);
    EXPECT_EQ(DecodeBmp(file, b, {.maxPixels = 8, .maxPixelBytes = 23}), BmpError::TooLarge);
    EXPECT_EQ(DecodeBmp(file, b, {.maxPixels = 8, .maxPixelBytes = 24}), BmpError::None);
}

TEST(BmpHostile, OddButHarmlessFieldsLoad) {
    // Pixel offset far past the file, image size far past the file, masks with no blue.
    const Bitmap b = Decoded(BuildBmp(With([](BmpBlueprint& s) {
        s.pixelOffset = 0xFFFF'FFF0;
        s.imageSize = 0xFFFF'FFFF;
    })));
    EXPECT_EQ(b.Width(), 4);
    const Bitmap noBlue = Decoded(BuildBmp(With([](BmpBlueprint& s) {
        s.bits = 16, s.compression = 3, s.masks = {0xFF00, 0xFF, 0}, s.pixels.resize(16);
    })));
    EXPECT_EQ(noBlue.Format().blueMask, 0u);
}

// ---- Files on disk -------------------------------------------------------------------------

TEST(BmpFile, LoadErrorsNameTheCauseAndLeaveThePicture) {
    test::TempDir dir;
    const Bitmap before = NoisePicture(3, 2);
    Bitmap b = before;
    EXPECT_EQ(LoadError(dir / "missing.bmp", b),
              "Cannot open file " + (dir / "missing.bmp").string());
    EXPECT_EQ(LoadError(dir.Path(), b), "Cannot open file " + dir.Path().string());
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);  // must not wait for a writer
    EXPECT_EQ(LoadError(dir / "fifo", b), "Cannot open file " + (dir / "fifo").string());
    WriteBytes(dir / "cut.bmp", {'B', 'M', 0, 0});
    EXPECT_EQ(LoadError(dir / "cut.bmp", b), "Stream read error");
    WriteBytes(dir / "text.bmp", std::vector<std::uint8_t>(100, 'x'));
    EXPECT_EQ(LoadError(dir / "text.bmp", b), "Bitmap image is not valid");
    EXPECT_TRUE(SamePicture(b, before));
    WriteBytes(dir / "empty.bmp", {});
    EXPECT_EQ(LoadError(dir / "empty.bmp", b), "");
    EXPECT_TRUE(b.Empty());
}

TEST(BmpFile, FileLoadReadsWhatMemoryDecodeReads) {
    test::TempDir dir;
    const std::vector<std::vector<std::uint8_t>> files = {
        BuildBmp(With([](BmpBlueprint& s) { s.gap = 7, s.pixelOffset = 54 + 7; })),
        Cut(BuildBmp(With([](BmpBlueprint&) {})), 60),
        BuildBmp(RleSpec(2, {6, 0x12, 0, 0, 0, 1})),
    };
    for (const auto& file : files) {
        WriteBytes(dir / "f.bmp", file);
        Bitmap fromFile;
        LoadBitmapFile(dir / "f.bmp", fromFile);
        EXPECT_TRUE(SamePicture(fromFile, Decoded(file)));
    }
}

TEST(BmpRle, NoMoreOfTheFileIsReadThanTheStreamCanUse) {
    // A 6 x 3 run-length picture followed by 8 MiB that no run can reach (a run past the
    // end-of-bitmap code, then zeros).
    const std::vector<std::uint8_t> stream = {6, 1, 0, 0, 6, 2, 0, 0, 6, 3, 0, 1};
    std::vector<std::uint8_t> padded = BuildBmp(RleSpec(1, stream));
    const std::size_t picture = padded.size();
    padded.resize(picture + (std::size_t{8} << 20), 0);
    test::TempDir dir;
    WriteBytes(dir / "padded.bmp", padded);
    for (const bool fromFile : {false, true}) {
        SCOPED_TRACE(fromFile ? "file" : "memory");
        Bitmap b;
        if (fromFile) {
            LoadBitmapFile(dir / "padded.bmp", b);
        } else {
            b = Decoded(padded);
        }
        ExpectIndices(b, {{3, 3, 3, 3, 3, 3}, {2, 2, 2, 2, 2, 2}, {1, 1, 1, 1, 1, 1}});
        // The picture keeps the headers and what a stream of 6 x 3 pixels can use: at most
        // 4 bytes a pixel and 8 a row, far below the 8 MiB.
        const auto& held = b.Fields().rleFile;
        EXPECT_LE(held.size(), picture - stream.size() + 6 * 3 * 4 + 3 * 8 + 2);
        EXPECT_TRUE(std::equal(held.begin(), held.end(), padded.begin()));
        // Saved unchanged, it gives the file as far as it was read, which loads the same.
        EXPECT_TRUE(SameColors(Decoded(EncodeBmp(b)), b));
    }
}

TEST(BmpDecode, RowsOfOneAndFourBitPicturesArePaddedToFourBytes) {
    // 33 pixels of 1 bit take 5 bytes and are padded to 8; 9 pixels of 4 bits take 5 bytes and
    // are padded to 8 too. Each stored row differs, so a wrong row length shows in every row
    // but the first.
    struct Case {
        std::uint16_t bits;
        std::int32_t width;
        std::size_t rowBytes;
    };
    for (const Case& c : {Case{1, 33, 8}, Case{4, 9, 8}, Case{1, 31, 4}, Case{4, 8, 4}}) {
        SCOPED_TRACE(std::to_string(c.bits) + " bits, " + std::to_string(c.width) + " wide");
        BmpBlueprint blueprint;
        blueprint.bits = c.bits;
        blueprint.width = c.width;
        blueprint.height = 3;
        blueprint.table = kTable;
        blueprint.colorsUsed = c.bits == 1 ? 2 : 5;
        // Stored row r: pixel x has index (x + r) % colours; padding bytes are 0xFF, which
        // would read as index 1 (1-bit) or 15 (4-bit, beyond the table: black) if misplaced.
        const int colours = static_cast<int>(blueprint.colorsUsed);
        const int perByte = 8 / c.bits;
        for (int r = 0; r < 3; ++r) {
            std::vector<std::uint8_t> row(c.rowBytes, 0xFF);
            for (int x = 0; x < c.width; ++x) {
                const int index = (x + r) % colours;
                const int shift = 8 - c.bits * (x % perByte + 1);
                std::uint8_t& byte = row[static_cast<std::size_t>(x / perByte)];
                if (x % perByte == 0) byte = 0;
                byte = static_cast<std::uint8_t>(byte | index << shift);
            }
            blueprint.pixels.insert(blueprint.pixels.end(), row.begin(), row.end());
        }
        const auto file = BuildBmp(blueprint);
        const Bitmap b = Decoded(file);
        ASSERT_EQ(b.Stride(), c.rowBytes);
        BmpRowReader reader{std::span<const std::uint8_t>(file)};
        Bitmap band = reader.MakeBand(1);
        for (std::int32_t y = 0; y < 3; ++y) {
            reader.ReadRows(y, band);
            const int r = 2 - y;  // bottom-up: the top row is the last stored one
            for (std::int32_t x = 0; x < c.width; ++x) {
                const Color expected = kTable[static_cast<std::size_t>((x + r) % colours)];
                EXPECT_EQ(b.Pixel(x, y), expected) << x << "," << y;
                EXPECT_EQ(band.Pixel(x, 0), expected) << x << "," << y;
            }
        }
        const auto pixels = b.PixelBytes();
        EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), blueprint.pixels.begin(),
                               blueprint.pixels.end()));
    }
}

TEST(BmpFile, SaveErrorsLeaveNoFile) {
    test::TempDir dir;
    const Bitmap b = NoisePicture(40, 40);
    const auto target = dir / "no" / "such" / "folder.bmp";
    try {
        SaveBitmapFile(b, target);
        ADD_FAILURE() << "saved into a missing folder";
    } catch (const RuntimeError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot create file " + target.string());
    }

    // A write that falls short: the file size limit stops it after 1000 bytes.
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 1000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string error;
    try {
        SaveBitmapFile(b, dir / "big.bmp");
    } catch (const RuntimeError& e) {
        error = e.what();
    }
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(error, "Stream write error");
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path())) << "a half-written file was left";
}

}  // namespace
}  // namespace pixelhort
