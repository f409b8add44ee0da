"""Builds the Python package angle_outlier_rank: the detector and its extension module.

The module is compiled from the same core sources as the programs, with the flags that keep
the results identical to the bit: C++20, no fused multiply-add (-ffp-contract=off), never
-ffast-math, OpenMP. Everything comes from the system (setuptools, pybind11, the compiler):
nothing is downloaded, so `pip install --no-index --no-build-isolation .` works offline.
"""

import glob
import os

from pybind11.setup_helpers import ParallelCompile, Pybind11Extension, build_ext
from setuptools import setup

ROOT = os.path.dirname(os.path.abspath(__file__))

# Compile jobs: AOR_BUILD_JOBS, else 4.
ParallelCompile("AOR_BUILD_JOBS", default=4).install()


def core_sources():
    # The stages, the driver's sources and the planning of a run; not the programs' mains,
    # not the front ends (the general one's parsers need CLI11).
    patterns = ["src/random/*.cpp", "src/estimation/*.cpp", "src/planning/*.cpp", "src/driver/*.cpp"]
    return sorted(path for pattern in patterns for path in glob.glob(pattern, root_dir=ROOT))


class BuildOutsideCMake(build_ext):
    """Keeps setuptools' objects apart from the CMake presets' build/ folders."""

    def initialize_options(self):
        super().initialize_options()
        self.build_temp = os.path.join("build", "python-temp")


extension = Pybind11Extension(
    "angle_outlier_rank._core",
    ["python/binding.cpp"] + core_sources(),
    include_dirs=["src"],
    cxx_std=20,
    extra_compile_args=["-O3", "-DNDEBUG", "-ffp-contract=off", "-fno-fast-math", "-fopenmp"],
    extra_link_args=["-fopenmp"],
)

setup(
    name="angle_outlier_rank",
    version="0.1.0",
    description="Angle-variance outlier ranking as a scikit-learn style detector",
    packages=["angle_outlier_rank"],
    package_dir={"": "python"},
    ext_modules=[extension],
    cmdclass={"build_ext": BuildOutsideCMake},
    python_requires=">=3.9",
    install_requires=["numpy", "scikit-learn"],
    zip_safe=False,
)
