"""One version number: the package's, the installed metadata's and the programs' agree."""

import importlib.metadata
import re
import subprocess

import angle_outlier_rank
from angle_outlier_rank import _core


def test_version_is_the_general_front_ends(general_program):
    # The first line of --version is "angle-outlier-rank-general x.y.z".
    first_line = subprocess.run([general_program, "--version"], check=True, capture_output=True,
                                text=True, timeout=60).stdout.splitlines()[0]
    name, number = first_line.split(" ")
    assert name == "angle-outlier-rank-general"
    assert re.fullmatch(r"[0-9]+(\.[0-9]+)*", number)
    assert angle_outlier_rank.__version__ == number


def test_version_is_the_modules_and_the_installed_metadatas():
    # setup.py reads project(VERSION) from CMakeLists.txt, the module has it compiled in.
    assert angle_outlier_rank.__version__ == _core.__version__
    assert importlib.metadata.version("angle_outlier_rank") == _core.__version__
    assert re.fullmatch(r"[0-9]+(\.[0-9]+)*", _core.__version__)
