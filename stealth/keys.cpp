#include "stealth/keys.h"

#include <sodium.h>

#include <stdexcept>
#include <string_view>
#include <vector>

namespace pixelhort::stealth {
namespace {

constexpr char kContext[crypto_kdf_CONTEXTBYTES + 1] = "PXKEYS02";
constexpr std::string_view kSaltLabel = "pixelhort keys 2";
static_assert(sizeof(Key) == crypto_kdf_KEYBYTES);
static_assert(kNonceBytes == crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
static_assert(kHeaderBytes == kNonceBytes + 5 + crypto_aead_xchacha20poly1305_ietf_ABYTES);

void Init() {
    if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
}

void PutBe(std::uint8_t* at, std::uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i, value >>= 8) at[i] = static_cast<std::uint8_t>(value);
}

}  // namespace

Keys::~Keys() {
    sodium_memzero(order.data(), order.size());
    sodium_memzero(header.data(), header.size());
    sodium_memzero(body.data(), body.size());
    sodium_memzero(direction.data(), direction.size());
    sodium_memzero(mask.data(), mask.size());
}

std::array<std::uint8_t, kPictureSaltBytes> PictureSalt(std::uint64_t width, std::uint64_t height,
                                                        std::uint64_t elements,
                                                        std::span<const std::uint8_t> anchors) {
    Init();
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, kPictureSaltBytes);
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(kSaltLabel.data()),
                              kSaltLabel.size());
    std::array<std::uint8_t, 24> sizes{};
    PutBe(&sizes[0], width, 8);
    PutBe(&sizes[8], height, 8);
    PutBe(&sizes[16], elements, 8);
    crypto_generichash_update(&state, sizes.data(), sizes.size());
    crypto_generichash_update(&state, anchors.data(), anchors.size());
    std::array<std::uint8_t, kPictureSaltBytes> salt{};
    crypto_generichash_final(&state, salt.data(), salt.size());
    return salt;
}

Keys DeriveKeys(std::span<const std::uint8_t> password,
                std::span<const std::uint8_t, kPictureSaltBytes> salt, seal::Cost cost) {
    static_assert(kPictureSaltBytes == seal::kSaltBytes);
    Init();
    Key master{};
    seal::detail::Argon2id(master, password, cost, salt.data());
    Keys keys;
    crypto_kdf_derive_from_key(keys.order.data(), keys.order.size(), 1, kContext, master.data());
    crypto_kdf_derive_from_key(keys.header.data(), keys.header.size(), 2, kContext, master.data());
    crypto_kdf_derive_from_key(keys.body.data(), keys.body.size(), 3, kContext, master.data());
    crypto_kdf_derive_from_key(keys.direction.data(), keys.direction.size(), 4, kContext,
                               master.data());
    crypto_kdf_derive_from_key(keys.mask.data(), keys.mask.size(), 5, kContext, master.data());
    sodium_memzero(master.data(), master.size());
    return keys;
}

std::array<std::uint8_t, kHeaderBytes> SealHeader(
    const Keys& keys, std::uint32_t bodyBytes, std::span<const std::uint8_t, kNonceBytes> nonce) {
    return detail::HeaderOfVersion(keys, kLayoutVersion, bodyBytes, nonce);
}

std::array<std::uint8_t, kHeaderBytes> detail::HeaderOfVersion(
    const Keys& keys, std::uint8_t version, std::uint32_t bodyBytes,
    std::span<const std::uint8_t, kNonceBytes> nonce) {
    std::array<std::uint8_t, kHeaderBytes> header{};
    std::copy(nonce.begin(), nonce.end(), header.begin());
    std::array<std::uint8_t, 5> plain{version};
    PutBe(&plain[1], bodyBytes, 4);
    unsigned long long written = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(&header[kNonceBytes], &written, plain.data(),
                                               plain.size(), nullptr, 0, nullptr, nonce.data(),
                                               keys.header.data());
    return header;
}

std::optional<std::uint32_t> OpenHeader(const Keys& keys,
                                        std::span<const std::uint8_t, kHeaderBytes> header) {
    std::array<std::uint8_t, 5> plain{};
    unsigned long long read = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(
            plain.data(), &read, nullptr, &header[kNonceBytes], kHeaderBytes - kNonceBytes, nullptr,
            0, header.data(), keys.header.data()) != 0 ||
        plain[0] != kLayoutVersion) {
        return std::nullopt;
    }
    std::uint32_t bytes = 0;
    for (int i = 1; i < 5; ++i) bytes = bytes << 8 | plain[static_cast<std::size_t>(i)];
    return bytes;
}

void CryptBody(const Keys& keys, std::span<const std::uint8_t, kHeaderBytes> header,
               std::span<std::uint8_t> body) {
    crypto_stream_xchacha20_xor(body.data(), body.data(), body.size(), header.data(),
                                keys.body.data());
}

std::vector<std::uint8_t> DirectionBits(const Keys& keys, std::size_t count) {
    std::vector<std::uint8_t> stream((count + 7) / 8);
    const std::array<std::uint8_t, crypto_stream_chacha20_NONCEBYTES> nonce{};
    crypto_stream_chacha20(stream.data(), stream.size(), nonce.data(), keys.direction.data());
    return stream;
}

std::array<std::uint8_t, kNonceBytes> RandomNonce() {
    Init();
    std::array<std::uint8_t, kNonceBytes> nonce{};
    randombytes_buf(nonce.data(), nonce.size());
    return nonce;
}

}  // namespace pixelhort::stealth
