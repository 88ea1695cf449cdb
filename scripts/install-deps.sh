#!/usr/bin/env bash
# Installs the Debian packages a job needs, and nothing when they are all
# installed already (then it prints nothing and needs no privileges).
#   scripts/install-deps.sh main     what building and running kestrin-solve needs
#   scripts/install-deps.sh python   what building and installing the Python package
#                                    with Debian's python3 needs (main included)
#   scripts/install-deps.sh tests    what the whole test suite, the benchmarks and
#                                    the reliability jobs need (main and python included)
#   scripts/install-deps.sh cross    the cross job (scripts/cross.sh): Debian's cross
#                                    compilers and qemu-user
#   scripts/install-deps.sh package  the package job (scripts/package.sh)
#   scripts/install-deps.sh --list GROUP   prints the group's packages, one a line
# Installing takes root: run as root, or with sudo on PATH (asked without a
# prompt when there is no terminal). Runs without stdin.
set -euo pipefail

# One package a line, with what needs it. New dependencies go here, in the
# group of the job that needs them; `python` includes `main`, `tests` both.
main_packages=(
  cmake            # the build
  make             # CMake's default generator
  g++              # C and C++ compilers
  libcli11-dev     # kestrin-solve's options
)
python_packages=(
  python3-dev      # the Python module
  python3-pybind11
  python3-numpy
  python3-setuptools # pip install . with Debian's python3
  python3-wheel
  python3-pip
  python3-venv     # a virtual environment beside Debian's packages
)
tests_packages=(
  libgtest-dev     # the unit tests
  googletest       # (its sources, for the CMake package)
  gfortran         # the Fortran client
  pkg-config       # the install test's pkg-config consumers
  liblapack-dev    # the install test: LAPACK beside kestrin in one program
  libbenchmark-dev # the microbenchmarks
  clang            # fuzzing, and the reproducibility job's second compiler
  libclang-rt-14-dev # libFuzzer and clang's sanitizer runtimes
  clang-format     # the static checks (scripts/lint.sh)
  clang-tidy
  shellcheck
  flake8
  mypy
  doxygen          # the API reference (target docs) and its warning check
  valgrind         # memcheck of the examples
  librsvg2-bin     # the history plot test renders the SVG
  zlib1g-dev       # (the plot test reads the rendered PNG)
  libeigen3-dev    # the Eigen adapter and its test
  python3-pytest   # the Python tests
  openmpi-bin      # kestrin::mpi and its tests
  libopenmpi-dev
  libnlopt-dev     # the bench's peers
  libdlib-dev
  libalglib-dev
)
cross_packages=(
  g++-aarch64-linux-gnu      # scripts/cross.sh: the cross builds
  gfortran-aarch64-linux-gnu # (the Fortran client for the target)
  g++-s390x-linux-gnu
  gfortran-s390x-linux-gnu
  qemu-user-static           # runs the cross-built programs
  googletest                 # (its sources: GoogleTest built for the target)
)
package_packages=(
  dpkg-dev         # scripts/package.sh: CPack's .deb dependencies (dpkg-shlibdeps)
  lintian          # checks the packages
  file             # (CPack strips and inspects the binaries)
  gfortran         # the Fortran consumer of the unpacked packages
  pkg-config       # the pkg-config consumers
  liblapack-dev    # (the CMake consumer uses LAPACK beside kestrin)
)

usage() {
  echo "usage: $0 [--list] main|python|tests|cross|package ..." >&2
  exit 2
}

group_packages() {
  case "$1" in
    main) printf '%s\n' "${main_packages[@]}" ;;
    python) printf '%s\n' "${main_packages[@]}" "${python_packages[@]}" ;;
    tests) printf '%s\n' "${main_packages[@]}" "${python_packages[@]}" "${tests_packages[@]}" ;;
    cross) printf '%s\n' "${main_packages[@]}" "${cross_packages[@]}" ;;
    package) printf '%s\n' "${main_packages[@]}" "${package_packages[@]}" ;;
  esac
}

list=0
if [ "${1:-}" = "--list" ]; then
  list=1
  shift
fi
[ $# -ge 1 ] || usage
wanted=()
for group in "$@"; do
  case "$group" in main | python | tests | cross | package) ;; *) usage ;; esac
  mapfile -t -O "${#wanted[@]}" wanted < <(group_packages "$group")
done
if [ "$list" = 1 ]; then
  printf '%s\n' "${wanted[@]}" | awk '!seen[$0]++'
  exit 0
fi

if ! command -v dpkg-query >/dev/null; then
  echo "install-deps: not a Debian system (no dpkg-query); install the equivalents of:" >&2
  printf '  %s\n' "${wanted[@]}" >&2
  exit 1
fi
missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null; then
  # Without a terminal, sudo must not wait for a password nobody can type.
  if [ -t 0 ]; then as_root=(sudo); else as_root=(sudo -n); fi
else
  echo "install-deps: missing ${missing[*]}; run this script as root (no sudo found)" >&2
  exit 1
fi
echo "install-deps: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq </dev/null
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" </dev/null
