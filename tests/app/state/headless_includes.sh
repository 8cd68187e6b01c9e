#!/usr/bin/env bash
# Fails, naming each file and line, when the window's headless state includes the drawing, the
# pages, the host, the application object, Dear ImGui or GLFW: the state builds and its tests run
# without a display, and one such include would quietly end that.
# Usage: headless_includes.sh STATE_DIR
set -euo pipefail
dir=${1:?usage: headless_includes.sh STATE_DIR}
[[ -d $dir ]] || { echo "No such folder: $dir" >&2; exit 2; }
include='^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]'
banned='(app/|\.\./)(drawing|pages|host)/|app/launcher_app|\.\./launcher_app|imgui|glfw'
if found=$(grep -rnIiE "${include}[^>\"]*(${banned})" "$dir"); then
  echo "The window's headless state includes drawing code, Dear ImGui or GLFW:" >&2
  echo "$found" >&2
  exit 1
fi
echo "No file under $dir includes drawing code, Dear ImGui or GLFW."
