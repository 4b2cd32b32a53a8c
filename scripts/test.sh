#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test suite.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

build=${VELMARIX_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --parallel "$(nproc)"
ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)" --timeout 900

if [ -f apps/launcher/package.json ]; then
  # The page's contract tests run the back end's headless driver and the
  # local service, and its browser tests are served by the client's asset
  # code; all three were just built.
  VELMARIX_APP_DRIVER="$(cd "$build" && pwd)/tools/app-driver/velmarix-app-driver"
  VELMARIX_LOCAL_SERVICE_EXE="$(cd "$build" && pwd)/tools/local-service/velmarix-local-service"
  VELMARIX_SERVE_ASSETS="$(cd "$build" && pwd)/apps/desktop/velmarix-serve-assets"
  export VELMARIX_APP_DRIVER VELMARIX_LOCAL_SERVICE_EXE VELMARIX_SERVE_ASSETS
  (cd apps/launcher && npm run --silent test)
fi
