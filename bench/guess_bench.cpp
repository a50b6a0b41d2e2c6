// What password guessing costs against a picture with a sealed file, as someone who holds the
// picture would go about it; prints its own figures.
//
// 1. 100 wrong 8-letter guesses through the hiding layer's restore (as the window, the command
//    line and the page restore), timed, with the process's peak memory, and the number of
//    guesses turned away before the key derivation (it must be 0).
// 2. The key-pixel filter of the attack on the plain mask: the attacker knows the mask's key
//    pixel (a search over the pixels finds it without the password) and keeps only guesses
//    whose own two sums give that pixel. Against a sealed file's mask it keeps guesses that
//    are all wrong and throws out the right password: the key pixel follows from the
//    derivation's output, so a filter that rejects a guess must derive first.
//
// Usage: pixelhort_guess_bench [WIDTH HEIGHT]   (600 x 600 by default)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "engine/key.h"
#include "engine/road.h"
#include "hiding/hiding.h"
#include "image/bitmap.h"
#include "image/bmp.h"
#include "seal/mask.h"
#include "seal/seal.h"
#include "stealth/spatial.h"
#include "stealth/stealth.h"

namespace pixelhort {
namespace {

std::vector<std::uint8_t> Bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

Bitmap Noise(std::int32_t width, std::int32_t height) {
    Bitmap picture;
    if (Bitmap::Make(width, height, PixelFormat::Rgb24(), RowOrder::BottomUp, picture) !=
        BitmapError::None) {
        std::fprintf(stderr, "no %d x %d picture\n", width, height);
        std::exit(1);
    }
    std::mt19937 random(3);
    for (std::uint8_t& byte : picture.PixelBytes()) byte = static_cast<std::uint8_t>(random());
    return picture;
}

// Hides a sealed file as `pixelhort-cli hide --seal` does; returns the mask password.
std::string HideSealed(Bitmap& carrier, std::span<const std::uint8_t> password) {
    const std::vector<std::uint8_t> file = Bytes("Sehr geehrte Damen und Herren, ...");
    const std::vector<std::uint8_t> sealed =
        seal::Seal(seal::Prepare("brief.txt", file), password);
    const stealth::SpatialCover cover(carrier, false);
    const stealth::Keys keys = stealth::DeriveKeys(
        password,
        stealth::SpatialSalt(static_cast<std::uint64_t>(carrier.Width()),
                             static_cast<std::uint64_t>(carrier.Height()), cover.Samples(),
                             cover.AnchorValues()),
        stealth::kStealthCost);
    const std::string mask =
        seal::ChooseMaskPassword(keys.mask, carrier.Width(), carrier.Height()).value();
    const std::string_view name = seal::kStoredName;
    const HideResult planned = PlanHide(
        {Bytes(mask), carrier.Width(), carrier.Height(), name,
         static_cast<std::int64_t>(sealed.size()),
         HideCapacity(carrier.Width(), carrier.Height(), name)},
        {.roomChecked = {},
         .keyFound = {},
         .readFile = [&] { return sealed; },
         .keyColor = [&](KeyPixel key) { return KeyPixelColor(carrier, key); }});
    if (planned.outcome != RoadOutcome::Done) {
        std::fprintf(stderr, "the sealed file does not fit\n");
        std::exit(1);
    }
    HideInto(carrier, planned.plan);
    return mask;
}

std::string Guess(std::mt19937& random) {
    std::string text(8, 'a');
    for (char& c : text) c = static_cast<char>('a' + random() % 26);
    return text;
}

double Seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// Peak resident memory (MiB), CPU seconds and exit status of a child that runs `work`.
struct ChildCost {
    double peakMiB;
    double cpuSeconds;
    int status;
};

template <typename Work>
ChildCost InChild(Work&& work) {
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) _exit(work());
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    return {static_cast<double>(usage.ru_maxrss) / 1024.0,
            Seconds(usage.ru_utime) + Seconds(usage.ru_stime),
            WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

}  // namespace
}  // namespace pixelhort

int main(int argc, char** argv) {
    using namespace pixelhort;
    const std::int32_t width = argc > 2 ? std::atoi(argv[1]) : 600;
    const std::int32_t height = argc > 2 ? std::atoi(argv[2]) : 600;
    const std::vector<std::uint8_t> password = Bytes("kiwifalt");
    Bitmap picture = Noise(width, height);
    const std::string mask = HideSealed(picture, password);
    const std::vector<std::uint8_t> file = EncodeBmp(picture);

    // 1. Wrong guesses through the restore road, in a child whose memory and CPU time are
    //    its own; the child's exit status is the number of guesses turned away without a
    //    derivation, plus 100 for each that opened.
    constexpr int kGuesses = 100;
    std::mt19937 random(17);
    const auto start = std::chrono::steady_clock::now();
    const ChildCost guesses = InChild([&] {
        int derivations = 0;
        int opened = 0;
        for (int i = 0; i < kGuesses; ++i) {
            const std::vector<std::uint8_t> guess = Bytes(Guess(random));
            const hiding::Restored result =
                hiding::Restore({std::nullopt, file, nullptr}, {guess, guess});
            derivations += static_cast<int>(result.keyDerivations);
            if (result.found == hiding::Found::File && result.name == "brief.txt") ++opened;
        }
        return (kGuesses - derivations) + 100 * opened;
    });
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const ChildCost idle = InChild([] { return 0; });
    std::printf("picture %d x %d, sealed file under a derived mask (Argon2id %u passes, %u MiB)\n",
                width, height, stealth::kStealthCost.passes,
                stealth::kStealthCost.memoryKiB / 1024);
    std::printf("%d wrong guesses through the restore: %.1f s (%.3f s a guess), CPU %.1f s "
                "(%.3f s a guess), peak memory %.0f MiB (%.0f MiB without guessing)\n",
                kGuesses, seconds, seconds / kGuesses, guesses.cpuSeconds,
                guesses.cpuSeconds / kGuesses, guesses.peakMiB, idle.peakMiB);
    std::printf("  turned away without a key derivation: %d; opened: %d\n",
                guesses.status % 100, guesses.status / 100);

    // 2. The key-pixel filter of the attack on the plain mask.
    const std::span<const std::uint8_t> maskBytes(
        reinterpret_cast<const std::uint8_t*>(mask.data()), mask.size());
    const KeyPixel target = FindKeyPixel(maskBytes, width, height).value();
    const KeyPixel own = FindKeyPixel(password, width, height).value();
    constexpr int kFiltered = 1'000'000;
    int kept = 0;
    int keptPlain = 0;  // had the file been hidden under the plain mask
    for (int i = 0; i < kFiltered; ++i) {
        const std::string guess = Guess(random);
        const auto key = FindKeyPixel(
            {reinterpret_cast<const std::uint8_t*>(guess.data()), guess.size()}, width, height);
        if (key && key->KeyX == target.KeyX && key->KeyY == target.KeyY) ++kept;
        if (key && key->KeyX == own.KeyX && key->KeyY == own.KeyY) ++keptPlain;
    }
    const bool rightKept = own.KeyX == target.KeyX && own.KeyY == target.KeyY;
    std::printf("key-pixel filter (the mask's key pixel (%d, %d) known, guesses' own sums):\n",
                target.KeyX, target.KeyY);
    std::printf("  keeps %d of %d wrong guesses; the right password's sums give (%d, %d): %s\n",
                kept, kFiltered, own.KeyX, own.KeyY,
                rightKept ? "kept" : "thrown out with the wrong ones");
    std::printf("  under the plain mask the key pixel would be the password's own (%d, %d): the "
                "filter would keep the right password and %d of the %d wrong guesses, "
                "rejecting the rest without a derivation\n",
                own.KeyX, own.KeyY, keptPlain, kFiltered);
    std::printf("  guesses it rejects soundly without Argon2id: 0\n");
    return guesses.status == 0 && !rightKept ? 0 : 1;
}
