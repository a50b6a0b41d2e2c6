#include "cli/streams.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "cli/commands.h"
#include "engine/messages.h"
#include "image/fileio.h"

namespace pixelhort::cli {

std::string ReadStandardInput() {
    std::string text;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            throw Failure("standard input: " +
                          messages::SystemReason(messages::Language::English, errno));
        }
        if (n == 0) return text;
        text.append(buffer, static_cast<std::size_t>(n));
    }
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
