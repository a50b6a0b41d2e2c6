// The plain per-pixel walk, kept as the reference the fast walk must match bit for bit.
#pragma once

#include <optional>

#include "engine/payload.h"
#include "engine/walk.h"

namespace pixelhort::test {

namespace detail {

constexpr std::int64_t kHeaderBits = 8 * kPayloadHeaderBytes;

// Bit k of the payload, least significant bit of each byte first; 0 past the end.
inline unsigned PayloadBit(std::span<const std::uint8_t> payload, std::int64_t k) {
    const auto byte = static_cast<std::size_t>(k >> 3);
    return byte < payload.size() ? (unsigned{payload[byte]} >> (k & 7)) & 1u : 0u;
}

inline void Notify(const RowCallback& onRow, std::int32_t y) {
    if (onRow) onRow(y);
}

}  // namespace detail

inline void ReferenceEmbed(Bitmap& carrier, KeyPixel key, Generator& generator,
                           std::span<const std::uint8_t> payload, const RowCallback& onRow) {
    const std::int32_t width = carrier.Width();
    const std::int32_t height = carrier.Height();
    const auto payloadBits = static_cast<std::int64_t>(payload.size()) * 8;
    std::int64_t b = 0;

    // The three bits of the next pixel: payload bits masked by draws, or bare draws.
    auto nextBits = [&](unsigned& dr, unsigned& dg, unsigned& db) {
        if (b < payloadBits) {
            dr = detail::PayloadBit(payload, b);
            dg = detail::PayloadBit(payload, b + 1);
            db = detail::PayloadBit(payload, b + 2);
            b += 3;
        } else {
            dr = dg = db = 0;
        }
        dr ^= static_cast<unsigned>(generator.NextRandomBit());
        dg ^= static_cast<unsigned>(generator.NextRandomBit());
        db ^= static_cast<unsigned>(generator.NextRandomBit());
    };

    for (std::int32_t y = 0; y < height; ++y) {
        detail::Notify(onRow, y);
        for (std::int32_t x = 0; x < width; ++x) {
            if (x == key.KeyX && y == key.KeyY) continue;
            const Color c = carrier.Pixel(x, y);
            unsigned dr, dg, db;
            nextBits(dr, dg, db);
            carrier.SetPixel(x, y,
                             MakeColor((RedOf(c) & 0xFEu) | dr, (GreenOf(c) & 0xFEu) | dg,
                                       (BlueOf(c) & 0xFEu) | db));
        }
    }
    // Writing the key pixel back unchanged is a pixel write too.
    if (!carrier.Empty()) carrier.MarkChanged();
}

inline ExtractResult ReferenceExtract(const Bitmap& picture, KeyPixel key,
                                      Generator& generator, const RowCallback& onRow) {
    const std::int32_t width = picture.Width();
    const std::int32_t height = picture.Height();
    // The header and room for the two bits the 14th pixel carries beyond it.
    std::vector<std::uint8_t> buffer(kPayloadHeaderBytes + 1, 0);
    std::int64_t b = 0;
    std::int64_t wanted = detail::kHeaderBits;
    std::optional<PayloadHeader> header;

    auto store = [&](unsigned bit) {
        buffer[static_cast<std::size_t>(b >> 3)] |= static_cast<std::uint8_t>(bit << (b & 7));
        ++b;
    };

    for (std::int32_t y = 0; y < height; ++y) {
        detail::Notify(onRow, y);
        for (std::int32_t x = 0; x < width && b < wanted; ++x) {
            if (x == key.KeyX && y == key.KeyY) continue;
            const Color c = picture.Pixel(x, y);
            store((RedOf(c) & 1u) ^ static_cast<unsigned>(generator.NextRandomBit()));
            store((GreenOf(c) & 1u) ^ static_cast<unsigned>(generator.NextRandomBit()));
            store((BlueOf(c) & 1u) ^ static_cast<unsigned>(generator.NextRandomBit()));
            if (!header && b >= detail::kHeaderBits) {
                header = CheckPayloadHeader(std::span<const std::uint8_t, 5>(buffer.data(), 5),
                                            width, height);
                if (!header) return {};
                const std::size_t total = kPayloadHeaderBytes + header->n +
                                          static_cast<std::size_t>(header->size);
                buffer.resize(total + 1, 0);  // and the spare byte
                wanted = 8 * static_cast<std::int64_t>(total);
            }
        }
    }
    if (!header) return {};  // fewer than 14 pixels besides the key pixel

    ExtractResult result;
    result.found = true;
    const auto nameEnd = static_cast<std::ptrdiff_t>(kPayloadHeaderBytes + header->n);
    result.name.assign(buffer.begin() + kPayloadHeaderBytes, buffer.begin() + nameEnd);
    result.nameComplete = b >= 8 * nameEnd;
    // The data is most of the buffer: move it rather than copy it.
    buffer.erase(buffer.begin(), buffer.begin() + nameEnd);
    buffer.resize(static_cast<std::size_t>(header->size));
    result.data = std::move(buffer);
    return result;
}

}  // namespace pixelhort::test
