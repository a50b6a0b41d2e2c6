// Decodes arbitrary bytes as a GIF file (see fuzz_picture.h for what must hold).
#include "fuzz/fuzz_picture.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return pixelhort::fuzz::FuzzReader(pixelhort::DecodeGif, data, size);
}
