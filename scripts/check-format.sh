#!/usr/bin/env bash
# Fails when a tracked C++ file is not laid out as the repository's .clang-format says.
# clang-format 14 exactly: other versions lay some constructs out differently.
# Usage: scripts/check-format.sh [--fix]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
format=clang-format-14
command -v "$format" >/dev/null || { echo "clang-format-14 is missing (scripts/install-deps.sh installs it)." >&2; exit 2; }
files=(git ls-files -z -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp')
count=$("${files[@]}" | tr -cd '\0' | wc -c)
if [[ "${1:-}" == "--fix" ]]; then
  "${files[@]}" | xargs -0 -r "$format" -i
  echo "check-format.sh: laid out all $count C++ files as .clang-format says."
elif "${files[@]}" | xargs -0 -r "$format" --dry-run -Werror; then
  echo "check-format.sh: all $count C++ files are laid out as .clang-format says."
else
  echo "check-format.sh: the files above are not laid out as .clang-format says; scripts/check-format.sh --fix lays them out." >&2
  exit 1
fi
