#!/usr/bin/env bash
# Installs every Debian package that building, testing and running the launcher need.
# The package lists live in scripts/deps/*.txt (one package a line, '#' starts a comment),
# one file per area, so each area says what it needs in one place. A list whose first line
# starts with "# optional" is installed only when named: `install-deps.sh fuzz` adds fuzz.txt.
# Quick when everything is present: apt is only asked when a package is missing.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

lists=()
for list in "$here"/deps/*.txt; do
  head -n1 "$list" | grep -q '^# optional' || lists+=("$list")
done
for name in "$@"; do
  [[ -f "$here/deps/$name.txt" ]] || { echo "install-deps.sh: no package list scripts/deps/$name.txt" >&2; exit 1; }
  lists+=("$here/deps/$name.txt")
done
mapfile -t wanted < <(cat "${lists[@]}" | sed -e 's/#.*//' -e 's/[[:space:]]//g' | grep -v '^$' | sort -u)

# Node.js and npm may come from elsewhere (NodeSource, nvm), and NodeSource's nodejs package
# conflicts with Debian's npm: a command already on the PATH is as good as its package.
declare -A commands=([nodejs]=node [npm]=npm)

missing=()
for pkg in "${wanted[@]}"; do
  [[ -n ${commands[$pkg]:-} ]] && command -v "${commands[$pkg]}" >/dev/null && continue
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Pinned npm assets (fonts and icons), embedded into the program at build time.
if [[ -f "$here/../assets/package-lock.json" ]]; then
  assets="$here/../assets"
  stamp="$assets/node_modules/.installed-from-lock"
  if [[ ! -f "$stamp" || "$assets/package-lock.json" -nt "$stamp" ]]; then
    echo "Fetching the fonts and icons (assets/package.json) from the npm registry with npm ci"
    if ! (cd "$assets" && npm ci --no-audit --no-fund --ignore-scripts --loglevel=error); then
      cat >&2 <<'ADVICE'
install-deps.sh: npm could not fetch the fonts and icons (its words are above). Behind a proxy
that intercepts TLS ("self-signed certificate in certificate chain", "unable to get local issuer
certificate"), give npm the proxy's certificate and run this again:
  NODE_EXTRA_CA_CERTS=/path/to/proxy-ca.pem scripts/install-deps.sh
(with HTTPS_PROXY=http://proxy:port as well when the proxy must be named).
ADVICE
      exit 1
    fi
    touch "$stamp"
  fi
fi
