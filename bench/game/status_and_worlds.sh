#!/usr/bin/env bash
# Times `status` against `help` on a data home with an installed game of about 2 GiB (sparse
# files: status must never read the game, let alone hash it) and 50 worlds; and `worlds`
# against `du -sb` of the same 50 world folders (10,000 files in all). Each figure is the
# median wall time of 21 runs after two warm-up runs.
#
# Usage: bench/game/status_and_worlds.sh [PROGRAM]   (default: the `bench` preset's build)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../data_home.sh"
bench_data_home status-bench "${1:-}"
export XDG_DATA_HOME=$work/xdg
export REVOVAVOVIV_SERVER=127.0.0.1:1
unset REVOVAVOVIV_MSA_CLIENT_ID REVOVAVOVIV_VANTIDE_FILES

# The game: 20 sparse files of 100 MiB, a preparer of 4 MB whose check passes (listed in the
# manifest, so each look checks it as a start would: its digest is read once, then remembered),
# the files the prepare root is filled from, and a manifest.
bundle=$REVOVAVOVIV_HOME/versions/bench
mkdir -p "$bundle/data"
for i in $(seq -w 1 20); do truncate -s 100M "$bundle/data/part$i.bin"; done
{ printf '#!/bin/sh\nexit 0\n# '; head -c 4000000 /dev/zero | tr '\0' x; printf '\n'; } >"$bundle/vantide-prepare"
preparer_sha=$(sha256sum "$bundle/vantide-prepare" | cut -d' ' -f1)
preparer_size=$(stat -c %s "$bundle/vantide-prepare")
printf '{"version":"bench","game":"26.3","min_loader":"0.1.0","files":[{"path":"vantide-prepare","sha256":"%s","size":%s}]}' \
  "$preparer_sha" "$preparer_size" >"$bundle/manifest.json"
# What the prepare root holds: once it holds them, a look only reads it.
printf '{}' >"$bundle/research-lock.json"
mkdir -p "$bundle/mods"
printf 'x' >"$bundle/mods/bench.class"
printf '{\n  "current": "bench",\n  "previous": null,\n  "pending": null\n}' >"$REVOVAVOVIV_HOME/versions/pointers.json"
"$program" name Bench >/dev/null

# 50 worlds of 200 files each (1-64 KiB) in a few region and data folders.
/usr/bin/python3 - "$REVOVAVOVIV_HOME/game/saves" <<'PY'
import os, random, sys
saves = sys.argv[1]
rng = random.Random(20261213)
for w in range(50):
    world = os.path.join(saves, f"World {w:02}")
    for f in range(200):
        sub = ("region", "data", "playerdata", "entities", ".")[f % 5]
        folder = os.path.join(world, sub)
        os.makedirs(folder, exist_ok=True)
        name = "level.dat" if f == 0 else f"f{f:03}.dat"
        with open(os.path.join(folder if f else world, name), "wb") as out:
            out.write(b"x" * rng.randint(1 << 10, 64 << 10))
PY
files=$(find "$REVOVAVOVIV_HOME/game/saves" -type f | wc -l)
echo "data home: 2.0 GiB game (sparse), 50 worlds, $files world files"
"$program" status | sed 's/^/  /'

now() { date +%s%N; }
# median_of NAME COMMAND...: the median wall time of 21 runs, in milliseconds.
declare -A median
median_of() {
  local name=$1
  shift
  "$@" >/dev/null 2>&1
  "$@" >/dev/null 2>&1
  local times=()
  for _ in $(seq 21); do
    local t0 t1
    t0=$(now)
    "$@" >/dev/null 2>&1
    t1=$(now)
    times+=($(((t1 - t0) / 1000)))
  done
  local m
  m=$(printf '%s\n' "${times[@]}" | sort -n | sed -n 11p)
  median[$name]=$m
  printf '%-28s %8.2f ms\n' "$name" "$(awk -v u="$m" 'BEGIN {print u / 1000}')"
}

du_worlds() { du -sb "$REVOVAVOVIV_HOME"/game/saves/*; }

median_of help "$program" help
median_of status "$program" status
median_of "du -sb (50 worlds)" du_worlds
median_of worlds "$program" worlds

ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
echo "time ratios (target: status/help <= 1.5, worlds/du <= 1.0):"
echo "  status / help: $(ratio "${median[status]}" "${median[help]}")"
echo "  worlds / du:   $(ratio "${median[worlds]}" "${median[du -sb (50 worlds)]}")"
