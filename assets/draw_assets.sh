#!/usr/bin/env bash
# Draws the window's pictures and the program icon with ImageMagick (Debian: imagemagick,
# fonts-dejavu-core), each at 1x and at 2x for screens scaled to 200 %, and the icon at the
# sizes a desktop asks for. The results are committed; run this only to change them.
set -euo pipefail
cd "$(dirname "$0")"
font_bold=$(fc-match -f '%{file}' 'DejaVu Sans:bold')
font=$(fc-match -f '%{file}' 'DejaVu Sans')

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Cuts a picture to a white-on-black mask: masked <picture> <mask> <out>
masked() { convert "$1" "$2" -alpha off -compose copy_opacity -composite "$3"; }

# draw SCALE SUFFIX: the pictures drawn at SCALE times their size, named with SUFFIX.
draw() {
  local S=$1 suffix=$2
  s() { python3 -c "print($1 * $S)"; }  # a length at this scale

  # 320 x 480 background: dark night gradient, the word mark at the top, a soft glow behind the
  # Download picture, a wall of photo tiles fading out downwards, plain black where the list sits.
  local tiles=()
  local colors=("#43357a" "#2b4f7d" "#66356b" "#356661" "#7a5535" "#3b3b7d" "#2f5b80" "#6d375b")
  for row in 0 1 2 3; do
    for col in 0 1 2 3 4; do
      local x=$((22 + col * 56)) y=$((128 + row * 52))
      local c=${colors[$(( (row * 5 + col * 3) % 8 ))]}
      tiles+=(-fill "$c" -draw "roundrectangle $((x * S)),$((y * S)) $(((x + 48) * S)),$(((y + 44) * S)) $((6 * S)),$((6 * S))")
    done
  done
  convert -size $((320 * S))x$((480 * S)) gradient:'#161130'-'#07070c' "${tiles[@]}" "$tmp/wall.png"
  convert -size $((320 * S))x$((220 * S)) gradient:'#07070c00'-'#07070cff' "$tmp/fade.png"
  convert -size $((320 * S))x$((480 * S)) xc:none -fill '#48c6ef' \
    -draw "circle $((160 * S)),$((78 * S)) $((160 * S)),$((40 * S))" -blur 0x$((22 * S)) \
    -channel A -evaluate multiply 0.35 +channel "$tmp/glow.png"
  convert "$tmp/wall.png" "$tmp/fade.png" -geometry +0+$((130 * S)) -composite "$tmp/glow.png" -composite \
    -fill '#07070c' -draw "rectangle 0,$((340 * S)) $((320 * S)),$((480 * S))" \
    -font "$font_bold" -pointsize $((15 * S)) -fill '#e8e6f4' -kerning $((2 * S)) -gravity north -annotate +0+$((7 * S)) 'Picvault' \
    -font "$font" -pointsize $((10 * S)) -fill '#8f8bad' -kerning 0 -gravity north -annotate +0+$((322 * S)) 'every photo address, one list' \
    -quality 90 "background$suffix.jpg"

  # 48 x 48 Download picture: a round button with an arrow into a tray.
  convert -size $((48 * S))x$((48 * S)) radial-gradient:'#6fdcff'-'#2453c9' "$tmp/button.png"
  convert -size $((48 * S))x$((48 * S)) xc:black -fill white \
    -draw "circle $((24 * S)),$((24 * S)) $((24 * S)),$(s 1.5)" "$tmp/round.png"
  masked "$tmp/button.png" "$tmp/round.png" "$tmp/disc.png"
  convert "$tmp/disc.png" \
    -fill white -stroke white -strokewidth $((4 * S)) -draw "line $((24 * S)),$((10 * S)) $((24 * S)),$((25 * S))" \
    -stroke none -draw "polygon $(s 14.5),$((22 * S)) $(s 33.5),$((22 * S)) $((24 * S)),$((32 * S))" \
    -stroke white -strokewidth $((3 * S)) -fill none \
    -draw "polyline $((13 * S)),$((30 * S)) $((13 * S)),$((36 * S)) $((35 * S)),$((36 * S)) $((35 * S)),$((30 * S))" \
    -define png:color-type=6 "download$suffix.png"
}
draw 1 ""
draw 2 "@2x"

# Program icon: photo tiles behind a round lens on a rounded square, drawn at 512 and scaled
# down for the sizes a desktop asks for .
I=2
convert -size $((256 * I))x$((256 * I)) gradient:'#6a4be0'-'#1d1b4f' "$tmp/face.png"
convert -size $((256 * I))x$((256 * I)) xc:black -fill white \
  -draw "roundrectangle $((8 * I)),$((8 * I)) $((248 * I)),$((248 * I)) $((48 * I)),$((48 * I))" "$tmp/square.png"
masked "$tmp/face.png" "$tmp/square.png" "$tmp/plate.png"
convert "$tmp/plate.png" \
  -fill '#ffffff38' -draw "roundrectangle $((40 * I)),$((40 * I)) $((112 * I)),$((112 * I)) $((12 * I)),$((12 * I))" \
  -draw "roundrectangle $((144 * I)),$((40 * I)) $((216 * I)),$((112 * I)) $((12 * I)),$((12 * I))" \
  -draw "roundrectangle $((40 * I)),$((144 * I)) $((112 * I)),$((216 * I)) $((12 * I)),$((12 * I))" \
  -draw "roundrectangle $((144 * I)),$((144 * I)) $((216 * I)),$((216 * I)) $((12 * I)),$((12 * I))" \
  -fill '#48c6ef' -draw "circle $((128 * I)),$((128 * I)) $((128 * I)),$((64 * I))" \
  -fill '#1d1b4f' -draw "circle $((128 * I)),$((128 * I)) $((128 * I)),$((82 * I))" \
  -fill '#ffffff' -draw "circle $((128 * I)),$((128 * I)) $((128 * I)),$((104 * I))" \
  -fill '#2453c9' -draw "circle $((128 * I)),$((128 * I)) $((128 * I)),$((114 * I))" \
  -fill '#ffffffd8' -draw "circle $((113 * I)),$((113 * I)) $((113 * I)),$((106 * I))" \
  -define png:color-type=6 "$tmp/icon512.png"
mkdir -p icons
cp "$tmp/icon512.png" icons/picvault-512.png
for size in 48 128 256; do
  convert "$tmp/icon512.png" -filter Lanczos -resize ${size}x${size} -define png:color-type=6 "icons/picvault-$size.png"
done
# Windows' program icon: the sizes its shell and title bars ask for, in one .ico.
convert "$tmp/icon512.png" -filter Lanczos -define icon:auto-resize=256,64,48,40,32,24,20,16 \
  icons/picvault.ico
echo "drawn: background.jpg download.png (and @2x), icons/picvault-{48,128,256,512}.png, icons/picvault.ico"
