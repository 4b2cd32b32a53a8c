#!/usr/bin/env bash
# The tracked C++ files against the tree's .clang-format: fails on any file
# that clang-format-16 (the version the layout was made with; setup.sh
# installs it) would lay out otherwise, naming the place. `clang-format-16 -i
# FILE` lays a file out. Usage: format_test.sh SOURCE_DIR.
set -euo pipefail
cd "$1"
# Whoever owns the clone: git refuses a repository of another user ("detected
# dubious ownership") unless told it is safe, as when root runs the tests in a
# user's clone. That run builds and runs the clone's code anyway, so listing
# its files trusts it no further.
files=$(git -c safe.directory="$PWD" ls-files -- '*.cpp' '*.hpp' '*.h' '*.cc')
if [ -z "$files" ]; then
  echo "format: git lists no C++ file in $1; the check needs a git checkout" >&2
  exit 1
fi
echo "$files" | xargs clang-format-16 --dry-run --Werror
echo "format: $(echo "$files" | wc -l) files keep to .clang-format"
