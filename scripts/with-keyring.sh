#!/usr/bin/env bash
# Runs a command against a real Secret Service: a private D-Bus session bus with a fresh
# GNOME Keyring, unlocked with a throw-away password. HOME and the XDG folders point into a
# temporary folder, so the user's own keyring and session bus are never touched.
#   scripts/with-keyring.sh PROGRAM [ARGS...]
set -euo pipefail

if [[ "${1:-}" == "--inside-session" ]]; then
  shift
  # The daemon unlocks (creating it first) the login keyring with the password on its input
  # and prints the address of its control socket.
  eval "$(printf '%s' "throw-away-$$" | gnome-keyring-daemon --unlock --components=secrets)"
  export GNOME_KEYRING_CONTROL
  exec "$@"
fi

for tool in dbus-run-session gnome-keyring-daemon; do
  command -v "$tool" >/dev/null || { echo "with-keyring.sh: $tool is not installed" >&2; exit 1; }
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/home" "$tmp/data" "$tmp/config" "$tmp/cache" "$tmp/run"
chmod 700 "$tmp/run"
export HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" XDG_CACHE_HOME="$tmp/cache"
export XDG_RUNTIME_DIR="$tmp/run"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL

dbus-run-session -- "$0" --inside-session "$@"
