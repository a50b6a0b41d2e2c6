#!/usr/bin/env python3
"""Writes the known-answer vectors of the one key derivation every keyed way of a picture
shares (tests/hiding/keys_test.cpp): the picture's salt, the master key, the five subkeys and a
sealed file's mask password, from the layout's description in docs/keys.md alone, calling
libsodium through ctypes: a second writer of the derivation, apart from the C++ one.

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
