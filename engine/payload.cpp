#include "engine/payload.h"

#include "engine/text.h"

namespace pixelhort {
namespace {

// W x H x 3, the format's signed 32-bit product. Pictures are refused from 715,827,883
// pixels on (Bitmap::kMaxPixels), so for every picture this value fits 32 bits; it is formed
// in 64 bits only so that no input can overflow it.
std::int64_t ChannelCount(std::int32_t width, std::int32_t height) {
    return static_cast<std::int64_t>(width) * height * 3;
}

}  // namespace

std::vector<std::uint8_t> BuildPayload(std::uint32_t size, std::string_view path,
                                       std::span<const std::uint8_t> data) {
    const std::string_view name = FileNamePart(path);
    std::vector<std::uint8_t> payload;
    payload.reserve(kPayloadHeaderBytes + name.size() + data.size());
    for (int shift = 24; shift >= 0; shift -= 8) {
        payload.push_back(static_cast<std::uint8_t>(size >> shift));
    }
    payload.push_back(static_cast<std::uint8_t>(name.size()));  // modulo 256
    payload.insert(payload.end(), name.begin(), name.end());
    payload.insert(payload.end(), data.begin(), data.end());
    return payload;
}

std::optional<PayloadHeader> CheckPayloadHeader(std::span<const std::uint8_t, 5> bytes,
                                                std::int32_t width, std::int32_t height) {
    const std::uint32_t raw = std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
                              std::uint32_t{bytes[2]} << 8 | bytes[3];
    const auto size = static_cast<std::int32_t>(raw);
    if (size < 0 || size > static_cast<double>(ChannelCount(width, height)) / 8) {
        return std::nullopt;
    }
    return PayloadHeader{size, bytes[4]};
}

Capacity CarrierCapacity(std::int32_t width, std::int32_t height, std::int64_t n) {
    const double raw =
        static_cast<double>(ChannelCount(width, height)) / 8 - 5 - 1 - static_cast<double>(n);
    return {raw, static_cast<std::int64_t>(raw)};
}

}  // namespace pixelhort
