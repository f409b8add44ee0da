"""Angle-variance outlier ranking: the estimator of the angle-outlier-rank programs as a
scikit-learn style outlier detector."""

from ._detector import AngleOutlierRank

__all__ = ["AngleOutlierRank"]
__version__ = "0.1.0"
