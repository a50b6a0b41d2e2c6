// The payload stored in a picture: a 5-byte header (big-endian size, name length), the file
// name and the file's bytes; the header check and the capacity rule.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace pixelhort {

inline constexpr std::size_t kPayloadHeaderBytes = 5;

/// The payload for a file of `size` bytes (as the file system reports it) at `path`
/// (Windows-1252 bytes; only its file-name part is stored) with content `data`.
std::vector<std::uint8_t> BuildPayload(std::uint32_t size, std::string_view path,
                                       std::span<const std::uint8_t> data);

struct PayloadHeader {
    std::int32_t size;  // bytes of hidden data
    std::uint8_t n;     // bytes of the file name
};

/// Reads the first 5 payload bytes of a W x H picture; nullopt when the size is negative or
/// larger than W x H x 3 / 8, the only sign of a wrong password or a picture without data.
std::optional<PayloadHeader> CheckPayloadHeader(std::span<const std::uint8_t, 5> bytes,
                                                std::int32_t width, std::int32_t height);

struct Capacity {
    double raw;          // W x H x 3 / 8 - 6 - n, before truncation
    std::int64_t whole;  // raw truncated toward zero: the largest file accepted
};

/// How many bytes of a file whose name has n bytes fit a W x H carrier.
Capacity CarrierCapacity(std::int32_t width, std::int32_t height, std::int64_t n);

}  // namespace pixelhort
