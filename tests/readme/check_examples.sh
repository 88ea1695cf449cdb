#!/usr/bin/env bash
# The README's examples work as printed: its C, C++ and Python blocks are
# taken out of README.md, built against this build tree's libraries, and run;
# each must end with status 0 (the C and C++ examples return 0 only when the
# run converged).
#   check_examples.sh README WORK_DIR CC CXX INCLUDE_DIR LIB_DIR... -- PYTHONPATH
set -euo pipefail
readme=$1 work=$2 cc=$3 cxx=$4 include=$5
shift 5
libdirs=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do libdirs+=("$1"); shift; done
[ "${1:-}" = "--" ] && shift
pythonpath=${1:-}
mkdir -p "$work"

# The first fenced block of the given language.
block() {  # language
  awk -v lang="$1" '$0 == "```" lang {on = 1; next} on && /^```/ {exit} on {print}' "$readme"
}

link=()
for d in "${libdirs[@]}"; do link+=(-L"$d" "-Wl,-rpath,$d"); done
status=0
run() {  # name, command...
  local name=$1
  shift
  if ! "$@" >"$work/$name.log" 2>&1; then
    echo "README example $name failed:"
    cat "$work/$name.log"
    status=1
  fi
}

block c >"$work/example.c"
block cpp >"$work/example.cpp"
block python >"$work/example.py"
for f in example.c example.cpp example.py; do
  if [ ! -s "$work/$f" ]; then
    echo "README.md has no ${f#example.} example"
    status=1
  fi
done
run c-build "$cc" -std=c99 -Wall -Wextra -Werror -I"$include" "$work/example.c" "${link[@]}" \
  -lkestrin -lkestrin_host -o "$work/example_c"
run c "$work/example_c"
run cpp-build "$cxx" -std=c++20 -Wall -Wextra -Werror -I"$include" "$work/example.cpp" "${link[@]}" \
  -lkestrin_cpp -lkestrin -lkestrin_host -o "$work/example_cpp"
run cpp "$work/example_cpp"
if [ -n "$pythonpath" ]; then
  run python env PYTHONPATH="$pythonpath" PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 "$work/example.py"
fi
[ "$status" -eq 0 ] && echo "README examples: C, C++${pythonpath:+ and Python} ran"
exit "$status"
