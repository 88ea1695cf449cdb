#!/usr/bin/env bash
# The package installs offline from the source tree into a fresh virtual
# environment with Debian's build tools, a wheel builds the same way, and the
# installed package solves a problem.
#   pip_install.sh SOURCE_TREE PYTHON
set -euo pipefail
src=$1
python=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# A copy, so that the build leaves nothing in the source tree.
git -C "$src" ls-files -z --cached --others --exclude-standard | (cd "$src" && xargs -0 cp --parents -t "$tmp" 2>/dev/null) || cp -r "$src"/. "$tmp"/
mkdir -p "$tmp/src" && (cd "$tmp" && find . -mindepth 1 -maxdepth 1 ! -name src -exec mv {} src/ \;)
# An interpreter without the build's packages (here: without its site
# folders) is told what it lacks and what to do, not a setuptools error.
if "$python" -S "$tmp/src/setup.py" bdist_wheel >"$tmp/lacking.txt" 2>&1; then
  echo "setup.py built without setuptools and NumPy" >&2
  exit 1
fi
grep -q "cannot build for the Python at .*: it lacks setuptools, numpy" "$tmp/lacking.txt" ||
  { cat "$tmp/lacking.txt" >&2; exit 1; }
grep -q "scripts/install-deps.sh python" "$tmp/lacking.txt" || { cat "$tmp/lacking.txt" >&2; exit 1; }
"$python" -m venv --system-site-packages "$tmp/env"
export PIP_NO_INDEX=1 PIP_DISABLE_PIP_VERSION_CHECK=1 CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-4}
"$tmp/env/bin/pip" install -q --no-build-isolation --no-index "$tmp/src"
"$tmp/env/bin/pip" wheel -q --no-build-isolation --no-index --no-deps -w "$tmp/dist" "$tmp/src"
ls "$tmp"/dist/kestrin-*.whl >/dev/null
# setuptools' folders stay in .pybuild/, out of python/ and of the CMake build/.
for left in python/kestrin.egg-info build; do
  if [ -e "$tmp/src/$left" ]; then
    echo "pip install left $left in the source tree" >&2
    exit 1
  fi
done
cd "$tmp"
"$tmp/env/bin/python" - <<'PY'
import numpy as np, kestrin
r = kestrin.minimize(lambda x: (float(np.sum((x - 3.0) ** 2)), 2.0 * (x - 3.0)), np.zeros(5), [(0, 1)] * 5)
assert r.success and np.all(r.x == 1.0), r
assert "kestrin/__init__.py" in kestrin.__file__.replace("\\", "/") and "/env/" in kestrin.__file__, kestrin.__file__
help(kestrin.minimize)
print("installed package ok:", kestrin.__file__)
PY
