#include "stealth/core.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <cmath>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "stealth/stc.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace pixelhort::stealth {
namespace {

// An index of a cover held in memory, which fits size_t (where it has 32 bits too).
std::size_t Index(std::uint64_t i) {
    return static_cast<std::size_t>(i);
}

std::uint64_t BlockStart(std::uint64_t b, std::uint64_t blocks, std::uint64_t total) {
    return b * total / blocks;  // blocks < 2^20 and total < 2^40
}

// How far ahead a gather asks for the memory it will read: the positions are random, so every
// read misses the caches, and many misses in flight hide each other's latency.
constexpr std::size_t kAhead = 32;
// Positions whose elements are looked up together.
constexpr std::size_t kChunk = 4096;

// Calls take(i, element) for positions first + i of the keyed order, i < count, in order, after
// ahead(element) for the element a little further on.
template <typename Ahead, typename Take>
void ForEachPosition(const Permutation& order, std::uint64_t first, std::uint64_t count,
                     Ahead&& ahead, Take&& take) {
    std::array<std::uint32_t, kChunk> where;
    for (std::uint64_t start = 0; start < count; start += kChunk) {
        const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, count - start));
        order.Fill(first + start, std::span(where.data(), size));
        for (std::size_t i = 0; i < size; ++i) {
            if (i + kAhead < size) ahead(where[i + kAhead]);
            take(start + i, where[i]);
        }
    }
}

// Bits [first, first + bits.size()) of `bytes`, lowest bit of each byte first, one a byte.
void Unpack(std::span<const std::uint8_t> bytes, std::uint64_t first,
            std::span<std::uint8_t> bits) {
    for (std::size_t k = 0; k < bits.size(); ++k) {
        const std::uint64_t at = first + k;
        bits[k] = static_cast<std::uint8_t>(bytes[Index(at / 8)] >> (at % 8) & 1u);
    }
}

// A wet cover byte: its level kWetLevel, its parity kept.
constexpr std::uint8_t kWetBits = stc::CoverByte(0, stc::kWetLevel);
bool IsWet(std::uint8_t byte) {
    return (byte & kWetBits) == kWetBits;
}

// What one thread codes a segment with, kept from segment to segment.
struct Scratch {
    std::vector<std::uint8_t> gathered, message, flips;
};

// Codes positions [first, first + count) of the keyed order of the elements from `offset` on,
// with the message bits [bit, bit + bits) of `message`. An element to change gets its parity
// flipped and becomes wet: no segment reads another's elements, and the changes are told apart
// from the elements that were wet before by what is known of those.
bool EmbedSegment(std::span<std::uint8_t> cover, const Permutation& order, std::uint64_t offset,
                  std::uint64_t first, std::uint64_t count, std::span<const std::uint8_t> message,
                  std::uint64_t bit, std::uint64_t bits, Scratch& scratch) {
    scratch.gathered.resize(Index(count));
    scratch.flips.resize(Index(count));
    scratch.message.resize(Index(bits));
    Unpack(message, bit, scratch.message);
    std::uint8_t* base = cover.data() + offset;
    ForEachPosition(
        order, first, count, [&](std::uint32_t u) { __builtin_prefetch(&base[u]); },
        [&](std::uint64_t i, std::uint32_t u) { scratch.gathered[Index(i)] = base[u]; });
    if (!stc::Embed(scratch.gathered, scratch.message, kConstraintHeight, scratch.flips)) {
        return false;
    }
    for (std::uint64_t i = 0; i < count; ++i) {
        if (scratch.flips[Index(i)] != 0) {
            std::uint8_t& byte = base[Index(order(first + i))];
            byte = static_cast<std::uint8_t>((byte ^ 1u) | kWetBits);
        }
    }
    return true;
}

// The syndrome of positions [first, first + count) of the keyed order of the elements from
// `offset` on.
void ExtractSegment(const BitSet& parity, const Permutation& order, std::uint64_t offset,
                    std::uint64_t first, std::uint64_t count, std::span<std::uint8_t> bits) {
    std::vector<std::uint8_t> gathered(Index(count));
    ForEachPosition(
        order, first, count,
        [&](std::uint32_t u) { __builtin_prefetch(&parity[Index((offset + u) / 64)]); },
        [&](std::uint64_t i, std::uint32_t u) {
            gathered[Index(i)] = TestBit(parity, offset + u) ? 1 : 0;
        });
    stc::Extract(gathered, kConstraintHeight, bits);
}

// x / d rounded down for one d and many x below 2^53, by a multiplication: the quotient of
// doubles is off by at most one, and a product says which way.
class Divider {
  public:
    Divider() = default;
    explicit Divider(std::uint64_t d) : d_(d), inverse_(1.0 / static_cast<double>(d)) {}
    std::uint64_t operator()(std::uint64_t x) const {
        auto q = static_cast<std::uint64_t>(static_cast<double>(x) * inverse_);
        if (q * d_ > x) --q;
        if ((q + 1) * d_ <= x) ++q;
        return q;
    }

  private:
    std::uint64_t d_ = 1;
    double inverse_ = 1.0;
};

// How many threads work on `blocks` blocks.
unsigned Workers(std::uint64_t blocks, unsigned threads) {
    return static_cast<unsigned>(std::clamp<std::uint64_t>(blocks, 1, std::max(1u, threads)));
}

// Calls f(worker, b) for every block b < blocks, on Workers(blocks, threads) threads (worker
// says which), until one returns false. Whether none did; rethrows what one threw.
template <typename F>
bool ForEachBlock(std::uint64_t blocks, unsigned threads, F&& f) {
    std::atomic<std::uint64_t> next{0};
    std::atomic<bool> stop{false};
    std::exception_ptr failure;
    std::mutex lock;
    auto work = [&](unsigned worker) {
        try {
            for (std::uint64_t b = next++; b < blocks && !stop; b = next++) {
                if (!f(worker, b)) stop = true;
            }
        } catch (...) {
            const std::lock_guard guard(lock);
            if (!failure) failure = std::current_exception();
            stop = true;
        }
    };
    std::vector<std::thread> helpers;
    for (unsigned t = 1; t < Workers(blocks, threads); ++t) helpers.emplace_back(work, t);
    work(0);
    for (auto& helper : helpers) helper.join();
    if (failure) std::rethrow_exception(failure);
    return !stop;
}

}  // namespace

void OfferLargePages([[maybe_unused]] void* data, [[maybe_unused]] std::size_t bytes) {
#if defined(__linux__)
    constexpr std::uintptr_t kPage = std::uintptr_t{2} << 20;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + kPage - 1) / kPage * kPage;
    const std::uintptr_t end = (begin + bytes) / kPage * kPage;
    if (data != nullptr && first < end) {
        ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
    }
#endif
}

std::uint64_t BodyCapacityBits(std::uint64_t n, double rate) {
    const double clamped = std::clamp(rate, 0.0, kHighestRate);
    return static_cast<std::uint64_t>(std::floor(static_cast<double>(BodyElements(n)) * clamped));
}

std::uint64_t BodyBlocks(std::uint64_t extentPositions) {
    return std::max<std::uint64_t>(1, (extentPositions + kBlockElements - 1) / kBlockElements);
}

bool ValidPassStarts(std::span<const std::uint64_t> starts) {
    if (starts.size() < 2 || starts.front() != 0 || starts.back() > Permutation::kLargest) {
        return false;
    }
    for (std::size_t k = 1; k < starts.size(); ++k) {
        if (starts[k] <= starts[k - 1]) return false;
    }
    return true;
}

std::vector<std::uint64_t> OnePass(std::uint64_t n) {
    return {0, n};
}

Permutation HeaderOrder(OrderKey key, std::uint64_t n) {
    return Permutation(key, n, 0);
}

Permutation PassOrder(OrderKey key, std::uint64_t count, std::uint64_t pass) {
    return Permutation(key, count, pass + 1);
}

std::uint64_t PassBit(std::uint64_t start, std::uint64_t n, std::uint64_t bodyBits) {
    // start <= n <= 2^32 and bodyBits below 2^32 keep the product within 64 bits.
    if (start > n || n > Permutation::kLargest || bodyBits >= Permutation::kLargest) {
        throw std::invalid_argument("no body of this size in this cover");
    }
    return start * bodyBits / n;
}

std::uint64_t PassExtent(std::uint64_t count, std::uint64_t bits) {
    // bits < 2^63 / kFillPositionsPerBit for every cover (bits <= n / 2, n <= 2^32).
    return std::min(count, bits * kFillPositionsPerBit);
}

namespace {

void RequirePasses(std::span<const std::uint64_t> starts) {
    if (!ValidPassStarts(starts)) throw std::invalid_argument("the passes do not cut the cover");
}

// One pass of a cover: its elements, its body bits and the positions they take.
struct Pass {
    std::uint64_t start = 0;   // its first element
    std::uint64_t count = 0;   // its elements
    std::uint64_t bit = 0;     // its first body bit
    std::uint64_t bits = 0;    // its body bits
    std::uint64_t extent = 0;  // the positions of its order it uses
    std::uint64_t blocks = 0;
};

std::vector<Pass> Passes(std::span<const std::uint64_t> starts, std::uint64_t bodyBits) {
    const std::uint64_t n = starts.back();
    std::vector<Pass> passes(starts.size() - 1);
    for (std::size_t k = 0; k < passes.size(); ++k) {
        Pass& pass = passes[k];
        pass.start = starts[k];
        pass.count = starts[k + 1] - starts[k];
        pass.bit = PassBit(starts[k], n, bodyBits);
        pass.bits = PassBit(starts[k + 1], n, bodyBits) - pass.bit;
        pass.extent = PassExtent(pass.count, pass.bits);
        pass.blocks = BodyBlocks(pass.extent);
    }
    return passes;
}

// Bits of the words [from, to) of `set` inside [0, limit) as a mask of each word.
template <typename F>
void ForEachSetBit(const BitSet& set, std::uint64_t from, std::uint64_t to, F&& f) {
    const std::uint64_t first = from / 64;
    const std::uint64_t last = std::min<std::uint64_t>(set.size(), (to + 63) / 64);
    for (std::uint64_t w = first; w < last; ++w) {
        for (std::uint64_t bits = set[Index(w)]; bits != 0; bits &= bits - 1) {
            const std::uint64_t u = w * 64 + static_cast<std::uint64_t>(__builtin_ctzll(bits));
            if (u >= from && u < to) f(u);
        }
    }
}

// What hiding knows of the wet elements, so that the changes, which it marks by flipping the
// parity and making the element wet, are told apart from them.
struct WetKnown {
    const BitSet& extra;                    // the caller's
    std::vector<std::uint32_t> header;      // the header's elements, in order
    std::vector<std::uint8_t> headerBytes;  // their cover bytes once the header is coded
    std::vector<std::uint32_t> headerFlips;
    std::vector<std::uint32_t> own;  // wet in the front stage's own bytes (and header elements)
};

// The elements changed among [0, limit), n = cover.size().
BitSet Changed(std::span<const std::uint8_t> cover, std::uint64_t limit, const WetKnown& wet) {
    const std::uint64_t n = cover.size();
    BitSet changed = LargeVector<std::uint64_t>(Index((n + 63) / 64));
    for (std::uint64_t w = 0; w * 64 < limit; ++w) {
        const std::uint64_t end = std::min<std::uint64_t>(limit, w * 64 + 64);
        std::uint64_t word = 0;
        for (std::uint64_t u = w * 64; u < end; ++u) {
            word |= std::uint64_t{IsWet(cover[Index(u)])} << (u % 64);
        }
        if (!wet.extra.empty()) word &= ~wet.extra[Index(w)];
        changed[Index(w)] = word;
    }
    const auto clear = [&](std::uint32_t u) {
        changed[u / 64] &= ~(std::uint64_t{1} << (u % 64));
    };
    for (const std::uint32_t u : wet.own) clear(u);
    for (const std::uint32_t u : wet.header) clear(u);
    for (const std::uint32_t u : wet.headerFlips) SetBit(changed, u);
    return changed;
}

}  // namespace

BitSet UsedElements(std::span<const std::uint64_t> starts, OrderKey key, std::uint64_t bodyBits) {
    RequirePasses(starts);
    const std::uint64_t n = starts.back();
    BitSet used(Index((n + 63) / 64));
    const auto mark = [&](const Permutation& order, std::uint64_t offset, std::uint64_t count) {
        ForEachPosition(
            order, 0, count, [](std::uint32_t) {},
            [&](std::uint64_t, std::uint32_t u) { SetBit(used, offset + u); });
    };
    mark(HeaderOrder(key, n), 0, std::min(n, kHeaderElements));
    const std::vector<Pass> passes = Passes(starts, bodyBits);
    for (std::size_t k = 0; k < passes.size(); ++k) {
        const Pass& pass = passes[k];
        if (pass.extent != 0) mark(PassOrder(key, pass.count, k), pass.start, pass.extent);
    }
    return used;
}

BitSet Embed(std::span<std::uint8_t> cover, std::span<const std::uint64_t> starts, OrderKey key,
             std::span<const std::uint8_t> header, std::span<const std::uint8_t> body,
             const BitSet& wet, const BeforePass& beforePass, unsigned threads) {
    RequirePasses(starts);
    const std::uint64_t n = cover.size();
    const std::uint64_t bodyBits = 8 * std::uint64_t{body.size()};
    if (starts.back() != n) throw std::invalid_argument("the passes do not cut the cover");
    if (!wet.empty() && wet.size() != (n + 63) / 64) {
        throw std::invalid_argument("the wet elements are not the cover's");
    }
    assert(header.size() * 8 == kHeaderBits && n > kHeaderElements);
    assert(bodyBits <= BodyCapacityBits(n, kHighestRate));
    WetKnown known{wet, {}, {}, {}, {}};
    const auto wetten = [&](std::uint64_t from, std::uint64_t to) {
        ForEachSetBit(wet, from, to, [&](std::uint64_t u) { cover[Index(u)] |= kWetBits; });
    };
    wetten(0, n);

    // The header: coded first, then wet for every pass, its changes kept.
    {
        known.header.resize(Index(kHeaderElements));
        HeaderOrder(key, n).Fill(0, known.header);
        std::vector<std::uint8_t> gathered(known.header.size()), flips(known.header.size());
        std::vector<std::uint8_t> message(kHeaderBits);
        Unpack(header, 0, message);
        for (std::size_t i = 0; i < gathered.size(); ++i) gathered[i] = cover[known.header[i]];
        if (!stc::Embed(gathered, message, kConstraintHeight, flips)) return {};
        known.headerBytes.resize(gathered.size());
        for (std::size_t i = 0; i < gathered.size(); ++i) {
            const std::uint32_t u = known.header[i];
            if (flips[i] != 0) known.headerFlips.push_back(u);
            cover[u] = static_cast<std::uint8_t>((cover[u] ^ flips[i]) | kWetBits);
            known.headerBytes[i] = cover[u];
        }
    }
    std::vector<std::uint32_t> headerSorted = known.header;  // by element, to find a pass's own
    std::vector<std::uint8_t> headerSortedBytes(headerSorted.size());
    {
        std::vector<std::uint32_t> rank(headerSorted.size());
        for (std::size_t i = 0; i < rank.size(); ++i) rank[i] = static_cast<std::uint32_t>(i);
        std::sort(rank.begin(), rank.end(),
                  [&](std::uint32_t a, std::uint32_t b) { return known.header[a] < known.header[b]; });
        for (std::size_t i = 0; i < rank.size(); ++i) {
            headerSorted[i] = known.header[rank[i]];
            headerSortedBytes[i] = known.headerBytes[rank[i]];
        }
    }

    const std::vector<Pass> passes = Passes(starts, bodyBits);
    std::uint64_t mostBlocks = 1;
    for (const Pass& pass : passes) mostBlocks = std::max(mostBlocks, pass.blocks);
    std::vector<Scratch> scratch(Workers(mostBlocks, threads));
    for (std::size_t k = 0; k < passes.size(); ++k) {
        const Pass& pass = passes[k];
        const std::span<std::uint8_t> own = cover.subspan(Index(pass.start), Index(pass.count));
        if (beforePass) {
            beforePass(k, Changed(cover, pass.start, known), own);
            // The header's elements and the caller's wet ones are wet again, whatever the hook
            // wrote.
            auto at = static_cast<std::size_t>(
                std::lower_bound(headerSorted.begin(), headerSorted.end(), pass.start) -
                headerSorted.begin());
            for (; at < headerSorted.size() && headerSorted[at] < pass.start + pass.count; ++at) {
                cover[headerSorted[at]] = headerSortedBytes[at];
            }
            wetten(pass.start, pass.start + pass.count);
        }
        // Wet in the front stage's bytes: never changed, whatever they look like.
        for (std::uint64_t u = pass.start; u < pass.start + pass.count; ++u) {
            if (IsWet(cover[Index(u)]) && (wet.empty() || !TestBit(wet, u))) {
                known.own.push_back(static_cast<std::uint32_t>(u));
            }
        }
        if (pass.bits == 0) continue;
        const Permutation order = PassOrder(key, pass.count, k);
        const bool coded = ForEachBlock(pass.blocks, threads, [&](unsigned worker, std::uint64_t b) {
            const std::uint64_t first = BlockStart(b, pass.blocks, pass.extent);
            const std::uint64_t count = BlockStart(b + 1, pass.blocks, pass.extent) - first;
            const std::uint64_t bit = BlockStart(b, pass.blocks, pass.bits);
            const std::uint64_t bits = BlockStart(b + 1, pass.blocks, pass.bits) - bit;
            return EmbedSegment(cover, order, pass.start, first, count, body, pass.bit + bit, bits,
                                scratch[worker]);
        });
        if (!coded) return {};
    }
    scratch.clear();  // the scratch goes before the changes come
    return Changed(cover, n, known);
}

std::vector<std::uint8_t> ExtractHeader(const BitSet& parity, const Permutation& order) {
    std::vector<std::uint8_t> bits(kHeaderBits);
    ExtractSegment(parity, order, 0, 0, kHeaderElements, bits);
    return bits;
}

std::vector<std::uint8_t> ExtractBody(const BitSet& parity, std::span<const std::uint64_t> starts,
                                      OrderKey key, std::uint64_t bits, unsigned threads) {
    RequirePasses(starts);
    const std::uint64_t n = starts.back();
    assert(bits <= BodyCapacityBits(n, kHighestRate));
    std::vector<std::uint8_t> body(Index(bits));
    if (bits == 0) return body;
    // A pass that uses few of its positions is read at them; the others are read the other way
    // round: every odd element adds its column to the syndrome bits from its window's on (the
    // state of the reading shifts one bit a window), so the elements are read in cover order,
    // each placed by the inverse order, instead of the parities at random places in the order.
    struct Block {
        std::uint64_t first = 0;  // its first position
        std::uint64_t count = 0;  // positions
        std::uint64_t bit = 0;    // its first body bit (of the whole body)
        std::uint64_t bits = 0;
        Divider byCount, byBits;
        const std::vector<std::uint32_t>* columns = nullptr;
    };
    struct Reading {
        Pass pass;
        std::optional<Permutation> order;
        bool inverse = false;  // read in cover order
        Divider byExtent;
        std::vector<Block> blocks;
    };
    const std::vector<Pass> passes = Passes(starts, bits);
    std::vector<Reading> reading(passes.size());
    std::map<std::uint64_t, std::vector<std::uint32_t>> columns;  // by window width
    // Forward segments: (pass, block).
    std::vector<std::pair<std::size_t, std::uint64_t>> forward;
    bool anyInverse = false;
    for (std::size_t k = 0; k < passes.size(); ++k) {
        Reading& own = reading[k];
        own.pass = passes[k];
        const Pass& pass = own.pass;
        if (pass.bits == 0) continue;
        own.order.emplace(PassOrder(key, pass.count, k));
        // Read in cover order, every odd element costs about what a position read forward
        // costs: forward won on a 48-megapixel photo with a quarter and with 56 % of the
        // positions taken, and was as fast with all of them.
        own.inverse = 3 * pass.extent > 2 * pass.count;
        if (!own.inverse) {
            for (std::uint64_t b = 0; b < pass.blocks; ++b) forward.emplace_back(k, b);
            continue;
        }
        anyInverse = true;
        own.byExtent = Divider(pass.extent);
        own.blocks.resize(Index(pass.blocks));
        for (std::uint64_t b = 0; b < pass.blocks; ++b) {
            Block& block = own.blocks[Index(b)];
            block.first = BlockStart(b, pass.blocks, pass.extent);
            block.count = BlockStart(b + 1, pass.blocks, pass.extent) - block.first;
            const std::uint64_t bit = BlockStart(b, pass.blocks, pass.bits);
            block.bits = BlockStart(b + 1, pass.blocks, pass.bits) - bit;
            block.bit = pass.bit + bit;
            if (block.bits == 0) continue;
            block.byCount = Divider(block.count);
            block.byBits = Divider(block.bits);
            const std::size_t width = stc::WindowStart(1, Index(block.count), Index(block.bits)) +
                                      (block.count % block.bits == 0 ? 0 : 1);
            auto [at, fresh] = columns.try_emplace(width);
            if (fresh) {
                for (std::size_t j = 0; j < width; ++j) {
                    at->second.push_back(stc::HhatColumn(kConstraintHeight, width, j));
                }
            }
            block.columns = &at->second;
        }
    }

    ForEachBlock(forward.size(), threads, [&](unsigned, std::uint64_t f) {
        const auto [k, b] = forward[Index(f)];
        const Pass& pass = reading[k].pass;
        const std::uint64_t first = BlockStart(b, pass.blocks, pass.extent);
        const std::uint64_t count = BlockStart(b + 1, pass.blocks, pass.extent) - first;
        const std::uint64_t bit = BlockStart(b, pass.blocks, pass.bits);
        const std::uint64_t blockBits = BlockStart(b + 1, pass.blocks, pass.bits) - bit;
        ExtractSegment(parity, *reading[k].order, pass.start, first, count,
                       std::span(body).subspan(Index(pass.bit + bit), Index(blockBits)));
        return true;
    });
    if (!anyInverse) return body;

    const std::uint64_t words = (n + 63) / 64;
    const unsigned workers = Workers(words, threads);
    std::vector<BitSet> sums(workers, BitSet(Index((bits + 63) / 64 + 1)));
    ForEachBlock(workers, workers, [&](unsigned, std::uint64_t worker) {
        BitSet& sum = sums[Index(worker)];
        std::array<std::uint32_t, kChunk> batch;
        std::size_t size = 0;
        const std::uint64_t from = worker * words / workers;
        const std::uint64_t to = (worker + 1) * words / workers;
        // The pass of the elements in the batch.
        std::size_t k = static_cast<std::size_t>(
            std::upper_bound(starts.begin(), starts.end(), from * 64) - starts.begin() - 1);
        const auto add = [&] {
            if (size == 0) return;
            const Reading& own = reading[k];
            own.order->Positions(std::span(batch.data(), size));
            for (std::size_t i = 0; i < size; ++i) {
                const std::uint64_t q = batch[i];
                if (q >= own.pass.extent) continue;
                // Block b and window w: the largest with b E / B <= q and w n' / m' <= j.
                const Block& block =
                    own.blocks[Index(own.byExtent((q + 1) * own.pass.blocks - 1))];
                if (block.bits == 0) continue;
                const std::uint64_t j = q - block.first;
                const std::uint64_t window = block.byCount((j + 1) * block.bits - 1);
                std::uint64_t column =
                    (*block.columns)[Index(j - block.byBits(window * block.count))];
                // Rows past the block's last bit are dropped.
                const std::uint64_t rows =
                    std::min<std::uint64_t>(kConstraintHeight, block.bits - window);
                column &= (std::uint64_t{1} << rows) - 1;
                const std::uint64_t at = block.bit + window;
                sum[Index(at / 64)] ^= column << (at % 64);
                if (at % 64 != 0) sum[Index(at / 64 + 1)] ^= column >> (64 - at % 64);
            }
            size = 0;
        };
        for (std::uint64_t w = from; w < to; ++w) {
            for (std::uint64_t odd = parity[Index(w)]; odd != 0; odd &= odd - 1) {
                const std::uint64_t u = w * 64 + static_cast<std::uint64_t>(__builtin_ctzll(odd));
                if (u >= n) break;  // bits past the cover are none of its elements
                if (u >= starts[k + 1]) {
                    add();
                    while (u >= starts[k + 1]) ++k;
                }
                if (!reading[k].inverse) continue;
                batch[size++] = static_cast<std::uint32_t>(u - starts[k]);
                if (size == batch.size()) add();
            }
        }
        add();
        return true;
    });
    for (unsigned w = 1; w < workers; ++w) {
        for (std::size_t i = 0; i < sums[0].size(); ++i) sums[0][i] ^= sums[w][i];
    }
    for (const Reading& own : reading) {
        if (!own.inverse) continue;
        for (std::uint64_t i = own.pass.bit; i < own.pass.bit + own.pass.bits; ++i) {
            body[Index(i)] = TestBit(sums[0], i) ? 1 : 0;
        }
    }
    return body;
}

std::vector<std::uint8_t> FromBits(std::span<const std::uint8_t> bits) {
    std::vector<std::uint8_t> bytes(bits.size() / 8);
    for (std::size_t i = 0; i < bytes.size() * 8; ++i) {
        bytes[i / 8] = static_cast<std::uint8_t>(bytes[i / 8] | (bits[i] & 1u) << (i % 8));
    }
    return bytes;
}

}  // namespace pixelhort::stealth
