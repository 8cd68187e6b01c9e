#!/usr/bin/env bash
# Builds the release configuration and runs the launcher with the given arguments.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/install-deps.sh" >&2
cmake --preset release -S "$root" >/dev/null
cmake --build "$root/build/release" >&2
exec "$root/build/release/src/cli/revovavoviv-loader" "$@"
