// libsodium's calls for the seal and stealth, answered by libsodium.js in the page's worker
// (worker.js holds the JavaScript side: it copies the bytes into that library's memory and back).
// Sizes cross as 32-bit numbers: the module's memory stays below 4 GiB.
#include "sodium.h"

#include <emscripten/emscripten.h>

#include <sys/random.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// The EM_JS functions from here on are the only way out of this module: each hands its arguments
// to a function on the JavaScript Module object and passes back that function's result. Pointers
// arrive there as plain numbers, offsets into this module's memory. The libsodium functions
// further down check and narrow the lengths, call one of these, and work out the output lengths
// themselves, since only a status comes back.
EM_JS(int, ph_sodium_ready, (), { return Module.sodiumReady() ? 1 : 0; });
EM_JS(void, ph_random, (unsigned char* buffer, std::uint32_t size),
      { Module.sodiumRandom(buffer, size); });
EM_JS(int, ph_pwhash,
      (unsigned char* out, std::uint32_t outlen, const char* passwd, std::uint32_t passwdlen,
       const unsigned char* salt, std::uint32_t opslimit, std::uint32_t memlimit, int alg),
      { return Module.sodiumPwhash(out, outlen, passwd, passwdlen, salt, opslimit, memlimit, alg); });
EM_JS(int, ph_generichash,
      (unsigned char* out, std::uint32_t outlen, const unsigned char* input, std::uint32_t inlen,
       const unsigned char* key, std::uint32_t keylen),
      { return Module.sodiumGenerichash(out, outlen, input, inlen, key, keylen); });
EM_JS(int, ph_generichash_init,
      (void* state, const unsigned char* key, std::uint32_t keylen, std::uint32_t outlen),
      { return Module.sodiumGenerichashInit(state, key, keylen, outlen); });
EM_JS(int, ph_generichash_update, (void* state, const unsigned char* input, std::uint32_t inlen),
      { return Module.sodiumGenerichashUpdate(state, input, inlen); });
EM_JS(int, ph_generichash_final, (void* state, unsigned char* out, std::uint32_t outlen),
      { return Module.sodiumGenerichashFinal(state, out, outlen); });
EM_JS(int, ph_stream_init_pull, (void* state, const unsigned char* header, const unsigned char* key),
      { return Module.sodiumStreamInitPull(state, header, key); });
EM_JS(int, ph_stream_push,
      (void* state, unsigned char* c, const unsigned char* m, std::uint32_t mlen,
       const unsigned char* ad, std::uint32_t adlen, int tag),
      { return Module.sodiumStreamPush(state, c, m, mlen, ad, adlen, tag); });
EM_JS(int, ph_stream_pull,
      (void* state, unsigned char* m, unsigned char* tag, const unsigned char* c,
       std::uint32_t clen, const unsigned char* ad, std::uint32_t adlen),
      { return Module.sodiumStreamPull(state, m, tag, c, clen, ad, adlen); });

// The 64-bit subkey id crosses as two halves because a JavaScript number holds whole numbers
// exactly only up to 2^53.
EM_JS(int, ph_kdf,
      (unsigned char* subkey, std::uint32_t length, std::uint32_t idLow, std::uint32_t idHigh,
       const char* context, const unsigned char* key),
      { return Module.sodiumKdf(subkey, length, idLow, idHigh, context, key); });
EM_JS(int, ph_aead_encrypt,
      (unsigned char* c, const unsigned char* m, std::uint32_t mlen, const unsigned char* ad,
       std::uint32_t adlen, const unsigned char* npub, const unsigned char* k),
      { return Module.sodiumAeadEncrypt(c, m, mlen, ad, adlen, npub, k); });
EM_JS(int, ph_aead_decrypt,
      (unsigned char* m, const unsigned char* c, std::uint32_t clen, const unsigned char* ad,
       std::uint32_t adlen, const unsigned char* npub, const unsigned char* k),
      { return Module.sodiumAeadDecrypt(m, c, clen, ad, adlen, npub, k); });
// The ChaCha20 (8-byte nonce), IETF ChaCha20 (12-byte nonce) or XChaCha20 (24-byte nonce)
// stream from 64-byte block `block` on, xored into `size` bytes in place.
EM_JS(int, ph_stream_xor,
      (unsigned char* bytes, std::uint32_t size, const unsigned char* nonce,
       std::uint32_t nonceSize, double block, const unsigned char* key),
      { return Module.sodiumStreamXor(bytes, size, nonce, nonceSize, block, key); });

// Held as unsigned long long so that lengths are compared at full width before they are cast down
// to 32 bits.
constexpr unsigned long long kMax32 = std::numeric_limits<std::uint32_t>::max();

// A size in front of each block from sodium_malloc, so that sodium_free can wipe it.
constexpr std::size_t kSizeBytes = 16;

// A long stream is xored a piece at a time: each piece crosses into the library's memory on
// its own, so that a picture's worth of stream never needs a copy there. A whole number of
// the cipher's 64-byte blocks.
constexpr std::size_t kStreamPiece = std::size_t{1} << 20;
// StreamXor turns a byte offset into a block number with at / 64, which is exact only if pieces
// start on a block boundary. Here a piece is 1048576 / 64 = 16384 blocks; another size with a
// remainder would repeat part of the key stream.
static_assert(kStreamPiece % 64 == 0);

// Xors the key stream into the buffer in place, restarting the cipher for each piece at the block
// where the last one stopped. For 2500000 bytes the pieces start at 0, 1048576 and 2097152, with
// blocks 0, 16384 and 32768, and the last is 402848 bytes long. The nonce's length tells the
// JavaScript side which ChaCha20 variant to run. A size of zero makes no call and returns 0.
int StreamXor(unsigned char* bytes, unsigned long long size, const unsigned char* nonce,
              std::uint32_t nonceSize, const unsigned char* key) {
    for (unsigned long long at = 0; at < size; at += kStreamPiece) {
        const auto piece = static_cast<std::uint32_t>(std::min<unsigned long long>(
            size - at, kStreamPiece));
        // The block number travels as a double, which holds whole numbers exactly up to 2^53.
        if (ph_stream_xor(bytes + at, piece, nonce, nonceSize, static_cast<double>(at / 64),
                          key) != 0) {
            // Pieces before the failing one are already xored, so after -1 the buffer is part
            // changed and can't simply be passed in again.
            return -1;
        }
    }
    return 0;
}

}  // namespace

extern "C" {

// Only asks whether the library is ready; it neither starts it nor waits. Repeated calls give 0 as
// well, where libsodium itself gives 1 once it is initialised.
int sodium_init(void) {
    return ph_sodium_ready() != 0 ? 0 : -1;
}

// Asks for 16 bytes more than the caller wants and returns the address just past them, so 32 bytes
// take a 48-byte block. The result must go back through sodium_free: plain free() would get an
// address malloc did not return. The contents are not cleared.
void* sodium_malloc(size_t size) {
    auto* block = static_cast<unsigned char*>(std::malloc(size + kSizeBytes));
    if (block == nullptr) return nullptr;
    std::memcpy(block, &size, sizeof size);
    return block + kSizeBytes;
}

// Steps back over the 16 bytes to find the stored size and the address malloc gave. Null has to
// return first, as there is nothing in front of it to read. A pointer from plain malloc must not
// come here, since other bytes would be taken for its size.
void sodium_free(void* pointer) {
    if (pointer == nullptr) return;
    unsigned char* block = static_cast<unsigned char*>(pointer) - kSizeBytes;
    std::size_t size = 0;
    std::memcpy(&size, block, sizeof size);
    // The wipe comes before the free: afterwards the memory belongs to the allocator again.
    sodium_memzero(pointer, size);
    std::free(block);
}

void sodium_memzero(void* pointer, size_t size) {
    // Volatile makes the compiler keep these writes. Otherwise it could drop them as dead, since
    // sodium_free releases the memory straight after.
    volatile unsigned char* bytes = static_cast<volatile unsigned char*>(pointer);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = 0;
}

void randombytes_buf(void* buffer, size_t size) {
    ph_random(static_cast<unsigned char*>(buffer), static_cast<std::uint32_t>(size));
}

// Not libsodium's, but the same source: the file code draws the random letters of a temporary
// name with getrandom(), which emscripten's C library declares and lacks. The page writes no
// files, yet the hiding layer's writing code is linked in with the rest.
ssize_t getrandom(void* buffer, size_t size, unsigned /*flags*/) {
    // Keeps the count within the 32 bits that randombytes_buf passes on, and the same count is
    // returned, so a caller learns how many bytes were really drawn. With a 32-bit size_t it
    // changes nothing.
    const std::size_t drawn = std::min<std::size_t>(size, kMax32);
    randombytes_buf(buffer, drawn);
    return static_cast<ssize_t>(drawn);
}

int crypto_pwhash(unsigned char* out, unsigned long long outlen, const char* passwd,
                  unsigned long long passwdlen, const unsigned char* salt,
                  unsigned long long opslimit, size_t memlimit, int alg) {
    // Refused before the casts, because a cut-off value would still look valid: an opslimit of
    // 2^32 + 1 would become 1 and give a different, far cheaper hash.
    if (outlen > kMax32 || passwdlen > kMax32 || opslimit > kMax32) return -1;
    return ph_pwhash(out, static_cast<std::uint32_t>(outlen), passwd,
                     static_cast<std::uint32_t>(passwdlen), salt,
                     static_cast<std::uint32_t>(opslimit), static_cast<std::uint32_t>(memlimit),
                     alg);
}

// Hashes the input in one call, so one beyond 32 bits is refused here; crypto_generichash_update
// splits long input instead.
int crypto_generichash(unsigned char* out, size_t outlen, const unsigned char* in,
                       unsigned long long inlen, const unsigned char* key, size_t keylen) {
    if (inlen > kMax32) return -1;
    return ph_generichash(out, static_cast<std::uint32_t>(outlen), in,
                          static_cast<std::uint32_t>(inlen), key,
                          static_cast<std::uint32_t>(keylen));
}

// Begins a hash whose state lives in the caller's struct and is passed by pointer to every later
// step. The order is init, any number of updates, then final. BLAKE2b mixes the output length in
// at the start, so final needs the same outlen as given here.
int crypto_generichash_init(crypto_generichash_state* state, const unsigned char* key,
                            size_t keylen, size_t outlen) {
    return ph_generichash_init(state, key, static_cast<std::uint32_t>(keylen),
                               static_cast<std::uint32_t>(outlen));
}

// Splitting does not alter the hash, which depends only on the bytes and their order. An input of
// 40000000 bytes goes as two pieces of 16777216 and one of 6445568. An empty input makes no call
// and succeeds.
int crypto_generichash_update(crypto_generichash_state* state, const unsigned char* in,
                              unsigned long long inlen) {
    // A long input goes in pieces: each crosses into the library's memory on its own.
    constexpr unsigned long long kPiece = 1 << 24;
    for (unsigned long long at = 0; at < inlen; at += kPiece) {
        const auto piece = static_cast<std::uint32_t>(inlen - at < kPiece ? inlen - at : kPiece);
        // On failure the state may already hold earlier pieces, so the same input can't be sent
        // again to it; start over from init.
        if (ph_generichash_update(state, in + at, piece) != 0) return -1;
    }
    return 0;
}

int crypto_generichash_final(crypto_generichash_state* state, unsigned char* out, size_t outlen) {
    return ph_generichash_final(state, out, static_cast<std::uint32_t>(outlen));
}

// Sets up the state for reading a stream from its 24-byte header and 32-byte key. Each pull then
// moves the state on, so messages have to be pulled in the order they were pushed.
int crypto_secretstream_xchacha20poly1305_init_pull(
    crypto_secretstream_xchacha20poly1305_state* state, const unsigned char* header,
    const unsigned char* key) {
    return ph_stream_init_pull(state, header, key);
}

// Encrypts one message of the stream and moves the state on. The output is 17 bytes longer than
// the message, and c needs room for that.
int crypto_secretstream_xchacha20poly1305_push(crypto_secretstream_xchacha20poly1305_state* state,
                                               unsigned char* c, unsigned long long* clen_p,
                                               const unsigned char* m, unsigned long long mlen,
                                               const unsigned char* ad, unsigned long long adlen,
                                               unsigned char tag) {
    // Taking the 17 bytes off the limit keeps the ciphertext's length within 32 bits too: the
    // longest message is 4294967278 bytes, giving 4294967295. This early return leaves clen_p
    // untouched, whereas a failed call below sets it to 0.
    if (mlen > kMax32 - crypto_secretstream_xchacha20poly1305_ABYTES || adlen > kMax32) {
        return -1;
    }
    const int result = ph_stream_push(state, c, m, static_cast<std::uint32_t>(mlen), ad,
                                      static_cast<std::uint32_t>(adlen), tag);
    if (clen_p != nullptr) {
        *clen_p = result == 0 ? mlen + crypto_secretstream_xchacha20poly1305_ABYTES : 0;
    }
    return result;
}

int crypto_secretstream_xchacha20poly1305_pull(crypto_secretstream_xchacha20poly1305_state* state,
                                               unsigned char* m, unsigned long long* mlen_p,
                                               unsigned char* tag_p, const unsigned char* c,
                                               unsigned long long clen, const unsigned char* ad,
                                               unsigned long long adlen) {
    // Anything under 17 bytes can't hold a message's overhead, and the subtraction below would
    // wrap round to a huge length. Exactly 17 bytes is an empty message.
    if (clen > kMax32 || adlen > kMax32 || clen < crypto_secretstream_xchacha20poly1305_ABYTES) {
        return -1;
    }
    // A local gives the JavaScript side a place to write even when the caller passes a null tag_p.
    // It starts as 0, which is also TAG_MESSAGE, so callers must check the result before they
    // trust the tag.
    unsigned char tag = 0;
    const int result = ph_stream_pull(state, m, &tag, c, static_cast<std::uint32_t>(clen), ad,
                                      static_cast<std::uint32_t>(adlen));
    if (mlen_p != nullptr) {
        *mlen_p = result == 0 ? clen - crypto_secretstream_xchacha20poly1305_ABYTES : 0;
    }
    if (tag_p != nullptr) *tag_p = tag;
    return result;
}

int crypto_kdf_derive_from_key(unsigned char* subkey, size_t subkey_len, uint64_t subkey_id,
                               const char ctx[crypto_kdf_CONTEXTBYTES],
                               const unsigned char key[crypto_kdf_KEYBYTES]) {
    // The cast keeps the low 32 bits and the shift brings down the high ones: id 0x100000002
    // crosses as 2 and 1.
    return ph_kdf(subkey, static_cast<std::uint32_t>(subkey_len),
                  static_cast<std::uint32_t>(subkey_id),
                  static_cast<std::uint32_t>(subkey_id >> 32), ctx, key);
}

int crypto_aead_xchacha20poly1305_ietf_encrypt(unsigned char* c, unsigned long long* clen_p,
                                               const unsigned char* m, unsigned long long mlen,
                                               const unsigned char* ad, unsigned long long adlen,
                                               const unsigned char* /*nsec*/,
                                               const unsigned char* npub, const unsigned char* k) {
    // As in the stream's push, room is left for the overhead, here 16 bytes. The unnamed nsec
    // parameter is part of libsodium's signature and is ignored.
    if (mlen > kMax32 - crypto_aead_xchacha20poly1305_ietf_ABYTES || adlen > kMax32) return -1;
    const int result = ph_aead_encrypt(c, m, static_cast<std::uint32_t>(mlen), ad,
                                       static_cast<std::uint32_t>(adlen), npub, k);
    if (clen_p != nullptr) {
        *clen_p = result == 0 ? mlen + crypto_aead_xchacha20poly1305_ietf_ABYTES : 0;
    }
    return result;
}

int crypto_aead_xchacha20poly1305_ietf_decrypt(unsigned char* m, unsigned long long* mlen_p,
                                               unsigned char* /*nsec*/, const unsigned char* c,
                                               unsigned long long clen, const unsigned char* ad,
                                               unsigned long long adlen,
                                               const unsigned char* npub, const unsigned char* k) {
    // The shortest ciphertext is the 16-byte tag alone, which opens to an empty message; 116 bytes
    // open to 100. The check keeps the subtraction below from wrapping.
    if (clen > kMax32 || adlen > kMax32 || clen < crypto_aead_xchacha20poly1305_ietf_ABYTES) {
        return -1;
    }
    const int result = ph_aead_decrypt(m, c, static_cast<std::uint32_t>(clen), ad,
                                       static_cast<std::uint32_t>(adlen), npub, k);
    if (mlen_p != nullptr) {
        *mlen_p = result == 0 ? clen - crypto_aead_xchacha20poly1305_ietf_ABYTES : 0;
    }
    return result;
}

int crypto_stream_chacha20(unsigned char* c, unsigned long long clen, const unsigned char* n,
                           const unsigned char* k) {
    // If size_t is 32 bits, the cast below would clear fewer bytes than StreamXor goes on to walk
    // through.
    if (clen > SIZE_MAX) return -1;
    // The caller wants the bare key stream, and xoring it into zeros leaves exactly that.
    std::memset(c, 0, static_cast<std::size_t>(clen));
    return StreamXor(c, clen, n, crypto_stream_chacha20_NONCEBYTES, k);
}

int crypto_stream_chacha20_ietf(unsigned char* c, unsigned long long clen, const unsigned char* n,
                                const unsigned char* k) {
    // The IETF variant counts its blocks in 32 bits: 256 GiB, far beyond the module's memory.
    if (clen > SIZE_MAX) return -1;
    std::memset(c, 0, static_cast<std::size_t>(clen));
    return StreamXor(c, clen, n, crypto_stream_chacha20_ietf_NONCEBYTES, k);
}

// Xor undoes itself, so the same call with the same nonce and key both encrypts and decrypts.
// Nothing here detects altered data.
int crypto_stream_xchacha20_xor(unsigned char* c, const unsigned char* m, unsigned long long mlen,
                                const unsigned char* n, const unsigned char* k) {
    if (mlen > SIZE_MAX) return -1;
    // StreamXor works in place, so the input is first moved to the output. memmove copes with
    // overlapping buffers, and when both are the same there is nothing to move.
    if (c != m) std::memmove(c, m, static_cast<std::size_t>(mlen));
    return StreamXor(c, mlen, n, crypto_stream_xchacha20_NONCEBYTES, k);
}

}  // extern "C"
