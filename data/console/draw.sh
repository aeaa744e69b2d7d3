#!/usr/bin/env bash
# Draws the console's pictures with ImageMagick: the node lights, the logos,
# the help picture, the spy button's eye and the tray icons. The PNG files it
# writes are kept in the repository; run it again only to change them.
set -euo pipefail
cd "$(dirname "$0")"
font=DejaVu-Sans-Bold

# A light: an 11 x 17 picture with a round lamp in the middle.
# light <file> <lamp colour> <rim colour> [full colour: yes|no]
light() {
  local file=$1 lamp=$2 rim=$3 full=$4
  if [ "$full" = yes ]; then
    convert -size 11x17 xc:none \
      -fill "$rim" -draw "circle 5,8 5,3" \
      -fill "$lamp" -draw "circle 5,8 5,4" \
      -fill "rgba(255,255,255,0.7)" -draw "circle 4,6 4,5" \
      -depth 8 -strip "$file"
  else
    # Sixteen colours only: no blending, no highlight shading.
    convert -size 11x17 xc:none \
      -fill "$rim" -draw "circle 5,8 5,3" \
      -fill "$lamp" -draw "circle 5,8 5,4" \
      -fill white -draw "point 4,6" \
      +antialias -depth 8 -strip "$file"
  fi
}

# Pictures 0..7 for deep colour, 8..15 for sixteen colours: state (off, on
# line, in game, watched) and kind (player, admin).
light light00.png "#203020" "#101010" yes
light light01.png "#10c010" "#083008" yes
light light02.png "#f0f020" "#404008" yes
light light03.png "#ff3030" "#400808" yes
light light04.png "#202038" "#101010" yes
light light05.png "#3070ff" "#081040" yes
light light06.png "#20f0f0" "#084040" yes
light light07.png "#ff30ff" "#400840" yes
light light08.png "#008000" "#000000" no
light light09.png "#00ff00" "#008000" no
light light10.png "#ffff00" "#808000" no
light light11.png "#ff0000" "#800000" no
light light12.png "#000080" "#000000" no
light light13.png "#0000ff" "#000080" no
light light14.png "#00ffff" "#008080" no
light light15.png "#ff00ff" "#800080" no

# The vertical logo, bright while serving and dark while off line.
logo() {
  local file=$1 from=$2 to=$3 ink=$4 ring=$5
  convert -size 36x276 "gradient:$from-$to" \
    \( -size 276x36 xc:none -font "$font" -pointsize 26 -fill "$ink" -gravity center \
       -annotate +0+0 "X A R N" -rotate -90 \) -gravity north -geometry +0+22 -composite \
    -fill none -stroke "$ring" -strokewidth 2 -draw "circle 18,22 18,8" \
    -stroke "$ring" -strokewidth 1 -draw "ellipse 18,22 15,4 0,360" \
    -depth 8 -strip "$file"
}
logo logo-bright.png "#0a1a5a" "#02040c" "#ffd24a" "#5ad0ff"
logo logo-dark.png "#202020" "#080808" "#6a6a6a" "#4a4a4a"

# The small picture above the logo: a ringed planet.
convert -size 36x36 xc:"#02040c" \
  -fill "#2a64c8" -draw "circle 18,18 18,8" \
  -fill "#5ad0ff" -draw "circle 15,15 15,12" \
  -fill none -stroke "#ffd24a" -strokewidth 2 -draw "ellipse 18,18 16,5 200,340" \
  -depth 8 -strip small.png

# The help picture and its pressed variant.
help_picture() {
  local file=$1 face=$2 light=$3 dark=$4 shift=$5
  convert -size 32x32 xc:"$face" \
    -fill none -stroke "$light" -draw "line 0,0 31,0" -draw "line 0,0 0,31" \
    -stroke "$dark" -draw "line 31,0 31,31" -draw "line 0,31 31,31" \
    -stroke none -fill "#1040a0" -draw "circle $((15 + shift)),$((15 + shift)) $((15 + shift)),$((4 + shift))" \
    -font "$font" -pointsize 18 -fill white -gravity center -annotate "+$shift+$shift" "?" \
    -depth 8 -strip "$file"
}
help_picture help.png "#d4d0c8" white "#404040" 0
help_picture help-down.png "#c0bcb4" "#404040" white 1

# The spy button's eye, and the dimmed one under the button while it is hidden.
eye() {
  local file=$1 white=$2 iris=$3
  convert -size 11x11 xc:none \
    -fill "$white" -draw "ellipse 5,5 5,3 0,360" \
    -fill "$iris" -draw "circle 5,5 5,3" \
    -fill black -draw "point 5,5" \
    -depth 8 -strip "$file"
}
eye spy.png white "#1060d0"
eye spy-under.png "#909090" "#505050"

# The tray icons: on line and off line.
tray() {
  local file=$1 back=$2 ink=$3
  convert -size 32x32 xc:none -fill "$back" -draw "roundrectangle 0,0 31,31 6,6" \
    -font "$font" -pointsize 24 -fill "$ink" -gravity center -annotate +0+0 "X" \
    -depth 8 -strip "$file"
}
tray tray.png "#0a1a5a" "#ffd24a"
tray tray-off.png "#303030" "#8a8a8a"
