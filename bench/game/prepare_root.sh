#!/usr/bin/env bash
# Times the first `status` after an install, which fills the prepare root with the bundle's
# `mods` folder, against `cp -r` and `cp -r --reflink=auto` of the same folder, at 10,000 and
# 100,000 files (1-16 KiB each, 100 to a folder). Before each `status` the prepare root's marker
# is removed, so every run removes the last copy and copies the whole folder again, as each
# reference run does with `rm -rf` first. Each figure is the median wall time of 5 runs after
# one warm-up run. Then the disk space one fresh sync takes: the prepare root's files as `du`
# counts them, and the file system's used space before and after (which sees shared blocks, but
# also every other writer to that file system).
# On a file system with reflinks (XFS, btrfs) the prepare root shares the installed files'
# blocks; point TMPDIR at one to measure there.
#
# Usage: bench/game/prepare_root.sh [PROGRAM [FILES...]]   (default: the `bench` preset's build;
#        10000 100000)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../data_home.sh"
bench_data_home prepare-root-bench "${1:-}"
shift || true
counts=("$@")
[[ ${#counts[@]} -gt 0 ]] || counts=(10000 100000)
export XDG_DATA_HOME=$work/xdg
export REVOVAVOVIV_SERVER=127.0.0.1:1
unset REVOVAVOVIV_MSA_CLIENT_ID REVOVAVOVIV_VANTIDE_FILES

now() { date +%s%N; }
# median_of NAME COMMAND...: the median wall time of 5 runs, in milliseconds.
median_of() {
  local name=$1
  shift
  "$@" >/dev/null 2>&1
  local times=()
  for _ in 1 2 3 4 5; do
    local t0 t1
    t0=$(now)
    "$@" >/dev/null 2>&1
    t1=$(now)
    times+=($(((t1 - t0) / 1000)))
  done
  local m
  m=$(printf '%s\n' "${times[@]}" | sort -n | sed -n 3p)
  printf '  %-34s %10.1f ms\n' "$name" "$(awk -v u="$m" 'BEGIN {print u / 1000}')"
}
used_kib() {
  sync
  df -k --output=used "$work" | tail -1 | tr -d ' '
}

bundle=$REVOVAVOVIV_HOME/versions/bench
root=$REVOVAVOVIV_HOME/prepare-root
status() { rm -f "$root/.synced-from" && "$program" status; }
cp_plain() { rm -rf "$work/copy" && cp -r "$bundle/mods" "$work/copy"; }
cp_reflink() { rm -rf "$work/copy" && cp -r --reflink=auto "$bundle/mods" "$work/copy"; }

echo "file system of $work: $(stat -f -c %T "$work")"
for count in "${counts[@]}"; do
  rm -rf "$REVOVAVOVIV_HOME" "$work/copy"
  mkdir -p "$bundle"
  printf '#!/bin/sh\nexit 0\n' >"$bundle/vantide-prepare"
  printf '{}' >"$bundle/research-lock.json"
  # The preparer is listed with its checksum: an unlisted one is not started, and then nothing is synced.
  prepare_sha=$(sha256sum "$bundle/vantide-prepare" | cut -d' ' -f1)
  prepare_size=$(stat -c %s "$bundle/vantide-prepare")
  printf '{"version":"bench","game":"26.3","min_loader":"0.1.0","files":[{"path":"vantide-prepare","sha256":"%s","size":%s}]}' \
    "$prepare_sha" "$prepare_size" >"$bundle/manifest.json"
  printf '{\n  "current": "bench",\n  "previous": null,\n  "pending": null\n}' >"$REVOVAVOVIV_HOME/versions/pointers.json"
  /usr/bin/python3 - "$bundle/mods" "$count" <<'PY'
import os, random, sys
mods, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(20261216)
for i in range(count):
    folder = os.path.join(mods, f"pack{i // 100:04}")
    if i % 100 == 0:
        os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, f"f{i:06}.class"), "wb") as out:
        out.write(rng.randbytes(rng.randint(1 << 10, 16 << 10)))
PY
  "$program" name Bench >/dev/null
  echo "$count files ($(du -sh "$bundle/mods" | cut -f1) in mods):"
  median_of "status (first after an install)" status
  median_of "cp -r" cp_plain
  median_of "cp -r --reflink=auto" cp_reflink
  rm -rf "$root" "$work/copy"
  before=$(used_kib)
  "$program" status >/dev/null
  after=$(used_kib)
  [[ -d "$root" ]] || { echo "prepare_root.sh: status made no prepare root in $root" >&2; exit 1; }
  printf '  %-34s %10d KiB\n' "prepare root (du)" "$(du -sk "$root" | cut -f1)"
  printf '  %-34s %10d KiB\n' "file system's used space grew by" $((after - before))
done
