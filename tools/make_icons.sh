#!/bin/sh
# Redraws the application icons (icons/*.png) and the bar's favicon from
# plain shapes: a rounded square in a teal-to-indigo gradient with a white
# "T", and the tray's numbered badges. Needs ImageMagick 6 (convert) and the
# DejaVu fonts. Run from anywhere:
#   tools/make_icons.sh
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
convert_bin=/usr/bin/convert
[ -x "$convert_bin" ] || convert_bin=convert
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Master drawing at 1024 x 1024; every size is scaled down from it.
"$convert_bin" -size 1024x1024 gradient:'#0f9f9a-#3f3fb8' -alpha set \
  \( -size 1024x1024 xc:none -fill white \
     -draw 'roundrectangle 48,48 975,975 210,210' \) \
  -compose DstIn -composite \
  -fill white \
  -draw 'roundrectangle 250,250 773,382 48,48' \
  -draw 'roundrectangle 446,300 577,800 48,48' \
  "PNG32:$tmp/master.png"

for size in 512 128 32; do
  case $size in
    512) out="$root/icons/icon.png" ;;
    *) out="$root/icons/${size}x${size}.png" ;;
  esac
  "$convert_bin" "$tmp/master.png" -filter Lanczos -resize "${size}x${size}" \
    -strip -define png:exclude-chunks=date,time "PNG32:$out"
done

"$convert_bin" "$root/icons/32x32.png" \
  \( "$tmp/master.png" -filter Lanczos -resize 16x16 \) \
  "$root/bar/favicon.ico"

# The tray's unread badges, 64 x 64: the icon with a red circle at the lower
# right carrying the white count 1 to 9, or "9+" for ten and more.
mkdir -p "$root/icons/tray"
"$convert_bin" "$tmp/master.png" -filter Lanczos -resize 64x64 "PNG32:$tmp/base64.png"
for label in 1 2 3 4 5 6 7 8 9 9+; do
  case $label in
    9+) name=badge-9plus; point=17 ;;
    *) name=badge-$label; point=22 ;;
  esac
  "$convert_bin" "$tmp/base64.png" \
    -fill '#d93025' -stroke white -strokewidth 2 -draw 'circle 46,46 46,28' \
    -stroke none -fill white -font DejaVu-Sans-Bold -pointsize $point \
    -gravity center -annotate +14+14 "$label" \
    -strip -define png:exclude-chunks=date,time "PNG32:$root/icons/tray/$name.png"
done
