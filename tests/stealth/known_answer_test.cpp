// Known answers of the stealth layout, with the real key derivation and a fixed nonce, seal
// salt and stream header: the test vectors of docs/stealth-layout.md. Another reader of the
// layout must find the same salt, header and changes.
#include <gtest/gtest.h>
#include <sodium.h>

#include <optional>
#include <string>

#include "stealth/keys.h"
#include "stealth/permute.h"
#include "stealth/spatial.h"
#include "stealth/stealth.h"

namespace pixelhort::stealth {
namespace {

std::string Hex(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t b : bytes) text += {kDigits[b >> 4], kDigits[b & 15]};
    return text;
}

template <std::size_t N>
std::array<std::uint8_t, N> Counting(std::uint8_t from) {
    std::array<std::uint8_t, N> bytes{};
    for (std::size_t i = 0; i < N; ++i) bytes[i] = static_cast<std::uint8_t>(from + i);
    return bytes;
}

// The layout's test picture: 96 x 96, 24-bit, sample c of pixel (x, y) is
// (x * 7 + y * 13 + c * 50 + (x * y % 17) * 3) mod 256.
Bitmap VectorPicture() {
    Bitmap picture;
    Bitmap::Make(96, 96, PixelFormat::Rgb24(), RowOrder::TopDown, picture);
    for (std::int32_t y = 0; y < 96; ++y) {
        for (std::int32_t x = 0; x < 96; ++x) {
            const auto v = [&](int c) {
                return static_cast<std::uint32_t>((x * 7 + y * 13 + c * 50 + (x * y % 17) * 3) %
                                                  256);
            };
            picture.SetPixel(x, y, MakeColor(v(0), v(1), v(2)));
        }
    }
    return picture;
}

std::string PixelsHash(const Bitmap& picture) {
    std::vector<std::uint8_t> samples;
    for (std::int32_t y = 0; y < picture.Height(); ++y) {
        for (std::int32_t x = 0; x < picture.Width(); ++x) {
            const Color c = picture.Pixel(x, y);
            samples.insert(samples.end(), {static_cast<std::uint8_t>(RedOf(c)),
                                           static_cast<std::uint8_t>(GreenOf(c)),
                                           static_cast<std::uint8_t>(BlueOf(c))});
        }
    }
    std::array<std::uint8_t, crypto_hash_sha256_BYTES> hash{};
    crypto_hash_sha256(hash.data(), samples.data(), samples.size());
    return Hex(hash);
}

TEST(StealthKnownAnswer, TheLayoutsVectors) {
    const std::string password = "Passwort";
    const std::vector<std::uint8_t> pw(password.begin(), password.end());
    const std::string text = "Hallo Welt\n";
    const std::vector<std::uint8_t> data(text.begin(), text.end());
    const Bitmap original = VectorPicture();
    EXPECT_EQ(PixelsHash(original),
              "8ea1115f0495a109f0377ab7e8b8f38838c9c2b54bc39b9850e5bcbaea67f6a7");

    const SpatialCover cover(original, false);
    EXPECT_EQ(cover.Size(), 96u * 96u * 3u - 256u);
    const auto salt = SpatialSalt(96, 96, cover.Samples(), cover.AnchorValues());
    EXPECT_EQ(Hex(salt), "4a05475e82d6db67942e405ecca97d3c");

    Options options;
    options.nonce = Counting<kNonceBytes>(0x40);
    options.sealSalt = Counting<seal::kSaltBytes>(0x10);
    options.sealHeader = Counting<seal::kStreamHeaderBytes>(0x20);
    Bitmap picture = original;
    const HideResult hidden = Hide(picture, false, "hallo.txt", data, pw, options);
    ASSERT_EQ(hidden.outcome, RoadOutcome::Done);
    EXPECT_EQ(hidden.sealedBytes, 105u);
    const Keys keys = DeriveKeys(pw, salt, kStealthCost);
    EXPECT_EQ(Hex(keys.order), "239be837788a666770b30fc7009afd4322d783f9528bad9a1c9184cf0091aad9");
    EXPECT_EQ(Hex(SealHeader(keys, static_cast<std::uint32_t>(hidden.sealedBytes),
                             *options.nonce)),
              "404142434445464748494a4b4c4d4e4f5051525354555657"
              "e9d10d21c8e902370a067aa79292b2fcab3a879cfb");
    // The header's order (stream 0), the one pass's (stream 1) and a second pass's (stream 2).
    const std::array<std::array<std::uint32_t, 6>, 3> firstPositions = {{
        {20987, 11043, 2484, 22253, 4305, 2966},
        {1845, 9062, 2746, 6691, 7665, 12988},
        {18826, 247, 7032, 25113, 19500, 22903},
    }};
    for (std::uint64_t stream = 0; stream < 3; ++stream) {
        std::array<std::uint32_t, 6> positions{};
        Permutation(keys.order, cover.Size(), stream).Fill(0, positions);
        EXPECT_EQ(positions, firstPositions[stream]) << stream;
    }
    EXPECT_EQ(hidden.changes, 376u);
    EXPECT_EQ(PixelsHash(picture), "6c4878e056d692bd7b87e1a8aa8e2348b12e291227fcb200a1757064863ae760");

    const RestoreResult restored = Restore(picture, false, pw);
    ASSERT_EQ(restored.outcome, RoadOutcome::Done);
    EXPECT_EQ(restored.name, "hallo.txt");
    EXPECT_EQ(restored.data, data);
}

// The header's first encrypted byte is the layout's version. A header that authenticates under
// the right keys but names another version is a layout this reader does not know: it opens as
// nothing, never as version 1.
TEST(StealthHeader, OpensOnlyTheCurrentVersion) {
    const std::string password = "Passwort";
    const std::vector<std::uint8_t> pw(password.begin(), password.end());
    const Keys keys = DeriveKeys(pw, Counting<kPictureSaltBytes>(0x30), {1, 8});
    const auto nonce = Counting<kNonceBytes>(0x40);
    const auto headerOf = [&](std::uint8_t version) {
        std::array<std::uint8_t, kHeaderBytes> header{};
        std::copy(nonce.begin(), nonce.end(), header.begin());
        const std::array<std::uint8_t, 5> plain{version, 0, 0, 0x12, 0x34};
        unsigned long long written = 0;
        crypto_aead_xchacha20poly1305_ietf_encrypt(&header[kNonceBytes], &written, plain.data(),
                                                   plain.size(), nullptr, 0, nullptr, nonce.data(),
                                                   keys.header.data());
        return header;
    };
    // Made by hand as the writer makes it: at the current version the two agree and it opens.
    ASSERT_EQ(headerOf(kLayoutVersion), SealHeader(keys, 0x1234, nonce));
    EXPECT_EQ(OpenHeader(keys, headerOf(kLayoutVersion)), std::optional<std::uint32_t>(0x1234));
    // 1 was the first layout, whose keys were derived apart, 2 the one without passes; any
    // other is unknown.
    for (const int version : {0, 1, 2, kLayoutVersion + 1, 255}) {
        SCOPED_TRACE(version);
        EXPECT_EQ(OpenHeader(keys, headerOf(static_cast<std::uint8_t>(version))), std::nullopt);
    }
}

}  // namespace
}  // namespace pixelhort::stealth
