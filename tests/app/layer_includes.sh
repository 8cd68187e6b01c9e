#!/usr/bin/env bash
# Fails, naming each file and line, when an include in the window's code runs back up its
# layers: the state, then the host, the drawing, the pages and, at the top, the application
# object with the window's opening. Each layer may include those below it only. Dear ImGui's
# private header stays behind the keyboard-and-reader seam (the widgets and the readers'
# record in drawing/): nothing else includes it, so an update of the toolkit has one place
# to look.
# Usage: layer_includes.sh APP_DIR
set -euo pipefail
dir=${1:?usage: layer_includes.sh APP_DIR}
[[ -d $dir ]] || { echo "No such folder: $dir" >&2; exit 2; }
include='^[[:space:]]*#[[:space:]]*include[[:space:]]*"app/'
top='[a-z_]+\.hpp"'
status=0
check() {
  local layer=$1 above=$2 found
  if found=$(grep -rnE "${include}(${above})" "$dir/$layer"); then
    echo "Files of app/$layer include a layer above it:" >&2
    echo "$found" >&2
    status=1
  fi
}
check state "host/|drawing/|pages/|${top}"
check host "drawing/|pages/|${top}"
check drawing "pages/|${top}"
check pages "${top}"
seam="$dir/drawing/widgets.cpp|$dir/drawing/accessibility.cpp"
if found=$(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]imgui_internal\.h[>"]' "$dir" |
  grep -vE "^(${seam}):"); then
  echo "Files of app/ outside drawing/widgets.cpp and drawing/accessibility.cpp include imgui_internal.h:" >&2
  echo "$found" >&2
  status=1
fi
[[ $status -eq 0 ]] && echo "Every include under $dir runs down its layers, and the toolkit's private header stays in its seam."
exit $status
