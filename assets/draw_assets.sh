#!/usr/bin/env bash
# Draws the window's pictures and the program icon with ImageMagick (Debian: imagemagick,
# fonts-dejavu-core). The results are committed; run this only to change them.
set -euo pipefail
cd "$(dirname "$0")"
font_bold=$(fc-match -f '%{file}' 'DejaVu Sans:bold')
font=$(fc-match -f '%{file}' 'DejaVu Sans')

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Cuts a picture to a white-on-black mask: masked <picture> <mask> <out>
masked() { convert "$1" "$2" -alpha off -compose copy_opacity -composite "$3"; }

# 320 x 480 background: dark night gradient, the word mark at the top, a soft glow behind the
# Download picture, a wall of photo tiles fading out downwards, plain black where the list sits.
tiles=()
colors=("#43357a" "#2b4f7d" "#66356b" "#356661" "#7a5535" "#3b3b7d" "#2f5b80" "#6d375b")
for row in 0 1 2 3; do
  for col in 0 1 2 3 4; do
    x=$((22 + col * 56)); y=$((128 + row * 52))
    c=${colors[$(( (row * 5 + col * 3) % 8 ))]}
    tiles+=(-fill "$c" -draw "roundrectangle $x,$y $((x + 48)),$((y + 44)) 6,6")
  done
done
convert -size 320x480 gradient:'#161130'-'#07070c' "${tiles[@]}" "$tmp/wall.png"
convert -size 320x220 gradient:'#07070c00'-'#07070cff' "$tmp/fade.png"
convert -size 320x480 xc:none -fill '#48c6ef' -draw 'circle 160,78 160,40' -blur 0x22 \
  -channel A -evaluate multiply 0.35 +channel "$tmp/glow.png"
convert "$tmp/wall.png" "$tmp/fade.png" -geometry +0+130 -composite "$tmp/glow.png" -composite \
  -fill '#07070c' -draw 'rectangle 0,340 320,480' \
  -font "$font_bold" -pointsize 15 -fill '#e8e6f4' -kerning 2 -gravity north -annotate +0+7 'Picvault' \
  -font "$font" -pointsize 10 -fill '#8f8bad' -kerning 0 -gravity north -annotate +0+322 'every photo address, one list' \
  -quality 90 background.jpg

# 48 x 48 Download picture: a round button with an arrow into a tray.
convert -size 48x48 radial-gradient:'#6fdcff'-'#2453c9' "$tmp/button.png"
convert -size 48x48 xc:black -fill white -draw 'circle 24,24 24,1.5' "$tmp/round.png"
masked "$tmp/button.png" "$tmp/round.png" "$tmp/disc.png"
convert "$tmp/disc.png" \
  -fill white -stroke white -strokewidth 4 -draw 'line 24,10 24,25' \
  -stroke none -draw 'polygon 14.5,22 33.5,22 24,32' \
  -stroke white -strokewidth 3 -fill none -draw 'polyline 13,30 13,36 35,36 35,30' \
  -define png:color-type=6 download.png

# Program icon: photo tiles behind a round lens on a rounded square.
convert -size 256x256 gradient:'#6a4be0'-'#1d1b4f' "$tmp/face.png"
convert -size 256x256 xc:black -fill white -draw 'roundrectangle 8,8 248,248 48,48' "$tmp/square.png"
masked "$tmp/face.png" "$tmp/square.png" "$tmp/plate.png"
convert "$tmp/plate.png" \
  -fill '#ffffff38' -draw 'roundrectangle 40,40 112,112 12,12' -draw 'roundrectangle 144,40 216,112 12,12' \
  -draw 'roundrectangle 40,144 112,216 12,12' -draw 'roundrectangle 144,144 216,216 12,12' \
  -fill '#48c6ef' -draw 'circle 128,128 128,64' \
  -fill '#1d1b4f' -draw 'circle 128,128 128,82' \
  -fill '#ffffff' -draw 'circle 128,128 128,104' \
  -fill '#2453c9' -draw 'circle 128,128 128,114' \
  -fill '#ffffffd8' -draw 'circle 113,113 113,106' \
  -define png:color-type=6 picvault.png
echo "drawn: background.jpg download.png picvault.png"
