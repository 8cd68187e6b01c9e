#!/usr/bin/env bash
# Rebuilds assets/pictures/*.png. The lettering uses the display face from the pinned
# font packages, so scripts/install-deps.sh must have run first.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build="$root/build/picture_generator"
cmake -S "$root/tools/picture_generator" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" >/dev/null
mkdir -p "$root/assets/pictures"
"$build/picture_generator" \
  "$root/assets/node_modules/@fontsource/cinzel/files/cinzel-latin-700-normal.woff2" \
  "$root/assets/pictures"
