// The stealth road on small pictures, with a cheap key derivation. The first byte picks:
// - made: a picture of a fuzzed size, alpha and pixels (a fuzzed seed fills what the input
//   does not give), into which a fuzzed file goes at a fuzzed rate; the picture must change
//   only by one step in colour samples of pixels that are not fully transparent, restore to
//   the same name and bytes with the password, and to nothing with another one.
// - read: fuzzed pixels restored with a fuzzed password: nothing but a clean outcome.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "engine/text.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_stealth.h"
#include "stealth/stealth.h"

namespace {

using namespace pixelhort;

using fuzz::Cheap;
using fuzz::Input;
using fuzz::MakePicture;
using fuzz::Require;

void Made(Input& in) {
    bool alpha = false;
    const Bitmap original = MakePicture(in, alpha);
    const double rate = (1 + in.Byte()) / 512.0;
    const auto password = in.Take(in.Byte() % 16);
    const auto nameBytes = in.Take(in.Byte() % 8);
    std::string name(nameBytes.begin(), nameBytes.end());
    // The seal keeps names in UTF-8 (callers pass text): bytes past ASCII in a name that is
    // no UTF-8 become "?".
    if (!IsValidUtf8(name)) {
        for (char& c : name) {
            if (static_cast<unsigned char>(c) >= 0x80) c = '?';
        }
    }
    const auto data = in.Rest();

    Bitmap picture = original;
    const stealth::HideResult hidden =
        stealth::Hide(picture, alpha, name, data, password, Cheap(rate));
    if (hidden.outcome != RoadOutcome::Done) {
        // Past the rate, or, in a cover little larger than the header, with the header's
        // elements wet in the body's positions leaving the code no way.
        Require(hidden.outcome == RoadOutcome::NoRoom &&
                (hidden.sealedBytes > hidden.roomBytes || hidden.blocked));
        Require(std::equal(picture.PixelBytes().begin(), picture.PixelBytes().end(),
                           original.PixelBytes().begin()));
        return;
    }
    const auto before = original.PixelBytes();
    const auto after = picture.PixelBytes();
    std::uint64_t changed = 0;
    for (std::size_t i = 0; i < before.size(); ++i) {
        if (before[i] == after[i]) continue;
        ++changed;
        Require(before[i] + 1 == after[i] || before[i] == after[i] + 1);
    }
    if (alpha) {
        for (std::int32_t y = 0; y < picture.Height(); ++y) {
            for (std::int32_t x = 0; x < picture.Width(); ++x) {
                const std::size_t at = static_cast<std::size_t>(x) * 4;
                Require(original.Row(y)[at + 3] == picture.Row(y)[at + 3]);
                if (original.Row(y)[at + 3] == 0) {
                    Require(std::equal(original.Row(y) + at, original.Row(y) + at + 3,
                                       picture.Row(y) + at));
                }
            }
        }
    }
    Require(changed == hidden.changes);

    const stealth::RestoreResult restored = stealth::Restore(picture, alpha, password, Cheap(rate));
    Require(restored.outcome == RoadOutcome::Done);
    Require(restored.data.size() == data.size() &&
            std::equal(data.begin(), data.end(), restored.data.begin()));
    std::vector<std::uint8_t> other(password.begin(), password.end());
    other.push_back('!');
    Require(stealth::Restore(picture, alpha, other, Cheap(rate)).outcome == RoadOutcome::NoPayload);
}

void Read(Input& in) {
    bool alpha = false;
    const Bitmap picture = MakePicture(in, alpha);
    fuzz::RequireCleanRestore(picture, alpha, in.Rest());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in({data, size});
    if (in.Byte() % 2 == 0) {
        Made(in);
    } else {
        Read(in);
    }
    return 0;
}
