#!/usr/bin/env python3
"""Writes the known-answer vectors of a sealed file's mask password (tests/seal/mask_test.cpp)
from docs/seal-format.md's description alone, calling libsodium through ctypes: a second writer
of the derivation, apart from the C++ one.

Usage: tools/mask-vectors.py    (prints the vectors)
"""
import ctypes
import struct

sodium = ctypes.CDLL("libsodium.so.23")
assert sodium.sodium_init() >= 0

DOMAIN = b"pixelhort mask 1"
PASSES = 3
MEMORY = 128 * 1024 * 1024
ARGON2ID13 = 2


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


def salt_message(width, height, pixel):
    """pixel(x, y) -> (r, g, b); rows top to bottom, pixels left to right."""
    message = bytearray(DOMAIN + struct.pack(">II", width, height))
    for y in range(height):
        for x in range(width):
            message += bytes(c & 0xFE for c in pixel(x, y))
    return bytes(message)


def key_column(password, width):
    half = len(password) // 2
    sx = sum(i * password[i - 1] for i in range(1, half))
    return sx % width


def mask_password(password, width, height, pixel):
    salt = blake2b(salt_message(width, height, pixel), 16)
    a = argon2id(password, salt)
    for k in range(256):
        candidate = blake2b(bytes([k]), 32, a).hex().encode()
        if key_column(candidate, width) != 0:
            return salt, a, k, candidate
    return salt, a, None, None


def pattern(x, y):
    return ((37 * x + 11 * y) & 0xFF, (91 * x + 53 * y + 7) & 0xFF, (13 * x * y + 200) & 0xFF)


def show(password, width, height):
    salt, a, k, p = mask_password(password, width, height, pattern)
    print(f"password {password!r}, {width} x {height}")
    print(f"  message  {salt_message(width, height, pattern)[:40].hex()}...")
    print(f"  salt     {salt.hex()}")
    print(f"  argon2id {a.hex()}")
    print(f"  k        {k}")
    print(f"  mask     {p.decode() if p else None}")


if __name__ == "__main__":
    show("Schlüssel".encode(), 4, 3)
    # The first width whose P_0 has a key column of 0, so that the counter moves on.
    for width in range(2, 200):
        salt = blake2b(salt_message(width, 1, pattern), 16)
        a = argon2id(b"Kennwort", salt)
        if key_column(blake2b(bytes([0]), 32, a).hex().encode(), width) == 0:
            show(b"Kennwort", width, 1)
            break
