/*
 * Reads small JPEG files into quantised coefficients, writes them back into the file they came
 * from (the carrier) and checks what survives. Most tests follow one path: read, perhaps change
 * some coefficients, write, read again and compare, with the picture decoder as a second witness
 * on the pixels. One group repeats this for each kind of carrier in a table; the others cover
 * marker order, data after the end marker, Huffman tables and refusals. A refused read has to
 * leave its result untouched, and a refused write its output empty.
 */
#include "image/jpeg_coefficients.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "image/codecs.h"
#include "tests/image/picture_files.h"
#include "tests/support/jpeg_carriers.h"

namespace pixelhort {
namespace {

std::filesystem::path CarrierDir() {
    return std::filesystem::path(test::DataDir()) / "jpeg";
}

// A failed read is reported with the file's name but does not stop the calling test, which goes on
// with whatever was read.
JpegCoefficients ReadCarrier(const std::string& name) {
    JpegCoefficients jpeg;
    const DecodeStatus status = ReadJpegCoefficients(test::ReadBytes(CarrierDir() / name), jpeg);
    EXPECT_TRUE(status.Ok()) << name << ": " << status.detail;
    return jpeg;
}

// Lets the writer's exceptions through, so tests that expect a refusal call WriteJpegCoefficients
// themselves and can look at the output afterwards.
std::vector<std::uint8_t> Write(const JpegCoefficients& jpeg) {
    MemoryOutput out;
    WriteJpegCoefficients(jpeg, out);
    return std::move(out.Bytes());
}

Picture Decode(const std::vector<std::uint8_t>& file) {
    Picture picture;
    const DecodeStatus status = DecodePicture(file, picture);
    EXPECT_TRUE(status.Ok()) << status.detail;
    return picture;
}

// The component counts have to agree before the loop may index both sides. That ASSERT leaves only
// this function: the calling test runs on after a mismatch.
void ExpectSameCoefficients(const JpegCoefficients& a, const JpegCoefficients& b) {
    ASSERT_EQ(a.components.size(), b.components.size());
    for (std::size_t c = 0; c < a.components.size(); ++c) {
        EXPECT_EQ(a.components[c].quant, b.components[c].quant) << "component " << c;
        EXPECT_EQ(a.components[c].widthInBlocks, b.components[c].widthInBlocks);
        EXPECT_EQ(a.components[c].heightInBlocks, b.components[c].heightInBlocks);
        // Compared inside EXPECT_TRUE so that a mismatch names the component instead of printing
        // two long arrays.
        EXPECT_TRUE(a.components[c].coefficients == b.components[c].coefficients)
            << "component " << c;
    }
}

// The non-zero AC coefficients of a component, as offsets into its coefficients.
std::vector<std::size_t> NonZeroAc(const JpegComponent& component) {
    std::vector<std::size_t> at;
    // Blocks lie one after another, 64 coefficients each with the DC first, so offsets 0, 64, 128
    // and so on are DC values and are skipped.
    for (std::size_t i = 0; i < component.coefficients.size(); ++i)
        if (i % 64 != 0 && component.coefficients[i] != 0) at.push_back(i);
    return at;
}

// One test file and the layout its headers have to give. The size is not part of it: the layout
// test expects 125 x 93 pixels of each file.
struct Carrier {
    const char* file;
    bool progressive;
    bool arithmetic;
    // 0 stands for a file without restart intervals.
    unsigned restartInterval;  // in MCUs
    int components;
    int lumaSampling;  // h = v of the first component
};

// googletest finds this by argument lookup, so it has to stay in Carrier's namespace; a failing
// case then shows its file name instead of the struct's raw bytes.
void PrintTo(const Carrier& c, std::ostream* os) {
    *os << c.file;
}

class JpegCarrier : public testing::TestWithParam<Carrier> {};

TEST_P(JpegCarrier, ReadsItsLayout) {
    const Carrier& want = GetParam();
    const JpegCoefficients jpeg = ReadCarrier(want.file);
    EXPECT_EQ(jpeg.width, 125);
    EXPECT_EQ(jpeg.height, 93);
    EXPECT_EQ(jpeg.progressive, want.progressive);
    EXPECT_EQ(jpeg.arithmetic, want.arithmetic);
    EXPECT_EQ(jpeg.restartInterval, want.restartInterval);
    ASSERT_EQ(jpeg.components.size(), static_cast<std::size_t>(want.components));
    const JpegComponent& luma = jpeg.components[0];
    EXPECT_EQ(luma.hSampling, want.lumaSampling);
    EXPECT_EQ(luma.vSampling, want.lumaSampling);
    // 125 x 93 pixels: 16 x 12 luma blocks; chroma halved and rounded up when subsampled.
    EXPECT_EQ(luma.widthInBlocks, 16);
    EXPECT_EQ(luma.heightInBlocks, 12);
    for (std::size_t c = 1; c < jpeg.components.size(); ++c) {
        // Halved, 125 x 93 pixels become 63 x 47 samples, which take 8 x 6 blocks; without
        // subsampling chroma has as many blocks as luma. The grey file has no chroma and skips the
        // loop.
        EXPECT_EQ(jpeg.components[c].widthInBlocks, want.lumaSampling == 2 ? 8 : 16);
        EXPECT_EQ(jpeg.components[c].heightInBlocks, want.lumaSampling == 2 ? 6 : 12);
    }
    EXPECT_EQ(luma.coefficients.size(), std::size_t{16 * 12 * 64});
    // cjpeg -quality 85 scales the standard tables to 30 %: 11 -> 3 at (1, 0) for luma,
    // 18 -> 5 for chroma; 24 -> 7 at (0, 2) for luma.
    EXPECT_EQ(luma.quant[1], 3);
    // Index 16 starts the third row, where the standard table has 14: 14 x 0.3 = 4.2, rounded to
    // 4. This also pins the order of the table: in zigzag order index 16 would be 26 scaled to 8.
    EXPECT_EQ(luma.quant[16], 4);
    if (jpeg.components.size() == 3) {
        EXPECT_EQ(jpeg.components[1].quant[1], 5);
        EXPECT_EQ(jpeg.components[2].quant[1], 5);
    }
    // Guards against a reader that gets the layout right but leaves the coefficients at zero; the
    // tests that change coefficients also need non-zero ones to work on.
    EXPECT_GT(NonZeroAc(luma).size(), 1000u);
}

TEST_P(JpegCarrier, RewrittenUnchangedDecodesToTheSamePixels) {
    const Carrier& want = GetParam();
    const std::vector<std::uint8_t> file = test::ReadBytes(CarrierDir() / want.file);
    JpegCoefficients jpeg;
    ASSERT_TRUE(ReadJpegCoefficients(file, jpeg).Ok());
    const std::vector<std::uint8_t> again = Write(jpeg);

    EXPECT_TRUE(test::SamePixels(Decode(file), Decode(again)));
    // Equal pixels alone would not show a change of coding mode, restart interval, markers or
    // component ids, so the new file is also read back and compared field by field.
    JpegCoefficients reread;
    ASSERT_TRUE(ReadJpegCoefficients(again, reread).Ok());
    ExpectSameCoefficients(jpeg, reread);
    EXPECT_EQ(reread.progressive, jpeg.progressive);
    EXPECT_EQ(reread.arithmetic, jpeg.arithmetic);
    EXPECT_EQ(reread.restartInterval, jpeg.restartInterval);
    EXPECT_EQ(reread.markers, jpeg.markers);
    for (std::size_t c = 0; c < jpeg.components.size(); ++c) {
        EXPECT_EQ(reread.components[c].id, jpeg.components[c].id);
        EXPECT_EQ(reread.components[c].hSampling, jpeg.components[c].hSampling);
        EXPECT_EQ(reread.components[c].vSampling, jpeg.components[c].vSampling);
    }
    // Huffman tables are the carrier's or optimised: the file does not grow noticeably.
    EXPECT_LE(again.size(), file.size() + file.size() / 100)
        << again.size() << " from " << file.size();
}

TEST_P(JpegCarrier, ChangedCoefficientsReadBackAsWritten) {
    JpegCoefficients jpeg = ReadCarrier(GetParam().file);
    // The loop below changes jpeg in place; this copy keeps the markers and the carrier's bytes
    // for the comparisons at the end.
    const JpegCoefficients original = jpeg;
    // Every seventh non-zero AC coefficient of every component one step further from zero,
    // every eleventh one step closer where that keeps it non-zero.
    for (JpegComponent& component : jpeg.components) {
        // Collected before anything changes. The steps below keep each value non-zero and of the
        // same sign, so the offsets stay valid throughout.
        const std::vector<std::size_t> at = NonZeroAc(component);
        for (std::size_t i = 0; i < at.size(); ++i) {
            std::int16_t& v = component.coefficients[at[i]];
            // Position 0 turns 3 into 4 and -3 into -4; position 11 turns 3 into 2 and leaves 1
            // and -1 alone, since they would become 0. Position 77 fits both rules and takes the
            // first.
            if (i % 7 == 0)
                v = static_cast<std::int16_t>(v > 0 ? v + 1 : v - 1);
            else if (i % 11 == 0 && std::abs(v) > 1)
                v = static_cast<std::int16_t>(v > 0 ? v - 1 : v + 1);
        }
    }
    const std::vector<std::uint8_t> again = Write(jpeg);
    JpegCoefficients reread;
    ASSERT_TRUE(ReadJpegCoefficients(again, reread).Ok());
    ExpectSameCoefficients(jpeg, reread);
    EXPECT_EQ(reread.markers, original.markers);
    // The pixels have to differ, or the writer could have passed the carrier's own data through
    // without the changes.
    EXPECT_FALSE(test::SamePixels(Decode(original.carrier), Decode(again)));
}

// The fields are file, progressive, arithmetic, restart interval, components, luma sampling. An
// interval of 16 MCUs is one row of the 4:4:4 file (125 / 8 rounded up) but two rows of a 4:2:0
// file, whose MCUs are 16 pixels wide.
INSTANTIATE_TEST_SUITE_P(
    Kinds, JpegCarrier,
    testing::Values(Carrier{"baseline_420.jpg", false, false, 0, 3, 2},
                    Carrier{"baseline_444_restart.jpg", false, false, 16, 3, 1},
                    Carrier{"baseline_420_optimized_restart.jpg", false, false, 2, 3, 2},
                    Carrier{"progressive_420_restart.jpg", true, false, 16, 3, 2},
                    Carrier{"progressive_444.jpg", true, false, 0, 3, 1},
                    Carrier{"arithmetic_420.jpg", false, true, 0, 3, 2},
                    Carrier{"grey.jpg", false, false, 0, 1, 1},
                    Carrier{"markers.jpg", false, false, 0, 3, 2}));

// The JFIF marker comes third here, behind EXIF and the profile. libjpeg by itself would write
// JFIF first, so this fails if the writer leaves the order to the library.
TEST(JpegCoefficients, KeepsExifIccAndCommentInTheirOrder) {
    const JpegCoefficients jpeg = ReadCarrier("markers.jpg");
    const std::vector<std::uint8_t> again = Write(jpeg);
    JpegCoefficients reread;
    ASSERT_TRUE(ReadJpegCoefficients(again, reread).Ok());
    ASSERT_EQ(reread.markers.size(), 4u);
    EXPECT_EQ(reread.markers[0].code, 0xE1);  // EXIF first, as cameras write it
    EXPECT_EQ(std::string(reread.markers[0].data.begin(), reread.markers[0].data.begin() + 4),
              "Exif");
    EXPECT_EQ(reread.markers[1].code, 0xE2);
    EXPECT_EQ(reread.markers[2].code, 0xE0);  // JFIF
    EXPECT_EQ(reread.markers[3].code, 0xFE);
    EXPECT_EQ(std::string(reread.markers[3].data.begin(), reread.markers[3].data.end()),
              "pixelhort test carrier markers_plain.jpg");
    // EXIF right after the start marker.
    ASSERT_GT(again.size(), 6u);
    EXPECT_EQ(again[2], 0xFF);
    EXPECT_EQ(again[3], 0xE1);
    // The profile reaches the picture decoder.
    EXPECT_EQ(Decode(again).info.iccProfile.size(), 132u);
}

// Field `index` (4 bytes) of MP entry `entry` in a file made by WithMpf and written again.
std::uint32_t MpEntryField(const std::vector<std::uint8_t>& file, std::size_t header,
                           std::size_t entry, std::size_t index, bool bigEndian) {
    // Entries are 16 bytes each and start 50 bytes after the header; field 1 is used below as a
    // picture's size, field 2 as its offset. With the header at 10, field 2 of entry 1 is at 10 +
    // 50 + 16 + 8 = 84. A position past the end throws from at() instead of reading beyond the
    // file.
    const std::size_t at = header + 50 + 16 * entry + 4 * index;
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value |= std::uint32_t{file.at(at + i)} << (8 * (bigEndian ? 3 - i : i));
    return value;
}

TEST(JpegCoefficients, KeepsWhatFollowsTheEndMarkerAndItsIndex) {
    // Phones append a video, a gain map or a second picture after the end marker; a
    // Multi-Picture marker tells where (from its own position) and how long the first is.
    const std::vector<std::uint8_t> second = test::ReadBytes(CarrierDir() / "grey.jpg");
    struct Case {
        const char* file;
        int mpf;  // 0 none, 1 big-endian, 2 little-endian
    };
    for (const Case c : {Case{"baseline_420.jpg", 0}, Case{"baseline_444_restart.jpg", 1},
                         Case{"progressive_444.jpg", 2}}) {
        SCOPED_TRACE(c.file);
        const std::vector<std::uint8_t> primary = test::ReadBytes(CarrierDir() / c.file);
        std::vector<std::uint8_t> file = primary;
        if (c.mpf == 0) {
            file.insert(file.end(), second.begin(), second.end());
        } else {
            file = test::WithMpf(primary, second, c.mpf == 1);
        }
        JpegCoefficients jpeg;
        ASSERT_TRUE(ReadJpegCoefficients(file, jpeg).Ok());
        // Changing coefficients makes the entropy-coded data a different length, which moves the
        // second picture and puts the old index out of date.
        for (JpegComponent& component : jpeg.components) {
            for (const std::size_t at : NonZeroAc(component)) {
                std::int16_t& v = component.coefficients[at];
                if (at % 3 == 0) v = static_cast<std::int16_t>(v > 0 ? v + 1 : v - 1);
            }
        }
        const std::vector<std::uint8_t> again = Write(jpeg);
        ASSERT_GT(again.size(), second.size());
        // Where the appended picture begins, which is also the length of the first one up to and
        // including its end marker.
        const std::size_t end = again.size() - second.size();
        EXPECT_TRUE(std::equal(second.begin(), second.end(), again.begin() + end));
        EXPECT_EQ(again[end - 2], 0xFF);
        EXPECT_EQ(again[end - 1], 0xD9);
        JpegCoefficients reread;
        ASSERT_TRUE(ReadJpegCoefficients(again, reread).Ok());
        ExpectSameCoefficients(jpeg, reread);
        if (c.mpf == 0) continue;
        // The first picture changed size; the index follows it.
        const std::size_t oldEnd = file.size() - second.size();
        // If both lengths were equal, an index copied over unchanged would pass the checks below.
        ASSERT_NE(end, oldEnd);
        const bool big = c.mpf == 1;
        // The start marker (2 bytes), the marker code (2), its length (2) and the MPF identifier
        // (4) come before the header. The same position is used for both files, so the marker has
        // to stay first when written.
        const std::size_t header = 10;
        EXPECT_EQ(MpEntryField(file, header, 0, 1, big), oldEnd);
        EXPECT_EQ(MpEntryField(again, header, 0, 1, big), end);
        // The format gives the first picture offset 0; only its size may change.
        EXPECT_EQ(MpEntryField(again, header, 0, 2, big), 0u);
        EXPECT_EQ(MpEntryField(again, header, 1, 1, big), second.size());
        // Offsets in the index count from the MPF header, not from the start of the file, hence
        // the added header position.
        EXPECT_EQ(header + MpEntryField(again, header, 1, 2, big), end);
        EXPECT_EQ(header + MpEntryField(file, header, 1, 2, big), oldEnd);
    }
}

// The file from its frame header on: Huffman tables and entropy-coded data.
std::vector<std::uint8_t> FromFrameHeader(const std::vector<std::uint8_t>& file) {
    // Finds only the baseline frame header, 0xFFC0; for a progressive file, whose header is
    // 0xFFC2, the result is empty.
    for (std::size_t i = 0; i + 1 < file.size(); ++i)
        if (file[i] == 0xFF && file[i + 1] == 0xC0)
            return {file.begin() + static_cast<std::ptrdiff_t>(i), file.end()};
    return {};
}

TEST(JpegCoefficients, ACmykCarrierKeepsItsAdobeMarkerAndComponents) {
    // Four components whose colour space only the Adobe marker tells.
    const std::vector<std::uint8_t> file = test::ReadBytes(test::FormatsDir() / "jpeg_cmyk.jpg");
    JpegCoefficients jpeg;
    ASSERT_TRUE(ReadJpegCoefficients(file, jpeg).Ok());
    ASSERT_EQ(jpeg.components.size(), 4u);
    // An Adobe marker's payload is at least 12 bytes, the last of them the colour transform. An
    // empty result means there is no such marker, so that is ruled out first: two missing markers
    // would compare equal.
    const auto adobe = [](const JpegCoefficients& j) {
        for (const JpegMarker& m : j.markers)
            if (m.code == 0xEE && m.data.size() >= 12) return m.data;
        return std::vector<std::uint8_t>{};
    };
    ASSERT_FALSE(adobe(jpeg).empty());
    JpegCoefficients reread;
    ASSERT_TRUE(ReadJpegCoefficients(Write(jpeg), reread).Ok());
    ExpectSameCoefficients(jpeg, reread);
    EXPECT_EQ(adobe(reread), adobe(jpeg));
    for (std::size_t c = 0; c < 4; ++c) EXPECT_EQ(reread.components[c].id, jpeg.components[c].id);
}

TEST(JpegCoefficients, UnchangedSequentialCarrierKeepsItsTablesAndData) {
    // With the carrier's own Huffman tables, a file written by libjpeg itself comes back the
    // same from its frame header on, and of the same size (the comment marker moves before
    // the quantisation tables).
    for (const char* name : {"baseline_420.jpg", "baseline_444_restart.jpg",
                             "baseline_420_optimized_restart.jpg", "grey.jpg"}) {
        const std::vector<std::uint8_t> file = test::ReadBytes(CarrierDir() / name);
        JpegCoefficients jpeg;
        ASSERT_TRUE(ReadJpegCoefficients(file, jpeg).Ok());
        const std::vector<std::uint8_t> again = Write(jpeg);
        EXPECT_EQ(again.size(), file.size()) << name;
        // Two empty results would compare equal, so the frame header has to be found at all.
        EXPECT_FALSE(FromFrameHeader(file).empty());
        EXPECT_TRUE(FromFrameHeader(again) == FromFrameHeader(file)) << name;
    }
}

TEST(JpegCoefficients, SymbolsTheCarrierTablesLackGetOptimisedTables) {
    // An optimised table codes only the symbols that occurred: a size category no coefficient
    // had must not be written with it.
    JpegCoefficients jpeg = ReadCarrier("baseline_420_optimized_restart.jpg");
    // The limit itself, once with each sign and in two different components, has to be writable;
    // one step beyond it is refused in the next test.
    jpeg.components[0].Block(3, 4)[9] = kJpegMaxAc;
    jpeg.components[2].Block(1, 1)[1] = -kJpegMaxAc;
    JpegCoefficients reread;
    ASSERT_TRUE(ReadJpegCoefficients(Write(jpeg), reread).Ok());
    ExpectSameCoefficients(jpeg, reread);
}

TEST(JpegCoefficients, RefusesCoefficientsTheFormatCannotHold) {
    JpegCoefficients jpeg = ReadCarrier("baseline_420.jpg");
    jpeg.components[0].Block(0, 0)[5] = kJpegMaxAc + 1;
    MemoryOutput out;
    EXPECT_THROW(WriteJpegCoefficients(jpeg, out), RuntimeError);
    // The refusal has to come before the first byte goes out, so a caller is not left with half a
    // file.
    EXPECT_TRUE(out.Bytes().empty());
}

TEST(JpegCoefficients, RefusesALayoutThatIsNotTheCarriers) {
    JpegCoefficients jpeg = ReadCarrier("baseline_420.jpg");
    JpegCoefficients other = ReadCarrier("baseline_444_restart.jpg");
    // Coefficients of a 4:2:0 file with the bytes of a 4:4:4 file: sampling factors and chroma
    // block counts (8 x 6 against 16 x 12) no longer agree. The carrier is copied, so other is
    // still intact for the second case.
    jpeg.carrier = other.carrier;
    MemoryOutput out;
    EXPECT_THROW(WriteJpegCoefficients(jpeg, out), std::invalid_argument);
    // One coefficient short of 16 x 12 x 64 = 12288: the array no longer fills the blocks its
    // component claims.
    other.components[1].coefficients.pop_back();
    EXPECT_THROW(WriteJpegCoefficients(other, out), std::invalid_argument);
    EXPECT_TRUE(out.Bytes().empty());
}

TEST(JpegCoefficients, RefusesBrokenFilesWithTheirReason) {
    const std::vector<std::uint8_t> file = test::ReadBytes(CarrierDir() / "baseline_420.jpg");
    const std::vector<std::uint8_t> progressive =
        test::ReadBytes(CarrierDir() / "progressive_444.jpg");
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        PictureLimits limits;
        PictureError error;
    };
    // A start marker directly followed by an end marker: well-formed as far as it goes, but
    // without a frame.
    std::vector<std::uint8_t> noImage(file.begin(), file.begin() + 2);
    noImage.insert(noImage.end(), {0xFF, 0xD9});
    const std::vector<Case> cases = {
        {"empty", {}, {}, PictureError::Malformed},
        {"not a JPEG", {'G', 'I', 'F', '8', '9', 'a'}, {}, PictureError::Malformed},
        {"no picture", noImage, {}, PictureError::Malformed},
        {"cut in the header", {file.begin(), file.begin() + 300}, {}, PictureError::Truncated},
        {"cut in the data", {file.begin(), file.end() - 400}, {}, PictureError::Truncated},
        {"progressive cut in the data",
         {progressive.begin(), progressive.end() - 400},
         {},
         PictureError::Truncated},
        {"more pixels than allowed", file, {.maxPixels = 125 * 93 - 1}, PictureError::TooLarge},
    };
    for (const Case& c : cases) {
        JpegCoefficients out;
        // A mark that no read of these files would leave: finding 7 afterwards shows that a failed
        // read did not write to its result.
        out.width = 7;
        const DecodeStatus status = ReadJpegCoefficients(c.bytes, out, c.limits);
        EXPECT_EQ(status.error, c.error) << c.what << ": " << status.detail;
        EXPECT_EQ(out.width, 7) << c.what;
        EXPECT_TRUE(out.components.empty()) << c.what;
    }
}

TEST(JpegCoefficients, ForgedSizeIsRefusedBeforeAllocating) {
    // A header that claims 60000 x 60000 pixels in a file of a few kilobytes.
    std::vector<std::uint8_t> file = test::ReadBytes(CarrierDir() / "baseline_420.jpg");
    bool patched = false;
    // The loop stops where i + 8 would pass the end, since the patch writes up to that byte. From
    // the marker come 2 bytes of code, 2 of length and 1 of precision, then height at i + 5 and
    // width at i + 7, high byte first.
    for (std::size_t i = 0; i + 8 < file.size(); ++i) {
        if (file[i] == 0xFF && file[i + 1] == 0xC0) {
            file[i + 5] = 0xEA;  // height 0xEA60
            file[i + 6] = 0x60;
            file[i + 7] = 0xEA;  // width
            file[i + 8] = 0x60;
            patched = true;
            break;
        }
    }
    // Without a patched header the file would simply read well, and the failure below would not
    // tell why.
    ASSERT_TRUE(patched);
    JpegCoefficients out;
    EXPECT_EQ(ReadJpegCoefficients(file, out).error, PictureError::TooLarge);
}

}  // namespace
}  // namespace pixelhort
