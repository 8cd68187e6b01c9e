#!/usr/bin/env bash
# Takes the launcher from nothing to a started game, on the command line, with stand-ins for
# what a source build lacks: the game bundle (its game client and preparer are two small
# shell scripts written here) and the Vantide client's game files (two placeholder files).
# The real game is not involved, and nothing is sent over the network.
#
# Usage: scripts/demo.sh
#   DEMO_DIR   where the stand-ins and the data home go (default: build/demo)
#   DEMO_HOME  the data home the demo uses as REVOVAVOVIV_HOME (default: $DEMO_DIR/home);
#              the player's own data folder is never touched
#   LOADER     the launcher program (default: build/release/src/cli/revovavoviv-loader, built
#              the way scripts/run.sh builds it when it is missing)
# Each run starts from an empty data home.
set -euo pipefail
# The data home must be the player's alone: folders made 0755 whatever the user's umask (002 for
# a user whose primary group is shared would make them group-writable, and refused).
umask 022
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
demo=${DEMO_DIR:-$root/build/demo}
mkdir -p "$demo"
demo=$(cd "$demo" && pwd)
home=${DEMO_HOME:-$demo/home}
loader=${LOADER:-$root/build/release/src/cli/revovavoviv-loader}

if [[ ! -x "$loader" ]]; then
  echo "== Building the launcher (as scripts/run.sh does)"
  "$root/scripts/install-deps.sh" >&2
  cmake --preset release -S "$root" >/dev/null
  cmake --build "$root/build/release" >&2
fi

# Only what the demo sets reaches the launcher: no realm to ask (a solo start), no Microsoft
# sign-in, no update list; so every step stays on this machine.
export REVOVAVOVIV_HOME="$home"
export REVOVAVOVIV_SERVER=""
unset REVOVAVOVIV_MSA_CLIENT_ID REVOVAVOVIV_UPDATE_URL REVOVAVOVIV_VANTIDE_FILES

step() { printf '\n== %s\n' "$*"; }
run() {
  printf '$ revovavoviv-loader'
  printf ' %q' "$@"
  printf '\n'
  "$loader" "$@"
}

rm -rf "$home" "$demo/bundle" "$demo/vantide"
mkdir -p "$home"

step "A fresh data home: nothing installed yet"
run status
if ! "$loader" status | grep -q '^build       : developer'; then
  echo "This launcher carries a release key, so it installs only bundles signed with its secret key." >&2
  echo "The demo packs an unsigned bundle: build a developer launcher for it" >&2
  echo "(cmake --preset release -DREVOVAVOVIV_RELEASE_PUBKEY= && cmake --build --preset release)." >&2
  exit 1
fi

step "A stand-in game bundle: a game client and a preparer"
bundle=$demo/bundle
mkdir -p "$bundle/mods"
# The preparer. The launcher runs it twice over: with --check to ask whether the game is
# prepared (exit code 0: it is), and with --prepare to prepare it, reading one JSON object per
# line of its output ("message", "fraction" from 0 to 1, "error").
cat >"$bundle/vantide-prepare" <<'EOF'
#!/bin/sh
# Stand-in for Vantide's preparer.
mode= output=
while [ $# -gt 0 ]; do
  case $1 in
    --check | --prepare) mode=$1 ;;
    --output) output=$2; shift ;;
  esac
  shift
done
[ -n "$output" ] || { echo "no --output given" >&2; exit 2; }
if [ "$mode" = --check ]; then
  [ -f "$output/demo-prepared" ]
  exit
fi
echo '{"message":"Reading the game files"}'
echo '{"fraction":0.25}'
echo '{"message":"Writing the prepared resources"}'
echo '{"fraction":0.75}'
echo "prepared by the demo's stand-in preparer" >"$output/demo-prepared"
echo '{"fraction":1}'
EOF
# The game client. The launcher starts it in <data home>/game with its output going to
# logs/latest.log; an exit code of 0 means it ended normally.
cat >"$bundle/vantide-client" <<'EOF'
#!/bin/sh
# Stand-in for the Vantide game client: it says what it was given and makes a solo world,
# as the game would, then ends.
echo "Stand-in game client started in $(pwd)"
echo "Arguments:"
world="Demo World"
while [ $# -gt 0 ]; do
  [ "$1" = --quickPlaySingleplayer ] && world=$2
  case ${2-} in
    --* | "") echo "  $1"; shift ;;
    *) echo "  $1 $2"; shift 2 ;;
  esac
done
mkdir -p "saves/$world"
[ -f "saves/$world/level.dat" ] || echo "a stand-in level" >"saves/$world/level.dat"
echo "Played in saves/$world; the game ends normally."
EOF
# The preparer's own data, which the launcher copies into its prepare root.
echo '{}' >"$bundle/research-lock.json"
echo "Mods the preparer reads would go here." >"$bundle/mods/README.txt"
run pack "$bundle" --version 1.0.0-demo

step "Installing it into the demo's data home"
run install "$bundle"
run verify

step "Stand-in Vantide game files (the files Vantide's own launcher would fetch)"
vantide=$demo/vantide
mkdir -p "$vantide/minecraft/versions/26.3" "$vantide/server-jars"
echo "stand-in server file" >"$vantide/server-jars/26.3.jar"
echo "stand-in client file" >"$vantide/minecraft/versions/26.3/26.3.jar"
server_sha1=$(sha1sum "$vantide/server-jars/26.3.jar" | cut -d' ' -f1)
printf '{"id":"26.3","downloads":{"server":{"sha1":"%s"}}}\n' "$server_sha1" \
  >"$vantide/minecraft/versions/26.3/26.3.json"
export REVOVAVOVIV_VANTIDE_FILES="$vantide/minecraft"
echo "REVOVAVOVIV_VANTIDE_FILES=$REVOVAVOVIV_VANTIDE_FILES"
run status

step "Preparing the game"
run prepare

step "Choosing the name to play under (offline play)"
run name DemoPlayer
run status

step "Playing (--wait: until the game ends)"
run play --wait
echo "-- the game's log, $home/logs/latest.log:"
cat "$home/logs/latest.log"

step "The solo worlds the game made"
run worlds
run play --wait --world "Demo World"
tail -n 2 "$home/logs/latest.log"

printf '\nDone. The demo data home is %s; look around with\n' "$home"
printf '  REVOVAVOVIV_HOME=%q %q status\n' "$home" "$loader"
