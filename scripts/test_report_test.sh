#!/usr/bin/env bash
# Checks the closing lines of scripts/test.sh: every stage's time in the
# stage list, failed ones too, and then every failed stage named with its
# exit status and time. test.sh runs in a copy of its own beside stand-ins
# for the tools it calls (cmake, ctest, npm, the sanitizer's compiler and
# symbolizer, the thread-safety pass), each of which ends as the case says.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/testing/report.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The copy builds in the folders it names itself, whatever build folders the
# run that runs this test was given.
unset VELMARIX_BUILD_DIR VELMARIX_SANITIZE_BUILD_DIR

mkdir -p "$work/repo/scripts/sanitize" "$work/repo/apps/launcher" "$work/repo/build" "$work/bin"
cp "$here/test.sh" "$here/generator.sh" "$work/repo/scripts/"
printf '#!/bin/sh\necho "setup: apt-get could not install strace" >&2\nexit "$SETUP_RC"\n' >"$work/repo/scripts/setup.sh"
printf 'import sys\nsys.exit(int(__import__("os").environ["PASS_RC"]))\n' >"$work/repo/scripts/sanitize/front_end_pass.py"
echo '{}' >"$work/repo/apps/launcher/package.json"
chmod +x "$work/repo/scripts/setup.sh"

stand_in() { printf '#!/bin/sh\n%s\n' "$2" >"$work/bin/$1" && chmod +x "$work/bin/$1"; }
# cmake builds "build" or "build-sanitize" as the case says; configuring
# works, but for a generator other than the one a folder was configured with.
stand_in cmake 'case "$*" in
  *"--build build-sanitize"*) exit "$SANITIZE_BUILD_RC" ;;
  *"--build build"*) exit "$BUILD_RC" ;;
  *"-B build -G "*) cached=$(sed -n "s/^CMAKE_GENERATOR:INTERNAL=//p" build/CMakeCache.txt 2>/dev/null)
    case "$*" in *"-G $cached "*|*"-G $cached") ;; *)
      [ -z "$cached" ] || { echo "CMake Error: Does not match the generator used previously: $cached" >&2; exit 1; } ;; esac ;;
esac
exit 0'
# The sanitizer's tests take a second, so their time shows. Each run leaves
# CTest's log of every test's output: one test skipped in both builds for one
# reason, one in the sanitizer build only. A failed run ends as CTest's does,
# with a GoogleTest failure, a script test's and a timeout.
stand_in ctest 'dir=build rc=$CXX_RC
case "$*" in *"--test-dir build-sanitize"*) dir=build-sanitize rc=$SANITIZE_TESTS_RC; sleep 1 ;; esac
mkdir -p "$dir/Testing/Temporary"
{ echo "1/2 Test: SpawnProcess.cgroups"; echo "Output:"; echo "a_test.cpp:9: Skipped"
  echo "the client may not make a cgroup here"; echo; echo "[  SKIPPED ] SpawnProcess.cgroups (0 ms)"
  echo "<end of output>"; echo "Skip regular expression found in output. Regex=[x]"
  echo "2/2 Test: Window.slowed"; echo "Output:"
  if [ "$dir" = build-sanitize ]; then echo "w_test.cpp:5: Skipped"; echo "the sanitizer build leaves it out"; fi
  echo "<end of output>"
  if [ "$dir" = build-sanitize ]; then echo "Skip regular expression found in output. Regex=[x]"; fi
} >"$dir/Testing/Temporary/LastTest.log"
if [ "$rc" != 0 ]; then
  echo "[ RUN      ] Store.sums"; echo "store_test.cpp:3: Failure"; echo "[  FAILED  ] Store.sums (1 ms)"
  echo "2/3 Test #7: velmarix_test_report ....***Failed    1.00 sec"; echo "FAIL a case: what went wrong"
  echo "3/3 Test #9: Slow.waits ....***Timeout 900.00 sec"
  echo "The following tests FAILED:"; printf "\t  4 - Store.sums (Failed)\n\t  7 - velmarix_test_report (Failed)\n"
  printf "\t  9 - Slow.waits (Timeout)\n"; echo "Errors while running CTest"
fi
exit "$rc"'
# Where namespaces are refused, unshare says so in its own words ("unshare
# failed"), which test.sh quotes in a notice.
stand_in unshare '[ "$UNSHARE_RC" = 0 ] || { echo "unshare: unshare failed: Operation not permitted" >&2; exit 1; }'
stand_in npm 'exit "$WEB_RC"'
stand_in clang++-16 'exit 0'
stand_in llvm-symbolizer 'exit 0'

# check NAME EXPECTED-STATUS EXPECTED-LINES... with the case's variables set:
# test.sh ends with that status and its output holds every expected line (a
# grep -E pattern), and no failure named where it should pass (a notice may
# quote another tool's "failed"). The failures are
# named in a fixed order: the build, the C++ tests, the web suites, then the
# sanitizer stage's.
check() {
  local name=$1 want=$2 got=0
  shift 2
  (cd "$work/repo" && PATH="$work/bin:$PATH" bash scripts/test.sh) >"$work/out" 2>&1 || got=$?
  local wrong=""
  [ "$got" = "$want" ] || wrong="exit $got, not $want"
  for line in "$@"; do
    grep -Eq -- "$line" "$work/out" || wrong="$wrong; no line matching: $line"
  done
  if [ "$want" = 0 ] && grep -Eq '^test: the .* failed|\(failed, exit' "$work/out"; then wrong="$wrong; a failure named where none was"; fi
  report "$name" "$wrong" "$work/out"
}

# The whole run's sanitizer stage runs this test too: whatever that run
# keeps in its environment, the copy here writes nothing into its notes.
echo -n >"$work/outer-notes"
export FAILED_NOTES="$work/outer-notes" failed_notes="$work/outer-notes"

export SETUP_RC=0 BUILD_RC=0 SANITIZE_BUILD_RC=0 SANITIZE_TESTS_RC=0 CXX_RC=0 WEB_RC=0 PASS_RC=0 UNSHARE_RC=0
check "all pass, each skipped test named with its reason" 0 '^  sanitizer tests: [0-9]+ s$' '^  web suites: [0-9]+ s$' \
  '^test: the tests that were skipped, and why$' '^  SpawnProcess\.cgroups: the client may not make a cgroup here$' \
  '^  Window\.slowed: the sanitizer build leaves it out$'
[ "$(grep -c '^  SpawnProcess\.cgroups' "$work/out")" = 1 ] ||
  report "a test skipped in both builds for one reason is named once" "named $(grep -c '^  SpawnProcess\.cgroups' "$work/out") times" "$work/out"

UNSHARE_RC=1 check "namespaces refused: a notice quoting unshare, and no failure" 0 \
  '^test: network namespaces are refused here \(unshare: unshare failed: Operation not permitted\)'

CXX_RC=8 SANITIZE_TESTS_RC=9 check "the C++ tests and the sanitizer tests fail" 8 \
  '^  sanitizer tests: [1-9][0-9]* s \(failed, exit 9\)$' \
  '^  C\+\+ tests: [0-9]+ s \(failed, exit 8\)$' \
  '^test: the C\+\+ tests failed \(exit 8\) after [0-9]+ s$' \
  '^test: the sanitizer tests failed \(exit 9\) after [1-9][0-9]* s$' \
  '^test: the C\+\+ tests that failed$' '^test: the sanitizer tests that failed$' \
  '^  4 - Store\.sums \(Failed\)$' '^  7 - velmarix_test_report \(Failed\)$' '^  9 - Slow\.waits \(Timeout\)$' \
  '^  FAIL a case: what went wrong$' '^  store_test\.cpp:3: Failure$'

WEB_RC=1 SANITIZE_BUILD_RC=2 PASS_RC=3 check "the web suites, the sanitizer build and the pass fail" 1 \
  '^test: the web suites failed \(exit 1\) after [0-9]+ s$' \
  '^test: the sanitizer build failed \(exit 2\) after [0-9]+ s$' \
  '^test: the thread-safety pass over the programs failed \(exit 3\) after [0-9]+ s$'
! grep -q 'the sanitizer build leaves it out' "$work/out" ||
  report "a sanitizer stage that ran no tests names no skip of an earlier run" "named one" "$work/out"

BUILD_RC=5 check "the build fails" 5 '^  build: [0-9]+ s \(failed, exit 5\)$' '^test: the build failed \(exit 5\) after [0-9]+ s$'

SETUP_RC=6 check "setup fails: its message, then the closing lines" 6 \
  '^setup: apt-get could not install strace$' '^  setup: [0-9]+ s \(failed, exit 6\)$' '^test: the setup failed \(exit 6\) after [0-9]+ s$'
[ "$(tail -n 1 "$work/out")" = "$(grep '^test: the setup failed' "$work/out")" ] ||
  report "setup's failure is the last line" "the last line is: $(tail -n 1 "$work/out")" "$work/out"

# A build folder configured with Makefiles (the way a bare `cmake -S . -B build`
# configures it) is built with them, said in one line.
echo "CMAKE_GENERATOR:INTERNAL=Unix Makefiles" >"$work/repo/build/CMakeCache.txt"
check "a build folder configured with Makefiles" 0 \
  '^test: build was configured with the "Unix Makefiles" generator, not Ninja; building with that'
rm "$work/repo/build/CMakeCache.txt"

# As root in a clone a user owns, what the run made there is that user's when
# it ends (here CTest's logs in the build folders).
if [ "$(id -u)" -eq 0 ]; then
  rm -rf "$work/repo/build/Testing" "$work/repo/build-sanitize"
  chown -R 4242:4242 "$work/repo"
  check "as root in a user's clone" 0
  made=$(find "$work/repo" \( ! -uid 4242 -o ! -gid 4242 \) -printf '%p ')
  report "as root, what the run made in a user's clone is handed back" "${made:+still owned by root: $made}"
fi

report "the run that runs this test keeps its own notes" \
  "$([ -s "$work/outer-notes" ] && echo "written into: $(cat "$work/outer-notes")")" "$work/outer-notes"

[ "$failures" = 0 ]
