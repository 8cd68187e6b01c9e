#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build/fuzz and runs each one briefly.
# Usage: scripts/fuzz.sh [seconds per target]   (default 20)
# clang 16 is needed: it is the first clang whose C++ support covers libstdc++ 12's std::expected
# (with __cpp_concepts raised to the C++20 value that libstdc++ checks for).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
seconds=${1:-20}

# The compiler and its fuzzer runtime are listed in scripts/deps/fuzz.txt.
scripts/install-deps.sh fuzz

cmake -S . -B build/fuzz -G Ninja \
  -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS="-Wno-macro-redefined -D__cpp_concepts=202002L -fsanitize=fuzzer-no-link" \
  -DREVOVAVOVIV_SANITIZE=ON -DREVOVAVOVIV_FUZZ=ON -DREVOVAVOVIV_TESTS=ON >/dev/null

# Every target the fuzz folder defines is built and run, so a new one cannot be left out.
mapfile -t targets < <(sed -n 's/^loader_fuzzer(\([A-Za-z0-9_]*\) .*/\1/p' tests/fuzz/CMakeLists.txt)
[[ ${#targets[@]} -gt 0 ]] || { echo "fuzz.sh: no fuzz targets found" >&2; exit 1; }
cmake --build build/fuzz -j"$(nproc)" --target "${targets[@]}"

# Seeds: each target starts from build/fuzz/corpus/<target without _fuzzer>.
corpus_of() { printf 'build/fuzz/corpus/%s' "${1%_fuzzer}"; }
for target in "${targets[@]}"; do mkdir -p "$(corpus_of "$target")"; done

cp -n tests/archive/fixtures/*.zip "$(corpus_of zip_unpack_fuzzer)"/ 2>/dev/null || true

json_corpus=$(corpus_of json_fuzzer)
printf '%s' '{"files_dir":null,"channel":{"preview":null},"render_distance":12}' >"$json_corpus/settings"
printf '%s' '["1.0.0","0.9.0",null]' >"$json_corpus/pointers"

status_corpus=$(corpus_of status_reply_fuzzer)
printf '%s' '{"version":{"name":"1.21","protocol":767},"players":{"max":20,"online":3},'\
'"description":{"text":"Tollen ","extra":[{"text":"realm","bold":true},"!"]}}' >"$status_corpus/reply"
printf '%s' '{"players":{"max":2,"online":1},"description":"\u00a7aPlain \u00a7ltext"}' >"$status_corpus/plain"

record_corpus=$(corpus_of character_record_fuzzer)
# A version 6 record (a forest deer named "O'Neil A"), as bridge text and as bytes.
printf '%s' '42430602010301020004010128020301050203040701084f274e65696c2041f2d4ee15' >"$record_corpus/bridge"
printf '\x42\x43\x06\x02\x01\x03\x01\x02\x00\x04\x01\x01\x28\x02\x03\x01\x05\x02\x03\x04\x07\x01\x08\x4f\x27\x4e\x65\x69\x6c\x20\x41\xf2\xd4\xee\x15' >"$record_corpus/bytes"

printf '\x05\x02\x03\x04\x07\x01\x01' >"$(corpus_of look_code_fuzzer)/code"

ledger_body=$'TOLLEN_CHARACTERS_V2\n99999999999999999999999999999999\n4e6f727468\n+00ff\n1\n-\n\n1\n'
ledger_body+=$'11111111111111111111111111111111 22222222222222222222222222222222 A 5000 '
ledger_body+=$'4243060100010000000000003200000000000000000004416c6461bc64fb69 -\n'
# The target also tries each input sealed with its own checksum, so the seed is a bare body.
printf '%s' "$ledger_body" >"$(corpus_of ledger_fuzzer)/v2"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
for target in "${targets[@]}"; do
  echo "== $target"
  "build/fuzz/tests/fuzz/$target" "$(corpus_of "$target")" -max_total_time="$seconds" -rss_limit_mb=2560 \
    -timeout=20 -print_final_stats=1
done
