#!/usr/bin/env bash
# Installs what the build and the tests need on Debian 12. Safe to run again:
# it installs only what is missing and says nothing when all is present.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  # build
  build-essential cmake ninja-build pkg-config git ccache
  # depot
  librust-blake3-dev nlohmann-json3-dev libzstd-dev libssl-dev libcurl4-openssl-dev
  libicu-dev libbrotli-dev libasio-dev libsecret-1-dev
  # self-update: the client's archive, and minisign for the release script
  libarchive-dev minisign tar
  # the self-update test watches the release reach the disk before it goes in place
  strace
  # window shell
  libgtk-3-dev libwebkit2gtk-4.1-dev
  # tests and benchmarks (the window's typing benchmark presses keys through XTest;
  # python3 runs the layering test)
  libgtest-dev libcpp-httplib-dev libxtst-dev python3
  # local development service (tools/local-service)
  libsqlite3-dev
  b3sum zstd casync dbus gnome-keyring xvfb chromium
  # the self-update window test runs in a network namespace of its own
  iproute2 util-linux
  # the browser of the in-window sign-in test
  curl
  # the sanitizer stage (it is also the thread-safety check) and fuzzing by
  # hand (scripts/fuzz.sh); the C++ layout (.clang-format)
  clang-16 libclang-rt-16-dev clang-format-16
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
    missing+=("$p")
  fi
done
# Node.js may come from another Debian source whose nodejs already carries npm;
# Debian's own npm package would conflict with it.
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)

if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "setup: installing ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The web interface's packages, pinned by its lock file.
if [ -f apps/launcher/package-lock.json ]; then
  lock=apps/launcher/package-lock.json
  stamp=apps/launcher/node_modules/.velmarix-lock
  if [ ! -f "$stamp" ] || ! cmp -s "$lock" "$stamp"; then
    (cd apps/launcher && npm ci --no-audit --no-fund --loglevel=error)
    cp "$lock" "$stamp"
  fi
fi
