#!/usr/bin/env bash
# The install engine of this checkout beside the engine of another commit, in
# one command:
#
#   bench/install_vs.sh [COMMIT] [GIB] [ROUNDS] [WORKERS]
#
# COMMIT (default b804053, the engine before folder handles) is checked out
# in a worktree of its own and its install benchmark built there; this
# checkout's benchmark is built in build-bench. Both build through ccache.
# Then this checkout's bench_install generates one build of GIB GiB (default
# 1) and installs it with WORKERS workers (default 8), this engine and the
# other in turns for ROUNDS rounds (default 5), and prints each one's MB/s,
# CPU time and peak memory and the ratios.
#
# Environment: VELMARIX_REF_TREE (the other commit's worktree, default this
# checkout's folder with "-ref" appended), VELMARIX_BENCH_BUILD (default
# build-bench here), VELMARIX_BENCH_WORK (folder for the generated build and
# the installs, default the temporary folder; needs about 4 times GIB free),
# VELMARIX_BUILD_JOBS (default 3), and what bench_install reads itself
# (VELMARIX_BENCH_STAGES=1 prints each install's stage times).
set -euo pipefail

repo=$(git -C "$(dirname "$0")" rev-parse --show-toplevel)
commit=${1:-b804053}
gib=${2:-1}
rounds=${3:-5}
workers=${4:-8}
ref_tree=${VELMARIX_REF_TREE:-$repo-ref}
this_build=${VELMARIX_BENCH_BUILD:-$repo/build-bench}
work=${VELMARIX_BENCH_WORK:-${TMPDIR:-/tmp}}
jobs=${VELMARIX_BUILD_JOBS:-3}

# Build output is shown only when a step fails.
quietly() {
  local log
  log=$("$@" 2>&1) || { printf '%s\n' "$log" | tail -40 >&2; echo "failed: $*" >&2; exit 1; }
}

configure() {  # SOURCE BUILD
  [[ -f $2/build.ninja ]] && return 0
  quietly cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache \
    -DVELMARIX_BUILD_BENCH=ON -DVELMARIX_BUILD_PROGRAMS=OFF -DVELMARIX_BUILD_FUZZ=OFF -Wno-dev
}

# The benchmark's target: bench_install since the library split,
# bench_install_bench before it.
bench_target() {  # SOURCE
  if [[ -f $1/bench/install.cpp ]]; then echo bench_install; else echo bench_install_bench; fi
}

sha=$(git -C "$repo" rev-parse --verify "$commit^{commit}")
if [[ ! -d $ref_tree ]]; then
  git -C "$repo" worktree add --detach "$ref_tree" "$sha" >/dev/null
elif [[ $(git -C "$ref_tree" rev-parse HEAD) != "$sha" ]]; then
  git -C "$ref_tree" checkout --quiet --detach "$sha"
fi

configure "$repo" "$this_build"
configure "$ref_tree" "$ref_tree/build"
this_target=$(bench_target "$repo")
ref_target=$(bench_target "$ref_tree")
build() {  # BUILD TARGET
  quietly nice -n 5 ninja -C "$1" -j "$jobs" "$2"
}
echo "building $this_target in $this_build and $ref_target of ${commit} in $ref_tree/build ..."
build "$this_build" "$this_target"
build "$ref_tree/build" "$ref_target"

echo "this:  $(git -C "$repo" log -1 --format='%h %s' | cut -c1-90)$(git -C "$repo" diff --quiet HEAD -- libs bench || echo ' (with uncommitted changes)')"
echo "other: $(git -C "$ref_tree" log -1 --format='%h %s' | cut -c1-90)"
echo "load at start: $(cut -d' ' -f1-3 /proc/loadavg)"
"$this_build/bench/$this_target" --versus "$ref_tree/build/bench/$ref_target" "$work" "$gib" "$rounds" "$workers"
echo "load at end: $(cut -d' ' -f1-3 /proc/loadavg)"
