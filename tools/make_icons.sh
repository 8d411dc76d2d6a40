#!/usr/bin/env bash
# Draws the PNG icons under data/icons/ from the SVGs (rsvg-convert, package
# librsvg2-bin): 16, 24 and 32 pixels from the bolder qb2view-small.svg (the
# full drawing's thin lines read faintly there), the larger sizes from
# qb2view.svg. Run again after changing either drawing.
set -euo pipefail
cd "$(dirname "$0")/../data"
for size in 16 24 32 48 64 128 256; do
  svg=qb2view.svg
  [ "$size" -le 32 ] && svg=qb2view-small.svg
  rsvg-convert -w "$size" -h "$size" "$svg" -o "icons/qb2view-$size.png"
done
