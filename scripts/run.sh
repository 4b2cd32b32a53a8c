#!/usr/bin/env bash
# Runs Velmarix on this machine against the local development service:
# installs what is missing, builds the service and the client, starts the
# service in the background unless one already listens on its API port, waits
# until it answers, then opens the client's window (this needs a graphical
# session: DISPLAY or WAYLAND_DISPLAY). Arguments go to the service.
# VELMARIX_RUN_WINDOW=0 starts the service only.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${VELMARIX_BUILD_DIR:-build}
api_port=${VELMARIX_LOCAL_API_PORT:-8787}
web_port=${VELMARIX_LOCAL_WEB_PORT:-3000}
state=${XDG_STATE_HOME:-$HOME/.local/state}/Velmarix
service="$build/tools/local-service/velmarix-local-service"

listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

scripts/setup.sh
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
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
echo "run: opening the client ($build/apps/desktop/velmarix)"
exec "$build/apps/desktop/velmarix"
