// End-to-end tests of pixelhort-cli: each runs the built program in a folder of its own and
// checks its exit status, its output and the files it leaves.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/key.h"
#include "engine/payload.h"
#include "engine/road.h"
#include "engine/text.h"
#include "engine/walk.h"
#include "image/bmp.h"
#include "image/fileio.h"
#include "image/jpeg_coefficients.h"
#include "image/picture.h"
#include "seal/mask.h"
#include "stealth/spatial.h"
#include "stealth/stealth.h"
#include "tests/support/build.h"
#include "tests/support/paths.h"
#include "tests/support/pictures.h"

namespace pixelhort {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::NoisePicture;
using test::RandomBytes;
using test::ScaledDown;

// The command line speaks English; these are its texts for the window's messages.
constexpr const char* kNoPassword = "the password is empty";
constexpr const char* kNoPayload =
    "no hidden file found: the password is wrong, or the picture holds none";

// Whether a message holds a word of the window's German texts.
bool SpeaksGerman(const std::string& text) {
    for (const char* word : {"Bitte", "Datei", "Bitmap", "Passwort", "nicht", "ä", "ö", "ü"}) {
        if (text.find(word) != std::string::npos) return true;
    }
    return false;
}

// A password with a character outside ASCII, so its encoding takes part.
constexpr const char* kPassword = "Schlüssel-42";
constexpr const char* kWrongPassword = "Falsch-99";

std::string Corpus(const std::string& name) {
    return test::DataDir() + "/bmpsuite/" + name;
}

std::vector<std::uint8_t> ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string ReadText(const fs::path& path) {
    const std::vector<std::uint8_t> bytes = ReadAll(path);
    return {bytes.begin(), bytes.end()};
}

void WriteAll(const fs::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void WriteAll(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    WriteAll(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// The names in a folder, sorted.
std::vector<std::string> Listing(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

struct Result {
    int status = -1;  // exit status; -1 when the program was ended by a signal
    std::string out;
    std::string err;
    long peakKib = 0;  // the program's largest resident set
};

using Environment = std::vector<std::pair<std::string, std::string>>;

// The child's side of a run: its own session (so it has no controlling terminal and can
// never prompt on the one running the tests), folder, environment and program.
[[noreturn]] void ExecCli(const std::vector<std::string>& args, const fs::path& cwd,
                          const Environment& env = {}) {
    ::setsid();
    ::umask(022);
    if (::chdir(cwd.c_str()) != 0) ::_exit(127);
    ::setenv("LC_ALL", "C", 1);
    for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> argv;
    std::string program = test::CliProgram();
    argv.push_back(program.data());
    std::vector<std::string> copies = args;
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
}

int ExitStatus(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class CliTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::path(::testing::TempDir()) / "pixelhort-cli-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        work_ = root_ / "work";
        io_ = root_ / "io";
        fs::create_directories(work_);
        fs::create_directories(io_);
    }
    void TearDown() override { fs::remove_all(root_); }

    // Runs the program in `cwd` (the work folder when empty) with `input` on standard input.
    Result Run(const std::vector<std::string>& args, fs::path cwd = {}, std::string_view input = "",
               const Environment& env = {}) {
        WriteAll(io_ / "in", input);
        return RunReading(io_ / "in", args, cwd, env);
    }

    // Runs the program with the file `in` on standard input.
    Result RunReading(const fs::path& stdinFile, const std::vector<std::string>& args,
                      fs::path cwd = {}, const Environment& env = {}) {
        if (cwd.empty()) cwd = work_;
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int in = ::open(stdinFile.c_str(), O_RDONLY);
            const int out = ::open((io_ / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = ::open((io_ / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (in < 0 || out < 0 || err < 0) ::_exit(127);
            ::dup2(in, 0);
            ::dup2(out, 1);
            ::dup2(err, 2);
            ExecCli(args, cwd, env);
        }
        Result result;
        int status = 0;
        struct rusage usage {};
        while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
        }
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.peakKib = usage.ru_maxrss;
        result.out = ReadText(io_ / "out");
        result.err = ReadText(io_ / "err");
        return result;
    }

    // A password file in the test's folder (outside `work_`).
    std::string PasswordFile(std::string_view text) {
        const fs::path path = io_ / ("password" + std::to_string(passwordFiles_++));
        WriteAll(path, text);
        return path.string();
    }

    Result HideWith(std::string_view password, const std::string& carrier, const std::string& file,
                    const std::string& output, std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"hide", "--password-file", PasswordFile(password)};
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(), {carrier, file, output});
        return Run(args);
    }

    Result RestoreWith(std::string_view password, const std::string& picture,
                       std::vector<std::string> extra = {}, const fs::path& cwd = {}) {
        std::vector<std::string> args = {"restore", "--password-file", PasswordFile(password)};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(picture);
        return Run(args, cwd);
    }

    // A file to hide in `work_`.
    fs::path Secret(const std::string& name, std::size_t size, std::uint32_t seed = 7) {
        const fs::path path = work_ / name;
        WriteAll(path, RandomBytes(size, seed));
        return path;
    }

    fs::path root_;
    fs::path work_;  // the programs' folder: what they leave there is checked
    fs::path io_;    // standard input and output of the runs, password files
    int passwordFiles_ = 0;
};

// The hide road of the window, run in this process: the bytes pixelhort-cli must write.
std::vector<std::uint8_t> HideInProcess(const std::string& carrierPath, const std::string& file,
                                        std::string_view password) {
    Bitmap carrier;
    LoadBitmapFile(carrierPath, carrier);
    if (!carrier.HoldsExactRgb()) carrier = carrier.ToRgb24();
    const std::string bytes1252 = ToWindows1252(password);
    const std::vector<std::uint8_t> pw(bytes1252.begin(), bytes1252.end());
    const std::optional<KeyPixel> key = FindKeyPixel(pw, carrier.Width(), carrier.Height());
    const std::vector<std::uint8_t> data = ReadFileBytes(file);
    const Color keyColor = KeyPixelColor(carrier, *key);
    const std::vector<std::uint8_t> payload =
        BuildPayload(static_cast<std::uint32_t>(data.size()), ToWindows1252(file), data);
    Generator generator(*SeedFromKeyPixel(keyColor, *key));
    EmbedPayload(carrier, *key, generator, payload);
    return EncodeBmp(carrier);
}

// A picture holding `data` under a stored name taken as it is, path delimiters and all,
// which this system's hide command never stores.
void SaveWithStoredName(const fs::path& path, std::string_view name,
                        const std::vector<std::uint8_t>& data, std::string_view password) {
    std::vector<std::uint8_t> payload;
    for (int shift = 24; shift >= 0; shift -= 8) {
        payload.push_back(static_cast<std::uint8_t>(data.size() >> shift));
    }
    payload.push_back(static_cast<std::uint8_t>(name.size()));
    payload.insert(payload.end(), name.begin(), name.end());
    payload.insert(payload.end(), data.begin(), data.end());
    Bitmap picture = NoisePicture(64, 48);
    const std::vector<std::uint8_t> pw(password.begin(), password.end());
    const Key key = *DeriveKey(pw, picture);
    Generator generator(key.KeySeed);
    EmbedPayload(picture, key.Pixel(), generator, payload);
    SaveBitmapFile(picture, path);
}

struct Carrier {
    const char* name;
    std::string path;
    int outputBits;  // palette and 16-bit carriers come out as 24-bit pictures
    RowOrder order;
};

TEST_F(CliTest, HidesAndRestoresInEveryKindOfCarrierAsTheWindowDoes) {
    const fs::path topDown = root_ / "rgb24topdown.bmp";
    SaveBitmapFile(NoisePicture(80, 60, PixelFormat::Rgb24(), RowOrder::TopDown), topDown);
    const Carrier carriers[] = {
        {"24-bit", Corpus("g/rgb24.bmp"), 24, RowOrder::BottomUp},
        {"32-bit bit fields", Corpus("g/rgb32bf.bmp"), 32, RowOrder::BottomUp},
        {"24-bit top-down", topDown.string(), 24, RowOrder::TopDown},
        {"palette", Corpus("g/pal8.bmp"), 24, RowOrder::BottomUp},
        {"palette top-down", Corpus("g/pal8topdown.bmp"), 24, RowOrder::TopDown},
        {"16-bit", Corpus("g/rgb16.bmp"), 24, RowOrder::BottomUp},
    };
    const fs::path secret = Secret("Grüße.txt", 900);
    for (const Carrier& c : carriers) {
        SCOPED_TRACE(c.name);
        const fs::path output = root_ / "out.bmp";
        const Result hidden = HideWith(kPassword, c.path, secret.string(), output.string());
        ASSERT_EQ(hidden.status, 0) << hidden.err;
        EXPECT_EQ(hidden.out, "");
        EXPECT_EQ(hidden.err, "");  // no progress bar: standard error is not a terminal
        EXPECT_EQ(ReadAll(output), HideInProcess(c.path, secret.string(), kPassword));

        Bitmap carrier;
        Bitmap picture;
        LoadBitmapFile(c.path, carrier);
        LoadBitmapFile(output, picture);
        EXPECT_EQ(picture.Format().bitsPerPixel, c.outputBits);
        EXPECT_EQ(picture.Order(), c.order);
        EXPECT_EQ(picture.Width(), carrier.Width());
        EXPECT_EQ(picture.Height(), carrier.Height());

        const fs::path folder = root_ / "restored";
        fs::create_directories(folder);
        const Result restored = RestoreWith(kPassword, output.string(), {}, folder);
        ASSERT_EQ(restored.status, 0) << restored.err;
        EXPECT_EQ(restored.out, "Grüße.txt\n");
        EXPECT_EQ(ReadAll(folder / "Grüße.txt"), ReadAll(secret));
        fs::remove_all(folder);
        fs::remove(output);
    }
}

TEST_F(CliTest, AWrongPasswordIsReportedAndWritesNothing) {
    const fs::path secret = Secret("notes.txt", 300);
    const std::string output = (root_ / "out.bmp").string();
    ASSERT_EQ(HideWith(kPassword, Corpus("g/rgb24.bmp"), secret.string(), output).status, 0);
    const std::vector<std::string> before = Listing(work_);
    const Result wrong = RestoreWith(kWrongPassword, output);
    EXPECT_EQ(wrong.status, 1);
    EXPECT_EQ(wrong.out, "");
    EXPECT_EQ(wrong.err, std::string("pixelhort-cli: ") + kNoPayload + "\n");
    EXPECT_EQ(Listing(work_), before);
}

struct Refusal {
    const char* name;
    const char* password;  // content of the password file
    std::string carrier;   // paths relative to the work folder, or absolute
    std::string file;
    std::string message;
};

TEST_F(CliTest, HideChecksItsInputsInTheWindowsOrder) {
    Secret("notes.txt", 100);
    WriteAll(work_ / "text.bmp", std::string_view("plain text, far from a picture"));
    WriteAll(work_ / "cut.bmp", std::string_view("BM\x36\0\0\0", 6));
    fs::create_directories(work_ / "folder.bmp");
    const std::string rgb24 = Corpus("g/rgb24.bmp");
    const Refusal refusals[] = {
        {"empty password first", "", "missing.bmp", "missing.txt", kNoPassword},
        {"a line ending alone is empty", "\n", rgb24, "notes.txt", kNoPassword},
        {"missing file", kPassword, rgb24, "missing.txt", "missing.txt: no such file"},
        {"missing carrier", kPassword, "missing.bmp", "notes.txt", "missing.bmp: no such file"},
        {"folder as carrier", kPassword, "folder.bmp", "notes.txt",
         "folder.bmp: is a folder, not a file"},
        {"device as carrier", kPassword, "/dev/null", "notes.txt",
         "/dev/null: is a device or pipe, not a regular file"},
        {"folder as file", kPassword, rgb24, "folder.bmp", "folder.bmp: is a folder, not a file"},
        {"carrier not a picture", kPassword, "text.bmp", "notes.txt", "text.bmp: not a picture"},
        {"carrier cut short", kPassword, "cut.bmp", "notes.txt",
         "cut.bmp: not a complete BMP picture: the file ends inside its headers\n"},
        {"carrier of a depth not read", kPassword, Corpus("b/badbitcount.bmp"), "notes.txt",
         "badbitcount.bmp: a kind of BMP picture this tool cannot read (bit depth or "
         "compression); save it as a 24-bit BMP picture\n"},
        {"key column 0", "abc", rgb24, "notes.txt",
         "this password cannot be used with the picture " + rgb24 +
             " (its key pixel falls into the first column); choose a longer or different "
             "password"},
        {"a character the code page lacks", "пароль", rgb24, "notes.txt",
         "the password holds the character 'п' (U+043F), which the stored format cannot hold; "
         "use only letters, digits and signs of Western European languages (Windows-1252), or "
         "hide with --seal or --stealth, which take any password"},
        {"the first such character is named", "Grüße 😀", rgb24, "notes.txt",
         "the password holds the character '😀' (U+1F600)"},
        {"password not UTF-8",
         "Schl\xfc"
         "ssel",
         rgb24, "notes.txt", "not UTF-8"},
    };
    const std::vector<std::string> before = Listing(work_);
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        const Result result = Run(
            {"hide", "--password-file", PasswordFile(r.password), r.carrier, r.file, "out.bmp"});
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.err.find(r.message), std::string::npos) << result.err;
        EXPECT_FALSE(SpeaksGerman(result.err)) << result.err;
        EXPECT_EQ(Listing(work_), before);
    }
}

// Pictures made elsewhere may rely on passwords whose characters all became "?": restoring
// takes them as the stored format does.
TEST_F(CliTest, RestoreStillTakesPasswordsWithCharactersTheCodePageLacks) {
    const std::vector<std::uint8_t> data = RandomBytes(80);
    const std::string picture = (root_ / "picture.bmp").string();
    SaveWithStoredName(picture, "data.bin", data, "??????");
    for (const char* password : {"пароль", "ключик"}) {
        SCOPED_TRACE(password);
        const Result result = RestoreWith(password, picture, {"-o", "out.bin", "--force"});
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(ReadAll(work_ / "out.bin"), data);
    }
}

TEST_F(CliTest, AFileAsLargeAsTheCapacityFitsAndOneByteMoreDoesNot) {
    const std::string carrier = Corpus("g/rgb24.bmp");
    const std::int64_t capacity = CarrierCapacity(127, 64, 7).whole;  // "big.bin"
    const fs::path output = root_ / "out.bmp";
    const fs::path exact = Secret("big.bin", static_cast<std::size_t>(capacity));
    EXPECT_EQ(HideWith(kPassword, carrier, exact.string(), output.string()).status, 0);

    fs::remove(output);
    fs::create_directories(work_ / "more");
    const fs::path more = work_ / "more" / "big.bin";
    WriteAll(more, RandomBytes(static_cast<std::size_t>(capacity) + 1));
    const Result refused = HideWith(kPassword, carrier, more.string(), output.string());
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "pixelhort-cli: not enough room: the file needs " +
                               std::to_string(capacity + 1) + " bytes, the picture holds " +
                               std::to_string(capacity) + " bytes for a file of this name\n");
    EXPECT_FALSE(fs::exists(output));
}

TEST_F(CliTest, RestoreChecksItsInputsInTheWindowsOrder) {
    const std::string untouched = Corpus("g/rgb24.bmp");
    const Refusal refusals[] = {
        {"empty password first", "", "missing.bmp", "", kNoPassword},
        {"missing picture", kPassword, "missing.bmp", "", "missing.bmp: no such file"},
        {"a folder", kPassword, ".", "", ".: is a folder, not a file"},
        {"key column 0", "abc", untouched, "", "this password cannot be used with the picture"},
        {"picture without hidden data", kPassword, untouched, "", kNoPayload},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        const Result result = RestoreWith(r.password, r.carrier);
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.err.find(r.message), std::string::npos) << result.err;
        EXPECT_FALSE(SpeaksGerman(result.err)) << result.err;
        EXPECT_TRUE(Listing(work_).empty());
    }
}

TEST_F(CliTest, NothingIsOverwrittenWithoutForce) {
    const fs::path secret = Secret("notes.txt", 200);
    const std::string carrier = Corpus("g/rgb24.bmp");
    const fs::path picture = root_ / "picture.bmp";
    WriteAll(picture, std::string_view("keep me"));

    const Result kept = HideWith(kPassword, carrier, secret.string(), picture.string());
    EXPECT_EQ(kept.status, 1);
    EXPECT_NE(kept.err.find("--force"), std::string::npos) << kept.err;
    EXPECT_EQ(ReadText(picture), "keep me");
    const Result forced =
        HideWith(kPassword, carrier, secret.string(), picture.string(), {"--force"});
    ASSERT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(ReadAll(picture), HideInProcess(carrier, secret.string(), kPassword));

    // Restoring under the stored name (here: onto the hidden file itself) and with -o.
    WriteAll(secret, std::string_view("older"));
    const fs::path other = work_ / "other.bin";
    WriteAll(other, std::string_view("older"));
    for (const std::vector<std::string>& output :
         {std::vector<std::string>{}, std::vector<std::string>{"-o", "other.bin"}}) {
        const fs::path target = output.empty() ? secret : other;
        SCOPED_TRACE(target.filename().string());
        const Result refused = RestoreWith(kPassword, picture.string(), output);
        EXPECT_EQ(refused.status, 1);
        EXPECT_NE(refused.err.find("--force"), std::string::npos) << refused.err;
        EXPECT_EQ(ReadText(target), "older");
        std::vector<std::string> withForce = output;
        withForce.push_back("--force");
        const Result replaced = RestoreWith(kPassword, picture.string(), withForce);
        ASSERT_EQ(replaced.status, 0) << replaced.err;
        EXPECT_EQ(ReadAll(target), RandomBytes(200));
    }
    EXPECT_EQ(Listing(work_), (std::vector<std::string>{"notes.txt", "other.bin"}));
}

TEST_F(CliTest, OutputsAreReplacedThroughLinksWrittenIntoWhenStreamsAndNeverFolders) {
    const fs::path secret = Secret("notes.txt", 200);
    const std::string carrier = Corpus("g/rgb24.bmp");
    const std::string picture = (root_ / "picture.bmp").string();
    ASSERT_EQ(HideWith(kPassword, carrier, secret.string(), picture).status, 0);

    // A folder, or a link to one, is refused.
    fs::create_directories(work_ / "folder");
    fs::create_directory_symlink("folder", work_ / "to-folder");
    for (const char* target : {"folder", "to-folder"}) {
        SCOPED_TRACE(target);
        const Result hide = HideWith(kPassword, carrier, secret.string(), target, {"--force"});
        EXPECT_EQ(hide.status, 1);
        const Result restore = RestoreWith(kPassword, picture, {"-o", target, "--force"});
        EXPECT_EQ(restore.status, 1);
        EXPECT_NE(restore.err.find(target), std::string::npos) << restore.err;
    }
    EXPECT_TRUE(fs::is_empty(work_ / "folder"));

    // A link: the file it points to is replaced, and the link stays a link.
    fs::create_directories(work_ / "real");
    WriteAll(work_ / "real" / "data.bin", "old");
    fs::create_symlink("real/data.bin", work_ / "link");
    EXPECT_EQ(RestoreWith(kPassword, picture, {"-o", "link", "--force"}).status, 0);
    EXPECT_TRUE(fs::is_symlink(work_ / "link"));
    EXPECT_EQ(ReadAll(work_ / "real" / "data.bin"), ReadAll(secret));
    EXPECT_EQ(Listing(work_ / "real"), std::vector<std::string>{"data.bin"});

    // A FIFO is written into, without --force, without a temporary file and without a rename.
    ASSERT_EQ(::mkfifo((work_ / "pipe").c_str(), 0600), 0);
    std::vector<std::uint8_t> received;
    std::thread reader([&] { received = ReadAll(work_ / "pipe"); });
    const Result restore = RestoreWith(kPassword, picture, {"-o", "pipe"});
    reader.join();
    EXPECT_EQ(restore.status, 0) << restore.err;
    EXPECT_EQ(received, ReadAll(secret));
    EXPECT_TRUE(fs::is_fifo(work_ / "pipe"));
    EXPECT_EQ(Listing(work_), (std::vector<std::string>{"folder", "link", "notes.txt", "pipe",
                                                        "real", "to-folder"}));
}

TEST_F(CliTest, AFailedWriteLeavesNoFile) {
    const fs::path secret = Secret("notes.txt", 200);
    const std::string carrier = Corpus("g/rgb24.bmp");
    const Result hide = HideWith(kPassword, carrier, secret.string(), "missing/out.bmp");
    EXPECT_EQ(hide.status, 1);
    EXPECT_EQ(hide.err,
              "pixelhort-cli: missing/out.bmp: cannot write: no such file or folder; choose "
              "another place or name to write to\n");

    const std::string picture = (root_ / "picture.bmp").string();
    ASSERT_EQ(HideWith(kPassword, carrier, secret.string(), picture).status, 0);
    const Result restore = RestoreWith(kPassword, picture, {"-o", "missing/notes.txt"});
    EXPECT_EQ(restore.status, 1);
    EXPECT_EQ(restore.err,
              "pixelhort-cli: missing/notes.txt: cannot write: no such file or folder; choose "
              "another place or name to write to\n");
    EXPECT_EQ(Listing(work_), std::vector<std::string>{"notes.txt"});
}

TEST_F(CliTest, RestoreWritesToTheOutputNamedWithO) {
    const fs::path secret = Secret("notes.txt", 500);
    const std::string picture = (root_ / "picture.bmp").string();
    ASSERT_EQ(HideWith(kPassword, Corpus("g/rgb32bf.bmp"), secret.string(), picture).status, 0);
    fs::create_directories(work_ / "sub");
    const Result restored = RestoreWith(kPassword, picture, {"-o", "sub/copy.bin"});
    ASSERT_EQ(restored.status, 0) << restored.err;
    EXPECT_EQ(restored.out, "sub/copy.bin\n");
    EXPECT_EQ(ReadAll(work_ / "sub" / "copy.bin"), ReadAll(secret));
}

TEST_F(CliTest, AStoredNameThatIsNoPlainFileNameIsNeverUsedAsAPath) {
    const char* names[] = {
        "../escaped.txt", "sub/inner.txt", "..\\escaped.txt", "c:escaped.txt", "", ".", "..",
        "tab\there.txt",  "\x1b[31mred",   "c1 control \x9d"};
    const std::vector<std::uint8_t> data = RandomBytes(64);
    const fs::path inner = work_ / "inner";
    fs::create_directories(inner / "sub");
    for (const char* name : names) {
        SCOPED_TRACE(testing::PrintToString(std::string(name)));
        const std::string picture = (root_ / "picture.bmp").string();
        SaveWithStoredName(picture, name, data, "Geheimnis");
        const Result refused = RestoreWith("Geheimnis", picture, {}, inner);
        EXPECT_EQ(refused.status, 1);
        EXPECT_NE(refused.err.find("-o OUTPUT"), std::string::npos) << refused.err;
        // Control characters are shown escaped, never sent to the terminal.
        EXPECT_EQ(refused.err.find_first_of("\t\x1b"), std::string::npos);
        EXPECT_EQ(refused.err.find("\xc2\x9d"), std::string::npos);
        EXPECT_EQ(Listing(work_), std::vector<std::string>{"inner"});
        EXPECT_EQ(Listing(inner), std::vector<std::string>{"sub"});
        EXPECT_TRUE(fs::is_empty(inner / "sub"));

        const Result named = RestoreWith("Geheimnis", picture, {"-o", "data.bin"}, inner);
        ASSERT_EQ(named.status, 0) << named.err;
        EXPECT_EQ(ReadAll(inner / "data.bin"), data);
        fs::remove(inner / "data.bin");
    }
}

TEST_F(CliTest, PasswordComesFromAFileOrStandardInputWithoutOneLineEnding) {
    const fs::path secret = Secret("notes.txt", 100);
    const std::string picture = (root_ / "picture.bmp").string();
    ASSERT_EQ(HideWith("Geheimnis", Corpus("g/rgb24.bmp"), secret.string(), picture).status, 0);
    struct Source {
        const char* text;
        bool viaStdin;
        bool matches;
    };
    const Source sources[] = {
        {"Geheimnis", false, true},
        {"Geheimnis\n", false, true},
        {"Geheimnis\r\n", false, true},
        {"Geheimnis\n", true, true},
        {"Geheimnis", true, true},
        {"Geheimnis\n\n", false, false},
        {" Geheimnis\n", true, false},
        {"geheimnis\n", true, false},
        // An editor's UTF-8 byte-order mark is no part of the password; elsewhere it is.
        {"\xEF\xBB\xBFGeheimnis\n", false, true},
        {"\xEF\xBB\xBFGeheimnis", true, true},
        {"Geheimnis\xEF\xBB\xBF", false, false},
    };
    for (const Source& s : sources) {
        SCOPED_TRACE(testing::PrintToString(std::string(s.text)) + (s.viaStdin ? " on stdin" : ""));
        const std::string password = s.viaStdin ? "-" : PasswordFile(s.text);
        const Result result =
            Run({"restore", "--password-file", password, "-o", "out.bin", "--force", picture},
                work_, s.viaStdin ? s.text : "");
        EXPECT_EQ(result.status, s.matches ? 0 : 1) << result.err;
        if (s.matches) {
            EXPECT_EQ(ReadAll(work_ / "out.bin"), ReadAll(secret));
        }
        fs::remove(work_ / "out.bin");
    }
}

TEST_F(CliTest, WithoutPasswordFileAndWithoutTerminalNothingIsAsked) {
    const Result result = Run({"restore", Corpus("g/rgb24.bmp")});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("--password-file"), std::string::npos) << result.err;
}

struct Usage {
    std::vector<std::string> args;
    int status;
    const char* out;  // expected in standard output
    const char* err;  // expected in standard error
};

TEST_F(CliTest, ExitStatusTwoIsForUsageErrorsOnly) {
    const Usage cases[] = {
        {{}, 2, "", "Usage:\n  pixelhort-cli hide ["},
        {{"frob"}, 2, "", "unknown command 'frob'"},
        // Options before the command are named as the commands' own argument errors are.
        {{"-x"}, 2, "", "pixelhort-cli: unknown option -x\nTry 'pixelhort-cli --help'"},
        {{"--frob=1", "hide"}, 2, "", "pixelhort-cli: unknown option --frob\nTry"},
        {{"hide", "a.bmp", "b.txt"}, 2, "", "pixelhort-cli hide --help"},
        {{"--help"}, 0, "use hide --seal", ""},
        {{"restore", "--help"}, 0, "Usage:\n  pixelhort-cli restore [", ""},
        {{"restore", "-o", "x", "--help"}, 0, "Usage:\n  pixelhort-cli restore [", ""},
        {{"--version"}, 0, "pixelhort-cli " PIXELHORT_VERSION "\n", ""},
        {{"info", "missing.bmp"}, 1, "", "missing.bmp: no such file"},
    };
    for (const Usage& u : cases) {
        SCOPED_TRACE(testing::PrintToString(u.args));
        const Result result = Run(u.args);
        EXPECT_EQ(result.status, u.status);
        EXPECT_NE(result.out.find(u.out), std::string::npos) << result.out;
        EXPECT_NE(result.err.find(u.err), std::string::npos) << result.err;
        EXPECT_EQ(u.status == 0 ? result.err : result.out, "");
    }
}

// Every usage error names the argument it is about, then points to the command's help.
TEST_F(CliTest, UsageErrorsNameTheArgument) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {{"hide", "--password", "x", "a.bmp", "b.txt", "c.bmp"},
         "unknown option --password (use --password-file)"},
        {{"restore", "-p", "x", "a.bmp"}, "unknown option -p (use --password-file)"},
        {{"restore", "--passwd=x", "a.bmp"}, "unknown option --passwd (use --password-file)"},
        {{"hide", "--frob", "a.bmp", "b.txt", "c.bmp"}, "unknown option --frob"},
        {{"info", "-x", "a.bmp"}, "unknown option -x"},
        {{"hide", "-o", "c.bmp", "a.bmp", "b.txt"}, "unknown option -o"},
        {{"restore", "-o"}, "option -o needs a value (OUTPUT)"},
        {{"hide", "a.bmp", "b.txt", "--password-file"},
         "option --password-file needs a value (FILE)"},
        {{"restore", "--force=yes", "a.bmp"}, "option --force takes no value"},
        {{"hide", "a.bmp", "b.txt"}, "missing argument OUTPUT"},
        {{"hide", "a.bmp"}, "missing arguments FILE and OUTPUT"},
        {{"restore"}, "missing argument PICTURE"},
        {{"restore", "--force"}, "missing argument PICTURE"},
        {{"capacity"}, "missing argument CARRIER"},
        {{"info", "a.bmp", "b.bmp"}, "unexpected argument 'b.bmp'"},
        {{"capacity", "a.bmp", "b.txt", "c"}, "unexpected argument 'c'"},
        {{"restore", "--password-file", "-", "-"},
         "--password-file - and PICTURE - cannot both read standard input"},
        {{"hide", "--password-file=-", "-", "b.txt", "c.bmp"},
         "--password-file - and CARRIER - cannot both read standard input"},
        {{"hide", "--stealth", "--password-file", "-", "--decoy", "d.txt",
          "--decoy-password-file", "-", "a.bmp", "b.txt", "c.bmp"},
         "--password-file - and --decoy-password-file - cannot both read standard input"},
        {{"capacity", "--decoy"}, "option --decoy needs a value (DECOYFILE)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const Result result = Run(c.args);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "pixelhort-cli: " + std::string(c.message) + "\nTry 'pixelhort-cli " +
                                  c.args.front() + " --help' for more information.\n");
    }
    // Options may carry their values joined, and "--" ends the options.
    const fs::path secret = Secret("notes.txt", 50);
    const std::string picture = (root_ / "picture.bmp").string();
    ASSERT_EQ(HideWith(kPassword, Corpus("g/rgb24.bmp"), secret.string(), picture).status, 0);
    const Result joined = Run(
        {"restore", "--password-file=" + PasswordFile(kPassword), "-ojoined.bin", "--", picture});
    EXPECT_EQ(joined.status, 0) << joined.err;
    EXPECT_EQ(ReadAll(work_ / "joined.bin"), ReadAll(secret));
}

// "-" stands for standard input as the picture and for standard output as the result; the
// result then is all that standard output carries.
TEST_F(CliTest, PicturesComeFromStandardInputAndResultsGoToStandardOutput) {
    const fs::path secret = Secret("notes.txt", 700);
    const std::string carrier = Corpus("g/rgb24.bmp");
    const std::string carrierBytes = ReadText(carrier);
    const std::vector<std::uint8_t> expected = HideInProcess(carrier, secret.string(), kPassword);
    const std::string password = PasswordFile(kPassword);

    const Result piped =
        Run({"hide", "--password-file", password, "-", secret.string(), "-"}, {}, carrierBytes);
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.err, "");
    EXPECT_EQ(std::vector<std::uint8_t>(piped.out.begin(), piped.out.end()), expected);
    const Result toStdout =
        Run({"hide", "--password-file", password, carrier, secret.string(), "-"});
    ASSERT_EQ(toStdout.status, 0) << toStdout.err;
    EXPECT_EQ(toStdout.out, piped.out);
    EXPECT_EQ(Listing(work_), std::vector<std::string>{"notes.txt"});  // no file named "-"

    const std::string picture = (root_ / "picture.bmp").string();
    WriteAll(picture, expected);
    const Result restored =
        Run({"restore", "--password-file", password, "-o", "-", "-"}, {}, piped.out);
    ASSERT_EQ(restored.status, 0) << restored.err;
    EXPECT_EQ(restored.err, "");
    EXPECT_EQ(std::vector<std::uint8_t>(restored.out.begin(), restored.out.end()), ReadAll(secret));
    const Result fromFile = Run({"restore", "--password-file", password, "-o", "-", picture});
    ASSERT_EQ(fromFile.status, 0) << fromFile.err;
    EXPECT_EQ(fromFile.out, restored.out);
    EXPECT_EQ(Listing(work_), std::vector<std::string>{"notes.txt"});

    const Result capacity = Run({"capacity", "-", "notes.txt"}, {}, carrierBytes);
    EXPECT_EQ(capacity.status, 0) << capacity.err;
    EXPECT_EQ(capacity.out, "Maximum capacity: 3,033 bytes\n3033\n");
    const Result info = Run({"info", "-"}, {}, carrierBytes);
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("Width:           127 pixels\n"), std::string::npos) << info.out;

    // What is not a picture on standard input is named as such.
    const Result notPicture =
        Run({"restore", "--password-file", password, "-o", "-", "-"}, {}, "plain text");
    EXPECT_EQ(notPicture.status, 1);
    EXPECT_EQ(notPicture.out, "");
    EXPECT_NE(notPicture.err.find("standard input"), std::string::npos) << notPicture.err;
}

TEST_F(CliTest, CapacityShowsTheRoundedAndTheWholeNumber) {
    struct Case {
        std::string carrier;
        std::vector<std::string> file;
        const char* expected;
    };
    const Case cases[] = {
        // 127 x 64: 3048 bytes, less 6 and the name's Windows-1252 bytes (9, not UTF-8's 11).
        {Corpus("g/rgb24.bmp"), {"any/Grüße.txt"}, "Maximum capacity: 3,033 bytes\n3033\n"},
        {Corpus("g/rgb24.bmp"), {}, "Maximum capacity: 3,042 bytes\n3042\n"},
        // 126 x 63: 2976.75 - 6; the label rounds, the whole number is truncated.
        {Corpus("g/pal8w126.bmp"), {}, "Maximum capacity: 2,971 bytes\n2970\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.carrier);
        std::vector<std::string> args = {"capacity", c.carrier};
        args.insert(args.end(), c.file.begin(), c.file.end());
        const Result result = Run(args);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, c.expected);
    }
}

// The text is English, so its digits are grouped as English groups them, in any locale.
TEST_F(CliTest, CapacityGroupsDigitsAsItsEnglishText) {
    // A German locale built for this test alone, so the test does not depend on the
    // machine's generated locales.
    const fs::path locales = root_ / "locales";
    fs::create_directories(locales);
    const std::string build =
        "localedef -i de_DE -f UTF-8 " + (locales / "de_DE.UTF-8").string() + " >/dev/null 2>&1";
    if (std::system(build.c_str()) != 0) GTEST_SKIP() << "localedef cannot build de_DE.UTF-8";
    const Result result = Run({"capacity", Corpus("g/rgb24.bmp")}, {}, "",
                              {{"LOCPATH", locales.string()}, {"LC_ALL", "de_DE.UTF-8"}});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "Maximum capacity: 3,042 bytes\n3042\n");
}

TEST_F(CliTest, InfoDescribesTheFile) {
    struct Case {
        const char* name;
        const char* bits;
        const char* compression;
        const char* order;
    };
    const Case cases[] = {
        {"g/rgb24.bmp", "24", "none", "bottom-up"},
        {"g/rgb32bf.bmp", "32", "bit fields", "bottom-up"},
        {"g/pal8topdown.bmp", "8", "none", "top-down"},
        {"g/pal8rle.bmp", "8", "RLE8", "bottom-up"},
        {"g/pal4rle.bmp", "4", "RLE4", "bottom-up"},
        {"g/pal8os2.bmp", "8", "none", "bottom-up"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result result = Run({"info", Corpus(c.name)});
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out,
                  "Format:          BMP\n"
                  "File size:       " +
                      std::to_string(fs::file_size(Corpus(c.name))) +
                      " bytes\n"
                      "Width:           127 pixels\n"
                      "Height:          64 pixels\n"
                      "Bits per pixel:  " +
                      c.bits + "\n" + "Compression:     " + c.compression + "\n" +
                      "Row order:       " + c.order + "\n");
    }
}

// The 12-byte header has every field the longer ones have but compression, and pixel data
// that ends early is named, with the rows that read as black.
TEST_F(CliTest, InfoDescribesCoreHeadersAndPixelDataThatEndsEarly) {
    // 1 x 1, 24 bits, 12-byte header: 14 + 12 + one row of 4 bytes.
    const std::string core = std::string("BM\x1e\0\0\0\0\0\0\0\x1a\0\0\0", 14) +
                             std::string("\x0c\0\0\0\x01\0\x01\0\x01\0\x18\0", 12) +
                             std::string("\x10\x20\x30\0", 4);
    WriteAll(work_ / "core.bmp", core);
    const std::vector<std::uint8_t> rgb24 = ReadAll(Corpus("g/rgb24.bmp"));
    // 127 pixels of 3 bytes: rows of 384 bytes; cut 10 whole rows and 7 bytes of another.
    WriteAll(work_ / "cut.bmp",
             std::vector<std::uint8_t>(rgb24.begin(), rgb24.end() - 10 * 384 - 7));
    const std::vector<std::uint8_t> rle = ReadAll(Corpus("g/pal8rle.bmp"));
    WriteAll(work_ / "cutrle.bmp",
             std::vector<std::uint8_t>(rle.begin(), rle.begin() + rle.size() / 2));
    struct Case {
        const char* name;
        std::string expected;
    };
    const Case cases[] = {
        {"core.bmp",
         "Format:          BMP\nFile size:       30 bytes\nWidth:           1 pixels\nHeight:      "
         "    1 pixels\n"
         "Bits per pixel:  24\nCompression:     none\nRow order:       bottom-up\n"},
        {"cut.bmp",
         "Format:          BMP\nFile size:       " + std::to_string(rgb24.size() - 10 * 384 - 7) +
             " bytes\nWidth:           127 pixels\nHeight:          64 pixels\n"
             "Bits per pixel:  24\nCompression:     none\nRow order:       bottom-up\n"
             "Missing rows:    11 of 64 (the pixel data ends early; the missing rows read as "
             "black)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result result = Run({"info", c.name});
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, c.expected);
    }
    const Result cutRle = Run({"info", "cutrle.bmp"});
    EXPECT_EQ(cutRle.status, 0) << cutRle.err;
    EXPECT_NE(cutRle.out.find("Compression:     RLE8\n"), std::string::npos) << cutRle.out;
    EXPECT_NE(cutRle.out.find("Missing rows:    "), std::string::npos) << cutRle.out;
    // A complete file has no such line.
    EXPECT_EQ(Run({"info", Corpus("g/pal8rle.bmp")}).out.find("Missing"), std::string::npos);
}

// Runs the program on a new pseudo-terminal that becomes its controlling terminal and its
// standard input, output and error; answers each prompt once it appears. Gives the exit
// status and everything the terminal showed.
std::pair<int, std::string> RunOnTerminal(
    const std::vector<std::string>& args, const fs::path& cwd,
    const std::vector<std::pair<std::string, std::string>>& dialogue) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return {-2, ""};
    const std::string slaveName = ::ptsname(master);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setsid();
        const int slave = ::open(slaveName.c_str(), O_RDWR);  // becomes the controlling terminal
        if (slave < 0) ::_exit(127);
        ::dup2(slave, 0);
        ::dup2(slave, 1);
        ::dup2(slave, 2);
        ::close(master);
        ExecCli(args, cwd);
    }
    std::string screen;
    std::size_t answered = 0;
    std::size_t unread = 0;  // where the next prompt is looked for
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        const std::size_t prompt = answered < dialogue.size()
                                       ? screen.find(dialogue[answered].first, unread)
                                       : std::string::npos;
        if (prompt != std::string::npos) {
            const std::string& answer = dialogue[answered].second;
            if (::write(master, answer.data(), answer.size()) < 0) break;
            unread = prompt + dialogue[answered].first.size();
            ++answered;
            continue;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            break;
        }
        struct pollfd fd = {master, POLLIN, 0};
        if (::poll(&fd, 1, 100) <= 0) continue;
        char buffer[512];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0) break;  // EIO: the program has ended and closed the terminal
        screen.append(buffer, static_cast<std::size_t>(n));
    }
    const int status = ExitStatus(pid);
    ::close(master);
    return {status, screen};
}

TEST_F(CliTest, ThePromptHidesThePasswordAndHideAsksTwice) {
    const fs::path secret = Secret("notes.txt", 2000);
    const std::string carrier = Corpus("g/rgb24.bmp");
    const std::string typed = "Geheimnis-7";
    const auto [status, screen] =
        RunOnTerminal({"hide", carrier, secret.string(), "prompted.bmp"}, work_,
                      {{"Password: ", typed + "\n"}, {"Repeat password: ", typed + "\n"}});
    ASSERT_EQ(status, 0) << screen;
    EXPECT_EQ(screen.find(typed), std::string::npos) << screen;       // no echo
    EXPECT_NE(screen.find("hiding ["), std::string::npos) << screen;  // a progress bar
    EXPECT_EQ(ReadAll(work_ / "prompted.bmp"), HideInProcess(carrier, secret.string(), typed));

    const auto [differ, differScreen] =
        RunOnTerminal({"hide", carrier, secret.string(), "second.bmp"}, work_,
                      {{"Password: ", typed + "\n"}, {"Repeat password: ", "something else\n"}});
    EXPECT_EQ(differ, 1);
    EXPECT_NE(differScreen.find("the two passwords differ"), std::string::npos) << differScreen;
    EXPECT_FALSE(fs::exists(work_ / "second.bmp"));

    const auto [restored, restoreScreen] = RunOnTerminal(
        {"restore", "-o", "back.bin", "prompted.bmp"}, work_, {{"Password: ", typed + "\n"}});
    EXPECT_EQ(restored, 0) << restoreScreen;
    EXPECT_EQ(ReadAll(work_ / "back.bin"), ReadAll(secret));
}

TEST_F(CliTest, APasswordFileThatIsTheTerminalIsAskedForWithoutEcho) {
    const fs::path secret = Secret("notes.txt", 2000);
    const std::string carrier = Corpus("g/rgb24.bmp");
    const std::string typed = "Geheimnis-8";
    // Standard input on the terminal, and the terminal by its name.
    for (const char* source : {"-", "/dev/tty"}) {
        SCOPED_TRACE(source);
        fs::remove(work_ / "asked.bmp");
        const auto [status, screen] = RunOnTerminal(
            {"hide", "--password-file", source, carrier, secret.string(), "asked.bmp"}, work_,
            {{"Password: ", typed + "\n"}, {"Repeat password: ", typed + "\n"}});
        ASSERT_EQ(status, 0) << screen;
        EXPECT_EQ(screen.find(typed), std::string::npos) << screen;  // no echo
        EXPECT_EQ(ReadAll(work_ / "asked.bmp"), HideInProcess(carrier, secret.string(), typed));

        const auto [restored, restoreScreen] = RunOnTerminal(
            {"restore", "--password-file", source, "-o", "back.bin", "--force", "asked.bmp"}, work_,
            {{"Password: ", typed + "\n"}});
        EXPECT_EQ(restored, 0) << restoreScreen;
        EXPECT_EQ(restoreScreen.find(typed), std::string::npos) << restoreScreen;
        EXPECT_EQ(ReadAll(work_ / "back.bin"), ReadAll(secret));
    }
}

// Sealed files. The seal's cost cannot be lowered on the command line, so each sealed hide and
// restore here pays the default key derivation (about half a second).
constexpr const char* kSealRefused =
    "pixelhort-cli: the picture holds a sealed file that does not open with this password\n";

// Text that zstd shrinks well.
std::vector<std::uint8_t> Letter(std::size_t size) {
    const std::string_view line = "Sehr geehrte Damen und Herren, anbei die Unterlagen.\n";
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(line[i % line.size()]);
    return bytes;
}

std::string Formats(const std::string& name);

// The file a reader of the stored format restores from a sealed picture, given the mask
// password derived from `password` (UTF-8) and the picture.
RestoreResult ThroughTheDerivedMask(const Bitmap& picture, std::string_view password) {
    const stealth::SpatialCover cover(picture, false);
    const stealth::Keys keys = stealth::DeriveKeys(
        Bytes(password),
        stealth::SpatialSalt(static_cast<std::uint64_t>(picture.Width()),
                             static_cast<std::uint64_t>(picture.Height()), cover.Samples(),
                             cover.AnchorValues()),
        stealth::kStealthCost);
    const std::optional<std::string> mask =
        seal::ChooseMaskPassword(keys.mask, picture.Width(), picture.Height());
    if (!mask) return {};
    return RestoreFrom(picture, Bytes(*mask));
}

TEST_F(CliTest, ASealedFileRestoresUnderItsRealName) {
    // 5000 bytes of text in a carrier that holds 3033 plain: compressed, it fits.
    const fs::path secret = work_ / "Grüße.txt";
    WriteAll(secret, Letter(5000));
    const std::string output = (root_ / "sealed.bmp").string();
    const Result hidden =
        HideWith(kPassword, Corpus("g/rgb24.bmp"), secret.string(), output, {"--seal"});
    ASSERT_EQ(hidden.status, 0) << hidden.err;
    fs::remove(secret);

    // Any reader of the format given the derived mask password finds only the seal, under its
    // neutral name; the password itself unmasks nothing.
    Bitmap picture;
    LoadBitmapFile(output, picture);
    const std::string password = ToWindows1252(kPassword);
    EXPECT_NE(RestoreFrom(picture, Bytes(password)).file.name, "pixelhort.seal");
    const RestoreResult opaque = ThroughTheDerivedMask(picture, kPassword);
    ASSERT_EQ(opaque.outcome, RoadOutcome::Done);
    EXPECT_EQ(opaque.file.name, "pixelhort.seal");
    const std::string stored(opaque.file.data.begin(), opaque.file.data.end());
    EXPECT_EQ(stored.find("Damen"), std::string::npos);
    EXPECT_EQ(stored.find("Grüße"), std::string::npos);

    const Result restored = RestoreWith(kPassword, output);
    ASSERT_EQ(restored.status, 0) << restored.err;
    EXPECT_EQ(restored.out, "Grüße.txt\n");
    EXPECT_EQ(ReadAll(secret), Letter(5000));
    EXPECT_EQ(Listing(work_), std::vector<std::string>{"Grüße.txt"});
}

// The mask's salt is taken from the colours as the carrier holds them and as the written
// picture holds them: carriers that are converted (palette, 16-bit, run-length), other formats
// in and out, and pictures restored whole or a band at a time all agree.
TEST_F(CliTest, SealedFilesGoThroughEveryCarrierAndOutput) {
    const fs::path secret = Secret("akte.txt", 20);
    const struct {
        std::string carrier;
        const char* output;
    } cases[] = {
        {Corpus("g/pal8.bmp"), "pal8.bmp"},
        {Corpus("g/rgb16-565.bmp"), "rgb16.bmp"},
        {Corpus("g/pal8rle.bmp"), "rle.bmp"},
        {Corpus("g/rgb32bf.bmp"), "rgb32.png"},
        {Formats("png_rgba8.png"), "rgba.tif"},
        {Formats("jpeg_progressive.jpg"), "photo.webp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        const std::string output = (root_ / c.output).string();
        const Result hidden = HideWith(kPassword, c.carrier, secret.string(), output, {"--seal"});
        ASSERT_EQ(hidden.status, 0) << hidden.err;
        const Result restored = RestoreWith(kPassword, output, {"-o", "back.txt", "--force"});
        ASSERT_EQ(restored.status, 0) << restored.err;
        EXPECT_EQ(ReadAll(work_ / "back.txt"), ReadAll(secret));
    }
}

// A wrong password on a sealed picture ends exactly as on the carrier, which holds nothing:
// neither the message nor the exit status tells that the mask or the key pixel was right.
TEST_F(CliTest, AWrongPasswordOnASealReadsAsAPictureWithoutHiddenData) {
    const fs::path secret = Secret("notes.txt", 300);
    const std::string carrier = Corpus("g/rgb24.bmp");
    const std::string output = (root_ / "sealed.bmp").string();
    ASSERT_EQ(HideWith("Kennwort?", carrier, secret.string(), output, {"--seal"}).status, 0);
    fs::remove(secret);
    // "日" is no Windows-1252 character: the plain mask takes it as "?", as it did "?".
    for (const char* wrong : {"Kennwort日", kWrongPassword, "Kennwort"}) {
        SCOPED_TRACE(wrong);
        const Result refused = RestoreWith(wrong, output);
        const Result none = RestoreWith(wrong, carrier);
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(refused.status, none.status);
        EXPECT_EQ(refused.out, none.out);
        EXPECT_EQ(refused.err, none.err);
        EXPECT_EQ(refused.err, std::string("pixelhort-cli: ") + kNoPayload + "\n");
        EXPECT_TRUE(Listing(work_).empty());
    }
    EXPECT_EQ(RestoreWith("Kennwort?", output).out, "notes.txt\n");
}

// Made by pixelhort-cli when a seal was masked by the password itself: it still opens, and a
// password with the same two sums still unmasks it and is refused by the seal, as then.
TEST_F(CliTest, ASealHiddenUnderThePasswordItselfStillOpens) {
    const std::string picture = test::DataDir() + "/seal/old_seal.bmp";
    const Result restored = RestoreWith("Altes Siegel", picture);
    ASSERT_EQ(restored.status, 0) << restored.err;
    EXPECT_EQ(restored.out, "notiz.txt\n");
    std::string text;
    for (int i = 0; i < 3; ++i) text += "Ein Siegel aus der ersten Fassung.\n";
    EXPECT_EQ(ReadAll(work_ / "notiz.txt"), Bytes(text));
    fs::remove(work_ / "notiz.txt");
    // Bytes 7 and 8 weigh 7 and 8 in the row's sum: +8 on the one and -7 on the other.
    const Result refused = RestoreWith("Altes [begel", picture);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, kSealRefused);
    EXPECT_TRUE(Listing(work_).empty());
}

// A seal whose key asks for more than the ceiling is refused before anything is derived, with
// a message that names the costs and the option; the option lets it through.
TEST_F(CliTest, SealMaxCostIsTheCeilingOfWhatASealMayAskFor) {
    const std::string carrier = Corpus("g/rgb24.bmp");
    // A seal's header naming 9 passes over 8 KiB, hidden as an ordinary file under the name
    // of a seal: nothing behind the header is a valid seal.
    std::vector<std::uint8_t> seal = {0x89, 'P', 'X', 'S', 'E', 'A', 'L', 0x0A, 1,
                                      0,    0,   0,   9,   0,   0,   0,   8};
    seal.resize(57 + 40, 0x5A);
    WriteAll(work_ / "pixelhort.seal", seal);
    const std::string output = (root_ / "costly.bmp").string();
    ASSERT_EQ(HideWith(kPassword, carrier, "pixelhort.seal", output).status, 0);
    fs::remove(work_ / "pixelhort.seal");

    const Result refused = RestoreWith(kPassword, output);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err,
              "pixelhort-cli: the sealed file asks for 8 KiB and 9 passes of key derivation, more "
              "than the 1024 MiB and 8 passes this restore allows; nothing was derived. To open "
              "it, allow them with --seal-max-cost 1024,9\n");
    const Result lower = RestoreWith(kPassword, output, {"--seal-max-cost", "1"});
    EXPECT_NE(lower.err.find("more than the 1 MiB and 8 passes this restore allows"),
              std::string::npos)
        << lower.err;
    // Allowed, the seal goes on to its key, and is found damaged.
    const Result allowed = RestoreWith(kPassword, output, {"--seal-max-cost", "1024,9"});
    EXPECT_EQ(allowed.status, 1);
    EXPECT_EQ(allowed.err, kSealRefused);
    EXPECT_TRUE(Listing(work_).empty());

    for (const char* bad : {"0", "4097", "1024,33", "1024,0", "1024,", "-5", "abc"}) {
        SCOPED_TRACE(bad);
        const Result usage = RestoreWith(kPassword, output, {"--seal-max-cost", bad});
        EXPECT_EQ(usage.status, 2);
        EXPECT_NE(usage.err.find("--seal-max-cost: MIB[,PASSES] from 1,1 to 4096,32"),
                  std::string::npos)
            << usage.err;
    }
}

TEST_F(CliTest, SealedCapacityIsTheLargestFileThatFitsSealedUncompressed) {
    const std::string carrier = Corpus("g/rgb24.bmp");
    const Result capacity = Run({"capacity", "--seal", carrier, "big.bin"});
    ASSERT_EQ(capacity.status, 0) << capacity.err;
    const std::size_t newline = capacity.out.find('\n');
    ASSERT_EQ(capacity.out.substr(0, newline), "Maximum capacity (sealed): 2,936 bytes");
    const auto largest = static_cast<std::size_t>(std::stoll(capacity.out.substr(newline + 1)));
    // 3048 bytes for the neutral name's 14 (3028), less the seal's header, one chunk's tag,
    // the inner header and the real name's 7 bytes.
    EXPECT_EQ(largest, 3028u - 57u - 17u - 11u - 7u);

    const fs::path output = root_ / "out.bmp";
    const fs::path exact = Secret("big.bin", largest);  // noise: it does not compress
    EXPECT_EQ(HideWith(kPassword, carrier, exact.string(), output.string(), {"--seal"}).status, 0);
    fs::remove(output);
    fs::create_directories(work_ / "more");
    const fs::path more = work_ / "more" / "big.bin";
    WriteAll(more, RandomBytes(largest + 1));
    const Result refused = HideWith(kPassword, carrier, more.string(), output.string(), {"--seal"});
    EXPECT_EQ(refused.status, 1);
    // What must fit is the seal, one byte more than the room.
    EXPECT_EQ(refused.err,
              "pixelhort-cli: not enough room: the file needs 3029 bytes, the picture holds 3028 "
              "bytes for a file of this name\n");
    EXPECT_FALSE(fs::exists(output));
}

TEST_F(CliTest, SealCostCanOnlyBeRaised) {
    const fs::path secret = Secret("a.txt", 10);
    const std::string carrier = Corpus("g/rgb24.bmp");
    const std::string output = (root_ / "out.bmp").string();
    struct Case {
        std::vector<std::string> extra;
        const char* message;
    };
    const Case refused[] = {
        {{"--seal-cost", "256"}, "--seal-cost requires --seal"},
        {{"--seal", "--seal-cost", "64"}, "--seal-cost: MIB[,PASSES] from 128,3 to 4096,32"},
        {{"--seal", "--seal-cost", "128,2"}, "--seal-cost"},
        {{"--seal", "--seal-cost", "8192"}, "--seal-cost"},
        {{"--seal", "--seal-cost", "256,"}, "--seal-cost"},
        {{"--seal", "--seal-cost", "-256"}, "--seal-cost"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(testing::PrintToString(c.extra));
        const Result result = HideWith(kPassword, carrier, secret.string(), output, c.extra);
        EXPECT_EQ(result.status, 2);
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        EXPECT_FALSE(fs::exists(output));
    }
    // A raised cost is stored in the seal: 4 passes over 128 MiB.
    ASSERT_EQ(
        HideWith(kPassword, carrier, secret.string(), output, {"--seal", "--seal-cost", "128,4"})
            .status,
        0);
    Bitmap picture;
    LoadBitmapFile(output, picture);
    const RestoreResult opaque = ThroughTheDerivedMask(picture, kPassword);
    ASSERT_GE(opaque.file.data.size(), 17u);
    EXPECT_EQ(std::vector(opaque.file.data.begin() + 9, opaque.file.data.begin() + 17),
              (std::vector<std::uint8_t>{0, 0, 0, 4, 0, 2, 0, 0}));
    fs::remove(secret);
    EXPECT_EQ(RestoreWith(kPassword, output).out, "a.txt\n");
    EXPECT_EQ(ReadAll(secret).size(), 10u);
}

// ---- Picture formats ----------------------------------------------------------------------

std::string Formats(const std::string& name) {
    return test::DataDir() + "/formats/" + name;
}

// Every carrier format goes into every lossless output, which restores; the output's format is
// the one its extension names, whatever the carrier's.
TEST_F(CliTest, HidesFromEveryFormatIntoEveryLosslessFormat) {
    const fs::path secret = Secret("notes.txt", 40);
    const struct {
        const char* output;
        PictureFormat format;
    } outputs[] = {{"out.png", PictureFormat::Png},
                   {"out.webp", PictureFormat::WebP},
                   {"out.TIF", PictureFormat::Tiff},
                   {"out.bmp", PictureFormat::Bmp}};
    for (const char* carrier : {"png_rgba8.png", "jpeg_progressive.jpg", "jpeg_orient6.jpg",
                                "webp_lossy.webp", "tiff_lzw.tif", "gif_transparent.gif"}) {
        Picture original;
        LoadPictureFile(Formats(carrier), original);
        for (const auto& o : outputs) {
            SCOPED_TRACE(std::string(carrier) + " -> " + o.output);
            const Result hidden =
                HideWith(kPassword, Formats(carrier), "notes.txt", o.output, {"--force"});
            ASSERT_EQ(hidden.status, 0) << hidden.err;
            Picture written;
            LoadPictureFile(work_ / o.output, written);
            EXPECT_EQ(written.info.format, o.format);
            EXPECT_EQ(written.bitmap.Width(), original.bitmap.Width());
            EXPECT_EQ(written.bitmap.Height(), original.bitmap.Height());
            EXPECT_EQ(written.info.alpha, original.info.alpha);
            const Result restored = RestoreWith(kPassword, o.output, {"--force", "-o", "back.txt"});
            ASSERT_EQ(restored.status, 0) << restored.err;
            EXPECT_EQ(ReadAll(work_ / "back.txt"), ReadAll(secret));
        }
    }
}

// A BMP carrier written as BMP is written exactly as before: the same bytes as the window's
// road. Written as PNG, it holds the same pixels.
TEST_F(CliTest, ABmpCarrierWrittenAsPngHoldsThePixelsOfTheBmp) {
    Secret("notes.txt", 200);
    const std::string carrier = Corpus("g/rgb24.bmp");
    ASSERT_EQ(HideWith(kPassword, carrier, "notes.txt", "out.bmp").status, 0);
    ASSERT_EQ(HideWith(kPassword, carrier, "notes.txt", "out.png").status, 0);
    EXPECT_EQ(ReadAll(work_ / "out.bmp"),
              HideInProcess(carrier, (work_ / "notes.txt").string(), kPassword));
    Bitmap bmp;
    LoadBitmapFile(work_ / "out.bmp", bmp);
    Picture png;
    LoadPictureFile(work_ / "out.png", png);
    ASSERT_EQ(png.bitmap.Width(), bmp.Width());
    for (std::int32_t y = 0; y < bmp.Height(); ++y) {
        for (std::int32_t x = 0; x < bmp.Width(); ++x) {
            ASSERT_EQ(png.bitmap.Pixel(x, y), bmp.Pixel(x, y));
        }
    }
}

// Outputs that cannot keep the hidden bits are refused before anything else is looked at
// (even before the password), with the reason and the names that work.
TEST_F(CliTest, LossyOrUnknownOutputsAreRefusedBeforeAnyWork) {
    Secret("notes.txt", 10);
    const struct {
        const char* output;
        const char* reason;
    } cases[] = {{"out.jpg", "JPEG is lossy"},
                 {"out.JPEG", "JPEG is lossy"},
                 {"out.gif", "256 colours"},
                 {"out.heic", "lossy formats would destroy"},
                 {"out", "no extension"}};
    const std::vector<std::string> before = Listing(work_);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        const Result result = Run({"hide", "--password-file", "missing-password-file",
                                   Formats("png_rgb8.png"), "notes.txt", c.output});
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.err.find(c.reason), std::string::npos) << result.err;
        EXPECT_NE(result.err.find(".png, .webp"), std::string::npos) << result.err;
        EXPECT_EQ(Listing(work_), before);
    }
}

// Pictures whose format loses the lowest bits are refused by restore with the reason; a JPEG
// holds a file only where stealth hides it, so a plain photo holds none. A picture hidden as
// PNG and turned into a BMP by another program restores.
TEST_F(CliTest, RestoreTakesLosslessFormatsOnly) {
    const struct {
        const char* picture;
        const char* why;
    } cases[] = {
        {"webp_lossy.webp",
         "a lossy WebP picture cannot hold hidden data: its compression "
         "changes the lowest bits"},
        // GIF's compression loses nothing: its 256 colours are what cannot keep the bits.
        {"gif_plain.gif",
         "a GIF picture cannot hold hidden data: GIF keeps only 256 colours (its "
         "compression loses nothing)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.picture);
        const Result result = RestoreWith(kPassword, Formats(c.picture), {"-o", "x"});
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.err.find(c.why), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("Restore from the picture hide wrote"), std::string::npos);
        EXPECT_FALSE(fs::exists(work_ / "x"));
    }
    const Result photo = RestoreWith(kPassword, Formats("jpeg_baseline.jpg"), {"-o", "x"});
    EXPECT_EQ(photo.status, 1);
    EXPECT_NE(photo.err.find("no hidden file found"), std::string::npos) << photo.err;
    EXPECT_FALSE(fs::exists(work_ / "x"));
    // On standard input the format is told the same way.
    const std::vector<std::uint8_t> gif = ReadAll(Formats("gif_plain.gif"));
    const Result piped =
        Run({"restore", "--password-file", PasswordFile(kPassword), "-o", "-", "-"}, {},
            std::string_view(reinterpret_cast<const char*>(gif.data()), gif.size()));
    EXPECT_EQ(piped.status, 1);
    EXPECT_NE(piped.err.find("standard input: a GIF picture cannot hold hidden data"),
              std::string::npos)
        << piped.err;
    const Result converted = RestoreWith("Geheimnis 42", Formats("hidden_converted.bmp"));
    ASSERT_EQ(converted.status, 0) << converted.err;
    EXPECT_EQ(converted.out, "notiz.txt\n");
    EXPECT_EQ(ReadAll(work_ / "notiz.txt"), ReadAll(Formats("notiz.txt")));
}

// info names every format; capacity takes every format that loads.
TEST_F(CliTest, InfoAndCapacityTakeEveryFormat) {
    const struct {
        const char* file;
        const char* lines;
    } cases[] = {
        {"png_interlaced.png", "Format:          PNG\n"},
        {"png_interlaced.png", "Stored as:       8-bit RGB, interlaced\n"},
        {"jpeg_orient6.jpg", "Width:           17 pixels\nHeight:          23 pixels\n"},
        // What a lossy carrier holds, it holds written in a lossless format.
        {"jpeg_orient6.jpg",
         "Hidden data:     up to 140 bytes written as BMP, PNG, lossless WebP or TIFF; as JPEG "
         "only with stealth, in its coefficients"},
        {"webp_lossy.webp", "none as lossy WebP (lossy)\n"},
        {"png_interlaced.png", "Hidden data:     up to 140 bytes\n"},
        {"webp_lossless_alpha.webp", "Format:          WebP\n"},
        {"webp_lossless_alpha.webp", "Alpha:           yes\n"},
        {"tiff_deflate.tif", "Stored as:       8-bit RGB, Deflate\n"},
        {"gif_interlaced.gif", "Format:          GIF\n"},
        // info reads headers alone, and says so.
        {"png_interlaced.png", "Checked:         the headers only; the pixels were not decoded"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const Result info = Run({"info", Formats(c.file)});
        EXPECT_EQ(info.status, 0) << info.err;
        EXPECT_NE(info.out.find(c.lines), std::string::npos) << info.out;
        const Result capacity = Run({"capacity", Formats(c.file)});
        EXPECT_EQ(capacity.status, 0) << capacity.err;
        EXPECT_NE(capacity.out.find("\n140\n"), std::string::npos) << capacity.out;
    }
}

// A well-formed picture of a kind not taken says what kind it is and what would be taken, in
// every command, never as a file that cannot be read nor in a library's words.
TEST_F(CliTest, KindsNotTakenAreNamedWithWhatWouldWork) {
    const struct {
        const char* file;
        const char* kind;
    } cases[] = {
        {"tiff_rgb16.tif",
         "a 16-bit TIFF; save it as an 8-bit RGB or RGBA TIFF in strips "
         "(uncompressed, LZW or Deflate), or as PNG"},
        {"tiff_gray.tif", "a grey TIFF; save it as an 8-bit RGB or RGBA TIFF"},
        {"tiff_tiled.tif", "a tiled TIFF; save it as an 8-bit RGB or RGBA TIFF"},
        {"jpeg_cmyk.jpg", "a CMYK JPEG; save it as RGB"},
    };
    Secret("notes.txt", 10);
    const std::string password = PasswordFile(kPassword);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = Formats(c.file);
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"info", path},
              {"capacity", path},
              {"hide", "--password-file", password, path, "notes.txt", "out.png"}}) {
            const Result result = Run(args);
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(result.err.rfind("pixelhort-cli: " + path + ": " + c.kind, 0), 0u)
                << result.err;
            for (const char* wrong : {"check that it exists", "cannot read", "Unsupported",
                                      "photometric", "bits per sample"}) {
                EXPECT_EQ(result.err.find(wrong), std::string::npos) << result.err;
            }
        }
    }
    EXPECT_FALSE(fs::exists(work_ / "out.png"));
}

// The 54-byte headers of a BMP file: 40-byte info header, no table; compression 0 (24-bit)
// or 1 (RLE8, with a 256-entry table that follows).
std::vector<std::uint8_t> BmpHeaders(std::int32_t width, std::int32_t height, int bits,
                                     std::uint32_t compression = 0) {
    const std::uint32_t table = bits == 8 ? 1024 : 0;
    std::vector<std::uint8_t> h;
    auto put = [&](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) h.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    h.push_back('B');
    h.push_back('M');
    put(0, 4);
    put(0, 4);
    put(54 + table, 4);
    put(40, 4);
    put(static_cast<std::uint32_t>(width), 4);
    put(static_cast<std::uint32_t>(height), 4);
    put(1, 2);
    put(static_cast<std::uint32_t>(bits), 2);
    put(compression, 4);
    for (int i = 0; i < 5; ++i) put(0, 4);
    for (std::uint32_t i = 0; i < table / 4; ++i) put(i * 0x010101u, 4);
    return h;
}

// A file of `size` bytes that starts with `start`; the rest is a hole that takes no disk space
// and reads as zeros.
void WriteSparse(const fs::path& path, const std::vector<std::uint8_t>& start, off_t size) {
    WriteAll(path, start);
    ASSERT_EQ(::truncate(path.c_str(), size), 0);
}

// Far below the 2 to 3 GB that the files below once cost, far above what the program needs
// (145 MiB at most), with what the sanitizers add where the build has them.
const long kSmallPeakKib = 200 * 1024 + test::SanitizerAllowanceKib();

TEST_F(CliTest, APictureThatDeclaresMoreThanItHoldsCostsWhatItHolds) {
    // 54 bytes that declare a 26,000 x 27,000 picture: about 2 GB of pixel rows.
    const fs::path forged = io_ / "forged.bmp";
    WriteAll(forged, BmpHeaders(26000, 27000, 24));
    // An 8 x 8 run-length picture followed by 3 GB that no run can use.
    std::vector<std::uint8_t> rle = BmpHeaders(8, 8, 8, 1);
    for (int y = 0; y < 8; ++y) rle.insert(rle.end(), {8, static_cast<std::uint8_t>(y), 0, 0});
    rle.insert(rle.end(), {0, 1});
    const fs::path padded = io_ / "padded.bmp";
    WriteSparse(padded, rle, off_t{3} << 30);

    struct Case {
        std::vector<std::string> args;
        int status;
        const char* output;
        const char* error = "";
    };
    const std::string f = forged.string();
    const std::string p = padded.string();
    const Case cases[] = {
        {{"info", f}, 0, "Width:           26000 pixels\nHeight:          27000 pixels\n"},
        {{"capacity", f}, 0, "\n263249994\n"},
        // Its rows would be walked, or written, as if the file held them: refused as a whole
        // load refuses it.
        {{"restore", "--password-file", PasswordFile(kPassword), f},
         1,
         "",
         "forged.bmp: the picture is too large for this tool\n"},
        {{"hide", "--password-file", PasswordFile(kPassword), f, Secret("s", 5).string(),
          "forged-out.bmp"},
         1,
         "",
         "forged.bmp: the picture is too large for this tool\n"},
        {{"info", p}, 0, "Compression:     RLE8\n"},
        {{"capacity", p}, 0, "\n18\n"},
        {{"restore", "--password-file", PasswordFile(kPassword), p}, 1, ""},
        {{"hide", "--password-file", PasswordFile(kPassword), p, Secret("s", 5).string(), "o.bmp"},
         0,
         ""},
        // Written as another format the picture would be loaded whole: refused.
        {{"hide", "--password-file", PasswordFile(kPassword), f, Secret("s", 5).string(), "o.png"},
         1,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        const Result result = Run(c.args);
        EXPECT_EQ(result.status, c.status) << result.err;
        EXPECT_NE(result.out.find(c.output), std::string::npos) << result.out;
        EXPECT_NE(result.err.find(c.error), std::string::npos) << result.err;
        EXPECT_LT(result.peakKib, kSmallPeakKib);
    }
    EXPECT_FALSE(fs::exists(work_ / "forged-out.bmp"));
    EXPECT_FALSE(fs::exists(work_ / "o.png"));
    // The hidden picture is the 8 x 8 picture.
    Bitmap hidden;
    LoadBitmapFile(work_ / "o.bmp", hidden);
    EXPECT_EQ(hidden.Width(), 8);
    EXPECT_EQ(hidden.Height(), 8);
}

// Small files of every format whose pictures their bytes could not really hold (made by
// bench/hostile_pictures.py --fixtures): every command refuses them from the headers, or for the
// work of a JPEG's scans while decoding, without allocating the picture.
TEST_F(CliTest, APictureItsFileCouldNotHoldIsRefusedByEveryCommand) {
    const fs::path folder = fs::path(test::DataDir()) / "hostile";
    const std::string secret = Secret("s.txt", 10).string();
    for (const char* name :
         {"webp_lossless_past_its_file.webp", "jpeg_progressive_past_its_file.jpg",
          "jpeg_scans_past_their_work.jpg", "png_palette1_past_its_file.png",
          "tiff_overlapping_strips.tif", "gif_screen_past_its_file.gif"}) {
        const std::string file = (folder / name).string();
        const bool headersTell = std::string_view(name) != "jpeg_scans_past_their_work.jpg";
        struct Case {
            std::vector<std::string> args;
            bool fromStdin;
            bool refused;
        };
        const Case cases[] = {
            {{"info", file}, false, headersTell},
            {{"capacity", file}, false, headersTell},
            {{"info", "-"}, true, headersTell},
            {{"hide", "--password-file", PasswordFile(kPassword), file, secret, "o.png"},
             false,
             true},
            {{"hide", "--password-file", PasswordFile(kPassword), "-", secret, "o.png"},
             true,
             true},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(name) + ": " + c.args[0] + (c.fromStdin ? " -" : ""));
            const Result result =
                c.fromStdin ? RunReading(file, c.args) : RunReading("/dev/null", c.args);
            EXPECT_EQ(result.status, c.refused ? 1 : 0) << result.err;
            if (c.refused) {
                EXPECT_NE(result.err.find("picture is too large"), std::string::npos) << result.err;
            }
            EXPECT_LT(result.peakKib, kSmallPeakKib);
        }
        EXPECT_FALSE(fs::exists(work_ / "o.png"));
    }
}

// A picture that every reader takes but that is too large for its file for the stealth way
// (4100 x 4100 from 525,300 bytes, 96 bytes a byte) is refused by hide --stealth from its
// headers, from a file and from standard input, with why and what to do; capacity --stealth
// gives it no room.
TEST_F(CliTest, TheStealthWayRefusesAPictureTooLargeForItsFile) {
    const std::string carrier =
        (fs::path(test::DataDir()) / "hostile" / "png_past_the_stealth_bound.png").string();
    const std::string secret = Secret("s.txt", 10).string();
    const std::string why =
        ": the stealth way does not take this picture: its 4100 x 4100 pixels take 50430000 "
        "bytes, more than 64 for each of the 525300 bytes of its file; a picture that compresses "
        "this well has little detail to hide in, and would cost the stealth way more memory and "
        "time than it may take. Take a picture with more detail, such as a photo, or a smaller "
        "one (scaled down to 4091 x 4091 pixels, this one is taken)\n";
    const Result hide = HideWith(kPassword, carrier, secret, "out.png", {"--stealth"});
    EXPECT_EQ(hide.status, 1);
    EXPECT_EQ(hide.err, "pixelhort-cli: " + carrier + why);
    EXPECT_LT(hide.peakKib, 64 * 1024 + test::SanitizerAllowanceKib());  // nothing decoded
    const Result piped = RunReading(carrier, {"hide", "--stealth", "--password-file",
                                              PasswordFile(kPassword), "-", secret, "out.png"});
    EXPECT_EQ(piped.status, 1);
    EXPECT_EQ(piped.err, "pixelhort-cli: standard input" + why);
    EXPECT_FALSE(fs::exists(work_ / "out.png"));

    const Result capacity = Run({"capacity", "--stealth", carrier});
    EXPECT_EQ(capacity.status, 0) << capacity.err;
    EXPECT_EQ(capacity.out,
              "Maximum capacity (stealth, 0.1 bits per colour sample): 0 bytes (the stealth way "
              "does not take a picture this large for its file; hide --stealth says why)\n-1\n");
    // The other ways take it.
    EXPECT_EQ(HideWith(kPassword, carrier, secret, "out.png").status, 0);
}

// The largest pictures a few kilobytes may still make are restored within the same bound: the
// picture is let go before the stealth way's key derivation takes its own memory.
TEST_F(CliTest, RestoreOfTheLargestPictureASmallFileMakesStaysSmall) {
    const fs::path folder = fs::path(test::DataDir()) / "hostile";
    for (const char* name : {"png_palette1_at_its_limit.png", "webp_lossless_at_its_limit.webp"}) {
        SCOPED_TRACE(name);
        const Result result =
            Run({"restore", "--password-file", PasswordFile(kPassword), (folder / name).string()});
        EXPECT_EQ(result.status, 1) << result.err;
        EXPECT_NE(result.err.find("no hidden file found"), std::string::npos) << result.err;
        EXPECT_LT(result.peakKib, kSmallPeakKib);
    }
}

// info and capacity read a picture's headers: pixel data cut short does not matter to them.
TEST_F(CliTest, InfoAndCapacityReadTheHeadersOnly) {
    const struct {
        const char* file;
        std::size_t keep;
    } cases[] = {{"png_rgb8.png", 200},
                 {"jpeg_progressive.jpg", 300},
                 {"webp_lossless.webp", 40},
                 {"gif_plain.gif", 270}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        std::vector<std::uint8_t> bytes = ReadAll(Formats(c.file));
        bytes.resize(c.keep);
        const fs::path cut = io_ / c.file;
        WriteAll(cut, bytes);
        const Result info = Run({"info", cut.string()});
        EXPECT_EQ(info.status, 0) << info.err;
        EXPECT_NE(info.out.find("Width:           23 pixels\nHeight:          17 pixels\n"),
                  std::string::npos)
            << info.out;
        const Result fromStdin = RunReading(cut, {"capacity", "-"});
        EXPECT_EQ(fromStdin.status, 0) << fromStdin.err;
        EXPECT_EQ(fromStdin.out, Run({"capacity", Formats(c.file)}).out);
        // A decode does see it.
        EXPECT_EQ(HideWith(kPassword, cut.string(), Secret("s.txt", 4).string(), "o.png").status,
                  1);
    }
}

// Standard input is read no further than a picture can go: 3 GiB that start as no picture
// are refused after their first bytes.
TEST_F(CliTest, StandardInputIsReadNoFurtherThanAPictureGoes) {
    const fs::path zeros = io_ / "zeros";
    WriteSparse(zeros, {0}, off_t{3} << 30);
    const std::vector<std::string> commands[] = {
        {"info", "-"},
        {"capacity", "-"},
        {"hide", "--password-file", PasswordFile(kPassword), "-", Secret("s.txt", 4).string(),
         "o.png"},
        {"restore", "--password-file", PasswordFile(kPassword), "-o", "r.bin", "-"},
    };
    for (const auto& args : commands) {
        SCOPED_TRACE(args[0]);
        const Result result = RunReading(zeros, args);
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.err.find("not a picture of a format taken here"), std::string::npos)
            << result.err;
        EXPECT_LT(result.peakKib, kSmallPeakKib);
    }
}

// info and capacity need only a picture's headers: a picture followed by 3 GiB on standard
// input (more than any picture file may be) is read no further than its headers.
TEST_F(CliTest, InfoAndCapacityOfStandardInputStopAtTheHeaders) {
    for (const char* name : {"png_rgb8.png", "jpeg_progressive.jpg", "webp_lossless.webp",
                             "gif_plain.gif", "tiff_lzw.tif"}) {
        SCOPED_TRACE(name);
        const std::vector<std::uint8_t> picture = ReadAll(Formats(name));
        const fs::path followed = io_ / name;
        WriteSparse(followed, picture, off_t{3} << 30);
        const Result info = RunReading(followed, {"info", "-"});
        EXPECT_EQ(info.status, 0) << info.err;
        EXPECT_NE(info.out.find("Width:           23 pixels\nHeight:          17 pixels\n"),
                  std::string::npos)
            << info.out;
        EXPECT_NE(info.out.find("File size:       at least "), std::string::npos) << info.out;
        EXPECT_LT(info.peakKib, kSmallPeakKib);
        const Result capacity = RunReading(followed, {"capacity", "-"});
        EXPECT_EQ(capacity.status, 0) << capacity.err;
        EXPECT_EQ(capacity.out, Run({"capacity", Formats(name)}).out);
        EXPECT_LT(capacity.peakKib, kSmallPeakKib);
    }
    // Read to its end, the picture alone says how long it is.
    const Result whole = RunReading(Formats("png_rgb8.png"), {"info", "-"});
    EXPECT_EQ(whole.status, 0) << whole.err;
    EXPECT_NE(whole.out.find("File size:       " +
                             std::to_string(fs::file_size(Formats("png_rgb8.png"))) + " bytes\n"),
              std::string::npos)
        << whole.out;
}

// A start refused for what no more bytes can change is not read on, each followed by 1 GiB: a
// JPEG of 5,000 empty APP1 markers (the most taken is 4,096), and a TIFF whose strips all point
// at the same bytes.
TEST_F(CliTest, StandardInputRefusedForWhatNoMoreBytesChangeIsNotReadOn) {
    const std::vector<std::uint8_t> picture = ReadAll(Formats("jpeg_progressive.jpg"));
    std::vector<std::uint8_t> marked(picture.begin(), picture.begin() + 2);
    for (int i = 0; i < 5000; ++i) marked.insert(marked.end(), {0xFF, 0xE1, 0x00, 0x02});
    marked.insert(marked.end(), picture.begin() + 2, picture.end());
    const struct {
        const char* name;
        std::vector<std::uint8_t> start;
        const char* message;
    } cases[] = {
        {"marked.jpg", marked, "standard input: JPEG picture is too large (more APPn and"},
        {"overlapping.tif",
         ReadAll(fs::path(test::DataDir()) / "hostile" / "tiff_overlapping_strips.tif"),
         "standard input: TIFF picture is too large (more pixels than its strips can hold"},
    };
    for (const auto& c : cases) {
        const fs::path followed = io_ / c.name;
        WriteSparse(followed, c.start, off_t{1} << 30);
        for (const char* command : {"info", "capacity"}) {
            SCOPED_TRACE(std::string(c.name) + ": " + command);
            const Result result = RunReading(followed, {command, "-"});
            EXPECT_EQ(result.status, 1);
            EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
            EXPECT_LT(result.peakKib, 64 * 1024 + test::SanitizerAllowanceKib());
        }
    }
}

// info of a BMP file on standard input counts its rows as the file would give them, without
// keeping them: 54 bytes of headers that declare 2.1 GB of rows, followed by 400 MB.
TEST_F(CliTest, InfoOfABmpOnStandardInputCountsItsRowsWithoutKeepingThem) {
    const fs::path forged = io_ / "forged.bmp";
    WriteSparse(forged, BmpHeaders(26000, 27000, 24), 54 + 400000000);
    const Result fromFile = Run({"info", forged.string()});
    ASSERT_EQ(fromFile.status, 0) << fromFile.err;
    // 400,000,000 bytes of 78,000-byte rows: 5,128 of them.
    const std::string missing =
        "Missing rows:    21872 of 27000 (the pixel data ends early; the missing rows read as "
        "black)\n";
    EXPECT_NE(fromFile.out.find(missing), std::string::npos) << fromFile.out;
    const Result piped = RunReading(forged, {"info", "-"});
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_NE(piped.out.find("File size:       400000054 bytes\n"), std::string::npos)
        << piped.out;
    EXPECT_NE(piped.out.find(missing), std::string::npos) << piped.out;
    EXPECT_LT(piped.peakKib, 64 * 1024 + test::SanitizerAllowanceKib());
    // All its rows and more: read as far as its rows, the rest unread.
    const fs::path followed = io_ / "followed.bmp";
    std::vector<std::uint8_t> complete = BmpHeaders(100, 100, 24);
    complete.resize(complete.size() + 30000, 0x5A);
    WriteSparse(followed, complete, off_t{1} << 30);
    const Result rest = RunReading(followed, {"info", "-"});
    ASSERT_EQ(rest.status, 0) << rest.err;
    EXPECT_NE(rest.out.find("File size:       at least "), std::string::npos) << rest.out;
    EXPECT_EQ(rest.out.find("Missing rows"), std::string::npos) << rest.out;
    EXPECT_LT(rest.peakKib, 64 * 1024 + test::SanitizerAllowanceKib());
}

TEST_F(CliTest, HideSaysHowMuchOfTheCarriersPixelDataItsFileHolds) {
    // 100 x 100 pixels need 30,000 bytes of rows; the file holds 9,000 of them.
    std::vector<std::uint8_t> file = BmpHeaders(100, 100, 24);
    const std::vector<std::uint8_t> rows = RandomBytes(9000, 3);
    file.insert(file.end(), rows.begin(), rows.end());
    WriteAll(io_ / "short.bmp", file);
    const Result hide =
        HideWith(kPassword, (io_ / "short.bmp").string(), Secret("s.txt", 100).string(), "out.bmp");
    ASSERT_EQ(hide.status, 0) << hide.err;
    EXPECT_NE(hide.err.find("holds only 30% of its pixel data"), std::string::npos) << hide.err;
    EXPECT_EQ(fs::file_size(work_ / "out.bmp"),
              54u + 30000u);  // the missing rows written black

    const Result whole =
        HideWith(kPassword, Corpus("g/rgb24.bmp"), (work_ / "s.txt").string(), "whole.bmp");
    ASSERT_EQ(whole.status, 0);
    EXPECT_EQ(whole.err.find("pixel data"), std::string::npos) << whole.err;
}

TEST_F(CliTest, APasswordFileIsReadToItsEndButNoFurtherThan64KiB) {
    const fs::path secret = Secret("notes.txt", 100);
    const std::string picture = (root_ / "picture.bmp").string();
    ASSERT_EQ(HideWith(kPassword, Corpus("g/rgb24.bmp"), secret.string(), picture).status, 0);

    // A FIFO (as `--password-file <(...)` gives) reports size 0 but holds the password.
    const fs::path fifo = io_ / "password-pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&] { WriteAll(fifo, std::string(kPassword) + "\n"); });
    const Result piped =
        Run({"restore", "--password-file", fifo.string(), "-o", "piped.bin", picture});
    writer.join();
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(ReadAll(work_ / "piped.bin"), ReadAll(secret));

    // 64 KiB is the most a password file may hold; one byte more is refused, from a file and
    // from standard input, without reading the rest.
    const std::string longest(64 * 1024, 'a');
    const Result fits = HideWith(longest, Corpus("g/rgb24.bmp"), secret.string(), "long.bmp");
    EXPECT_EQ(fits.status, 0) << fits.err;
    const fs::path huge = io_ / "huge-password";
    WriteSparse(huge, {'a'}, off_t{1} << 30);
    for (const std::string& source :
         {PasswordFile(longest + "a"), huge.string(), std::string("-")}) {
        SCOPED_TRACE(source);
        const Result result = Run({"restore", "--password-file", source, "-o", "x.bin", picture},
                                  work_, source == "-" ? longest + "a" : "");
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.err.find("longer than 64 KiB"), std::string::npos) << result.err;
        EXPECT_LT(result.peakKib, kSmallPeakKib);
    }
    EXPECT_FALSE(fs::exists(work_ / "x.bin"));
}

TEST_F(CliTest, AFileToHideIsReadToItsEndWhateverSizeItReports) {
    const std::string carrier = Corpus("g/rgb24.bmp");
    // A /proc file reports size 0.
    ASSERT_EQ(HideWith(kPassword, carrier, "/proc/self/status", "proc.bmp").status, 0);
    const Result proc = RestoreWith(kPassword, "proc.bmp", {"-o", "status.txt"});
    ASSERT_EQ(proc.status, 0) << proc.err;
    EXPECT_EQ(ReadText(work_ / "status.txt").rfind("Name:", 0), 0u);

    // So does a FIFO.
    const fs::path fifo = io_ / "data-pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::vector<std::uint8_t> data = RandomBytes(3000, 9);
    std::thread writer([&] { WriteAll(fifo, data); });
    const Result piped = HideWith(kPassword, carrier, fifo.string(), "piped.bmp");
    writer.join();
    ASSERT_EQ(piped.status, 0) << piped.err;
    ASSERT_EQ(RestoreWith(kPassword, "piped.bmp", {"-o", "piped.bin"}).status, 0);
    EXPECT_EQ(ReadAll(work_ / "piped.bin"), data);

    // A stream longer than the carrier holds is refused as a file would be.
    const fs::path fifo2 = io_ / "long-pipe";
    ASSERT_EQ(::mkfifo(fifo2.c_str(), 0600), 0);
    std::thread longWriter([&] {
        const int fd = ::open(fifo2.c_str(), O_WRONLY);
        const std::vector<std::uint8_t> chunk(1 << 16, 'x');
        // The reader stops after what fits: the writer then gets EPIPE and stops too.
        ::signal(SIGPIPE, SIG_IGN);
        for (int i = 0; i < 64 && ::write(fd, chunk.data(), chunk.size()) > 0; ++i) {
        }
        ::close(fd);
    });
    const Result tooLong = HideWith(kPassword, carrier, fifo2.string(), "long.bmp");
    longWriter.join();
    EXPECT_EQ(tooLong.status, 1);
    EXPECT_NE(tooLong.err.find("not enough room"), std::string::npos) << tooLong.err;
    EXPECT_FALSE(fs::exists(work_ / "long.bmp"));
}

TEST_F(CliTest, AHiddenPictureTakesTheCarriersPermissionsAndNoFileKeepsSpecialBits) {
    const fs::path secret = Secret("notes.txt", 100);
    struct Case {
        mode_t carrier;
        mode_t picture;  // under umask 022
    };
    for (const Case& c :
         {Case{0640, 0640}, Case{0600, 0600}, Case{0666, 0644}, Case{04755, 0755}}) {
        // Every road: a carrier that streams (24-bit), one that loads whole (8-bit), and one
        // in another format written as such. Each output is new, so that no bits can come
        // from a file it replaces.
        for (const auto& [source, output] : {std::pair{Corpus("g/rgb24.bmp"), "out.bmp"},
                                             std::pair{Corpus("g/pal8.bmp"), "out.bmp"},
                                             std::pair{Formats("png_rgb8.png"), "out.png"}}) {
            SCOPED_TRACE(source + " " + std::to_string(c.carrier));
            const fs::path carrier = io_ / fs::path(source).filename();
            fs::copy_file(source, carrier, fs::copy_options::overwrite_existing);
            ASSERT_EQ(::chmod(carrier.c_str(), c.carrier), 0);
            fs::remove(work_ / output);
            ASSERT_EQ(HideWith(kPassword, carrier.string(), secret.string(), output).status, 0);
            struct stat st {};
            ASSERT_EQ(::stat((work_ / output).c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, c.picture);
        }
    }

    // Data restored over a setuid or setgid file does not keep those bits.
    for (const mode_t mode : {04755, 02755, 06755}) {
        WriteAll(work_ / "tool", "#!/bin/sh\n");
        ASSERT_EQ(::chmod((work_ / "tool").c_str(), mode), 0);
        ASSERT_EQ(RestoreWith(kPassword, "out.bmp", {"-o", "tool", "--force"}).status, 0);
        struct stat st {};
        ASSERT_EQ(::stat((work_ / "tool").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0755u) << std::oct << mode;
    }
}

TEST_F(CliTest, AnOutputNameAsLongAsAFolderTakesWorks) {
    const std::string name = std::string(251, 'n') + ".bmp";  // 255 bytes
    ASSERT_EQ(HideWith(kPassword, Corpus("g/rgb24.bmp"), Secret("s", 10).string(), name).status, 0);
    // Replacing it takes a temporary name beside it, which must fit too.
    const Result again =
        HideWith(kPassword, Corpus("g/rgb24.bmp"), Secret("s", 10).string(), name, {"--force"});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(RestoreWith(kPassword, name, {"-o", std::string(250, 'r')}).status, 0);
    EXPECT_EQ(ReadAll(work_ / std::string(250, 'r')), ReadAll(work_ / "s"));
}

// Starts a hide of a carrier of about 36 MB in the background and waits until the program
// writes its output (it holds a file of the work folder open); then sends `signal`.
int InterruptedHide(const fs::path& io, const fs::path& work, const std::string& passwordFile,
                    int signal) {
    const fs::path carrier = io / "large.bmp";
    if (!fs::exists(carrier)) {
        std::vector<std::uint8_t> file = BmpHeaders(4000, 3000, 24);
        file.resize(file.size() + 4000u * 3 * 3000, 0x5A);
        WriteAll(carrier, file);
        WriteAll(io / "secret", "a secret");
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ExecCli({"hide", "--password-file", passwordFile, carrier.string(),
                 (io / "secret").string(), "out.bmp"},
                work);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool writing = false;
    while (!writing && std::chrono::steady_clock::now() < deadline) {
        std::error_code ec;
        for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
            const fs::path to = fs::read_symlink(fd.path(), ec);
            if (!ec && to.string().rfind(work.string(), 0) == 0) writing = true;
        }
        if (!writing) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    EXPECT_TRUE(writing) << "the hide never wrote its output";
    ::kill(pid, signal);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

TEST_F(CliTest, AKilledOrInterruptedHideLeavesNoFile) {
    const std::string password = PasswordFile(kPassword);
    for (const int signal : {SIGKILL, SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        const int status = InterruptedHide(io_, work_, password, signal);
        // Stopped at once, by the signal: no picture and no temporary file.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
        EXPECT_EQ(Listing(work_), std::vector<std::string>{});
    }
}

// The whole hide road against fixed bytes: tests/data/known_answer holds a 12 x 8 carrier, the
// file "gruss.txt" and the picture that hiding it with the password "Schlüssel-42" gives.
// The picture was made once with pixelhort-cli; this test checks it against the draws,
// computed here from the rules alone, so that a change which moves the engine, the picture
// code and the command line in step still fails.
TEST_F(CliTest, HidingAKnownFileGivesKnownBytes) {
    const fs::path data = fs::path(test::DataDir()) / "known_answer";
    const std::vector<std::uint8_t> carrier = ReadAll(data / "carrier.bmp");
    const std::vector<std::uint8_t> expected = ReadAll(data / "hidden.bmp");
    const std::vector<std::uint8_t> text = ReadAll(data / "gruss.txt");
    ASSERT_EQ(carrier.size(), 54u + 12 * 3 * 8);
    ASSERT_EQ(expected.size(), carrier.size());

    // The draws, from the rules: password bytes in Windows-1252 ("ü" is 252).
    const std::string password = "Schl\xFCssel-42";
    const int width = 12;
    const int height = 8;
    std::int32_t sx = 0;
    std::int32_t sy = 0;
    const int half = static_cast<int>(password.size()) / 2;
    for (int i = 1; i <= static_cast<int>(password.size()); ++i) {
        const int byte = static_cast<unsigned char>(password[static_cast<std::size_t>(i - 1)]);
        (i < half ? sx : sy) += i * byte;
    }
    const int keyX = sx % width;
    const int keyY = sy % height;
    ASSERT_NE(keyX, 0);
    // Bottom-up rows of 36 bytes, no padding; pixel bytes are blue, green, red.
    auto at = [&](const std::vector<std::uint8_t>& file, int x, int y, int channel) {
        return file[54 + static_cast<std::size_t>((height - 1 - y) * width * 3 + x * 3 + channel)];
    };
    const std::uint32_t keyColor = at(carrier, keyX, keyY, 2) | at(carrier, keyX, keyY, 1) << 8 |
                                   at(carrier, keyX, keyY, 0) << 16;
    std::uint32_t state =
        keyColor / static_cast<std::uint32_t>(keyX) + static_cast<std::uint32_t>(keyY);
    auto draw = [&] {
        state = state * 134775813u + 1u;
        return state >> 31;
    };
    std::vector<std::uint8_t> payload = {0, 0, 0, static_cast<std::uint8_t>(text.size()), 9};
    for (const char c : std::string("gruss.txt")) payload.push_back(static_cast<std::uint8_t>(c));
    payload.insert(payload.end(), text.begin(), text.end());
    std::size_t bit = 0;
    auto next = [&] {
        const unsigned b = bit < 8 * payload.size() ? (payload[bit / 8] >> (bit % 8)) & 1u : 0u;
        ++bit;
        return b;
    };
    ASSERT_TRUE(std::equal(carrier.begin(), carrier.begin() + 54, expected.begin()));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (const int channel : {2, 1, 0}) {  // red, green, blue
                const unsigned stored =
                    x == keyX && y == keyY ? at(carrier, x, y, channel) & 1u : next() ^ draw();
                EXPECT_EQ(at(expected, x, y, channel),
                          (at(carrier, x, y, channel) & 0xFEu) | stored)
                    << x << "," << y << " channel " << channel;
            }
        }
    }
    EXPECT_GE(bit, 8 * payload.size());  // the whole payload fitted

    // The program gives those bytes, and restores the file from them.
    fs::copy_file(data / "gruss.txt", work_ / "gruss.txt");
    ASSERT_EQ(
        HideWith("Schlüssel-42", (data / "carrier.bmp").string(), "gruss.txt", "out.bmp").status,
        0);
    EXPECT_EQ(ReadAll(work_ / "out.bmp"), expected);
    fs::remove(work_ / "gruss.txt");
    ASSERT_EQ(RestoreWith("Schlüssel-42", (data / "hidden.bmp").string()).status, 0);
    EXPECT_EQ(ReadAll(work_ / "gruss.txt"), text);
}

// Stealth in JPEG: the photo stays a JPEG of nearly the same size, with its markers; the file
// hides in its coefficients and comes back with the password only.
std::string JpegData(const std::string& name) {
    return test::DataDir() + "/jpeg/" + name;
}

JpegCoefficients ReadCoefficients(const fs::path& path) {
    JpegCoefficients jpeg;
    EXPECT_TRUE(ReadJpegCoefficients(ReadAll(path), jpeg).Ok()) << path;
    return jpeg;
}

TEST_F(CliTest, StealthHidesInAJpegAndRestoresFromIt) {
    // 120 bytes take more than the default ceiling of this small photo: --stealth-rate raises it.
    const fs::path secret = Secret("brief.txt", 120);
    const Result hidden = HideWith(kPassword, JpegData("stealth_photo.jpg"), secret.string(),
                                   "Foto.JPG", {"--stealth", "--stealth-rate", "0.1"});
    ASSERT_EQ(hidden.status, 0) << hidden.err;
    const std::vector<std::uint8_t> carrier = ReadAll(JpegData("stealth_photo.jpg"));
    const std::vector<std::uint8_t> output = ReadAll(work_ / "Foto.JPG");
    EXPECT_LT(std::abs(static_cast<double>(output.size()) - static_cast<double>(carrier.size())),
              carrier.size() / 100.0);
    const JpegCoefficients before = ReadCoefficients(JpegData("stealth_photo.jpg"));
    const JpegCoefficients after = ReadCoefficients(work_ / "Foto.JPG");
    EXPECT_EQ(after.markers, before.markers);
    ASSERT_EQ(after.components.size(), before.components.size());
    EXPECT_EQ(after.components[0].quant, before.components[0].quant);
    EXPECT_FALSE(after.components[0].coefficients == before.components[0].coefficients);

    fs::remove(secret);
    const Result restored = RestoreWith(kPassword, "Foto.JPG");
    ASSERT_EQ(restored.status, 0) << restored.err;
    EXPECT_EQ(restored.out, "brief.txt\n");
    EXPECT_EQ(ReadAll(work_ / "brief.txt"), RandomBytes(120, 7));
    // From standard input too.
    const Result piped =
        Run({"restore", "--password-file", PasswordFile(kPassword), "-o", "-", "-"}, {},
            std::string_view(reinterpret_cast<const char*>(output.data()), output.size()));
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out.size(), 120u);

    const Result wrong = RestoreWith(kWrongPassword, "Foto.JPG", {"-o", "x"});
    EXPECT_EQ(wrong.status, 1);
    EXPECT_NE(wrong.err.find("no hidden file found"), std::string::npos) << wrong.err;
    EXPECT_FALSE(fs::exists(work_ / "x"));
}

TEST_F(CliTest, StealthJpegKeepsWhatThePhoneAppendedAfterThePhoto) {
    // A motion photo: its video follows the picture's end marker.
    std::vector<std::uint8_t> carrier = ReadAll(JpegData("stealth_photo.jpg"));
    const std::vector<std::uint8_t> video = RandomBytes(3000, 11);
    carrier.insert(carrier.end(), video.begin(), video.end());
    WriteAll(work_ / "Bewegt.jpg", carrier);
    Secret("brief.txt", 20);
    const Result hidden =
        HideWith(kPassword, (work_ / "Bewegt.jpg").string(), "brief.txt", "out.jpg", {"--stealth"});
    ASSERT_EQ(hidden.status, 0) << hidden.err;
    const std::vector<std::uint8_t> output = ReadAll(work_ / "out.jpg");
    ASSERT_GT(output.size(), video.size());
    EXPECT_TRUE(std::equal(video.begin(), video.end(), output.end() - 3000));
    fs::remove(work_ / "brief.txt");
    const Result restored = RestoreWith(kPassword, "out.jpg");
    ASSERT_EQ(restored.status, 0) << restored.err;
    EXPECT_EQ(ReadAll(work_ / "brief.txt"), RandomBytes(20, 7));
}

// A picture made by an earlier build restores (the layout is kept), and the same picture saved
// again by another program, or the photo before hiding, holds nothing: never noise.
TEST_F(CliTest, StealthJpegMadeEarlierRestoresAndAResavedCopyHoldsNothing) {
    const Result restored = RestoreWith("Geheimnis 42", JpegData("stealth_hidden.jpg"));
    ASSERT_EQ(restored.status, 0) << restored.err;
    EXPECT_EQ(restored.out, "notiz.txt\n");
    EXPECT_EQ(ReadAll(work_ / "notiz.txt"), ReadAll(Formats("notiz.txt")));
    for (const char* picture : {"stealth_resaved.jpg", "stealth_photo.jpg"}) {
        SCOPED_TRACE(picture);
        const Result nothing = RestoreWith("Geheimnis 42", JpegData(picture), {"-o", "x"});
        EXPECT_EQ(nothing.status, 1);
        EXPECT_NE(nothing.err.find("no hidden file found"), std::string::npos) << nothing.err;
        EXPECT_FALSE(fs::exists(work_ / "x"));
    }
}

TEST_F(CliTest, StealthJpegCapacityIsWhatFitsAndMoreIsRefusedWithTheNumbers) {
    const Result capacity =
        Run({"capacity", "--stealth", JpegData("stealth_photo.jpg"), "brief.txt"});
    ASSERT_EQ(capacity.status, 0) << capacity.err;
    EXPECT_NE(capacity.out.find("bits per non-zero AC coefficient"), std::string::npos)
        << capacity.out;
    const std::size_t newline = capacity.out.find('\n');
    const std::size_t largest = std::stoul(capacity.out.substr(newline + 1));
    ASSERT_GT(largest, 0u);
    EXPECT_NE(capacity.out.find("0.05 bits per non-zero AC coefficient"), std::string::npos)
        << capacity.out;

    // Random bytes do not compress: the largest file fits, one byte more does not.
    Secret("brief.txt", largest + 1);
    const Result refused =
        HideWith(kPassword, JpegData("stealth_photo.jpg"), "brief.txt", "out.jpg", {"--stealth"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("bits per non-zero AC coefficient"), std::string::npos)
        << refused.err;
    EXPECT_NE(refused.err.find(std::to_string(largest) + " bytes"), std::string::npos)
        << refused.err;
    EXPECT_FALSE(fs::exists(work_ / "out.jpg"));
    Secret("brief.txt", largest);
    const Result fits =
        HideWith(kPassword, JpegData("stealth_photo.jpg"), "brief.txt", "out.jpg", {"--stealth"});
    EXPECT_EQ(fits.status, 0) << fits.err;
}

TEST_F(CliTest, StealthIntoJpegTakesAJpegCarrierOnly) {
    Secret("brief.txt", 10);
    const Result png =
        HideWith(kPassword, Formats("png_rgb8.png"), "brief.txt", "out.jpg", {"--stealth"});
    EXPECT_EQ(png.status, 1);
    EXPECT_NE(png.err.find("not a JPEG picture"), std::string::npos) << png.err;
    // A picture of another format has room for the stealth way in its colour samples.
    const Result capacity = Run({"capacity", "--stealth", Formats("png_rgb8.png")});
    EXPECT_EQ(capacity.status, 0) << capacity.err;
    EXPECT_NE(capacity.out.find("bits per colour sample"), std::string::npos) << capacity.out;
    const Result seal = HideWith(kPassword, JpegData("stealth_photo.jpg"), "brief.txt", "out.jpg",
                                 {"--stealth", "--seal"});
    EXPECT_EQ(seal.status, 2) << seal.err;
    EXPECT_FALSE(fs::exists(work_ / "out.jpg"));
}

// The stealth way. Each hide and restore pays the default key derivation (twice when the file
// opens: the picture's and the seal's), so these runs are few.
struct StealthOutput {
    const char* extension;
};

TEST_F(CliTest, StealthHidesAndRestoresInPngAndBmpUnderTheFullUtf8Name) {
    const fs::path carrier = root_ / "carrier.bmp";
    SaveBitmapFile(NoisePicture(240, 160), carrier);
    // "日" is outside Windows-1252: the stealth way takes the name and password in full UTF-8.
    const std::string name = "Grüße 日本.txt";
    const std::vector<std::uint8_t> letter = Letter(3000);
    for (const StealthOutput output : {StealthOutput{".png"}, StealthOutput{".bmp"}}) {
        SCOPED_TRACE(output.extension);
        WriteAll(work_ / name, letter);
        const std::string picture = (root_ / (std::string("stealth") + output.extension)).string();
        const Result hidden = HideWith("Kennwort日", carrier.string(), (work_ / name).string(),
                                       picture, {"--stealth"});
        ASSERT_EQ(hidden.status, 0) << hidden.err;
        fs::remove(work_ / name);
        // The stored format's reader finds nothing it recognises.
        EXPECT_EQ(RestoreWith("Kennwort日", picture).out, name + "\n");
        EXPECT_EQ(ReadAll(work_ / name), letter);
        fs::remove(work_ / name);
    }
}

// A decoy under a second password: each password restores its own file, a third finds nothing;
// capacity says the room beside the decoy, and a pair that does not fit is refused with the
// numbers, before anything is written.
TEST_F(CliTest, ADecoyRestoresUnderItsOwnPasswordAndTakesItsShareOfTheRoom) {
    const fs::path carrier = root_ / "carrier.png";
    SavePictureFile(Picture{NoisePicture(240, 160), {}}, carrier, PictureFormat::Png);
    const fs::path decoy = Secret("einkauf.txt", 600, 11);
    const Result capacity = Run({"capacity", "--stealth", "--decoy", decoy.string(),
                                 carrier.string(), "brief.txt"});
    ASSERT_EQ(capacity.status, 0) << capacity.err;
    EXPECT_NE(capacity.out.find(", beside a decoy whose seal takes "), std::string::npos)
        << capacity.out;
    const auto largest =
        static_cast<std::size_t>(std::stoll(capacity.out.substr(capacity.out.find('\n') + 1)));
    ASSERT_GT(largest, 0u);

    const std::string picture = (root_ / "out.png").string();
    const std::vector<std::string> withDecoy = {"--stealth", "--decoy", decoy.string(),
                                                "--decoy-password-file",
                                                PasswordFile("Ausrede")};
    Secret("brief.txt", largest + 1);  // noise: it does not compress
    const Result refused = HideWith(kPassword, carrier.string(), "brief.txt", picture, withDecoy);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("the file and the decoy do not fit together"), std::string::npos)
        << refused.err;
    EXPECT_NE(refused.err.find("the largest file it takes is " + std::to_string(largest) + " bytes"),
              std::string::npos)
        << refused.err;
    EXPECT_FALSE(fs::exists(picture));

    const fs::path brief = Secret("brief.txt", largest);
    const std::vector<std::uint8_t> letter = ReadAll(brief);
    const std::vector<std::uint8_t> decoyBytes = ReadAll(decoy);
    const Result hidden = HideWith(kPassword, carrier.string(), "brief.txt", picture, withDecoy);
    ASSERT_EQ(hidden.status, 0) << hidden.err;
    fs::remove(brief);
    fs::remove(decoy);
    EXPECT_EQ(RestoreWith(kPassword, picture).out, "brief.txt\n");
    EXPECT_EQ(ReadAll(brief), letter);
    EXPECT_EQ(RestoreWith("Ausrede", picture).out, "einkauf.txt\n");
    EXPECT_EQ(ReadAll(decoy), decoyBytes);
    const Result third = RestoreWith("Dritter", picture);
    EXPECT_EQ(third.status, 1);
    EXPECT_NE(third.err.find("no hidden file found"), std::string::npos) << third.err;

    // The decoy's password must be another, and the decoy goes only with stealth.
    const Result same = HideWith(kPassword, carrier.string(), "brief.txt", picture,
                                 {"--force", "--stealth", "--decoy", "einkauf.txt",
                                  "--decoy-password-file", PasswordFile(kPassword)});
    EXPECT_EQ(same.status, 1);
    EXPECT_NE(same.err.find("the decoy password is the file's own password"), std::string::npos)
        << same.err;
    EXPECT_EQ(HideWith(kPassword, carrier.string(), "brief.txt", picture,
                       {"--force", "--decoy", "einkauf.txt"})
                  .status,
              2);
}

// A PNG saved straight from a JPEG photo keeps the JPEG's grid, which gives stealth away; the
// warning says so and names what hides better. A copy scaled down by a non-integer factor is
// warned about no more.
TEST_F(CliTest, StealthWarnsOfADecodedJpegButNotOfAScaledCopy) {
    Picture photo;
    LoadPictureFile(JpegData("stealth_photo.jpg"), photo);
    Picture scaled;
    scaled.bitmap = ScaledDown(photo.bitmap, 0.7);
    scaled.info.format = PictureFormat::Png;
    struct Case {
        const char* label;
        const Picture* picture;
        bool warned;
    } const cases[] = {{"straight from the JPEG", &photo, true}, {"scaled to 0.7", &scaled, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path carrier = root_ / "photo.png";
        SavePictureFile(*c.picture, carrier, PictureFormat::Png);
        const Result hidden = HideWith(kPassword, carrier.string(), Secret("a.txt", 40).string(),
                                       (root_ / "out.png").string(), {"--stealth", "--force"});
        ASSERT_EQ(hidden.status, 0) << hidden.err;
        const std::string warning = "pixelhort-cli: warning: " + carrier.string() +
                                    " is a decompressed JPEG photo: its pixels still bear the "
                                    "JPEG's 8 x 8 grid, and stealth in them is easy to find; hide "
                                    "in the JPEG itself (a .jpg output), or in a copy scaled down "
                                    "by a non-integer factor (to 70 %, say)\n";
        EXPECT_EQ(hidden.err.find(warning) != std::string::npos, c.warned) << hidden.err;
        // The standard way rewrites every lowest bit: no stealth to give away, no warning.
        const Result standard = HideWith(kPassword, carrier.string(), (work_ / "a.txt").string(),
                                         (root_ / "plain.png").string(), {"--force"});
        ASSERT_EQ(standard.status, 0) << standard.err;
        EXPECT_EQ(standard.err.find("JPEG's 8 x 8 grid"), std::string::npos);
    }
}

TEST_F(CliTest, StealthWrongPasswordAndUntouchedPictureGetTheSameAnswer) {
    const fs::path carrier = root_ / "carrier.bmp";
    SaveBitmapFile(NoisePicture(240, 160), carrier);
    const std::string picture = (root_ / "stealth.png").string();
    ASSERT_EQ(
        HideWith(kPassword, carrier.string(), Secret("a.bin", 500).string(), picture, {"--stealth"})
            .status,
        0);
    fs::remove(work_ / "a.bin");
    const Result wrong = RestoreWith(kWrongPassword, picture);
    const Result untouched = RestoreWith(kPassword, carrier.string());
    for (const Result& r : {wrong, untouched}) {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, std::string("pixelhort-cli: ") + kNoPayload + "\n");
    }
    EXPECT_TRUE(Listing(work_).empty());
}

TEST_F(CliTest, StealthRefusesAFileAboveTheCeilingWithTheNumbers) {
    const fs::path carrier = root_ / "carrier.bmp";
    SaveBitmapFile(NoisePicture(240, 160), carrier);
    const Result capacity = Run({"capacity", "--stealth", carrier.string(), "big.bin"});
    ASSERT_EQ(capacity.status, 0) << capacity.err;
    const std::size_t newline = capacity.out.find('\n');
    EXPECT_EQ(capacity.out.substr(0, newline)
                  .rfind("Maximum capacity (stealth, 0.1 bits per "
                         "colour sample): ",
                         0),
              0u);
    const auto largest = static_cast<std::size_t>(std::stoll(capacity.out.substr(newline + 1)));
    const Result higher =
        Run({"capacity", "--stealth", "--stealth-rate", "0.2", carrier.string(), "big.bin"});
    EXPECT_GT(std::stoll(higher.out.substr(higher.out.find('\n') + 1)),
              static_cast<long long>(2 * largest));

    const fs::path output = root_ / "out.png";
    const fs::path big = Secret("big.bin", largest + 1);  // noise: it does not compress
    const Result refused =
        HideWith(kPassword, carrier.string(), big.string(), output.string(), {"--stealth"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("does not fit the stealth way"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("at 0.1 bits per colour sample (115200 colour samples)"),
              std::string::npos)
        << refused.err;
    EXPECT_FALSE(fs::exists(output));
    // The same file at a raised ceiling.
    EXPECT_EQ(HideWith(kPassword, carrier.string(), big.string(), output.string(),
                       {"--stealth", "--stealth-rate", "0.2"})
                  .status,
              0);
    const Result bad = HideWith(kPassword, carrier.string(), big.string(), output.string(),
                                {"--stealth", "--stealth-rate", "0.6"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(HideWith(kPassword, carrier.string(), big.string(), output.string(),
                       {"--stealth", "--seal"})
                  .status,
              2);
}

TEST_F(CliTest, StealthWarnsThatADecompressedJpegIsAWeakerCarrier) {
    const fs::path output = root_ / "out.png";
    const Result hidden = HideWith(kPassword, Formats("jpeg_baseline.jpg"),
                                   Secret("a.bin", 1).string(), output.string(), {"--stealth"});
    EXPECT_NE(hidden.err.find("warning:"), std::string::npos);
    EXPECT_NE(hidden.err.find("a PNG"), std::string::npos);
}

// The stored format keeps names in Windows-1252: without a seal a name with any other character
// is refused, naming it (it would come back as "?"); a seal keeps the name in full.
TEST_F(CliTest, NamesOutsideWindows1252AreRefusedPlainAndKeptSealed) {
    const std::string name = "Заметка-Ω-密.txt";
    const fs::path secret = work_ / name;
    WriteAll(secret, Letter(3000));
    const std::string carrier = Corpus("g/rgb24.bmp");
    const std::string output = (root_ / "out.bmp").string();

    const Result plain = HideWith(kPassword, carrier, name, output);
    EXPECT_EQ(plain.status, 1);
    EXPECT_EQ(plain.err,
              "pixelhort-cli: the file name holds the character 'З' (U+0417), which the stored "
              "format cannot hold; rename the file to letters, digits and signs of Western "
              "European languages (Windows-1252), or hide it with --seal, which keeps any name\n");
    EXPECT_FALSE(fs::exists(output));
    // --name stores another name.
    const Result renamed = HideWith(kPassword, carrier, name, output, {"--name", "Notiz.txt"});
    ASSERT_EQ(renamed.status, 0) << renamed.err;
    fs::create_directories(root_ / "plain");
    const Result back = RestoreWith(kPassword, output, {}, root_ / "plain");
    EXPECT_EQ(back.out, "Notiz.txt\n") << back.err;
    fs::remove(output);

    const Result sealed = HideWith(kPassword, carrier, name, output, {"--seal"});
    ASSERT_EQ(sealed.status, 0) << sealed.err;
    fs::remove(secret);
    const Result restored = RestoreWith(kPassword, output);
    ASSERT_EQ(restored.status, 0) << restored.err;
    EXPECT_EQ(restored.out, name + "\n");
    EXPECT_EQ(ReadAll(secret), Letter(3000));
    EXPECT_EQ(Listing(work_), std::vector<std::string>{name});

    // The real name takes its UTF-8 bytes inside the seal: 25 here.
    const Result capacity = Run({"capacity", "--seal", carrier, name});
    EXPECT_EQ(capacity.out.substr(capacity.out.find('\n') + 1),
              std::to_string(3028 - 57 - 17 - 11 - 25) + "\n");
}

// FILE "-" hides standard input under the name given with --name, which it needs.
TEST_F(CliTest, StandardInputIsHiddenUnderTheNameGiven) {
    const std::string carrier = Corpus("g/rgb24.bmp");
    const fs::path secret = Secret("notes.txt", 900);
    const std::vector<std::uint8_t> bytes = ReadAll(secret);
    const std::string input(bytes.begin(), bytes.end());
    const std::string password = PasswordFile(kPassword);
    const Result hidden =
        Run({"hide", "--password-file", password, "--name", "notes.txt", carrier, "-", "piped.bmp"},
            {}, input);
    ASSERT_EQ(hidden.status, 0) << hidden.err;
    EXPECT_EQ(ReadAll(work_ / "piped.bmp"), HideInProcess(carrier, secret.string(), kPassword));

    const Result unnamed =
        Run({"hide", "--password-file", password, carrier, "-", "unnamed.bmp"}, {}, input);
    EXPECT_EQ(unnamed.status, 2);
    EXPECT_EQ(unnamed.err,
              "pixelhort-cli: FILE - (standard input) needs --name NAME, the name to store for "
              "it\nTry 'pixelhort-cli hide --help' for more information.\n");
    const Result twice =
        Run({"hide", "--password-file", password, "--name", "x", "-", "-", "twice.bmp"}, {}, input);
    EXPECT_EQ(twice.status, 2);
    EXPECT_NE(twice.err.find("CARRIER - and FILE - cannot both read standard input"),
              std::string::npos)
        << twice.err;
    EXPECT_FALSE(fs::exists(work_ / "unnamed.bmp"));
    EXPECT_FALSE(fs::exists(work_ / "twice.bmp"));
}

// A carrier too small even for the header and the name holds 0 bytes: said once, never as a
// negative number, whatever the file's size.
TEST_F(CliTest, ACarrierTooSmallForTheNameHoldsZeroBytes) {
    const fs::path tiny = root_ / "tiny.bmp";
    SaveBitmapFile(NoisePicture(3, 2), tiny);  // 2.25 bytes of room
    Secret("notes.txt", 10);
    WriteAll(work_ / "empty.txt", std::string_view());
    const std::string none =
        "pixelhort-cli: not enough room: the picture holds 0 bytes, too few even for the header "
        "and the file's name\n";
    for (const char* file : {"notes.txt", "empty.txt"}) {
        for (const std::vector<std::string>& extra :
             {std::vector<std::string>{}, std::vector<std::string>{"--seal"}}) {
            SCOPED_TRACE(std::string(file) + (extra.empty() ? "" : " sealed"));
            const Result result = HideWith(kPassword, tiny.string(), file, "out.bmp", extra);
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(result.err, none);
        }
    }
    EXPECT_FALSE(fs::exists(work_ / "out.bmp"));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"capacity", tiny.string(), "notes.txt"},
          {"capacity", "--seal", tiny.string(), "notes.txt"}}) {
        SCOPED_TRACE(args[1]);
        const Result capacity = Run(args);
        EXPECT_EQ(capacity.status, 0) << capacity.err;
        EXPECT_EQ(capacity.out.find('-'), std::string::npos) << capacity.out;
        EXPECT_NE(capacity.out.find(": 0 bytes (too few even for the header and the file's "
                                    "name)\n0\n"),
                  std::string::npos)
            << capacity.out;
    }
}

// The progress display shows 100% last, before the line is cleared: also a restore that reads
// only the first rows, and a walk that reports the start of each row.
TEST_F(CliTest, TheProgressReachesOneHundredPercentBeforeItIsCleared) {
    const fs::path secret = Secret("notes.txt", 50);
    const std::string carrier = Corpus("g/rgb24.bmp");
    const std::string password = PasswordFile(kPassword);
    const auto lastPercent = [](const std::string& screen) {
        const std::size_t at = screen.rfind('%');
        return at == std::string::npos || at < 3 ? std::string() : screen.substr(at - 3, 4);
    };
    const std::vector<std::vector<std::string>> runs = {
        {"hide", "--password-file", password, carrier, secret.string(), "streamed.bmp"},
        {"hide", "--password-file", password, carrier, secret.string(), "whole.png"},
        {"restore", "--password-file", password, "-o", "a.bin", "streamed.bmp"},
        {"restore", "--password-file", password, "-o", "b.bin", "whole.png"},
    };
    for (const std::vector<std::string>& args : runs) {
        SCOPED_TRACE(args.back());
        const auto [status, screen] = RunOnTerminal(args, work_, {});
        ASSERT_EQ(status, 0) << screen;
        EXPECT_EQ(lastPercent(screen), "100%") << screen;
    }
    EXPECT_EQ(ReadAll(work_ / "a.bin"), ReadAll(secret));
    EXPECT_EQ(ReadAll(work_ / "b.bin"), ReadAll(secret));
}

}  // namespace
}  // namespace pixelhort

namespace pixelhort {
namespace {

// The limits of a restore reach the seal of every way, and a stored name of "-" is a file's
// name in every way, never standard output.
TEST_F(CliTest, EveryKeyedWayTakesTheLimitsAndKeepsTheNameDash) {
    const fs::path secret = Secret("brief.txt", 40);
    for (const char* way : {"--seal", "--stealth"}) {
        SCOPED_TRACE(way);
        const std::string output = (root_ / "hidden.png").string();
        const Result hidden = HideWith(kPassword, JpegData("stealth_photo.jpg"), secret.string(), output,
                                       {way, "--name", "-", "--force"});
        ASSERT_EQ(hidden.status, 0) << hidden.err;
        const Result costly = RestoreWith(kPassword, output, {"--seal-max-cost", "8,1"});
        EXPECT_EQ(costly.status, 1);
        EXPECT_NE(costly.err.find("asks for 128 MiB and 3 passes"), std::string::npos) << costly.err;
        EXPECT_FALSE(fs::exists(work_ / "-"));
        const Result restored = RestoreWith(kPassword, output);
        ASSERT_EQ(restored.status, 0) << restored.err;
        EXPECT_EQ(restored.out, "-\n");
        EXPECT_EQ(ReadAll(work_ / "-"), ReadAll(secret));
        fs::remove(work_ / "-");
    }
}

}  // namespace
}  // namespace pixelhort
