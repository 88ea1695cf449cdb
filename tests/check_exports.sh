#!/usr/bin/env bash
# What a shared library exports.
#   check_exports.sh exactly LIB NAME...  LIB defines exactly these dynamic
#                                         symbols and leaves the host print
#                                         routines intpr_ and dblepr_ undefined
#   check_exports.sh none LIB NAME...     LIB defines none of these names
#   check_exports.sh declared LIB HEADER...
#                                         LIB defines exactly the routines
#                                         these headers declare (KESTRIN_API):
#                                         a header promises no routine its
#                                         library leaves out
set -euo pipefail
mode="$1" lib="$2"
shift 2
defined=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TtWwDdBbRrVviu]$/ {print $3}' | sed 's/@.*//' | sort)
case "$mode" in
  exactly)
    expected=$(printf '%s\n' "$@" | sort)
    if [ "$defined" != "$expected" ]; then
      echo "$lib exports:"; echo "$defined" | tr '\n' ' '; echo
      echo "expected:"; echo "$expected" | tr '\n' ' '; echo
      exit 1
    fi
    undefined=$(nm -D --undefined-only "$lib" | awk '{print $2}' | sed 's/@.*//')
    for sym in intpr_ dblepr_; do
      grep -qx "$sym" <<<"$undefined" || { echo "$lib: $sym is not left undefined"; exit 1; }
    done
    ;;
  none)
    clash=$(comm -12 <(echo "$defined") <(printf '%s\n' "$@" | sort))
    if [ -n "$clash" ]; then
      echo "$lib exports core routines:"; echo "$clash" | tr '\n' ' '; echo
      exit 1
    fi
    ;;
  declared)
    declared=$(sed -nE 's/^KESTRIN_API[^(]*[^a-z0-9_]([a-z0-9_]+)\(.*/\1/p' "$@" | sort)
    if [ "$defined" != "$declared" ]; then
      echo "$lib exports:"; echo "$defined" | tr '\n' ' '; echo
      echo "$* declare:"; echo "$declared" | tr '\n' ' '; echo
      exit 1
    fi
    ;;
  *) echo "usage: $0 exactly|none|declared LIB ARG..." >&2; exit 2 ;;
esac
echo "$lib: exports ok"
