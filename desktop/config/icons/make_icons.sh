#!/usr/bin/env bash
# Redraws the application icons in this folder: the bundle PNGs, icon.ico (the
# Windows icon group; every size stored as a plain 32-bit bitmap so that the
# 256-pixel picture is the raw window icon) and icon.icns (PNG members).
# Needs ImageMagick's convert and python3 (standard library only).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

gold='#b8862b'
ink='#1c1a17'

# One large master, drawn once and scaled down, keeps the small sizes smooth.
convert -size 1024x1024 xc:none \
  -fill "$ink" -draw 'roundrectangle 48,48 975,975 190,190' \
  -fill none -stroke "$gold" -strokewidth 20 -draw 'roundrectangle 104,104 919,919 150,150' \
  -stroke none -fill "$gold" \
  -draw 'polygon 262,262 386,262 512,610 638,262 762,262 566,770 458,770' \
  -draw 'roundrectangle 300,812 724,852 20,20' \
  "PNG32:$work/master.png"

for size in 16 32 48 64 128 256 512; do
  convert "$work/master.png" -filter Lanczos -resize "${size}x${size}" -depth 8 \
    "PNG32:$work/icon-$size.png"
  convert "$work/icon-$size.png" -depth 8 "rgba:$work/icon-$size.rgba"
done

cp "$work/icon-32.png" "$here/32x32.png"
cp "$work/icon-128.png" "$here/128x128.png"
cp "$work/icon-256.png" "$here/128x128@2x.png"

python3 - "$work" "$here" <<'PY'
import struct, sys
work, here = sys.argv[1], sys.argv[2]

def dib(size):
    # BITMAPINFOHEADER with doubled height, BGRA rows from the bottom, then
    # the 1-bit AND mask (all zero: the alpha channel decides).
    rgba = open(f"{work}/icon-{size}.rgba", "rb").read()
    assert len(rgba) == size * size * 4
    rows = []
    for y in reversed(range(size)):
        row = rgba[y * size * 4:(y + 1) * size * 4]
        bgra = bytearray(row)
        bgra[0::4], bgra[2::4] = row[2::4], row[0::4]
        rows.append(bytes(bgra))
    mask_row = ((size + 31) // 32) * 4
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0,
                         size * size * 4 + mask_row * size, 0, 0, 0, 0)
    return header + b"".join(rows) + bytes(mask_row * size)

sizes = [256, 128, 64, 48, 32, 16]
images = [dib(s) for s in sizes]
out = struct.pack("<HHH", 0, 1, len(sizes))
offset = 6 + 16 * len(sizes)
for s, img in zip(sizes, images):
    out += struct.pack("<BBBBHHII", s % 256, s % 256, 0, 0, 1, 32, len(img), offset)
    offset += len(img)
out += b"".join(images)
open(f"{here}/icon.ico", "wb").write(out)

# icns: a list of (type, length, PNG) members after the file header.
members = b""
for kind, size in [(b"icp4", 16), (b"icp5", 32), (b"icp6", 64), (b"ic07", 128),
                   (b"ic08", 256), (b"ic09", 512)]:
    png = open(f"{work}/icon-{size}.png", "rb").read()
    members += kind + struct.pack(">I", len(png) + 8) + png
open(f"{here}/icon.icns", "wb").write(b"icns" + struct.pack(">I", len(members) + 8) + members)
PY
echo "icons written to $here"
