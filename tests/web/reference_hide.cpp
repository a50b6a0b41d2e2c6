// The hide of `pixelhort-cli hide --stealth --decoy` through the hiding layer, with fixed bytes
// where hiding draws random ones: the picture the page must write for the same inputs once its
// randomness is fixed the same way. The request is built as the command line builds it.
//
// Usage: page_reference_hide FILL CARRIER FILE DECOY PASSWORD_FILE DECOY_PASSWORD_FILE OUTPUT
// (FILL: the byte every fixed nonce, salt and stream header is filled with; OUTPUT .jpg keeps a
// JPEG carrier a JPEG, else PNG.)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/text.h"
#include "hiding/hiding.h"

namespace {

using namespace pixelhort;

std::vector<std::uint8_t> ReadAll(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "page_reference_hide: cannot read %s\n", path);
        std::exit(2);
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 8) {
        std::fprintf(stderr, "usage: page_reference_hide FILL CARRIER FILE DECOY PASSWORD_FILE "
                             "DECOY_PASSWORD_FILE OUTPUT\n");
        return 2;
    }
    const auto fill = static_cast<std::uint8_t>(std::strtoul(argv[1], nullptr, 0));
    const std::vector<std::uint8_t> file = ReadAll(argv[3]);
    const std::vector<std::uint8_t> password = ReadAll(argv[5]);
    const std::vector<std::uint8_t> decoyPassword = ReadAll(argv[6]);
    const std::string output = argv[7];

    hiding::FixedRandomness fixed;
    fixed.nonce.fill(fill);
    fixed.sealSalt.fill(fill);
    fixed.sealHeader.fill(fill);

    hiding::HideRequest request;
    request.carrier.path = std::filesystem::path(argv[2]);
    request.name = std::string(FileNamePart(argv[3]));
    request.measuredSize = file.size();
    request.readFile = [&file](std::uint64_t) { return file; };
    request.password.utf8 = password;
    request.way = hiding::Way::Stealth;
    request.output = output.ends_with(".jpg") ? PictureFormat::Jpeg : PictureFormat::Png;
    request.decoy = hiding::HideRequest::Decoy{std::string(FileNamePart(argv[4])), ReadAll(argv[4]),
                                               decoyPassword};
    request.fixed = &fixed;
    hiding::Target target;
    target.path = std::filesystem::path(output);
    const hiding::Hidden hidden = hiding::Hide(request, target);
    if (hidden.outcome != hiding::HideOutcome::Done) {
        std::fprintf(stderr, "page_reference_hide: the hide stopped (outcome %d)\n",
                     static_cast<int>(hidden.outcome));
        return 1;
    }
    return 0;
}
