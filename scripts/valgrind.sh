#!/usr/bin/env bash
# Runs every example program of the normal build under valgrind memcheck
# (--error-exitcode=1 --leak-check=full), then the reproducibility digest
# program and the fuzz corpus replay, whose workspaces memcheck follows from
# allocation (the replay hands over never-written workspaces, so any read of
# an element the library did not write first is reported).
# Usage: scripts/valgrind.sh [build-dir]   (default: build, configured and
# built here when missing)
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${1:-build}
JOBS=${JOBS:-$(nproc)}
if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
  cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release
fi
cmake --build "$BUILD_DIR" -j"$JOBS"

command -v valgrind >/dev/null || { echo "valgrind not found (apt-get install valgrind)" >&2; exit 2; }
VALGRIND=(valgrind --error-exitcode=1 --leak-check=full "--errors-for-leak-kinds=definite,indirect"
          --track-origins=yes --quiet)

failed=0
run() {  # name, command...
  local name=$1; shift
  local log
  log=$(mktemp)
  if "${VALGRIND[@]}" --log-file="$log" "$@" >/dev/null; then
    echo "clean:  $name"
  else
    echo "FAILED: $name (exit status $?)"
    cat "$log"
    failed=1
  fi
  rm -f "$log"
}

examples=()
while IFS= read -r -d '' exe; do examples+=("$exe"); done < <(
  find "$BUILD_DIR/examples" -maxdepth 1 -type f -perm -u+x -print0 2>/dev/null | sort -z)
if [ ${#examples[@]} -eq 0 ]; then
  echo "no example programs in $BUILD_DIR/examples" >&2
  exit 2
fi
for exe in "${examples[@]}"; do run "$exe" "$exe"; done

digest=$BUILD_DIR/tests/repro/kestrin_repro_digest
[ -x "$digest" ] && run "$digest" "$digest"
replay=$BUILD_DIR/fuzz/kestrin_fuzz_replay
if [ -x "$replay" ]; then
  export KESTRIN_FUZZ_UNINITIALIZED=1
  run "$replay fuzz/corpus" "$replay" fuzz/corpus
  unset KESTRIN_FUZZ_UNINITIALIZED
fi
exit $failed
