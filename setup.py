"""Builds the kestrin Python package: the project's CMake build makes the
extension module and the libraries it needs, which go into the package beside
it (the module finds them through its $ORIGIN run path).

    /usr/bin/python3 -m venv --system-site-packages env && . env/bin/activate
    pip install --no-build-isolation --no-index .

setuptools' own folders (the egg-info, build/temp, build/lib) go under
.pybuild/, out of the way of the source tree and of the CMake build folder
build/.
"""

import glob
import importlib.util
import os
import shutil
import subprocess
import sys

ROOT = os.path.dirname(os.path.abspath(__file__))
SCRATCH = ".pybuild"


def _missing_for_build():
    """The Python packages this interpreter lacks for building kestrin."""
    missing = [name for name in ("setuptools", "numpy") if importlib.util.find_spec(name) is None]
    # pybind11 serves CMake either as a Python package or as Debian's CMake package.
    if importlib.util.find_spec("pybind11") is None and not any(
        os.path.isfile(os.path.join(d, "pybind11Config.cmake"))
        for d in ("/usr/lib/cmake/pybind11", "/usr/share/cmake/pybind11")
    ):
        missing.append("pybind11")
    if any(arg.startswith("bdist_wheel") for arg in sys.argv) and (
        importlib.util.find_spec("wheel") is None
    ):
        missing.append("wheel")
    return missing


_MISSING = _missing_for_build()
if _MISSING:
    sys.exit(
        f"kestrin: cannot build for the Python at {sys.executable} "
        f"({sys.version.split()[0]}): it lacks {', '.join(_MISSING)}.\n"
        "  Either build with Debian's Python, which has them once their packages are in\n"
        "  (scripts/install-deps.sh python):\n"
        "    /usr/bin/python3 -m venv --system-site-packages env && . env/bin/activate\n"
        "    pip install --no-build-isolation --no-index .\n"
        f"  or install {' '.join(_MISSING)} for this interpreter first\n"
        f"  ({sys.executable} -m pip install {' '.join(_MISSING)}, or conda install ...)."
    )

from setuptools import Extension, setup  # noqa: E402 (after the check above)
from setuptools.command.build_ext import build_ext  # noqa: E402 (after the check above)


class CMakeExtension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        target_dir = os.path.dirname(os.path.abspath(self.get_ext_fullpath(ext.name)))
        build_dir = os.path.abspath(os.path.join(self.build_temp, "cmake"))
        os.makedirs(build_dir, exist_ok=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(os.cpu_count() or 2))
        subprocess.run(
            [
                "cmake", "-S", ROOT, "-B", build_dir,
                "-DCMAKE_BUILD_TYPE=Release",
                "-DKESTRIN_BUILD_TESTS=OFF",
                "-DKESTRIN_BUILD_PYTHON=ON",
                f"-DPython_EXECUTABLE={sys.executable}",
                # Every library finds the others, and the module finds them,
                # in the package's own folder.
                "-DCMAKE_BUILD_WITH_INSTALL_RPATH=ON",
            ],
            check=True,
        )
        subprocess.run(
            ["cmake", "--build", build_dir, "--target", "_kestrin", "-j", jobs], check=True
        )
        os.makedirs(target_dir, exist_ok=True)
        module = glob.glob(os.path.join(build_dir, "python", "kestrin", "_kestrin*.so"))
        if len(module) != 1:
            raise RuntimeError(f"the build made no single _kestrin module: {module}")
        shutil.copy2(module[0], target_dir)
        # The shared libraries under their run-time names (the SONAMEs).
        for lib in glob.glob(os.path.join(build_dir, "**", "libkestrin*.so.*"), recursive=True):
            name = os.path.basename(lib)
            if name.count(".so.") == 1 and name.split(".so.")[1].isdigit():
                shutil.copy2(os.path.realpath(lib), os.path.join(target_dir, name))


os.makedirs(os.path.join(ROOT, SCRATCH), exist_ok=True)
setup(
    ext_modules=[CMakeExtension("kestrin._kestrin")],
    cmdclass={"build_ext": CMakeBuild},
    options={
        "egg_info": {"egg_base": SCRATCH},
        "build": {"build_base": os.path.join(SCRATCH, "build")},
    },
)
