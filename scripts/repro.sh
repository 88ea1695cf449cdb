#!/usr/bin/env bash
# Bit-reproducibility across builds: builds the digest program of tests/repro
# with g++ at -O0 (view bounds assertions on), -O2 and -O3, with clang++ at
# -O2 and, where this machine runs it, with g++ -O2 -march=x86-64-v3, each in
# its own build directory with the project's floating-point flags, and fails
# unless all of them print the same digests. The x86-64-v3 build is the one
# that would see a contraction into fused multiply-adds (baseline x86-64 has
# no FMA instruction to fuse into). The result is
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
# x86-64-v3: AVX2, FMA, BMI1/2, MOVBE, ... (what GCC's -march=x86-64-v3 assumes).
v3_flags=(avx avx2 bmi1 bmi2 f16c fma lzcnt movbe xsave)
v3=1
if [ "$(uname -m)" != x86_64 ]; then
  v3=0
else
  for flag in "${v3_flags[@]}"; do
    # /proc/cpuinfo says abm for lzcnt.
    [ "$flag" = lzcnt ] && flag=abm
    grep -qw "$flag" /proc/cpuinfo || v3=0
  done
fi
if [ $v3 -eq 1 ]; then
  configs+=("gcc-O2-x86-64-v3 gcc g++ -O2 -DNDEBUG -march=x86-64-v3")
else
  echo "note: this machine does not run x86-64-v3 code; that build is left out"
fi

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
