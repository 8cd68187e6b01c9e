#!/usr/bin/env bash
# Draws the window on every page with both renderers and writes one PNG each into the
# folder given as the argument: <page>-<renderer>.png (home-opengl.png, home-vulkan.png, ...);
# then each dialog over the Home page with sample content: dialog-<name>.png, and the
# window's own file chooser with both renderers: dialog-filechooser-<renderer>.png; then states a
# player reaches by hand (sample characters and wardrobe, a request in flight, the smallest
# window, a tooltip under the pointer, an open list, a long picked name, a custom window size,
# the Fell typeface and its cut chip, Home's failure card and a long release note beside the
# realm card, a long message in the account dialog, the keyboard's focus after a few Tabs on
# each page, a control far down scrolled into sight) with both renderers:
# state-<name>-<renderer>.png. PICTURES_RENDERERS=opengl draws with that renderer alone (CI's brief
# run).
# Builds the release configuration (PICTURES_PRESET=dev: the dev build), opens each window
# under a private Xvfb (PICTURES_DISPLAY=:N: that running server instead) with a temporary
# data home, and takes the frame once the page has faded in. PICTURES_SCALE=1.5 (or 2, ...) sets
# the desktop's scale (Xft.dpi) first: the window opens and draws at that many pixels a point.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
if [[ $# -ne 1 ]]; then
  echo "usage: $0 OUTPUT_FOLDER" >&2
  exit 2
fi
out=$1
mkdir -p "$out"
out=$(cd "$out" && pwd)

preset=${PICTURES_PRESET:-release}
if [[ $preset == release ]]; then
  "$root/scripts/install-deps.sh" >&2
  cmake --preset release -S "$root" >/dev/null
  cmake --build "$root/build/release" --target revovavoviv-loader launcher-window-picture >&2
else
  cmake --build --preset "$preset" --target launcher-window-picture >&2
fi
picture="$root/build/$preset/src/app/launcher-window-picture"

home=$(mktemp -d)
if [[ -n ${PICTURES_DISPLAY:-} ]]; then
  trap 'rm -rf "$home"' EXIT
  export DISPLAY=$PICTURES_DISPLAY
else
  n=110
  while [[ -e /tmp/.X$n-lock || -e /tmp/.X11-unix/X$n ]]; do n=$((n + 1)); done
  Xvfb ":$n" -screen 0 2560x1600x24 -nolisten tcp -noreset >/dev/null 2>&1 &
  xvfb_pid=$!
  trap 'kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null || true; rm -rf "$home"' EXIT
  export DISPLAY=":$n"
  for _ in $(seq 1 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
fi
if [[ -n ${PICTURES_SCALE:-} ]]; then
  dpi=$(awk -v s="$PICTURES_SCALE" 'BEGIN { printf "%d", s * 96 + 0.5 }')
  xprop -root -f RESOURCE_MANAGER 8s -set RESOURCE_MANAGER "Xft.dpi:	$dpi"
fi

read -ra renderers <<<"${PICTURES_RENDERERS:-opengl vulkan}"
status=0
for renderer in "${renderers[@]}"; do
  for page in home characters wardrobe settings about; do
    file="$out/$page-$renderer.png"
    if REVOVAVOVIV_HOME="$home" REVOVAVOVIV_LOADER_PAGE="$page" REVOVAVOVIV_RENDERER="$renderer" \
      "$picture" "$file" 1.0; then
      echo "$file"
    else
      echo "could not draw $page with $renderer" >&2
      status=1
    fi
  done
done
for dialog in account sign-in sign-in-waiting log notes name; do
  file="$out/dialog-$dialog.png"
  if REVOVAVOVIV_HOME="$home" REVOVAVOVIV_LOADER_PAGE=home REVOVAVOVIV_LOADER_DIALOG="$dialog" \
    REVOVAVOVIV_RENDERER=opengl "$picture" "$file" 1.0; then
    echo "$file"
  else
    echo "could not draw the $dialog dialog" >&2
    status=1
  fi
done
# The window's own file chooser, over a folder of sample files (one name not valid UTF-8).
samples="$home/samples"
mkdir -p "$samples/Old skins" "$samples/Downloads"
for f in steve.png alex-slim.png knight.PNG notes.txt; do printf 'x' >"$samples/$f"; done
printf 'x' >"$samples/$(printf 'caf\xe9.png')"
for renderer in "${renderers[@]}"; do
  file="$out/dialog-filechooser-$renderer.png"
  if REVOVAVOVIV_HOME="$home" REVOVAVOVIV_LOADER_PAGE=home REVOVAVOVIV_LOADER_DIALOG=filechooser \
    REVOVAVOVIV_LOADER_DIALOG_FOLDER="$samples" REVOVAVOVIV_RENDERER="$renderer" "$picture" "$file" 1.0; then
    echo "$file"
  else
    echo "could not draw the file chooser with $renderer" >&2
    status=1
  fi
done
# States: name, page, sample content, window size, pointer at rest, click (x,y; "-" for none),
# and how many times Tab is pressed (left out for none).
# Each draws in a data home of its own, so that the samples do not meet.
states=(
  "characters characters characters - - -"
  "characters-retire characters characters-retire - - -"
  "characters-small characters characters 920x600 - -"
  "account-waiting home account-waiting - - -"
  "account-message home account-message - - -"
  "account-long-message home account-long-message - - -"
  "account-long-message-small home account-long-message 920x600 - -"
  "home-failure home home-failure - - -"
  "home-failure-small home home-failure 920x600 - -"
  "home-notes home home-notes - - -"
  "wardrobe-skin wardrobe wardrobe-skin - - -"
  "wardrobe-remove wardrobe wardrobe-remove - - -"
  "wardrobe-remove-small wardrobe wardrobe-remove 920x600 - -"
  "wardrobe-capes-small wardrobe wardrobe-capes 920x600 - -"
  "wardrobe-no-cape-small wardrobe wardrobe-no-cape 920x600 - -"
  "wardrobe-empty-small wardrobe - 920x600 - -"
  "wardrobe-wave wardrobe wardrobe-wave - - -"
  "wardrobe-long-name wardrobe wardrobe-long-name - 800,300 -"
  "wardrobe-long-name-picked wardrobe wardrobe-long-name-picked - - -"
  "wardrobe-long-name-picked-small wardrobe wardrobe-long-name-picked 920x600 - -"
  "wardrobe-long-name-picked-hover wardrobe wardrobe-long-name-picked 920x600 340,185 -"
  "wardrobe-catalogue wardrobe wardrobe-catalogue - - -"
  "wardrobe-catalogue-small wardrobe wardrobe-catalogue 920x600 - -"
  "wardrobe-catalogue-loading wardrobe wardrobe-catalogue-loading - - -"
  "wardrobe-categories wardrobe wardrobe-catalogue - - ${PICTURES_CATEGORY_AT:-924,199}"
  "settings-small settings - 920x600 - -"
  "settings-custom-size settings settings-custom-size - - -"
  "settings-custom-size-small settings settings-custom-size 920x600 - -"
  "fell-small home fell 920x600 - -"
  "fell-chip-small home fell 920x600 370,540 -"
  "tooltip-close home - - 1100,20 -"
  "tooltip-status home - - 900,661 -"
  "tooltip-chip home - 920x600 290,540 -"
  "keyboard-home home - - - - 4"
  "keyboard-characters characters characters - - - 9"
  "keyboard-wardrobe wardrobe wardrobe-skin - - - 10"
  "keyboard-settings settings - - - - 9"
  "keyboard-settings-end settings - - - - 22"
  "keyboard-about about - - - - 12"
)
for renderer in "${renderers[@]}"; do
  for entry in "${states[@]}"; do
    read -r name page state size rest click tabs <<<"$entry"
    file="$out/state-$name-$renderer.png"
    state_home=$(mktemp -d -p "$home")
    env_args=(REVOVAVOVIV_HOME="$state_home" REVOVAVOVIV_LOADER_PAGE="$page" REVOVAVOVIV_RENDERER="$renderer")
    [[ $state != - ]] && env_args+=(REVOVAVOVIV_PICTURE_STATE="$state")
    [[ $size != - ]] && env_args+=(REVOVAVOVIV_PICTURE_SIZE="$size")
    [[ $rest != - ]] && env_args+=(REVOVAVOVIV_PICTURE_POINTER="$rest")
    [[ $click != - ]] && env_args+=(REVOVAVOVIV_PICTURE_CLICK="$click")
    [[ -n ${tabs:-} ]] && env_args+=(REVOVAVOVIV_PICTURE_TABS="$tabs")
    if env "${env_args[@]}" "$picture" "$file" 1.5; then
      echo "$file"
    else
      echo "could not draw the state $name with $renderer" >&2
      status=1
    fi
  done
done
exit $status
