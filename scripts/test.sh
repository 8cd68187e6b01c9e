#!/usr/bin/env bash
# Builds the tests with AddressSanitizer and UndefinedBehaviorSanitizer and runs them.
# LOADER_TEST_CMAKE_ARGS adds settings to the configure step (CI gives -DREVOVAVOVIV_WERROR=ON);
# a setting once given stays in build/test's cache. Arguments go to ctest.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
scripts/install-deps.sh
read -ra configure_args <<<"${LOADER_TEST_CMAKE_ARGS:-}"
cmake --preset test "${configure_args[@]}"
cmake --build --preset test
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# Tests never use a proxy: every peer they talk to is on 127.0.0.1.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY
# The window tests need a display: start a private Xvfb unless DISPLAY already works.
# -noreset: without it the server resets whenever its last client leaves, and a window
# opening at that moment finds no display.
if ! { [[ -n "${DISPLAY:-}" ]] && xdpyinfo >/dev/null 2>&1; }; then
  n=90
  while [[ -e /tmp/.X$n-lock || -e /tmp/.X11-unix/X$n ]]; do n=$((n + 1)); done
  Xvfb ":$n" -screen 0 2560x1600x24 -nolisten tcp -noreset >/dev/null 2>&1 &
  xvfb_pid=$!
  trap 'kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null || true' EXIT
  export DISPLAY=":$n"
  for _ in $(seq 1 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
fi
jobs=$(nproc)
status=0
ctest --preset test -j "$jobs" "$@" || status=$?
# ctest marks a skipped test "(Skipped)" and nothing more; the reason the test gave is in its
# output, which ctest keeps in its log.
log=build/test/Testing/Temporary/LastTest.log
if [[ -f "$log" ]]; then
  awk '/^ *[0-9]+\/[0-9]+ Test: / { name = $NF; skipped = 0 }
       /:[0-9]+: Skipped$/ && name != "" { skipped = 1; reason = ""; next }
       skipped && /^\[  SKIPPED \]/ {
         if (!told++) print "\nWhy the skipped tests did not run:"
         print "  " name ": " (reason == "" ? "(no reason given)" : reason)
         skipped = 0; next
       }
       skipped && NF { reason = reason (reason == "" ? "" : " ") $0 }' "$log"
fi
exit "$status"
