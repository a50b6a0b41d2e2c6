#!/usr/bin/python3
# Makes the carriers of the container tests the way a photo program writes them. The PNG: Pillow
# (Debian 12's python3-pil, 9.4) at zlib level 9 with its adaptive filters, an ICC profile,
# text in tEXt and zTXt, XMP in iTXt, gAMA, pHYs, tIME, a private chunk that is safe to copy,
# and a comment after the pixel data. The picture is photo-like: smooth colour fields, blurred
# detail and fine grain, never a decoded JPEG (Pillow draws its noise fields unseeded: each run
# makes another picture of the same kind). A part of it as a TIFF with text tags, XMP, IPTC and
# EXIF, and as a lossless WebP with EXIF and XMP. Run from anywhere with Debian's python3
# (/usr/bin/python3); writes into this folder. The files are committed; the tests never run
# this.
import os
import random
import struct
import zlib

from PIL import Image, ImageCms, ImageFilter, PngImagePlugin, TiffImagePlugin

os.chdir(os.path.dirname(os.path.abspath(__file__)))
W, H = 320, 240
random.seed(30)


def channel(sigma, blur, shift):
    detail = Image.effect_noise((W, H), sigma).filter(ImageFilter.GaussianBlur(blur))
    ramp = Image.linear_gradient("L").resize((W, H)).rotate(shift, expand=False)
    return Image.blend(detail, ramp, 0.35)


def grain(picture, amount):
    pixels = picture.load()
    for y in range(H):
        for x in range(W):
            r, g, b = pixels[x, y]
            n = random.randint(-amount, amount)
            pixels[x, y] = tuple(max(0, min(255, v + n + random.randint(-1, 1))) for v in (r, g, b))
    return picture


photo = Image.merge("RGB", [channel(90, 6, 20), channel(80, 4, 110), channel(70, 8, 250)])
photo = grain(photo, 4)

xmp = ('<?xpacket begin="\ufeff" id="W5M0MpCehiHzreSzNTczkc9d"?>'
       '<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF '
       'xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">'
       '<rdf:Description rdf:about="" xmlns:xmp="http://ns.adobe.com/xap/1.0/" '
       'xmp:CreatorTool="Darkroom 4.2" xmp:Rating="4"/></rdf:RDF></x:xmpmeta>'
       '<?xpacket end="w"?>')
info = PngImagePlugin.PngInfo()
info.add_text("Title", "Abendlicht am Hafen")
info.add_text("Description", "Boote im Abendlicht, " * 8, zip=True)
info.add_itxt("XML:com.adobe.xmp", xmp, lang="", tkey="")
info.add(b"gAMA", struct.pack(">I", 45455))
info.add(b"tIME", struct.pack(">HBBBBB", 2024, 5, 17, 19, 42, 7))
info.add(b"prVt", b"darkroom:edit-stack=3")
profile = ImageCms.ImageCmsProfile(ImageCms.createProfile("sRGB")).tobytes()

photo.save("pillow_level9.png", compress_level=9, pnginfo=info, icc_profile=profile,
           dpi=(300, 300))

# Pillow writes every chunk of its own before the pixel data; a comment after them, as some
# writers put one, is added by hand.
with open("pillow_level9.png", "rb") as f:
    data = f.read()
comment = b"Comment\x00written after the pixels"
chunk = struct.pack(">I", len(comment)) + b"tEXt" + comment
chunk += struct.pack(">I", zlib.crc32(b"tEXt" + comment))
end = data.rindex(b"IEND") - 4
with open("pillow_level9.png", "wb") as f:
    f.write(data[:end] + chunk + data[end:])

part = photo.crop((0, 0, 160, 120))
packet = xmp.encode("utf-8")
exif = Image.Exif()
exif[0x010F] = "Kamerawerk"
exif[0x0110] = "KW-7"
exif[0x0131] = "Darkroom 4.2"
part.save("pillow_meta.webp", lossless=True, exif=exif.tobytes(), xmp=packet)
tags = TiffImagePlugin.ImageFileDirectory_v2()
for tag, text in ((270, "Abendlicht am Hafen"), (271, "Kamerawerk"), (272, "KW-7"),
                  (305, "Darkroom 4.2"), (306, "2024:05:17 19:42:07"), (315, "Anna"),
                  (33432, "(c) Anna")):
    tags[tag] = text
tags[700] = packet
tags[33723] = b"\x1c\x02\x00\x00\x02\x00\x04\x1c\x02\x05\x00\x0bAbendlicht"  # IPTC
tags[34665] = {0x9000: b"0231", 0x9003: "2024:05:17 19:42:07", 0x829A: TiffImagePlugin.IFDRational(1, 250),
               0x8827: 200, 0x920A: TiffImagePlugin.IFDRational(50, 1)}  # EXIF
part.save("pillow_tags.tif", tiffinfo=tags)
