#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test suite.
#
# Stages: the normal build; then its C++ tests and the web interface's suites
# (type check, unit tests, production build, browser tests) and, beside them,
# the sanitizer build and its tests, which need nothing from either.
# Each stage's time is printed at the end, and then every stage that failed,
# with its exit status and time.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/generator.sh

# The in-window tests run side by side in network namespaces of their own;
# where those are refused, said first, as the run then differs (README.md:
# "Tests without network namespaces").
if [ "$(id -u)" -eq 0 ]; then unshare_probe=(unshare --net true); else unshare_probe=(unshare --map-root-user --net true); fi
if ! unshare_said=$("${unshare_probe[@]}" 2>&1); then
  echo "test: network namespaces are refused here (${unshare_said:-unshare failed}): the in-window tests run one at" \
    "a time on 127.0.0.1:8787 and :3000, skip while something else listens there, and the slowed-download test" \
    "skips; README.md (\"Tests without network namespaces\") says how to allow them" >&2
fi

started=$SECONDS
times=$(mktemp)
failed="$times.failed"
failed_notes=$failed
# Older than anything this run's tests write: a test log that is not newer is an earlier run's.
: >"$times.started"
# Run as root in a clone that a user owns (README.md allows root), whatever the
# run made there (build folders, packages, logs) goes back to that user at the
# end: left to root, it would stop the user's next build or scripts/run.sh.
owner=$(stat -c %u:%g .)
hand_back() {
  if [ "$(id -u)" -eq 0 ] && [ "${owner%%:*}" != 0 ]; then chown -R -h --from=0 "$owner" . || true; fi
}
trap 'rm -f "$times" "$times.started" "$times.cpu" "$times.cxx" "$failed" "$failed.sanitizer"; hand_back' EXIT
# took STAGE START [STATUS]: notes how long a stage took, and, when STATUS is
# given and not 0, that it failed. The notes are printed together before the
# sanitizer stage's output, so a test runner's summary stays last; the
# failures once more after it. The sanitizer stage notes its own from the
# background (failed_notes names its file), so that its failures come after
# the others whatever ends first. failed_notes is never exported: a test.sh
# that the tests run must not write into this one's notes.
took() {
  local spent=$((SECONDS - $2)) status=${3:-0}
  if [ "$status" -ne 0 ]; then
    echo "$1: $spent s (failed, exit $status)" >>"$times"
    echo "$1|$status|$spent" >>"$failed_notes"
  else
    echo "$1: $spent s" >>"$times"
  fi
}
# The closing lines: every failed stage with its exit status and time; the
# run's exit status is the first one's.
report_failures() {
  if [ -f "$failed.sanitizer" ]; then cat "$failed.sanitizer" >>"$failed"; fi
  [ -s "$failed" ] || return 0
  local name status spent first=0
  while IFS='|' read -r name status spent; do
    echo "test: the $name failed (exit $status) after $spent s" >&2
    [ "$first" -ne 0 ] || first=$status
  done <"$failed"
  exit "$first"
}
# The closing lines of a run that cannot go on past a failed stage.
stop_after_failure() {
  echo "test: stage times" >&2
  sed 's/^/  /' "$times" >&2
  report_failures
}

t=$SECONDS
set_up=0
scripts/setup.sh || set_up=$?
took "setup" "$t" "$set_up"
# Nothing can be built without what setup installs.
if [ "$set_up" -ne 0 ]; then stop_after_failure; fi
# The Node.js that setup installed where the system's is too old runs the web tools.
if [ -x scripts/node/node_modules/.bin/node ]; then PATH="$PWD/scripts/node/node_modules/.bin:$PATH"; fi

jobs=$(nproc)
build=${VELMARIX_BUILD_DIR:-build}
# Benchmarks are built only when asked (README: "Benchmarks").
t=$SECONDS
# The build's processor time (user + system of every compiler and linker) is
# noted beside its duration: it is what a machine with fewer cores pays.
# `times` runs in this shell: its second line is what the finished children
# have used so far.
times >"$times.cpu"
built=0
generator=$(generator "$build" test)
{ cmake -S . -B "$build" -G "$generator" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMARIX_BUILD_BENCH=OFF >/dev/null &&
  cmake --build "$build" --parallel "$jobs"; } || built=$?
times >>"$times.cpu"
took "build" "$t" "$built"
awk 'function s(t) { split(t, p, "m"); return p[1] * 60 + p[2] }
     FNR == 2 { u0 = s($1); y0 = s($2) } FNR == 4 { u = s($1) - u0; y = s($2) - y0 }
     END { printf "build processor time: %.0f s (user %.0f, system %.0f)\n", u + y, u, y }' "$times.cpu" >>"$times"
# Nothing else can run without the build.
if [ "$built" -ne 0 ]; then stop_after_failure; fi

# The libraries' tests again under AddressSanitizer and UndefinedBehaviorSanitizer,
# in a build of their own. Any finding fails the run (undefined behaviour
# included: no recovery). The programs and the benchmarks stay out: the window
# needs the web build and a display, the local service is a development tool.
# -O1 -g1 is the usual setting for AddressSanitizer: it keeps reports exact at
# a fraction of the optimiser's time. The stage runs at a lower priority so the
# browser tests beside it keep the processor they wait on.
# It is built with clang, whose thread-safety analysis (on for clang in the top
# CMakeLists.txt) fails the build where a field declared GUARDED_BY is touched
# without its mutex. libstdc++ 12 offers std::expected only when the compiler
# announces C++20 concepts in full; clang 16 implements them but still
# announces the older version.
sanitize=${VELMARIX_SANITIZE_BUILD_DIR:-build-sanitize}
sanitize_log="$sanitize.log"
sanitize_stage() {
  local flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
  # Reports name functions and lines through the symbolizer of clang's own
  # LLVM (Debian's llvm-16), named here so that another version's
  # llvm-symbolizer on PATH does not come first. Without it the reports would
  # depend on what else the machine has (binutils' addr2line, or nothing), so
  # the stage stops instead.
  local symbolizer
  symbolizer="$(dirname "$(readlink -f "$(command -v clang++-16)")")/llvm-symbolizer"
  if [ ! -x "$symbolizer" ]; then
    echo "test: the sanitizer stage needs $symbolizer (Debian's llvm-16); run scripts/setup.sh" >&2
    took "sanitizer set-up" "$SECONDS" 1
    return 1
  fi
  local t=$SECONDS rc=0 first=0
  { cmake -S . -B "$sanitize" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
      -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags -D__cpp_concepts=202002L -Wno-macro-redefined" \
      -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
      -DVELMARIX_BUILD_BENCH=OFF -DVELMARIX_BUILD_PROGRAMS=OFF >/dev/null &&
    cmake --build "$sanitize" --parallel "$jobs"; } || rc=$?
  took "sanitizer build" "$t" "$rc"
  # Without its build the sanitizer has nothing to test; the pass over the
  # programs below needs nothing of it and runs either way.
  local built=$rc
  first=$rc
  # The programs' locks (the window, the local service, the app driver): the
  # build above leaves the programs out, so clang's thread-safety analysis
  # reads their translation units in a front-end pass of its own, over the
  # compile commands of a configuration with them that is never built (so
  # without precompiled headers, which only a build makes).
  t=$SECONDS rc=0
  { cmake -S . -B "$sanitize-programs" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
      -DCMAKE_CXX_FLAGS="-D__cpp_concepts=202002L -Wno-macro-redefined" \
      -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON -DVELMARIX_BUILD_BENCH=OFF >/dev/null &&
    python3 scripts/sanitize/front_end_pass.py "$sanitize-programs" "$jobs" apps/desktop tools/local-service tools/app-driver; } || rc=$?
  took "thread-safety pass over the programs" "$t" "$rc"
  [ "$first" -ne 0 ] || first=$rc
  [ "$built" -eq 0 ] || return "$first"
  # LeakSanitizer stops the process through ptrace; a sandbox that forbids it
  # makes every test fail for no fault of ours, so there the leak check is off.
  local leaks=1 probe
  probe=$(ASAN_OPTIONS=detect_leaks=1 "$sanitize/libs/base/velmarix_base_tests" --gtest_list_tests 2>&1 >/dev/null || true)
  case "$probe" in
    *"LeakSanitizer has encountered a fatal error"*)
      echo "test: LeakSanitizer cannot run here; the sanitizer stage checks no leaks" >&2
      leaks=0 ;;
  esac
  t=$SECONDS rc=0
  ASAN_SYMBOLIZER_PATH="$symbolizer" \
  ASAN_OPTIONS="detect_leaks=$leaks" \
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
  LSAN_OPTIONS="suppressions=$PWD/scripts/sanitize/lsan.supp:print_suppressions=0" \
    ctest --test-dir "$sanitize" --output-on-failure --parallel "$jobs" --timeout 1800 || rc=$?
  took "sanitizer tests" "$t" "$rc"
  [ "$first" -ne 0 ] || first=$rc
  return "$first"
}
# Its output is held in a log and printed at the end, so nothing interleaves. Whatever the other suites end with, the run waits for it.
sanitize_started=$SECONDS
(renice -n 10 -p "$BASHPID" >/dev/null; failed_notes="$failed.sanitizer"; sanitize_stage) >"$sanitize_log" 2>&1 &
sanitize_pid=$!

cxx=0
t=$SECONDS
# Kept as well as shown, for the excerpt of its failures at the end.
ctest --test-dir "$build" --output-on-failure --parallel "$jobs" --timeout 900 2>&1 | tee "$times.cxx" || cxx=$?
took "C++ tests" "$t" "$cxx"

web=0
if [ -f apps/launcher/package.json ]; then
  # The page's contract tests run the back end's headless driver and the
  # local service, and its browser tests are served by the client's asset
  # code; all three were just built.
  VELMARIX_APP_DRIVER="$(cd "$build" && pwd)/tools/app-driver/velmarix-app-driver"
  VELMARIX_LOCAL_SERVICE_EXE="$(cd "$build" && pwd)/tools/local-service/velmarix-local-service"
  VELMARIX_SERVE_ASSETS="$(cd "$build" && pwd)/apps/desktop/velmarix-serve-assets"
  export VELMARIX_APP_DRIVER VELMARIX_LOCAL_SERVICE_EXE VELMARIX_SERVE_ASSETS
  t=$SECONDS
  (cd apps/launcher && npm run --silent test) || web=$?
  took "web suites" "$t" "$web"
fi

sanitized=0
wait "$sanitize_pid" || sanitized=$?
# A failure the stage could not note itself (its shell stopped on an error).
if [ "$sanitized" -ne 0 ] && [ ! -s "$failed.sanitizer" ]; then
  took "sanitizer stage" "$sanitize_started" "$sanitized"
fi
took "the whole run" "$started"
echo "test: stage times" >&2
sed 's/^/  /' "$times" >&2
cat "$sanitize_log"
# Where each failed C++ test failed (a script test: its "FAIL" lines), once
# more after everything: a log that is read only by its beginning and end (as
# a CI page shows a long one) loses the middle, where the test runners print
# them.
failure_excerpts() {
  awk '/^\[ RUN      \]|^ *[0-9]+\/[0-9]+ Test +#[0-9]+: / { test = $0 }
       /^FAIL / { if (test != shown) print test; shown = test; print "  " $0 }
       /: Failure$|ERROR: [A-Za-z]+Sanitizer|: runtime error:/ { if (test != shown) print test; shown = test; n = 7 }
       /^\[ / { n = 0 }
       n > 0 { print "  " $0; n-- }' "$@" 2>/dev/null | head -n 120
}
excerpts=$(failure_excerpts "$times.cxx" "$sanitize_log" || true)
if [ -n "$excerpts" ]; then
  echo "test: where the C++ tests failed" >&2
  echo "$excerpts" >&2
fi
# Every test CTest counted as failed, by name: the excerpts above show only
# GoogleTest's own failures, not a script test's or a test that ran out of
# time.
failed_tests() {
  awk '/^The following tests FAILED:$/ { on = 1; next } on && /^[ \t]/ { sub(/^[ \t]+/, ""); print "  " $0; next } { on = 0 }' "$1" 2>/dev/null
}
listed=$(failed_tests "$times.cxx")
if [ -n "$listed" ]; then
  echo "test: the C++ tests that failed" >&2
  echo "$listed" >&2
fi
listed=$(failed_tests "$sanitize_log")
if [ -n "$listed" ]; then
  echo "test: the sanitizer tests that failed" >&2
  echo "$listed" >&2
fi
# Each skipped test with the reason it gave, from CTest's log of every test's
# output (a test's own run only: an older log of a stage that did not run
# now is left out). A test skipped in both builds for one reason is named once.
skip_reasons() {
  awk '/^[0-9]+\/[0-9]+ Test: / { name = $0; sub(/^[0-9]+\/[0-9]+ Test: /, "", name); why = ""; on = 0; next }
       /^<end of output>$|^\[  SKIPPED \]/ { on = 0 }
       on && NF { why = why (why == "" ? "" : " ") $0 }
       /: Skipped$|^Skipped$/ { on = 1 }
       /^Skip regular expression found in output/ { print "  " name (why == "" ? "" : ": " why) }' "$@"
}
logs=()
for log in "$build/Testing/Temporary/LastTest.log" "$sanitize/Testing/Temporary/LastTest.log"; do
  if [ "$log" -nt "$times.started" ]; then logs+=("$log"); fi
done
if [ "${#logs[@]}" -gt 0 ]; then
  skipped=$(skip_reasons "${logs[@]}" | sort -u)
  if [ -n "$skipped" ]; then
    echo "test: the tests that were skipped, and why" >&2
    echo "$skipped" >&2
  fi
fi
report_failures
