/*
 * Numbers the colour samples of a picture as cover elements, derives parities and costs for them,
 * and writes one-step changes back. SpatialLayout does the numbering: for each kind it keeps the
 * first element of every row, so a row is found by binary search and a column by arithmetic, or by
 * a walk where anchors or transparent pixels leave gaps. SpatialCover adds the pixels: its
 * constructor finds the channel bytes and any transparency, then builds the layout on which its
 * other methods rely. BeforePass works on one pass's slice of the cover bytes once earlier changes
 * are marked, and Apply carries the marked changes into a bitmap. Threads share the work by rows,
 * and either write separate bytes or OR bits atomically into shared words.
 */
#include "stealth/spatial.h"

#include <algorithm>
#include <stdexcept>
#include <thread>

#include "stealth/hill.h"
#include "stealth/stc.h"

namespace pixelhort::stealth {
namespace {

// Inverts kPassOrder, so that a channel and the parities of row and column give the index of their
// kind. The twelve entries name each combination once, so no cell is left at its initial 0 by
// omission: green at an odd row and even column, {1, 1, 0}, gives 3.
constexpr std::array<std::array<std::array<std::uint8_t, 2>, 2>, 3> KindTable() {
    std::array<std::array<std::array<std::uint8_t, 2>, 2>, 3> table{};
    for (std::size_t k = 0; k < kPassKinds; ++k) {
        const PassKind& kind = kPassOrder[k];
        table[kind.channel][kind.dy][kind.dx] = static_cast<std::uint8_t>(k);
    }
    return table;
}
constexpr auto kKindOf = KindTable();

// Calls f(first, last) for `parts` bands of [0, count) on as many threads.
template <typename F>
void InBands(std::uint64_t count, unsigned threads, F&& f) {
    // At least one part, even for a count of 0, when f gets the empty band (0, 0). Neighbouring
    // bands share a limit, so they leave no gap: 10 rows in 4 parts split at 2, 5 and 7.
    const auto parts =
        static_cast<unsigned>(std::clamp<std::uint64_t>(count, 1, std::max(1u, threads)));
    std::vector<std::thread> helpers;
    for (unsigned t = 1; t < parts; ++t) {
        helpers.emplace_back([&f, t, parts, count] { f(t * count / parts, (t + 1) * count / parts); });
    }
    // The calling thread takes the first band itself. The helpers hold f by reference, so they are
    // joined before it goes out of scope, and the join also makes their writes visible to the
    // caller.
    f(0, count / parts);
    for (auto& helper : helpers) helper.join();
}

// ORs `bits` into a word that other threads OR into too.
void AtomicOr(std::uint64_t& word, std::uint64_t bits) {
    // Relaxed order is enough: no thread reads these words until the others are joined, so only
    // the OR itself must not lose bits.
    __atomic_fetch_or(&word, bits, __ATOMIC_RELAXED);
}

// Writes rising bit indices of a BitSet that other threads write too (at other indices): each
// word's bits are gathered, then ORed in at once.
class BitWriter {
  public:
    explicit BitWriter(BitSet& bits) : bits_(bits) {}
    // The last word is still pending when the writing ends, so the bits are complete only once the
    // writer has gone out of scope.
    ~BitWriter() { Flush(); }
    void Set(std::uint64_t u, bool bit) {
        // Indices must rise, or a word would be flushed in many small pieces. at_ starts at a
        // value that no u / 64 reaches, so the first call always picks its word here.
        if (u / 64 != at_) {
            Flush();
            at_ = u / 64;
        }
        word_ |= std::uint64_t{bit} << (u % 64);
    }

  private:
    void Flush() {
        // Skipping an empty word saves an atomic operation and also keeps the initial at_ from
        // being used as an index.
        if (word_ != 0) {
            AtomicOr(bits_[static_cast<std::size_t>(at_)], word_);
        }
        word_ = 0;
    }
    BitSet& bits_;
    std::uint64_t at_ = SpatialLayout::kNone;
    std::uint64_t word_ = 0;
};

// ORs the lowest `bits` bits of `word` into `set` from bit `at` on.
void OrBits(BitSet& set, std::uint64_t at, std::uint64_t word, unsigned bits, bool atomic) {
    // Stray bits above the run would land on the next elements. A full 64 needs no mask, and
    // shifting by 64 would be undefined.
    if (bits < 64) word &= (std::uint64_t{1} << bits) - 1;
    const auto i = static_cast<std::size_t>(at / 64);
    const unsigned shift = at % 64;
    const std::uint64_t low = word << shift;
    // A run may straddle two words: 10 bits from bit 60 on put 4 into the first word and 6 into
    // the next. With shift 0 nothing spills, and the shift by 64 would be undefined.
    const std::uint64_t high = shift == 0 ? 0 : word >> (64 - shift);
    if (atomic) {
        if (low != 0) AtomicOr(set[i], low);
        // The next word is touched only if a bit really spills into it, as a run that ends in the
        // last word has no next one.
        if (high != 0) AtomicOr(set[i + 1], high);
    } else {
        set[i] |= low;
        if (high != 0) set[i + 1] |= high;
    }
}

// The 64 bits of `set` from bit `at` on (0 past its end).
std::uint64_t Bits64(const BitSet& set, std::uint64_t at) {
    const auto i = static_cast<std::size_t>(at / 64);
    if (i >= set.size()) return 0;
    const unsigned shift = at % 64;
    std::uint64_t bits = set[i] >> shift;
    // Joins the tail of one word and the head of the next: from bit 70 on, 58 bits come from word
    // 1 and 6 from word 2. In the last word the missing upper bits stay 0.
    if (shift != 0 && i + 1 < set.size()) bits |= set[i + 1] << (64 - shift);
    return bits;
}

}  // namespace

void SpatialLayout::PutRowParities(std::int32_t y, const std::uint8_t* row, std::size_t step,
                                   const std::size_t offset[3], BitSet& parity,
                                   bool atomic) const {
    // A row belongs to six kinds, one for each column parity and channel, whose elements lie in
    // six separate runs. The fast walk needs all six free of gaps; a single anchor in the row
    // sends it to the slower code below.
    std::size_t kinds[2][3];
    bool plain = true;
    for (std::int32_t dx = 0; dx < 2; ++dx) {
        for (std::uint8_t c = 0; c < 3; ++c) {
            kinds[dx][c] = Kind(c, y, dx);
            plain = plain && Plain(kinds[dx][c], y);
        }
    }
    if (plain) {
        // One walk over the row's pixel pairs, six runs of bits at once.
        std::uint64_t at[2][3];
        for (std::size_t dx = 0; dx < 2; ++dx) {
            for (std::size_t c = 0; c < 3; ++c) at[dx][c] = RowStart(kinds[dx][c], y);
        }
        const auto pairs = static_cast<std::size_t>(width_) / 2;
        const std::uint8_t* pixel = row;
        for (std::size_t j = 0; j < pairs; j += 64) {
            const std::size_t take = std::min<std::size_t>(64, pairs - j);
            // Bit b of word[dx][c] is the parity of channel c at the b-th pixel of that column
            // parity, so each word matches consecutive elements and can be stored whole.
            std::uint64_t word[2][3] = {};
            for (std::size_t b = 0; b < take; ++b, pixel += 2 * step) {
                for (std::size_t c = 0; c < 3; ++c) {
                    word[0][c] |= std::uint64_t{pixel[offset[c]] & 1u} << b;
                    word[1][c] |= std::uint64_t{pixel[step + offset[c]] & 1u} << b;
                }
            }
            for (std::size_t dx = 0; dx < 2; ++dx) {
                for (std::size_t c = 0; c < 3; ++c) {
                    OrBits(parity, at[dx][c], word[dx][c], static_cast<unsigned>(take), atomic);
                    at[dx][c] += take;
                }
            }
        }
        // The pairs leave out the last column of an odd width. For width 5 the two pairs end at
        // column 3, and pixel now points at column 4, which belongs to the runs with dx 0.
        if (width_ % 2 != 0) {  // the last pixel, at an even column
            for (std::size_t c = 0; c < 3; ++c) {
                OrBits(parity, at[0][c], pixel[offset[c]] & 1u, 1, atomic);
            }
        }
        return;
    }
    // Some run has a gap, so each is handled alone: those without one still go 64 bits at a time,
    // the others element by element.
    for (std::uint8_t c = 0; c < 3; ++c) {
        for (std::int32_t dx = 0; dx < 2; ++dx) {
            const std::size_t kind = Kind(c, y, dx);
            std::uint64_t u = RowStart(kind, y);
            if (Plain(kind, y)) {
                const std::uint8_t* sample = row + static_cast<std::size_t>(dx) * step + offset[c];
                const std::size_t stride = 2 * step;
                // The number of columns with this parity: for width 5, three even ones and two odd
                // ones.
                const auto count = static_cast<std::size_t>(width_ + 1 - dx) / 2;
                for (std::size_t j = 0; j < count; j += 64) {
                    const std::size_t take = std::min<std::size_t>(64, count - j);
                    std::uint64_t word = 0;
                    for (std::size_t b = 0; b < take; ++b, sample += stride) {
                        word |= std::uint64_t{*sample & 1u} << b;
                    }
                    OrBits(parity, u, word, static_cast<unsigned>(take), atomic);
                    u += take;
                }
                continue;
            }
            // An anchor takes no element number, so those after it shift by one and the column no
            // longer gives the element. ForRow keeps the count; every pixel counts as carrying, as
            // the caller must ensure.
            ForRow(
                kind, y, [](std::int32_t) { return true; },
                [&](std::int32_t x, std::uint64_t v) {
                    if (v != kNone && (row[static_cast<std::size_t>(x) * step + offset[c]] & 1) != 0) {
                        OrBits(parity, v, 1, 1, atomic);
                    }
                });
        }
    }
}

std::size_t SpatialLayout::Kind(std::uint8_t channel, std::int32_t y, std::int32_t x) {
    // Only the parities matter, so callers may pass dx in place of a column. Both coordinates must
    // not be negative, or the remainder would index outside the table.
    return kKindOf[channel][static_cast<std::size_t>(y % 2)][static_cast<std::size_t>(x % 2)];
}

SpatialLayout::SpatialLayout(
    std::int32_t width, std::int32_t height, std::vector<std::uint32_t> carrying,
    const std::function<std::int32_t(std::int32_t, std::uint64_t)>& nthCarrying)
    : width_(std::max(width, 0)), height_(std::max(height, 0)) {
    const auto w = static_cast<std::uint64_t>(width_);
    // An empty list stands for a picture whose every pixel carries; the counts then follow from
    // the width and nthCarrying is not called.
    const bool all = carrying.empty();
    const auto count = [&](std::int32_t y, std::uint8_t dx) -> std::uint64_t {
        return all ? (w + 1 - dx) / 2 : carrying[2 * static_cast<std::size_t>(y) + dx];
    };
    std::uint64_t pixels = 0;
    for (std::int32_t y = 0; y < height_; ++y) pixels += count(y, 0) + count(y, 1);
    samples_ = 3 * pixels;

    // Anchor j is sample j s of the carrying samples in sample order.
    const std::uint64_t anchors = std::min(kAnchors, samples_);
    // Rounded down, so the last anchor stays within the samples. A picture of 100 x 101 has 30300
    // samples and a spacing of 118. With 256 samples or fewer the spacing is 1, every sample is an
    // anchor and no cover elements remain.
    const std::uint64_t spacing = anchors == 0 ? 1 : samples_ / anchors;
    anchors_.reserve(static_cast<std::size_t>(anchors));
    // The anchors come in rising sample order, so the row and the count before it only move
    // forward, and one sweep over the rows serves them all. Rows without carrying pixels are
    // passed over.
    std::int32_t y = 0;
    std::uint64_t before = 0;  // carrying pixels before row y
    for (std::uint64_t j = 0; j < anchors; ++j) {
        const std::uint64_t e = j * spacing;
        // Three samples a pixel: in that 100 x 101 picture anchor 3 is sample 354, hence red of
        // pixel 118, at row 1, column 18.
        const std::uint64_t r = e / 3;
        Sample anchor;
        anchor.channel = static_cast<std::uint8_t>(e % 3);
        if (all) {
            anchor.y = static_cast<std::int32_t>(r / w);
            anchor.x = static_cast<std::int32_t>(r % w);
        } else {
            while (before + count(y, 0) + count(y, 1) <= r) before += count(y, 0) + count(y, 1), ++y;
            anchor.y = y;
            anchor.x = nthCarrying(y, r - before);
        }
        anchors_.push_back(anchor);
    }

    // Each kind's rows, one after the other in pass order.
    std::uint64_t next = 0;
    for (std::size_t k = 0; k < kPassKinds; ++k) {
        const PassKind& kind = kPassOrder[k];
        const std::size_t rows = static_cast<std::size_t>((height_ + 1 - kind.dy) / 2);
        // Anchors of this kind in each of its rows. They are taken off the row's count below,
        // which is what makes Plain fail for a row that holds one.
        std::vector<std::uint64_t> anchorsIn(rows);
        for (const Sample& a : anchors_) {
            if (a.channel == kind.channel && a.y % 2 == kind.dy && a.x % 2 == kind.dx) {
                ++anchorsIn[static_cast<std::size_t>(a.y / 2)];
            }
        }
        std::vector<std::uint64_t>& starts = rowStart_[k];
        // One entry more than there are rows, so that RowEnd can read the start after the last row
        // too.
        starts.resize(rows + 1);
        const std::uint64_t first = next;
        for (std::size_t i = 0; i < rows; ++i) {
            starts[i] = next;
            next += count(static_cast<std::int32_t>(2 * i) + kind.dy, kind.dx) - anchorsIn[i];
        }
        starts[rows] = next;
        // Kinds without elements get no pass, so starts_ rises strictly and pass numbers can
        // differ from kind numbers; KindOf translates between them.
        if (next > first) {
            starts_.push_back(first);
            kinds_.push_back(k);
        }
    }
    // Without any element there is still one empty pass of kind 0, so starts_ is {0, 0} and pass 0
    // can be asked for.
    if (kinds_.empty()) {
        starts_.push_back(0);
        kinds_.push_back(0);
    }
    starts_.push_back(next);
}

std::vector<std::int32_t> SpatialLayout::RowAnchors(std::size_t kind, std::int32_t y) const {
    std::vector<std::int32_t> columns;
    // The anchors are in sample order and thus sorted by row, which the binary search needs. The
    // columns come out rising, as ForRow expects when it steps through them beside the pixels.
    auto at = std::lower_bound(anchors_.begin(), anchors_.end(), y,
                               [](const Sample& a, std::int32_t row) { return a.y < row; });
    const PassKind& k = kPassOrder[kind];
    for (; at != anchors_.end() && at->y == y; ++at) {
        // The row's parity is not compared: y must already be a row of this kind.
        if (at->channel == k.channel && at->x % 2 == k.dx) columns.push_back(at->x);
    }
    return columns;
}

std::pair<std::size_t, std::int32_t> SpatialLayout::Locate(std::uint64_t u) const {
    // The last pass that starts at or before u. The closing entry, Size(), is left out of the
    // search, as no pass begins there.
    const auto pass = static_cast<std::size_t>(
        std::upper_bound(starts_.begin(), starts_.end() - 1, u) - starts_.begin() - 1);
    const std::size_t kind = kinds_[pass];
    const std::vector<std::uint64_t>& rows = rowStart_[kind];
    // Rows without elements share their start with the next row, and the search takes the last of
    // them, which is the one that holds u: with starts 0, 3, 3 and end 5, element 3 is in the
    // third row.
    const auto i = std::upper_bound(rows.begin(), rows.end() - 1, u) - rows.begin() - 1;
    return {kind, static_cast<std::int32_t>(2 * i) + kPassOrder[kind].dy};
}

SpatialLayout SpatialCover::MakeLayout(const Bitmap& picture, bool transparent,
                                       std::size_t alphaAt) {
    if (!transparent) return SpatialLayout(picture.Width(), picture.Height());
    // Even and odd columns are counted apart because they belong to different kinds. The list
    // cannot be empty here, as a transparent pixel implies a row, so the layout does not take it
    // for a picture that carries everywhere.
    std::vector<std::uint32_t> carrying(2 * static_cast<std::size_t>(picture.Height()));
    for (std::int32_t y = 0; y < picture.Height(); ++y) {
        const std::uint8_t* row = picture.Row(y);
        for (std::int32_t x = 0; x < picture.Width(); ++x) {
            if (row[static_cast<std::size_t>(x) * 4 + alphaAt] != 0) {
                ++carrying[2 * static_cast<std::size_t>(y) + static_cast<std::size_t>(x % 2)];
            }
        }
    }
    return SpatialLayout(picture.Width(), picture.Height(), std::move(carrying),
                         [&](std::int32_t y, std::uint64_t r) {
                             const std::uint8_t* row = picture.Row(y);
                             for (std::int32_t x = 0; x < picture.Width(); ++x) {
                                 if (row[static_cast<std::size_t>(x) * 4 + alphaAt] == 0) continue;
                                 // Counts down over carrying pixels only, so r = 0 gives the first
                                 // of them. The layout asks for r below the row's count, so the
                                 // loop returns before the row ends.
                                 if (r-- == 0) return x;
                             }
                             throw std::logic_error("fewer carrying pixels than counted");
                         });
}

SpatialCover::SpatialCover(const Bitmap& picture, bool alpha)
    : picture_(picture), base_(picture.PixelBytes().data()), width_(picture.Width()) {
    const auto channels = picture.WholeByteChannels();
    if (!channels) throw std::invalid_argument("stealth needs whole-byte colour channels");
    bytesPerPixel_ = static_cast<std::size_t>(channels->bytesPerPixel);
    channel_[0] = static_cast<std::size_t>(channels->red);
    channel_[1] = static_cast<std::size_t>(channels->green);
    channel_[2] = static_cast<std::size_t>(channels->blue);
    // The four byte offsets 0 to 3 add up to 6, so what the three colours leave is the fourth: 2,
    // 1 and 0 give 3. With three bytes a pixel the value goes unused.
    alphaAt_ = 6 - channel_[0] - channel_[1] - channel_[2];
    if (alpha && bytesPerPixel_ == 4) {
        // Alpha matters only if some pixel is fully transparent; otherwise transparent_ stays
        // false and the picture keeps the faster, gap-free layout. The search ends with the first
        // row that has such a pixel.
        for (std::int32_t y = 0; y < picture.Height() && !transparent_; ++y) {
            const std::uint8_t* row = picture.Row(y);
            for (std::int32_t x = 0; x < width_; ++x) {
                if (row[static_cast<std::size_t>(x) * 4 + alphaAt_] == 0) transparent_ = true;
            }
        }
    }
    // Built last, since it needs both transparent_ and alphaAt_.
    layout_ = MakeLayout(picture, transparent_, alphaAt_);
}

std::size_t SpatialCover::Offset(std::uint64_t u) const {
    const auto located = layout_.Locate(u);
    const std::size_t kind = located.first;
    const std::int32_t y = located.second;
    const std::uint8_t* row = picture_.Row(y);
    std::size_t offset = 0;
    // The walk numbers the elements from the row's start just as the other methods do, so gaps are
    // counted alike. u must be below Size().
    layout_.ForRow(
        kind, y, [&](std::int32_t x) { return Carries(row, x); },
        [&](std::int32_t x, std::uint64_t v) {
            if (v == u) offset = At(x, kPassOrder[kind].channel);
        });
    return static_cast<std::size_t>(row - base_) + offset;
}

std::vector<std::uint8_t> SpatialCover::AnchorValues() const {
    std::vector<std::uint8_t> values;
    values.reserve(layout_.Anchors().size());
    for (const SpatialLayout::Sample& a : layout_.Anchors()) {
        values.push_back(picture_.Row(a.y)[At(a.x, a.channel)]);
    }
    return values;
}

std::vector<std::uint8_t> SpatialCover::CoverBytes(unsigned threads) const {
    std::vector<std::uint8_t> cover = LargeVector<std::uint8_t>(static_cast<std::size_t>(Size()));
    std::vector<SamplePlane> planes;
    for (std::size_t c = 0; c < 3; ++c) {
        // Each plane starts at its own channel's byte and steps by whole pixels, so the costs are
        // worked out in place, without copying a channel out.
        planes.push_back({width_, picture_.Height(), bytesPerPixel_,
                          [this, c](std::int32_t y) { return picture_.Row(y) + channel_[c]; }});
    }
    HillCosts(planes, threads, [&](std::size_t c, std::int32_t y, std::span<const float> costs) {
        // Scratch space kept by each thread from row to row, so it is not allocated anew each
        // time.
        thread_local std::vector<std::uint8_t> levels;
        levels.resize(costs.size());
        stc::CostLevels(costs, levels);
        const std::uint8_t* row = picture_.Row(y);
        const auto channel = static_cast<std::uint8_t>(c);
        for (std::int32_t dx = 0; dx < 2; ++dx) {
            layout_.ForRow(
                SpatialLayout::Kind(channel, y, dx), y,
                [&](std::int32_t x) { return Carries(row, x); },
                [&](std::int32_t x, std::uint64_t u) {
                    if (u == SpatialLayout::kNone) return;
                    // Levels are indexed by column and cover bytes by element. Every element has a
                    // byte of its own, so rows handled at the same time do not write to the same
                    // place.
                    cover[static_cast<std::size_t>(u)] = stc::CoverByte(
                        row[At(x, channel)] & 1, levels[static_cast<std::size_t>(x)]);
                });
        }
    });
    return cover;
}

// Gathers the earlier changes around each row as bit flags, then lowers the levels of flagged
// elements. Flags are taken from every other kind concerned, whatever its place in the order, so
// passes not yet coded must have no bits in `changed`. The drop is written into the bytes, so a
// second call for the same pass would lower them again.
void SpatialCover::BeforePass(std::size_t k, const BitSet& changed,
                              std::span<std::uint8_t> coverBytes, unsigned threads) const {
    const std::size_t kind = layout_.KindOf(k);
    const PassKind own = kPassOrder[kind];
    // coverBytes holds this pass alone, its first byte being this element.
    const std::uint64_t first = layout_.PassStarts()[k];
    const std::int32_t height = picture_.Height();
    const auto rows = static_cast<std::uint64_t>((height + 1 - own.dy) / 2);
    const auto blocks = static_cast<std::size_t>(width_ + 1) / 2;
    InBands(rows, threads, [&](std::uint64_t i0, std::uint64_t i1) {
        // Per 2 x 2 block of the row, a bit each: whether the pixel's other channels changed,
        // and whether a sample of the channel in the block did.
        const std::size_t words = (blocks + 63) / 64;
        std::vector<std::uint64_t> pixel(words), block(words);
        for (std::uint64_t i = i0; i < i1; ++i) {
            const auto y = static_cast<std::int32_t>(2 * i) + own.dy;
            // The flags belong to a single row; leftovers would make the next row's elements
            // cheaper for no reason.
            std::fill(pixel.begin(), pixel.end(), 0);
            std::fill(block.begin(), block.end(), 0);
            const auto mark = [&](std::size_t otherKind, std::int32_t row,
                                  std::vector<std::uint64_t>& flags) {
                if (layout_.Plain(otherKind, row)) {
                    // Block column j holds element RowStart + j.
                    const std::uint64_t start = layout_.RowStart(otherKind, row);
                    const std::uint64_t count = layout_.RowEnd(otherKind, row) - start;
                    for (std::size_t w = 0; w * 64 < count; ++w) {
                        std::uint64_t bits = Bits64(changed, start + 64 * w);
                        // Bits past the row's end belong to the next row of that kind and must not
                        // flag blocks here.
                        if (count - 64 * w < 64) bits &= (std::uint64_t{1} << (count - 64 * w)) - 1;
                        flags[w] |= bits;
                    }
                    return;
                }
                const std::uint8_t* pixels = picture_.Row(row);
                layout_.ForRow(
                    otherKind, row, [&](std::int32_t x) { return Carries(pixels, x); },
                    [&](std::int32_t x, std::uint64_t u) {
                        if (u != SpatialLayout::kNone && TestBit(changed, u)) {
                            // The block column is x / 2, hence word x / 128: column 131 lies in
                            // block column 65, which is bit 1 of word 1.
                            flags[static_cast<std::size_t>(x / 128)] |= std::uint64_t{1}
                                                                        << (x / 2 % 64);
                        }
                    });
            };
            // The same pixel's other two channels share its row and column parity, so they differ
            // from this pass in channel alone.
            for (std::uint8_t c = 0; c < 3; ++c) {
                if (c != own.channel) mark(SpatialLayout::Kind(c, y, own.dx), y, pixel);
            }
            for (std::int32_t dy = 0; dy < 2; ++dy) {
                // The block's upper row is y - own.dy. With an odd height the last block has no
                // lower row, which the next line skips.
                const std::int32_t row = y - own.dy + dy;
                if (row >= height) continue;
                for (std::int32_t dx = 0; dx < 2; ++dx) {
                    if (dy == own.dy && dx == own.dx) continue;
                    mark(SpatialLayout::Kind(own.channel, row, dx), row, block);
                }
            }
            const std::uint8_t* pixels = picture_.Row(y);
            const auto lower = [&](std::int32_t x, std::uint64_t u) {
                const auto j = static_cast<std::size_t>(x / 2);
                const bool byPixel = (pixel[j / 64] >> (j % 64) & 1u) != 0;
                const bool byBlock = (block[j / 64] >> (j % 64) & 1u) != 0;
                if (!byPixel && !byBlock) return;
                const std::uint8_t value = pixels[At(x, own.channel)];
                if (value == 0 || value == 255) return;
                std::uint8_t& byte = coverBytes[static_cast<std::size_t>(u - first)];
                const auto level = static_cast<std::uint8_t>(byte >> 1);
                if (level == stc::kWetLevel) return;
                // One drop, not both, with the pixel's own channels going first. Level 30 falls to
                // 11 by pixel and to 20 by block; level 15 falls to 0 by pixel, where it stops
                // instead of wrapping round.
                const std::uint8_t drop = byPixel ? kPixelDrop : kBlockDrop;
                byte = stc::CoverByte(byte & 1,
                                      static_cast<std::uint8_t>(level > drop ? level - drop : 0));
            };
            if (layout_.Plain(kind, y)) {
                const std::uint64_t start = layout_.RowStart(kind, y);
                for (std::size_t w = 0; w < words; ++w) {
                    // Visits flagged blocks only, lowest first, clearing one bit each time, so
                    // rows with few changes cost little.
                    for (std::uint64_t any = pixel[w] | block[w]; any != 0; any &= any - 1) {
                        const std::size_t j = 64 * w + static_cast<std::size_t>(__builtin_ctzll(any));
                        const auto x = static_cast<std::int32_t>(2 * j) + own.dx;
                        // With an odd width the last block has no odd column, yet its even column
                        // may have set the flag: at width 5, block 2 would give column 5. Later
                        // bits lie further right, so the loop can end.
                        if (x >= width_) break;
                        lower(x, start + j);
                    }
                }
            } else {
                layout_.ForRow(
                    kind, y, [&](std::int32_t x) { return Carries(pixels, x); },
                    [&](std::int32_t x, std::uint64_t u) {
                        if (u != SpatialLayout::kNone) lower(x, u);
                    });
            }
        }
    });
}

BitSet SpatialCover::Parities(unsigned threads) const {
    BitSet parity = LargeVector<std::uint64_t>(static_cast<std::size_t>((Size() + 63) / 64));
    InBands(static_cast<std::uint64_t>(picture_.Height()), threads,
            [&](std::uint64_t y0, std::uint64_t y1) {
                for (auto y = static_cast<std::int32_t>(y0); y < static_cast<std::int32_t>(y1);
                     ++y) {
                    const std::uint8_t* row = picture_.Row(y);
                    if (!transparent_) {
                        // Atomic, because the last row of one band and the first of the next can
                        // have elements of the same kind in one word.
                        layout_.PutRowParities(y, row, bytesPerPixel_, channel_, parity, true);
                        continue;
                    }
                    for (std::uint8_t c = 0; c < 3; ++c) {
                        for (std::int32_t dx = 0; dx < 2; ++dx) {
                            // A writer for each run, as elements rise only within a run; it
                            // flushes when this pass of the loop ends.
                            BitWriter out(parity);
                            layout_.ForRow(
                                SpatialLayout::Kind(c, y, dx), y,
                                [&](std::int32_t x) { return Carries(row, x); },
                                [&](std::int32_t x, std::uint64_t u) {
                                    if (u != SpatialLayout::kNone) out.Set(u, (row[At(x, c)] & 1) != 0);
                                });
                        }
                    }
                }
            });
    return parity;
}

bool SpatialCover::BlockUp(std::int32_t y, std::int32_t x,
                           std::span<const std::uint8_t> directions) const {
    // Blocks are numbered in raster order, a half block at the right edge counting as one. At
    // width 101 a row has 51, so pixel (3, 4) is in block 53 and reads bit 5 of byte 6.
    const std::uint64_t block = static_cast<std::uint64_t>(y / 2) *
                                    static_cast<std::uint64_t>((width_ + 1) / 2) +
                                static_cast<std::uint64_t>(x / 2);
    // There is one direction bit for each element, so the block number wraps where blocks
    // outnumber elements, as they may when few pixels carry. Size() must not be 0.
    const std::uint64_t bit = block % Size();
    return (directions[static_cast<std::size_t>(bit / 8)] >> (bit % 8) & 1u) != 0;
}

std::uint64_t SpatialCover::Apply(Bitmap& picture, const BitSet& changes,
                                  std::span<const std::uint8_t> directions) const {
    std::uint8_t* base = picture.PixelBytes().data();
    std::uint64_t changed = 0;
    const std::uint64_t n = Size();
    std::uint64_t u = 0;
    // The rows that hold a change, each walked once.
    while (true) {
        // Skips to the next word once no marked bit is left from u on, so stretches without
        // changes cost one test for each 64 elements.
        while (u < n && changes[static_cast<std::size_t>(u / 64)] >> (u % 64) == 0) {
            u = (u / 64 + 1) * 64;
        }
        if (u >= n) break;
        u += static_cast<std::uint64_t>(
            __builtin_ctzll(changes[static_cast<std::size_t>(u / 64)] >> (u % 64)));
        // Marks past the last element in the final word are ignored.
        if (u >= n) break;
        const auto located = layout_.Locate(u);
    const std::size_t kind = located.first;
    const std::int32_t y = located.second;
        const std::uint8_t channel = kPassOrder[kind].channel;
        // The row is found at the same distance from the start as in the cover's own picture, so
        // the bitmap passed in must have the same size and pixel layout.
        std::uint8_t* row = base + (picture_.Row(y) - base_);
        const auto step = [&](std::int32_t x) {
            std::uint8_t& value = row[At(x, channel)];
            // The ends leave no choice, since 0 - 1 or 255 + 1 would wrap to the other end of the
            // range. Either step flips the lowest bit, so the parity changes whatever the
            // direction.
            const bool up = value == 0 || (value != 255 && BlockUp(y, x, directions));
            value = static_cast<std::uint8_t>(up ? value + 1 : value - 1);
            ++changed;
        };
        if (layout_.Plain(kind, y)) {
            const std::uint64_t start = layout_.RowStart(kind, y);
            const std::uint64_t end = layout_.RowEnd(kind, y);
            for (std::uint64_t v = start; v < end; v += 64) {
                std::uint64_t bits = Bits64(changes, v);
                if (end - v < 64) bits &= (std::uint64_t{1} << (end - v)) - 1;
                for (; bits != 0; bits &= bits - 1) {
                    const std::uint64_t j = v - start + static_cast<std::uint64_t>(__builtin_ctzll(bits));
                    step(static_cast<std::int32_t>(2 * j) + kPassOrder[kind].dx);
                }
            }
            // The whole row is done, so the search goes on after it. The row held u, so this moves
            // forward and the loop ends.
            u = end;
            continue;
        }
        // Transparency is read from the bitmap being changed, which is sound during the walk
        // because a step alters colour bytes only. Its alpha must agree with the cover's picture,
        // or the elements would shift along the row.
        layout_.ForRow(
            kind, y, [&](std::int32_t x) { return Carries(row, x); },
            [&](std::int32_t x, std::uint64_t v) {
                if (v != SpatialLayout::kNone && TestBit(changes, v)) step(x);
            });
        u = layout_.RowEnd(kind, y);
    }
    if (changed != 0) picture.MarkChanged();
    return changed;
}

}  // namespace pixelhort::stealth
