#include "cli/streams.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

#include "cli/commands.h"
#include "engine/messages.h"
#include "image/fileio.h"
#include "image/picture.h"

namespace pixelhort::cli {

namespace {

// Reads up to out.size() bytes; fewer only at the end of the input.
std::size_t ReadSome(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::read(STDIN_FILENO, out.data() + done, out.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            throw Failure("standard input: " +
                          messages::SystemReason(messages::Language::English, errno));
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

}  // namespace

std::string ReadStandardInput() {
    std::string text;
    std::uint8_t buffer[1 << 16];
    for (;;) {
        const std::size_t n = ReadSome(buffer);
        text.append(reinterpret_cast<const char*>(buffer), n);
        if (n < sizeof buffer) return text;
    }
}

std::vector<std::uint8_t> ReadStandardPictureHead(
    const std::function<bool(std::span<const std::uint8_t>)>& enough, bool& whole) {
    // The signature first: standard input that starts as no picture is not read on.
    std::vector<std::uint8_t> bytes(12);
    bytes.resize(ReadSome(bytes));
    whole = true;
    if (bytes.size() < 12 || SniffFormat(bytes) == PictureFormat::Unknown) return bytes;
    constexpr std::size_t kPiece = std::size_t{1} << 20;
    // Where `enough` is asked next: each time twice as far, so that the bytes are looked at no
    // more than twice over in all.
    std::size_t ask = std::size_t{64} << 10;
    for (;;) {
        const std::size_t at = bytes.size();
        if (at > kMaxPictureFileBytes) {
            throw Failure("standard input: more than " + std::to_string(kMaxPictureFileBytes) +
                          " bytes, more than the largest picture taken");
        }
        const std::size_t piece = enough ? std::min(kPiece, ask - std::min(ask, at)) : kPiece;
        bytes.resize(at + std::max<std::size_t>(piece, 1));
        const std::size_t n = ReadSome(std::span(bytes).subspan(at));
        bytes.resize(at + n);
        if (n < std::max<std::size_t>(piece, 1)) return bytes;
        if (enough && bytes.size() >= ask) {
            if (enough(bytes)) {
                whole = false;
                return bytes;
            }
            ask *= 2;
        }
    }
}

std::vector<std::uint8_t> ReadStandardPicture() {
    bool whole = true;
    return ReadStandardPictureHead(nullptr, whole);
}

std::uint64_t SkipStandardInput(std::uint64_t limit) {
    std::vector<std::uint8_t> piece(std::size_t{1} << 20);
    std::uint64_t done = 0;
    while (done < limit) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), limit - done));
        const std::size_t n = ReadSome(std::span(piece).first(want));
        done += n;
        if (n < want) break;
    }
    return done;
}

void WriteStandardOutput(std::span<const std::uint8_t> bytes) {
    std::fflush(stdout);  // whatever stdio holds goes first
    while (!bytes.empty()) {
        const ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            throw Failure("standard output: " + messages::SystemReason(messages::Language::English,
                                                                       n < 0 ? errno : ENOSPC));
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
}

}  // namespace pixelhort::cli
