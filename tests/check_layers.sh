#!/usr/bin/env bash
# The core's folders stand in layers: base/ at the bottom (views, codes, the
# box, NaN-aware min/max), parallel/ (the pool and the split of a pass) on
# it, the subsystems above them, and the driver on top. Fails, listing the
# offending lines, when a subsystem includes the driver, or base/ or
# parallel/ includes anything of the core above it. The layers built on the
# core (the C++ API, the MPI component, the tools and the Python module) see
# it through the public headers only: they include nothing from the core's
# folders, nor the module's header kestrin_module.h (they link libkestrin,
# which exports kestrin_, kestrin_threaded_ and the pool's functions).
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
core=(base parallel driver kernels lmatrix cauchy subspace linesearch report)
above_core=(cpp mpi tools python/src)
core_alt=$(IFS='|'; echo "${core[*]}")
hits=$(offending "^[[:space:]]*#[[:space:]]*include[[:space:]]*[\"<](\.\./)*(($core_alt)/|kestrin_module\.h)" "${above_core[@]}")
if [ -n "$hits" ]; then
  echo "above the core, these include the core's own headers instead of the public ones:"
  echo "$hits"
  status=1
fi
exit $status
