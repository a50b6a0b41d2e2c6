#include "image/fileio.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

namespace pixelhort {
namespace {

namespace fs = std::filesystem;

class FileIoTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("pixelhort-fileio-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string Read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    void Write(const fs::path& p, const std::string& text) {
        std::ofstream(p, std::ios::binary) << text;
    }
    std::size_t Entries() {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), {}));
    }
    std::vector<std::uint8_t> Bytes(std::size_t n, char c) {
        return std::vector<std::uint8_t>(n, static_cast<std::uint8_t>(c));
    }

    fs::path dir_;
};

TEST_F(FileIoTest, ReplacesContentAndKeepsTheMode) {
    const fs::path target = dir_ / "out.bin";
    Write(target, "old content");
    ::chmod(target.c_str(), 0640);
    WriteFileAtomic(target, Bytes(3, 'x'), WriteErrors::RunTime);
    EXPECT_EQ(Read(target), "xxx");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(Entries(), 1u);  // no temporary file left
}

TEST_F(FileIoTest, WithoutOverwriteAnExistingFileStays) {
    const fs::path target = dir_ / "keep.bin";
    Write(target, "keep");
    EXPECT_THROW(WriteFileAtomic(target, Bytes(3, 'x'), WriteErrors::RunTime, false), RuntimeError);
    EXPECT_EQ(Read(target), "keep");
    WriteFileAtomic(dir_ / "new.bin", Bytes(2, 'y'), WriteErrors::RunTime, false);
    EXPECT_EQ(Read(dir_ / "new.bin"), "yy");
    EXPECT_EQ(Entries(), 2u);
}

TEST_F(FileIoTest, AFailedWriteLeavesTheTargetAsItWasAndNoTemporaryFile) {
    // A file size limit makes the write fail part-way, as a full disk would.
    const fs::path target = dir_ / "picture.bmp";
    Write(target, "the user's picture");
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    struct Case {
        WriteErrors errors;
        const char* text;
    };
    for (const Case& c : {Case{WriteErrors::RunTime, "Disk full"},
                          Case{WriteErrors::Picture, "Stream write error"}}) {
        try {
            WriteFileAtomic(target, Bytes(100000, 'z'), c.errors);
            ADD_FAILURE() << "the write should fail";
        } catch (const RuntimeError& e) {
            EXPECT_STREQ(e.what(), c.text);
        }
    }
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(Read(target), "the user's picture");
    EXPECT_EQ(Entries(), 1u);
}

TEST_F(FileIoTest, ADeviceOrAPipeIsWrittenIntoAndAFolderIsRefused) {
    WriteFileAtomic("/dev/null", Bytes(1, 'x'), WriteErrors::RunTime, false);
    EXPECT_TRUE(fs::is_character_file("/dev/null"));

    // A FIFO gets the bytes straight, with no temporary file beside it and no rename.
    const fs::path fifo = dir_ / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string received;
    std::thread reader([&] { received = Read(fifo); });
    WriteFileAtomic(fifo, Bytes(100000, 'p'), WriteErrors::RunTime);
    reader.join();
    EXPECT_EQ(received, std::string(100000, 'p'));
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_EQ(Entries(), 1u);

    fs::create_directory(dir_ / "folder");
    fs::create_directory_symlink("folder", dir_ / "to-folder");
    for (const char* name : {"folder", "to-folder"}) {
        try {
            WriteFileAtomic(dir_ / name, Bytes(1, 'x'), WriteErrors::Picture);
            ADD_FAILURE() << "a folder is no target: " << name;
        } catch (const RuntimeError& e) {
            EXPECT_EQ(std::string(e.what()), "Cannot create file " + (dir_ / name).string());
        }
    }
    EXPECT_TRUE(fs::is_empty(dir_ / "folder"));
    EXPECT_TRUE(fs::is_symlink(dir_ / "to-folder"));
}

TEST_F(FileIoTest, ALinkStaysALinkAndTheFileItPointsToIsReplaced) {
    fs::create_directory(dir_ / "real");
    Write(dir_ / "real" / "file", "old");
    fs::create_symlink("real/file", dir_ / "link");            // relative
    fs::create_symlink(dir_ / "link", dir_ / "link-to-link");  // a chain
    fs::create_symlink("real/missing", dir_ / "dangling");     // points nowhere yet
    struct Case {
        const char* link;
        fs::path file;
    };
    for (const Case& c :
         {Case{"link", dir_ / "real" / "file"}, Case{"link-to-link", dir_ / "real" / "file"},
          Case{"dangling", dir_ / "real" / "missing"}}) {
        SCOPED_TRACE(c.link);
        WriteFileAtomic(dir_ / c.link, Bytes(4, c.link[0]), WriteErrors::RunTime);
        EXPECT_TRUE(fs::is_symlink(dir_ / c.link));
        EXPECT_EQ(Read(c.file), std::string(4, c.link[0]));
    }
    // The temporary files were made beside the real file, and none is left there or here.
    EXPECT_EQ(Entries(), 4u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "real"), {}), 2);

    // Without overwrite a link counts as taken, even one that points nowhere.
    fs::create_symlink("real/nowhere", dir_ / "dangling2");
    EXPECT_THROW(WriteFileAtomic(dir_ / "dangling2", Bytes(1, 'x'), WriteErrors::RunTime, false),
                 RuntimeError);
    EXPECT_FALSE(fs::exists(dir_ / "real" / "nowhere"));
}

// Each test below runs on both roads: the unnamed temporary file, and the named one that is
// taken where the file system has no unnamed files.
class AtomicRoadTest : public FileIoTest, public ::testing::WithParamInterface<bool> {
  protected:
    void SetUp() override {
        FileIoTest::SetUp();
        AtomicFile::UseUnnamedTemporaryFiles(GetParam());
    }
    void TearDown() override {
        AtomicFile::UseUnnamedTemporaryFiles(true);
        FileIoTest::TearDown();
    }
};

INSTANTIATE_TEST_SUITE_P(Roads, AtomicRoadTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "unnamed" : "named"; });

TEST_P(AtomicRoadTest, ATargetThatAppearsWhileWritingIsKeptWithoutOverwrite) {
    const fs::path target = dir_ / "late.bin";
    AtomicFile file(target, WriteErrors::RunTime, false);
    file.Write(Bytes(10, 'n'));
    Write(target, "someone else's");  // appears between the open and the naming
    try {
        file.Commit();
        ADD_FAILURE() << "the new file must not replace the one that appeared";
    } catch (const RuntimeError& e) {
        EXPECT_EQ(std::string(e.what()), "File exists: " + target.string());
    }
    EXPECT_EQ(Read(target), "someone else's");
    EXPECT_EQ(Entries(), 1u);
}

TEST_P(AtomicRoadTest, NamesUpToTheLongestAFolderTakesWork) {
    for (const std::size_t length : {240u, 248u, 255u}) {
        const fs::path target = dir_ / std::string(length, 'n');
        WriteFileAtomic(target, Bytes(3, 'l'), WriteErrors::RunTime);
        EXPECT_EQ(Read(target), "lll") << length;
        WriteFileAtomic(target, Bytes(2, 'm'), WriteErrors::RunTime);  // and replacing it
        EXPECT_EQ(Read(target), "mm") << length;
        fs::remove(target);
    }
    EXPECT_EQ(Entries(), 0u);
}

TEST_P(AtomicRoadTest, NoSpecialBitsAndTheGivenModeLimitedByTheUmask) {
    const mode_t previous = ::umask(022);
    struct Case {
        std::optional<mode_t> existing;     // the file replaced, if any
        std::optional<std::uint32_t> mode;  // the mode asked for
        mode_t expected;
    };
    const Case cases[] = {
        {04755, std::nullopt, 0755},  // setuid is never carried to the new content
        {02750, std::nullopt, 0750},  // nor setgid
        {01777, std::nullopt, 0777},  // nor sticky
        {0600, std::nullopt, 0600},   // the mode of the file replaced
        {std::nullopt, std::nullopt, 0644},
        {std::nullopt, 0640, 0640},  // a private carrier gives a private picture
        {std::nullopt, 0666, 0644},  // limited by the umask
        {04777, 0640, 0640},
        {0644, 06700, 0700},
    };
    for (const Case& c : cases) {
        const fs::path target = dir_ / "moded";
        fs::remove(target);
        if (c.existing) {
            Write(target, "old");
            ASSERT_EQ(::chmod(target.c_str(), *c.existing), 0);
        }
        WriteFileAtomic(target, Bytes(1, 'm'), WriteErrors::RunTime, true, c.mode);
        struct stat st {};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.expected)
            << std::oct << "existing " << c.existing.value_or(0) << " mode " << c.mode.value_or(0);
    }
    ::umask(previous);
}

// Runs `work` in a child process and gives its wait status.
template <typename Work>
int InChild(Work&& work) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        work();
        ::_exit(0);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

TEST_P(AtomicRoadTest, AKilledOrInterruptedWriteLeavesNothing) {
    // SIGKILL cannot be handled: only an unnamed file vanishes with the process. The named
    // road leaves its file then, which is why it is only the fallback.
    if (GetParam()) {
        const int status = InChild([&] {
            AtomicFile file(dir_ / "killed.bin", WriteErrors::RunTime);
            file.Write(Bytes(1 << 20, 'k'));
            ::raise(SIGKILL);
        });
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        EXPECT_EQ(Entries(), 0u);
    }
    // A termination signal stops the work at once and leaves no file on either road.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        const int status = InChild([&] {
            StopOnTerminationSignals();
            AtomicFile file(dir_ / "stopped.bin", WriteErrors::RunTime);
            file.Write(Bytes(1 << 20, 's'));
            ::raise(signal);
            ::_exit(3);  // not reached: the signal ends the program
        });
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << signal;
        EXPECT_EQ(Entries(), 0u) << signal;
    }
    // Once the file has its name the work is done: the program finishes normally.
    const int status = InChild([&] {
        StopOnTerminationSignals();
        WriteFileAtomic(dir_ / "done.bin", Bytes(5, 'd'), WriteErrors::RunTime);
        ::raise(SIGTERM);
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(Read(dir_ / "done.bin"), "ddddd");
    EXPECT_EQ(Entries(), 1u);
}

TEST_F(FileIoTest, WhileAFileIsWrittenItHasNoNameInTheFolder) {
    AtomicFile file(dir_ / "out.bin", WriteErrors::RunTime);
    file.Write(Bytes(100, 'w'));
    EXPECT_EQ(Entries(), 0u);
    file.Commit();
    EXPECT_EQ(Read(dir_ / "out.bin"), std::string(100, 'w'));
    EXPECT_EQ(Entries(), 1u);
}

TEST_F(FileIoTest, StreamsAreReadToTheirEnd) {
    // A FIFO reports size 0, as does a pipe.
    const fs::path fifo = dir_ / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string sent(200000, 'f');
    std::thread writer([&] { Write(fifo, sent); });
    const std::vector<std::uint8_t> got = ReadFileBytes(fifo);
    writer.join();
    EXPECT_EQ(std::string(got.begin(), got.end()), sent);

    // So does a /proc file.
    const std::vector<std::uint8_t> status = ReadFileBytes("/proc/self/status");
    EXPECT_EQ(std::string(status.begin(), status.end()).rfind("Name:", 0), 0u);

    // At most one byte past the limit is read.
    Write(dir_ / "long", std::string(1000, 'x'));
    EXPECT_EQ(ReadFileBytes(dir_ / "long", 999).size(), 1000u);
    EXPECT_EQ(ReadFileBytes(dir_ / "long", 100).size(), 101u);
    EXPECT_EQ(ReadFileBytes(dir_ / "long", 1000).size(), 1000u);
}

TEST_F(FileIoTest, ReadErrorsUseTheRunTimeTexts) {
    try {
        ReadFileBytes(dir_ / "missing");
        ADD_FAILURE();
    } catch (const RuntimeError& e) {
        EXPECT_STREQ(e.what(), "File not found");
    }
    try {
        FileSize(dir_);
        ADD_FAILURE();
    } catch (const RuntimeError& e) {
        EXPECT_STREQ(e.what(), "File access denied");
    }
    Write(dir_ / "f", "12345");
    EXPECT_EQ(FileSize(dir_ / "f"), 5);
    EXPECT_EQ(ReadFileBytes(dir_ / "f").size(), 5u);
    EXPECT_TRUE(FileExists(dir_ / "f"));
    EXPECT_FALSE(FileExists(dir_));
    EXPECT_FALSE(FileExists(""));
}

TEST(IoErrorText, ByCode) {
    EXPECT_EQ(IoErrorText(ENOENT), "File not found");
    EXPECT_EQ(IoErrorText(EACCES), "File access denied");
    EXPECT_EQ(IoErrorText(EMFILE), "Too many open files");
    EXPECT_EQ(IoErrorText(ENOSPC), "Disk full");
    EXPECT_EQ(IoErrorText(ENAMETOOLONG), "Invalid filename");
    EXPECT_EQ(IoErrorText(EIO), "I/O error " + std::to_string(EIO));
}

}  // namespace
}  // namespace pixelhort
