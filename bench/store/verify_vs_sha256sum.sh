#!/usr/bin/env bash
# Times `revovavoviv-loader verify` against sha256sum over the same files: a bundle of
# about 2 GiB in about 4,000 files of mixed sizes, installed as the current version of a
# temporary data home. Every tool reads from the page cache (one warm-up pass first);
# each figure is the best of three runs.
#
# Usage: bench/store/verify_vs_sha256sum.sh [PROGRAM [FILES]]   (default: the `bench` preset's
#        build; 4000 files, about 2 GiB; fewer keep the same mix, as CI's brief run does)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../data_home.sh"
bench_data_home verify-bench "${1:-}"
bundle=$REVOVAVOVIV_HOME/versions/bench
mkdir -p "$bundle"

# Of 4,000 files, 3,000 small (1-64 KiB), 900 medium (64 KiB-1 MiB), 100 large (12-20 MiB) in 40
# folders: about 2 GiB. Sizes come from a fixed seed, contents are random.
/usr/bin/python3 - "$bundle" "${2:-4000}" <<'PY'
import os, random, sys
root, files = sys.argv[1], int(sys.argv[2])
small, medium = files * 3 // 4, files * 9 // 40
rng = random.Random(20261213)
sizes = [rng.randint(1 << 10, 64 << 10) for _ in range(small)]
sizes += [rng.randint(64 << 10, 1 << 20) for _ in range(medium)]
sizes += [rng.randint(12 << 20, 20 << 20) for _ in range(files - small - medium)]
rng.shuffle(sizes)
block = os.urandom(32 << 20)
for i, size in enumerate(sizes):
    folder = os.path.join(root, f"d{i % 40:02}")
    os.makedirs(folder, exist_ok=True)
    start = rng.randrange(0, len(block) - size)
    with open(os.path.join(folder, f"f{i:04}.bin"), "wb") as f:
        f.write(block[start:start + size])
        f.write(i.to_bytes(4, "little"))  # no two files alike
PY
"$program" pack "$bundle" --version bench >/dev/null
printf '{\n  "current": "bench",\n  "previous": null,\n  "pending": null\n}' >"$REVOVAVOVIV_HOME/versions/pointers.json"

list=$work/files.lst
(cd "$bundle" && find . -type f ! -name manifest.json -print0 | sort -z) >"$list"
files=$(tr -cd '\0' <"$list" | wc -c)
bytes=$(cd "$bundle" && xargs -0 stat -c %s <"$list" | awk '{s+=$1} END {print s}')
printf 'bundle: %d files, %.2f GiB\n' "$files" "$(awk -v b="$bytes" 'BEGIN {print b / 1073741824}')"

now() { date +%s.%N; }
# best_of NAME COMMAND...: runs the command three times, prints and records the best time.
declare -A best
best_of() {
  local name=$1
  shift
  local b=""
  for _ in 1 2 3; do
    local t0 t1 d
    t0=$(now)
    "$@" >/dev/null
    t1=$(now)
    d=$(awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.3f", b - a}')
    if [[ -z $b ]] || awk -v d="$d" -v b="$b" 'BEGIN {exit !(d < b)}'; then b=$d; fi
  done
  best[$name]=$b
  printf '%-34s %7.3f s  %7.0f MiB/s\n' "$name" "$b" "$(awk -v s="$b" -v n="$bytes" 'BEGIN {print n / 1048576 / s}')"
}

sha_one() { (cd "$bundle" && xargs -0 sha256sum <"$list"); }
sha_eight() { (cd "$bundle" && xargs -0 -P 8 -n 64 sha256sum <"$list"); }
verify_one() { REVOVAVOVIV_HASH_THREADS=1 "$program" verify; }
verify_auto() { "$program" verify; }

sha_one >/dev/null  # warm the page cache
"$program" verify

best_of "sha256sum (one process)" sha_one
best_of "verify (one thread)" verify_one
best_of "sha256sum (8 processes)" sha_eight
best_of "verify (parallel, $(nproc) CPUs)" verify_auto

peak_one=$( { REVOVAVOVIV_HASH_THREADS=1 /usr/bin/time -f %M "$program" verify >/dev/null; } 2>&1 | tail -1)
peak_auto=$( { /usr/bin/time -f %M "$program" verify >/dev/null; } 2>&1 | tail -1)
printf 'peak memory of verify: %s KiB (one thread), %s KiB (parallel)\n' "$peak_one" "$peak_auto"

ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
echo "speed ratios (above 1: verify is faster):"
echo "  verify one thread vs sha256sum:          $(ratio "${best[sha256sum (one process)]}" "${best[verify (one thread)]}")"
echo "  verify parallel   vs sha256sum:          $(ratio "${best[sha256sum (one process)]}" "${best[verify (parallel, $(nproc) CPUs)]}")"
echo "  verify parallel   vs 8 x sha256sum:      $(ratio "${best[sha256sum (8 processes)]}" "${best[verify (parallel, $(nproc) CPUs)]}")"
