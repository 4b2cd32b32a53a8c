#!/usr/bin/env bash
# Checks that scripts/run.sh gives the window a keyring to keep a sign-in
# in: where no Secret Service answers, an unlocked one of the window's own,
# gone with it, leaving the user's keyrings alone; where one answers, that
# one. run.sh runs in a copy of its own, beside a build whose client is a
# stand-in that reports the bus it got and whether the keyring's default
# collection is locked, with a listener in place of the local service. It
# needs dbus-run-session, dbus-send and gnome-keyring-daemon (setup.sh
# installs them).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/testing/report.sh"
work=$(mktemp -d)
listener=""
trap '[ -z "$listener" ] || kill "$listener" 2>/dev/null; rm -rf "$work"' EXIT

repo=$work/repo
mkdir -p "$repo/scripts" "$repo/build/apps/desktop" "$work/bin" "$work/home" "$work/tmp"
cp "$here/run.sh" "$here/generator.sh" "$repo/scripts/"
printf '#!/bin/sh\nexit 0\n' >"$repo/scripts/setup.sh"
# Configuring refuses a generator other than the one the folder has, as CMake does.
cat >"$work/bin/cmake" <<'EOF'
#!/bin/sh
cached=$(sed -n 's/^CMAKE_GENERATOR:INTERNAL=//p' build/CMakeCache.txt 2>/dev/null)
case "$*" in
  *"-G Ninja"*) if [ -n "$cached" ] && [ "$cached" != Ninja ]; then
    echo "CMake Error: generator Ninja does not match the generator used previously: $cached" >&2
    exit 1
  fi ;;
esac
exit 0
EOF
: >"$repo/build/build.ninja"
cat >"$repo/build/apps/desktop/velmarix" <<'EOF'
#!/bin/sh
{
  echo "bus=$DBUS_SESSION_BUS_ADDRESS"
  dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets/aliases/default \
    org.freedesktop.DBus.Properties.Get string:org.freedesktop.Secret.Collection string:Locked 2>&1 | grep boolean
  ls "${TMPDIR:-/tmp}"
} >"$REPORT"
EOF
chmod +x "$repo/scripts/setup.sh" "$work/bin/cmake" "$repo/build/apps/desktop/velmarix"

# The local service's port, held by a listener of the test's own.
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
python3 -c 'import socket, sys, time
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1]))); s.listen(16); time.sleep(3600)' "$port" &
listener=$!
for _ in $(seq 1 3000); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.1; done
(exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo "FAIL the test's listener did not start"; exit 1; }

# A user's environment without a session bus: a display, a home and a
# runtime folder, and nothing else.
plain_env=(env -i "PATH=$work/bin:/usr/bin:/bin" "HOME=$work/home" "XDG_RUNTIME_DIR=$work/home/run"
  "TMPDIR=$work/tmp" DISPLAY=:99 "VELMARIX_LOCAL_API_PORT=$port" "REPORT=$work/report")
mkdir -m 700 "$work/home/run"

# No bus at all: the window gets a keyring of its own, unlocked, and it is
# gone when the window has closed.
rm -f "$work/report"
status=0 wrong=""
"${plain_env[@]}" bash "$repo/scripts/run.sh" >"$work/out" 2>&1 || status=$?
if [ "$status" != 0 ]; then
  wrong="run.sh ended with $status"
elif [ "$(grep -c "^run: no keyring answers on the session bus" "$work/out")" != 1 ]; then
  wrong="run.sh does not say in one line that the window gets a keyring of its own"
elif ! grep -q "boolean false" "$work/report" || ! grep -q "^velmarix-keyring\." "$work/report"; then
  wrong="the window found no unlocked keyring of its own"
elif [ -n "$(ls -A "$work/tmp")" ] || [ -e "$work/home/.local/share/keyrings" ]; then
  wrong="the window's keyring outlived it, or went among the user's keyrings"
fi
report "without a keyring the window gets an unlocked one of its own, gone with it" "$wrong" "$work/out" "$work/report"

# A session bus where a keyring answers: the window uses that one.
rm -f "$work/report"
status=0
"${plain_env[@]}" "XDG_DATA_HOME=$work/home/data" dbus-run-session -- sh -c '
  printf velmarix-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  echo "outer=$DBUS_SESSION_BUS_ADDRESS" >"$REPORT.outer"
  exec bash "$0"' "$repo/scripts/run.sh" >"$work/out" 2>&1 || status=$?
wrong=""
if [ "$status" != 0 ]; then
  wrong="run.sh ended with $status"
elif grep -q "no keyring answers" "$work/out"; then
  wrong="run.sh started another one"
elif [ "$(sed -n 's/^outer=//p' "$work/report.outer")" != "$(sed -n 's/^bus=//p' "$work/report")" ] ||
  ! grep -q "boolean false" "$work/report"; then
  wrong="the window did not get the session's bus and keyring"
fi
report "with a keyring the window uses it" "$wrong" "$work/out" "$work/report"

# A build folder that a bare `cmake -S . -B build` configured, with Makefiles:
# run.sh builds it with them and says so, where CMake would stop it.
rm "$repo/build/build.ninja"
echo "CMAKE_GENERATOR:INTERNAL=Unix Makefiles" >"$repo/build/CMakeCache.txt"
: >"$repo/build/Makefile"
status=0 wrong=""
"${plain_env[@]}" VELMARIX_RUN_WINDOW=0 bash "$repo/scripts/run.sh" >"$work/out" 2>&1 || status=$?
if [ "$status" != 0 ]; then
  wrong="run.sh ended with $status"
elif ! grep -q '^run: build was configured with the "Unix Makefiles" generator, not Ninja; building with that' "$work/out"; then
  wrong="run.sh does not say which generator it builds with"
fi
report "a build folder configured with Makefiles is built with them" "$wrong" "$work/out"

[ "$failures" = 0 ]
