#!/usr/bin/env bash
# Builds the depot fuzz target with clang and libFuzzer (address and undefined
# behaviour sanitizers) and runs it; run by hand, never by CI.
#   scripts/fuzz.sh [seconds]   fuzz for that long (default 60), reading
#                               fuzz/corpus and keeping new finds in the
#                               build folder's corpus
#   scripts/fuzz.sh --merge     add the finds that widen coverage to fuzz/corpus
#                               (commit them: the corpus test replays them)
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v clang++-16 >/dev/null; then
  echo "fuzz: clang++-16 is missing; scripts/setup.sh installs it" >&2
  exit 1
fi

build=${VELMARIX_FUZZ_BUILD_DIR:-build-fuzz}
# libstdc++ 12 offers std::expected only when the compiler announces C++20
# concepts in full; clang 16 implements them but still announces the older
# version.
cxxflags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -D__cpp_concepts=202002L -Wno-macro-redefined"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
  -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link,address" -DCMAKE_CXX_FLAGS="$cxxflags" \
  -DVELMARIX_BUILD_TESTS=OFF -DVELMARIX_BUILD_BENCH=OFF -DVELMARIX_BUILD_FUZZ=ON >/dev/null
cmake --build "$build" --target depot_fuzz --parallel 6

mkdir -p "$build/corpus"
if [ "${1:-}" = "--merge" ]; then
  exec "$build/fuzz/depot_fuzz" -merge=1 fuzz/corpus "$build/corpus"
fi
exec "$build/fuzz/depot_fuzz" -max_total_time="${1:-60}" -max_len=65536 -rss_limit_mb=2048 \
  -print_final_stats=1 "$build/corpus" fuzz/corpus
