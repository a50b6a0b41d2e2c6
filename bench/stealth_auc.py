#!/usr/bin/python3
"""How well classical detectors tell pictures with a hidden file from untouched photos.

Covers: the photos of Debian's background packages (mate-backgrounds and the photos among the
Lomiri wallpapers; gnome-backgrounds and ukui-wallpapers hold drawings only and are left out),
scaled to half size with ImageMagick so that no trace of their JPEG blocks remains, cut into
square tiles and written as 24-bit PNG (made once, kept under BUILD/bench-data/stealth-covers).
Into every cover the writers hide a random file of each payload (by default the largest file at
the default ceiling, and 0.05 bits per colour sample):

  stored     pixelhort-cli hide (the stored format)
  stealth    pixelhort-cli hide --stealth (when the command line has it)
  pm1-same   +-1 at random positions, as many changes as stealth made in the same cover
  decoy      pixelhort-cli hide --stealth --decoy: a file beside a decoy under a second password
             (payloads FILE+DECOY; the other writers then hide one file of both sizes)
  lsb-sim    lowest bits replaced at random positions, at the same rate (the detectors' check)
  pm1-sim    +-1 at random positions, at the same rate (LSB matching)

The two simulators also run at 0.2 and 1 bits per sample, rates at which each detector must
catch its kind of change. The table holds the area under the ROC curve of each detector, covers
against stego pictures of one writer and payload: 0.5 is a coin toss, 1.0 certain detection,
below 0.5 the detector leans the wrong way. Besides the four classical detectors (no training),
trained ones: second-order SPAM features and the colour rich model (bench/colour_detectors.py:
its spatial part, its colour part, and both), each with a Fisher discriminant ensemble, five
folds split by photo, trained per writer and payload.

Usage: bench/stealth_auc.py [--build DIR] [--cli PATH] [--tile N] [--max-per-photo N]
                            [--jobs N] [--writers stored,stealth,pm1-same,lsb-sim,pm1-sim]
                            [--payloads ceiling,1KiB,0.05,0.1] [--no-checks]
"""

import argparse
import concurrent.futures
import glob
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import colour_detectors as cd  # noqa: E402
import fld_ensemble as fld  # noqa: E402
import spatial_detectors as sd  # noqa: E402

PHOTO_GLOBS = ["/usr/share/backgrounds/mate/*/*.jpg"]
# The photos among the Lomiri wallpapers (lomiri-wallpapers and its 16.04 and 20.04 sets); the
# rest of that folder (and ukui-wallpapers) are drawings, which are left out.
LOMIRI_PHOTOS = ["Bridge_by_Sander_Klootwijk", "Dragonfly_by_Bolly", "Infinite-Sea_by_Aury88",
                 "Kleiber_by_Lukas_Baubkus", "Picture_0B_by_freespace",
                 "Picture_1A_by_freespace", "Wine_by_Jakkub_Mede",
                 "aitzgorri_by_Aitzol_Berasategi", "free_by_Peter_Nerlich",
                 "friends_by_Aitzol_Berasategi", "greentock_by_Peter_Nerlich",
                 "life_by_Aitzol_Berasategi", "picosdeeuropa_by_Aitzol_Berasategi",
                 "seeding_by_Clements_Engelhardt", "sunset_by_Aitzol_Berasategi"]
PHOTO_GLOBS += [f"/usr/share/backgrounds/{name}.jpg" for name in LOMIRI_PHOTOS]
PASSWORD = "stealth-bench-password\n"


def photos():
    """One file per photo: of several sizes of the same photo (Elephants_3840x2160, ...), the
    largest."""
    best = {}
    for pattern in PHOTO_GLOBS:
        for path in sorted(glob.glob(pattern)):
            stem = photo_name(path)
            size = os.path.getsize(path)
            if stem not in best or size > best[stem][1]:
                best[stem] = (path, size)
    return [best[k][0] for k in sorted(best)]


def photo_name(path):
    """A photo's name without its size suffix (_3840x2160) and without the characters that
    separate the parts of a tile's name."""
    stem = re.sub(r"_\d+x\d+$", "", os.path.splitext(os.path.basename(path))[0])
    return re.sub(r"[^A-Za-z0-9]", "", stem)


def read_rgb(path):
    """Any picture ImageMagick reads, as H x W x 3 uint8."""
    data = subprocess.run(["convert", path, "-depth", "8", "ppm:-"], check=True,
                          stdout=subprocess.PIPE).stdout
    # P6 <w> <h> <max>\n, no comments from ImageMagick.
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    pos += 1
    w, h = int(fields[1]), int(fields[2])
    return np.frombuffer(data, dtype=np.uint8, count=w * h * 3, offset=pos).reshape(h, w, 3)


def write_png(path, pixels):
    """A 24-bit PNG without filters (zlib from the standard library)."""
    h, w, _ = pixels.shape
    raw = b"".join(b"\x00" + pixels[y].tobytes() for y in range(h))

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

    with open(path + ".part", "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 6)))
        f.write(chunk(b"IEND", b""))
    os.replace(path + ".part", path)


def make_covers(folder, tile, max_per_photo, scale=0.5):
    stamp = os.path.join(folder,
                         f"tiles-{tile}-{max_per_photo}-{scale:g}-{len(photos())}.done")
    if os.path.exists(stamp):
        return sorted(glob.glob(os.path.join(folder, f"t{tile}-*.png")))
    os.makedirs(folder, exist_ok=True)
    for old in glob.glob(os.path.join(folder, f"t{tile}-*.png")):
        os.remove(old)
    paths = []
    for photo in photos():
        half = os.path.join(folder, "half.ppm")
        subprocess.run(["convert", photo, "-colorspace", "sRGB", "-strip", "-resize",
                        f"{100 * scale:g}%",
                        "-depth", "8", half], check=True)
        px = read_rgb(half)
        os.remove(half)
        h, w, _ = px.shape
        rows, cols = h // tile, w // tile
        # Tiles from a grid centred in the picture, spread over it when capped.
        cells = [(r, c) for r in range(rows) for c in range(cols)]
        if len(cells) > max_per_photo:
            step = len(cells) / max_per_photo
            cells = [cells[int(i * step)] for i in range(max_per_photo)]
        y0, x0 = (h - rows * tile) // 2, (w - cols * tile) // 2
        name = photo_name(photo)
        for r, c in cells:
            y, x = y0 + r * tile, x0 + c * tile
            path = os.path.join(folder, f"t{tile}-{name}-{r}-{c}.png")
            write_png(path, np.ascontiguousarray(px[y:y + tile, x:x + tile]))
            paths.append(path)
    open(stamp, "w").close()
    return sorted(paths)


def cli_has_stealth(cli):
    out = subprocess.run([cli, "--help"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                         text=True).stdout
    return "--stealth" in out


def hide_with_cli(cli, extra, cover, payload_bytes, work, seed, decoy_bytes=0):
    """Hides random bytes with pixelhort-cli (beside a random decoy of `decoy_bytes` under a
    second password, when given); returns the stego pixels."""
    rng = np.random.default_rng(seed)
    tag = f"{os.path.basename(cover)}-{seed}"
    payload = os.path.join(work, f"{tag}.bin")
    out = os.path.join(work, f"{tag}.png")
    with open(payload, "wb") as f:
        f.write(rng.integers(0, 256, payload_bytes, dtype=np.uint8).tobytes())
    pw = os.path.join(work, "password")
    if decoy_bytes:
        decoy = os.path.join(work, f"{tag}.decoy")
        with open(decoy, "wb") as f:
            f.write(rng.integers(0, 256, decoy_bytes, dtype=np.uint8).tobytes())
        extra = [*extra, "--decoy", decoy, "--decoy-password-file",
                 os.path.join(work, "decoy-password")]
    run = subprocess.run([cli, "hide", "--password-file", pw, "--force", *extra, cover,
                          payload, out], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         text=True)
    if decoy_bytes:
        os.remove(decoy)
    if run.returncode != 0:
        raise RuntimeError(f"{' '.join(extra) or 'hide'} of {payload_bytes} bytes into "
                           f"{cover}: {run.stderr.strip()}")
    px = read_rgb(out)
    os.remove(payload)
    os.remove(out)
    return px


def score_all(px):
    scores = {name: fn(px) for name, fn in sd.DETECTORS.items()}
    scores["SPAM"] = sd.spam_features(px)
    scores["CRM"] = cd.features(px)
    return scores


# The trained detectors: name, the features they are given (a key of score_all and a slice).
TRAINED = [("SPAM+FLD", "SPAM", slice(None)), ("SRM+FLD", "CRM", cd.SRM_SLICE),
           ("colour+FLD", "CRM", cd.COLOUR_SLICE), ("CRM+FLD", "CRM", slice(None))]


def largest_file(cli, cover):
    """The largest file pixelhort-cli hides the stealth way in `cover` at the default
    ceiling."""
    out = subprocess.run([cli, "capacity", "--stealth", cover], check=True,
                         stdout=subprocess.PIPE, text=True).stdout
    return int(out.strip().splitlines()[-1])


def photo_of(path):
    # t<tile>-<photo>-<row>-<col>.png
    return os.path.basename(path).split("-")[1]


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", default=os.path.join(here, "..", "build"))
    ap.add_argument("--cli", help="pixelhort-cli to measure (default BUILD/cli/pixelhort-cli)")
    ap.add_argument("--tile", type=int, default=256)
    ap.add_argument("--max-per-photo", type=int, default=8)
    ap.add_argument("--jobs", type=int, default=2)
    ap.add_argument("--writers", default="stored,stealth,pm1-same,lsb-sim,pm1-sim",
                    help="pm1-same: +-1 at random, as many changes as stealth made in the "
                    "same cover")
    ap.add_argument("--payloads", default="ceiling,0.05",
                    help="sizes in KiB (1KiB), bits per colour sample (0.05), or ceiling "
                    "(the largest file at the default ceiling); FILE+DECOY (0.05+1KiB): the "
                    "decoy writer hides FILE beside a DECOY under a second password, the "
                    "other writers one file of both sizes together")
    ap.add_argument("--no-checks", action="store_true",
                    help="leave out the simulators' runs at 0.2 and 1 bits per sample")
    args = ap.parse_args()

    cli = args.cli or os.path.join(args.build, "cli", "pixelhort-cli")
    writers = args.writers.split(",")
    started = time.time()
    covers_dir = os.path.join(args.build, "bench-data", "stealth-covers")
    covers = make_covers(covers_dir, args.tile, args.max_per_photo)
    if not covers:
        sys.exit("stealth_auc: no photos found; install mate-backgrounds (make bench-deps)")
    cover_px = [read_rgb(p) for p in covers]
    samples = args.tile * args.tile * 3
    print(f"{len(covers)} covers of {args.tile}x{args.tile} from {len(photos())} photos")

    if any(w in ("stored", "stealth") for w in writers) and not os.access(cli, os.X_OK):
        sys.exit(f"stealth_auc: {cli} not found; build first (make build)")
    if "stealth" in writers and not cli_has_stealth(cli):
        print(f"({cli} has no --stealth: the stealth rows are left out)")
        writers = [w for w in writers if w != "stealth"]

    def size(p):
        if p == "ceiling":
            nbytes = largest_file(cli, covers[0])
            return f"ceiling {nbytes * 8 / samples:.3f} bpc", nbytes
        if p.endswith("KiB"):
            return f"{p[:-3]} KiB", int(float(p[:-3]) * 1024)
        return f"{float(p):g} bpc", int(float(p) * samples / 8)

    payloads = []  # (label, file bytes, decoy bytes)
    for p in args.payloads.split(","):
        file, _, decoy = p.partition("+")
        label, nbytes = size(file)
        if decoy:
            decoy_label, decoy_bytes = size(decoy)
            payloads.append((f"{label}+{decoy_label}", nbytes, decoy_bytes))
        else:
            payloads.append((label, nbytes, 0))
    cases = []  # (writer, payload label, function of (index, cover pixels) -> stego pixels)
    work = tempfile.mkdtemp(prefix="pixelhort-stealth-auc.")
    with open(os.path.join(work, "password"), "w") as f:
        f.write(PASSWORD.rstrip("\n"))
    with open(os.path.join(work, "decoy-password"), "w") as f:
        f.write("decoy " + PASSWORD.rstrip("\n"))
    try:
        for label, file_bytes, decoy_bytes in payloads:
            nbytes = file_bytes + decoy_bytes
            rate = nbytes * 8 / samples
            for writer in writers:
                if writer in ("stored", "stealth", "decoy"):
                    extra = ["--stealth"] if writer != "stored" else []
                    # Past the default ceiling (0.1) the file and its overhead need the
                    # ceiling raised on purpose (two seals' overhead with a decoy).
                    need = (nbytes + (400 if decoy_bytes else 200)) * 8 / samples
                    if writer != "stored" and need > 0.1:
                        extra += ["--stealth-rate", f"{min(0.5, np.ceil(need * 100) / 100):g}"]
                    if writer == "decoy":
                        if decoy_bytes:
                            cases.append((writer, label, ("cli", extra, file_bytes, decoy_bytes)))
                    else:
                        cases.append((writer, label, ("cli", extra, nbytes, 0)))
                elif writer == "pm1-same":
                    if "stealth" in writers:
                        cases.append((writer, label, ("same", label)))
                elif writer == "lsb-sim":
                    cases.append((writer, label, ("sim", sd.lsb_replace, rate)))
                elif writer == "pm1-sim":
                    cases.append((writer, label, ("sim", sd.lsb_match, rate)))
        for rate in () if args.no_checks else (0.2, 1.0):
            if "lsb-sim" in writers:
                cases.append(("lsb-sim", f"{rate:g} bpc", ("sim", sd.lsb_replace, rate)))
            if "pm1-sim" in writers:
                cases.append(("pm1-sim", f"{rate:g} bpc", ("sim", sd.lsb_match, rate)))

        with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
            cover_scores = list(pool.map(score_all, cover_px))
            names = list(sd.DETECTORS)
            changes = {}  # payload label -> changes stealth made in each cover
            rows = []
            for ci, (writer, label, how) in enumerate(cases):
                t0 = time.time()

                def stego(i, how=how, ci=ci, writer=writer, label=label):
                    rng = np.random.default_rng(1000 * ci + i)
                    if how[0] == "cli":
                        px = hide_with_cli(cli, how[1], covers[i], how[2], work,
                                           seed=1000 * ci + i, decoy_bytes=how[3])
                        if writer in ("stealth", "decoy"):
                            key = label if writer == "stealth" else (writer, label)
                            changes.setdefault(key, {})[i] = int(
                                np.count_nonzero(px != cover_px[i]))
                    elif how[0] == "same":
                        px = sd.pm1_count(cover_px[i], changes[how[1]][i], rng)
                    else:
                        px = how[1](cover_px[i], how[2], rng)
                    return score_all(px)

                stego_scores = list(pool.map(stego, range(len(covers))))
                aucs = [sd.auc([s[n] for s in cover_scores], [s[n] for s in stego_scores])
                        for n in names]
                for _, key, part in TRAINED:
                    sc, ss = fld.cross_validated_scores(
                        [photo_of(p) for p in covers],
                        np.array([s[key][part] for s in cover_scores]),
                        np.array([s[key][part] for s in stego_scores]))
                    aucs.append(sd.auc(sc, ss))
                means = [np.mean([s[n] for s in stego_scores]) for n in names[:2]]
                key = label if writer == "stealth" else (writer, label)
                mean_changes = np.mean(list(changes[key].values())) / samples \
                    if writer in ("stealth", "decoy") else None
                rows.append((writer, label, aucs, means))
                print(f"  {writer:8} {label:9} done in {time.time() - t0:5.1f} s" +
                      (f", {mean_changes:.4f} changes per sample" if mean_changes else "") +
                      "  " + " ".join(f"{a:.3f}" for a in aucs), flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    cover_means = [np.mean([s[n] for s in cover_scores]) for n in names[:2]]
    print()
    print("AUC, covers against stego pictures (0.5 = coin toss)")
    names += [name for name, _, _ in TRAINED]
    print(f"| {'writer':8} | {'payload':9} | " + " | ".join(f"{n:7}" for n in names) +
          " | mean WS rate | mean SPA rate |")
    print("|" + "---|" * (len(names) + 4))
    print(f"| {'(covers)':8} | {'':9} | " + " | ".join(f"{'':7}" for _ in names) +
          f" | {cover_means[0]:12.4f} | {cover_means[1]:13.4f} |")
    for writer, label, aucs, means in rows:
        print(f"| {writer:8} | {label:9} | " + " | ".join(f"{a:7.3f}" for a in aucs) +
              f" | {means[0]:12.4f} | {means[1]:13.4f} |")
    print(f"\n{len(covers)} covers from {len(set(photo_of(p) for p in covers))} photos, "
          f"five folds by photo, {time.time() - started:.0f} s in all")


if __name__ == "__main__":
    main()
