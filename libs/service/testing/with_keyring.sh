#!/bin/sh
# Runs a command inside a private D-Bus session with its own unlocked GNOME
# keyring, so the credential-vault tests use a real Secret Service without
# touching the keyring of whoever runs them.
set -eu
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_RUNTIME_DIR="$home/run" XDG_DATA_HOME="$home/data"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export VELMARIX_KEYRING_TEST=1
dbus-run-session -- sh -c '
  # A throwaway password creates and unlocks the login keyring.
  printf "velmarix-test" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  exec "$@"' keyring "$@"
