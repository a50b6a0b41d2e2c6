// Reading and writing whole files, with the run-time library's error texts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace pixelhort {

/// A failure of the platform that ends the running command; what() is the text the user sees
/// ("File not found", "Cannot open file /x.bmp", "Division by zero", ...).
class RuntimeError : public std::runtime_error {
public:
    /// `systemError`: the operating system's error number (errno) behind the failure, if any.
    explicit RuntimeError(const std::string& text, int systemError = 0)
        : std::runtime_error(text), systemError_(systemError) {}

    /// The errno behind the failure, for a caller that words its own message; 0 when none.
    int SystemError() const { return systemError_; }

private:
    int systemError_;
};

/// The run-time text for an operating-system error code (errno): "File not found",
/// "File access denied", "Disk full", ..., else "I/O error N".
std::string IoErrorText(int err);

/// Whether the path names an existing regular file; an empty path, a missing file and a
/// folder do not count.
bool FileExists(const std::filesystem::path& path);

/// The size in bytes of a file opened for reading. Throws RuntimeError.
std::int64_t FileSize(const std::filesystem::path& path);

/// The whole content of a file opened for reading. Throws RuntimeError.
std::vector<std::uint8_t> ReadFileBytes(const std::filesystem::path& path);

/// How write failures are worded: by error code ("Disk full", "File access denied"), or as
/// the picture class words them ("Cannot create file %s", "Stream write error").
enum class WriteErrors { RunTime, Picture };

/// Writes a file through a temporary file in the target's folder that is renamed over the
/// target only when everything was written; on failure the target is as it was and no
/// temporary file is left. With `overwrite` false an existing target is never replaced
/// (error "File exists" for the target). Throws RuntimeError.
class AtomicFile {
public:
    AtomicFile(std::filesystem::path target, WriteErrors errors, bool overwrite = true);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    /// Appends bytes. Throws RuntimeError on a short write.
    void Write(std::span<const std::uint8_t> bytes);
    /// Flushes, closes and renames the temporary file over the target.
    void Commit();

private:
    [[noreturn]] void Fail(int err, bool creating);

    std::filesystem::path target_;
    std::filesystem::path temp_;
    WriteErrors errors_;
    bool overwrite_;
    int fd_ = -1;
};

/// Writes `bytes` to `target` through an AtomicFile.
void WriteFileAtomic(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                     WriteErrors errors, bool overwrite = true);

}  // namespace pixelhort
