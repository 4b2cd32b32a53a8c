#!/bin/sh
# Runs a command inside a private D-Bus session with its own unlocked GNOME
# keyring, so the credential-vault tests use a real Secret Service without
# touching the keyring of whoever runs them. The keyring's password is in
# VELMARIX_KEYRING_PASSWORD, for the tests that lock and unlock it.
set -eu
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_RUNTIME_DIR="$home/run" XDG_DATA_HOME="$home/data"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export VELMARIX_KEYRING_TEST=1 VELMARIX_KEYRING_PASSWORD=velmarix-test
# The tests ask a locked keyring to unlock: with no display its dialog fails
# to open and counts as dismissed, instead of waiting for someone to answer.
unset DISPLAY WAYLAND_DISPLAY
dbus-run-session -- sh -c '
  # The password creates and unlocks the login keyring.
  printf "%s" "$VELMARIX_KEYRING_PASSWORD" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  exec "$@"' keyring "$@"
