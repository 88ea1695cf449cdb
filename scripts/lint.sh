#!/usr/bin/env bash
# Static checks over everything the project ships, quick enough for every CI
# run:
#   clang-format, check only: every C and C++ file of the project is as
#     .clang-format writes it (fix with clang-format -i FILE);
#   clang-tidy over the sources of the core, the C++ API (cpp/), the MPI
#     component (mpi/), the tools (tools/) and the Python module
#     (python/src/), with the repository's .clang-tidy and every warning an
#     error, through BUILD_DIR/compile_commands.json;
#   the shell scripts (scripts/, .ci/run, the tests' scripts): shellcheck;
#   flake8 (.flake8) and mypy (mypy.ini) over the Python package, its stubs,
#     its tests, the Python examples and the docs' Doxygen filter.
# A suppression of any of them (NOLINT, shellcheck disable, noqa, type:
# ignore) carries its reason on the same line; a bare one fails the checks.
# clang-format and clang-tidy run in parallel (xargs -P).
# Usage: scripts/lint.sh [BUILD_DIR] (default build; configured first when it
# has no compile_commands.json).
# Environment: JOBS (default nproc), CLANG_FORMAT, CLANG_TIDY, SHELLCHECK,
# FLAKE8, MYPY.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
JOBS=${JOBS:-$(nproc)}
clang_format=${CLANG_FORMAT:-clang-format}
clang_tidy=${CLANG_TIDY:-clang-tidy}
shellcheck=${SHELLCHECK:-shellcheck}
flake8=${FLAKE8:-flake8}
mypy=${MYPY:-mypy}

# Every tool is there, or the checks stop here naming its Debian package
# (scripts/install-deps.sh tests installs them all).
missing=()
for tool in "$clang_format:clang-format" "$clang_tidy:clang-tidy" "$shellcheck:shellcheck" \
  "$flake8:flake8" "$mypy:mypy"; do
  command -v "${tool%%:*}" >/dev/null || missing+=("${tool##*:}")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "lint: not found: ${missing[*]} (apt-get install ${missing[*]})" >&2
  exit 2
fi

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

echo "== suppressions"
# Every NOLINT, shellcheck disable, noqa and type: ignore says why on its own
# line (text after the directive); a bare one fails.
bare='(NOLINT(NEXTLINE|BEGIN)?(\([^)]*\))?:?|shellcheck disable=[A-Z0-9,]+|noqa(: *[A-Z0-9, ]+)?|type: *ignore(\[[^]]*\])?)[[:space:]]*$'
if sources '*.c' '*.h' '*.cpp' '*.hpp' '*.sh' '*.py' '*.pyi' '.ci/run' |
  xargs -0 -r grep -nE "$bare"; then
  echo "suppressions without a reason (above): say why on the same line" >&2
  exit 1
fi

echo "== clang-format"
if ! sources '*.c' '*.h' '*.cpp' '*.hpp' |
  xargs -0 -r -P "$JOBS" -n 16 "$clang_format" --dry-run --Werror; then
  echo "files not formatted (above): clang-format -i FILE" >&2
  exit 1
fi

echo "== clang-tidy (core, parallel/, cpp/, mpi/, tools/, python/src/)"
if [ ! -f "$build/compile_commands.json" ]; then
  cmake -S . -B "$build" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
fi
# Only files the build tree compiles have the flags clang-tidy needs: a file
# the build leaves out (mpi/ without MPI, python/src/ without pybind11) is
# named and skipped, so that the check never passes silently over it.
compiled=$(/usr/bin/python3 -c '
import json, os, sys
for entry in json.load(open(sys.argv[1])):
    print(os.path.realpath(os.path.join(entry["directory"], entry["file"])))
' "$build/compile_commands.json" | sort -u)
tidy_files=()
while IFS= read -r -d '' f; do
  if grep -qxF "$(realpath "$f")" <<<"$compiled"; then
    tidy_files+=("$f")
  else
    echo "clang-tidy: $f is not compiled in $build: skipped" >&2
  fi
done < <(sources 'base/*.cpp' 'driver/*.cpp' 'lmatrix/*.cpp' 'cauchy/*.cpp' 'subspace/*.cpp' \
  'linesearch/*.cpp' 'report/*.cpp' 'kernels/*.cpp' 'parallel/*.cpp' 'cpp/*.cpp' 'mpi/*.cpp' 'tools/*.cpp' \
  'python/src/*.cpp')
# The headers are checked through the sources that include them
# (.clang-tidy's HeaderFilterRegex); the counts of suppressed warnings from
# system headers are left out.
status=0
printf '%s\0' "${tidy_files[@]}" |
  xargs -0 -r -P "$JOBS" -n 1 "$clang_tidy" -p "$build" --quiet --warnings-as-errors='*' 2>&1 |
  { grep -v ' warnings\? generated\.$' || true; } || status=$?
if [ "$status" -ne 0 ]; then
  echo "clang-tidy found problems (above)" >&2
  exit 1
fi

echo "== shellcheck"
shell_scripts=()
while IFS= read -r -d '' f; do shell_scripts+=("$f"); done < <(sources '*.sh' '.ci/run')
if ! "$shellcheck" -x "${shell_scripts[@]}"; then
  echo "shellcheck found problems (above)" >&2
  exit 1
fi

echo "== flake8"
python_paths=(python examples/python docs)
if ! "$flake8" --config .flake8 "${python_paths[@]}"; then
  echo "flake8 found problems (above)" >&2
  exit 1
fi

echo "== mypy"
# Twice: the stubs with the code that uses the package (tests, examples),
# which mypy reads through the stubs, then the package's own code, which the
# stubs hide in the first run. The cache stays in the build tree.
mypy_args=(--config-file mypy.ini --cache-dir "$build/mypy-cache" --no-error-summary)
if ! "$mypy" "${mypy_args[@]}" "${python_paths[@]}" ||
  ! "$mypy" "${mypy_args[@]}" python/kestrin/__init__.py; then
  echo "mypy found problems (above)" >&2
  exit 1
fi
echo "static checks passed"
