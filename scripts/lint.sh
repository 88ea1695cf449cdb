#!/usr/bin/env bash
# Static checks, quick enough for every CI run:
#   clang-format, check only: every C and C++ file of the project is as
#     .clang-format writes it (fix with clang-format -i FILE);
#   clang-tidy over the core's sources, with the repository's .clang-tidy and
#     every warning an error, through BUILD_DIR/compile_commands.json.
# Both run in parallel (xargs -P). Usage: scripts/lint.sh [BUILD_DIR]
# (default build; configured first when it has no compile_commands.json).
# Environment: JOBS (default nproc), CLANG_FORMAT, CLANG_TIDY.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
JOBS=${JOBS:-$(nproc)}
clang_format=${CLANG_FORMAT:-clang-format}
clang_tidy=${CLANG_TIDY:-clang-tidy}

# The project's files: those git tracks, or every one outside build trees.
sources() {  # pattern...
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z -- "$@"
  else
    local args=() p
    for p in "$@"; do args+=(-o -path "./$p"); done
    find . \( -path './build*' -o -path './.deps' -o -path './.git' \) -prune -o \
      \( -false "${args[@]}" \) -type f -print0
  fi
}

echo "== clang-format"
if ! sources '*.c' '*.h' '*.cpp' '*.hpp' |
  xargs -0 -r -P "$JOBS" -n 16 "$clang_format" --dry-run --Werror; then
  echo "files not formatted (above): clang-format -i FILE" >&2
  exit 1
fi

echo "== clang-tidy (core)"
if [ ! -f "$build/compile_commands.json" ]; then
  cmake -S . -B "$build" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
fi
# The headers are checked through the sources that include them
# (.clang-tidy's HeaderFilterRegex); the counts of suppressed warnings from
# system headers are left out.
status=0
sources 'base/*.cpp' 'driver/*.cpp' 'lmatrix/*.cpp' 'cauchy/*.cpp' 'subspace/*.cpp' \
  'linesearch/*.cpp' 'report/*.cpp' 'kernels/*.cpp' 'parallel/*.cpp' |
  xargs -0 -r -P "$JOBS" -n 1 "$clang_tidy" -p "$build" --quiet --warnings-as-errors='*' 2>&1 |
  { grep -v ' warnings\? generated\.$' || true; } || status=$?
if [ "$status" -ne 0 ]; then
  echo "clang-tidy found problems in the core (above)" >&2
  exit 1
fi
echo "static checks passed"
