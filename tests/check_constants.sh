#!/usr/bin/env bash
# The public constants: kestrin.h and kestrin_module.h compile alone as C89,
# C99 and C++ with pedantic warnings as errors, the Fortran include
# kestrin.inc defines exactly
# the header's enumerators with the same values, and (given a Fortran
# compiler) compiles in free and fixed form.
#   check_constants.sh INCLUDE_DIR CC CXX [FC]
set -euo pipefail
inc=$1 cc=$2 cxx=$3 fc=${4:-}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

for header in kestrin.h kestrin_module.h; do
  for std in c89 c99; do
    "$cc" -std=$std -pedantic-errors -Wall -Wextra -Werror -fsyntax-only -x c "$inc/$header"
  done
  for std in c++11 c++20; do
    "$cxx" -std=$std -pedantic-errors -Wall -Wextra -Werror -fsyntax-only -x c++ "$inc/$header"
  done
done

# NAME = VALUE of every enumerator, and of every Fortran parameter.
grep -oE 'KESTRIN_[A-Z0-9_]+ = -?[0-9]+' "$inc/kestrin.h" | sort >"$tmp/c.txt"
grep -oE 'KESTRIN_[A-Z0-9_]+ = -?[0-9]+' "$inc/kestrin.inc" | sort >"$tmp/f.txt"
if ! diff "$tmp/c.txt" "$tmp/f.txt"; then
  echo "kestrin.inc differs from kestrin.h (< header, > Fortran include)"
  exit 1
fi

if [ -n "$fc" ]; then
  # Every parameter used once, from a free-form and a fixed-form unit.
  {
    echo "      program constants"
    echo "      implicit none"
    echo "      include 'kestrin.inc'"
    echo "      integer total"
    echo "      total = 0"
    grep -oE 'KESTRIN_[A-Z0-9_]+' "$tmp/f.txt" | sed 's/.*/      total = total + &/'
    echo "      print *, total"
    echo "      end"
  } >"$tmp/fixed.f"
  cp "$tmp/fixed.f" "$tmp/free.f90"
  "$fc" -ffixed-form -Wall -Werror -I"$inc" -fsyntax-only "$tmp/fixed.f"
  "$fc" -ffree-form -std=f2008 -Wall -Werror -I"$inc" -fsyntax-only "$tmp/free.f90"
fi
