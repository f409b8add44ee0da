"""The package as a library: its type hints are seen by a type checker through py.typed, and its
numpydoc docstrings document every parameter and are what help() shows."""

import ast
import inspect
import os
import pydoc
import re
import subprocess
import sys

import pytest

from angle_outlier_rank import AngleOutlierRank, _core

PUBLIC_METHODS = ["fit", "score_samples", "decision_function", "predict", "fit_predict"]

# Uses the package as a user's code would; the last line is wrong on purpose, and the checker
# can only tell from the package's hints.
USER_CODE = """\
import numpy as np
from angle_outlier_rank import AngleOutlierRank, __version__

X = np.zeros((5, 2))
detector = AngleOutlierRank(method="pairs", random_state=3).fit(X)
scores: np.ndarray = detector.score_samples(X)
labels: np.ndarray = detector.predict(X)
version: str = __version__
wrong: int = detector.method_
"""


def test_a_type_checker_reads_the_installed_hints(tmp_path):
    pytest.importorskip("mypy")
    code = tmp_path / "user.py"
    code.write_text(USER_CODE)
    # Run in a folder of its own, so that the installed package is checked, not the sources.
    checked = subprocess.run(
        [sys.executable, "-m", "mypy", "--no-incremental", "--cache-dir", os.devnull,
         "--ignore-missing-imports", "--no-error-summary", str(code)],
        cwd=tmp_path, capture_output=True, text=True, timeout=110)
    errors = checked.stdout.splitlines()
    assert len(errors) == 1, checked.stdout + checked.stderr
    assert re.search(r'user\.py:9: error: Incompatible types in assignment \(expression has type '
                     r'"str", variable has type "int"\)', errors[0]), errors[0]


@pytest.mark.parametrize("name", PUBLIC_METHODS)
def test_every_public_method_has_numpydoc_sections_for_its_parameters(name):
    method = getattr(AngleOutlierRank, name)
    doc = inspect.getdoc(method)
    for section in ("Parameters", "Returns"):
        assert f"\n{section}\n{'-' * len(section)}\n" in doc, f"{name}: no {section} section"
    for parameter in list(inspect.signature(method).parameters)[1:]:
        assert re.search(rf"^{parameter} : ", doc, re.MULTILINE), f"{name}: {parameter} undocumented"
    assert "return" in method.__annotations__, f"{name}: no return type"


def test_help_shows_the_class_and_method_documentation():
    text = pydoc.render_doc(AngleOutlierRank, renderer=pydoc.plaintext)
    # The class's parameters and a method's sections, as numpydoc lays them out.
    assert "n_projections : int or None, default=None" in text
    assert re.search(r"fit\(self, X: .*\) -> .*AngleOutlierRank", text)
    assert re.search(r"\|\s+Returns\n\s+\|\s+-------\n\s+\|\s+labels : ndarray", text)


def test_the_module_stub_names_exactly_the_modules_functions_and_constants():
    # A function added to python/binding.cpp needs its types in _core.pyi, and the other way.
    with open(os.path.join(os.path.dirname(_core.__file__), "_core.pyi"), encoding="utf-8") as text:
        stub = ast.parse(text.read())
    typed = {node.name for node in stub.body if isinstance(node, ast.FunctionDef)}
    typed |= {node.target.id for node in stub.body if isinstance(node, ast.AnnAssign)}
    typed |= {node.name for node in stub.body if isinstance(node, ast.ClassDef)}
    public = {name for name in vars(_core) if not name.startswith("_")} | {"__version__"}
    assert typed == public
