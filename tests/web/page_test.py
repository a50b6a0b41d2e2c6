#!/usr/bin/python3
"""The browser page in headless Chromium, driven as a user drives it: files chosen and dropped,
passwords typed, buttons pressed by mouse and keyboard, messages read, results downloaded. What
the page hides must be byte for byte what pixelhort-cli hides, from carriers of every format
into PNG and BMP, and each restores the other's pictures, sealed files and stealth pictures
and JPEG photos too.

Usage: page_test.py PAGE_DIR CLI DATA_DIR OUT_DIR [--reference REFERENCE]
                    [--part NAME | unittest arguments]
       page_test.py --list-parts
(exit 77: the page has not been built; REFERENCE: tests/web's page_reference_hide, the
command line's decoy hide with fixed randomness, without which the decoy's byte comparison is
skipped)

ctest runs the tests in parts (PARTS below), each with its own browser, so that each part stays
well inside its time limit on a loaded machine and the parts run beside the other tests.
"""
import functools
import http.server
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zlib

PAGE_DIR, CLI, DATA_DIR, OUT_DIR = (sys.argv[1:5] + [None] * 4)[:4]
REFERENCE = None

CHROMIUM_FLAGS = ("--headless --no-sandbox --disable-gpu --disable-quic --no-first-run "
                  "--disable-background-networking --disable-component-update --disable-sync "
                  "--disable-dev-shm-usage").split()

NO_PASSWORD = "Bitte geben Sie ein Passwort an."
THE_FILE_NOT_FOUND = "Die Datei kann nicht gefunden werden."
PICTURE_NOT_FOUND = "Die Bitmap-Datei kann nicht gefunden werden."
NO_ROOM = "Die Bitmap-Datei liefert nicht genug Platz."
SEAL_REFUSED = ("Das Bitmap enthält eine versiegelte Datei, die sich mit diesem Passwort nicht "
                "öffnen lässt.")
NO_PAYLOAD = "Das Bitmap enthält keine versteckte Nachricht oder das Passwort ist falsch."
PASSWORD_CHARACTER = ("Das Passwort enthält das Zeichen „П“, das Pixelhort nicht speichern kann. "
                      "Bitte verwenden Sie nur Buchstaben, Ziffern und Zeichen westeuropäischer "
                      "Sprachen.")
TOO_LARGE = "Das Bild ist zu groß für diese Seite: Sie bearbeitet Bilder bis 200 Megapixel."


def german_count(value):
    """A whole number with German digit grouping: 12.345."""
    return f"{value:,}".replace(",", ".")


def no_room(needs, holds):
    """The page's "not enough room", with the command line's two figures."""
    return (f"{NO_ROOM} Die Datei braucht {german_count(needs)} Bytes, das Bild fasst "
            f"{german_count(holds)} Bytes für eine Datei dieses Namens. Bitte wählen Sie ein "
            "größeres Bild oder eine kleinere Datei.")


def password_unusable(picture):
    return (f"Dieses Passwort kann mit dem Bild „{picture}“ nicht verwendet werden. Bitte geben "
            "Sie ein längeres oder ein anderes Passwort ein.")


def unreadable(name):
    return (f"Die Datei „{name}“ kann nicht gelesen werden: Sie wurde seit der Auswahl "
            "geändert, verschoben oder gelöscht. Bitte prüfen Sie, ob die Datei vorhanden ist und "
            "Sie sie lesen dürfen.")

# A password with characters outside ASCII: both sides take its Windows-1252 bytes.
PASSWORD = "Schlüssel-Paß 42"
GERMAN_NAME = "Grüße für Jürgen.txt"

driver = None
work = None


def bmp24(width, height, pixels=b"", top_down=False):
    """A 24-bit BMP file of the given size; pixel rows past `pixels` are left out of the file."""
    stride = (width * 3 + 3) & ~3
    size = 54 + len(pixels)
    header = struct.pack("<2sIHHI", b"BM", size, 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, -height if top_down else height, 1, 24, 0,
                       stride * height, 2835, 2835, 0, 0)
    return header + info + pixels


def png24(width, height, rows):
    """A 24-bit PNG file of the given rows (top row first, R, G, B)."""
    def chunk(kind, data):
        crc = zlib.crc32(kind + data)
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", crc)

    raw = b"".join(b"\0" + row for row in rows)
    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)
    return path


def read(path):
    with open(path, "rb") as f:
        return f.read()


FORMATS = os.path.abspath(os.path.join(DATA_DIR or ".", "formats"))


def suite(name):
    return os.path.abspath(os.path.join(DATA_DIR, "bmpsuite", name))


def load_seal_writer():
    """tools/seal-vectors.py: the seal written from its description, through libsodium."""
    import importlib.util

    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools",
                        "seal-vectors.py")
    found = importlib.util.spec_from_file_location("seal_vectors", path)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


SEAL_WRITER = load_seal_writer()


def mask_password(password, width, height, rows):
    """A sealed file's mask password, from the documented steps. The picture's salt is BLAKE2b-128
    of "pixelhort keys 2", the width, height and number of colour samples (8 bytes each,
    big-endian) and 256 anchor samples (every (3WH / 256)-th sample, top row first, R, G, B, bit
    0 cleared); Argon2id at 3 passes and 128 MiB derives the master key; libsodium's key
    derivation (context "PXKEYS02", subkey 5) gives the mask key; the mask password is the first
    keyed hash of a 2-byte counter whose text has a key column other than 0 and a key row that
    is a multiple of 64."""
    import hashlib

    samples = b"".join(rows)
    count = min(256, len(samples))
    spacing = len(samples) // count
    anchors = bytes(samples[j * spacing] & 0xFE for j in range(count))
    salt = hashlib.blake2b(b"pixelhort keys 2" + struct.pack(">QQQ", width, height, len(samples)) +
                           anchors, digest_size=16).digest()
    master = SEAL_WRITER.argon2id(password, salt, 3, 128 * 1024)
    mask_key = hashlib.blake2b(b"", digest_size=32, key=master, salt=struct.pack("<Q", 5) + bytes(8),
                               person=b"PXKEYS02" + bytes(8)).digest()
    for k in range(4096):
        text = hashlib.blake2b(struct.pack(">H", k), digest_size=32, key=mask_key).hexdigest()
        half = len(text) // 2
        column = sum(i * b for i, b in enumerate(text.encode(), 1) if i < half) % width
        row = sum(i * b for i, b in enumerate(text.encode(), 1) if i >= half) % height
        if column and row % 64 == 0:
            return text
    raise AssertionError("no mask password")


def password_file():
    return write(os.path.join(work, "password.txt"), PASSWORD.encode("utf-8"))


def cli(*args, cwd=None):
    return subprocess.run([CLI, args[0], "--password-file", password_file(), *args[1:]],
                          cwd=cwd, check=True, capture_output=True, timeout=60).stdout


def js(script, *args):
    return driver.execute_script(script, *args)


def wait_for(condition, what, seconds=30):
    """Polls a condition outside the page (the download folder)."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        value = condition()
        if value:
            return value
        time.sleep(0.01)
    raise AssertionError("timed out waiting for " + what)


def wait_in_page(condition, what):
    """Waits inside the page until a JavaScript condition holds: checked at once and again at
    every change of an attribute (busy, ready, an opened box), so no time is lost to polling."""
    from selenium.common.exceptions import TimeoutException

    try:
        driver.execute_async_script("""
            const [condition, done] = arguments;
            const holds = new Function('return (' + condition + ');');
            if (holds()) return done();
            const watch = new MutationObserver(() => {
              if (holds()) {
                watch.disconnect();
                done();
              }
            });
            watch.observe(document.documentElement, {attributes: true, subtree: true});""",
                                    condition)
    except TimeoutException:
        raise AssertionError("timed out waiting for " + what) from None


# The page is idle: no command or file runs, or a message box holds it until closed.
IDLE = "!document.body.dataset.busy || document.getElementById('Box').open"


class Downloads:
    """The browser's download folder; each download is taken out of it as it is read."""

    def __init__(self):
        self.dir = os.path.join(work, "downloads")
        os.makedirs(self.dir)
        driver.execute_cdp_cmd("Browser.setDownloadBehavior",
                               {"behavior": "allow", "downloadPath": self.dir})

    def clear(self):
        for name in os.listdir(self.dir):
            os.remove(os.path.join(self.dir, name))

    def one(self):
        """The single finished download: (name, bytes)."""

        def done():
            names = os.listdir(self.dir)
            if len(names) == 1 and not names[0].endswith(".crdownload"):
                return names[0]
            return None

        name = wait_for(done, "a download")
        path = os.path.join(self.dir, name)
        data = read(path)
        os.remove(path)
        return name, data


downloads = None


# The page's fixed controls as found since it was opened, the section it shows and the
# passwords typed into it.
controls = {}
shown = None
typed = {}


def open_page(url):
    global shown
    driver.get(url)
    controls.clear()
    typed.clear()
    shown = "hide"
    wait_in_page("document.body.dataset.ready === 'true'", "the page's module")


def element(id_):
    return driver.find_element("id", id_)


def control(id_):
    """A control of the page's own markup, looked up once per opened page."""
    if id_ not in controls:
        controls[id_] = element(id_)
    return controls[id_]


def texts(*ids):
    """The texts of elements as shown (line breaks included), read in one go."""
    return js("return arguments[0].map(id => document.getElementById(id).innerText)", ids)


def tab(name):
    """Shows a section by clicking its tab, unless it is shown."""
    global shown
    if shown != name:
        control({"hide": "TabSheet1", "restore": "TabSheet2"}[name]).click()
        shown = name


def choose(field, path):
    """Chooses a file in a path field through its file input, as the picker does."""
    control(field).send_keys(path)
    settle()


def drop(field, path):
    """Drops a file onto a path field's group: the drop event carries it as a user's drop does."""
    carrier = js("""
        const input = document.createElement('input');
        input.type = 'file';
        input.id = 'DropSource';
        input.style.display = 'none';
        document.body.append(input);
        return input;""")
    carrier.send_keys(path)
    js("""
        const [input, field] = arguments;
        const target = field.closest('fieldset');
        const data = new DataTransfer();
        data.items.add(input.files[0]);
        for (const type of ['dragenter', 'dragover', 'drop']) {
          target.dispatchEvent(new DragEvent(type, {bubbles: true, cancelable: true,
                                                    dataTransfer: data}));
        }
        input.remove();""", carrier, control(field))
    settle()


def settle():
    # The field's handling runs in the worker; the page is busy from the choice on.
    wait_in_page(IDLE, "the field")


def message():
    """The open message box's (title, text), or None."""
    return js("""
        const box = document.getElementById('Box');
        return box && box.open ? [document.getElementById('BoxTitle').textContent,
                           document.getElementById('BoxText').textContent] : null;""")


def close_message():
    control("BoxOk").click()
    wait_in_page("!document.getElementById('Box').open && !document.body.dataset.busy",
                 "the message box to close")


def press(button):
    # The command ends with a download, or with a message box that holds the page until closed.
    control(button).click()
    wait_in_page(IDLE, "the command")


def type_password(field, text):
    """Types the password into its field over what it holds, unless it holds it already."""
    from selenium.webdriver.common.keys import Keys

    if typed.get(field, "") == text:
        return
    keys = [Keys.CONTROL, "a", Keys.NULL, Keys.BACKSPACE] if field in typed else []
    control(field).send_keys(*keys, text)
    typed[field] = text


# The helpers below work on the page as it is: a user hides and restores one file after another
# without reloading it.
def not_a_picture(name):
    return (f"Die Datei „{name}“ ist kein Bild, das Pixelhort lesen kann. Bitte wählen Sie ein "
            "Bild im Format PNG, JPEG, WebP, TIFF, GIF oder BMP.")


def set_hide_options(output="png", sealed=False, stealth=False):
    """Chooses the way (the stealth way always seals) and the written format, as a user sets
    them; without `output` the format stays as the page chose it."""
    from selenium.webdriver.support.select import Select

    if control("Stealth").is_selected() != stealth:
        control("Stealth").click()
        settle()
    if output:
        Select(control("Format")).select_by_value(output)
    if not stealth and control("Seal").is_selected() != sealed:
        control("Seal").click()
        settle()


def hide_in_page(carrier, hidden, password=PASSWORD, by_drop=False, output="png", sealed=False,
                 stealth=False):
    tab("hide")
    set_hide_options(output, sealed, stealth)
    (drop if by_drop else choose)("HideBMP", carrier)
    (drop if by_drop else choose)("HideFile", hidden)
    type_password("PW", password)
    press("Button1")
    return downloads.one()


def restore_in_page(picture, password=PASSWORD):
    tab("restore")
    choose("reFile", picture)
    type_password("rePW", password)
    press("Button3")
    return downloads.one()


class StaticServer:
    """The page's folder served on a local port, as any static host serves it."""

    def __enter__(self):
        class Quiet(http.server.SimpleHTTPRequestHandler):
            def log_message(self, *args):
                pass

        handler = functools.partial(Quiet, directory=PAGE_DIR)
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        return "http://127.0.0.1:%d/index.html" % self.server.server_address[1]

    def __exit__(self, *exc):
        self.server.shutdown()
        self.server.server_close()


class HiddenFiles:
    """The file to hide (random bytes under a German name) and a file far too large."""

    def __init__(self):
        rng = random.Random(15)
        folder = os.path.join(work, "hidden")
        os.makedirs(folder)
        self.german = write(os.path.join(folder, GERMAN_NAME), rng.randbytes(1500))
        self.large = write(os.path.join(folder, "gross.bin"), rng.randbytes(4000))


class PageTest(unittest.TestCase):
    def setUp(self):
        # Each test starts on the page freshly opened, with no download waiting.
        open_page(page_url)
        downloads.clear()

    def test_hides_as_the_command_line_does(self):
        # Carriers of several formats: 24-bit, 32-bit with masks, palette (hidden into as
        # 24-bit), top-down, 16-bit, run-length; some chosen, some dropped.
        cases = [
            ("g/rgb24.bmp", False),
            ("g/rgb32bf.bmp", True),
            ("g/rgb32bfdef.bmp", False),
            ("q/rgb32-7187.bmp", False),
            ("g/pal8.bmp", True),
            ("g/pal8topdown.bmp", False),
            ("g/rgb16-565.bmp", False),
            ("g/pal4rle.bmp", True),
        ]
        for name, by_drop in cases:
            with self.subTest(carrier=name, dropped=by_drop):
                carrier = suite(name)
                page_name, page_bytes = hide_in_page(carrier, hidden.german, by_drop=by_drop,
                                                     output="bmp")
                expected = os.path.join(work, "cli-" + os.path.basename(name))
                cli("hide", "--force", carrier, hidden.german, expected)
                # Named after the carrier, never with the carrier's own name.
                self.assertEqual(page_name,
                                 os.path.splitext(os.path.basename(name))[0] + "-versteckt.bmp")
                self.assertEqual(page_bytes, read(expected), "page and CLI differ")

    def test_restores_what_the_command_line_hid_and_the_reverse(self):
        for name in ["g/rgb24.bmp", "g/pal8topdown.bmp", "g/rgb32bf.bmp"]:
            with self.subTest(carrier=name):
                by_cli = os.path.join(work, "by-cli-" + os.path.basename(name))
                cli("hide", "--force", suite(name), hidden.german, by_cli)
                restored_name, restored = restore_in_page(by_cli)
                self.assertEqual(restored_name, GERMAN_NAME)
                self.assertEqual(restored, read(hidden.german))

                _, by_page = hide_in_page(suite(name), hidden.german, output="bmp")
                by_page_path = write(os.path.join(work, "by-page.bmp"), by_page)
                folder = tempfile.mkdtemp(dir=work)
                written = cli("restore", by_page_path, cwd=folder).decode("utf-8").strip()
                self.assertEqual(written, GERMAN_NAME)
                self.assertEqual(read(os.path.join(folder, GERMAN_NAME)), read(hidden.german))

    def test_every_format_hides_as_the_command_line_does(self):
        # Every test picture of every format, hidden into PNG (the page's default) and, for a
        # few, into BMP: the same bytes as pixelhort-cli, so the page decoded the same pixels
        # (EXIF orientation, transparency, palettes, 16-bit samples). A picture the command
        # line does not take, the page refuses too.
        small = write(os.path.join(work, "n.txt"), b"Treffen um 8, Gleis 3.")
        pictures = sorted(f for f in os.listdir(FORMATS)
                          if f.rsplit(".", 1)[-1] in ("png", "jpg", "webp", "tif", "gif"))
        self.assertIn("jpeg_orient6.jpg", pictures)
        outputs = {"png_rgba8.png": ["png", "bmp"], "jpeg_orient6.jpg": ["png", "bmp"]}
        for picture in pictures:
            for output in outputs.get(picture, ["png"]):
                with self.subTest(picture=picture, output=output):
                    carrier = os.path.join(FORMATS, picture)
                    expected = os.path.join(work, "cli." + output)
                    taken = subprocess.run(
                        [CLI, "hide", "--force", "--password-file", password_file(), carrier,
                         small, expected], capture_output=True).returncode == 0
                    tab("hide")
                    set_hide_options(output)
                    choose("HideBMP", carrier)
                    if not taken:
                        self.assertIsNotNone(message(), "the page takes what the CLI refuses")
                        close_message()
                        continue
                    self.assertIsNone(message())
                    choose("HideFile", small)
                    type_password("PW", PASSWORD)
                    press("Button1")
                    name, data = downloads.one()
                    self.assertEqual(name, picture.rsplit(".", 1)[0] + "-versteckt." + output)
                    self.assertTrue(data == read(expected), "page and CLI differ")

    def test_a_phone_photo_restores_everywhere(self):
        # A JPEG turned by its EXIF orientation, hidden into PNG in the page, restores with the
        # command line; hidden by the command line, it restores in the page.
        photo = os.path.join(FORMATS, "jpeg_orient6.jpg")
        small = write(os.path.join(work, "Grüße.txt"), b"Bis bald!")
        _, by_page = hide_in_page(photo, small)
        folder = tempfile.mkdtemp(dir=work)
        written = cli("restore", write(os.path.join(folder, "bild.png"), by_page), cwd=folder)
        self.assertEqual(written.decode("utf-8").strip(), "Grüße.txt")
        self.assertEqual(read(os.path.join(folder, "Grüße.txt")), b"Bis bald!")
        by_cli = os.path.join(work, "by-cli.png")
        cli("hide", "--force", photo, small, by_cli)
        self.assertEqual(restore_in_page(by_cli), ("Grüße.txt", b"Bis bald!"))

    def test_pictures_that_hold_nothing_are_refused_for_restoring(self):
        tab("restore")
        for picture, why in [("gif_plain.gif", "ist ein GIF: Es kann höchstens 256 Farben"),
                             ("webp_lossy.webp", "ist ein verlustbehaftetes WebP")]:
            with self.subTest(picture=picture):
                choose("reFile", os.path.join(FORMATS, picture))
                title, text = message()
                self.assertEqual(title, "Pixelhort")
                self.assertTrue(text.startswith(f"Das Bild „{picture}“ {why}"), text)
                self.assertIn("Bitte wählen Sie das Bild, das beim Verstecken entstanden ist", text)
                close_message()
                self.assertEqual(texts("reFileName"), ["kein Bild gewählt"])
        # A JPEG holds a file in its coefficients, the stealth way: it is taken, and one
        # without a file reads as such.
        choose("reFile", os.path.join(FORMATS, "jpeg_baseline.jpg"))
        self.assertIsNone(message())
        type_password("rePW", PASSWORD)
        press("Button3")
        self.check_message("Fehler", NO_PAYLOAD)

    def test_seals_open_both_ways(self):
        secret = write(os.path.join(work, "Kontoauszug März.csv"),
                       b"Datum;Betrag\n" + b"01.03.;-12,50\n" * 400)
        big = write(os.path.join(work, "foto.bmp"), bmp24(160, 120, random.Random(3).randbytes(
            160 * 3 * 120)))
        # Sealed in the page, opened by the command line under the real name.
        name, by_page = hide_in_page(big, secret, sealed=True)
        self.assertEqual(name, "foto-versteckt.png")
        self.assertTrue(js("return document.getElementById('Progress').hasAttribute('value')"))
        folder = tempfile.mkdtemp(dir=work)
        written = cli("restore", write(os.path.join(folder, "bild.png"), by_page), cwd=folder)
        self.assertEqual(written.decode("utf-8").strip(), "Kontoauszug März.csv")
        self.assertEqual(read(os.path.join(folder, "Kontoauszug März.csv")), read(secret))
        # The page opens its own seal too, and says it was sealed.
        self.assertEqual(restore_in_page(write(os.path.join(work, "p.png"), by_page)),
                         ("Kontoauszug März.csv", read(secret)))
        self.assertIn("versiegelt", element("Note").text)

        # Sealed by the command line, opened by the page under the real name.
        by_cli = os.path.join(work, "sealed-by-cli.png")
        cli("hide", "--force", "--seal", big, secret, by_cli)
        self.assertEqual(restore_in_page(by_cli), ("Kontoauszug März.csv", read(secret)))

    def test_a_seal_under_its_own_mask_password(self):
        # A seal hidden under the mask password derived from the password and the picture, both
        # made here by a second writer (Python, through libsodium) from the documented steps:
        # the page finds it with the user's password alone and opens it; changed, it is
        # refused.
        width, height = 61, 47
        rows = [random.Random(y).randbytes(width * 3) for y in range(height)]  # top row first
        stride = (width * 3 + 3) & ~3
        pixels = b"".join(bytes(b for i in range(0, len(r), 3) for b in r[i:i + 3][::-1]) +
                          b"\0" * (stride - width * 3) for r in reversed(rows))
        carrier = write(os.path.join(work, "maske.bmp"), bmp24(width, height, pixels))
        mask = mask_password(PASSWORD.encode(), width, height, rows)
        real = b"Die Zugangsdaten liegen im Safe.\n" * 3
        sealed = SEAL_WRITER.seal("Notiz.txt".encode("cp1252"), real, PASSWORD.encode(), 1, 8,
                                  os.urandom(16), os.urandom(24), False)
        for what, seal_bytes, typed_password, expected in [
                ("whole", sealed, PASSWORD, None),
                ("changed", sealed[:-5] + bytes([sealed[-5] ^ 1]) + sealed[-4:], PASSWORD,
                 SEAL_REFUSED),
                # A wrong password reads as a picture without a hidden file.
                ("wrong password", sealed, PASSWORD + "!", NO_PAYLOAD)]:
            with self.subTest(what):
                folder = tempfile.mkdtemp(dir=work)
                stored = write(os.path.join(folder, "pixelhort.seal"), seal_bytes)
                picture = os.path.join(folder, "versiegelt.bmp")
                masked_with = write(os.path.join(folder, "pw"), mask.encode())
                subprocess.run([CLI, "hide", "--password-file", masked_with, carrier, stored,
                                picture], check=True, capture_output=True, timeout=60)
                tab("restore")
                choose("reFile", picture)
                type_password("rePW", typed_password)
                press("Button3")
                if expected:
                    self.check_message("Fehler", expected)
                else:
                    self.assertIsNone(message())
                    self.assertEqual(downloads.one(), ("Notiz.txt", real))
        self.assertEqual(os.listdir(downloads.dir), [])

    def test_a_seal_that_asks_too_much_is_refused_before_its_key(self):
        # A seal's header names the costs of its key; past 1024 MiB or 8 passes the page
        # refuses at once (the body is never looked at, so random bytes serve).
        for passes, mib in [(9, 128), (3, 1025)]:
            with self.subTest(passes=passes, mib=mib):
                folder = tempfile.mkdtemp(dir=work)
                greedy = write(os.path.join(folder, "pixelhort.seal"),
                               b"\x89PXSEAL\n\x01" + struct.pack(">II", passes, mib * 1024) +
                               random.Random(9).randbytes(400))
                picture = os.path.join(folder, "gierig.bmp")
                cli("hide", "--force", suite("g/rgb24.bmp"), greedy, picture)
                tab("restore")
                choose("reFile", picture)
                type_password("rePW", PASSWORD)
                start = time.monotonic()
                press("Button3")
                title, text = message()
                self.assertEqual(title, "Fehler")
                self.assertTrue(text.startswith("Die versiegelte Datei verlangt für ihren "
                                                "Schlüssel "), text)
                self.assertIn(f" und {passes} Durchgänge, mehr als die erlaubten ", text)
                self.assertIn("--seal-max-cost", text)
                self.assertLess(time.monotonic() - start, 5)
                close_message()
        self.assertEqual(os.listdir(downloads.dir), [])

    def hide_with_stealth(self, carrier, hidden_file, choose_carrier=True):
        """Chooses the carrier (unless it is chosen) and the file, checks that the stealth
        capacity label is what `pixelhort-cli capacity --stealth` gives for them, and presses
        the button with the password typed. Returns that figure and the message box the page
        opened, if any."""
        if choose_carrier:
            choose("HideBMP", carrier)
        choose("HideFile", hidden_file)
        largest = int(subprocess.run([CLI, "capacity", "--stealth", carrier, hidden_file],
                                     check=True, capture_output=True).stdout.split()[-1])
        label = f"Maximale Kapazität (unauffällig): {largest:,} Bytes".replace(",", ".")
        wait_in_page("document.getElementById('BitmapKap').textContent === " + repr(label),
                     "the stealth capacity " + label)
        type_password("PW", PASSWORD)
        press("Button1")
        return largest, message()

    def test_stealth_pictures_both_ways(self):
        # A noisy 24-bit PNG: its colour samples take the file, sealed, under a name that
        # Windows-1252 cannot write (the stealth way keeps names in UTF-8). The picture is
        # coded in two blocks, each of more elements times bits than 32 bits can count.
        width, height = 640, 600
        rng = random.Random(23)
        carrier = write(os.path.join(work, "rauschen.png"),
                        png24(width, height, [rng.randbytes(width * 3) for _ in range(height)]))
        secret = write(os.path.join(work, "Grüße an Ωmega.txt"), rng.randbytes(5000))
        tab("hide")
        set_hide_options("png", stealth=True)
        # The stealth way always seals.
        self.assertEqual([control("Seal").is_enabled(), control("Seal").is_selected()],
                         [False, True])
        self.assertIsNone(self.hide_with_stealth(carrier, secret)[1])
        name, by_page = downloads.one()
        self.assertEqual(name, "rauschen-versteckt.png")
        folder = tempfile.mkdtemp(dir=work)
        written = cli("restore", write(os.path.join(folder, name), by_page), cwd=folder)
        self.assertEqual(written.decode("utf-8").strip(), "Grüße an Ωmega.txt")
        self.assertEqual(read(os.path.join(folder, "Grüße an Ωmega.txt")), read(secret))

        # Hidden by the command line, restored by the page under the real name; a wrong
        # password reads as a picture without a hidden file.
        by_cli = os.path.join(work, "stealth-by-cli.png")
        cli("hide", "--force", "--stealth", carrier, secret, by_cli)
        self.assertEqual(restore_in_page(by_cli), ("Grüße an Ωmega.txt", read(secret)))
        self.assertIn("unauffällig versteckt", element("Note").text)
        type_password("rePW", PASSWORD + "!")
        press("Button3")
        self.check_message("Fehler", NO_PAYLOAD)

        # A file whose seal passes the ceiling is refused with the numbers, before any key.
        tab("hide")
        too_large = write(os.path.join(work, "gross.bin"), rng.randbytes(20000))
        largest, (title, text) = self.hide_with_stealth(carrier, too_large, False)
        self.assertEqual(title, "Fehler")
        self.assertTrue(text.startswith("Die Datei passt nicht unauffällig in das Bild "
                                        "„rauschen.png“: Versiegelt braucht sie "), text)
        samples = f"{width * height * 3:,}".replace(",", ".")
        self.assertIn(f"(0,1 Bit je Farbwert, {samples} Farbwerte)", text)
        self.assertIn(f"höchstens {largest:,} Bytes".replace(",", "."), text)
        close_message()
        self.assertEqual(os.listdir(downloads.dir), [])

    def test_stealth_in_jpeg_photos(self):
        photo = os.path.join(DATA_DIR, "jpeg", "stealth_photo.jpg")
        note = os.path.join(FORMATS, "notiz.txt")
        # With the stealth way, a JPEG photo stays a JPEG: the page chooses that output.
        tab("hide")
        set_hide_options("png", stealth=True)
        self.assertIsNone(self.hide_with_stealth(photo, note)[1])
        self.assertEqual(control("Format").get_attribute("value"), "jpeg")
        name, by_page = downloads.one()
        self.assertEqual(name, "stealth_photo-versteckt.jpg")
        self.assertEqual(by_page[:3], b"\xff\xd8\xff")
        folder = tempfile.mkdtemp(dir=work)
        cli("restore", write(os.path.join(folder, name), by_page), cwd=folder)
        self.assertEqual(read(os.path.join(folder, "notiz.txt")), read(note))

        # A file too large for the coefficients is refused with the command line's figure.
        largest, (title, text) = self.hide_with_stealth(photo, hidden.german, False)
        self.assertEqual(title, "Fehler")
        self.assertIn("„stealth_photo.jpg“", text)
        self.assertIn("0,05 Bit je von null verschiedenem AC-Koeffizienten", text)
        self.assertIn(f"höchstens {largest:,} Bytes".replace(",", "."), text)
        close_message()

        # Into the photo's pixels as PNG instead, the page says that this is easier to detect.
        # Without the stealth way, the JPEG output goes.
        set_hide_options("png", stealth=True)
        choose("HideFile", note)
        press("Button1")
        self.assertIsNone(message())
        self.assertEqual(downloads.one()[0], "stealth_photo-versteckt.png")
        self.assertIn("leichter zu entdecken", element("Note").text)
        set_hide_options(None, stealth=False)
        self.assertEqual(control("Format").get_attribute("value"), "png")
        self.assertEqual([control("Seal").is_enabled(), control("Seal").is_selected()],
                         [True, False])
        self.assertTrue(js("return document.querySelector('#Format option[value=jpeg]').disabled"))

        # The command line's stealth photo restores in the page; one saved again by an image
        # program holds nothing any more.
        by_cli = os.path.join(work, "stealth-by-cli.jpg")
        cli("hide", "--force", "--stealth", photo, note, by_cli)
        cases = [(by_cli, PASSWORD, ("notiz.txt", read(note))),
                 (os.path.join(DATA_DIR, "jpeg", "stealth_resaved.jpg"), "Geheimnis 42", None)]
        for picture, password, expected in cases:
            with self.subTest(picture=os.path.basename(picture)):
                tab("restore")
                choose("reFile", os.path.abspath(picture))
                type_password("rePW", password)
                press("Button3")
                if expected:
                    self.assertIsNone(message())
                    self.assertEqual(downloads.one(), expected)
                else:
                    self.check_message("Fehler", NO_PAYLOAD)
        self.assertEqual(os.listdir(downloads.dir), [])

    def test_stored_names_the_browser_cannot_write(self):
        cases = [
            # 250 bytes: past what the browser writes; shortened, its extension kept.
            ("a" * 246 + ".txt", lambda n: len(n.encode()) <= 240 and n.endswith(".txt") and
             n.startswith("aaaa"), "ist länger, als ein Browser einen Dateinamen speichern kann"),
            # A byte the code page leaves undefined stands for a control character, as on the
            # command line: the file comes under a neutral name.
            ("Bericht\u0081.txt", lambda n: n == "wiederhergestellte-datei",
             "Der gespeicherte Dateiname enthält Steuerzeichen"),
            # 240 bytes pass as they are.
            ("b" * 236 + ".txt", lambda n: n == "b" * 236 + ".txt", None),
        ]
        for stored, name_ok, note in cases:
            with self.subTest(stored=stored[:12]):
                folder = tempfile.mkdtemp(dir=work)
                content = stored.encode()[:32]
                hidden_file = write(os.path.join(folder, stored), content)
                picture = os.path.join(folder, "bild.bmp")
                cli("hide", "--force", suite("g/rgb24.bmp"), hidden_file, picture)
                name, data = restore_in_page(picture)
                self.assertTrue(name_ok(name), name)
                self.assertEqual(data, content)
                self.assertEqual(element("Download").text, name)
                if note:
                    self.assertIn(note, element("Note").text)
                else:
                    self.assertIsNone(js("return document.getElementById('Note')"))

    def check_message(self, title, text):
        self.assertEqual(message(), [title, text])
        close_message()

    def test_hide_messages(self):
        # Each step changes one input of the page before it, as a user corrects a mistake.
        type_password("PW", PASSWORD)
        choose("HideBMP", suite("g/rgb24.bmp"))
        press("Button1")
        self.check_message("Fehler", THE_FILE_NOT_FOUND)  # no file to hide
        choose("HideFile", hidden.german)
        # A picture that does not load leaves no carrier behind: the earlier one is not used.
        choose("HideBMP", write(os.path.join(work, "bild.png"), b"kein Bild"))
        self.check_message("Pixelhort", not_a_picture("bild.png"))
        press("Button1")
        self.check_message("Fehler", PICTURE_NOT_FOUND)  # no carrier
        choose("HideBMP", suite("g/rgb24.bmp"))
        choose("HideFile", hidden.large)
        press("Button1")
        # 127 x 64 x 3 / 8 - 6 - 9 (the name "gross.bin") = 3033
        self.check_message("Fehler", no_room(4000, 3033))
        choose("HideFile", hidden.german)
        type_password("PW", "abc")  # three letters give a key column of 0
        press("Button1")
        self.check_message("Pixelhort", password_unusable("rgb24.bmp"))
        type_password("PW", "Пароль")  # Windows-1252 has no Cyrillic letters
        press("Button1")
        self.check_message("Fehler", PASSWORD_CHARACTER)
        type_password("PW", "")
        press("Button1")
        self.check_message("Fehler", NO_PASSWORD)
        # The browser holds only a reference to a chosen file: one deleted since cannot be read.
        gone = write(os.path.join(work, "weg.txt"), read(hidden.german))
        choose("HideFile", gone)
        os.remove(gone)
        type_password("PW", PASSWORD)
        press("Button1")
        self.check_message("Pixelhort", unreadable("weg.txt"))
        self.assertEqual(os.listdir(downloads.dir), [])

    def test_restore_messages(self):
        tab("restore")
        type_password("rePW", PASSWORD)
        press("Button3")
        self.check_message("Fehler", PICTURE_NOT_FOUND)
        choose("reFile", suite("g/rgb24.bmp"))
        type_password("rePW", "")
        press("Button3")
        self.check_message("Fehler", NO_PASSWORD)
        type_password("rePW", PASSWORD)
        press("Button3")
        self.check_message("Fehler", NO_PAYLOAD)  # nothing hidden there
        type_password("rePW", "abc")
        press("Button3")
        self.check_message("Pixelhort", password_unusable("rgb24.bmp"))
        # A file of 0 bytes loads as a picture without pixels, which has no key pixel.
        choose("reFile", write(os.path.join(work, "leer.bmp"), b""))
        self.assertEqual(texts("reInfo"), ["Dateigröße: 0 Bytes\nBildgröße: 0 x 0 Pixel ²"])
        press("Button3")
        self.check_message("Pixelhort", "Die Datei „leer.bmp“ ist leer und enthält kein Bild. "
                                        "Bitte wählen Sie ein Bild im BMP-Format.")
        gone = write(os.path.join(work, "verschwunden.bmp"), read(suite("g/rgb24.bmp")))
        choose("reFile", gone)
        os.remove(gone)
        type_password("rePW", PASSWORD)
        press("Button3")
        self.check_message("Pixelhort", unreadable("verschwunden.bmp"))
        self.assertEqual(os.listdir(downloads.dir), [])

    def test_picture_fields_refuse_at_once_and_stay_empty(self):
        header = read(suite("g/rgb24.bmp"))[:54]
        cases = [
            ("no picture", write(os.path.join(work, "notiz.bmp"), b"Liebe Gr\xfc\xdfe\r\n" * 8),
             "Pixelhort", not_a_picture("notiz.bmp")),
            ("a PNG cut short", write(os.path.join(work, "halb.png"),
                                      read(os.path.join(FORMATS, "png_rgb8.png"))[:700]),
             "Pixelhort", "Das Bild „halb.png“ ist unvollständig: Die PNG-Datei endet vor dem "
                          "Ende des Bildes. Bitte wählen Sie die vollständige Datei."),
            ("cut in its headers", write(os.path.join(work, "kurz.bmp"), header[:30]),
             "Pixelhort", "Die Datei „kurz.bmp“ ist unvollständig: Sie endet in den Kopfdaten "
                          "des Bildes. Bitte wählen Sie eine vollständige BMP-Datei."),
            ("damaged", suite("b/badplanes.bmp"),
             "Pixelhort", "Die Datei „badplanes.bmp“ ist beschädigt: Ihre Kopfdaten beschreiben "
                          "kein gültiges BMP-Bild. Bitte wählen Sie eine andere Datei."),
            ("a kind of BMP not read", suite("q/rgb24jpeg.bmp"),
             "Pixelhort", "Das Bild „rgb24jpeg.bmp“ ist in einer Form des BMP-Formats "
                          "gespeichert, die Pixelhort nicht lesen kann. Bitte speichern Sie es "
                          "mit einem Bildprogramm als BMP mit 24 Bit Farbtiefe."),
            ("beyond the page's memory", write(os.path.join(work, "riesig.bmp"),
                                               bmp24(20000, 20000)), "Fehler", TOO_LARGE),
        ]
        fields = [("hide", "HideBMP", "BitmapInfo"), ("restore", "reFile", "reInfo")]
        for page, field, info in fields:
            tab(page)
            # The field holds a picture first: the first refusal must clear it.
            choose(field, suite("g/rgb24.bmp"))
            self.assertIn("127 x 64", texts(info)[0])
            for what, path, title, text in cases:
                with self.subTest(what, field=field):
                    choose(field, path)
                    self.check_message(title, text)
                    self.assertEqual(texts(field + "Name", info), ["kein Bild gewählt", ""])
        self.assertEqual(texts("BitmapKap"), [""])

    def test_labels_show_sizes_and_capacity(self):
        choose("HideFile", hidden.german)
        self.assertEqual(element("FileInfo").text, "Größe: 1.500 Bytes")
        self.assertEqual(element("BitmapKap").text, "")
        choose("HideBMP", suite("g/rgb24.bmp"))
        self.assertEqual(element("BitmapInfo").text,
                         "Dateigröße: 24.630 Bytes\nBildgröße: 127 x 64 Pixel ²")
        # 127 x 64 x 3 / 8 - 6 - 20 (the name's Windows-1252 bytes) = 3022
        self.assertEqual(element("BitmapKap").text, "Maximale Kapazität: 3.022 Bytes")
        # Sealed, the largest file that fits even if it does not compress, as
        # `pixelhort-cli capacity --seal` gives it (2923 for this carrier and name).
        set_hide_options(sealed=True)
        self.assertEqual(element("BitmapKap").text, "Maximale Kapazität (versiegelt): 2.923 Bytes")
        set_hide_options(sealed=False)
        tab("restore")
        choose("reFile", suite("g/pal8.bmp"))
        self.assertEqual(element("reInfo").text,
                         "Dateigröße: 9.254 Bytes\nBildgröße: 127 x 64 Pixel ²")
        tab("hide")
        self.assertEqual(element("BitmapKap").text, "Maximale Kapazität: 3.022 Bytes")

    def test_keyboard_alone(self):
        from selenium.webdriver.common.action_chains import ActionChains
        from selenium.webdriver.common.keys import Keys

        choose("HideBMP", suite("g/rgb24.bmp"))
        choose("HideFile", hidden.german)
        element("TabSheet1").click()
        keys = ActionChains(driver)
        order = []
        for _ in range(6):
            keys.send_keys(Keys.TAB).perform()
            order.append(js("return document.activeElement.id"))
        self.assertEqual(order, ["HideFile", "HideBMP", "PW", "Seal", "Stealth", "Format"])
        # Type the password, pass the options and press the button with the keyboard.
        element("PW").send_keys(PASSWORD + Keys.TAB * 4 + Keys.ENTER)
        wait_in_page(IDLE, "the command")
        name, data = downloads.one()
        expected = os.path.join(work, "keyboard.png")
        cli("hide", "--force", suite("g/rgb24.bmp"), hidden.german, expected)
        self.assertEqual(data, read(expected))
        # Arrow keys move between the two pages.
        element("TabSheet1").send_keys(Keys.ARROW_RIGHT)
        self.assertEqual(js("return document.activeElement.id"), "TabSheet2")
        self.assertFalse(element("PageRestore").get_attribute("hidden"))
        self.assertTrue(element("PageHide").get_attribute("hidden"))

    def test_every_control_has_a_label(self):
        unlabelled = js("""
            const missing = [];
            for (const c of document.querySelectorAll('input, button, progress, select')) {
              const named = (c.labels && c.labels.length > 0) || c.getAttribute('aria-label') ||
                            c.textContent.trim() !== '';
              if (!named) missing.push(c.id || c.outerHTML);
            }
            return missing;""")
        self.assertEqual(unlabelled, [])

    def test_phone_width(self):
        driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                               {"width": 390, "height": 844, "deviceScaleFactor": 1,
                                "mobile": True})
        try:
            choose("HideBMP", suite("g/rgb24.bmp"))
            choose("HideFile", hidden.german)
            # The widest form: the stealth way with the decoy's fields shown.
            set_hide_options("png", stealth=True)
            control("Decoy").click()
            settle()
            # Nothing reaches past the screen's width.
            self.assertLessEqual(js("return document.documentElement.scrollWidth"), 390)
            if OUT_DIR:
                os.makedirs(OUT_DIR, exist_ok=True)
                driver.save_screenshot(os.path.join(OUT_DIR, "page-390px.png"))
        finally:
            driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})

    def test_from_a_static_server_with_nothing_from_elsewhere(self):
        with StaticServer() as url:
            open_page(url)
            choose("HideBMP", suite("g/rgb24.bmp"))
            choose("HideFile", hidden.german)
            type_password("PW", PASSWORD)
            press("Button1")
            _, data = downloads.one()
            expected = os.path.join(work, "served.png")
            cli("hide", "--force", suite("g/rgb24.bmp"), hidden.german, expected)
            self.assertEqual(data, read(expected))
            # Pressed again, the command hides into the carrier as chosen, not into its result.
            press("Button1")
            self.assertEqual(downloads.one()[1], read(expected))
            # libsodium.js comes from the same folder: sealing works there too.
            set_hide_options("png", sealed=True)
            press("Button1")
            self.assertIsNone(message())
            folder = tempfile.mkdtemp(dir=work)
            cli("restore", write(os.path.join(folder, "s.png"), downloads.one()[1]), cwd=folder)
            self.assertEqual(read(os.path.join(folder, GERMAN_NAME)), read(hidden.german))
            origins = js("""return performance.getEntriesByType('resource')
                               .map(e => new URL(e.name).origin)""")
            self.assertTrue(all(o == url.rsplit("/", 1)[0] for o in origins), origins)
        policy = js("""return document.querySelector(
                           'meta[http-equiv="Content-Security-Policy"]').content""")
        self.assertIn("connect-src 'none'", policy)
        self.assertNotIn("http", policy)

    def test_a_module_that_does_not_start_is_reported(self):
        # A browser that cannot compile the module (one without WebAssembly's vector
        # instructions, say): here the module's bytes are damaged in a copy of the page.
        broken = os.path.join(work, "broken-page")
        shutil.copytree(PAGE_DIR, broken)
        script = os.path.join(broken, "pixelhort-worker.js")
        write(script, read(script).replace(b"base64,AGFzbQ", b"base64,AGFzbR", 1))
        driver.get("file://" + os.path.join(broken, "index.html"))
        controls.clear()
        typed.clear()
        no_module = ("Diese Seite kann ihr WebAssembly-Modul nicht starten. Sie braucht einen "
                     "aktuellen Browser mit WebAssembly und Web Workern.")
        wait_in_page("document.getElementById('Box').open", "the message")
        self.check_message("Pixelhort", no_module)
        # Each command says so again rather than wait for a module that never comes.
        type_password("PW", PASSWORD)
        press("Button1")
        self.check_message("Pixelhort", no_module)

    def test_48_megapixel_carrier(self):
        # A photo-sized carrier: the page holds it decoded and hidden into, while its progress
        # moves, and the result is the command line's. Its 144 MB of rows are all there: a
        # picture loaded whole is bounded by the pixel data its file holds.
        carrier = write(os.path.join(work, "foto-48mp.bmp"),
                        bmp24(8000, 6000, bytes(8000 * 3 * 6000)))
        payload = write(os.path.join(work, "bericht.bin"), random.Random(48).randbytes(1 << 20))
        set_hide_options("bmp")
        choose("HideBMP", carrier)
        choose("HideFile", payload)
        self.assertIn("8000 x 6000", element("BitmapInfo").text)
        type_password("PW", PASSWORD)
        element("Button1").click()
        seen = set()
        while js("return document.body.dataset.busy === 'true'"):
            seen.add(js("return document.getElementById('Progress').value"))
            time.sleep(0.02)
        self.assertIsNone(message())
        self.assertTrue(any(0 < p < 100 for p in seen), sorted(seen))
        _, data = downloads.one()
        expected = os.path.join(work, "cli-48mp.bmp")
        cli("hide", "--force", carrier, payload, expected)
        self.assertTrue(data == read(expected), "page and CLI differ on the 48-megapixel carrier")


def check_message(test, title, text):
    test.assertEqual(message(), [title, text])
    close_message()


def cli_no_room(carrier, file, *options):
    """The two figures of pixelhort-cli's "not enough room" for hiding `file` in `carrier`."""
    import re

    run = subprocess.run([CLI, "hide", "--force", "--password-file", password_file(), *options,
                          carrier, file, os.path.join(work, "zu-gross.png")],
                         capture_output=True, timeout=60)
    found = re.search(rb"the file needs (\d+) bytes, the picture holds (\d+) bytes", run.stderr)
    if run.returncode == 0 or not found:
        raise AssertionError(run.stderr)
    return int(found[1]), int(found[2])

DECOY_PASSWORD = "Ausrede 7"
DECOY_SAME_PASSWORD = ("Das Passwort der Tarndatei ist dasselbe wie das der Datei. Bitte geben Sie "
                       "der Tarndatei ein eigenes Passwort: Es öffnet nur sie.")
NO_DECOY = ("Bitte wählen Sie eine Tarndatei oder nehmen Sie den Haken bei „Tarndatei "
            "mitverstecken“ heraus.")
NO_DECOY_PASSWORD = "Bitte geben Sie ein Passwort für die Tarndatei an."
DECOY_PASSWORDS_DIFFER = ("Die beiden Eingaben des Passworts der Tarndatei stimmen nicht überein. "
                          "Bitte geben Sie es in beiden Feldern gleich ein.")


def noise_png(name, width, height, seed):
    rng = random.Random(seed)
    return write(os.path.join(work, name),
                 png24(width, height, [rng.randbytes(width * 3) for _ in range(height)]))


def noise_jpeg(name, seed):
    """A noisy 320 x 240 photo at quality 90, made by ImageMagick: its coefficients take a
    file and a decoy together (the test photo of tests/data is too small for the pair)."""
    png = noise_png("roh.png", 320, 240, seed)
    path = os.path.join(work, name)
    subprocess.run(["/usr/bin/convert", png, "-quality", "90", path], check=True)
    return path


def cli_with(password, *args, cwd=None):
    """pixelhort-cli with `password` in its password file; (return code, stdout, stderr)."""
    password_path = write(os.path.join(work, "cli-password.txt"), password.encode("utf-8"))
    run = subprocess.run([CLI, args[0], "--password-file", password_path, *args[1:]], cwd=cwd,
                         capture_output=True, timeout=60)
    return run.returncode, run.stdout, run.stderr


def cli_restored(picture, password):
    """(name, bytes) that pixelhort-cli restores from `picture` with `password`."""
    folder = tempfile.mkdtemp(dir=work)
    code, out, err = cli_with(password, "restore", picture, cwd=folder)
    if code != 0:
        raise AssertionError(err)
    name = out.decode("utf-8").strip()
    return name, read(os.path.join(folder, name))


def german_bytes(value):
    return f"{value:,}".replace(",", ".")


class PageDecoyTest(unittest.TestCase):
    """A decoy under its own password beside the file, the stealth way: each password restores
    its own file through the one restore, the inputs are checked with the page's messages, and
    the pictures are the command line's."""

    def setUp(self):
        open_page(page_url)
        downloads.clear()
        rng = random.Random(31)
        folder = tempfile.mkdtemp(dir=work)
        self.secret = write(os.path.join(folder, "Kontoauszug März.csv"), rng.randbytes(600))
        self.decoy = write(os.path.join(folder, "einkauf.txt"),
                           "Einkaufsliste: Milch, Brot, Äpfel".encode("utf-8"))

    def tick_decoy(self):
        if not control("Decoy").is_selected():
            control("Decoy").click()
            settle()

    def hide_with_decoy(self, carrier, hidden_file, decoy, decoy_password=DECOY_PASSWORD,
                        repeat=None, output="png"):
        """Fills in the form with a decoy as a user does and presses the button; the label
        shown beside the carrier when the button was pressed."""
        tab("hide")
        set_hide_options(output, stealth=True)
        self.tick_decoy()
        choose("HideBMP", carrier)
        choose("HideFile", hidden_file)
        if decoy:
            choose("DecoyFile", decoy)
        type_password("PW", PASSWORD)
        type_password("DecoyPW", decoy_password)
        type_password("DecoyPW2", decoy_password if repeat is None else repeat)
        label = texts("BitmapKap")[0]
        press("Button1")
        return label

    def test_each_password_restores_its_own_file(self):
        carrier = noise_png("rauschen.png", 320, 240, 41)
        tab("hide")
        # The decoy is offered under the stealth way only, its file and passwords once its box
        # is ticked; each control has its label and the hint says what the decoy is for.
        displayed = lambda: [control(i).is_displayed() for i in ("Decoy", "DecoyPW", "DecoyPW2")]
        self.assertEqual(displayed(), [False, False, False])
        set_hide_options("png", stealth=True)
        self.assertEqual(displayed(), [True, False, False])
        self.tick_decoy()
        self.assertEqual(displayed(), [True, True, True])
        self.assertEqual(js("""return ['Decoy', 'DecoyFile', 'DecoyPW', 'DecoyPW2'].map(
                                 id => document.getElementById(id).labels[0].textContent.trim())"""),
                         ["Tarndatei mitverstecken", "Tarndatei wählen …",
                          "Passwort der Tarndatei:", "Passwort der Tarndatei wiederholen:"])
        hint = js("""const hint = document.getElementById('Decoy').getAttribute('aria-describedby');
                     return document.getElementById(hint).textContent""")
        self.assertIn("eigenen Passwort", hint)
        self.assertIn("nichts zeigt, dass es die andere gibt", hint)

        # The capacity label gives what the command line gives beside this decoy, and hiding
        # the pair downloads the stealth picture.
        largest = int(subprocess.run(
            [CLI, "capacity", "--stealth", "--decoy", self.decoy, carrier, self.secret],
            check=True, capture_output=True).stdout.split()[-1])
        label = self.hide_with_decoy(carrier, self.secret, self.decoy)
        self.assertEqual(label, "Maximale Kapazität (unauffällig, neben der Tarndatei): "
                                f"{german_bytes(largest)} Bytes")
        self.assertIsNone(message())
        name, by_page = downloads.one()
        self.assertEqual(name, "rauschen-versteckt.png")
        # Without the box ticked the label is the room of the file alone again.
        control("Decoy").click()
        settle()
        alone = int(subprocess.run([CLI, "capacity", "--stealth", carrier, self.secret],
                                   check=True, capture_output=True).stdout.split()[-1])
        self.assertEqual(texts("BitmapKap")[0],
                         f"Maximale Kapazität (unauffällig): {german_bytes(alone)} Bytes")
        self.assertGreater(alone, largest)
        # Another decoy chosen after the hide used the kept carrier: the carrier is measured
        # again beside it.
        control("Decoy").click()
        other = write(os.path.join(work, "urlaub.txt"), random.Random(37).randbytes(900))
        choose("DecoyFile", other)
        beside = int(subprocess.run(
            [CLI, "capacity", "--stealth", "--decoy", other, carrier, self.secret],
            check=True, capture_output=True).stdout.split()[-1])
        self.assertLess(beside, largest)
        self.assertEqual(texts("BitmapKap", "DecoyInfo"),
                         ["Maximale Kapazität (unauffällig, neben der Tarndatei): "
                          f"{german_bytes(beside)} Bytes", "Größe: 900 Bytes"])

        # Each password restores its own file, in the page and with the command line; a third
        # password finds nothing; the decoy's restore says nothing of a second file.
        picture = write(os.path.join(work, name), by_page)
        for password, expected in [(PASSWORD, ("Kontoauszug März.csv", read(self.secret))),
                                   (DECOY_PASSWORD, ("einkauf.txt", read(self.decoy)))]:
            with self.subTest(password=password):
                self.assertEqual(restore_in_page(picture, password), expected)
                self.assertEqual(element("Note").text.strip(),
                                 "Die Datei war unauffällig versteckt und versiegelt; sie wurde "
                                 "mit dem Passwort geöffnet und geprüft.")
                self.assertEqual(cli_restored(picture, password), expected)
        type_password("rePW", "Drittes Passwort")
        press("Button3")
        check_message(self, "Fehler", NO_PAYLOAD)
        self.assertEqual(os.listdir(downloads.dir), [])

    def test_decoy_inputs_are_checked_before_hiding(self):
        # After the file's own inputs: the decoy's file, its password, its repetition; then the
        # same password for both is refused. Each step corrects one mistake.
        carrier = noise_png("rauschen.png", 320, 240, 43)
        cases = [(None, DECOY_PASSWORD, None, NO_DECOY),
                 (self.decoy, "", None, NO_DECOY_PASSWORD),
                 (self.decoy, DECOY_PASSWORD, DECOY_PASSWORD + "!", DECOY_PASSWORDS_DIFFER),
                 (self.decoy, PASSWORD, None, DECOY_SAME_PASSWORD)]
        for decoy, decoy_password, repeat, expected in cases:
            with self.subTest(expected=expected):
                self.hide_with_decoy(carrier, self.secret, decoy, decoy_password, repeat)
                check_message(self, "Fehler", expected)
        self.assertEqual(os.listdir(downloads.dir), [])

    def test_a_pair_that_does_not_fit_gets_the_command_lines_figures(self):
        import re

        # The file fits alone, and so does the decoy, but not the two together.
        carrier = noise_png("klein.png", 320, 240, 47)
        alone = int(subprocess.run([CLI, "capacity", "--stealth", carrier, self.secret],
                                   check=True, capture_output=True).stdout.split()[-1])
        rng = random.Random(49)
        # A decoy well within the share of the cover a decoy may take, and a file that fits
        # alone but not beside it.
        decoy = write(os.path.join(work, "urlaub.txt"), rng.randbytes(1400))
        secret = write(os.path.join(work, "brief.bin"), rng.randbytes(alone - 1000))
        decoy_password = write(os.path.join(work, "decoy-password.txt"),
                               DECOY_PASSWORD.encode("utf-8"))
        code, _, err = cli_with(PASSWORD, "hide", "--force", "--stealth", "--decoy", decoy,
                                "--decoy-password-file", decoy_password, carrier, secret,
                                os.path.join(work, "zu-gross.png"))
        found = re.search(rb"sealed they take ([\d,.]+) and ([\d,.]+) bytes, and .* holds "
                          rb"([\d,.]+) bytes at .* largest file it takes is ([\d,.]+) bytes", err)
        self.assertTrue(code != 0 and found, err)
        file_seal, decoy_seal, room, largest = (int(re.sub(rb"\D", b"", f)) for f in found.groups())
        self.hide_with_decoy(carrier, secret, decoy)
        check_message(self, "Fehler",
                      "Die Datei und die Tarndatei passen nicht zusammen unauffällig in das Bild "
                      f"„klein.png“: Versiegelt braucht die Datei {german_bytes(file_seal)} Bytes "
                      f"und die Tarndatei {german_bytes(decoy_seal)} Bytes, das Bild fasst "
                      f"unauffällig {german_bytes(room)} Bytes (0,1 Bit je Farbwert, "
                      f"{german_bytes(320 * 240 * 3)} Farbwerte). Neben dieser Tarndatei darf "
                      "eine Datei, die sich nicht komprimieren lässt, höchstens "
                      f"{german_bytes(largest)} Bytes groß sein. Bitte wählen Sie ein größeres "
                      "Bild, eine kleinere Datei oder eine kleinere Tarndatei.")
        self.assertEqual(os.listdir(downloads.dir), [])

    def test_decoy_pictures_are_the_command_lines_bytes(self):
        # With the randomness fixed, the page writes byte for byte the picture of the command
        # line's decoy hide for the same inputs: into a PNG's pixels, and a JPEG photo kept a
        # JPEG.
        if not REFERENCE:
            self.skipTest("no --reference program given")
        fill = 0x5A
        js("return window.pixelhortFixRandomness(arguments[0])", fill)
        note = write(os.path.join(work, "notiz.txt"), random.Random(53).randbytes(40))
        password_path = write(os.path.join(work, "password.txt"), PASSWORD.encode("utf-8"))
        decoy_password = write(os.path.join(work, "decoy-password.txt"),
                               DECOY_PASSWORD.encode("utf-8"))
        # (The JPEG output is chosen by the page itself once a JPEG carrier is chosen.)
        cases = [(noise_png("rauschen.png", 320, 240, 59), "png", "png", "rauschen-versteckt.png"),
                 (noise_jpeg("foto.jpg", 61), None, "jpeg", "foto-versteckt.jpg")]
        for carrier, chosen, output, name in cases:
            with self.subTest(output=output):
                expected = os.path.join(work, "referenz-" + name)
                subprocess.run([REFERENCE, str(fill), carrier, note, self.decoy, password_path,
                                decoy_password, expected], check=True, timeout=60)
                self.hide_with_decoy(carrier, note, self.decoy, output=chosen)
                self.assertIsNone(message())
                self.assertEqual(control("Format").get_attribute("value"), output)
                self.assertEqual(downloads.one(), (name, read(expected)))
                # The command line reads both files from it.
                self.assertEqual(cli_restored(expected, DECOY_PASSWORD),
                                 ("einkauf.txt", read(self.decoy)))
                self.assertEqual(cli_restored(expected, PASSWORD), ("notiz.txt", read(note)))


class PageFormTest(unittest.TestCase):
    """The hide form as a user fills it in: in any order, and faster than the page loads."""

    def setUp(self):
        open_page(page_url)
        downloads.clear()

    def test_a_file_chosen_while_the_carrier_loads_is_kept(self):
        # The carrier is chosen through its picker, and in the same moment the file to hide is
        # dropped onto its field, while the page still loads the carrier.
        carrier = suite("g/rgb24.bmp")
        sources = []
        for path in (carrier, hidden.german):
            source = js("""
                const input = document.createElement('input');
                input.type = 'file';
                input.style.display = 'none';
                document.body.append(input);
                return input;""")
            source.send_keys(path)
            sources.append(source)
        loading = js("""
            const [carrier, file] = arguments;
            const picker = document.getElementById('HideBMP');
            const chosen = new DataTransfer();
            chosen.items.add(carrier.files[0]);
            picker.files = chosen.files;
            picker.dispatchEvent(new Event('change', {bubbles: true}));
            const loading = document.body.dataset.busy === 'true';
            const data = new DataTransfer();
            data.items.add(file.files[0]);
            const group = document.getElementById('HideFile').closest('fieldset');
            for (const type of ['dragenter', 'dragover', 'drop']) {
              group.dispatchEvent(new DragEvent(type, {bubbles: true, cancelable: true,
                                                       dataTransfer: data}));
            }
            carrier.remove();
            file.remove();
            return loading;""", *sources)
        self.assertTrue(loading, "the carrier had loaded before the file was dropped")
        settle()
        self.assertIsNone(message())
        self.assertEqual(texts("HideFileName", "FileInfo", "HideBMPName", "BitmapKap"),
                         [GERMAN_NAME, "Größe: 1.500 Bytes", "rgb24.bmp",
                          "Maximale Kapazität: 3.022 Bytes"])
        type_password("PW", PASSWORD)
        press("Button1")
        self.assertIsNone(message())
        _, data = downloads.one()
        expected = os.path.join(work, "beim-laden.png")
        cli("hide", "--force", carrier, hidden.german, expected)
        self.assertEqual(data, read(expected))

    def test_missing_inputs_are_named_in_the_forms_order(self):
        # Hiding asks for the file, then the picture, then the password; restoring for the
        # picture, then the password: the order in which the form shows them. Each step chooses
        # one more input, the password field staying empty.
        carrier = suite("g/rgb24.bmp")
        sessions = [
            [("hide", None, THE_FILE_NOT_FOUND),
             ("hide", ("HideBMP", carrier), THE_FILE_NOT_FOUND),
             ("restore", None, PICTURE_NOT_FOUND),
             ("restore", ("reFile", carrier), NO_PASSWORD)],
            [("hide", ("HideFile", hidden.german), PICTURE_NOT_FOUND),
             ("hide", ("HideBMP", carrier), NO_PASSWORD)],
        ]
        for steps in sessions:
            open_page(page_url)
            chosen = []
            for page, choice, expected in steps:
                if choice:
                    chosen.append(choice[0])
                with self.subTest(page=page, chosen=list(chosen)):
                    tab(page)
                    if choice:
                        choose(*choice)
                    press("Button1" if page == "hide" else "Button3")
                    check_message(self, "Fehler", expected)
        self.assertEqual(os.listdir(downloads.dir), [])

    def test_the_stage_line_shows_while_the_key_is_derived(self):
        # A sealed hide derives the mask's key: the line under the bar says so while it runs,
        # and goes when the command ends.
        set_hide_options("png", sealed=True)
        choose("HideBMP", suite("g/rgb24.bmp"))
        choose("HideFile", hidden.german)
        type_password("PW", PASSWORD)
        control("Button1").click()
        lines = set()
        while js("return document.body.dataset.busy === 'true'"):
            lines.add(js("return document.getElementById('Phase').textContent"))
            time.sleep(0.02)
        self.assertIsNone(message())
        self.assertIn("Der Schlüssel wird aus dem Passwort abgeleitet (Argon2id) …", lines)
        self.assertEqual(texts("Phase"), [""])
        downloads.one()

    def test_a_file_too_large_gets_the_command_lines_figures(self):
        carrier = suite("g/rgb24.bmp")
        for sealed, options in [(False, []), (True, ["--seal"])]:
            with self.subTest(sealed=sealed):
                needs, holds = cli_no_room(carrier, hidden.large, *options)
                tab("hide")
                set_hide_options("png", sealed=sealed)
                choose("HideBMP", carrier)
                choose("HideFile", hidden.large)
                type_password("PW", PASSWORD)
                press("Button1")
                check_message(self, "Fehler", no_room(needs, holds))
        self.assertEqual(os.listdir(downloads.dir), [])

    def test_the_help_calls_only_the_stealth_way_unobtrusive(self):
        # Detectors find a file hidden the standard way with certainty.
        first = js("return document.querySelector('details.help p').textContent")
        sentences = [part for part in first.replace(":", ".").split(". ") if part]
        self.assertNotIn("unauffällig", sentences[0].lower())
        for sentence in sentences:
            if "unauffällig" in sentence.lower():
                self.assertIn("Stealth", sentence)
        self.assertIn("mit Sicherheit", first)


class PageDownloadNameTest(unittest.TestCase):
    """A restored file is downloaded under the name the page shows: the page offers only names a
    browser keeps as they are, and refuses names that mislead."""

    def setUp(self):
        open_page(page_url)
        downloads.clear()

    def restore_named(self, stored):
        """Restores in the page a file stored under `stored` (any UTF-8): a seal written by the
        second writer (cheap to open), hidden under the password by the command line."""
        folder = tempfile.mkdtemp(dir=work)
        content = b"Inhalt unter einem seltsamen Namen\n"
        sealed = SEAL_WRITER.seal(stored.encode("utf-8"), content, PASSWORD.encode(), 1, 8,
                                  os.urandom(16), os.urandom(24), False)
        stored_seal = write(os.path.join(folder, "pixelhort.seal"), sealed)
        picture = os.path.join(folder, "bild.bmp")
        cli("hide", "--force", suite("g/rgb24.bmp"), stored_seal, picture)
        name, data = restore_in_page(picture)
        self.assertEqual(data, content)
        # The page says the name the browser wrote.
        self.assertEqual(element("Download").text, name)
        note = js("const n = document.getElementById('Note'); return n && n.textContent")
        return name, note.strip() if note else None

    def test_names_the_browser_changes_are_offered_as_it_keeps_them(self):
        changed = "enthält Zeichen, die ein Browser so nicht in einen Dateinamen schreibt"
        cases = [
            ("\ufeffBericht.txt", "_Bericht.txt"),        # a byte order mark in front
            ("Konto\uff0fBank.txt", "Konto_Bank.txt"),     # a fullwidth solidus fakes a folder
            ("a*b?c.txt", "a_b_c.txt"),
            ("Null\u200bBreite.txt", "Null_Breite.txt"),  # a zero-width space inside
            (" Leerzeichen.txt ", "_Leerzeichen.txt_"),
            (".versteckt", "versteckt"),
            ("~Entwurf.txt", "_Entwurf.txt"),
        ]
        for stored, offered in cases:
            with self.subTest(stored=stored):
                name, note = self.restore_named(stored)
                self.assertEqual(name, offered)
                self.assertIn(changed, note)
                self.assertIn("heruntergeladen", note)
        # A name the browser keeps is offered as it is; the note says only that it was sealed.
        self.assertEqual(self.restore_named("Grüße an Ωmega.txt"),
                         ("Grüße an Ωmega.txt", "Die Datei war versiegelt; sie wurde mit dem "
                                                "Passwort geöffnet und geprüft."))

    def test_misleading_names_are_refused(self):
        hint = ", daher wurde die Datei als „wiederhergestellte-datei“ heruntergeladen. Bitte " \
               "geben Sie ihr einen passenden Namen."
        direction = ("Der gespeicherte Dateiname enthält Steuerzeichen, die die Schreibrichtung "
                     "umkehren und so eine andere Endung vortäuschen können")
        invisible = "Der gespeicherte Dateiname besteht nur aus unsichtbaren Zeichen"
        cases = [
            ("\u202etxt.exe", direction),         # shows as "exe.txt"
            ("Rechnung\u202a.pdf", direction),
            ("Rechnung\u2066.pdf\u2069", direction),
            ("\u200b", invisible),
            ("\u200b\u3164\u2800", invisible),
            ("-", "Der gespeicherte Dateiname besteht nur aus Zeichen, die ein Browser nicht "
                  "als Dateinamen speichert (etwa Punkten, Binde- und Unterstrichen)"),
            ("*", "Der gespeicherte Dateiname besteht nur aus Zeichen, die ein Browser nicht "
                  "als Dateinamen speichert (etwa Punkten, Binde- und Unterstrichen)"),
        ]
        for stored, why in cases:
            with self.subTest(stored=stored):
                self.assertEqual(self.restore_named(stored), ("wiederhergestellte-datei",
                                                              why + hint))


class PageSizeNoteTest(unittest.TestCase):
    """A JPEG photo written in a lossless format grows many times: beside the format choice the
    page says about how large the picture will be, before anything is written."""

    def setUp(self):
        open_page(page_url)
        downloads.clear()

    def choose_output(self, output):
        """Chooses the written format, and waits for the note that belongs to it."""
        from selenium.webdriver.support.select import Select

        Select(control("Format")).select_by_value(output)
        wait_in_page(f"document.getElementById('OutputSize').dataset.output === '{output}'",
                     "the size note for " + output)
        return texts("OutputSize")[0]

    def kilobytes(self, note):
        """The figure of "etwa N KB"."""
        import re

        found = re.fullmatch(r"etwa (\d+) KB", note)
        self.assertIsNotNone(found, note)
        return int(found[1])

    def test_a_jpeg_photo_notes_the_size_of_the_chosen_format(self):
        # 256 x 192 pixels in 23.870 bytes; each format's picture is hidden and measured.
        photo = os.path.abspath(os.path.join(DATA_DIR, "jpeg", "stealth_photo.jpg"))
        note = os.path.join(FORMATS, "notiz.txt")
        tab("hide")
        set_hide_options("png")
        choose("HideBMP", photo)
        choose("HideFile", note)
        type_password("PW", PASSWORD)
        notes = {}
        for output in ("png", "bmp", "webp"):
            with self.subTest(output=output):
                notes[output] = self.choose_output(output)
                figure = self.kilobytes(notes[output]) * 1000
                press("Button1")
                self.assertIsNone(message())
                name, data = downloads.one()
                self.assertEqual(name, "stealth_photo-versteckt." + output)
                if output == "bmp":
                    # Exact but for the rounding: 54 + 768 x 192 bytes.
                    self.assertEqual(len(data), 147510)
                    self.assertEqual(figure, 148000)
                else:
                    self.assertAlmostEqual(figure, len(data), delta=len(data) * 0.25)
                # Far more than the photo's own 24 KB, whichever the format.
                self.assertGreater(len(data), 2 * 23870)
        # Each format has its own figure, and the note stays after the hides.
        self.assertEqual(len(set(notes.values())), 3, notes)
        self.assertEqual(self.choose_output("png"), notes["png"])

        # Sealed, the lowest bits are noise as well: the same figure. The stealth way keeps
        # the photo a JPEG, which gets no note; hidden into its pixels as PNG it gets one again.
        set_hide_options("png", sealed=True)
        self.assertEqual(self.choose_output("bmp"), notes["bmp"])
        self.assertEqual(self.choose_output("png"), notes["png"])
        set_hide_options(None, stealth=True)
        self.assertEqual(control("Format").get_attribute("value"), "jpeg")
        wait_in_page("document.getElementById('OutputSize').dataset.output === 'jpeg'",
                     "the size note for jpeg")
        self.assertEqual(texts("OutputSize"), [""])
        self.assertGreater(self.kilobytes(self.choose_output("png")), 24)

    def test_a_lossless_carrier_gets_no_note(self):
        photo = os.path.abspath(os.path.join(DATA_DIR, "jpeg", "stealth_photo.jpg"))
        tab("hide")
        set_hide_options("png")
        choose("HideBMP", photo)
        self.assertNotEqual(texts("OutputSize"), [""])
        # A lossless carrier's picture stays about its size: the photo's note goes with it.
        for carrier in (suite("g/rgb24.bmp"), os.path.join(FORMATS, "png_rgb8.png")):
            with self.subTest(carrier=os.path.basename(carrier)):
                choose("HideBMP", carrier)
                for output in ("bmp", "webp", "png"):
                    self.assertEqual(self.choose_output(output), "")
                set_hide_options("png", sealed=True)
                self.assertEqual(self.choose_output("bmp"), "")
                set_hide_options("png", sealed=False)
        # A picture that does not load leaves no figure either.
        choose("HideBMP", photo)
        self.assertNotEqual(texts("OutputSize"), [""])
        choose("HideBMP", write(os.path.join(work, "kaputt.jpg"), b"\xff\xd8\xff kein Bild"))
        self.assertIsNotNone(message())
        close_message()
        self.assertEqual(texts("OutputSize"), [""])


page_url = None
hidden = None

# The parts ctest runs, each its own test with its own browser (tests/web/CMakeLists.txt asks
# for this list), balanced by the times the tests print: each takes about 15 to 25 s on two
# cores, its browser's start included. The Argon2id derivations of seals and stealth, and the
# large pictures, weigh the most. PageTest's tests go by their names, those of the other classes
# as "Class.test_name". A test named in no part runs in the last, "rest", so a new test (or a
# new class) is never left out; move it to a part of its kind when "rest" grows long.
PARTS = {
    "formats": ["test_hides_as_the_command_line_does",
                "test_every_format_hides_as_the_command_line_does",
                "test_a_phone_photo_restores_everywhere"],
    "restoring": ["test_restores_what_the_command_line_hid_and_the_reverse",
                  "test_pictures_that_hold_nothing_are_refused_for_restoring",
                  "test_restore_messages"],
    "seals": ["test_seals_open_both_ways",
              "test_a_seal_under_its_own_mask_password",
              "test_a_seal_that_asks_too_much_is_refused_before_its_key"],
    "stealth": ["test_stealth_pictures_both_ways",
                "test_stealth_in_jpeg_photos"],
    "files": ["test_48_megapixel_carrier",
              "test_stored_names_the_browser_cannot_write",
              "test_from_a_static_server_with_nothing_from_elsewhere"],
    "decoy": ["PageDecoyTest.test_each_password_restores_its_own_file",
              "PageDecoyTest.test_decoy_inputs_are_checked_before_hiding",
              "PageDecoyTest.test_a_pair_that_does_not_fit_gets_the_command_lines_figures"],
    "decoy_bytes": ["PageDecoyTest.test_decoy_pictures_are_the_command_lines_bytes"],
    "form": ["PageFormTest.test_a_file_chosen_while_the_carrier_loads_is_kept",
             "PageFormTest.test_missing_inputs_are_named_in_the_forms_order",
             "PageFormTest.test_the_stage_line_shows_while_the_key_is_derived",
             "PageFormTest.test_a_file_too_large_gets_the_command_lines_figures",
             "PageFormTest.test_the_help_calls_only_the_stealth_way_unobtrusive",
             "PageDownloadNameTest.test_names_the_browser_changes_are_offered_as_it_keeps_them",
             "PageDownloadNameTest.test_misleading_names_are_refused"],
    "rest": [],
}


def every_test():
    """Every test of the script by the name PARTS gives it, in the order of the classes and of
    their tests: {name: (class, method)}."""
    loader = unittest.TestLoader()
    classes = [c for c in globals().values()
               if isinstance(c, type) and issubclass(c, unittest.TestCase)]
    return {(method if case is PageTest else f"{case.__name__}.{method}"): (case, method)
            for case in classes for method in loader.getTestCaseNames(case)}


def part_tests(name):
    """The tests of a part, as (class, method): those PARTS names for it, or for "rest" every
    test that no other part names."""
    every = every_test()
    named = [t for tests in PARTS.values() for t in tests]
    unknown = sorted(set(named) - set(every))
    if unknown:
        raise SystemExit("PARTS names tests that do not exist: " + ", ".join(unknown))
    if "rest" not in PARTS or PARTS["rest"]:
        raise SystemExit('PARTS needs the part "rest", naming no test, for the tests it leaves')
    if name not in PARTS:
        raise SystemExit(f"no part {name!r}; the parts: " + ", ".join(PARTS))
    chosen = PARTS[name] if name != "rest" else [t for t in every if t not in named]
    return [every[t] for t in chosen]


class PageGridNoteTest(unittest.TestCase):
    """A PNG decoded straight from a JPEG keeps the JPEG's 8 x 8 grid, where stealth is easy to
    find: the page says so after hiding; a copy scaled down by a non-integer factor has none."""

    def setUp(self):
        open_page(page_url)
        downloads.clear()

    def test_stealth_in_a_decoded_jpeg_is_noted_and_not_in_a_scaled_copy(self):
        import subprocess
        import tempfile

        photo = os.path.join(DATA_DIR, "jpeg", "stealth_photo.jpg")
        folder = tempfile.mkdtemp()
        straight = os.path.join(folder, "entpackt.png")
        scaled = os.path.join(folder, "verkleinert.png")
        subprocess.run(["/usr/bin/convert", photo, straight], check=True)
        subprocess.run(["/usr/bin/convert", photo, "-resize", "70%", scaled], check=True)
        note = os.path.join(FORMATS, "notiz.txt")
        tab("hide")
        for carrier, noted in ((straight, True), (scaled, False)):
            with self.subTest(carrier=os.path.basename(carrier)):
                downloads.clear()
                set_hide_options("png", stealth=True)
                choose("HideBMP", carrier)
                choose("HideFile", note)
                type_password("PW", PASSWORD)
                press("Button1")
                self.assertIsNone(message())
                downloads.one()
                shown = [found.text for found in driver.find_elements("id", "Note")]
                self.assertEqual(any("entpacktes JPEG-Foto" in text for text in shown), noted,
                                 shown)


class TimedResult(unittest.TextTestResult):
    """unittest's verbose result, with each test's time: what the parts are balanced by."""

    def startTest(self, test):
        self.started = time.monotonic()
        super().startTest(test)

    def stopTest(self, test):
        super().stopTest(test)
        self.stream.writeln(f"    ({time.monotonic() - self.started:.1f} s)")
        self.stream.flush()


def main():
    global driver, work, downloads, page_url, hidden, REFERENCE
    arguments = sys.argv[5:]
    if arguments[:1] == ["--reference"]:
        REFERENCE = arguments[1]
        arguments = arguments[2:]
    if arguments[:1] == ["--part"]:
        if len(arguments) != 2:
            raise SystemExit("--part takes one name: " + ", ".join(PARTS))
        part_tests(arguments[1])
    if not PAGE_DIR or not os.path.exists(os.path.join(PAGE_DIR, "pixelhort-worker.js")):
        print("The page is not built (make web builds it); skipped.")
        return 77
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    # Photo-sized pictures pass through here: memory-backed where there is such a folder.
    shm = "/dev/shm" if os.access("/dev/shm", os.W_OK) else None
    work = tempfile.mkdtemp(prefix="pixelhort-web-", dir=shm)
    options = webdriver.ChromeOptions()
    for flag in CHROMIUM_FLAGS:
        options.add_argument(flag)
    options.add_argument("--user-data-dir=" + os.path.join(work, "profile"))
    options.add_argument("--window-size=1200,900")
    options.binary_location = "/usr/bin/chromium"
    try:
        driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
        # The longest wait inside the page: the 48-megapixel hide on a loaded machine.
        driver.set_script_timeout(120)
        downloads = Downloads()
        page_url = "file://" + os.path.abspath(os.path.join(PAGE_DIR, "index.html"))
        hidden = HiddenFiles()
        runner = unittest.TextTestRunner(verbosity=2, resultclass=TimedResult)
        if arguments[:1] == ["--part"]:
            tests = unittest.TestSuite(case(method) for case, method in part_tests(arguments[1]))
            return 0 if runner.run(tests).wasSuccessful() else 1
        program = unittest.main(argv=[sys.argv[0]] + arguments, testRunner=runner, exit=False)
        return 0 if program.result.wasSuccessful() else 1
    finally:
        if driver:
            driver.quit()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    if sys.argv[1:] == ["--list-parts"]:
        print(";".join(PARTS))
        sys.exit(0)
    sys.exit(main())
