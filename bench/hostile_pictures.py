#!/usr/bin/env python3
"""Writes small picture files that describe huge pictures, one of each kind a reader must bound.

Every file is well-formed as far as its format goes; each makes a decoder allocate or work far
more than its own size. With no option the files are full size, as a benchmark uses them
(bench/hostile.sh); with --fixtures they are the smaller ones of tests/data/hostile, still past
what the readers allow from a file of their size. Needs nothing but Python.

Usage: bench/hostile_pictures.py [--fixtures] DIR
"""

import struct
import sys
import zlib
from pathlib import Path


# ---- PNG ---------------------------------------------------------------------------------

def png_chunk(kind: bytes, data: bytes) -> bytes:
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png_palette1(side: int) -> bytes:
    """A 1-bit palette picture of one colour: its filtered rows are 1/24 of the decoded bytes."""
    row = bytes(1 + (side + 7) // 8)  # filter type 0 and the row's bits, all 0
    z = zlib.compressobj(9)
    pieces = []
    for _ in range(side):
        pieces.append(z.compress(row))
    pieces.append(z.flush())
    ihdr = struct.pack(">IIBBBBB", side, side, 1, 3, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", ihdr) +
            png_chunk(b"PLTE", bytes([20, 120, 220, 250, 250, 250])) +
            png_chunk(b"IDAT", b"".join(pieces)) + png_chunk(b"IEND", b""))


# ---- JPEG --------------------------------------------------------------------------------

class BitWriter:
    """Entropy-coded JPEG data: bits from the top, 0xFF followed by a stuffed 0x00."""

    def __init__(self) -> None:
        self.out = bytearray()
        self.acc = 0
        self.count = 0

    def put(self, value: int, bits: int) -> None:
        self.acc = (self.acc << bits) | (value & ((1 << bits) - 1))
        self.count += bits
        while self.count >= 8:
            self.count -= 8
            byte = (self.acc >> self.count) & 0xFF
            self.out.append(byte)
            if byte == 0xFF:
                self.out.append(0)
        self.acc &= (1 << self.count) - 1

    def zeros(self, bits: int) -> None:
        """Many 0 bits at once (whole bytes of them written directly)."""
        while bits and self.count:
            self.put(0, 1)
            bits -= 1
        self.out += bytes(bits // 8)
        self.put(0, bits % 8)

    def finish(self) -> bytes:
        if self.count:
            self.put((1 << (8 - self.count)) - 1, 8 - self.count)  # pad with 1 bits
        return bytes(self.out)


def segment(marker: int, data: bytes) -> bytes:
    return struct.pack(">BBH", 0xFF, marker, len(data) + 2) + data


# The AC table codes the end-of-band runs EOB0..EOB14 (symbols r << 4), each with 4 bits; the
# DC table codes only "no difference" (category 0), with 1 bit.
EOB_CODES = {r << 4: r for r in range(15)}  # symbol -> code (4 bits)


def huffman_tables() -> bytes:
    dc = bytes([0x00]) + bytes([1] + [0] * 15) + bytes([0])
    ac = bytes([0x10]) + bytes([0, 0, 0, 15] + [0] * 12) + bytes(sorted(EOB_CODES))
    return segment(0xC4, dc + ac)


def eob_runs(writer: BitWriter, blocks: int) -> None:
    """Ends the band of `blocks` blocks in a row by runs of at most 32,767."""
    while blocks:
        run = min(blocks, 32767)
        r = run.bit_length() - 1
        writer.put(EOB_CODES[r << 4], 4)
        writer.put(run - (1 << r), r)
        blocks -= run


def sos(ss: int, se: int, ah: int, al: int) -> bytes:
    return segment(0xDA, bytes([1, 1, 0x00, ss, se, (ah << 4) | al]))


def grey_dc_scan(side: int) -> bytes:
    """The tables, frame header and DC scan of a grey progressive picture of one colour: one
    bit a block."""
    blocks = ((side + 7) // 8) ** 2
    out = segment(0xDB, bytes([0]) + bytes([1] * 64))
    out += segment(0xC2, struct.pack(">BHHB", 8, side, side, 1) + bytes([1, 0x11, 0]))
    out += huffman_tables()
    dc = BitWriter()
    dc.zeros(blocks)
    return out + sos(0, 0, 0, 0) + dc.finish()


def jpeg_progressive(side: int, refinements: int, band: int = 63) -> bytes:
    """A grey progressive picture of one colour: one bit a block for the DC scan, nearly nothing
    for the AC scans of coefficients 1 to `band`; each refinement scan still goes over every
    block (the widest band costs the most time, a narrow one decodes quickly in a test)."""
    blocks = ((side + 7) // 8) ** 2
    out = bytearray(b"\xff\xd8") + grey_dc_scan(side)
    first = BitWriter()
    eob_runs(first, blocks)
    out += sos(1, band, 0, 1 if refinements else 0) + first.finish()
    for _ in range(refinements):
        refine = BitWriter()
        eob_runs(refine, blocks)
        out += sos(1, band, 1, 0) + refine.finish()
    return bytes(out + b"\xff\xd9")


def jpeg_dc_only(side: int, size: int = 0) -> bytes:
    """A grey progressive picture of one colour whose only scan is DC with a 1-bit code: every
    block costs one bit, 8 blocks a byte, and each has all 64 coefficients to keep. Comment
    markers make the file `size` bytes long, where that is more."""
    blocks = ((side + 7) // 8) ** 2
    out = bytearray(b"\xff\xd8")
    room = size - (blocks + 7) // 8 - 200
    while room > 4:
        n = min(room, 65533)
        out += segment(0xFE, bytes(n - 4))
        room -= n
    out += grey_dc_scan(side)
    return bytes(out + b"\xff\xd9")


def jpeg_markers(count: int) -> bytes:
    """A small picture behind `count` empty APP1 markers of 4 bytes each."""
    picture = jpeg_progressive(64, 0)
    return picture[:2] + b"\xff\xe1\x00\x02" * count + picture[2:]


# ---- PNG at the bound ----------------------------------------------------------------------

def png_at_the_bound(size: int, alpha: bool, ratio: int = 128) -> bytes:
    """An RGB (or RGBA with one transparent pixel) picture of a little under `size` bytes whose
    decode takes close to `ratio` bytes per byte of the file (the readers' bound, 128, unless
    given): rows of one colour with a few random bytes each, which deflate cannot shrink."""
    import random
    rng = random.Random(1)
    channels = 4 if alpha else 3

    def make(side: int, noisy: int) -> bytes:
        z = zlib.compressobj(6)
        pieces = []
        colour = bytes([90, 140, 200, 255][:channels]) * side
        for y in range(side):
            at = 1 + (y * 7919) % (side * channels - noisy)
            row = bytearray(b"\x00" + colour)
            row[at:at + noisy] = rng.randbytes(noisy)
            if alpha and y == 0:
                row[4] = 0  # one transparent pixel
            pieces.append(z.compress(bytes(row)))
        pieces.append(z.flush())
        ihdr = struct.pack(">IIBBBBB", side, side, 8, 6 if alpha else 2, 0, 0, 0)
        return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", ihdr) +
                png_chunk(b"IDAT", b"".join(pieces)) + png_chunk(b"IEND", b""))

    def decoded(side: int) -> int:  # 32-bit rows with alpha, else 4-byte aligned 24-bit ones
        return side * (side * 4 if alpha else (side * 3 + 3) // 4 * 4)

    side = int(((ratio - 1) * 0.97 * size / channels) ** 0.5)
    noisy = int(size * 0.8) // side
    data = make(side, noisy)
    while len(data) >= size or decoded(side) > ratio * len(data):
        if len(data) >= size:
            noisy = int(noisy * 0.97 * size / len(data))
        else:
            side -= 8
        data = make(side, noisy)
    return data


def png_padded(side: int, size: int) -> bytes:
    """An RGB picture of one colour whose file a private ancillary chunk pads to `size` bytes:
    its decoded bytes per byte of the file are what the padding makes them."""
    row = b"\x00" + bytes([90, 140, 200]) * side
    z = zlib.compressobj(9)
    idat = b"".join(z.compress(row) for _ in range(side)) + z.flush()
    ihdr = struct.pack(">IIBBBBB", side, side, 8, 2, 0, 0, 0)
    head = b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", ihdr) + png_chunk(b"IDAT", idat)
    tail = png_chunk(b"IEND", b"")
    padding = max(0, size - len(head) - len(tail) - 12)
    return head + png_chunk(b"paDd", bytes(padding)) + tail


# ---- WebP --------------------------------------------------------------------------------

def webp_lossless(side: int) -> bytes:
    """A lossless picture whose five prefix codes have one symbol each: every pixel costs 0
    bits."""
    bits = []

    def put(value: int, n: int) -> None:
        bits.extend((value >> i) & 1 for i in range(n))  # least significant bit first

    put(side - 1, 14)
    put(side - 1, 14)
    put(0, 1)  # no alpha
    put(0, 3)  # version 0
    put(0, 1)  # no transform
    put(0, 1)  # no colour cache
    put(0, 1)  # no meta prefix codes
    for _ in range(5):
        put(1, 1)  # a simple code
        put(0, 1)  # of one symbol
        put(0, 1)  # of 1 bit
        put(0, 1)  # symbol 0
    bits.extend([0] * (-len(bits) % 8))
    data = bytes([0x2F]) + bytes(
        sum(bits[i + k] << k for k in range(8)) for i in range(0, len(bits), 8))
    data += bytes(len(data) & 1)
    chunk = b"VP8L" + struct.pack("<I", len(data)) + data
    return b"RIFF" + struct.pack("<I", 4 + len(chunk)) + b"WEBP" + chunk


def webp_lossless_after_chunks(side: int, chunks: int) -> bytes:
    """The lossless picture in an extended file, its VP8L chunk after `chunks` unknown ones."""
    vp8l = webp_lossless(side)[12:]
    body = (b"WEBP" + b"VP8X" + struct.pack("<I", 10) + bytes(4) +
            struct.pack("<I", side - 1)[:3] + struct.pack("<I", side - 1)[:3] +
            b"".join(b"XTRA" + struct.pack("<I", 2) + struct.pack("<H", i)
                     for i in range(chunks)) + vp8l)
    return b"RIFF" + struct.pack("<I", len(body)) + body


# ---- TIFF --------------------------------------------------------------------------------

def tiff_overlapping(side: int, rows_per_strip: int, strip_bytes: int = 0) -> bytes:
    """An RGB Deflate TIFF whose strips all point at the same bytes: the stream of one strip,
    padded to `strip_bytes` (the stated count runs past the stream's end)."""
    strips = (side + rows_per_strip - 1) // rows_per_strip
    stream = zlib.compress(bytes(rows_per_strip * side * 3), 9)
    strip = stream + bytes(max(2048, strip_bytes - len(stream)))
    entries = 10
    ifd_at = 8
    values_at = ifd_at + 2 + 12 * entries + 4
    bits_at = values_at
    offsets_at = bits_at + 6
    counts_at = offsets_at + 4 * strips
    strip_at = counts_at + 4 * strips

    def entry(tag: int, kind: int, count: int, value: int) -> bytes:
        packed = struct.pack("<H", value) + bytes(2) if kind == 3 and count == 1 else \
            struct.pack("<I", value)
        return struct.pack("<HHI", tag, kind, count) + packed

    ifd = struct.pack("<H", entries) + b"".join([
        entry(256, 4, 1, side), entry(257, 4, 1, side), entry(258, 3, 3, bits_at),
        entry(259, 3, 1, 8), entry(262, 3, 1, 2), entry(273, 4, strips, offsets_at),
        entry(277, 3, 1, 3), entry(278, 4, 1, rows_per_strip),
        entry(279, 4, strips, counts_at), entry(284, 3, 1, 1)]) + bytes(4)
    return (b"II*\x00" + struct.pack("<I", ifd_at) + ifd + struct.pack("<HHH", 8, 8, 8) +
            struct.pack(f"<{strips}I", *([strip_at] * strips)) +
            struct.pack(f"<{strips}I", *([len(strip)] * strips)) + strip)


# ---- GIF ---------------------------------------------------------------------------------

def gif_screen(side: int, size: int) -> bytes:
    """A logical screen of side x side around a frame of one pixel, with a comment that makes
    the file `size` bytes long."""
    head = (b"GIF89a" + struct.pack("<HHBBB", side, side, 0x80, 0, 0) +
            bytes([0, 0, 0, 255, 255, 255]))
    # One pixel with 2-bit LZW: clear (4), index 0, end (5), in 3-bit codes.
    frame = (b"\x2c" + struct.pack("<HHHHB", 0, 0, 1, 1, 0) + bytes([2, 2, 0x44, 0x01, 0]) +
             b"\x3b")
    comment = bytearray(b"\x21\xfe")
    room = size - len(head) - len(frame) - 3
    while room > 0:
        n = min(255, room - 1) if room > 1 else 1
        comment += bytes([n]) + b"x" * n
        room -= n + 1
    comment += b"\x00"
    return head + bytes(comment) + frame


# ---- BMP ---------------------------------------------------------------------------------

def bmp_headers(width: int, height: int) -> bytes:
    """The 54 bytes of headers of a 24-bit picture, and none of its rows (they read as black)."""
    rows = (width * 3 + 3) // 4 * 4 * height
    return (b"BM" + struct.pack("<IHHI", 54 + rows, 0, 0, 54) +
            struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, rows, 0, 0, 0, 0))


# ---- The files ---------------------------------------------------------------------------

def files(fixtures: bool) -> dict:
    if fixtures:
        return {
            "webp_lossless_past_its_file.webp": lambda: webp_lossless(16383),
            "jpeg_progressive_past_its_file.jpg": lambda: jpeg_progressive(5300, 0),
            "jpeg_scans_past_their_work.jpg": lambda: jpeg_progressive(2000, 300, 1),
            # One copy of its coefficients is within the free amount, both are not.
            "jpeg_coefficients_past_its_file.jpg": lambda: jpeg_progressive(4000, 0),
            "jpeg_coefficients_at_the_free_amount.jpg": lambda: jpeg_progressive(3000, 0),
            "png_palette1_past_its_file.png": lambda: png_palette1(7000),
            # 42 strips on the same 60 KB: enough for the picture if each strip's bytes counted
            # on their own (2.5 MB), far too few counted once.
            "tiff_overlapping_strips.tif": lambda: tiff_overlapping(4200, 100, 60000),
            "gif_screen_past_its_file.gif": lambda: gif_screen(7000, 4700),
            "bmp_rows_past_its_file.bmp": lambda: bmp_headers(7000, 7000),
            # 4100 x 4100 (50.4 MB decoded, past the free 48 MiB) from 525 KB: 96 bytes a
            # byte, which every reader takes and the stealth way does not (64).
            "png_past_the_stealth_bound.png": lambda: png_padded(4100, 525300),
            # The largest pictures these small files may still make: read, not refused.
            "png_palette1_at_its_limit.png": lambda: png_palette1(4090),
            "webp_lossless_at_its_limit.webp": lambda: webp_lossless(2676),
        }
    return {
        "webp_lossless_16383.webp": lambda: webp_lossless(16383),
        "jpeg_progressive_20000.jpg": lambda: jpeg_progressive(20000, 0),
        "jpeg_refinements_8000.jpg": lambda: jpeg_progressive(8000, 498),
        # Within the free amount of memory: only the work of its scans stops it.
        "jpeg_refinements_4000.jpg": lambda: jpeg_progressive(4000, 498),
        # One DC scan of 1-bit codes: 8 blocks a byte, at 1 MB and 500 KB.
        "jpeg_dc_only_22624.jpg": lambda: jpeg_dc_only(22624),
        "jpeg_dc_only_16000.jpg": lambda: jpeg_dc_only(16000),
        "jpeg_markers_240000.jpg": lambda: jpeg_markers(240000),
        # About 1 MB that decode to 128 bytes a byte, without and with alpha.
        "png_at_the_bound_rgb.png": lambda: png_at_the_bound(1000000, False),
        "png_at_the_bound_rgba.png": lambda: png_at_the_bound(1000000, True),
        # Just under 1 MB at the stealth way's own bound of 64 bytes a byte: the most its costs
        # and trellis may be given from a file this small, without and with alpha.
        "png_at_the_stealth_bound_rgb.png": lambda: png_at_the_bound(1000000, False, 64),
        "png_at_the_stealth_bound_rgba.png": lambda: png_at_the_bound(1000000, True, 64),
        "webp_lossless_after_64_chunks.webp": lambda: webp_lossless_after_chunks(500, 64),
        "png_palette1_20000.png": lambda: png_palette1(20000),
        "tiff_overlapping_20000.tif": lambda: tiff_overlapping(20000, 1),
        "gif_screen_20000.gif": lambda: gif_screen(20000, 36800),
        "bmp_rows_26000.bmp": lambda: bmp_headers(26000, 27000),
        # The largest of each kind that a file this small may still make: what the commands
        # cost at most.
        "largest_png_palette1_4090.png": lambda: png_palette1(4090),
        "largest_jpeg_progressive_3168.jpg": lambda: jpeg_progressive(3168, 0),
        # Both copies of its coefficients at 128 bytes a byte of a 1 MB file.
        "largest_jpeg_coefficients_5656.jpg": lambda: jpeg_dc_only(5656, 1000000),
        "largest_webp_lossless_2676.webp": lambda: webp_lossless(2676),
        "largest_gif_screen_4090.gif": lambda: gif_screen(4090, 2570),
    }


def main() -> None:
    args = sys.argv[1:]
    fixtures = "--fixtures" in args
    args = [a for a in args if a != "--fixtures"]
    if len(args) != 1:
        sys.exit(__doc__.split("Usage: ")[1])
    folder = Path(args[0])
    folder.mkdir(parents=True, exist_ok=True)
    for name, make in files(fixtures).items():
        (folder / name).write_bytes(make())


if __name__ == "__main__":
    main()
