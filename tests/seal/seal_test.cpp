/*
 * Checks how one file is sealed under a password and opened again. Prepare packs the name and data
 * into a plain stream, Seal or detail::SealWith encrypts that stream in chunks under a key derived
 * at a given cost, and Open reverses both, reporting separately whether the bytes are a seal and
 * whether it was refused. Tamper tests change either the sealed bytes, which breaks
 * authentication, or the plain stream between Prepare and Seal, which leaves a seal that
 * authenticates around bad contents. The remaining tests cover cost and size limits, recognition
 * by name and magic, the size arithmetic and wiping.
 */
#include "seal/seal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>

namespace pixelhort::seal {
namespace {

// The seal stores its cost, so tests seal with Argon2id's least (one pass over 8 KiB).
constexpr Cost kCheap{1, 8};

// Takes the length from the view, so a std::string with zero bytes inside, such as a vector's
// sealed text, is converted whole. A bare literal would end at its first zero byte.
std::vector<std::uint8_t> Bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

// Random bytes do not shrink under compression, so Prepare is expected to store them and the plain
// stream's length follows directly from count. The fixed seed gives the same bytes on each run,
// which keeps a failure repeatable.
std::vector<std::uint8_t> Noise(std::size_t count, std::uint32_t seed = 5) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bytes(count);
    for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(random());
    return bytes;
}

// Repeats a 45-character phrase and cuts it wherever count ends. The repetition is what makes
// Prepare choose Zstd, so these tests reach the compressed path with a body of any length.
std::vector<std::uint8_t> Text(std::size_t count) {
    const std::string_view words = "the quick brown fox jumps over the lazy dog; ";
    std::vector<std::uint8_t> bytes(count);
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<std::uint8_t>(words[i % words.size()]);
    return bytes;
}

// Counts up from 0, matching the salt bytes in the vectors. A fixed salt makes the derived key,
// and so the sealed bytes, repeatable.
std::array<std::uint8_t, kSaltBytes> Salt() {
    std::array<std::uint8_t, kSaltBytes> salt;
    for (std::size_t i = 0; i < salt.size(); ++i) salt[i] = static_cast<std::uint8_t>(i);
    return salt;
}

// Continues the count where the salt stops, 0x10 to 0x27, so in a dump of the vectors each header
// byte shows its own place.
std::array<std::uint8_t, kStreamHeaderBytes> StreamHeader() {
    std::array<std::uint8_t, kStreamHeaderBytes> header;
    for (std::size_t i = 0; i < header.size(); ++i) header[i] = static_cast<std::uint8_t>(16 + i);
    return header;
}

// Goes through Seal, which draws a new salt and stream header, so two calls with the same
// arguments give different bytes of the same length. Tests that need fixed bytes call
// detail::SealWith instead.
std::vector<std::uint8_t> SealCheaply(std::string_view name, std::span<const std::uint8_t> data,
                                      std::string_view password) {
    return Seal(Prepare(name, data), Bytes(password), kCheap);
}

// Known answers, written by tools/seal-vectors.py from docs/seal-format.md's table alone (salt
// 00..0f, stream header 10..27, one pass over 8 KiB).
struct Vector {
    const char* label;
    std::string name;  // UTF-8, as Open gives it
    std::vector<std::uint8_t> data;
    std::string password;  // UTF-8
    Method method;
    std::uint8_t version;  // kVersion: as sealing writes it; 1: the name in Windows-1252
    std::string sealed;
};

// The sealed strings need their explicit lengths: they hold zero bytes from offset 9 on, where a
// plain literal would end. The lengths add up as 57 header bytes, 17 bytes of chunk overhead and
// the plain stream: for "note.txt" that is 11 + 8 + 9 = 28, so 102 in all. The names are split
// after \x9f because the following "e" would otherwise be read as another hex digit.
std::vector<Vector> Vectors() {
    // 50 times 10 bytes gives 500 bytes, repetitive enough for Zstd to be chosen. In both
    // compressed vectors the body comes to 27 bytes; the version 1 name takes 9 bytes in
    // Windows-1252, hence 57 + 17 + 11 + 9 + 27 = 121.
    std::string repeated;
    for (int i = 0; i < 50; ++i) repeated += "Pixelhort ";
    return {
        {"stored", "note.txt", Bytes("Pixelhort"), "correct horse", Method::Stored, kVersion,
         std::string(
             "\x89\x50\x58\x53\x45\x41\x4c\x0a\x02\x00\x00\x00\x01\x00\x00\x00\x08\x00\x01\x02"
             "\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13\x14\x15\x16"
             "\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f\x20\x21\x22\x23\x24\x25\x26\x27\x5c\x77\xb1"
             "\x3e\x50\x35\x95\xb9\x83\x82\x71\xea\x88\x55\x6b\x49\xe1\x63\xbb\xf3\x63\x29\xc0"
             "\xf7\x2a\x34\x61\x8c\x8e\xf2\x29\xb3\x26\x74\x12\xec\x0d\x63\x7b\x29\xbd\x19\xd3"
             "\xee\x19",
             102)},
        {"compressed, a name outside Windows-1252",
         "Gr\xc3\xbc\xc3\x9f"
         "e-\xce\xa9-\xe5\xaf\x86.txt",
         Bytes(repeated), "p\xc3\xa4sswort", Method::Zstd, kVersion,
         std::string(
             "\x89\x50\x58\x53\x45\x41\x4c\x0a\x02\x00\x00\x00\x01\x00\x00\x00\x08\x00\x01\x02"
             "\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13\x14\x15\x16"
             "\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f\x20\x21\x22\x23\x24\x25\x26\x27\xd0\x71\xc3"
             "\x8c\x74\xb1\x72\x18\x52\xb8\x99\xa6\x64\x84\xbf\x1b\xa4\x2e\x74\x8b\x07\x4b\xd7"
             "\x65\xeb\x97\xd9\xc6\x9d\x41\x42\x4f\xc9\x03\x02\x5c\xa5\x2c\xdc\x63\x35\x64\x18"
             "\x9f\xf4\xb5\xed\xab\xfd\x88\xa1\x7a\x08\x88\xf4\x50\x9e\x59\x28\xd9\xac\xd5\xed"
             "\x6a\x0d\xd9\x3c\xe5\x03\x47\xf9\x29\x94",
             130)},
        {"version 1, its name in Windows-1252",
         "Gr\xc3\xbc\xc3\x9f"
         "e.txt",
         Bytes(repeated), "p\xc3\xa4sswort", Method::Zstd, kWindows1252NamesVersion,
         std::string(
             "\x89\x50\x58\x53\x45\x41\x4c\x0a\x01\x00\x00\x00\x01\x00\x00\x00\x08\x00\x01\x02"
             "\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13\x14\x15\x16"
             "\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f\x20\x21\x22\x23\x24\x25\x26\x27\xd0\x71\xc3"
             "\x8c\x74\xb1\x72\x18\x52\xb8\x99\xbd\x64\x84\x80\x78\x02\x9f\x65\xde\xbd\xca\x4f"
             "\xaf\xb9\x71\x03\xb2\x68\x35\x6a\xaa\xb6\x97\x1a\xcd\xc9\xc9\xb3\x11\x11\x14\x70"
             "\xe7\x76\x8c\x8e\xd6\x63\x74\x38\x42\x33\x26\x34\x02\x89\x77\x7f\xd6\xcf\x12\x88"
             "\x14",
             121)},
    };
}

TEST(SealVector, OpensToKnownBytes) {
    for (const Vector& v : Vectors()) {
        // No cost is passed, since Open reads it from the seal's header. For the version 1 vector
        // the expected name is UTF-8, so this also checks the conversion from Windows-1252.
        const Opened opened = Open(kStoredName, Bytes(v.sealed), Bytes(v.password));
        EXPECT_TRUE(opened.sealed) << v.label;
        ASSERT_FALSE(opened.refused) << v.label;
        EXPECT_EQ(opened.name, v.name) << v.label;
        EXPECT_EQ(opened.data, v.data) << v.label;
    }
}

TEST(SealVector, SealingWithTheSameSaltAndNonceGivesTheSameBytes) {
    for (const Vector& v : Vectors()) {
        if (v.version != kVersion) continue;  // older versions are opened, never written
        // The method is checked first, because a different choice between storing and compressing
        // would change the stream and make the comparison below meaningless.
        const Prepared prepared = Prepare(v.name, v.data);
        EXPECT_EQ(prepared.method, v.method) << v.label;
        const std::vector<std::uint8_t> sealed =
            detail::SealWith(prepared, Bytes(v.password), kCheap, Salt(), StreamHeader());
        // zstd's output may change between its versions; the stored vector cannot.
        if (v.method == Method::Stored) {
            EXPECT_EQ(sealed, Bytes(v.sealed)) << v.label;
        } else {
            EXPECT_EQ(sealed.size(), v.sealed.size()) << v.label;
        }
    }
}

// The name "a.db" brings the bytes before the body to 15. Noise of kChunkBytes - 15 therefore ends
// exactly at a chunk's end, and one byte more opens a second chunk holding a single plain byte.
// These are the lengths where an off-by-one in the chunk loop or in choosing the final chunk would
// show.
TEST(Seal, RoundTripsAcrossChunkBoundaries) {
    struct Case {
        const char* label;
        std::vector<std::uint8_t> data;
        Method method;
    };
    // Plain stream = 11 header bytes + 4 name bytes + body.
    const Case cases[] = {
        {"empty", {}, Method::Stored},
        {"one byte", {0x42}, Method::Stored},
        {"noise filling one chunk exactly", Noise(kChunkBytes - 15), Method::Stored},
        {"noise one byte into a second chunk", Noise(kChunkBytes - 14), Method::Stored},
        {"noise over five chunks", Noise(5 * kChunkBytes + 1234), Method::Stored},
        {"text over many chunks", Text(3'000'000), Method::Zstd},
        {"zeros", std::vector<std::uint8_t>(200'000), Method::Zstd},
    };
    for (const Case& c : cases) {
        const Prepared prepared = Prepare("a.db", c.data);
        EXPECT_EQ(prepared.method, c.method) << c.label;
        const std::vector<std::uint8_t> sealed = Seal(prepared, Bytes("pw"), kCheap);
        // SealedSize must predict the real length from the plain stream alone, since LargestFile's
        // results are judged against the same formula further down.
        EXPECT_EQ(sealed.size(), SealedSize(prepared.plain.size())) << c.label;
        if (c.method == Method::Stored) {
            EXPECT_EQ(sealed.size(), SealedSize(kInnerHeaderBytes + 4 + c.data.size()));
        } else {
            // Compressed bodies have no fixed length, so only a bound is checked: 3,000,000 bytes
            // of text must seal to under 300,000.
            EXPECT_LT(sealed.size(), c.data.size() / 10) << c.label;
        }
        const Opened opened = Open(kStoredName, sealed, Bytes("pw"));
        ASSERT_TRUE(opened.sealed && !opened.refused) << c.label;
        EXPECT_EQ(opened.name, "a.db") << c.label;
        EXPECT_TRUE(opened.data == c.data) << c.label;
    }
}

TEST(Seal, FreshSaltAndNonceEveryTime) {
    const std::vector<std::uint8_t> data = Bytes("same file");
    const auto first = SealCheaply("x", data, "pw");
    const auto second = SealCheaply("x", data, "pw");
    // Equal lengths show that both seals hold the same plain stream layout, so the difference
    // checked next comes from the fresh salt and stream header.
    ASSERT_EQ(first.size(), second.size());
    EXPECT_NE(first, second);
    // Neither the name nor the bytes show through.
    const std::string text(first.begin(), first.end());
    EXPECT_EQ(text.find("same file"), std::string::npos);
    EXPECT_EQ(Open(kStoredName, second, Bytes("pw")).data, data);
}

TEST(Seal, StoresItsCostInTheHeader) {
    const auto sealed = Seal(Prepare("x", Bytes("y")), Bytes("pw"), Cost{2, 16});
    // Must stop the test on failure: the iterators below reach offset 17 and would run past the
    // end of a shorter result.
    ASSERT_GE(sealed.size(), kHeaderBytes);
    // Offset 8 is the version, 9 to 12 the passes and 13 to 16 the memory in KiB, both numbers
    // with the highest byte first. The cost {2, 16} therefore reads 0 0 0 2, 0 0 0 16.
    EXPECT_THAT(std::vector(sealed.begin() + 8, sealed.begin() + 17),
                ::testing::ElementsAre(kVersion, 0, 0, 0, 2, 0, 0, 0, 16));
    EXPECT_FALSE(Open(kStoredName, sealed, Bytes("pw")).refused);
}

// Opening a changed seal: each case is refused, and the refusal carries no data.
void ExpectRefused(const std::vector<std::uint8_t>& sealed, std::string_view password,
                   const std::string& label, Refusal why = Refusal::DoesNotOpen) {
    // A refused seal still counts as sealed; that is what separates it from bytes that were never
    // a seal. The default reason, DoesNotOpen, is shared by a wrong password and by damage, so
    // callers pass another one only where the refusal is expected to be more specific.
    const Opened opened = Open(kStoredName, sealed, Bytes(password));
    EXPECT_TRUE(opened.sealed) << label;
    EXPECT_TRUE(opened.refused) << label;
    EXPECT_EQ(opened.refusal, why) << label;
    EXPECT_TRUE(opened.data.empty() && opened.name.empty()) << label;
}

// Three chunks: the last one partly filled.
std::vector<std::uint8_t> ThreeChunkSeal() {
    // Noise is stored uncompressed, which fixes where the chunks lie. With 11 inner header bytes
    // and the 10 of "secret.pdf", the last chunk holds 500 + 21 = 521 plain bytes.
    return SealCheaply("secret.pdf", Noise(2 * kChunkBytes + 500), "pw");
}

TEST(SealTamper, FlippedBitAnywhereIsRefused) {
    const std::vector<std::uint8_t> sealed = ThreeChunkSeal();
    // The distance between chunk starts in the sealed bytes: a full plain chunk plus its overhead.
    // The offsets below hold only while every chunk but the last is full.
    const std::size_t chunk = kChunkBytes + kChunkOverhead;
    const std::size_t positions[] = {
        20,                             // salt
        kHeaderBytes - 1,               // stream header
        kHeaderBytes,                   // first chunk's tag
        kHeaderBytes + 100,             // first chunk's text
        kHeaderBytes + chunk - 1,       // first chunk's authenticator
        kHeaderBytes + chunk + 40'000,  // middle chunk
        kHeaderBytes + 2 * chunk + 3,   // last chunk
        sealed.size() - 1,              // last byte
    };
    for (const std::size_t at : positions) {
        for (const int bit : {0, 7}) {
            // A fresh copy for each flip, so that exactly one bit differs from a valid seal and an
            // earlier flip cannot be the cause of the refusal.
            std::vector<std::uint8_t> changed = sealed;
            changed[at] ^= static_cast<std::uint8_t>(1 << bit);
            ExpectRefused(changed, "pw",
                          "byte " + std::to_string(at) + " bit " + std::to_string(bit));
        }
    }
}

TEST(SealTamper, TruncatedIsRefused) {
    const std::vector<std::uint8_t> sealed = ThreeChunkSeal();
    const std::size_t chunk = kChunkBytes + kChunkOverhead;
    // Even the shortest length keeps the whole magic, so each cut still counts as a seal and must
    // be refused, not handed back as an ordinary file. The 18 is 17 bytes of overhead plus one
    // byte of text.
    const std::size_t lengths[] = {
        kMagicBytes,                    // the magic only
        kMagicBytes + 1,                // and the version
        kHeaderBytes,                   // the header only
        kHeaderBytes + kChunkOverhead,  // an empty first chunk
        kHeaderBytes + chunk,           // cut at a chunk boundary
        kHeaderBytes + 2 * chunk,       // cut at the last chunk boundary
        kHeaderBytes + 2 * chunk + 18,  // one plain byte of the last chunk left
        sealed.size() - 1,
    };
    for (const std::size_t length : lengths) {
        ExpectRefused(
            std::vector(sealed.begin(), sealed.begin() + static_cast<std::ptrdiff_t>(length)), "pw",
            "length " + std::to_string(length));
    }
}

TEST(SealTamper, CutAtAChunkBoundaryIsRefusedEvenWhenTheRestLooksWhole) {
    // A plain stream whose first chunk holds a whole stored file on its own: only the missing
    // final tag tells that the seal was cut there.
    Prepared prepared = Prepare("a", Noise(kChunkBytes - kInnerHeaderBytes - 1));
    // 11 inner header bytes, a one-letter name and the noise must fill the first chunk exactly. If
    // Prepare's layout changed, the cut below would no longer leave a complete file and the test
    // would prove nothing.
    ASSERT_EQ(prepared.plain.size(), kChunkBytes);
    // The 100 extra zeros force a second chunk, so the first one is sealed as not final. The cut
    // then removes that second chunk whole, leaving nothing damaged in what remains.
    prepared.plain.resize(kChunkBytes + 100);
    const std::vector<std::uint8_t> sealed = Seal(prepared, Bytes("pw"), kCheap);
    const std::size_t firstChunk = kHeaderBytes + kChunkBytes + kChunkOverhead;
    ExpectRefused(
        std::vector(sealed.begin(), sealed.begin() + static_cast<std::ptrdiff_t>(firstChunk)), "pw",
        "cut after the first chunk");
}

TEST(SealTamper, ExtendedOrReorderedIsRefused) {
    const std::vector<std::uint8_t> sealed = ThreeChunkSeal();
    std::vector<std::uint8_t> longer = sealed;
    longer.push_back(0);
    ExpectRefused(longer, "pw", "one byte appended");

    const std::size_t chunk = kChunkBytes + kChunkOverhead;
    std::vector<std::uint8_t> swapped = sealed;
    // Both chunks are full and so equally long; the swap keeps the total length and leaves the
    // final chunk in place. Each chunk is intact by itself, so only its binding to its position in
    // the stream can reveal the change.
    std::swap_ranges(swapped.begin() + kHeaderBytes, swapped.begin() + kHeaderBytes + chunk,
                     swapped.begin() + kHeaderBytes + chunk);
    ExpectRefused(swapped, "pw", "first two chunks swapped");

    std::vector<std::uint8_t> repeated = sealed;
    // Copies from sealed and not from repeated, because inserting a vector's own range into itself
    // is undefined.
    repeated.insert(repeated.begin() + kHeaderBytes + chunk, sealed.begin() + kHeaderBytes,
                    sealed.begin() + kHeaderBytes + chunk);
    ExpectRefused(repeated, "pw", "first chunk repeated");
}

TEST(SealTamper, WrongPasswordIsRefused) {
    const std::vector<std::uint8_t> sealed = SealCheaply("a", Bytes("content"), "Passwort");
    // Case, a trailing space, a missing letter and an empty password each have to fail, which
    // shows that the password is used byte for byte with no trimming or folding.
    for (const std::string_view wrong : {"passwort", "Passwort ", "Passwor", ""}) {
        ExpectRefused(sealed, wrong, std::string(wrong));
    }
    // Every vector too, with a password one letter off.
    for (const Vector& v : Vectors()) ExpectRefused(Bytes(v.sealed), v.password + "x", v.label);
}

TEST(SealTamper, ChangedHeaderIsRefused) {
    // A fixed salt and stream header, so that every changed byte really changes.
    const std::vector<std::uint8_t> sealed = detail::SealWith(
        Prepare("a", Bytes("content")), Bytes("pw"), kCheap, Salt(), StreamHeader());
    struct Case {
        const char* label;
        std::size_t at;
        std::uint8_t value;
        Refusal why;
    };
    // A cost changed within the accepted range, such as 2 passes, derives another key and fails to
    // authenticate. One outside it is refused as DoesNotOpen too, not as TooCostly: a 1 at offset
    // 9 means 16,777,217 passes, and at offset 13 it means 16,777,224 KiB. Only a version above
    // kVersion gets its own reason, since such a seal may be whole.
    const Case cases[] = {
        {"version 0", 8, 0, Refusal::DoesNotOpen},
        {"a newer version", 8, kVersion + 1, Refusal::NewerVersion},
        {"passes 2 instead of 1", 12, 2, Refusal::DoesNotOpen},
        {"passes 0", 12, 0, Refusal::DoesNotOpen},
        {"passes past the largest", 9, 1, Refusal::DoesNotOpen},
        {"memory 16 KiB instead of 8", 16, 16, Refusal::DoesNotOpen},
        {"memory below Argon2id's least", 16, 4, Refusal::DoesNotOpen},
        {"memory past the largest", 13, 1, Refusal::DoesNotOpen},
        {"salt", 17, 0xFF, Refusal::DoesNotOpen},
        {"stream header", 40, 0xFF, Refusal::DoesNotOpen},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> changed = sealed;
        // A case that writes the value already there would leave a valid seal, which opens;
        // stopping here points at the table instead of at Open.
        ASSERT_NE(changed[c.at], c.value) << c.label;
        changed[c.at] = c.value;
        ExpectRefused(changed, "pw", c.label, c.why);
    }
}

// What a restore allows: the key's cost (checked before anything is derived) and the real
// file's size (checked once authenticated, before anything is unpacked).
TEST(SealLimits, CostPastTheCeilingIsRefusedBeforeTheKeyIsDerived) {
    const std::vector<std::uint8_t> sealed =
        Seal(Prepare("a.txt", Bytes("content")), Bytes("pw"), Cost{2, 16});
    // The ceiling is inclusive: a seal costing exactly what is allowed opens.
    const Opened within = Open(kStoredName, sealed, Bytes("pw"), {Cost{2, 16}, kLargestFile});
    ASSERT_FALSE(within.refused);
    EXPECT_EQ(within.data, Bytes("content"));
    // The ceilings fall short in passes, in memory and in both. Passes and memory are each held to
    // their own limit, so spare room in one does not make up for the other.
    for (const Cost ceiling : {Cost{1, 16}, Cost{2, 8}, Cost{1, 8}}) {
        const Opened refused = Open(kStoredName, sealed, Bytes("pw"), {ceiling, kLargestFile});
        EXPECT_TRUE(refused.refused);
        EXPECT_EQ(refused.refusal, Refusal::TooCostly);
        EXPECT_EQ(refused.demanded, (Cost{2, 16}));
        EXPECT_TRUE(refused.data.empty());
    }
    // The most a seal may name, 4 GiB and 32 passes, would run for many minutes if derived;
    // the default ceiling refuses it at once.
    std::vector<std::uint8_t> costly = sealed;
    // Written over offsets 9 to 16: 32 passes, then 0x00400000 = 4,194,304 KiB, which is 4 GiB.
    // The change also breaks authentication, so getting TooCostly instead of DoesNotOpen shows
    // that the cost is checked first.
    const std::uint8_t most[8] = {0, 0, 0, 32, 0, 0x40, 0, 0};
    std::copy(std::begin(most), std::end(most), costly.begin() + 9);
    EXPECT_EQ(DemandedCost(costly), kLargestCost);
    const Opened refused = Open(kStoredName, costly, Bytes("pw"));
    EXPECT_EQ(refused.refusal, Refusal::TooCostly);
    EXPECT_EQ(refused.demanded, kLargestCost);
    EXPECT_TRUE(CostWithin(kDefaultCost, kRestoreCeiling));
    EXPECT_FALSE(CostWithin(kLargestCost, kRestoreCeiling));
    // Sixteen zero bytes carry no magic and end one byte before the cost fields do, so there is no
    // cost to report; the result is empty and not a cost of zero.
    EXPECT_FALSE(DemandedCost(std::vector<std::uint8_t>(16, 0)).has_value());
}

TEST(SealLimits, AFileLargerThanTheRoomIsRefusedBeforeItIsUnpacked) {
    const std::vector<std::uint8_t> zeros(1 << 20, 0);  // a few hundred bytes compressed
    const Prepared prepared = Prepare("zeros.bin", zeros);
    ASSERT_EQ(prepared.method, Method::Zstd);
    const std::vector<std::uint8_t> sealed = Seal(prepared, Bytes("pw"), kCheap);
    ASSERT_LT(sealed.size(), 1000u);
    // A limit equal to the file's size is enough; one byte less, below, refuses. The refusal
    // reports the size from the authenticated inner header, so a caller can say how much room is
    // needed, but it withholds the name and data.
    const Opened fits = Open(kStoredName, sealed, Bytes("pw"), {kRestoreCeiling, 1 << 20});
    ASSERT_FALSE(fits.refused);
    EXPECT_EQ(fits.data, zeros);
    const Opened refused = Open(kStoredName, sealed, Bytes("pw"), {kRestoreCeiling, (1 << 20) - 1});
    EXPECT_TRUE(refused.refused);
    EXPECT_EQ(refused.refusal, Refusal::TooLarge);
    EXPECT_EQ(refused.size, 1u << 20);
    EXPECT_TRUE(refused.data.empty() && refused.name.empty());
}

// A small, well-authenticated seal whose compressed body would give far more than the size it
// states: refused, and unpacked no further than one byte past that size.
TEST(SealLimits, ABodyThatGrowsPastItsStatedSizeIsRefused) {
    Prepared prepared = Prepare("zeros.bin", std::vector<std::uint8_t>(64 << 20, 0));
    ASSERT_EQ(prepared.method, Method::Zstd);
    // One stated size is far too small, the other a single byte short of the real 64 MiB, so both
    // a gross and a barely visible mismatch have to be caught.
    for (const std::uint64_t stated : {std::uint64_t{1000}, std::uint64_t{(64 << 20) - 1}}) {
        SCOPED_TRACE(stated);
        for (int i = 0; i < 8; ++i) {
            // Overwrites the size field, plain bytes 1 to 8, highest byte first. For 1000 = 0x3E8,
            // byte 7 becomes 0x03, byte 8 becomes 0xE8 and the others 0. Sealing comes after this
            // step, so the seal authenticates and only the unpacking can notice.
            prepared.plain[1 + i] = static_cast<std::uint8_t>(stated >> (8 * (7 - i)));
        }
        const std::vector<std::uint8_t> sealed = Seal(prepared, Bytes("pw"), kCheap);
        EXPECT_LT(sealed.size(), 8000u);
        ExpectRefused(sealed, "pw", "grows past its size");
    }
}

TEST(SealRecognition, OnlyTheStoredNameWithTheMagicIsASeal) {
    const std::vector<std::uint8_t> sealed = SealCheaply("a", Bytes("content"), "pw");
    std::vector<std::uint8_t> noMagic = sealed;
    noMagic[1] = 'Q';
    std::vector<std::uint8_t> magicOnly(kMagic.begin(), kMagic.end());
    magicOnly.push_back(1);
    struct Case {
        const char* label;
        std::string name;
        std::vector<std::uint8_t> bytes;
        bool sealed;
    };
    // Recognition needs both the exact stored name and the full magic, and nothing beyond them:
    // the magic with a version byte already counts as a seal, although it cannot open.
    const Case cases[] = {
        {"a seal", std::string(kStoredName), sealed, true},
        {"a seal under another name", "pixelhort.seal.bak", sealed, false},
        {"changed magic", std::string(kStoredName), noMagic, false},
        {"shorter than the magic", std::string(kStoredName), {0x89, 'P'}, false},
        {"empty", std::string(kStoredName), {}, false},
        {"magic and version only", std::string(kStoredName), magicOnly, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LooksSealed(c.name, c.bytes), c.sealed) << c.label;
        // Open has to agree with LooksSealed on each case. For anything that is not a seal it
        // reports neither a refusal nor data, so the caller can go on treating the bytes as an
        // ordinary file.
        const Opened opened = Open(c.name, c.bytes, Bytes("pw"));
        EXPECT_EQ(opened.sealed, c.sealed) << c.label;
        // What looks like a seal opens or is refused; anything else is left to the caller.
        if (!c.sealed) {
            EXPECT_TRUE(!opened.refused && opened.data.empty()) << c.label;
        }
    }
}

TEST(SealSize, LargestFileIsTheLargestThatFits) {
    const std::size_t chunk = kChunkBytes + kChunkOverhead;
    for (const std::size_t name : {std::size_t{0}, std::size_t{14}, std::size_t{255}}) {
        // With an empty name this is 57 + 17 + 11 = 85 bytes. That much room gives a largest file
        // of 0, and one byte less gives -1, which tells "not even an empty file fits" apart from
        // "only an empty one does".
        const std::int64_t least =
            static_cast<std::int64_t>(SealedSize(kInnerHeaderBytes + name));  // an empty file
        EXPECT_EQ(LargestFile(least, name), 0);
        EXPECT_EQ(LargestFile(least - 1, name), -1);
        // The rooms sit around the start of a second chunk. Its overhead takes 17 bytes before any
        // text, so the room at + 17 holds no more than a full first chunk, while + 18 lets in one
        // more byte.
        for (const std::size_t room :
             {std::size_t(least) + 1, kHeaderBytes + chunk - 1, kHeaderBytes + chunk,
              kHeaderBytes + chunk + 17, kHeaderBytes + chunk + 18, kHeaderBytes + 7 * chunk + 99,
              std::size_t{1} << 30}) {
            const std::int64_t file = LargestFile(static_cast<std::int64_t>(room), name);
            const auto sealedSize = [&](std::int64_t size) {
                return SealedSize(kInnerHeaderBytes + name + static_cast<std::uint64_t>(size));
            };
            // Fitting at file and not at file + 1 makes the answer exact, because the sealed size
            // grows with the file.
            EXPECT_LE(sealedSize(file), room) << "room " << room << " name " << name;
            EXPECT_GT(sealedSize(file + 1), room) << "room " << room << " name " << name;
        }
    }
    // With 1 TiB of room the format's own limit decides, not the space.
    EXPECT_EQ(LargestFile(std::int64_t{1} << 40, 0), static_cast<std::int64_t>(kLargestFile));
}

TEST(SealCost, AcceptedRange) {
    struct Case {
        Cost cost;
        bool forOpening;
        bool forSealing;
    };
    // Opening accepts anything from one pass over 8 KiB up to kLargestCost, while the stricter
    // check for sealing also demands at least the default in both passes and memory. Seal itself
    // takes kCheap throughout these tests, so that stricter floor is for its callers to apply
    // through CostAccepted.
    const Case cases[] = {
        {kDefaultCost, true, true},
        {kCheap, true, false},
        {Cost{0, 8}, false, false},
        {Cost{1, 7}, false, false},
        {Cost{kDefaultCost.passes, kDefaultCost.memoryKiB - 1}, true, false},
        {Cost{kDefaultCost.passes - 1, kDefaultCost.memoryKiB}, true, false},
        {kLargestCost, true, true},
        {Cost{kLargestCost.passes + 1, kDefaultCost.memoryKiB}, false, false},
        {Cost{kDefaultCost.passes, kLargestCost.memoryKiB + 1}, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CostAccepted(c.cost, false), c.forOpening)
            << c.cost.passes << "/" << c.cost.memoryKiB;
        EXPECT_EQ(CostAccepted(c.cost, true), c.forSealing)
            << c.cost.passes << "/" << c.cost.memoryKiB;
    }
    // Holds the default to at least 64 MiB, that is 65,536 KiB. The product is formed in 64 bits
    // so that a large KiB count cannot wrap.
    EXPECT_GE(std::uint64_t{kDefaultCost.memoryKiB} * 1024, std::uint64_t{64} << 20);
    EXPECT_THROW(Seal(Prepare("x", {}), Bytes("pw"), Cost{0, 8}), std::invalid_argument);
}

TEST(SealPrepare, RefusesWhatTheFormatCannotHold) {
    // The name's length is kept in two bytes, so 65,535 bytes fit and 65,536 do not. The limit
    // counts bytes, not characters.
    EXPECT_THROW(Prepare(std::string(0x10000, 'n'), {}), std::length_error);
    EXPECT_NO_THROW(Prepare(std::string(0xFFFF, 'n'), {}));
    // 0xE9 opens a three-byte UTF-8 sequence, and the "." after it cannot continue one.
    EXPECT_THROW(Prepare("caf\xe9.txt", {}), std::invalid_argument);  // Windows-1252, not UTF-8
}

// A seal that authenticates but whose plain stream holds no well-formed file: each is refused
// as damage, never written as far as it goes.
TEST(SealTamper, IllFormedPlainStreamIsRefused) {
    std::string text;
    for (int i = 0; i < 40; ++i) text += "compressible ";
    // 40 times 13 bytes gives 520, which compresses; "xyz" is too short to gain from it and is
    // stored. The cases below need one stream of each kind, hence the two checks on the method.
    const Prepared packed = Prepare("ab", Bytes(text));
    const Prepared stored = Prepare("ab", Bytes("xyz"));
    ASSERT_EQ(packed.method, Method::Zstd);
    ASSERT_EQ(stored.method, Method::Stored);
    constexpr std::size_t kNameAt = kInnerHeaderBytes;
    constexpr std::size_t kSizeLastByte = 8;  // the size's lowest byte
    struct Case {
        const char* label;
        const Prepared& from;
        std::function<void(std::vector<std::uint8_t>&)> change;
    };
    // Each change breaks one rule. The size 520 is 0x208, so stepping its lowest byte gives 521 or
    // 519 without a carry. Setting byte 4 to 1 adds 2^32 to the size. Setting the name length's
    // low byte to 0x40 claims 64 bytes where only 5 follow, and 0xFF occurs nowhere in UTF-8.
    const Case cases[] = {
        {"a byte after the compressed stream", packed,
         [](std::vector<std::uint8_t>& p) { p.push_back(0); }},
        {"a second frame after the compressed stream", packed,
         [](std::vector<std::uint8_t>& p) {
             // The compressed frame begins after the inner header and the two bytes of "ab". It is
             // copied out first because a vector may not be given its own range to insert.
             const std::vector<std::uint8_t> frame(p.begin() + kNameAt + 2, p.end());
             p.insert(p.end(), frame.begin(), frame.end());
         }},
        {"the compressed stream cut short", packed,
         [](std::vector<std::uint8_t>& p) { p.pop_back(); }},
        {"a size one byte larger than the frame gives", packed,
         [](std::vector<std::uint8_t>& p) { ++p[kSizeLastByte]; }},
        {"a size one byte smaller than the frame gives", packed,
         [](std::vector<std::uint8_t>& p) { --p[kSizeLastByte]; }},
        {"a byte after the stored body", stored,
         [](std::vector<std::uint8_t>& p) { p.push_back(0); }},
        {"the stored body one byte short", stored,
         [](std::vector<std::uint8_t>& p) { p.pop_back(); }},
        {"an unknown method", stored, [](std::vector<std::uint8_t>& p) { p[0] = 2; }},
        {"a size past the largest file", stored, [](std::vector<std::uint8_t>& p) { p[4] = 1; }},
        {"a name longer than the stream", stored,
         [](std::vector<std::uint8_t>& p) { p[kNameAt - 1] = 0x40; }},
        {"a name that is not UTF-8", stored,
         [](std::vector<std::uint8_t>& p) { p[kNameAt] = 0xFF; }},
    };
    for (const Case& c : cases) {
        // Works on a copy, since several cases share packed or stored and both must still open
        // unchanged at the end.
        Prepared changed = c.from;
        c.change(changed.plain);
        ExpectRefused(Seal(changed, Bytes("pw"), kCheap), "pw", c.label);
    }
    // Unchanged, both open.
    EXPECT_EQ(Open(kStoredName, Seal(packed, Bytes("pw"), kCheap), Bytes("pw")).data, Bytes(text));
    EXPECT_EQ(Open(kStoredName, Seal(stored, Bytes("pw"), kCheap), Bytes("pw")).data, Bytes("xyz"));
}

TEST(SealWipe, ZeroesTheBytes) {
    // Compared with six zeros, so Wipe must overwrite in place and keep the length; merely
    // emptying the container would fail.
    std::vector<std::uint8_t> secret = Bytes("geheim");
    Wipe(secret);
    EXPECT_EQ(secret, std::vector<std::uint8_t>(6, 0));
    std::string text = "geheim";
    Wipe(text);
    EXPECT_EQ(text, std::string(6, '\0'));
}

}  // namespace
}  // namespace pixelhort::seal
