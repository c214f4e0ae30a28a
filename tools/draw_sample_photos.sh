#!/usr/bin/env bash
# Draws the sample viewer's four photos with ImageMagick (Debian: imagemagick): 160 x 160
# JPEG landscapes in four colours. The results are committed and compiled into the viewer;
# run this only to change them.
set -euo pipefail
cd "$(dirname "$0")"
colors=("#f6a04d #5b2a86" "#4dc7f6 #1d3b6e" "#9be07a #245a3c" "#f67fb0 #6a2448")
for i in 0 1 2 3; do
  read -r top bottom <<<"${colors[$i]}"
  convert -size 160x160 gradient:"$top"-"$bottom" -fill "#ffffff55" -draw "circle 110,60 110,82" \
    -fill "#00000066" -draw "polygon 0,160 0,118 40,92 78,124 112,96 160,132 160,160" \
    -quality 82 -strip "sample_photo_$i.jpg"
done
