#include "stealth/spatial.h"

#include <algorithm>
#include <stdexcept>
#include <thread>

#include "stealth/hill.h"
#include "stealth/stc.h"

namespace pixelhort::stealth {

SpatialCover::SpatialCover(const Bitmap& picture, bool alpha)
    : picture_(picture),
      base_(picture.PixelBytes().data()),
      width_(picture.Width()),
      alpha_(alpha) {
    const auto channels = picture.WholeByteChannels();
    if (!channels) throw std::invalid_argument("stealth needs whole-byte colour channels");
    bytesPerPixel_ = static_cast<std::size_t>(channels->bytesPerPixel);
    channel_[0] = static_cast<std::size_t>(channels->red);
    channel_[1] = static_cast<std::size_t>(channels->green);
    channel_[2] = static_cast<std::size_t>(channels->blue);
    alpha_ = alpha && bytesPerPixel_ == 4;
    alphaAt_ = 6 - channel_[0] - channel_[1] - channel_[2];
    const std::uint64_t pixels =
        static_cast<std::uint64_t>(picture.Width()) * static_cast<std::uint64_t>(picture.Height());
    if (alpha_) {
        bool transparent = false;
        for (std::int32_t y = 0; y < picture.Height() && !transparent; ++y) {
            const std::uint8_t* row = picture.Row(y);
            for (std::int32_t x = 0; x < width_; ++x) {
                if (row[static_cast<std::size_t>(x) * 4 + alphaAt_] == 0) transparent = true;
            }
        }
        if (transparent) {
            for (std::int32_t y = 0; y < picture.Height(); ++y) {
                const std::uint8_t* row = picture.Row(y);
                for (std::int32_t x = 0; x < width_; ++x) {
                    if (row[static_cast<std::size_t>(x) * 4 + alphaAt_] != 0) {
                        opaque_.push_back(static_cast<std::uint32_t>(
                            static_cast<std::uint64_t>(y) * static_cast<std::uint64_t>(width_) +
                            static_cast<std::uint64_t>(x)));
                    }
                }
            }
            samples_ = 3 * static_cast<std::uint64_t>(opaque_.size());
        } else {
            samples_ = 3 * pixels;
        }
    } else {
        samples_ = 3 * pixels;
    }
    anchors_ = std::min(kAnchors, samples_);
    spacing_ = anchors_ == 0 ? 1 : samples_ / anchors_;
}

std::uint64_t SpatialCover::Element(std::uint64_t u) const {
    // The anchors are elements 0, s, 2s, ... (anchors_ of them, s = spacing_).
    const std::uint64_t between = anchors_ * (spacing_ - 1);
    if (u < between) return u / (spacing_ - 1) * spacing_ + 1 + u % (spacing_ - 1);
    return u + anchors_;
}

std::size_t SpatialCover::Offset(std::uint64_t u) const {
    const std::uint64_t e = Element(u);
    const std::uint64_t pixel = Pixel(e / 3);
    const auto w = static_cast<std::uint64_t>(width_);
    const auto y = static_cast<std::int32_t>(pixel / w);
    const std::size_t x = static_cast<std::size_t>(pixel % w);
    return static_cast<std::size_t>(picture_.Row(y) - base_) + x * bytesPerPixel_ + channel_[e % 3];
}

std::vector<std::uint8_t> SpatialCover::AnchorValues() const {
    std::vector<std::uint8_t> values;
    values.reserve(anchors_);
    for (std::uint64_t j = 0; j < anchors_; ++j) {
        const std::uint64_t e = j * spacing_;
        const std::uint64_t pixel = Pixel(e / 3);
        const auto w = static_cast<std::uint64_t>(width_);
        const std::uint8_t* row = picture_.Row(static_cast<std::int32_t>(pixel / w));
        values.push_back(
            row[static_cast<std::size_t>(pixel % w) * bytesPerPixel_ + channel_[e % 3]]);
    }
    return values;
}

std::vector<std::uint8_t> SpatialCover::CoverBytes(unsigned threads) const {
    std::vector<std::uint8_t> cover = LargeVector<std::uint8_t>(static_cast<std::size_t>(Size()));
    const std::vector<std::uint64_t> rowRank = RowRanks();
    std::vector<SamplePlane> planes;
    for (std::size_t c = 0; c < 3; ++c) {
        planes.push_back({width_, picture_.Height(), bytesPerPixel_,
                          [this, c](std::int32_t y) { return picture_.Row(y) + channel_[c]; }});
    }
    HillCosts(planes, threads, [&](std::size_t c, std::int32_t y, std::span<const float> costs) {
        thread_local std::vector<std::uint8_t> levels;
        levels.resize(costs.size());
        stc::CostLevels(costs, levels);
        const std::uint8_t* row = picture_.Row(y);
        const bool skipTransparent = !opaque_.empty();
        // Sample e = 3 * rank + c; `anchors` of the anchors lie at or before it, the next at
        // `nextAnchor`.
        std::uint64_t e = 3 * rowRank[static_cast<std::size_t>(y)] + c;
        std::uint64_t anchors = std::min(anchors_, e / spacing_);
        std::uint64_t nextAnchor = anchors * spacing_;
        for (std::size_t x = 0; x < costs.size(); ++x) {
            if (skipTransparent && row[x * 4 + alphaAt_] == 0) continue;
            while (anchors < anchors_ && nextAnchor <= e) {
                ++anchors;
                nextAnchor += spacing_;
            }
            const bool anchor = anchors != 0 && nextAnchor - spacing_ == e;
            if (!anchor) {
                const std::uint8_t value = row[x * bytesPerPixel_ + channel_[c]];
                cover[static_cast<std::size_t>(e - anchors)] = stc::CoverByte(value & 1, levels[x]);
            }
            e += 3;
        }
    });
    return cover;
}

std::vector<std::uint64_t> SpatialCover::RowRanks() const {
    // Carrying pixels before each row, so that rows can be done in any order.
    std::vector<std::uint64_t> rank(static_cast<std::size_t>(picture_.Height()) + 1);
    const auto w = static_cast<std::uint64_t>(width_);
    for (std::size_t y = 0; y < rank.size(); ++y) {
        rank[y] =
            opaque_.empty()
                ? y * w
                : static_cast<std::uint64_t>(
                      std::lower_bound(opaque_.begin(), opaque_.end(), y * w) - opaque_.begin());
    }
    return rank;
}

BitSet SpatialCover::Parities(unsigned threads) const {
    BitSet parity = LargeVector<std::uint64_t>(static_cast<std::size_t>((Size() + 63) / 64));
    const std::vector<std::uint64_t> rowRank = RowRanks();
    const auto height = static_cast<std::uint64_t>(picture_.Height());
    const auto parts =
        static_cast<unsigned>(std::clamp<std::uint64_t>(height, 1, std::max(1u, threads)));
    // Rows [y0, y1): the words it fills stored, the words it shares with the rows before and
    // after (another band's) kept apart, to be added once every band is done.
    struct Shared {
        std::size_t first = 0, last = 0;
        std::uint64_t head = 0, tail = 0;
    };
    std::vector<Shared> shared(parts);
    const auto read = [&](unsigned part) {
        const std::uint64_t y0 = part * height / parts;
        const std::uint64_t y1 = (part + 1) * height / parts;
        std::uint64_t e = 3 * rowRank[static_cast<std::size_t>(y0)];
        std::uint64_t anchors = std::min(anchors_, (e + spacing_ - 1) / spacing_);
        std::uint64_t nextAnchor = anchors * spacing_;  // the first anchor at or after e
        std::uint64_t u = e - anchors;
        std::uint64_t word = 0;
        Shared& own = shared[part];
        own.first = static_cast<std::size_t>(u / 64);
        const bool skipTransparent = !opaque_.empty();
        for (std::uint64_t y = y0; y < y1; ++y) {
            const std::uint8_t* row = picture_.Row(static_cast<std::int32_t>(y));
            for (std::size_t x = 0; x < static_cast<std::size_t>(width_); ++x) {
                if (skipTransparent && row[x * 4 + alphaAt_] == 0) continue;
                const std::uint8_t* pixel = row + x * bytesPerPixel_;
                for (std::size_t c = 0; c < 3; ++c, ++e) {
                    if (anchors < anchors_ && e == nextAnchor) {
                        ++anchors;
                        nextAnchor += spacing_;
                        continue;
                    }
                    word |= std::uint64_t{pixel[channel_[c]] & 1u} << (u % 64);
                    if (u % 64 == 63) {
                        const auto at = static_cast<std::size_t>(u / 64);
                        if (at == own.first) {
                            own.head = word;
                        } else {
                            parity[at] = word;
                        }
                        word = 0;
                    }
                    ++u;
                }
            }
        }
        own.last = static_cast<std::size_t>(u / 64);
        own.tail = word;  // bits of the word the next band goes on with (none at a boundary)
    };
    std::vector<std::thread> helpers;
    for (unsigned t = 1; t < parts; ++t) helpers.emplace_back(read, t);
    read(0);
    for (auto& helper : helpers) helper.join();
    for (const Shared& own : shared) {
        if (own.first < parity.size()) parity[own.first] |= own.head;
        if (own.last < parity.size()) parity[own.last] |= own.tail;
    }
    return parity;
}

std::uint64_t SpatialCover::Apply(Bitmap& picture, const BitSet& changes,
                                  std::span<const std::uint8_t> directions) const {
    std::uint8_t* base = picture.PixelBytes().data();
    std::uint64_t changed = 0;
    for (std::size_t word = 0; word < changes.size(); ++word) {
        for (std::uint64_t bits = changes[word]; bits != 0; bits &= bits - 1) {
            const std::uint64_t u = word * 64 + static_cast<std::uint64_t>(__builtin_ctzll(bits));
            std::uint8_t& v = base[Offset(u)];
            const bool up = v == 0 || (v != 255 && (directions[u / 8] >> (u % 8) & 1u) != 0);
            v = static_cast<std::uint8_t>(up ? v + 1 : v - 1);
            ++changed;
        }
    }
    if (changed != 0) picture.MarkChanged();
    return changed;
}

}  // namespace pixelhort::stealth
