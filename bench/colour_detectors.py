"""A colour rich model: features of 24-bit pictures for a trained detector
(bench/fld_ensemble.py) that sees how the colour channels change together as well as how each
changes on its own.

Two parts, each a set of normalised histograms (the same for any picture size):

  srm     spatial submodels after the spatial rich model (Fridrich and Kodovsky 2012), reduced:
          residuals of first, second and third order along rows and columns, the 3x3 KB
          residual, and the minimum and maximum of the four first-order residuals, each
          quantised (step q), truncated to [-2, 2] and counted as co-occurrences of four
          neighbouring residuals along the residual's direction; rows and columns summed, the
          three colour channels summed (as the colour rich models do), 6 x 625 values.
  colour  the co-occurrence of the colour channels' residuals at one pixel (after Goljan,
          Fridrich and Cogranne 2014): the R, G and B residuals of the same pixel, quantised
          and truncated, as one joint histogram; first-order residuals at two steps (q = 1
          truncated to [-3, 3], q = 2 to [-2, 2]), second-order and KB residuals (q = 2), rows
          and columns summed, 343 + 3 x 125 values. A photo's channels move together (their
          residuals lie near the diagonal R = G = B); a change to one channel alone moves a
          pixel off it.

features(px) gives both parts as one vector; COLOUR_SLICE and SRM_SLICE pick one part.
"""

import numpy as np

T_SPATIAL = 2
T_COLOUR = 2


def _quantise(r, q, t):
    return (np.clip(np.rint(r / q), -t, t) + t).astype(np.int64)


# Residuals of one channel (int32 array), each cut to the pixels where it is defined; "rows"
# runs along a row (left to right), "cols" down a column.

def _first(x):
    return x[:, 1:] - x[:, :-1], x[1:, :] - x[:-1, :]


def _second(x):
    return (x[:, :-2] - 2 * x[:, 1:-1] + x[:, 2:]), (x[:-2, :] - 2 * x[1:-1, :] + x[2:, :])


def _third(x):
    return (-x[:, :-3] + 3 * x[:, 1:-2] - 3 * x[:, 2:-1] + x[:, 3:],
            -x[:-3, :] + 3 * x[1:-2, :] - 3 * x[2:-1, :] + x[3:, :])


def _kb(x):
    c = x[1:-1, 1:-1]
    edges = x[:-2, 1:-1] + x[2:, 1:-1] + x[1:-1, :-2] + x[1:-1, 2:]
    corners = x[:-2, :-2] + x[:-2, 2:] + x[2:, :-2] + x[2:, 2:]
    return 2 * edges - corners - 4 * c  # KB = [-1 2 -1; 2 -4 2; -1 2 -1]


def _minmax(x):
    """Minimum and maximum of the four first-order residuals (right, left, down, up) of the
    interior pixels."""
    c = x[1:-1, 1:-1]
    four = np.stack([x[1:-1, 2:] - c, x[1:-1, :-2] - c, x[2:, 1:-1] - c, x[:-2, 1:-1] - c])
    return four.min(axis=0), four.max(axis=0)


def _cooc4(q, axis, n):
    """Counts of four neighbouring quantised values along `axis` (1: rows, 0: columns)."""
    if axis == 1:
        a, b, c, d = q[:, :-3], q[:, 1:-2], q[:, 2:-1], q[:, 3:]
    else:
        a, b, c, d = q[:-3, :], q[1:-2, :], q[2:-1, :], q[3:, :]
    idx = ((a * n + b) * n + c) * n + d
    return np.bincount(idx.ravel(), minlength=n ** 4)


def _normalised(h):
    h = h.astype(np.float64)
    s = h.sum()
    return h / s if s > 0 else h


def srm_features(px):
    t = T_SPATIAL
    n = 2 * t + 1
    parts = []
    chans = [px[:, :, c].astype(np.int32) for c in range(3)]
    for residual, q in ((_first, 1), (_second, 2), (_third, 3)):
        h = np.zeros(n ** 4, dtype=np.int64)
        for x in chans:
            rows, cols = residual(x)
            h += _cooc4(_quantise(rows, q, t), 1, n) + _cooc4(_quantise(cols, q, t), 0, n)
        parts.append(_normalised(h))
    h = np.zeros(n ** 4, dtype=np.int64)
    for x in chans:
        k = _quantise(_kb(x), 4, t)
        h += _cooc4(k, 1, n) + _cooc4(k, 0, n)
    parts.append(_normalised(h))
    lo_h = np.zeros(n ** 4, dtype=np.int64)
    hi_h = np.zeros(n ** 4, dtype=np.int64)
    for x in chans:
        lo, hi = _minmax(x)
        lo, hi = _quantise(lo, 1, t), _quantise(hi, 1, t)
        lo_h += _cooc4(lo, 1, n) + _cooc4(lo, 0, n)
        hi_h += _cooc4(hi, 1, n) + _cooc4(hi, 0, n)
    parts += [_normalised(lo_h), _normalised(hi_h)]
    return np.concatenate(parts)


def _colour_hist(rgb_residuals, q, t):
    """Joint histogram of the (R, G, B) residuals at each pixel."""
    n = 2 * t + 1
    r, g, b = (_quantise(v, q, t) for v in rgb_residuals)
    return np.bincount(((r * n + g) * n + b).ravel(), minlength=n ** 3)


def colour_features(px):
    chans = [px[:, :, c].astype(np.int32) for c in range(3)]
    first = [_first(x) for x in chans]
    second = [_second(x) for x in chans]
    kb = [_kb(x) for x in chans]
    parts = []
    for q, t in ((1, 3), (2, T_COLOUR)):
        h = sum(_colour_hist([f[d] for f in first], q, t) for d in (0, 1))
        parts.append(_normalised(h))
    h = sum(_colour_hist([s[d] for s in second], 2, T_COLOUR) for d in (0, 1))
    parts.append(_normalised(h))
    parts.append(_normalised(_colour_hist(kb, 2, T_COLOUR)))
    return np.concatenate(parts)


SRM_DIMS = 6 * (2 * T_SPATIAL + 1) ** 4
COLOUR_DIMS = 7 ** 3 + 3 * (2 * T_COLOUR + 1) ** 3
SRM_SLICE = slice(0, SRM_DIMS)
COLOUR_SLICE = slice(SRM_DIMS, SRM_DIMS + COLOUR_DIMS)


def features(px):
    return np.concatenate([srm_features(px), colour_features(px)])
