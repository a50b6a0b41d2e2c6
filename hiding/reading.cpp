#include "hiding/reading.h"

#include <algorithm>
#include <stdexcept>

#include "seal/mask.h"
#include "stealth/spatial.h"

namespace pixelhort::hiding {
namespace {

// Copies `count` bits from bit `from` of `source` to bit `to` of `target`, whose bits there are
// 0. `source` must have a word to spare past its last bit.
void CopyBits(std::uint64_t* target, std::uint64_t to, const std::uint64_t* source,
              std::uint64_t from, std::uint64_t count) {
    while (count > 0) {
        const std::uint64_t shift = from % 64;
        std::uint64_t bits = source[from / 64] >> shift;
        if (shift != 0) bits |= source[from / 64 + 1] << (64 - shift);
        const std::uint64_t take = std::min<std::uint64_t>(count, 64 - to % 64);
        if (take < 64) bits &= (std::uint64_t{1} << take) - 1;
        target[to / 64] |= bits << (to % 64);
        to += take;
        from += take;
        count -= take;
    }
}

bool IsKeptRow(std::int32_t y) {
    return y % seal::kMaskKeyRowStep == 0;
}

std::size_t KeptRowIndex(std::int32_t y) {
    return static_cast<std::size_t>(y / seal::kMaskKeyRowStep);
}

}  // namespace

Color Reading::KeptColor(KeyPixel pixel) const {
    if (pixel.KeyX < 0 || pixel.KeyX >= width || pixel.KeyY < 0 || pixel.KeyY >= height ||
        !IsKeptRow(pixel.KeyY)) {
        return 0xFFFFFFFFu;
    }
    const std::size_t at = (KeptRowIndex(pixel.KeyY) * static_cast<std::size_t>(width) +
                            static_cast<std::size_t>(pixel.KeyX)) *
                           3;
    return MakeColor(keptRows[at], keptRows[at + 1], keptRows[at + 2]);
}

Bitmap Reading::LowBits(std::int32_t firstRow, std::int32_t rows) const {
    Bitmap band;
    if (Bitmap::Make(width, rows, PixelFormat::Rgb24(), RowOrder::TopDown, band) !=
        BitmapError::None) {
        throw std::bad_alloc();
    }
    const auto channels = *band.WholeByteChannels();
    const int offset[3] = {channels.red, channels.green, channels.blue};
    const std::uint64_t w = static_cast<std::uint64_t>(width);
    const std::uint64_t count = anchors.size();
    const std::uint64_t spacing = count == 0 ? 1 : samples / count;
    std::uint64_t e = 3 * w * static_cast<std::uint64_t>(firstRow);
    // Anchors at or before e, and the next one.
    std::uint64_t passed = std::min(count, (e + spacing - 1) / spacing);
    std::uint64_t next = passed * spacing;
    for (std::int32_t y = 0; y < rows; ++y) {
        std::uint8_t* row = band.Row(y);
        for (std::uint64_t x = 0; x < w; ++x) {
            for (int c = 0; c < 3; ++c, ++e) {
                bool bit = false;
                if (!plane.empty()) {
                    bit = stealth::TestBit(plane, e);
                } else if (passed < count && e == next) {
                    bit = (anchors[static_cast<std::size_t>(passed)] & 1u) != 0;
                    ++passed;
                    next += spacing;
                } else {
                    bit = stealth::TestBit(parity, e - passed);
                }
                row[x * static_cast<std::uint64_t>(channels.bytesPerPixel) +
                    static_cast<std::uint64_t>(offset[c])] = bit ? 1 : 0;
            }
        }
    }
    return band;
}

Reading ReadPicture(const Bitmap& picture, bool alpha, std::optional<KeyPixel> keyPixel,
                    unsigned threads) {
    if (!picture.WholeByteChannels()) {
        // Palette and 16-bit pictures: their colours, as a 24-bit picture shows them.
        return ReadPicture(picture.ToRgb24(), false, keyPixel, threads);
    }
    Reading reading;
    reading.width = picture.Width();
    reading.height = picture.Height();
    reading.stealthCover = true;
    if (keyPixel) reading.keyColor = KeyPixelColor(picture, *keyPixel);
    if (picture.Empty()) return reading;
    const stealth::SpatialCover cover(picture, alpha);
    reading.samples = cover.Samples();
    reading.anchors = cover.AnchorValues();
    reading.parity = cover.Parities(threads);
    const std::uint64_t pixels =
        static_cast<std::uint64_t>(picture.Width()) * static_cast<std::uint64_t>(picture.Height());
    if (reading.samples != 3 * pixels) {
        // Transparent pixels carry no element, but the stored format walks them too.
        reading.plane.assign(static_cast<std::size_t>((3 * pixels + 63) / 64), 0);
        std::uint64_t e = 0;
        for (std::int32_t y = 0; y < picture.Height(); ++y) {
            for (std::int32_t x = 0; x < picture.Width(); ++x) {
                const Color c = picture.Pixel(x, y);
                const std::uint64_t bits = (RedOf(c) & 1u) | (GreenOf(c) & 1u) << 1 |
                                           (BlueOf(c) & 1u) << 2;
                reading.plane[static_cast<std::size_t>(e / 64)] |= bits << (e % 64);
                if (e % 64 > 61) {
                    reading.plane[static_cast<std::size_t>(e / 64 + 1)] |= bits >> (64 - e % 64);
                }
                e += 3;
            }
        }
    }
    for (std::int32_t y = 0; y < picture.Height(); y += seal::kMaskKeyRowStep) {
        for (std::int32_t x = 0; x < picture.Width(); ++x) {
            const Color c = picture.Pixel(x, y);
            reading.keptRows.push_back(static_cast<std::uint8_t>(RedOf(c)));
            reading.keptRows.push_back(static_cast<std::uint8_t>(GreenOf(c)));
            reading.keptRows.push_back(static_cast<std::uint8_t>(BlueOf(c)));
        }
    }
    return reading;
}

BandReader::BandReader(std::int32_t width, std::int32_t height, std::optional<KeyPixel> keyPixel)
    : key_(keyPixel) {
    reading_.width = width;
    reading_.height = height;
    reading_.stealthCover = true;
    reading_.samples = 3 * static_cast<std::uint64_t>(std::max(width, 0)) *
                       static_cast<std::uint64_t>(std::max(height, 0));
    const std::uint64_t anchors = std::min(stealth::kAnchors, reading_.samples);
    spacing_ = anchors == 0 ? 1 : reading_.samples / anchors;
    reading_.anchors.reserve(static_cast<std::size_t>(anchors));
    reading_.anchors.resize(static_cast<std::size_t>(anchors));
    reading_.parity =
        stealth::LargeVector<std::uint64_t>(static_cast<std::size_t>((reading_.Elements() + 63) / 64));
}

void BandReader::Add(const Bitmap& band) {
    const auto channels = band.WholeByteChannels();
    if (!channels || band.Width() != reading_.width) {
        throw std::invalid_argument("bands of 24-bit rows of the picture's width");
    }
    const auto w = static_cast<std::size_t>(reading_.width);
    const auto bpp = static_cast<std::size_t>(channels->bytesPerPixel);
    const std::size_t offset[3] = {static_cast<std::size_t>(channels->red),
                                   static_cast<std::size_t>(channels->green),
                                   static_cast<std::size_t>(channels->blue)};
    const std::uint64_t count = reading_.anchors.size();
    std::vector<std::uint64_t> bits((3 * w + 63) / 64 + 1);
    for (std::int32_t i = 0; i < band.Height() && nextRow_ < reading_.height; ++i, ++nextRow_) {
        const std::int32_t y = nextRow_;
        const std::uint8_t* row = band.Row(i);
        std::fill(bits.begin(), bits.end(), 0);
        std::uint64_t word = 0;
        std::size_t at = 0;
        unsigned used = 0;
        for (std::size_t x = 0; x < w; ++x) {
            const std::uint8_t* p = row + x * bpp;
            const std::uint64_t three =
                (p[offset[0]] & 1u) | (p[offset[1]] & 1u) << 1 | (p[offset[2]] & 1u) << 2;
            word |= three << used;
            used += 3;
            if (used >= 64) {
                bits[at++] = word;
                used -= 64;
                word = three >> (3 - used);
            }
        }
        if (used > 0) bits[at] = word;

        // The row's samples are e0 .. e0 + 3w - 1; the anchors among them are left out.
        const std::uint64_t e0 = 3 * static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(y);
        const std::uint64_t end = e0 + 3 * w;
        std::uint64_t j = std::min(count, (e0 + spacing_ - 1) / spacing_);
        std::uint64_t from = e0;
        for (; j < count && j * spacing_ < end; ++j) {
            const std::uint64_t anchor = j * spacing_;
            CopyBits(reading_.parity.data(), written_, bits.data(), from - e0, anchor - from);
            written_ += anchor - from;
            const std::uint64_t x = (anchor - e0) / 3;
            reading_.anchors[static_cast<std::size_t>(j)] =
                row[x * bpp + offset[(anchor - e0) % 3]];
            from = anchor + 1;
        }
        CopyBits(reading_.parity.data(), written_, bits.data(), from - e0, end - from);
        written_ += end - from;

        if (IsKeptRow(y)) {
            for (std::size_t x = 0; x < w; ++x) {
                const std::uint8_t* p = row + x * bpp;
                reading_.keptRows.insert(reading_.keptRows.end(),
                                         {p[offset[0]], p[offset[1]], p[offset[2]]});
            }
        }
        if (key_ && key_->KeyY == y && key_->KeyX >= 0 && key_->KeyX < reading_.width) {
            const std::uint8_t* p = row + static_cast<std::size_t>(key_->KeyX) * bpp;
            reading_.keyColor = MakeColor(p[offset[0]], p[offset[1]], p[offset[2]]);
        }
    }
}

Reading BandReader::Finish() {
    if (nextRow_ != reading_.height) throw std::logic_error("the picture's rows did not all come");
    if (key_ && !reading_.keyColor) reading_.keyColor = 0xFFFFFFFFu;
    return std::move(reading_);
}

}  // namespace pixelhort::hiding
