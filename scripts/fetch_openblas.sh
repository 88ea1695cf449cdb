#!/usr/bin/env bash
# Fetches Debian's OpenBLAS (libopenblas0-pthread) into a private folder, for
# the test repro_golden_openblas: the golden digests must come out unchanged
# when a process has that library loaded as libblas.so.3. Nothing is
# installed: the package is downloaded with apt-get (which checks it against
# the signed package lists) and unpacked with dpkg -x, so the system's BLAS
# alternative is never switched.
# Usage: scripts/fetch_openblas.sh [DEST]   (default: .deps/openblas in the tree)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dest=${1:-$root/.deps/openblas}
package=libopenblas0-pthread

if [ -n "$(find "$dest" -path '*openblas-pthread/libblas.so.3' 2>/dev/null | head -n 1)" ]; then
  echo "fetch_openblas: already in $dest"
  exit 0
fi
tmp=$(mktemp -d /tmp/fetch-openblas-XXXXXX)
chmod 755 "$tmp"  # apt-get downloads as its own user
trap 'rm -rf "$tmp"' EXIT
(cd "$tmp" && apt-get download -q "$package" </dev/null)
deb=$(find "$tmp" -maxdepth 1 -name "${package}_*.deb" | head -n 1)
if [ -z "$deb" ]; then
  echo "fetch_openblas: apt-get download gave no $package package" >&2
  exit 1
fi
mkdir -p "$dest"
dpkg -x "$deb" "$dest"
echo "fetch_openblas: $(basename "$deb") unpacked in $dest"
