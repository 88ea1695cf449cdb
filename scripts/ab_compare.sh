#!/usr/bin/env bash
# A/B lockstep comparison of the core library: builds libkestrin of REV
# (default HEAD) and of the working tree, each with the project's own CMake
# in Release (its flags, nothing from CFLAGS/CXXFLAGS), builds
# tests/ab/ab_lockstep.cpp of the working tree, and runs it on the two
# libraries: the same problems through both, everything compared after every
# call. Arguments after REV go to ab_lockstep (--quick, --filter SUBSTR,
# --keep-going, --list, --skip-scratch PIECE). A first argument starting
# with "-" is not taken as REV.
#
# --threads "2 3 4 8" (taken by this script) then runs the comparison again
# once per count: REV's kestrin_ on one thread against the working tree's
# kestrin_threaded_ with a pool of that many threads, on the same cases,
# twice per count: with every pass of every case split among the threads
# (KESTRIN_POOL_MIN_N=1) and with the library's own size threshold. The
# revision needs no pool of its own.
#
# Everything is built in a temporary directory /tmp/ab-XXXXXX, removed on
# exit (AB_KEEP=1 keeps it). REV is taken with git archive, so the clone and
# its index are left alone; only committed files are in it.
#
# Exit status: ab_lockstep's (0 identical, 1 a difference, 2 a usage or
# loading error), or 3 when a build fails (its log tail is shown).
# Usage: scripts/ab_compare.sh [REV] [--quick] [--filter SUBSTR] [--keep-going]
#                              [--skip-scratch PIECE] [--threads "N ..."]
# Environment: JOBS (default nproc); CXX, when set, compiles both libraries
# and the comparator (default: CMake's choice, and g++); AB_KEEP.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

rev=HEAD
if [ $# -gt 0 ] && [[ $1 != -* ]]; then
  rev=$1
  shift
fi
thread_counts=""
args=()
while [ $# -gt 0 ]; do
  if [ "$1" = --threads ]; then
    if [ $# -lt 2 ]; then
      echo "ab_compare: --threads wants a list of thread counts, e.g. \"2 3 4 8\"" >&2
      exit 2
    fi
    for t in $2; do
      if ! [[ $t =~ ^[1-9][0-9]*$ ]]; then
        echo "ab_compare: --threads: not a thread count: $t" >&2
        exit 2
      fi
    done
    thread_counts=$2
    shift 2
  else
    args+=("$1")
    shift
  fi
done
set -- ${args[@]+"${args[@]}"}
JOBS=${JOBS:-$(nproc)}
CXX=${CXX:-g++}
unset CFLAGS CXXFLAGS LDFLAGS

if ! commit=$(git -C "$root" rev-parse --verify --quiet "$rev^{commit}"); then
  echo "ab_compare: not a revision: $rev" >&2
  exit 2
fi

tmp=$(mktemp -d /tmp/ab-XXXXXX)
trap 'if [ "${AB_KEEP:-0}" = 1 ]; then echo "kept $tmp"; else rm -rf "$tmp"; fi' EXIT

# Runs a step with its output in a log, shown only when the step fails.
step() {
  local name=$1
  shift
  if ! "$@" >"$tmp/$name.log" 2>&1; then
    echo "ab_compare: $name failed:" >&2
    tail -n 60 "$tmp/$name.log" >&2
    exit 3
  fi
}

# The core shared library only: tests off, so that neither GoogleTest nor
# any test folder is needed.
build_core() {  # name, source dir
  local name=$1 src=$2 dir=$tmp/build-$1
  step "configure-$name" cmake -S "$src" -B "$dir" -DCMAKE_BUILD_TYPE=Release \
    -DKESTRIN_BUILD_TESTS=OFF
  step "build-$name" cmake --build "$dir" -j"$JOBS" --target kestrin
  readlink -f "$dir/libkestrin.so"
}

# The revision laid out as a checkout is: the project folder, with shared/
# beside it when the working tree has one.
mkdir -p "$tmp/rev/main"
git -C "$root" archive --format=tar "$commit" | tar -x -C "$tmp/rev/main"
if [ -d "$root/../shared" ]; then ln -s "$(cd "$root/../shared" && pwd)" "$tmp/rev/shared"; fi

echo "A: $rev ($(git -C "$root" rev-parse --short "$commit"))"
lib_a=$(build_core rev "$tmp/rev/main")
echo "B: working tree $root"
lib_b=$(build_core work "$root")

step build-ab_lockstep "$CXX" -std=c++20 -O2 -ffp-contract=off -fno-fast-math -Wall -Wextra \
  -I"$root" -I"$root/include" "$root/tests/ab/ab_lockstep.cpp" -rdynamic -ldl \
  -o "$tmp/ab_lockstep"

status=0
"$tmp/ab_lockstep" "$lib_a" "$lib_b" "$@" || status=$?
for t in $thread_counts; do
  [ $status -eq 0 ] || break
  echo "== A on one thread, B with $t threads, every pass split"
  KESTRIN_POOL_MIN_N=1 "$tmp/ab_lockstep" "$lib_a" "$lib_b" "$@" --threads-b "$t" || status=$?
  [ $status -eq 0 ] || break
  echo "== A on one thread, B with $t threads, the library's threshold"
  "$tmp/ab_lockstep" "$lib_a" "$lib_b" "$@" --threads-b "$t" || status=$?
done
exit $status
