#!/usr/bin/env bash
# Draws the program icon (a white bold "B" on a rounded square of #1768FF)
# and writes every icon file in this folder. Needs ImageMagick (imagemagick),
# python3 and python3-fonttools. The results are committed; run this only to
# change the logo.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

draw() { # size output
  local s=$1 r=$(($1 * 22 / 100)) p=$(($1 * 66 / 100))
  /usr/bin/convert -size "${s}x${s}" xc:none -fill '#1768FF' \
    -draw "roundrectangle 0,0,$((s - 1)),$((s - 1)),$r,$r" \
    -font DejaVu-Sans-Bold -pointsize "$p" -fill white -gravity center -annotate +0+0 B \
    -strip "PNG32:$2"
}

for s in 16 24 32 48 64 128 256 512 1024; do draw "$s" "$work/$s.png"; done
cp "$work/32.png" 32x32.png
cp "$work/128.png" 128x128.png
cp "$work/256.png" 128x128@2x.png
# Windows icon: 32, 16, 24, 48, 64 and 256 pixels, in this order.
/usr/bin/convert "$work/32.png" "$work/16.png" "$work/24.png" "$work/48.png" "$work/64.png" "$work/256.png" icon.ico

# macOS icon: the ICNS container ("icns", total length, then type, length and
# PNG data for each image; lengths big-endian and including their 8-byte header).
python3 - "$work" <<'PY'
import struct, sys
work = sys.argv[1]
entries = [(b"icp4", 16), (b"icp5", 32), (b"ic11", 32), (b"icp6", 64), (b"ic12", 64), (b"ic07", 128),
           (b"ic13", 256), (b"ic08", 256), (b"ic14", 512), (b"ic09", 512), (b"ic10", 1024)]
body = b""
for kind, size in entries:
    data = open(f"{work}/{size}.png", "rb").read()
    body += kind + struct.pack(">I", len(data) + 8) + data
open("icon.icns", "wb").write(b"icns" + struct.pack(">I", len(body) + 8) + body)
PY

# Scalable icon: the same square, and the letter's outline taken from the font
# and placed where ImageMagick draws it at 1024 pixels (its ink box, measured).
/usr/bin/convert -size 1024x1024 xc:black -font DejaVu-Sans-Bold -pointsize $((1024 * 66 / 100)) -fill white \
  -gravity center -annotate +0+0 B -format '%@' info: >"$work/ink"
font=$(fc-match -f '%{file}' DejaVuSans:bold)
/usr/bin/python3 - "$font" "$(cat "$work/ink")" <<'PY'
import re, sys
from fontTools.pens.svgPathPen import SVGPathPen
from fontTools.pens.transformPen import TransformPen
from fontTools.ttLib import TTFont
font = TTFont(sys.argv[1])
left, top = (int(v) / 1024 for v in re.fullmatch(r"\d+x\d+\+(\d+)\+(\d+)", sys.argv[2]).groups())
size = 256
name = font.getBestCmap()[ord("B")]
glyph = font["glyf"][name]
k = size * 0.66 / font["head"].unitsPerEm  # the point size of the PNGs, in pixels
path = SVGPathPen(font.getGlyphSet(), ntos=lambda v: ("%.2f" % v).rstrip("0").rstrip("."))
font.getGlyphSet()[name].draw(TransformPen(path, (k, 0, 0, -k, left * size - glyph.xMin * k, top * size + glyph.yMax * k)))
with open("scalable.svg", "w") as f:
    f.write(f'<svg xmlns="http://www.w3.org/2000/svg" width="{size}" height="{size}" viewBox="0 0 {size} {size}">\n'
            f'  <rect width="{size}" height="{size}" rx="{size * 22 / 100:g}" fill="#1768FF"/>\n'
            f'  <path fill="#fff" d="{path.getCommands()}"/>\n'
            '</svg>\n')
PY
