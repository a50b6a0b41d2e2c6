#!/usr/bin/env python3
"""Writes the seal's known-answer vectors (tests/seal/seal_test.cpp) from the table of
docs/seal-format.md alone, calling libsodium and zstd through ctypes: a second writer of the
format, apart from the C++ one, so that the vectors check the layout and not only that the code
agrees with itself.

Usage: tools/seal-vectors.py    (prints the vectors as C++ rows)
"""
import ctypes
import struct

sodium = ctypes.CDLL("libsodium.so.23")
zstd = ctypes.CDLL("libzstd.so.1")
assert sodium.sodium_init() >= 0

MAGIC = b"\x89PXSEAL\n"
VERSION = 2  # version 1 kept the name in Windows-1252, version 2 in UTF-8
CHUNK = 65536
TAG_MESSAGE = 0
TAG_FINAL = 3
ARGON2ID13 = 2


def argon2id(password, salt, passes, memory_kib):
    key = ctypes.create_string_buffer(32)
    assert sodium.crypto_pwhash(key, ctypes.c_ulonglong(32), password,
                                ctypes.c_ulonglong(len(password)), salt,
                                ctypes.c_ulonglong(passes), ctypes.c_size_t(memory_kib * 1024),
                                ctypes.c_int(ARGON2ID13)) == 0
    return key.raw


def zstd_frame(data):
    zstd.ZSTD_compressBound.restype = ctypes.c_size_t
    zstd.ZSTD_compress.restype = ctypes.c_size_t
    bound = zstd.ZSTD_compressBound(ctypes.c_size_t(len(data)))
    out = ctypes.create_string_buffer(bound)
    n = zstd.ZSTD_compress(out, ctypes.c_size_t(bound), data, ctypes.c_size_t(len(data)),
                           ctypes.c_int(3))
    return out.raw[:n]


def seal(name, data, password, passes, memory_kib, salt, stream_header, compress,
         version=VERSION):
    body = zstd_frame(data) if compress else data
    method = 1 if compress else 0
    plain = struct.pack(">BQH", method, len(data), len(name)) + name + body
    header = (MAGIC + bytes([version]) + struct.pack(">II", passes, memory_kib) + salt +
              stream_header)
    key = argon2id(password, salt, passes, memory_kib)
    state = ctypes.create_string_buffer(
        sodium.crypto_secretstream_xchacha20poly1305_statebytes())
    # A given stream header: the state that init_push would make after drawing it.
    sodium.crypto_secretstream_xchacha20poly1305_init_pull(state, stream_header, key)
    out = header
    chunks = [plain[i:i + CHUNK] for i in range(0, len(plain), CHUNK)]
    for i, chunk in enumerate(chunks):
        cipher = ctypes.create_string_buffer(len(chunk) + 17)
        written = ctypes.c_ulonglong(0)
        ad = header if i == 0 else None
        sodium.crypto_secretstream_xchacha20poly1305_push(
            state, cipher, ctypes.byref(written), chunk, ctypes.c_ulonglong(len(chunk)), ad,
            ctypes.c_ulonglong(len(ad) if ad else 0),
            ctypes.c_ubyte(TAG_FINAL if i == len(chunks) - 1 else TAG_MESSAGE))
        out += cipher.raw[:written.value]
    return out


def cpp_bytes(data):
    return "\n".join('        "' + "".join("\\x%02x" % b for b in data[i:i + 24]) + '"'
                     for i in range(0, len(data), 24))


SALT = bytes(range(16))
STREAM_HEADER = bytes(range(16, 40))
VECTORS = [
    # Seals as this version writes them: the name in UTF-8.
    ("stored", "note.txt".encode(), b"Pixelhort", "correct horse".encode(), False, 2),
    ("compressed", "Grüße-Ω-密.txt".encode(), b"Pixelhort " * 50, "pässwort".encode(), True, 2),
    # A seal of version 1, whose name is in Windows-1252: it must still open.
    ("version 1", "Grüße.txt".encode("cp1252"), b"Pixelhort " * 50, "pässwort".encode(), True,
     1),
]
# Run as a program it prints the vectors; the page's test imports it for its seal writer.
if __name__ == "__main__":
    for label, name, data, password, compress, version in VECTORS:
        sealed = seal(name, data, password, 1, 8, SALT, STREAM_HEADER, compress, version)
        print("// %s: %d bytes" % (label, len(sealed)))
        print(cpp_bytes(sealed))
