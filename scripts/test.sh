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

# The libraries' tests again under AddressSanitizer and UndefinedBehaviorSanitizer,
# in a build of their own. Any finding fails the run (undefined behaviour
# included: no recovery). The programs and the benchmarks stay out: the window
# needs the web build and a display, the local service is a development tool.
sanitize=${VELMARIX_SANITIZE_BUILD_DIR:-build-sanitize}
sanitize_flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
cmake -S . -B "$sanitize" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS="$sanitize_flags" -DCMAKE_CXX_FLAGS="$sanitize_flags" \
  -DVELMARIX_BUILD_BENCH=OFF -DVELMARIX_BUILD_PROGRAMS=OFF >/dev/null
cmake --build "$sanitize" --parallel "$(nproc)"
# LeakSanitizer stops the process through ptrace; a sandbox that forbids it
# makes every test fail for no fault of ours, so there the leak check is off.
leaks=1
probe=$(ASAN_OPTIONS=detect_leaks=1 "$sanitize/libs/base/velmarix_base_tests" --gtest_list_tests 2>&1 >/dev/null || true)
case "$probe" in
  *"LeakSanitizer has encountered a fatal error"*)
    echo "test: LeakSanitizer cannot run here; the sanitizer stage checks no leaks" >&2
    leaks=0 ;;
esac
ASAN_OPTIONS="detect_leaks=$leaks" \
UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
LSAN_OPTIONS="suppressions=$PWD/scripts/sanitize/lsan.supp:print_suppressions=0" \
  ctest --test-dir "$sanitize" --output-on-failure --parallel "$(nproc)" --timeout 1800
