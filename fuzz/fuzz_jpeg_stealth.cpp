// Stealth in JPEG files, with a cheap key derivation. The input is a JPEG file: whatever reads
// as coefficients is restored with a fixed password (nothing but a clean outcome may come
// out), then, where it has room, a file made of its first bytes is hidden in it: only
// non-zero AC coefficients may change, by one step and never to zero, and the written file
// must restore to the same bytes with the password and to nothing with another one.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "fuzz/fuzz_jpeg_written.h"
#include "image/jpeg_coefficients.h"
#include "stealth/jpeg.h"

namespace {

using namespace pixelhort;
using fuzz::Require;

stealth::Options Cheap() {
    stealth::Options options;
    options.cost = {1, 8};
    options.rate = stealth::kHighestRate;
    options.threads = 1;
    return options;
}

const std::vector<std::uint8_t> kPassword = {'f', 'u', 'z', 'z'};

bool Clean(const stealth::RestoreResult& result) {
    const bool known =
        result.outcome == RoadOutcome::NoPayload || result.outcome == RoadOutcome::Done ||
        result.outcome == RoadOutcome::SealRefused || result.outcome == RoadOutcome::SealTooNew;
    return known && (result.outcome == RoadOutcome::Done || result.data.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Room for the committed 256 x 192 photo; small enough to keep every input fast.
    const PictureLimits limits{.maxPixels = 1 << 16, .maxPixelBytes = 1 << 18};
    JpegCoefficients jpeg;
    if (!ReadJpegCoefficients({data, size}, jpeg, limits).Ok()) return 0;
    Require(Clean(stealth::RestoreFromJpeg(jpeg, kPassword, Cheap())));

    const JpegCoefficients original = jpeg;
    const std::span<const std::uint8_t> file(data, std::min<std::size_t>(size, 24));
    const stealth::HideResult hidden = stealth::HideInJpeg(jpeg, "f", file, kPassword, Cheap());
    if (hidden.outcome != RoadOutcome::Done) {
        // Past the rate, or, in a cover little larger than the header, with the header's
        // elements wet in the body's positions leaving the code no way.
        Require(hidden.outcome == RoadOutcome::NoRoom &&
                (hidden.sealedBytes > hidden.roomBytes || hidden.blocked));
        for (std::size_t c = 0; c < jpeg.components.size(); ++c)
            Require(jpeg.components[c].coefficients == original.components[c].coefficients);
        return 0;
    }
    std::uint64_t changed = 0;
    for (std::size_t c = 0; c < jpeg.components.size(); ++c) {
        const auto& a = original.components[c].coefficients;
        const auto& b = jpeg.components[c].coefficients;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (a[i] == b[i]) continue;
            ++changed;
            Require(i % 64 != 0 && a[i] != 0 && b[i] != 0 &&
                    (a[i] - b[i] == 1 || b[i] - a[i] == 1));
        }
    }
    Require(changed == hidden.changes);

    const std::optional<JpegCoefficients> again = fuzz::WrittenAndRead(jpeg);
    if (!again) return 0;
    const stealth::RestoreResult restored = stealth::RestoreFromJpeg(*again, kPassword, Cheap());
    Require(restored.outcome == RoadOutcome::Done && restored.name == "f" &&
            std::equal(file.begin(), file.end(), restored.data.begin(), restored.data.end()));
    const std::vector<std::uint8_t> other = {'o', 't', 'h', 'e', 'r'};
    const stealth::RestoreResult nothing = stealth::RestoreFromJpeg(*again, other, Cheap());
    Require(nothing.outcome == RoadOutcome::NoPayload && nothing.data.empty());
    return 0;
}
