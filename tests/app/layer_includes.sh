#!/usr/bin/env bash
# Fails, naming each file and line, when an include in the window's code runs back up its
# layers: the state, then the host, the drawing, the pages and, at the top, the application
# object with the window's opening. Each layer may include those below it only.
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
[[ $status -eq 0 ]] && echo "Every include under $dir runs down its layers."
exit $status
