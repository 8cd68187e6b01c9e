#!/usr/bin/env bash
# Runs a command against a real Secret Service: a private D-Bus session bus with a fresh
# GNOME Keyring, unlocked with a throw-away password. HOME and the XDG folders point into a
# temporary folder, so the user's own keyring and session bus are never touched.
#   scripts/with-keyring.sh PROGRAM [ARGS...]
set -euo pipefail

if [[ "${1:-}" == "--inside-session" ]]; then
  shift
  # The daemon unlocks (creating it first) the login keyring with the password on its input
  # and prints the address of its control socket; kept apart from eval so that a daemon
  # that fails to start ends the run here.
  keyring_env=$(printf '%s' "throw-away-$$" | gnome-keyring-daemon --unlock --components=secrets)
  eval "$keyring_env"
  export GNOME_KEYRING_CONTROL
  exec "$@"
fi

for tool in dbus-run-session gnome-keyring-daemon; do
  command -v "$tool" >/dev/null || { echo "with-keyring.sh: $tool is not installed" >&2; exit 1; }
done

tmp=$(mktemp -d)
# The daemon may still be writing its keyring as the session ends; a folder left behind must
# not turn a passing run into a failing one, so the command's own status is kept.
trap 'status=$?; rm -rf "$tmp" 2>/dev/null || { sleep 1; rm -rf "$tmp" 2>/dev/null; } || true; exit "$status"' EXIT
mkdir -p "$tmp/home" "$tmp/data" "$tmp/config" "$tmp/cache" "$tmp/run"
chmod 700 "$tmp/run"
export HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" XDG_CACHE_HOME="$tmp/cache"
export XDG_RUNTIME_DIR="$tmp/run"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL

# Through bash, so a checkout that lost the executable bit still works.
dbus-run-session -- bash "$0" --inside-session "$@"
