// A decoy and a file under two passwords in one small picture, with a cheap key derivation. The
// first byte picks:
// - made: a fuzzed picture takes a fuzzed decoy alone, then a fuzzed file around what the
//   decoy's header and body take. Each password must restore its own file and a third nothing;
//   the decoy's password must read the pair's picture exactly as the decoy's alone: every
//   element the decoy takes keeps its parity, so its restore cannot tell the file is there.
// - read: fuzzed pixels restored with two fuzzed passwords: nothing but clean outcomes.
#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_stealth.h"
#include "stealth/core.h"
#include "stealth/stealth.h"

namespace {

using namespace pixelhort;
using fuzz::Cheap;
using fuzz::Input;
using fuzz::MakePicture;
using fuzz::Require;

bool Restores(const stealth::RestoreResult& result, std::span<const std::uint8_t> data) {
    return result.outcome == RoadOutcome::Done && result.data.size() == data.size() &&
           std::equal(data.begin(), data.end(), result.data.begin());
}

void Made(Input& in) {
    bool alpha = false;
    const Bitmap original = MakePicture(in, alpha);
    const double rate = (1 + in.Byte()) / 512.0;
    const auto decoyPassword = in.Take(1 + in.Byte() % 8);
    std::vector<std::uint8_t> password(decoyPassword.begin(), decoyPassword.end());
    password.push_back('+');  // never the decoy's
    const auto decoy = in.Take(in.Byte());
    const auto file = in.Rest();

    Bitmap alone = original;
    stealth::Options first = Cheap(rate);
    first.reportUsed = true;
    const stealth::HideResult hidden =
        stealth::Hide(alone, alpha, "decoy", decoy, decoyPassword, first);
    if (hidden.outcome != RoadOutcome::Done) return;
    Bitmap pair = alone;
    stealth::Options second = Cheap(rate);
    second.wet = &hidden.used;
    second.reservedBytes = hidden.sealedBytes;
    const stealth::HideResult both = stealth::Hide(pair, alpha, "file", file, password, second);
    if (both.outcome != RoadOutcome::Done) {
        Require(both.outcome == RoadOutcome::NoRoom);
        Require(std::equal(pair.PixelBytes().begin(), pair.PixelBytes().end(),
                           alone.PixelBytes().begin()));
        return;
    }
    // The decoy's elements keep their parities: what its password reads is the same.
    const stealth::CoverReading aloneBits = stealth::ReadCover(alone, alpha);
    const stealth::CoverReading pairBits = stealth::ReadCover(pair, alpha);
    Require(aloneBits.anchors == pairBits.anchors);
    for (std::size_t word = 0; word < hidden.used.size(); ++word) {
        Require(((aloneBits.parity[word] ^ pairBits.parity[word]) & hidden.used[word]) == 0);
    }
    Require(Restores(stealth::Restore(pair, alpha, decoyPassword, Cheap(rate)), decoy));
    Require(Restores(stealth::Restore(pair, alpha, password, Cheap(rate)), file));
    password.push_back('+');
    Require(stealth::Restore(pair, alpha, password, Cheap(rate)).outcome ==
            RoadOutcome::NoPayload);
}

void Read(Input& in) {
    bool alpha = false;
    const Bitmap picture = MakePicture(in, alpha);
    const auto first = in.Take(in.Byte() % 16);
    const auto second = in.Rest();
    for (const auto password : {first, second}) fuzz::RequireCleanRestore(picture, alpha, password);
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
