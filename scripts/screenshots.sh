#!/usr/bin/env bash
# Draws the window on every page with both renderers and writes one PNG each into the
# folder given as the argument: <page>-<renderer>.png (home-opengl.png, home-vulkan.png, ...);
# then each dialog over the Home page with sample content: dialog-<name>.png, and the
# window's own file chooser with both renderers: dialog-filechooser-<renderer>.png.
# Builds the release configuration, opens each window under a private Xvfb with a
# temporary data home, and takes the frame once the page has faded in.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
if [[ $# -ne 1 ]]; then
  echo "usage: $0 OUTPUT_FOLDER" >&2
  exit 2
fi
out=$1
mkdir -p "$out"
out=$(cd "$out" && pwd)

"$root/scripts/install-deps.sh" >&2
cmake --preset release -S "$root" >/dev/null
cmake --build "$root/build/release" --target revovavoviv-loader launcher-window-picture >&2
picture="$root/build/release/src/app/launcher-window-picture"

home=$(mktemp -d)
n=110
while [[ -e /tmp/.X$n-lock || -e /tmp/.X11-unix/X$n ]]; do n=$((n + 1)); done
Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp -noreset >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null || true; rm -rf "$home"' EXIT
export DISPLAY=":$n"
for _ in $(seq 1 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

status=0
for renderer in opengl vulkan; do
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
for renderer in opengl vulkan; do
  file="$out/dialog-filechooser-$renderer.png"
  if REVOVAVOVIV_HOME="$home" REVOVAVOVIV_LOADER_PAGE=home REVOVAVOVIV_LOADER_DIALOG=filechooser \
    REVOVAVOVIV_LOADER_DIALOG_FOLDER="$samples" REVOVAVOVIV_RENDERER="$renderer" "$picture" "$file" 1.0; then
    echo "$file"
  else
    echo "could not draw the file chooser with $renderer" >&2
    status=1
  fi
done
exit $status
