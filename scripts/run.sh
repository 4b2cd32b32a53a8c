#!/usr/bin/env bash
# Runs Velmarix on this machine against the local development service:
# installs what is missing, builds the service and the client, starts the
# service in the background unless one already listens on its API port, waits
# until it answers, then opens the client's window (this needs a graphical
# session: DISPLAY or WAYLAND_DISPLAY). Arguments go to the service.
# VELMARIX_RUN_WINDOW=0 starts the service only.
#
# The client keeps a sign-in in the desktop's keyring (a Secret Service on
# the session bus). Where none answers (no desktop session: under xvfb-run,
# over ssh, a desktop without a keyring), the window runs inside a session
# bus of its own with a GNOME keyring of its own, unlocked with a random
# password, kept in a private temporary folder and deleted when the window
# closes: a sign-in then lasts as long as the window.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${VELMARIX_BUILD_DIR:-build}
api_port=${VELMARIX_LOCAL_API_PORT:-8787}
web_port=${VELMARIX_LOCAL_WEB_PORT:-3000}
state=${XDG_STATE_HOME:-$HOME/.local/state}/Velmarix
service="$build/tools/local-service/velmarix-local-service"

listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

. scripts/generator.sh

scripts/setup.sh
generator=$(generator "$build" run)
if [ ! -f "$build/build.ninja" ] && [ ! -f "$build/Makefile" ]; then
  cmake -S . -B "$build" -G "$generator" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --parallel "$(nproc)" --target velmarix-local-service velmarix

if listening "$api_port"; then
  echo "run: a local service already listens on port $api_port"
else
  mkdir -p "$state"
  log="$state/local-service.log"
  nohup "$service" --api-port "$api_port" --web-port "$web_port" "$@" >"$log" 2>&1 &
  pid=$!
  # A fresh data folder is seeded before the service listens.
  for _ in $(seq 1 600); do
    listening "$api_port" && break
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "run: the local service did not start:" >&2
      tail -n 20 "$log" >&2
      exit 1
    fi
    sleep 0.2
  done
  listening "$api_port" || { echo "run: the local service did not answer in time (see $log)" >&2; exit 1; }
  echo "run: local service started (pid $pid, log $log)"
fi
echo "run: API http://127.0.0.1:$api_port, sign-in page http://127.0.0.1:$web_port"

if [ "${VELMARIX_RUN_WINDOW:-1}" = 0 ]; then
  exit 0
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run: no display (DISPLAY or WAYLAND_DISPLAY): the service runs, but the window needs a desktop session" >&2
  exit 1
fi
client="$build/apps/desktop/velmarix"
# GTK warns at every start where no accessibility bus answers (a session
# without one); the bridge is turned off only there, so that a screen reader
# that runs keeps the window.
if [ -z "${NO_AT_BRIDGE:-}" ] &&
  ! dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null 2>&1; then
  export NO_AT_BRIDGE=1
fi

# A client of this build that is already open takes any later start over
# (its window comes forward) and the later process ends at once: such a start
# needs no keyring or session bus of its own. The running client holds a lock
# in the user's runtime folder (libs/platform/single_instance.hpp), named by
# the build's service environment.
client_running() {
  local folder name=velmarix-local
  if [[ "${XDG_RUNTIME_DIR:-}" == /* ]]; then folder=$XDG_RUNTIME_DIR/velmarix; else folder=${TMPDIR:-/tmp}/velmarix-$(id -u); fi
  if grep -qs 'kServiceEnvironment = "production"' "$build/generated/base/build_environment.hpp"; then name=velmarix; fi
  [ -f "$folder/$name.lock" ] && ! flock -n "$folder/$name.lock" true 2>/dev/null
}
if client_running; then
  echo "run: a Velmarix window is already open; it comes to the front"
  exec "$client"
fi

# Whether a Secret Service answers on the session bus the client would use
# (the one named by DBUS_SESSION_BUS_ADDRESS, else the user's bus in the
# runtime folder). A bus that can start one on demand starts it here.
secret_service_answers() {
  local address=${DBUS_SESSION_BUS_ADDRESS:-}
  if [ -z "$address" ] && [ -S "${XDG_RUNTIME_DIR:-/nonexistent}/bus" ]; then
    address="unix:path=$XDG_RUNTIME_DIR/bus"
  fi
  [ -n "$address" ] || return 1
  DBUS_SESSION_BUS_ADDRESS=$address timeout 30 dbus-send --session --print-reply --reply-timeout=25000 \
    --dest=org.freedesktop.secrets /org/freedesktop/secrets org.freedesktop.DBus.Peer.Ping >/dev/null 2>&1
}

if secret_service_answers; then
  echo "run: opening the client ($client)"
  exec "$client"
fi

keyring=$(mktemp -d "${TMPDIR:-/tmp}/velmarix-keyring.XXXXXX")
trap 'rm -rf "$keyring"' EXIT
(umask 077 && mkdir "$keyring/run" "$keyring/data" && head -c 32 /dev/urandom | base64 >"$keyring/password")
echo "run: no keyring answers on the session bus; the window gets one of its own, so a sign-in lasts until it closes"
echo "run: opening the client ($client)"
# The keyring's daemon gets folders of its own, so it neither joins a
# daemon that runs for another bus nor touches the user's keyrings; it is
# up on the bus before the client asks for it, for otherwise the bus would
# start the user's own on demand. It runs in the foreground beside the
# client and is ended once the client has ended, before its folder goes.
status=0
dbus-run-session -- sh -c '
  XDG_RUNTIME_DIR="$0/run" XDG_DATA_HOME="$0/data" \
    gnome-keyring-daemon --foreground --unlock --components=secrets <"$0/password" >/dev/null &
  daemon=$!
  i=0
  until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"; do
    i=$((i + 1))
    if [ "$i" -gt 600 ] || ! kill -0 "$daemon" 2>/dev/null; then
      echo "run: the keyring did not start" >&2
      exit 1
    fi
    sleep 0.1
  done
  rm -f "$0/password"
  "$@"
  status=$?
  kill "$daemon" 2>/dev/null
  wait "$daemon"
  exit "$status"' "$keyring" "$client" || status=$?
exit "$status"
