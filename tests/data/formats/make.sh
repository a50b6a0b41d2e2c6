#!/bin/sh
# Makes the small test pictures of this folder with ImageMagick (Debian 12's convert, 6.9):
# one 23 x 17 noise picture (and one with alpha) written in the formats and kinds the picture
# readers take or refuse, each with a reference decode in PAM (8-bit RGB or RGBA) made by the
# same program. Run from anywhere; writes into this folder. The files are committed; the tests
# never run this.
set -eu
cd "$(dirname "$0")"
IM=${CONVERT:-/usr/bin/convert}

# The sources: noise, a noise picture with every kind of alpha, and a flat grey ramp.
$IM -size 23x17 xc: -seed 11 +noise Random -depth 8 source.png
$IM source.png \( -size 23x17 gradient:white-black -seed 5 +noise Uniform \) \
    -alpha off -compose CopyOpacity -composite -depth 8 source_alpha.png
$IM -size 23x17 gradient:gray20-gray90 -colorspace Gray -depth 8 gray.png

pam() { # file reference [extra options]
    f=$1; shift
    $IM "$f" "$@" -depth 8 "${f%.*}.${f##*.}.pam"
}

# PNG: every colour type and bit depth we meet, interlaced, with profile and resolution.
$IM source.png -define png:color-type=2 PNG24:png_rgb8.png
$IM source_alpha.png PNG32:png_rgba8.png
$IM source.png -depth 16 PNG48:png_rgb16.png
$IM source_alpha.png -depth 16 PNG64:png_rgba16.png
$IM gray.png -define png:color-type=0 -define png:bit-depth=8 png_gray8.png
$IM gray.png -threshold 50% -define png:color-type=0 -define png:bit-depth=1 png_gray1.png
$IM gray.png -define png:color-type=4 -alpha set -channel A -evaluate set 60% +channel png_graya8.png
$IM source.png -colors 13 -define png:bit-depth=4 PNG8:png_palette4.png
$IM source_alpha.png -channel A -threshold 50% +channel -colors 40 PNG8:png_palette_trns.png
$IM source.png -interlace PNG PNG24:png_interlaced.png
$IM source.png -density 300 -units PixelsPerInch -profile sRGB.icc PNG24:png_meta.png 2>/dev/null ||
    $IM source.png -density 300 -units PixelsPerInch PNG24:png_meta.png

# JPEG: baseline, progressive, grey, a phone-style picture turned by EXIF orientation 6, CMYK.
$IM source.png -quality 90 jpeg_baseline.jpg
$IM source.png -quality 90 -interlace JPEG jpeg_progressive.jpg
$IM gray.png -quality 90 jpeg_gray.jpg
# ImageMagick writes no EXIF block of its own: the phone's APP1 block with orientation 6 (turn
# 90 degrees clockwise to show) goes in right after the start marker.
$IM source.png -quality 90 jpeg_plain_for_exif.jpg
python3 - <<'PY'
import struct
tiff = b"II*\0" + struct.pack("<I", 8) + struct.pack("<H", 1) + \
       struct.pack("<HHIHH", 0x0112, 3, 1, 6, 0) + struct.pack("<I", 0)
app1 = b"Exif\0\0" + tiff
data = open("jpeg_plain_for_exif.jpg", "rb").read()
out = data[:2] + b"\xff\xe1" + struct.pack(">H", len(app1) + 2) + app1 + data[2:]
open("jpeg_orient6.jpg", "wb").write(out)
PY
rm jpeg_plain_for_exif.jpg
$IM source.png -colorspace CMYK jpeg_cmyk.jpg

# WebP: lossy, lossless, lossless with alpha.
$IM source.png -quality 80 webp_lossy.webp
$IM source.png -define webp:lossless=true webp_lossless.webp
$IM source_alpha.png -define webp:lossless=true -define webp:exact=true webp_lossless_alpha.webp

# TIFF: what is taken, and three kinds that are refused.
$IM source.png -compress None tiff_none.tif
$IM source.png -compress LZW tiff_lzw.tif
$IM source.png -compress Zip tiff_deflate.tif
$IM source_alpha.png -compress LZW tiff_rgba.tif
$IM source.png -depth 16 -compress None tiff_rgb16.tif
$IM gray.png -compress None tiff_gray.tif
$IM source.png -compress None -define tiff:tile-geometry=16x16 tiff_tiled.tif

# GIF: plain, interlaced, with a transparent colour.
$IM source.png -colors 64 gif_plain.gif
$IM source.png -colors 64 -interlace GIF gif_interlaced.gif
$IM source_alpha.png -channel A -threshold 50% +channel -colors 32 gif_transparent.gif

# References: what each taken picture decodes to.
for f in png_*.png jpeg_baseline.jpg jpeg_progressive.jpg jpeg_gray.jpg webp_*.webp \
         tiff_none.tif tiff_lzw.tif tiff_deflate.tif tiff_rgba.tif gif_*.gif; do
    case $f in
        *rgba*|*alpha*|*graya*|*trns*|*transparent*) pam "$f" -type TrueColorAlpha ;;
        *) pam "$f" -alpha off -type TrueColor ;;
    esac
done
pam jpeg_orient6.jpg -auto-orient -type TrueColor
rm -f source_alpha.png gray.png

# A picture hidden into as PNG by pixelhort-cli, then turned into a BMP by ImageMagick as a user
# would: the window and `restore` must get notiz.txt back from the BMP with the password
# "Geheimnis 42". Made only when PIXELHORT_CLI names the built program.
if [ -n "${PIXELHORT_CLI:-}" ]; then
    printf 'Treffen am Dienstag, 18 Uhr, am alten Bahnhof.\n' > notiz.txt
    printf 'Geheimnis 42' > password.txt
    rm -f hidden.png
    "$PIXELHORT_CLI" hide --password-file password.txt source.png notiz.txt hidden.png
    $IM hidden.png -define png:exclude-chunks=date,time hidden_converted.bmp
    rm -f hidden.png password.txt
fi
