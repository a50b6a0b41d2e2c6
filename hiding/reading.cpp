/*
 * Reduces a picture to the few parts a restore still needs, so that later steps can work without
 * the pixels. ReadPicture takes a whole bitmap, while BandReader::Add takes it in successive bands
 * and Finish hands over the result; both fill a Reading in the same layout. The low bits lie in
 * cover order in parity with the anchors apart, and when some pixels carry no samples, plane holds
 * them again in plain pixel order. LowBits turns either form back into a band of zeros and ones,
 * and KeptColor looks up the sampled rows.
 */
#include "hiding/reading.h"

#include <algorithm>
#include <stdexcept>

#include "seal/mask.h"
#include "stealth/spatial.h"

namespace pixelhort::hiding {
namespace {

bool IsKeptRow(std::int32_t y) {
    return y % seal::kMaskKeyRowStep == 0;
}

std::size_t KeptRowIndex(std::int32_t y) {
    return static_cast<std::size_t>(y / seal::kMaskKeyRowStep);
}

}  // namespace

Color Reading::KeptColor(KeyPixel pixel) const {
    // The range tests are needed beside the row test, since a negative multiple of the step would
    // pass IsKeptRow. A pixel inside the picture on a row that was not kept also gets 0xFFFFFFFF.
    if (pixel.KeyX < 0 || pixel.KeyX >= width || pixel.KeyY < 0 || pixel.KeyY >= height ||
        !IsKeptRow(pixel.KeyY)) {
        return 0xFFFFFFFFu;
    }
    // Kept rows are packed one after another, three bytes a pixel. With width 10, kept row 2 and
    // KeyX 4, the red byte is at (2 * 10 + 4) * 3 = 72.
    const std::size_t at = (KeptRowIndex(pixel.KeyY) * static_cast<std::size_t>(width) +
                            static_cast<std::size_t>(pixel.KeyX)) *
                           3;
    return MakeColor(keptRows[at], keptRows[at + 1], keptRows[at + 2]);
}

Bitmap Reading::LowBits(std::int32_t firstRow, std::int32_t rows) const {
    Bitmap band;
    // Any refusal by Make, a zero row count included, ends in the same exception.
    if (Bitmap::Make(width, rows, PixelFormat::Rgb24(), RowOrder::TopDown, band) !=
        BitmapError::None) {
        throw std::bad_alloc();
    }
    const auto channels = *band.WholeByteChannels();
    const int offset[3] = {channels.red, channels.green, channels.blue};
    const auto bpp = static_cast<std::size_t>(channels.bytesPerPixel);
    if (!plane.empty()) {
        // ReadPicture fills plane by row, column and channel, so the walk here must keep that
        // order for e to stay in step. With width 10 and firstRow 2 it starts at bit 60.
        std::uint64_t e = 3 * static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(firstRow);
        for (std::int32_t y = 0; y < rows; ++y) {
            std::uint8_t* row = band.Row(y);
            for (std::int32_t x = 0; x < width; ++x) {
                for (int c = 0; c < 3; ++c, ++e) {
                    row[static_cast<std::size_t>(x) * bpp + static_cast<std::size_t>(offset[c])] =
                        stealth::TestBit(plane, e) ? 1 : 0;
                }
            }
        }
        return band;
    }
    for (std::int32_t y = 0; y < rows; ++y) {
        std::uint8_t* row = band.Row(y);
        for (std::uint8_t c = 0; c < 3; ++c) {
            for (std::int32_t dx = 0; dx < 2; ++dx) {
                // The layout is asked with the picture's row, firstRow + y, while the writes go to
                // the band's row y. Each row takes six calls, one for each channel and dx.
                layout.ForRow(
                    stealth::SpatialLayout::Kind(c, firstRow + y, dx), firstRow + y,
                    [](std::int32_t) { return true; },
                    [&](std::int32_t x, std::uint64_t u) {
                        // A sample without a place in parity is skipped here and keeps the zero
                        // that Make put there; the anchor loop below fills in the anchors.
                        if (u == stealth::SpatialLayout::kNone) return;
                        row[static_cast<std::size_t>(x) * bpp + static_cast<std::size_t>(offset[c])] =
                            stealth::TestBit(parity, u) ? 1 : 0;
                    });
            }
        }
    }
    const auto& all = layout.Anchors();
    // anchors[j] belongs to the layout's anchor j, so the two lists must keep the same order and
    // length. Anchors are stored as whole bytes, hence the mask down to the lowest bit.
    for (std::size_t j = 0; j < all.size(); ++j) {
        if (all[j].y < firstRow || all[j].y >= firstRow + rows) continue;
        band.Row(all[j].y - firstRow)[static_cast<std::size_t>(all[j].x) * bpp +
                                      static_cast<std::size_t>(offset[all[j].channel])] =
            anchors[j] & 1u;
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
    // The key colour is taken before the return for an empty picture, and from the picture itself,
    // because the key pixel may lie on a row that is not kept.
    if (keyPixel) reading.keyColor = KeyPixelColor(picture, *keyPixel);
    if (picture.Empty()) return reading;
    const stealth::SpatialCover cover(picture, alpha);
    reading.samples = cover.Samples();
    reading.anchors = cover.AnchorValues();
    reading.parity = cover.Parities(threads);
    reading.passStarts = cover.PassStarts();
    reading.layout = cover.Layout();
    const std::uint64_t pixels =
        static_cast<std::uint64_t>(picture.Width()) * static_cast<std::uint64_t>(picture.Height());
    // Fewer than three samples a pixel means that some pixels were left out of the cover, and
    // parity then has no bits for them. The size rounds up to whole words: 100 pixels need 300
    // bits, so 5 words.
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
                // Three bits starting at bit 62 or 63 of a word run into the next one. At e = 63
                // red takes bit 63, and bits >> 1 puts green and blue in bits 0 and 1 of the next
                // word. The test also keeps the shift below 64 when e % 64 is 0.
                if (e % 64 > 61) {
                    reading.plane[static_cast<std::size_t>(e / 64 + 1)] |= bits >> (64 - e % 64);
                }
                e += 3;
            }
        }
    }
    // Starting at row 0 and appending red, green, blue in column order is what lets KeptColor
    // compute a position instead of searching.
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
    // The layout comes first because the sample count, pass starts and anchor count are read from
    // it. The parity size must come last: Elements() subtracts the number of anchors from the
    // samples.
    reading_.layout = stealth::SpatialLayout(width, height);
    reading_.samples = reading_.layout.Samples();
    reading_.passStarts = reading_.layout.PassStarts();
    reading_.anchors.resize(reading_.layout.Anchors().size());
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
    const auto& anchors = reading_.layout.Anchors();
    // nextRow_ carries on from one call to the next, and rows beyond the picture's height are
    // ignored. With height 10 and bands of 4 rows, the third band gives rows 8 and 9 and its other
    // two are dropped.
    for (std::int32_t i = 0; i < band.Height() && nextRow_ < reading_.height; ++i, ++nextRow_) {
        const std::int32_t y = nextRow_;
        const std::uint8_t* row = band.Row(i);
        reading_.layout.PutRowParities(y, row, bpp, offset, reading_.parity, false);
        // One cursor serves all bands, so this relies on the layout listing its anchors by
        // ascending row; an anchor out of order would stop the cursor for good.
        for (; nextAnchor_ < anchors.size() && anchors[nextAnchor_].y == y; ++nextAnchor_) {
            const auto& a = anchors[nextAnchor_];
            reading_.anchors[nextAnchor_] =
                row[static_cast<std::size_t>(a.x) * bpp + offset[a.channel]];
        }

        if (IsKeptRow(y)) {
            for (std::size_t x = 0; x < w; ++x) {
                const std::uint8_t* p = row + x * bpp;
                reading_.keptRows.insert(reading_.keptRows.end(),
                                         {p[offset[0]], p[offset[1]], p[offset[2]]});
            }
        }
        // KeyY needs no range test, as y only takes rows of the picture. A key pixel outside it
        // matches nothing here and gets its colour in Finish.
        if (key_ && key_->KeyY == y && key_->KeyX >= 0 && key_->KeyX < reading_.width) {
            const std::uint8_t* p = row + static_cast<std::size_t>(key_->KeyX) * bpp;
            reading_.keyColor = MakeColor(p[offset[0]], p[offset[1]], p[offset[2]]);
        }
    }
}

// Moves the reading out, so this is the last call on a reader. It throws when rows are still due,
// and a requested key pixel that lay outside the picture becomes 0xFFFFFFFF, so a requested colour
// is set in the result.
Reading BandReader::Finish() {
    if (nextRow_ != reading_.height) throw std::logic_error("the picture's rows did not all come");
    if (key_ && !reading_.keyColor) reading_.keyColor = 0xFFFFFFFFu;
    return std::move(reading_);
}

}  // namespace pixelhort::hiding
