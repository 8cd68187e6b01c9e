# Sourced by the shell benchmarks. bench_data_home NAME [PROGRAM] sets `root`, `program` (the
# given one, or the `bench` preset's build, built when missing) and `work`, a temporary folder
# removed on exit, and exports REVOVAVOVIV_HOME=$work/home.
bench_data_home() {
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  program=${2:-$root/build/bench/src/cli/revovavoviv-loader}
  if [[ ! -x $program ]]; then
    (cd "$root" && cmake --preset bench >/dev/null)
    cmake --build "$root/build/bench" -j3 --target revovavoviv-loader
  fi
  work=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  export REVOVAVOVIV_HOME=$work/home
}
