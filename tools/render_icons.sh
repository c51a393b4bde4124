#!/bin/sh
# Renders resources/icons/tunewisp.svg into the hicolor PNGs the program and the desktop use.
# Uses rsvg-convert (Debian: librsvg2-bin) when present, else ImageMagick's convert with an
# SVG reader.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
svg="$root/resources/icons/tunewisp.svg"

render() {  # size output
  if command -v rsvg-convert >/dev/null 2>&1; then
    rsvg-convert --width "$1" --height "$1" --output "$2" "$svg"
  else
    convert -background none -density 384 "$svg" -resize "$1x$1" "PNG32:$2"
  fi
}

for size in 16 32 48 64 128 256; do
  dir="$root/resources/icons/hicolor/${size}x${size}/apps"
  mkdir -p "$dir"
  render "$size" "$dir/tunewisp.png"
  echo "$dir/tunewisp.png"
done
