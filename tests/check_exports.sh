#!/usr/bin/env bash
# The core library exports exactly its documented routines and leaves the
# host print routines undefined.
set -euo pipefail
lib="$1"
expected="active_ bmv_ cauchy_ cmprlb_ dcsrch_ dcstep_ dnrm2_ dpofa_ dtrsl_ errclb_ formk_ formt_ freev_ hpsolb_ kestrin_ lnsrlb_ mainlb_ matupd_ prn1lb_ prn2lb_ prn3lb_ projgr_ subsm_ timer_"
defined=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TtWwDdBbRr]$/ {print $3}' | sed 's/@.*//' | sort | tr '\n' ' ' | sed 's/ $//')
if [ "$defined" != "$expected" ]; then
  echo "exported: $defined"
  echo "expected: $expected"
  exit 1
fi
undefined=$(nm -D --undefined-only "$lib" | awk '{print $2}' | sed 's/@.*//')
for sym in intpr_ dblepr_; do
  grep -qx "$sym" <<<"$undefined" || { echo "$sym is not left undefined"; exit 1; }
done
echo "exports ok"
