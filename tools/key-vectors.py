#!/usr/bin/env python3
"""Writes the known-answer vectors of the one key derivation every keyed way of a picture
shares (tests/hiding/keys_test.cpp): the picture's salt, the master key, the five subkeys and a
sealed file's mask password, from the layout's description in docs/keys.md alone, calling
libsodium through ctypes: a second writer of the derivation, apart from the C++ one. For the
stealth layout's test picture (docs/stealth-layout.md, tests/stealth/known_answer_test.cpp) also
the header of version 3 and the first positions of the keyed orders of its streams 0 to 2.

Usage: tools/key-vectors.py    (prints the vectors)
"""
import ctypes
import struct

sodium = ctypes.CDLL("libsodium.so.23")
assert sodium.sodium_init() >= 0

LABEL = b"pixelhort keys 2"
CONTEXT = b"PXKEYS02"
PASSES = 3
MEMORY = 128 * 1024 * 1024
ARGON2ID13 = 2
ANCHORS = 256
ROW_STEP = 64
CANDIDATES = 4096
SUBKEYS = ("order", "header", "body", "direction", "mask")


def blake2b(message, size, key=b""):
    out = ctypes.create_string_buffer(size)
    assert sodium.crypto_generichash(out, ctypes.c_size_t(size), message,
                                     ctypes.c_ulonglong(len(message)), key or None,
                                     ctypes.c_size_t(len(key))) == 0
    return out.raw


def argon2id(password, salt):
    out = ctypes.create_string_buffer(32)
    assert sodium.crypto_pwhash(out, ctypes.c_ulonglong(32), password,
                                ctypes.c_ulonglong(len(password)), salt,
                                ctypes.c_ulonglong(PASSES), ctypes.c_size_t(MEMORY),
                                ctypes.c_int(ARGON2ID13)) == 0
    return out.raw


def subkey(master, number):
    out = ctypes.create_string_buffer(32)
    assert sodium.crypto_kdf_derive_from_key(out, ctypes.c_size_t(32), ctypes.c_uint64(number),
                                             CONTEXT, master) == 0
    return out.raw


def salt_of(width, height, pixel):
    """pixel(x, y) -> (r, g, b), every pixel opaque."""
    samples = [c for y in range(height) for x in range(width) for c in pixel(x, y)]
    count = min(ANCHORS, len(samples))
    spacing = len(samples) // count
    anchors = bytes(samples[j * spacing] & 0xFE for j in range(count))
    message = LABEL + struct.pack(">QQQ", width, height, len(samples)) + anchors
    return blake2b(message, 16)


def key_pixel(password, width, height):
    half = len(password) // 2
    sx = sum(i * password[i - 1] for i in range(1, len(password) + 1) if i < half)
    sy = sum(i * password[i - 1] for i in range(1, len(password) + 1) if i >= half)
    return sx % width, sy % height


def mask_password(mask_key, width, height):
    for k in range(CANDIDATES):
        candidate = blake2b(struct.pack(">H", k), 32, mask_key).hex().encode()
        x, y = key_pixel(candidate, width, height)
        if x != 0 and y % ROW_STEP == 0:
            return k, candidate
    return None, None


def pattern(x, y):
    return ((37 * x + 11 * y) & 0xFF, (91 * x + 53 * y + 7) & 0xFF, (13 * x * y + 200) & 0xFF)


def show(password, width, height):
    salt = salt_of(width, height, pattern)
    master = argon2id(password, salt)
    print(f"password {password.decode()!r}, {width} x {height}")
    print(f"  salt       {salt.hex()}")
    print(f"  master     {master.hex()}")
    for number, name in enumerate(SUBKEYS, start=1):
        print(f"  {name:10} {subkey(master, number).hex()}")
    k, mask = mask_password(subkey(master, 5), width, height)
    print(f"  k          {k}")
    print(f"  password P {mask.decode() if mask else None}")


MASK64 = (1 << 64) - 1


def mix(z):
    """The SplitMix64 finaliser."""
    z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK64
    z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK64
    return z ^ (z >> 31)


def order_positions(key, n, stream, count):
    """Elements at positions 0 .. count - 1 of the keyed order of stream `stream` over n."""
    words = ctypes.create_string_buffer(32)
    nonce = struct.pack("<Q", stream) + bytes(4)
    assert sodium.crypto_stream_chacha20_ietf(words, ctypes.c_ulonglong(32), nonce, key) == 0
    round_keys = struct.unpack("<4Q", words.raw)
    bits = max(1, (n - 1).bit_length())
    left_bits, right_bits = bits // 2, bits - bits // 2

    def rounds(i):
        left, right = i >> right_bits, i & ((1 << right_bits) - 1)
        lb, rb = left_bits, right_bits
        for k in round_keys:
            left, right = right, left ^ (mix(right ^ k) & ((1 << lb) - 1))
            lb, rb = rb, lb
        return left << rb | right

    out = []
    for i in range(count):
        i = rounds(i)
        while i >= n:
            i = rounds(i)
        out.append(i)
    return out


def stealth_header(header_key, nonce, version, length):
    plain = bytes([version]) + struct.pack(">I", length)
    out = ctypes.create_string_buffer(len(plain) + 16)
    written = ctypes.c_ulonglong(0)
    assert sodium.crypto_aead_xchacha20poly1305_ietf_encrypt(
        out, ctypes.byref(written), plain, ctypes.c_ulonglong(len(plain)), None,
        ctypes.c_ulonglong(0), None, nonce, header_key) == 0
    return nonce + out.raw


def stealth_pattern(x, y):
    return tuple((7 * x + 13 * y + 50 * c + 3 * (x * y % 17)) & 0xFF for c in range(3))


if __name__ == "__main__":
    show("Schlüssel".encode(), 4, 3)
    show("Kennwort".encode(), 300, 200)
    # The stealth layout's test picture (docs/stealth-layout.md).
    salt = salt_of(96, 96, stealth_pattern)
    master = argon2id(b"Passwort", salt)
    print("stealth test picture, password 'Passwort', 96 x 96")
    print(f"  salt       {salt.hex()}")
    print(f"  order      {subkey(master, 1).hex()}")
    nonce = bytes(range(0x40, 0x58))
    print(f"  header v3  {stealth_header(subkey(master, 2), nonce, 3, 105).hex()}")
    elements = 96 * 96 * 3 - 256
    for stream in range(3):
        positions = order_positions(subkey(master, 1), elements, stream, 6)
        print(f"  stream {stream}   {' '.join(map(str, positions))}")
