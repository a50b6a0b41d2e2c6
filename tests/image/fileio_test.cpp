#include "image/fileio.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>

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

TEST_F(FileIoTest, NeverRenamesOverADeviceOrAFolder) {
    EXPECT_THROW(WriteFileAtomic("/dev/null", Bytes(1, 'x'), WriteErrors::RunTime), RuntimeError);
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    fs::create_directory(dir_ / "folder");
    try {
        WriteFileAtomic(dir_ / "folder", Bytes(1, 'x'), WriteErrors::Picture);
        ADD_FAILURE() << "a folder is no target";
    } catch (const RuntimeError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot create file " + (dir_ / "folder").string());
    }
    EXPECT_TRUE(fs::is_directory(dir_ / "folder"));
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
