/* The part of libsodium's interface that the seal and stealth use, for the browser page. The
 * calls are answered by the browser build of libsodium (libsodium.js, from the npm registry)
 * that runs beside the page's module in its worker: bytes are copied into its memory, the
 * library's own function runs there, and the result is copied back. Names, types and constants
 * are libsodium's, so the seal's and stealth's code compiles unchanged. */
#ifndef PIXELHORT_WEB_SODIUM_H
#define PIXELHORT_WEB_SODIUM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define crypto_pwhash_ALG_ARGON2ID13 2
#define crypto_pwhash_argon2id_SALTBYTES 16U
#define crypto_pwhash_argon2id_OPSLIMIT_MIN 1ULL
#define crypto_pwhash_argon2id_MEMLIMIT_MIN 8192U
#define crypto_secretstream_xchacha20poly1305_KEYBYTES 32U
#define crypto_secretstream_xchacha20poly1305_HEADERBYTES 24U
#define crypto_secretstream_xchacha20poly1305_ABYTES 17U
#define crypto_secretstream_xchacha20poly1305_TAG_MESSAGE 0x00
#define crypto_secretstream_xchacha20poly1305_TAG_FINAL 0x03
#define crypto_generichash_BYTES 32U
#define crypto_generichash_BYTES_MIN 16U
#define crypto_generichash_BYTES_MAX 64U
#define crypto_generichash_KEYBYTES 32U
#define crypto_kdf_CONTEXTBYTES 8U
#define crypto_kdf_KEYBYTES 32U
#define crypto_aead_xchacha20poly1305_ietf_NPUBBYTES 24U
#define crypto_aead_xchacha20poly1305_ietf_ABYTES 16U
#define crypto_stream_chacha20_NONCEBYTES 8U
#define crypto_stream_chacha20_ietf_NONCEBYTES 12U
#define crypto_stream_xchacha20_NONCEBYTES 24U

/* The library's stream state, kept in this module's memory between calls: key, nonce and
 * padding, as libsodium lays it out. */
typedef struct crypto_secretstream_xchacha20poly1305_state {
    unsigned char k[32];
    unsigned char nonce[12];
    unsigned char _pad[8];
} crypto_secretstream_xchacha20poly1305_state;

/* BLAKE2b's state between calls, as libsodium sizes it. */
typedef struct crypto_generichash_blake2b_state {
    unsigned char opaque[384];
} crypto_generichash_blake2b_state;
typedef crypto_generichash_blake2b_state crypto_generichash_state;

/* 0 once the browser's libsodium has started, -1 when it has not. */
int sodium_init(void);

void *sodium_malloc(size_t size);
void sodium_free(void *pointer);
void sodium_memzero(void *pointer, size_t size);

/* From the browser's cryptographic random source. */
void randombytes_buf(void *buffer, size_t size);

int crypto_pwhash(unsigned char *out, unsigned long long outlen, const char *passwd,
                  unsigned long long passwdlen, const unsigned char *salt,
                  unsigned long long opslimit, size_t memlimit, int alg);

int crypto_generichash(unsigned char *out, size_t outlen, const unsigned char *in,
                       unsigned long long inlen, const unsigned char *key, size_t keylen);

int crypto_generichash_init(crypto_generichash_state *state, const unsigned char *key,
                            size_t keylen, size_t outlen);
int crypto_generichash_update(crypto_generichash_state *state, const unsigned char *in,
                              unsigned long long inlen);
int crypto_generichash_final(crypto_generichash_state *state, unsigned char *out, size_t outlen);

int crypto_secretstream_xchacha20poly1305_init_pull(
    crypto_secretstream_xchacha20poly1305_state *state, const unsigned char *header,
    const unsigned char *key);

int crypto_secretstream_xchacha20poly1305_push(crypto_secretstream_xchacha20poly1305_state *state,
                                               unsigned char *c, unsigned long long *clen_p,
                                               const unsigned char *m, unsigned long long mlen,
                                               const unsigned char *ad, unsigned long long adlen,
                                               unsigned char tag);

int crypto_secretstream_xchacha20poly1305_pull(crypto_secretstream_xchacha20poly1305_state *state,
                                               unsigned char *m, unsigned long long *mlen_p,
                                               unsigned char *tag_p, const unsigned char *c,
                                               unsigned long long clen, const unsigned char *ad,
                                               unsigned long long adlen);

int crypto_kdf_derive_from_key(unsigned char *subkey, size_t subkey_len, uint64_t subkey_id,
                               const char ctx[crypto_kdf_CONTEXTBYTES],
                               const unsigned char key[crypto_kdf_KEYBYTES]);

int crypto_aead_xchacha20poly1305_ietf_encrypt(unsigned char *c, unsigned long long *clen_p,
                                               const unsigned char *m, unsigned long long mlen,
                                               const unsigned char *ad, unsigned long long adlen,
                                               const unsigned char *nsec, const unsigned char *npub,
                                               const unsigned char *k);

int crypto_aead_xchacha20poly1305_ietf_decrypt(unsigned char *m, unsigned long long *mlen_p,
                                               unsigned char *nsec, const unsigned char *c,
                                               unsigned long long clen, const unsigned char *ad,
                                               unsigned long long adlen,
                                               const unsigned char *npub, const unsigned char *k);

int crypto_stream_chacha20(unsigned char *c, unsigned long long clen, const unsigned char *n,
                           const unsigned char *k);

int crypto_stream_chacha20_ietf(unsigned char *c, unsigned long long clen,
                                const unsigned char *n, const unsigned char *k);

int crypto_stream_xchacha20_xor(unsigned char *c, const unsigned char *m, unsigned long long mlen,
                                const unsigned char *n, const unsigned char *k);

#ifdef __cplusplus
}
#endif

#endif
