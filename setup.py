"""Builds the Python package angle_outlier_rank: the detector and its extension module.

The extension module is the CMake target aor_python_module (python/CMakeLists.txt): this
file configures the project with AOR_BUILD_PYTHON=ON for the interpreter that runs it, builds
only that target, Release, and copies the module where setuptools expects it. The compiler
flags (C++20, -ffp-contract=off, never -ffast-math, OpenMP) are the CMake build's, the same
as the programs'. The version is the one of project(VERSION) in CMakeLists.txt. Everything
comes from the system (setuptools, CMake, pybind11-dev, the compiler): nothing is
downloaded, so `pip install --no-index --no-build-isolation .` works offline.
"""

import os
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = os.path.dirname(os.path.abspath(__file__))

# The CMake target of the extension module (python/CMakeLists.txt).
MODULE_TARGET = "aor_python_module"


def project_version():
    """The x.y.z of project(angle_outlier_rank VERSION x.y.z) in CMakeLists.txt."""
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as cmake_lists:
        text = cmake_lists.read()
    match = re.search(r"project\(\s*angle_outlier_rank\s+VERSION\s+([0-9]+(?:\.[0-9]+)*)", text)
    if match is None:
        raise RuntimeError("CMakeLists.txt has no project(angle_outlier_rank VERSION x.y.z)")
    return match.group(1)


class CMakeExtension(Extension):
    """An extension module that CMake builds: setuptools compiles no sources of its own."""

    def __init__(self, name):
        super().__init__(name, sources=[])


class BuildWithCMake(build_ext):
    """Configures and builds the module's CMake target in build/python-temp (apart from the
    CMake presets' build/ folders), then copies the module into the package.

    AOR_BUILD_JOBS sets the number of compile jobs (default: the number of processors), CXX
    the compiler (default g++, as the presets), CMAKE_GENERATOR the build tool (default
    Ninja when installed)."""

    def initialize_options(self):
        super().initialize_options()
        self.build_temp = os.path.join("build", "python-temp")

    def build_extension(self, ext):
        build_dir = os.path.abspath(os.path.join(self.build_temp, "cmake"))
        output_dir = os.path.join(build_dir, "module")
        jobs = os.environ.get("AOR_BUILD_JOBS") or str(os.cpu_count() or 1)
        configure = [
            "cmake",
            "-S", ROOT,
            "-B", build_dir,
            "-DCMAKE_BUILD_TYPE=Release",
            "-DCMAKE_CXX_COMPILER=" + os.environ.get("CXX", "g++"),
            "-DPython_EXECUTABLE=" + sys.executable,
            "-DCMAKE_LIBRARY_OUTPUT_DIRECTORY=" + output_dir,
            "-DAOR_BUILD_PYTHON=ON",
            "-DAOR_BUILD_TESTS=OFF",
            "-DAOR_BUILD_BENCH=OFF",
            "-DAOR_WITH_MPI=OFF",
        ]
        # Ninja, when there is one, compiles a library's sources while the libraries it links
        # are still being built; make waits for them.
        if "CMAKE_GENERATOR" not in os.environ and shutil.which("ninja"):
            configure += ["-G", "Ninja"]
        build = ["cmake", "--build", build_dir, "--target", MODULE_TARGET, "--parallel", jobs]
        subprocess.run(configure, check=True)
        subprocess.run(build, check=True)

        # The one module CMake wrote, named for this interpreter by pybind11.
        built = [name for name in os.listdir(output_dir) if name.startswith("_core.")]
        if len(built) != 1:
            raise RuntimeError(f"expected one _core module in {output_dir}, found {built}")
        destination = self.get_ext_fullpath(ext.name)
        if os.path.basename(destination) != built[0]:
            raise RuntimeError(
                f"CMake built {built[0]} but this interpreter imports "
                f"{os.path.basename(destination)}")
        os.makedirs(os.path.dirname(destination), exist_ok=True)
        shutil.copyfile(os.path.join(output_dir, built[0]), destination)


setup(
    version=project_version(),
    packages=["angle_outlier_rank"],
    # The type hints: the marker of a typed package and the extension module's stub.
    package_data={"angle_outlier_rank": ["py.typed", "_core.pyi"]},
    package_dir={"": "python"},
    ext_modules=[CMakeExtension("angle_outlier_rank._core")],
    cmdclass={"build_ext": BuildWithCMake},
    zip_safe=False,
)
