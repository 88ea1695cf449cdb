#!/usr/bin/env bash
# Bit-reproducibility across builds: builds the digest program of tests/repro
# with g++ at -O0 (view bounds assertions on), -O2 and -O3 and with clang++
# at -O2, each in its own build directory with the project's floating-point
# flags, and fails unless all four print the same digests. The result is
# also compared with tests/repro/golden.txt (for information; the ctest
# repro_golden enforces it in the normal build).
# Usage: scripts/repro.sh [--update-golden]
# Environment: JOBS (default nproc).
set -euo pipefail
cd "$(dirname "$0")/.."

JOBS=${JOBS:-$(nproc)}
update=0
[ "${1:-}" = "--update-golden" ] && update=1

# name, C compiler, C++ compiler, optimization flags
configs=(
  "gcc-O0 gcc g++ -O0"
  "gcc-O2 gcc g++ -O2 -DNDEBUG"
  "gcc-O3 gcc g++ -O3 -DNDEBUG"
  "clang-O2 clang clang++ -O2 -DNDEBUG"
)

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
names=()
for c in "${configs[@]}"; do
  read -r name cc cxx flags <<<"$c"
  dir=build-repro-$name
  # The top CMakeLists fixes the Release flags, so the build type is one of
  # our own whose flags come from the cache.
  CC=$cc CXX=$cxx cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Repro \
    "-DCMAKE_C_FLAGS_REPRO=$flags" "-DCMAKE_CXX_FLAGS_REPRO=$flags" >/dev/null
  cmake --build "$dir" -j"$JOBS" --target kestrin_repro_digest >/dev/null
  "$dir/tests/repro/kestrin_repro_digest" >"$out/$name.txt"
  names+=("$name")
done

status=0
ref=${names[0]}
for name in "${names[@]:1}"; do
  if cmp -s "$out/$ref.txt" "$out/$name.txt"; then
    echo "$name agrees with $ref ($(wc -l <"$out/$name.txt") digests)"
  else
    echo "$name DIFFERS from $ref:"
    diff "$out/$ref.txt" "$out/$name.txt" || true
    status=1
  fi
done

golden=tests/repro/golden.txt
if [ $status -eq 0 ] && [ $update -eq 1 ]; then
  cp "$out/$ref.txt" "$golden"
  echo "wrote $golden"
elif cmp -s "$out/$ref.txt" "$golden"; then
  echo "all builds match $golden"
else
  echo "note: the builds differ from $golden (the core changed observable bits):"
  diff "$golden" "$out/$ref.txt" || true
fi
[ $status -eq 0 ] && echo "reproducible: all ${#names[@]} builds agree bit for bit"
exit $status
