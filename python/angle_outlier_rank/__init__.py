"""Angle-variance outlier ranking: the estimator of the angle-outlier-rank programs as a
scikit-learn style outlier detector."""

# The project's version (project(VERSION) in CMakeLists.txt), compiled into the extension
# module as into the programs.
from ._core import __version__ as __version__
from ._detector import AngleOutlierRank

__all__ = ["AngleOutlierRank", "__version__"]
