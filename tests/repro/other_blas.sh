#!/usr/bin/env bash
# Runs the digest program with another BLAS loaded as libblas.so.3 in its
# process (preloaded, so its routines come first in every symbol lookup) and
# requires the golden digests: the library's results must not depend on
# which BLAS a process carries. Exit 77 (the test's skip code) when FOLDER
# holds no such library (scripts/fetch_openblas.sh fills it).
# Usage: other_blas.sh DIGEST_PROGRAM GOLDEN FOLDER
set -euo pipefail
digest=$1 golden=$2 folder=$3

lib=$(find "$folder" -path '*openblas-pthread/libblas.so.3' 2>/dev/null | head -n 1 || true)
if [ -z "$lib" ]; then
  echo "SKIP: no openblas-pthread/libblas.so.3 under $folder (run scripts/fetch_openblas.sh)"
  exit 77
fi
libdir=$(dirname "$lib")
# One thread is enough: the BLAS is there to be (not) called. A sanitizer
# build's runtime must otherwise come first among the preloaded libraries.
export OPENBLAS_NUM_THREADS=1
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0
LD_LIBRARY_PATH=$libdir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH} LD_PRELOAD=$lib \
  "$digest" --require-symbol openblas_get_config --compare "$golden"
