#include "image/fileio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace pixelhort {
namespace {

// Closes a descriptor when it goes out of scope.
struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

int OpenForReading(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw RuntimeError(IoErrorText(errno), errno);
    struct stat st{};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        const int err = S_ISDIR(st.st_mode) ? EISDIR : errno;
        ::close(fd);
        throw RuntimeError(IoErrorText(err), err);
    }
    return fd;
}

mode_t CurrentUmask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

}  // namespace

std::string IoErrorText(int err) {
    // The run-time library's texts, by the codes its platform gives these causes.
    switch (err) {
        case ENOENT: return "File not found";
        case ENAMETOOLONG:
        case ENOTDIR:
        case EINVAL: return "Invalid filename";
        case EMFILE:
        case ENFILE: return "Too many open files";
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:
        case ETXTBSY: return "File access denied";
        case ENOSPC:
        case EDQUOT:
        case EFBIG: return "Disk full";
        case EEXIST: return "File exists";
        default: return "I/O error " + std::to_string(err);
    }
}

bool FileExists(const std::filesystem::path& path) {
    if (path.empty()) return false;
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

std::int64_t FileSize(const std::filesystem::path& path) {
    const Fd file{OpenForReading(path)};
    struct stat st{};
    if (::fstat(file.fd, &st) != 0) throw RuntimeError(IoErrorText(errno), errno);
    return static_cast<std::int64_t>(st.st_size);
}

std::vector<std::uint8_t> ReadFileBytes(const std::filesystem::path& path) {
    const Fd file{OpenForReading(path)};
    struct stat st{};
    if (::fstat(file.fd, &st) != 0) throw RuntimeError(IoErrorText(errno), errno);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(file.fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw RuntimeError(IoErrorText(errno), errno);
        if (n == 0) throw RuntimeError("Read beyond end of file");  // the file shrank
        done += static_cast<std::size_t>(n);
    }
    return bytes;
}

AtomicFile::AtomicFile(std::filesystem::path target, WriteErrors errors, bool overwrite)
    : target_(std::move(target)), errors_(errors), overwrite_(overwrite) {
    std::error_code ec;
    if (!overwrite_ && std::filesystem::exists(std::filesystem::symlink_status(target_, ec))) {
        Fail(EEXIST, true);
    }
    // The rename would put a regular file in place of a device, a pipe or a folder.
    const std::filesystem::file_status existing = std::filesystem::status(target_, ec);
    if (std::filesystem::exists(existing) && !std::filesystem::is_regular_file(existing)) {
        Fail(std::filesystem::is_directory(existing) ? EISDIR : EACCES, true);
    }
    const std::filesystem::path folder = target_.parent_path();
    // A hidden name beside the target, so the rename stays inside one file system.
    std::string pattern = folder.empty() ? std::string(".") : folder.string();
    pattern.append("/.").append(target_.filename().string()).append(".XXXXXX");
    fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd_ < 0) Fail(errno, true);
    temp_ = pattern;
    // mkostemp makes the file private; give it the mode a newly created file would get, or
    // the mode of the file it replaces.
    struct stat st{};
    const mode_t mode = ::stat(target_.c_str(), &st) == 0 ? (st.st_mode & 07777)
                                                          : (0666 & ~CurrentUmask());
    ::fchmod(fd_, mode);
}

AtomicFile::~AtomicFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!temp_.empty()) ::unlink(temp_.c_str());
}

void AtomicFile::Fail(int err, bool creating) {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
        temp_.clear();
    }
    if (errors_ == WriteErrors::Picture) {
        if (creating) throw RuntimeError("Cannot create file " + target_.string(), err);
        throw RuntimeError("Stream write error", err);
    }
    if (err == EEXIST) throw RuntimeError("File exists: " + target_.string(), err);
    throw RuntimeError(IoErrorText(err), err);
}

void AtomicFile::Write(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) Fail(n < 0 ? errno : ENOSPC, false);
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
}

void AtomicFile::Commit() {
    if (::close(fd_) != 0) {
        fd_ = -1;
        Fail(errno, false);
    }
    fd_ = -1;
    if (overwrite_) {
        if (::rename(temp_.c_str(), target_.c_str()) != 0) Fail(errno, true);
    } else {
        // link() refuses an existing target, so a file that appeared meanwhile is kept.
        if (::link(temp_.c_str(), target_.c_str()) != 0) Fail(errno, true);
        ::unlink(temp_.c_str());
    }
    temp_.clear();
}

void WriteFileAtomic(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                     WriteErrors errors, bool overwrite) {
    AtomicFile file(target, errors, overwrite);
    file.Write(bytes);
    file.Commit();
}

}  // namespace pixelhort
