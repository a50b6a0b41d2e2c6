#include "cli/password.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string_view>

#include "cli/commands.h"
#include "cli/streams.h"
#include "engine/messages.h"
#include "engine/text.h"
#include "image/fileio.h"

namespace pixelhort::cli {
namespace {

// A password file longer than this is refused: it cannot be meant as a password, and reading
// it whole would cost its size in memory.
constexpr std::size_t kMaxPasswordFileBytes = 64 * 1024;

// The password in a file's text: without a UTF-8 byte-order mark at its start (editors add
// one) and without one trailing line ending.
std::string PasswordText(std::string text) {
    if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
    if (text.ends_with("\r\n")) {
        text.resize(text.size() - 2);
    } else if (text.ends_with('\n')) {
        text.pop_back();
    }
    return text;
}

std::string TooLong(const std::string& name) {
    return name +
           ": the password file is longer than 64 KiB; give a file that holds only the "
           "password";
}

// The password on standard input, read to its end but no further than the limit.
std::string ReadPasswordFromStandardInput() {
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw Failure("standard input: " + RunTimeText(IoErrorText(errno)));
        if (n == 0) return text;
        text.append(buffer, static_cast<std::size_t>(n));
        if (text.size() > kMaxPasswordFileBytes) throw Failure(TooLong("standard input"));
    }
}

// The terminal's settings while echo is off, so that a signal can put them back before the
// program ends; a terminal left without echo would hide everything the user types next.
int g_ttyFd = -1;
struct termios g_ttySaved;

void RestoreTerminalAndDie(int signal) {
    if (g_ttyFd >= 0) ::tcsetattr(g_ttyFd, TCSAFLUSH, &g_ttySaved);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

constexpr int kTerminatingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Echo off on the terminal for the lifetime of this object.
class EchoOff {
  public:
    explicit EchoOff(int fd) : fd_(fd) {
        if (::tcgetattr(fd, &saved_) != 0) return;  // not a terminal after all: nothing to hide
        g_ttySaved = saved_;
        g_ttyFd = fd;
        for (std::size_t i = 0; i < std::size(kTerminatingSignals); ++i) {
            previous_[i] = std::signal(kTerminatingSignals[i], RestoreTerminalAndDie);
        }
        struct termios quiet = saved_;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        active_ = ::tcsetattr(fd, TCSAFLUSH, &quiet) == 0;
    }
    ~EchoOff() {
        if (g_ttyFd < 0) return;
        if (active_) ::tcsetattr(fd_, TCSAFLUSH, &saved_);
        g_ttyFd = -1;
        for (std::size_t i = 0; i < std::size(kTerminatingSignals); ++i) {
            std::signal(kTerminatingSignals[i], previous_[i]);
        }
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

  private:
    int fd_;
    struct termios saved_ {};
    bool active_ = false;
    void (*previous_[std::size(kTerminatingSignals)])(int) = {};
};

void WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // a prompt that cannot be shown does not stop the reading
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

// One line typed on the terminal without echo.
std::string AskHidden(int fd, std::string_view prompt) {
    std::string line;
    {
        const EchoOff echoOff(fd);
        WriteAll(fd, prompt);
        char c;
        for (;;) {
            const ssize_t n = ::read(fd, &c, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                throw Failure("terminal: " +
                              messages::SystemReason(messages::Language::English, errno));
            }
            if (n == 0 || c == '\n') break;
            line += c;
        }
    }
    if (line.ends_with('\r')) line.pop_back();
    return line;
}

// What is asked for: its name in prompts and messages, and the option that reads it.
struct Asked {
    std::string_view what;
    std::string_view option;
};

std::string AskOnTerminal(bool confirm, Asked asked) {
    const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        throw Failure("no terminal to ask for the " + std::string(asked.what) +
                      " on; give it with " + std::string(asked.option) +
                      " FILE ('-' reads standard input)");
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    std::string prompt(asked.what);
    prompt[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(prompt[0])));
    std::string password = AskHidden(fd, prompt + ": ");
    // An empty entry is refused by the command with its own message; no need to ask again.
    if (confirm && !password.empty()) {
        if (AskHidden(fd, "Repeat " + std::string(asked.what) + ": ") != password) {
            throw Failure("the two " + std::string(asked.what) + "s differ");
        }
    }
    return password;
}

// The password from a file, or from standard input for "-". A terminal there is asked as the
// prompt asks, without echo, rather than read as typed text that shows on the screen.
std::string ReadPasswordFile(const std::string& path, bool confirm, Asked asked) {
    if (path == "-") {
        if (::isatty(STDIN_FILENO) == 1) return AskOnTerminal(confirm, asked);
        return PasswordText(ReadPasswordFromStandardInput());
    }
    std::error_code ec;
    if (std::filesystem::is_character_file(path, ec)) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
        const bool terminal = fd >= 0 && ::isatty(fd) == 1;
        if (fd >= 0) ::close(fd);
        if (terminal) return AskOnTerminal(confirm, asked);
    }
    try {
        // Read to the end: a pipe or FIFO (--password-file <(...)) reports no size.
        const std::vector<std::uint8_t> bytes = ReadFileBytes(path, kMaxPasswordFileBytes);
        if (bytes.size() > kMaxPasswordFileBytes) throw Failure(TooLong(path));
        return PasswordText(std::string(bytes.begin(), bytes.end()));
    } catch (const RuntimeError& e) {
        throw Failure(
            messages::FileFailure(messages::Language::English, messages::FileTask::Read, path, e));
    }
}

}  // namespace

std::string ReadPassword(const std::optional<std::string>& passwordFile, bool confirm,
                         std::string_view what, std::string_view option) {
    const Asked asked{what, option};
    std::string password = passwordFile ? ReadPasswordFile(*passwordFile, confirm, asked)
                                        : AskOnTerminal(confirm, asked);
    // Bytes that are not UTF-8 would all turn into "?" on the way to the stored format's code
    // page, so different passwords would give the same key.
    if (!IsValidUtf8(password)) throw Failure("the " + std::string(what) + " is not UTF-8 text");
    return password;
}

}  // namespace pixelhort::cli
