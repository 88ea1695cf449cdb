#!/usr/bin/env bash
# The core's folders stand in layers: base/ at the bottom (views, codes, the
# box, NaN-aware min/max), parallel/ (the pool and the split of a pass) on
# it, the subsystems above them, and the driver on top. Fails, listing the
# offending lines, when a subsystem includes the driver, or base/ or
# parallel/ includes anything of the core above it.
#   check_layers.sh [SOURCE_DIR]
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"
status=0

# Lines of the given folders' files whose includes match the pattern.
offending() {  # pattern, folder...
  local pattern=$1
  shift
  grep -rnE --include='*.cpp' --include='*.hpp' --include='*.h' "$pattern" "$@" || true
}

below_driver=(base parallel kernels lmatrix cauchy subspace linesearch report)
hits=$(offending '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]driver/' "${below_driver[@]}")
if [ -n "$hits" ]; then
  echo "below the driver, these include the driver:"
  echo "$hits"
  status=1
fi

hits=$(offending '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' base | grep -vE '#[[:space:]]*include[[:space:]]*"(base/[^"]+|kestrin\.h)"' || true)
if [ -n "$hits" ]; then
  echo "base/ includes from above it:"
  echo "$hits"
  status=1
fi
hits=$(offending '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' parallel | grep -vE '#[[:space:]]*include[[:space:]]*"(base/[^"]+|parallel/[^"]+|kestrin\.h)"' || true)
if [ -n "$hits" ]; then
  echo "parallel/ includes from above it:"
  echo "$hits"
  status=1
fi
exit $status
