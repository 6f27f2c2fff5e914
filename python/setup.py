"""Builds moxsr's native module with the repository's own CMake build, the one
that builds the mox-sr command line, and puts it into the package.

Settings from the environment:
  MOXSR_BUILD_DIR     the CMake build folder (default: build/python in the repository); a folder
                      that is already configured keeps its own settings (build type, tests and all)
                      and gets the module turned on, so that a Release build with MOX_BUILD_PYTHON
                      on serves as it stands
  MOXSR_CMAKE_ARGS    more arguments for CMake's configuration, split at spaces
  CMAKE_BUILD_PARALLEL_LEVEL  parallel build jobs (default: every core)
"""

import os
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent


class cmake_extension(Extension):
    """The native module, which CMake builds from the repository."""

    def __init__(self, name, target):
        super().__init__(name, sources=[])
        self.target = target


class cmake_build(build_ext):
    def build_extension(self, ext):
        build_dir = Path(os.environ.get("MOXSR_BUILD_DIR", ROOT / "build" / "python")).resolve()
        configure = ["cmake", "-S", str(ROOT), "-B", str(build_dir)]
        if not (build_dir / "CMakeCache.txt").exists():
            # A new folder builds what the package needs and nothing more.
            configure += [
                "-G",
                "Ninja",
                "-DCMAKE_BUILD_TYPE=Release",
                "-DMOX_BUILD_TESTS=OFF",
                "-DMOX_BUILD_BENCHMARKS=OFF",
                "-DMOX_BUILD_EXAMPLE=OFF",
                "-DMOX_INSTALL=OFF",
            ]
        configure += [
            "-DMOX_BUILD_PYTHON=ON",
            "-DMOX_BUILD_SR=ON",
            # The interpreter that runs this build is the one the module is for.
            f"-DPython3_EXECUTABLE={sys.executable}",
            *os.environ.get("MOXSR_CMAKE_ARGS", "").split(),
        ]
        subprocess.run(configure, check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(os.cpu_count() or 1))
        # mox-sr too: the package's tests compare the two faces.
        subprocess.run(["cmake", "--build", str(build_dir), "--target", ext.target, "mox-sr", "-j", jobs], check=True)
        built = sorted((build_dir / "python").glob(ext.target + ".*.so")) or sorted(
            (build_dir / "python").glob(ext.target + "*.so"))
        if not built:
            raise RuntimeError(f"CMake built no {ext.target} module in {build_dir / 'python'}")
        destination = Path(self.get_ext_fullpath(ext.name))
        destination.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built[-1], destination)


setup(ext_modules=[cmake_extension("moxsr._moxsr", "_moxsr")], cmdclass={"build_ext": cmake_build})
