"""Builds the kestrin Python package: the project's CMake build makes the
extension module and the libraries it needs, which go into the package beside
it (the module finds them through its $ORIGIN run path).

    python3 -m venv --system-site-packages env && . env/bin/activate
    pip install --no-build-isolation --no-index .
"""

import glob
import os
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = os.path.dirname(os.path.abspath(__file__))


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


setup(ext_modules=[CMakeExtension("kestrin._kestrin")], cmdclass={"build_ext": CMakeBuild})
