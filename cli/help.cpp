#include "cli/help.h"

namespace pixelhort::cli {
namespace {

constexpr std::string_view kUsage =
    "Usage:\n"
    "  pixelhort-cli hide [--password-file FILE] [--force] CARRIER FILE OUTPUT\n"
    "  pixelhort-cli restore [--password-file FILE] [--force] [-o OUTPUT] PICTURE\n"
    "  pixelhort-cli capacity CARRIER [FILE]\n"
    "  pixelhort-cli info PICTURE\n"
    "  pixelhort-cli --help | --version\n";

constexpr std::string_view kSafety =
    "The password only masks the data from a casual look; it is not strong\n"
    "encryption. The picture keeps the key pixel unchanged, so the seed that masks\n"
    "the data can be searched for without the password. Encrypt a file that must\n"
    "stay secret with a real encryption tool (for example gpg --symmetric) before\n"
    "hiding it.\n";

constexpr std::string_view kProgram =
    "\n"
    "Hide a file in a Windows BMP picture, masked by a password, and get it back\n"
    "out. The file's name and bytes go into the lowest bit of the red, green and\n"
    "blue value of the pixels; the picture looks the same. Pictures made here\n"
    "restore in the Pixelhort window, and the other way round.\n"
    "\n"
    "Commands:\n"
    "  hide      hide FILE in the picture CARRIER and write the result to OUTPUT\n"
    "  restore   get the hidden file out of PICTURE and print the path written\n"
    "  capacity  print how many bytes CARRIER can hold for a file named like FILE\n"
    "  info      print the size, dimensions, bit depth, compression and row order\n"
    "            of PICTURE\n"
    "\n"
    "Options:\n"
    "  --password-file FILE  read the password from FILE, UTF-8 text without one\n"
    "                        trailing line ending; '-' reads standard input.\n"
    "                        Without it the password is asked for on the\n"
    "                        terminal, twice for hide. There is no option that\n"
    "                        takes the password itself: other users can see a\n"
    "                        command line.\n"
    "  --force               replace OUTPUT if it exists; without it an existing\n"
    "                        file is never touched\n"
    "  -o OUTPUT             restore: write the hidden file to OUTPUT instead of\n"
    "                        its stored name in the current folder\n"
    "  -h, --help            show this help (or a command's help) and exit\n"
    "  --version             show the version and exit\n"
    "\n"
    "A PICTURE or CARRIER of '-' is read from standard input; an OUTPUT of '-' is\n"
    "written to standard output. Every file is written to a temporary file first\n"
    "and renamed when complete, so a failure leaves no half-written file and keeps\n"
    "an existing one as it was. Messages go to standard error; a progress bar too,\n"
    "when it is a terminal.\n"
    "\n"
    "Safety:\n";

constexpr std::string_view kProgramEnd =
    "\n"
    "Exit status:\n"
    "  0  success\n"
    "  1  failure, also a wrong password or a picture without hidden data\n"
    "  2  usage error\n"
    "\n"
    "Examples:\n"
    "  pixelhort-cli capacity holiday.bmp letter.pdf\n"
    "  pixelhort-cli hide holiday.bmp letter.pdf card.bmp\n"
    "  pixelhort-cli restore --password-file key.txt -o letter.pdf card.bmp\n"
    "\n"
    "See pixelhort-cli(1) for more.\n";

constexpr std::string_view kHide =
    "Usage:\n"
    "  pixelhort-cli hide [--password-file FILE] [--force] CARRIER FILE OUTPUT\n"
    "\n"
    "Hide FILE in the BMP picture CARRIER and write the changed picture to OUTPUT.\n"
    "FILE's name without its folder is stored with its bytes. OUTPUT is a BMP\n"
    "picture in the carrier's own format, whatever its name; palette and 16-bit\n"
    "carriers cannot keep the hidden bits and are written as 24-bit pictures.\n"
    "CARRIER itself is not changed. 'pixelhort-cli capacity' tells whether FILE\n"
    "fits. A CARRIER of '-' is read from standard input, an OUTPUT of '-' is\n"
    "written to standard output.\n"
    "\n"
    "Options:\n"
    "  --password-file FILE  read the password from FILE ('-': standard input)\n"
    "                        instead of asking for it twice on the terminal\n"
    "  --force               replace OUTPUT if it exists\n"
    "  -h, --help            show this help and exit\n"
    "\n"
    "The password is no strong encryption: see 'pixelhort-cli --help'.\n";

constexpr std::string_view kRestore =
    "Usage:\n"
    "  pixelhort-cli restore [--password-file FILE] [--force] [-o OUTPUT] PICTURE\n"
    "\n"
    "Get the file hidden in PICTURE back out and write it to OUTPUT, or else under\n"
    "its stored name in the current folder; print the path written. A stored name\n"
    "that is empty, \".\" or \"..\", or holds a path delimiter or a control\n"
    "character, is never used: then -o is required. A wrong password and a picture\n"
    "without hidden data cannot be told apart; both end with exit status 1.\n"
    "A PICTURE of '-' is read from standard input; with -o - the hidden file is\n"
    "written to standard output, and nothing else is.\n"
    "\n"
    "Options:\n"
    "  --password-file FILE  read the password from FILE ('-': standard input)\n"
    "                        instead of asking for it on the terminal\n"
    "  --force               replace the output file if it exists\n"
    "  -o OUTPUT             write the hidden file to OUTPUT\n"
    "  -h, --help            show this help and exit\n";

constexpr std::string_view kCapacity =
    "Usage:\n"
    "  pixelhort-cli capacity CARRIER [FILE]\n"
    "\n"
    "Print how many bytes the BMP picture CARRIER can hide for a file named like\n"
    "FILE (the stored name takes room too; FILE need not exist): first as the\n"
    "window's label shows it, with the locale's thousands separator, then as the\n"
    "whole number that 'hide' compares the file's size with.\n"
    "\n"
    "Options:\n"
    "  -h, --help  show this help and exit\n";

constexpr std::string_view kInfo =
    "Usage:\n"
    "  pixelhort-cli info PICTURE\n"
    "\n"
    "Print the file size, width, height, bits per pixel, compression and row order\n"
    "of the BMP picture PICTURE ('-': standard input), and how many rows are\n"
    "missing when its pixel data ends early (they read as black).\n"
    "\n"
    "Options:\n"
    "  -h, --help  show this help and exit\n";

}  // namespace

std::string HelpText(std::string_view command) {
    if (command == "hide") return std::string(kHide);
    if (command == "restore") return std::string(kRestore);
    if (command == "capacity") return std::string(kCapacity);
    if (command == "info") return std::string(kInfo);
    std::string text(kUsage);
    text.append(kProgram);
    // The safety note, indented like the other sections.
    std::string_view note = kSafety;
    while (!note.empty()) {
        const std::size_t end = note.find('\n') + 1;
        text.append("  ").append(note.substr(0, end));
        note.remove_prefix(end);
    }
    text.append(kProgramEnd);
    return text;
}

std::string UsageText() {
    return std::string(kUsage);
}

}  // namespace pixelhort::cli
