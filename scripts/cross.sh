#!/usr/bin/env bash
# Bit-identity across architectures: cross-builds the libraries,
# kestrin-solve, the examples and the digest program for each target with
# Debian's cross compilers (cmake/toolchains/), runs them under
# qemu-user-static and fails unless
#   - the digest program prints exactly tests/repro/golden.txt, and
#   - kestrin-solve (several problems and print levels, its --history CSV and
#     --plot SVG, --check-gradient) and the examples print what the same
#     programs built for this machine print, time columns aside, and
#   - snapshots saved part-way through runs (at iterates and while a run
#     waits for f and g) are the same files on every machine, and finish
#     the same way resumed on any machine from any other's.
# and, for the targets in CROSS_CTEST (default s390x, the big-endian one),
# that the whole ctest suite passes under the emulator, with GoogleTest built
# for the target from Debian's googletest sources.
# The cross builds use the same CMake files as a native one: the same
# floating-point flags, and on a non-x86 target the portable kernels (they
# also run with KESTRIN_DISPATCH=baseline, which asks for those anywhere).
# The native run takes whatever kernels this machine dispatches to, so equal
# outputs also say that those give the portable kernels' bits; the native
# digests with KESTRIN_DISPATCH=baseline must be the golden ones too.
# Usage: scripts/cross.sh [TARGET...]   (default: aarch64 s390x; also powerpc64le)
# Environment: JOBS (default min(nproc, 8)); CROSS_CTEST (targets whose
# suite runs, default s390x; empty for none); CROSS_KEEP=1 keeps the outputs
# in build-cross/out.
set -euo pipefail
cd "$(dirname "$0")/.."

targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(aarch64 s390x)
JOBS=${JOBS:-$(($(nproc) < 8 ? $(nproc) : 8))}
root=build-cross
programs=(kestrin-solve kestrin_repro_digest kestrin_snapshot_probe bounded_rosenbrock
  minimize_rosenbrock ask_tell)

build() {  # build dir, cmake args...
  local dir=$1
  shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DKESTRIN_BUILD_TESTS=OFF \
    -DKESTRIN_BUILD_PYTHON=OFF -DKESTRIN_BUILD_BENCH=OFF -DKESTRIN_BUILD_MPI=OFF "$@" --no-warn-unused-cli >/dev/null
  cmake --build "$dir" -j"$JOBS" --target "${programs[@]}" >/dev/null
}

# Runs every case with the programs of build dir $2 through the command
# prefix in $3 (empty for native) and writes the outputs into folder $1.
# Time columns and lines are masked: the rest must be equal byte for byte.
run_cases() {
  local out=$1 dir=$2 emulator=$3
  mkdir -p "$out"
  local -a run
  read -r -a run <<<"$emulator"
  local solve=$dir/tools/kestrin-solve
  local -a cases=(
    "default|"
    "rosenbrock-n1000|--problem rosenbrock -n 1000 -m 7"
    "quadratic-print101|--problem quadratic -n 7 -m 3 --print-level 101 --no-progress"
    "bounded-n200-print99|-n 200 -m 3 --print-level 99 --factr 10 --gradtol 1e-9"
    "cap|--problem rosenbrock --max-iterations 3"
    "check-gradient|--check-gradient -n 40"
  )
  local c name args
  for c in "${cases[@]}"; do
    name=${c%%|*}
    args=${c#*|}
    # shellcheck disable=SC2086 # the arguments are words of the case
    "${run[@]}" "$solve" $args >"$out/solve-$name.txt" 2>&1 || echo "exit $?" >>"$out/solve-$name.txt"
  done
  "${run[@]}" "$solve" -n 60 --history "$out/history.csv" --plot "$out/plot.svg" >/dev/null
  "${run[@]}" "$dir/tests/repro/kestrin_snapshot_probe" save "$out/snapshots" >"$out/snapshot-runs.txt"
  local e
  for e in bounded_rosenbrock minimize_rosenbrock ask_tell; do
    "${run[@]}" "$dir/examples/$e" >"$out/example-$e.txt" 2>&1 || echo "exit $?" >>"$out/example-$e.txt"
  done
  # The progress lines' last column and the summary's timing line; the
  # history's last column (elapsed seconds).
  sed -i -E -e 's/^( +[0-9]+ .*) +[0-9]+\.[0-9]{3}$/\1 TIME/' \
    -e 's/^ *[0-9]+\.[0-9]+ s: .*/TIME/' "$out"/solve-*.txt "$out"/example-*.txt
  sed -i -E 's/,[^,]*$//' "$out/history.csv"
}

# The whole suite of target $1 under its emulator (CMAKE_CROSSCOMPILING_EMULATOR).
# Called in a condition, so every step checks its own status.
run_suite() {
  local t=$1 toolchain=$PWD/cmake/toolchains/$1-linux-gnu.cmake
  local deps=$PWD/$root/deps-$t log=$PWD/$root/suite-$t.log
  : >"$log"
  if [ ! -f "$deps/usr/lib/cmake/GTest/GTestConfig.cmake" ]; then
    [ -f /usr/src/googletest/CMakeLists.txt ] ||
      { echo "cross: no /usr/src/googletest (scripts/install-deps.sh cross)" >&2; return 1; }
    { cmake -S /usr/src/googletest -B "$root/gtest-$t" --toolchain "$toolchain" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_INSTALL_LIBDIR=lib &&
      cmake --build "$root/gtest-$t" -j"$JOBS" &&
      DESTDIR=$deps cmake --install "$root/gtest-$t"; } >>"$log" 2>&1 ||
      { echo "cross: GoogleTest for $t did not build ($log)" >&2; return 1; }
  fi
  { cmake -S . -B "$root/$t-tests" --toolchain "$toolchain" --no-warn-unused-cli \
      -DCMAKE_BUILD_TYPE=Release -DKESTRIN_BUILD_TESTS=ON -DCMAKE_FIND_ROOT_PATH="$deps" &&
    cmake --build "$root/$t-tests" -j"$JOBS"; } >>"$log" 2>&1 ||
    { echo "cross: the $t tests did not build ($log)" >&2; return 1; }
  if ctest --test-dir "$root/$t-tests" -j"$JOBS" --no-tests=error --output-on-failure \
    >"$root/$t-tests/ctest.log" 2>&1; then
    echo "cross: $t ctest under the emulator: $(grep 'tests passed' "$root/$t-tests/ctest.log")"
  else
    echo "cross: $t ctest under the emulator FAILED:"
    sed -n '/tests passed/,$p' "$root/$t-tests/ctest.log"
    return 1
  fi
}

mkdir -p "$root"
status=0
echo "cross: native build"
build "$root/native"
rm -rf "$root/out"
run_cases "$root/out/native" "$root/native" ""
if KESTRIN_DISPATCH=baseline "$root/native/tests/repro/kestrin_repro_digest" \
  --compare tests/repro/golden.txt >"$root/native/digest-baseline.txt"; then
  echo "cross: native digests with KESTRIN_DISPATCH=baseline: $(tail -n 1 "$root/native/digest-baseline.txt")"
else
  echo "cross: native digests with KESTRIN_DISPATCH=baseline DIFFER:"
  cat "$root/native/digest-baseline.txt"
  status=1
fi
for t in "${targets[@]}"; do
  toolchain=cmake/toolchains/$t-linux-gnu.cmake
  [ -f "$toolchain" ] || { echo "cross: no toolchain file $toolchain" >&2; exit 2; }
  command -v "$t-linux-gnu-g++" >/dev/null || {
    echo "cross: $t-linux-gnu-g++ not found (scripts/install-deps.sh cross)" >&2
    exit 2
  }
  echo "cross: $t build"
  build "$root/$t" --toolchain "$toolchain"
  emulator=$(sed -n 's/^CMAKE_CROSSCOMPILING_EMULATOR:[A-Z]*=//p' "$root/$t/CMakeCache.txt" | tr ';' ' ')
  [ -n "$emulator" ] || { echo "cross: no qemu-user for $t (apt-get install qemu-user-static)" >&2; exit 2; }
  emulator="env KESTRIN_DISPATCH=baseline $emulator"
  # shellcheck disable=SC2086 # the emulator command and its arguments
  if $emulator "$root/$t/tests/repro/kestrin_repro_digest" --compare tests/repro/golden.txt \
    >"$root/$t/digest.txt"; then
    echo "cross: $t digests: $(tail -n 1 "$root/$t/digest.txt")"
  else
    echo "cross: $t digests DIFFER from tests/repro/golden.txt:"
    cat "$root/$t/digest.txt"
    status=1
  fi
  run_cases "$root/out/$t" "$root/$t" "$emulator"
  # Each side finishes the other's snapshots as it finished its own runs.
  # shellcheck disable=SC2086 # the emulator command and its arguments
  $emulator "$root/$t/tests/repro/kestrin_snapshot_probe" resume "$root/out/native/snapshots" \
    >"$root/$t/resumed-native.txt" 2>&1 || true
  "$root/native/tests/repro/kestrin_snapshot_probe" resume "$root/out/$t/snapshots" \
    >"$root/$t/native-resumed.txt" 2>&1 || true
  for resumed in resumed-native native-resumed; do
    if ! cmp -s "$root/out/native/snapshot-runs.txt" "$root/$t/$resumed.txt"; then
      echo "cross: $t snapshots ($resumed) finish otherwise:"
      diff "$root/out/native/snapshot-runs.txt" "$root/$t/$resumed.txt" || true
      status=1
    fi
  done
  if diff -r "$root/out/native" "$root/out/$t" >"$root/$t/diff.txt"; then
    echo "cross: $t kestrin-solve, examples, snapshots: the same files as native ($(find "$root/out/$t" -type f | wc -l) files; snapshots resumed both ways)"
  else
    echo "cross: $t output DIFFERS from native:"
    head -n 60 "$root/$t/diff.txt"
    status=1
  fi
done
for t in ${CROSS_CTEST-s390x}; do
  run_suite "$t" || status=1
done
[ "${CROSS_KEEP:-0}" = 1 ] || rm -rf "$root/out"
[ $status -eq 0 ] && echo "cross: ${targets[*]} bit-identical to $(uname -m)"
exit $status
