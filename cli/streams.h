// Standard input and output as the files a command reads and writes when given "-".
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pixelhort::cli {

/// The path that stands for standard input or standard output.
inline constexpr std::string_view kStandardStream = "-";

inline bool IsStandardStream(std::string_view path) {
    return path == kStandardStream;
}

/// Everything on standard input. Throws Failure.
std::string ReadStandardInput();

/// Standard input as a picture file: read to its end, but never past the largest picture file
/// taken, nor past its first bytes when they name no picture format (nothing more would be
/// used). Throws Failure.
std::vector<std::uint8_t> ReadStandardPicture();

/// As much of the picture on standard input as `enough` needs: read in pieces that double from
/// 64 KiB, asked after each whether the bytes so far suffice (then the rest stays unread), else
/// to the end as ReadStandardPicture reads. `whole`: whether the input was read to its end.
/// Throws Failure.
std::vector<std::uint8_t> ReadStandardPictureHead(
    const std::function<bool(std::span<const std::uint8_t>)>& enough, bool& whole);

/// Reads standard input on by up to `limit` bytes without keeping them; how many it held.
/// Throws Failure.
std::uint64_t SkipStandardInput(std::uint64_t limit);

/// Writes all bytes to standard output and flushes it. Throws Failure.
void WriteStandardOutput(std::span<const std::uint8_t> bytes);

}  // namespace pixelhort::cli
