#!/usr/bin/python3
"""Ways of choosing where the stealth way's changes go and in which direction, simulated on the
covers of bench/stealth_auc.py and scored by its trained detectors, to choose among them before
one is written in C++ (the numbers that count are stealth_auc.py's, of the real writer).

The simulated writer changes each sample with the probability the cost gives an optimal binary
code at the payload (p = 1 / (1 + exp(lambda * cost)), lambda found by bisection so that the
changes' entropy is the payload); the trellis code comes within a few percent of it.

Costs:
  hill        HILL of each channel on its own (the writer before colour-aware costs)
  max         the largest of the pixel's three channel costs, for all three
  mean        the mean of the three
Directions:
  random      a coin for each change
  pixel       one coin per pixel: the changed channels of a pixel all move the same way
  cluster     the changes of a pixel and of the pixels before it in row order vote
  cmd         the channels embedded one after the other, a change cheaper in the direction the
              channels already done took at the pixel (after the clustering of modification
              directions, Li, Wang, Zhang et al. 2015, across channels)
  passes:LAYOUT:PIXEL:BLOCK:SIZE[:vote]
              the writer's passes (layout version 3): LAYOUT g4 (each channel's four 2 x 2
              sub-lattices, green, red, blue; the writer), l4 (each sub-lattice's three
              channels) or channels; each pass with its share of the payload; a change costs
              the cost / PIXEL where the pixel's other channels changed before, / BLOCK where
              its channel changed in its SIZE x SIZE block of pixels; every change of a block
              one keyed way (the writer: passes:g4:9:3:2), or with :vote the sign of the steps
              the pixel and its four neighbours already took

Usage: bench/colour_sim.py [--build DIR] [--tile N] [--max-per-photo N] [--rate R]
                           [--ways hill/random,max/pixel,...] [--jobs N] [--every N]
"""

import argparse
import concurrent.futures
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import colour_detectors as cd  # noqa: E402
import fld_ensemble as fld  # noqa: E402
import spatial_detectors as sd  # noqa: E402
import stealth_auc as sa  # noqa: E402


def _box(x, k):
    """Mean over k x k (k odd), mirrored at the edges."""
    r = k // 2
    p = np.pad(x, r, mode="reflect")
    c = np.cumsum(np.cumsum(p, axis=0), axis=1)
    c = np.pad(c, ((1, 0), (1, 0)))
    h, w = x.shape
    return (c[k:k + h, k:k + w] - c[:h, k:k + w] - c[k:k + h, :w] + c[:h, :w]) / (k * k)


def hill(x):
    x = x.astype(np.float64)
    p = np.pad(x, 1, mode="reflect")
    kb = (-p[:-2, :-2] + 2 * p[:-2, 1:-1] - p[:-2, 2:] + 2 * p[1:-1, :-2] - 4 * p[1:-1, 1:-1] +
          2 * p[1:-1, 2:] - p[2:, :-2] + 2 * p[2:, 1:-1] - p[2:, 2:])
    return _box(16.0 / (_box(np.abs(kb), 3) + 0.01), 15)


def costs(px, kind):
    c = np.stack([hill(px[:, :, i]) for i in range(3)], axis=2)
    if kind == "hill":
        return c
    if kind == "max":
        return np.repeat(c.max(axis=2, keepdims=True), 3, axis=2)
    if kind == "mean":
        return np.repeat(c.mean(axis=2, keepdims=True), 3, axis=2)
    if kind == "geo":  # each channel's cost, pulled toward the pixel's largest
        return np.sqrt(c * c.max(axis=2, keepdims=True))
    if kind in ("chroma", "chromasum", "chromamax"):
        # A change to one channel is also a change to its differences from the other two: the
        # cost sees how textured those are too.
        x = px.astype(np.int32)
        d = {(i, j): hill(x[:, :, i] - x[:, :, j]) for i in range(3) for j in range(i + 1, 3)}
        diff = lambda i, j: d[(min(i, j), max(i, j))]  # noqa: E731
        out = np.empty_like(c)
        for i in range(3):
            j, k = [m for m in range(3) if m != i]
            if kind == "chroma":
                out[:, :, i] = np.maximum(c[:, :, i], np.maximum(diff(i, j), diff(i, k)))
            elif kind == "chromasum":
                out[:, :, i] = c[:, :, i] + diff(i, j) + diff(i, k)
            else:
                out[:, :, i] = np.maximum(c.max(axis=2), np.maximum(diff(i, j), diff(i, k)))
        return out
    raise ValueError(kind)


def _entropy(p):
    p = np.clip(p, 1e-12, 1 - 1e-12)
    return -(p * np.log2(p) + (1 - p) * np.log2(1 - p)).sum()


def change_probabilities(rho, bits):
    lo, hi = 1e-6, 1e3
    for _ in range(40):
        lam = np.sqrt(lo * hi)
        p = 1 / (1 + np.exp(np.minimum(lam * rho, 700)))
        if _entropy(p) > bits:
            lo = lam
        else:
            hi = lam
    return p


def embed_cmd(px, rate, rho, rng, alpha=9.0, order=(1, 0, 2)):
    """The channels one after the other, each with a third of the payload; a change is cheaper
    (the cost divided by alpha) in the direction the channels already done took at the same
    pixel, so that a pixel's channels move together."""
    h, w, _ = px.shape
    x = px.astype(np.int16)
    step = np.zeros(px.shape, dtype=np.int16)
    changes = 0
    for i in order:
        vote = step.sum(axis=2)
        r = rho[:, :, i]
        cheaper = np.where(vote != 0, r / alpha, r)
        p = change_probabilities(cheaper, rate * h * w)
        change = rng.random((h, w)) < p
        coin = np.where(rng.random((h, w)) < 0.5, -1, 1)
        d = np.where(vote > 0, 1, np.where(vote < 0, -1, coin))
        d = np.where(x[:, :, i] == 0, 1, np.where(x[:, :, i] == 255, -1, d))
        step[:, :, i] = np.where(change, d, 0)
        changes += int(change.sum())
    return (x + step).astype(np.uint8), changes


def _spread(mask):
    """A mask of pixels and their four neighbours."""
    out = mask.copy()
    out[1:] |= mask[:-1]
    out[:-1] |= mask[1:]
    out[:, 1:] |= mask[:, :-1]
    out[:, :-1] |= mask[:, 1:]
    return out


def embed_twice(px, rate, rho, rng, alpha=9.0, neighbours=False):
    """Two codings of the whole payload: the second with the cost of every sample of a pixel
    the first changed divided by alpha, the changes of a pixel all one way."""
    p = change_probabilities(rho, rate * px.size)
    first = rng.random(px.shape) < p
    touched = first.any(axis=2)
    if neighbours:
        touched = _spread(touched)
    p = change_probabilities(np.where(touched[:, :, None], rho / alpha, rho), rate * px.size)
    change = rng.random(px.shape) < p
    x = px.astype(np.int16)
    if neighbours:
        # One direction for each group of touching changed pixels' first-pass seeds: a coin per
        # pixel, spread to its neighbours in row order.
        coin = np.where(rng.random(px.shape[:2]) < 0.5, -1, 1)
        pix = np.zeros(px.shape[:2], dtype=np.int16)
        ch = change.any(axis=2)
        for y, xx in zip(*np.nonzero(ch)):
            v = int(pix[max(0, y - 1):y + 1, max(0, xx - 1):xx + 2].sum())
            pix[y, xx] = coin[y, xx] if v == 0 else (1 if v > 0 else -1)
        step = np.repeat(pix[:, :, None], 3, axis=2)
    else:
        step = np.repeat(np.where(rng.random(px.shape[:2]) < 0.5, -1, 1)[:, :, None], 3, axis=2)
    step = np.where(x == 0, 1, np.where(x == 255, -1, step))
    return np.where(change, x + step, x).astype(np.uint8), int(change.sum())


def embed_waves(px, rate, rho, rng, alpha=9.0):
    """Half the samples (at random) with half the payload, then the other half with the cost
    of every sample of a pixel the first half changed divided by alpha; the changes of a pixel
    all one way."""
    first_half = rng.random(px.shape) < 0.5
    bits = rate * px.size / 2
    p = change_probabilities(np.where(first_half, rho, 1e9), bits)
    first = (rng.random(px.shape) < p) & first_half
    touched = first.any(axis=2, keepdims=True)
    p = change_probabilities(np.where(first_half, 1e9, np.where(touched, rho / alpha, rho)), bits)
    change = first | ((rng.random(px.shape) < p) & ~first_half)
    x = px.astype(np.int16)
    step = np.repeat(np.where(rng.random(px.shape[:2]) < 0.5, -1, 1)[:, :, None], 3, axis=2)
    step = np.where(x == 0, 1, np.where(x == 255, -1, step))
    return np.where(change, x + step, x).astype(np.uint8), int(change.sum())


def _lattice(h, w, dy, dx):
    m = np.zeros((h, w), dtype=bool)
    m[dy::2, dx::2] = True
    return m


def pass_masks(h, w, layout):
    """The passes of the real writer's layout, each a (channel, pixel mask): "channels" the
    three channels one after the other (green, red, blue); "g4" green's four 2 x 2 sub-lattices,
    then red's, then blue's (12 passes); "l4" each sub-lattice's green, red, blue before the
    next sub-lattice (12 passes)."""
    lat = [(0, 0), (1, 1), (0, 1), (1, 0)]
    order = (1, 0, 2)
    everything = np.ones((h, w), dtype=bool)
    if layout == "channels":
        return [(c, everything) for c in order]
    if layout == "g4":
        return [(c, _lattice(h, w, *d)) for c in order for d in lat]
    if layout == "l4":
        return [(c, _lattice(h, w, *d)) for d in lat for c in order]
    raise ValueError(layout)


def _neighbours_changed(changed, block):
    """Whether a sample of the same channel changed in the sample's block x block square of
    pixels (block 0: among its four neighbours)."""
    h, w = changed.shape
    if block == 0:
        out = np.zeros_like(changed)
        out[:, 1:] |= changed[:, :-1]
        out[:, :-1] |= changed[:, 1:]
        out[1:] |= changed[:-1]
        out[:-1] |= changed[1:]
        return out
    hb, wb = (h + block - 1) // block, (w + block - 1) // block
    pad = np.zeros((hb * block, wb * block), dtype=bool)
    pad[:h, :w] = changed
    anyb = pad.reshape(hb, block, wb, block).any(axis=(1, 3))
    return np.repeat(np.repeat(anyb, block, axis=0), block, axis=1)[:h, :w]


def embed_passes(px, rate, rho, rng, layout="g4", alpha_c=9.0, alpha_n=9.0, block=2,
                 vote=False):
    """The writer's passes (pass_masks), each with its share of the payload in proportion to
    its samples. A change is cheaper by alpha_c where one of the pixel's channels coded before
    changed, else by alpha_n where one of its four neighbours in the same channel coded before
    changed (block: any sample of the channel in the same block x block square of pixels).
    Directions: without `vote`, one keyed coin per block of pixels (every change in a block
    goes the same way, so what was made cheaper is the change in the direction already taken);
    with `vote`, the sign of the steps already taken by the pixel's channels and its four
    neighbours in the channel, a coin where they cancel."""
    h, w, _ = px.shape
    x = px.astype(np.int16)
    step = np.zeros(px.shape, dtype=np.int16)
    done = np.zeros(px.shape, dtype=bool)
    changes = 0
    b = max(block, 1)
    coin_block = np.where(rng.random(((h + b - 1) // b, (w + b - 1) // b)) < 0.5, -1, 1)
    field = np.repeat(np.repeat(coin_block, b, axis=0), b, axis=1)[:h, :w]
    for c, mask in pass_masks(h, w, layout):
        changed = step != 0
        own = changed.any(axis=2)
        if vote:
            s = step.sum(axis=2) * 2
            s[:, 1:] += step[:, :-1, c]
            s[:, :-1] += step[:, 1:, c]
            s[1:] += step[:-1, :, c]
            s[:-1] += step[1:, :, c]
            near = (s != 0) & ~own
            d = np.where(s > 0, 1, np.where(s < 0, -1, np.where(rng.random((h, w)) < 0.5, -1, 1)))
        else:
            near = _neighbours_changed(changed[:, :, c], block) & ~own
            d = field
        r = rho[:, :, c]
        cheaper = np.where(own, r / alpha_c, np.where(near, r / alpha_n, r))
        # A saturated sample's step is forced: never made cheaper (the writer's costs do not
        # know the direction it would have to take).
        forced = np.where(x[:, :, c] == 0, 1, np.where(x[:, :, c] == 255, -1, 0))
        cheaper = np.where(forced != 0, r, cheaper)
        cheaper = np.where(mask, cheaper, 1e9)
        p = change_probabilities(cheaper, rate * mask.sum())
        change = (rng.random((h, w)) < p) & mask
        dd = np.where(forced != 0, forced, d)
        step[:, :, c] = np.where(change, dd, step[:, :, c])
        changes += int(change.sum())
    return (x + step).astype(np.uint8), changes


def embed(px, rate, kind, directions, rng):
    rho = costs(px, kind)
    if directions == "waves":
        return embed_waves(px, rate, rho, rng)
    if directions in ("twice", "twice4"):
        return embed_twice(px, rate, rho, rng, neighbours=directions == "twice4")
    if directions == "cmd":
        return embed_cmd(px, rate, rho, rng)
    if directions.startswith("passes"):
        # passes:LAYOUT:ALPHA_C:ALPHA_N:BLOCK[:vote]
        parts = directions.split(":")
        return embed_passes(px, rate, rho, rng, layout=parts[1], alpha_c=float(parts[2]),
                            alpha_n=float(parts[3]), block=int(parts[4]),
                            vote=len(parts) > 5 and parts[5] == "vote")
    p = change_probabilities(rho, rate * px.size)
    change = rng.random(px.shape) < p
    x = px.astype(np.int16)
    if directions == "random":
        step = np.where(rng.random(px.shape) < 0.5, -1, 1)
    elif directions == "pixel":
        step = np.repeat(np.where(rng.random(px.shape[:2]) < 0.5, -1, 1)[:, :, None], 3, axis=2)
    elif directions == "cluster":
        # Row by row: a changed pixel follows the sum of the steps already taken in the row
        # above and to its left (3 x 3 neighbourhood, every channel), a coin when it is 0.
        h, w, _ = px.shape
        step = np.zeros(px.shape, dtype=np.int16)
        coin = np.where(rng.random((h, w)) < 0.5, -1, 1)
        for y in range(h):
            for xx in np.nonzero(change[y].any(axis=1))[0]:
                s = int(step[max(0, y - 1):y + 1, max(0, xx - 1):xx + 2].sum())
                d = coin[y, xx] if s == 0 else (1 if s > 0 else -1)
                step[y, xx] = np.where(change[y, xx], d, 0)
    else:
        raise ValueError(directions)
    step = np.where(x == 0, 1, np.where(x == 255, -1, step))
    return np.where(change, x + step, x).astype(np.uint8), int(change.sum())


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", default=os.path.join(here, "..", "build"))
    ap.add_argument("--tile", type=int, default=256)
    ap.add_argument("--max-per-photo", type=int, default=8)
    ap.add_argument("--rate", type=float, default=0.1)
    ap.add_argument("--ways", default="hill/random,max/random,max/pixel,max/cluster")
    ap.add_argument("--jobs", type=int, default=2)
    ap.add_argument("--every", type=int, default=1, help="only every n-th cover (quicker)")
    args = ap.parse_args()
    covers = sa.make_covers(os.path.join(args.build, "bench-data", "stealth-covers"), args.tile,
                            args.max_per_photo)[::args.every]
    groups = [sa.photo_of(p) for p in covers]
    cover_px = [sa.read_rgb(p) for p in covers]
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        cover_f = np.array(list(pool.map(cd.features, cover_px)))
        print(f"{len(covers)} covers from {len(set(groups))} photos", flush=True)
        for way in args.ways.split(","):
            kind, directions = way.split("/")

            def one(i, kind=kind, directions=directions):
                px, n = embed(cover_px[i], args.rate, kind, directions,
                              np.random.default_rng(i))
                return cd.features(px), n

            out = list(pool.map(one, range(len(covers))))
            stego_f = np.array([f for f, _ in out])
            changes = np.mean([n for _, n in out]) / cover_px[0].size
            aucs = []
            for part in (cd.SRM_SLICE, cd.COLOUR_SLICE, slice(None)):
                sc, ss = fld.cross_validated_scores(groups, cover_f[:, part], stego_f[:, part])
                aucs.append(sd.auc(sc, ss))
            print(f"{way:16} changes {changes:.4f}  SRM {aucs[0]:.3f}  colour {aucs[1]:.3f}  "
                  f"CRM {aucs[2]:.3f}", flush=True)


if __name__ == "__main__":
    main()
