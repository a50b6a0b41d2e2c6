// Building small BMP files field by field, and comparing pictures, for the image tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "image/bitmap.h"
#include "image/bmp.h"

namespace pixelhort {

inline void PrintTo(BmpError e, std::ostream* os) {
    *os << BmpErrorDetail(e);
}

}  // namespace pixelhort

namespace pixelhort::test {

/// The fields of a BMP file; the defaults make a valid 4 x 2 24-bit bottom-up file.
struct BmpBlueprint {
    std::uint32_t headerLength = 40;  // 12 writes an OS/2 core header
    std::int32_t width = 4;
    std::int32_t height = 2;
    std::uint16_t planes = 1;
    std::uint16_t bits = 24;
    std::uint32_t compression = 0;
    std::optional<std::uint32_t> imageSize;  // default: the length of `pixels`
    std::int32_t xPelsPerMeter = 2835;
    std::int32_t yPelsPerMeter = 3780;
    std::uint32_t colorsUsed = 0;
    std::uint32_t importantColors = 0;
    // Written after a 40-byte header, inside a header of 52 bytes or more; none when empty.
    std::vector<std::uint32_t> masks;
    std::vector<Color> table;                  // 4 bytes an entry, 3 after a core header
    std::size_t gap = 0;                       // unused bytes between the table and the pixels
    std::optional<std::uint32_t> pixelOffset;  // default: where the pixels are
    std::vector<std::uint8_t> pixels;          // raw rows or a run-length stream
};

inline void Put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

inline void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

inline std::uint32_t Get32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes.at(at) | bytes.at(at + 1) << 8 |
                                      bytes.at(at + 2) << 16) |
           static_cast<std::uint32_t>(bytes.at(at + 3)) << 24;
}

inline std::vector<std::uint8_t> BuildBmp(const BmpBlueprint& s) {
    std::vector<std::uint8_t> header;
    if (s.headerLength == 12) {
        Put32(header, 12);
        Put16(header, static_cast<std::uint32_t>(s.width));
        Put16(header, static_cast<std::uint32_t>(s.height));
        Put16(header, s.planes);
        Put16(header, s.bits);
    } else {
        Put32(header, s.headerLength);
        Put32(header, static_cast<std::uint32_t>(s.width));
        Put32(header, static_cast<std::uint32_t>(s.height));
        Put16(header, s.planes);
        Put16(header, s.bits);
        Put32(header, s.compression);
        Put32(header, s.imageSize.value_or(static_cast<std::uint32_t>(s.pixels.size())));
        Put32(header, static_cast<std::uint32_t>(s.xPelsPerMeter));
        Put32(header, static_cast<std::uint32_t>(s.yPelsPerMeter));
        Put32(header, s.colorsUsed);
        Put32(header, s.importantColors);
        if (s.headerLength >= 52) {
            for (const std::uint32_t m : s.masks) Put32(header, m);
        }
        header.resize(s.headerLength, 0);  // cut a short header, pad a long one
    }
    if (s.headerLength == 40) {
        for (const std::uint32_t m : s.masks) Put32(header, m);
    }
    for (const Color c : s.table) {
        header.push_back(static_cast<std::uint8_t>(BlueOf(c)));
        header.push_back(static_cast<std::uint8_t>(GreenOf(c)));
        header.push_back(static_cast<std::uint8_t>(RedOf(c)));
        if (s.headerLength != 12) header.push_back(0);
    }
    header.resize(header.size() + s.gap, 0xEE);

    const auto offset = static_cast<std::uint32_t>(14 + header.size());
    std::vector<std::uint8_t> file{'B', 'M'};
    Put32(file, static_cast<std::uint32_t>(offset + s.pixels.size()));
    Put32(file, 0);
    Put32(file, s.pixelOffset.value_or(offset));
    file.insert(file.end(), header.begin(), header.end());
    file.insert(file.end(), s.pixels.begin(), s.pixels.end());
    return file;
}

/// Whether two pictures are the same: size, format, row order, kept fields and pixel bytes.
inline testing::AssertionResult SamePicture(const Bitmap& a, const Bitmap& b) {
    if (a.Width() != b.Width() || a.Height() != b.Height()) {
        return testing::AssertionFailure() << "size " << a.Width() << "x" << a.Height() << " vs "
                                           << b.Width() << "x" << b.Height();
    }
    if (!(a.Format() == b.Format())) return testing::AssertionFailure() << "pixel format";
    if (a.Order() != b.Order()) return testing::AssertionFailure() << "row order";
    const FileFields& fa = a.Fields();
    const FileFields& fb = b.Fields();
    if (fa.xPelsPerMeter != fb.xPelsPerMeter || fa.yPelsPerMeter != fb.yPelsPerMeter ||
        fa.colorsUsed != fb.colorsUsed || fa.importantColors != fb.importantColors ||
        fa.coreHeader != fb.coreHeader || fa.rleFile != fb.rleFile) {
        return testing::AssertionFailure() << "file fields";
    }
    const auto pa = a.PixelBytes();
    const auto pb = b.PixelBytes();
    if (!std::equal(pa.begin(), pa.end(), pb.begin(), pb.end())) {
        return testing::AssertionFailure() << "pixel bytes";
    }
    return testing::AssertionSuccess();
}

/// Whether two pictures of one size show the same colours (as Pixel reads them).
inline testing::AssertionResult SameColors(const Bitmap& a, const Bitmap& b) {
    if (a.Width() != b.Width() || a.Height() != b.Height()) {
        return testing::AssertionFailure() << "size " << a.Width() << "x" << a.Height() << " vs "
                                           << b.Width() << "x" << b.Height();
    }
    for (std::int32_t y = 0; y < a.Height(); ++y) {
        for (std::int32_t x = 0; x < a.Width(); ++x) {
            if (a.Pixel(x, y) != b.Pixel(x, y)) {
                return testing::AssertionFailure()
                       << "pixel (" << x << ", " << y << "): " << std::hex << a.Pixel(x, y)
                       << " vs " << b.Pixel(x, y);
            }
        }
    }
    return testing::AssertionSuccess();
}

/// A fresh folder under the system's temporary folder, removed with the object.
class TempDir {
  public:
    TempDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "pixelhort-image-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    const std::filesystem::path& Path() const { return path_; }

  private:
    std::filesystem::path path_;
};

}  // namespace pixelhort::test
