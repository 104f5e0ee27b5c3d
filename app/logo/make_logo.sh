#!/usr/bin/env bash
# Draws the Morvik wordmark (274 x 85, on the panel's #B31515) and writes it as logo.xpm beside this
# script, and the same drawing at twice the size as logo@2x.xpm (548 x 170), which the window shows
# where the screen's scale asks for it. Run by hand when the logo changes; the XPM text is what the
# program carries, so the result depends on nothing installed at build time. Needs ImageMagick and
# its URW fonts (fonts-urw-base35).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
ink='#F6EBD9'

# Every length of the drawing times the scale.
at() {
  awk -v s="$scale" '{
    out = ""
    while (match($0, /[0-9]+(\.[0-9]+)?/)) {
      out = out substr($0, 1, RSTART - 1) (substr($0, RSTART, RLENGTH) * s)
      $0 = substr($0, RSTART + RLENGTH)
    }
    print out $0
  }' <<<"$1"
}

draw() { # scale, output
  scale=$1
  convert -size "$(at 274x85)" xc:'#B31515' \
    -fill none -stroke "$ink" -strokewidth "$(at 2.5)" -draw "$(at 'roundrectangle 8,13 66,71 9,9')" \
    -stroke none -fill "$ink" \
    -draw "$(at 'rectangle 18,21 56,23')" \
    -draw "$(at 'rectangle 19,21 22,50')" -draw "$(at 'circle 20.5,53 20.5,49.5')" \
    -draw "$(at 'rectangle 29,21 32,60')" -draw "$(at 'circle 30.5,62 30.5,58.5')" \
    -draw "$(at 'rectangle 39,21 42,41')" -draw "$(at 'circle 40.5,44 40.5,40.5')" \
    -draw "$(at 'rectangle 49,21 52,55')" -draw "$(at 'circle 50.5,57 50.5,53.5')" \
    -font AvantGarde-Demi -pointsize "$(at 46)" -kerning "$(at 3)" -annotate "$(at +78+53)" 'MORVIK' \
    -draw "$(at 'rectangle 80,60 266,61')" \
    -font Helvetica -pointsize "$(at 9.5)" -kerning "$(at 2.6)" -annotate "$(at +80+74)" 'ELECTRONIC INSTRUMENTS' \
    -depth 8 ppm:- | python3 "$here/ppm_to_xpm.py" "$3" '#B31515' > "$2"
}

draw 1 "$here/logo.xpm" logo_xpm
draw 2 "$here/logo@2x.xpm" logo_2x_xpm
# The desktop icons: the drawbar emblem alone, square.
for px in 48 32 16; do
  convert "$here/logo.xpm" -crop 62x62+6+11 +repage -resize ${px}x${px} "$here/icon-$px.png"
done
# The large icon (256 x 256) for desktops and the Windows installer: the same emblem drawn anew at
# that size, the square above scaled by 256/62, so that it stays sharp.
convert -size 256x256 xc:'#B31515' -draw "affine 4.129032,0,0,4.129032,-24.774194,-45.419355 \
  fill none stroke '$ink' stroke-width 2.5 roundrectangle 8,13 66,71 9,9 stroke none fill '$ink' \
  rectangle 18,21 56,23 rectangle 19,21 22,50 circle 20.5,53 20.5,49.5 \
  rectangle 29,21 32,60 circle 30.5,62 30.5,58.5 rectangle 39,21 42,41 circle 40.5,44 40.5,40.5 \
  rectangle 49,21 52,55 circle 50.5,57 50.5,53.5" -depth 8 "$here/icon-256.png"
