// Placeholder until the codec lands: declares nothing decodable.
#include "image/bmp.h"

#include "image/fileio.h"

namespace pixelhort {

const char* BmpErrorText(BmpError error) {
    return error == BmpError::Truncated ? "Stream read error" : "Bitmap image is not valid";
}

BmpError DecodeBmp(std::span<const std::uint8_t>, Bitmap&, const BmpLimits&) {
    return BmpError::UnsupportedBits;
}

std::vector<std::uint8_t> EncodeBmp(const Bitmap&) { return {}; }

void LoadBitmapFile(const std::filesystem::path& path, Bitmap& bitmap) {
    const BmpError e = DecodeBmp(ReadFileBytes(path), bitmap);
    if (e != BmpError::None) throw RuntimeError(BmpErrorText(e));
}

void SaveBitmapFile(const Bitmap& bitmap, const std::filesystem::path& path, bool overwrite) {
    WriteFileAtomic(path, EncodeBmp(bitmap), WriteErrors::Picture, overwrite);
}

}  // namespace pixelhort
