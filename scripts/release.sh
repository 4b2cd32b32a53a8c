#!/usr/bin/env bash
# Makes a client release the self-update can install: builds the client at the
# given version, packs its folder as a tar archive compressed with zstd, signs
# it with minisign (the trusted comment names the version) and writes the
# update manifest beside it. The folder carries .velmarix-client, the marker
# that makes it the client's own and names everything in it: an update
# replaces only such a folder.
#
#   scripts/release.sh --version 0.3.0 --out DIR [--key FILE] [--base-url URL]
#                      [--notes TEXT] [--minimum-version V] [--client-dir DIR]
#
# DIR receives releases/client/stable/latest.json and
# releases/client/NAME/velmarix-NAME-linux-x86_64.tar.zst, where NAME is the
# version with "_" for "+" (web hosts read a "+" in a path as a blank, and the
# local service serves plain names only), the layout the service's web host
# serves under --base-url (default: the local service,
# http://127.0.0.1:3000). --key defaults to the development updater key, which
# only development builds trust. --client-dir packs an existing client folder
# instead of building one (for tests).
set -euo pipefail
cd "$(dirname "$0")/.."

version="" out="" key="testdata/updater/dev-updater.key" base_url="http://127.0.0.1:3000"
notes="" minimum="" client_dir=""
while (($#)); do
  case "$1" in
    --version) version=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --key) key=$2; shift 2 ;;
    --base-url) base_url=${2%/}; shift 2 ;;
    --notes) notes=$2; shift 2 ;;
    --minimum-version) minimum=$2; shift 2 ;;
    --client-dir) client_dir=$2; shift 2 ;;
    -h|--help) sed -n '2,19p' "$0"; exit 0 ;;
    *) echo "release: unknown argument $1" >&2; exit 2 ;;
  esac
done
# Versions as the client reads them (Semantic Versioning 2.0.0, numbers that
# fit in 64 bits): a release it cannot read would never be installed, and a
# minimum version it cannot read would never require one. Both go into the
# manifest as they stand, so nothing else may pass either.
number='(0|[1-9][0-9]*)'
pre_id='(0|[1-9][0-9]*|[0-9]*[A-Za-z-][0-9A-Za-z-]*)'
build_id='[0-9A-Za-z-]+'
semver="^$number\.$number\.$number(-$pre_id(\.$pre_id)*)?(\+$build_id(\.$build_id)*)?\$"
fits_64_bits() { ((${#1} < 20)) || [[ ${#1} -eq 20 && $1 < 18446744073709551616 ]]; }
check_version() { # OPTION VALUE
  [[ $2 =~ $semver ]] && fits_64_bits "${BASH_REMATCH[1]}" && fits_64_bits "${BASH_REMATCH[2]}" &&
    fits_64_bits "${BASH_REMATCH[3]}" ||
    { echo "release: $1 must be a semantic version X.Y.Z[-PRE][+BUILD] (got '$2')" >&2; exit 2; }
}
check_version --version "$version"
[ -z "$minimum" ] || check_version --minimum-version "$minimum"
[ -n "$out" ] || { echo "release: --out DIR is required" >&2; exit 2; }
command -v minisign >/dev/null || { echo "release: minisign is missing (scripts/setup.sh installs it)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ -z "$client_dir" ]; then
  build="build-release-$version"
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMARIX_VERSION="$version" \
    -DVELMARIX_BUILD_TESTS=OFF -DVELMARIX_BUILD_BENCH=OFF >/dev/null
  cmake --build "$build" --target velmarix --parallel "$(nproc)"
  client_dir="$work/client"
  mkdir -p "$client_dir"
  cp "$build/apps/desktop/velmarix" "$client_dir/velmarix"
fi
[ -x "$client_dir/velmarix" ] || { echo "release: $client_dir/velmarix is not an executable" >&2; exit 1; }

json_text() { python3 -c 'import json,sys; print(json.dumps(sys.argv[1]))' "$1" 2>/dev/null ||
  printf '"%s"' "$(printf '%s' "$1" | sed 's/\\/\\\\/g; s/"/\\"/g')"; }

# The folder as it ships: the client's files and the marker naming every one
# of them, at every depth, so that an update never takes with the old client
# a file someone put into one of its folders.
stage="$work/stage"
mkdir -p "$stage"
cp -a "$client_dir/." "$stage/"
rm -f "$stage/.velmarix-client"
entries=""
while IFS= read -r -d '' entry; do
  entries+="${entries:+,}$(json_text "${entry#"$stage/"}")"
done < <(find "$stage" -mindepth 1 -print0 | sort -z)
printf '{"package":"Velmarix","version":"%s","entries":[%s]}\n' "$version" "$entries" > "$stage/.velmarix-client"

served=${version//+/_}
name="velmarix-$served-linux-x86_64.tar.zst"
mkdir -p "$out/releases/client/$served" "$out/releases/client/stable"
archive="$out/releases/client/$served/$name"
tar --zstd --owner=0 --group=0 --numeric-owner -C "$stage" -cf "$archive" .
printf 'timestamp:%s\tversion:%s' "$(date +%s)" "$version" > "$work/comment"
minisign -S -W -s "$key" -m "$archive" -x "$work/archive.minisig" -t "$(cat "$work/comment")" >/dev/null
signature=$(base64 -w0 < "$work/archive.minisig")

{
  printf '{"version":"%s",' "$version"
  printf '"notes":%s,' "$( [ -n "$notes" ] && json_text "$notes" || echo null)"
  printf '"pub_date":"%s",' "$(date -u +%Y-%m-%dT%H:%M:%SZ)"
  [ -n "$minimum" ] && printf '"minimum_version":"%s",' "$minimum"
  printf '"platforms":{"linux-x86_64-tar":{"url":"%s","signature":"%s"}}}\n' \
    "$base_url/releases/client/$served/$name" "$signature"
} > "$out/releases/client/stable/latest.json"
echo "release: $archive"
echo "release: $out/releases/client/stable/latest.json"
