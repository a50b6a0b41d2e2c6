"""Classical detectors of hidden data in the pixels of 24-bit pictures, and two simulated
writers to check them against.

Each detector takes an H x W x 3 uint8 array and returns a score that grows with the
suspicion that something is hidden (so that the area under the ROC curve of covers against
stego pictures is above 0.5 when the detector works):

  ws_kb      weighted-stego estimate of the share of changed lowest bits (Fridrich and
             Goljan 2004), with the improvements of Ker and Boehme 2008: the predictor from the
             eight neighbours, weights 1 / (5 + local variance), saturated samples left out,
             and the predictor's bias from flipped neighbours estimated and divided out.
  spa        sample-pair analysis (Dumitrescu, Wu and Wang 2003) in the trace-set form: the
             rate at which odd differences between neighbours lie inside a pair of values
             (2k, 2k+1) as often as across two, for small differences, over horizontal and
             vertical pairs of each channel.
  hcf_adj    Ker's calibrated centre of mass of the histogram characteristic function (2005)
             for +-1 changes: the adjacency histogram of each colour channel against that of
             the channel downsampled by 2 (the calibration), the ratio negated.
  hcf_1d     the same with the plain histogram of each channel.

spam_features gives the inputs of a trained detector (bench/fld_ensemble.py).

The rate estimates (ws_kb, spa) are in changed-or-rewritten lowest bits per sample: about 1
for a picture whose every lowest bit was replaced, 0 for a cover.
"""

import numpy as np


# --- weighted stego -------------------------------------------------------------------------

_KB_KERNEL = np.array([[-1, 2, -1], [2, 0, 2], [-1, 2, -1]], dtype=np.float64) / 4.0


def _filter3(x, kernel):
    """Correlation of a 2-D array with a 3x3 kernel over the interior (borders dropped)."""
    h, w = x.shape
    out = np.zeros((h - 2, w - 2))
    for dy in range(3):
        for dx in range(3):
            k = kernel[dy, dx]
            if k != 0:
                out += k * x[dy:dy + h - 2, dx:dx + w - 2]
    return out


def _ws_channel(s):
    """Numerator and weight sum of the weighted-stego estimate for one channel."""
    s = s.astype(np.float64)
    inner = s[1:-1, 1:-1]
    flipped = inner + 1 - 2 * np.mod(inner, 2)          # the sample with its lowest bit flipped
    sign = inner - flipped                               # +-1
    pred = _filter3(s, _KB_KERNEL)
    # Local variance of the four direct neighbours.
    n4 = np.stack([s[:-2, 1:-1], s[2:, 1:-1], s[1:-1, :-2], s[1:-1, 2:]])
    var = n4.var(axis=0)
    w = 1.0 / (5.0 + var)
    usable = (inner > 0) & (inner < 255)
    w = np.where(usable, w, 0.0)
    num = np.sum(w * sign * (inner - pred))
    # Bias of the predictor (Ker and Boehme): the neighbours are stego samples too, and a
    # flipped neighbour moves the prediction by the kernel times its parity sign. Where the
    # parities of neighbours agree (flat areas), that inflates the estimate in proportion to
    # the rate: raw = p * (1 + B) with B the weighted correlation of the centre's parity sign
    # with the predictor applied to the parity signs.
    pred_sign = _filter3(s - (s + 1 - 2 * np.mod(s, 2)), _KB_KERNEL)
    bias = np.sum(w * sign * pred_sign)
    return num, bias, np.sum(w)


def ws_kb(pixels):
    num = bias = wsum = 0.0
    for c in range(pixels.shape[2]):
        n, b, w = _ws_channel(pixels[:, :, c])
        num += n
        bias += b
        wsum += w
    if wsum == 0:
        return 0.0
    return 2.0 * num / wsum / max(1.0 + bias / wsum, 0.25)


# --- sample-pair analysis -------------------------------------------------------------------

def _pair_counts(a, b, reach):
    """counts[m + reach + 1, pattern] for pairs (a, b): m = (b >> 1) - (a >> 1) clipped to
    [-reach - 1, reach + 1], pattern = 2 * (a & 1) + (b & 1)."""
    a = a.astype(np.int64).ravel()
    b = b.astype(np.int64).ravel()
    m = (b >> 1) - (a >> 1)
    keep = np.abs(m) <= reach + 1
    idx = (m[keep] + reach + 1) * 4 + 2 * (a[keep] & 1) + (b[keep] & 1)
    return np.bincount(idx, minlength=(2 * reach + 3) * 4).reshape(2 * reach + 3, 4)


def spa(pixels, reach=4):
    """Rate of rewritten lowest bits from the pairs whose difference is below 2 * reach + 1.

    Flipping lowest bits moves a pair only inside its trace (the pair of values halved, their
    difference m), among the four patterns 00, 01, 10, 11. In a cover an odd difference d
    lies inside a trace (an even value, then the odd one above or below) as often as it
    crosses two traces: |E_d| + |O_-d| = |O_d| + |E_-d| for d = 2m + 1, where E and O are the
    pairs starting on an even and an odd value. Undoing flips of probability q on each sample
    and asking for that balance, summed over m = 0 .. reach - 1, gives a quadratic in q; the
    rate is 2q."""
    counts = np.zeros((2 * reach + 3, 4), dtype=np.int64)
    for c in range(pixels.shape[2]):
        x = pixels[:, :, c]
        counts += _pair_counts(x[:, :-1], x[:, 1:], reach)
        counts += _pair_counts(x[:-1, :], x[1:, :], reach)
    off = reach + 1

    def at(m, pattern):
        return float(counts[m + off, pattern])

    def same(m):
        return at(m, 0) + at(m, 3)

    # Cover pattern 01 of trace m (E_2m+1) and 10 of trace -m (O_-(2m+1)) against 10 of
    # trace m+1 (O_2m+1) and 01 of trace -m-1 (E_-(2m+1)); each cover count is the stego
    # counts through the inverse flip matrix, whose terms give these three sums.
    ms = range(reach)
    big_a = sum(same(m) + same(-m) - same(m + 1) - same(-m - 1) for m in ms)
    big_p = sum(at(m, 1) + at(-m, 2) - at(m + 1, 2) - at(-m - 1, 1) for m in ms)
    big_q = sum(at(m, 2) + at(-m, 1) - at(m + 1, 1) - at(-m - 1, 2) for m in ms)
    qa, qb, qc = big_a + big_p + big_q, -(big_a + 2 * big_p), big_p
    if abs(qa) < 1e-12:
        q = -qc / qb if qb else 0.0
    else:
        disc = qb * qb - 4 * qa * qc
        if disc < 0:
            q = -qb / (2 * qa)
        else:
            r = np.sqrt(disc)
            roots = [(-qb - r) / (2 * qa), (-qb + r) / (2 * qa)]
            q = min(roots, key=abs)
    return 2.0 * q


# --- calibrated HCF centre of mass ----------------------------------------------------------

def _downsample(x):
    h, w = (x.shape[0] // 2) * 2, (x.shape[1] // 2) * 2
    x = x[:h, :w].astype(np.int64)
    return ((x[0::2, 0::2] + x[1::2, 0::2] + x[0::2, 1::2] + x[1::2, 1::2]) // 4)


def _com_1d(x):
    hist = np.bincount(x.ravel().astype(np.int64), minlength=256)[:256].astype(np.float64)
    mag = np.abs(np.fft.fft(hist))[:129]
    k = np.arange(129)
    return np.sum(k * mag) / np.sum(mag)


def _com_adj(x):
    x = x.astype(np.int64)
    pairs = np.concatenate([(x[:, :-1] * 256 + x[:, 1:]).ravel(),
                            (x[:-1, :] * 256 + x[1:, :]).ravel()])
    hist = np.bincount(pairs, minlength=65536)[:65536].reshape(256, 256).astype(np.float64)
    mag = np.abs(np.fft.fft2(hist))[:129, :129]
    k = np.arange(129)
    return np.sum((k[:, None] + k[None, :]) * mag) / np.sum(mag)


def hcf_adj(pixels):
    ratios = [_com_adj(pixels[:, :, c]) / _com_adj(_downsample(pixels[:, :, c]))
              for c in range(pixels.shape[2])]
    return -float(np.mean(ratios))


def hcf_1d(pixels):
    ratios = [_com_1d(pixels[:, :, c]) / _com_1d(_downsample(pixels[:, :, c]))
              for c in range(pixels.shape[2])]
    return -float(np.mean(ratios))


DETECTORS = {"WS": ws_kb, "SPA": spa, "HCF-adj": hcf_adj, "HCF-1d": hcf_1d}


# --- simulated writers ----------------------------------------------------------------------

def lsb_replace(pixels, rate, rng):
    """Replaces the lowest bit of a random share `rate` of the samples with a random bit."""
    out = pixels.copy()
    chosen = rng.random(out.shape) < rate
    bits = rng.integers(0, 2, out.shape, dtype=np.uint8)
    out[chosen] = (out[chosen] & 0xFE) | bits[chosen]
    return out


def lsb_match(pixels, rate, rng):
    """+-1 at random where the lowest bit differs from a random bit, on a share `rate` of the
    samples (0 goes up, 255 goes down)."""
    x = pixels.astype(np.int16)
    chosen = rng.random(x.shape) < rate
    bits = rng.integers(0, 2, x.shape, dtype=np.int16)
    change = chosen & ((x & 1) != bits)
    step = np.where(rng.random(x.shape) < 0.5, -1, 1).astype(np.int16)
    step = np.where(x == 0, 1, np.where(x == 255, -1, step))
    x = np.where(change, x + step, x)
    return x.astype(np.uint8)


def pm1_count(pixels, count, rng):
    """+-1 at `count` samples chosen at random (0 goes up, 255 goes down, else a coin
    decides): as many changes as another writer made, at random places."""
    x = pixels.astype(np.int16).ravel().copy()
    at = rng.choice(x.size, size=min(count, x.size), replace=False)
    step = np.where(rng.random(at.size) < 0.5, -1, 1).astype(np.int16)
    step = np.where(x[at] == 0, 1, np.where(x[at] == 255, -1, step))
    x[at] += step
    return x.reshape(pixels.shape).astype(np.uint8)


def auc(cover_scores, stego_scores):
    """Area under the ROC curve: the chance that a stego score beats a cover score (ties
    count half)."""
    c = np.asarray(cover_scores, dtype=np.float64)
    s = np.asarray(stego_scores, dtype=np.float64)
    both = np.concatenate([c, s])
    order = np.argsort(both, kind="mergesort")
    ranks = np.empty(len(both))
    ranks[order] = np.arange(1, len(both) + 1)
    # Average ranks over ties.
    sorted_vals = both[order]
    i = 0
    while i < len(both):
        j = i
        while j + 1 < len(both) and sorted_vals[j + 1] == sorted_vals[i]:
            j += 1
        if j > i:
            ranks[order[i:j + 1]] = (i + j + 2) / 2.0
        i = j + 1
    r = ranks[len(c):].sum()
    return (r - len(s) * (len(s) + 1) / 2.0) / (len(c) * len(s))


# --- trained: second-order SPAM features ----------------------------------------------------

def _markov(a, b, c, t=3):
    """P(c | a, b) for clipped differences, as a (2t+1)^3 array."""
    n = 2 * t + 1
    idx = ((np.clip(a, -t, t) + t) * n + (np.clip(b, -t, t) + t)) * n + (np.clip(c, -t, t) + t)
    joint = np.bincount(idx.ravel(), minlength=n ** 3).reshape(n, n, n).astype(np.float64)
    total = joint.sum(axis=2, keepdims=True)
    return np.divide(joint, total, out=np.zeros_like(joint), where=total > 0)


def spam_features(pixels):
    """Second-order SPAM (Pevny, Bas and Fridrich 2010), T = 3: the transition probabilities of
    neighbouring differences along the four straight and the four diagonal directions, each
    group averaged, then averaged over the colour channels (686 values)."""
    straight = np.zeros(343)
    diagonal = np.zeros(343)
    for ch in range(pixels.shape[2]):
        x = pixels[:, :, ch].astype(np.int32)
        views = [x, x[:, ::-1], x.T, x.T[:, ::-1]]
        for v in views:
            d = v[:, :-1] - v[:, 1:]
            straight += _markov(d[:, :-2], d[:, 1:-1], d[:, 2:]).ravel()
        for v in (x, x[::-1, ::-1], x[::-1, :], x[:, ::-1]):
            d = v[:-1, :-1] - v[1:, 1:]
            diagonal += _markov(d[:-2, :-2], d[1:-1, 1:-1], d[2:, 2:]).ravel()
    n = 4 * pixels.shape[2]
    return np.concatenate([straight / n, diagonal / n])
