#!/usr/bin/env bash
# Fails when a tracked C++ file is not laid out as the repository's .clang-format says.
# clang-format 14 exactly: other versions lay some constructs out differently.
# Usage: scripts/check-format.sh [--fix]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
format=clang-format-14
command -v "$format" >/dev/null || { echo "clang-format-14 is missing (scripts/install-deps.sh installs it)." >&2; exit 2; }
mode=(--dry-run -Werror)
[[ "${1:-}" == "--fix" ]] && mode=(-i)
git ls-files -z -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp' | xargs -0 -r "$format" "${mode[@]}"
