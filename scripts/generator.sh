# Sourced by scripts/test.sh and scripts/run.sh.
#
# generator FOLDER WHO: the CMake generator to configure FOLDER with. The
# scripts and the README's commands use Ninja; a folder configured before
# with another (a `cmake -S . -B build` without -G makes Makefiles) keeps
# its own, as CMake refuses to change it, and WHO says so in one line.
generator() {
  local cached
  cached=$(sed -n 's/^CMAKE_GENERATOR:INTERNAL=//p' "$1/CMakeCache.txt" 2>/dev/null || true)
  if [ -n "$cached" ] && [ "$cached" != Ninja ]; then
    echo "$2: $1 was configured with the \"$cached\" generator, not Ninja; building with that (delete $1 to build with Ninja)" >&2
    echo "$cached"
  else
    echo Ninja
  fi
}
