#!/usr/bin/python3
"""The browser page in headless Chromium, driven as a user drives it: files chosen and dropped,
passwords typed, buttons pressed by mouse and keyboard, messages read, results downloaded. What
the page hides must be byte for byte what pixelhort-cli hides, and each restores the other's.

Usage: page_test.py PAGE_DIR CLI DATA_DIR OUT_DIR   (exit 77: the page has not been built)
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

PAGE_DIR, CLI, DATA_DIR, OUT_DIR = (sys.argv[1:5] + [None] * 4)[:4]

CHROMIUM_FLAGS = ("--headless --no-sandbox --disable-gpu --disable-quic --no-first-run "
                  "--disable-background-networking --disable-component-update --disable-sync "
                  "--disable-dev-shm-usage").split()

NO_PASSWORD = "Bitte geben Sie ein Passwort an."
A_FILE_NOT_FOUND = "Eine Datei kann nicht gefunden werden."
PICTURE_NOT_FOUND = "Die Bitmap-Datei kann nicht gefunden werden."
NO_ROOM = "Die Bitmap-Datei liefert nicht genug Platz."
ONLY_BMP = "Es werden nur Bilder im BMP-Format unterstützt."
NO_PAYLOAD = "Das Bitmap enthält keine versteckte Nachricht oder das Passwort ist falsch."
PASSWORD_CHARACTER = ("Das Passwort enthält das Zeichen „П“, das Pixelhort nicht speichern kann. "
                      "Bitte verwenden Sie nur Buchstaben, Ziffern und Zeichen westeuropäischer "
                      "Sprachen.")
TOO_LARGE = "Das Bild ist zu groß für diese Seite: Sie bearbeitet Bilder bis 200 Megapixel."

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


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)
    return path


def read(path):
    with open(path, "rb") as f:
        return f.read()


def suite(name):
    return os.path.abspath(os.path.join(DATA_DIR, "bmpsuite", name))


def cli(*args, cwd=None):
    password_file = os.path.join(work, "password.txt")
    write(password_file, PASSWORD.encode("utf-8"))
    return subprocess.run([CLI, args[0], "--password-file", password_file, *args[1:]],
                          cwd=cwd, check=True, capture_output=True, timeout=60).stdout


def js(script, *args):
    return driver.execute_script(script, *args)


def wait_for(condition, what, seconds=30):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


class Downloads:
    """The browser's download folder, emptied before each command."""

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
        return name, read(os.path.join(self.dir, name))


downloads = None


def open_page(url):
    driver.get(url)
    wait_for(lambda: js("return document.body.dataset.ready === 'true'"), "the page's module")


def element(id_):
    return driver.find_element("id", id_)


def tab(name):
    element({"hide": "TabSheet1", "restore": "TabSheet2"}[name]).click()


def choose(field, path):
    """Chooses a file in a path field through its file input, as the picker does."""
    before = js("return arguments[0].textContent", element(field + "Name"))
    element(field).send_keys(path)
    settle(before, field)


def drop(field, path):
    """Drops a file onto a path field's group: the drop event carries it as a user's drop does."""
    before = js("return arguments[0].textContent", element(field + "Name"))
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
        input.remove();""", carrier, element(field))
    settle(before, field)


def settle(before, field):
    # The field's handling runs in the worker; it is done when the page is no longer busy, or
    # shows a message box that holds the page until closed.
    wait_for(lambda: js("return !document.body.dataset.busy") or message(), "the field")


def message():
    """The open message box's (title, text), or None."""
    return js("""
        const box = document.getElementById('Box');
        return box && box.open ? [document.getElementById('BoxTitle').textContent,
                           document.getElementById('BoxText').textContent] : null;""")


def close_message():
    element("BoxOk").click()
    wait_for(lambda: message() is None and js("return !document.body.dataset.busy"),
             "the message box to close")


def press(button):
    # The command ends with a download, or with a message box that holds the page until closed.
    element(button).click()
    wait_for(lambda: js("return !document.body.dataset.busy") or message(), "the command")


def type_password(field, text):
    box = element(field)
    box.clear()
    box.send_keys(text)


def hide_in_page(carrier, hidden, password=PASSWORD, by_drop=False):
    open_page(page_url)
    downloads.clear()
    (drop if by_drop else choose)("HideBMP", carrier)
    (drop if by_drop else choose)("HideFile", hidden)
    type_password("PW", password)
    press("Button1")
    return downloads.one()


def restore_in_page(picture, password=PASSWORD):
    open_page(page_url)
    downloads.clear()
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
        if message() is not None:
            close_message()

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
                page_name, page_bytes = hide_in_page(carrier, hidden.german, by_drop=by_drop)
                expected = os.path.join(work, "cli-" + os.path.basename(name))
                cli("hide", "--force", carrier, hidden.german, expected)
                self.assertEqual(page_name, os.path.basename(name))
                self.assertEqual(page_bytes, read(expected), "page and CLI differ")

    def test_restores_what_the_command_line_hid_and_the_reverse(self):
        for name in ["g/rgb24.bmp", "g/pal8topdown.bmp", "g/rgb32bf.bmp"]:
            with self.subTest(carrier=name):
                by_cli = os.path.join(work, "by-cli-" + os.path.basename(name))
                cli("hide", "--force", suite(name), hidden.german, by_cli)
                restored_name, restored = restore_in_page(by_cli)
                self.assertEqual(restored_name, GERMAN_NAME)
                self.assertEqual(restored, read(hidden.german))

                _, by_page = hide_in_page(suite(name), hidden.german)
                by_page_path = write(os.path.join(work, "by-page.bmp"), by_page)
                folder = tempfile.mkdtemp(dir=work)
                written = cli("restore", by_page_path, cwd=folder).decode("utf-8").strip()
                self.assertEqual(written, GERMAN_NAME)
                self.assertEqual(read(os.path.join(folder, GERMAN_NAME)), read(hidden.german))

    def test_a_sealed_file_comes_out_as_hidden_with_a_note(self):
        # The page opens no seal; it offers the sealed file as it is, and says so.
        sealed = write(os.path.join(work, "pixelhort.seal"),
                       b"\x89PXSEAL\n\x01" + random.Random(7).randbytes(600))
        picture = os.path.join(work, "sealed.bmp")
        cli("hide", "--force", suite("g/rgb24.bmp"), sealed, picture)
        name, data = restore_in_page(picture)
        self.assertEqual((name, data), ("pixelhort.seal", read(sealed)))
        self.assertIn("versiegelt", element("Note").text)

        plain = os.path.join(work, "plain.bmp")
        cli("hide", "--force", suite("g/rgb24.bmp"), hidden.german, plain)
        restore_in_page(plain)
        self.assertEqual(js("return document.getElementById('Note')"), None)

    def check_message(self, title, text):
        self.assertEqual(message(), [title, text])
        close_message()

    def test_hide_messages(self):
        # Each step changes one input of the page before it, as a user corrects a mistake.
        open_page(page_url)
        downloads.clear()
        type_password("PW", PASSWORD)
        choose("HideFile", hidden.german)
        press("Button1")
        self.check_message("Fehler", A_FILE_NOT_FOUND)  # no carrier
        choose("HideBMP", suite("g/rgb24.bmp"))
        choose("HideFile", hidden.large)
        press("Button1")
        self.check_message("Fehler", NO_ROOM)
        choose("HideFile", hidden.german)
        type_password("PW", "abc")  # three letters give a key column of 0
        press("Button1")
        self.check_message("Pixelhort", "Division by zero.")
        type_password("PW", "Пароль")  # Windows-1252 has no Cyrillic letters
        press("Button1")
        self.check_message("Fehler", PASSWORD_CHARACTER)
        type_password("PW", "")
        press("Button1")
        self.check_message("Fehler", NO_PASSWORD)

        open_page(page_url)
        choose("HideBMP", suite("g/rgb24.bmp"))
        type_password("PW", PASSWORD)
        press("Button1")
        self.check_message("Fehler", A_FILE_NOT_FOUND)  # no file to hide
        self.assertEqual(os.listdir(downloads.dir), [])

    def test_restore_messages(self):
        open_page(page_url)
        downloads.clear()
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
        self.assertEqual(os.listdir(downloads.dir), [])

    def test_picture_fields_refuse_at_once_and_stay_empty(self):
        too_large = write(os.path.join(work, "riesig.bmp"), bmp24(20000, 20000))
        not_bmp = write(os.path.join(work, "bild.png"), read(suite("g/rgb24.bmp")))
        cases = [
            ("not a BMP name", not_bmp, "Fehler", ONLY_BMP),
            ("malformed", suite("b/badplanes.bmp"), "Pixelhort", "Bitmap image is not valid."),
            ("beyond the page's memory", too_large, "Fehler", TOO_LARGE),
        ]
        for what, path, title, text in cases:
            with self.subTest(what):
                open_page(page_url)
                for field, info in [("HideBMP", "BitmapInfo"), ("reFile", "reInfo")]:
                    if field == "reFile":
                        tab("restore")
                    choose(field, path)
                    self.check_message(title, text)
                    self.assertIn("kein Bild gewählt", element(field + "Name").text)
                    self.assertEqual(element(info).text, "")

    def test_labels_show_sizes_and_capacity(self):
        open_page(page_url)
        choose("HideFile", hidden.german)
        self.assertEqual(element("FileInfo").text, "Größe: 1.500 Bytes")
        self.assertEqual(element("BitmapKap").text, "")
        choose("HideBMP", suite("g/rgb24.bmp"))
        self.assertEqual(element("BitmapInfo").text,
                         "Dateigröße: 24.630 Bytes\nBildgröße: 127 x 64 Pixel ²")
        # 127 x 64 x 3 / 8 - 6 - 20 (the name's Windows-1252 bytes) = 3022
        self.assertEqual(element("BitmapKap").text, "Maximale Kapazität: 3.022 Bytes")
        tab("restore")
        choose("reFile", suite("g/pal8.bmp"))
        self.assertEqual(element("reInfo").text,
                         "Dateigröße: 9.254 Bytes\nBildgröße: 127 x 64 Pixel ²")
        tab("hide")
        self.assertEqual(element("BitmapKap").text, "Maximale Kapazität: 3.022 Bytes")

    def test_keyboard_alone(self):
        from selenium.webdriver.common.action_chains import ActionChains
        from selenium.webdriver.common.keys import Keys

        open_page(page_url)
        downloads.clear()
        choose("HideBMP", suite("g/rgb24.bmp"))
        choose("HideFile", hidden.german)
        element("TabSheet1").click()
        keys = ActionChains(driver)
        order = []
        for _ in range(4):
            keys.send_keys(Keys.TAB).perform()
            order.append(js("return document.activeElement.id"))
        self.assertEqual(order, ["HideFile", "HideBMP", "PW", "Button1"])
        # Type the password and press the button with the keyboard.
        element("PW").send_keys(PASSWORD + Keys.TAB + Keys.ENTER)
        wait_for(lambda: js("return !document.body.dataset.busy"), "the command")
        name, data = downloads.one()
        expected = os.path.join(work, "keyboard.bmp")
        cli("hide", "--force", suite("g/rgb24.bmp"), hidden.german, expected)
        self.assertEqual(data, read(expected))
        # Arrow keys move between the two pages.
        element("TabSheet1").send_keys(Keys.ARROW_RIGHT)
        self.assertEqual(js("return document.activeElement.id"), "TabSheet2")
        self.assertFalse(element("PageRestore").get_attribute("hidden"))
        self.assertTrue(element("PageHide").get_attribute("hidden"))

    def test_every_control_has_a_label(self):
        open_page(page_url)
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
        open_page(page_url)
        driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                               {"width": 390, "height": 844, "deviceScaleFactor": 1,
                                "mobile": True})
        try:
            choose("HideBMP", suite("g/rgb24.bmp"))
            choose("HideFile", hidden.german)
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
            downloads.clear()
            choose("HideBMP", suite("g/rgb24.bmp"))
            choose("HideFile", hidden.german)
            type_password("PW", PASSWORD)
            press("Button1")
            _, data = downloads.one()
            expected = os.path.join(work, "served.bmp")
            cli("hide", "--force", suite("g/rgb24.bmp"), hidden.german, expected)
            self.assertEqual(data, read(expected))
            # Pressed again, the command hides into the carrier as chosen, not into its result.
            downloads.clear()
            press("Button1")
            self.assertEqual(downloads.one()[1], read(expected))
            origins = js("""return performance.getEntriesByType('resource')
                               .map(e => new URL(e.name).origin)""")
            self.assertTrue(all(o == url.rsplit("/", 1)[0] for o in origins), origins)
        policy = js("""return document.querySelector(
                           'meta[http-equiv="Content-Security-Policy"]').content""")
        self.assertIn("connect-src 'none'", policy)
        self.assertNotIn("http", policy)

    def test_48_megapixel_carrier(self):
        # A photo-sized carrier: the page holds it decoded and hidden into, while its progress
        # moves, and the result is the command line's. The file leaves its rows out (they read
        # as black), which spares the test writing 144 MB that the page holds all the same.
        carrier = write(os.path.join(work, "foto-48mp.bmp"), bmp24(8000, 6000))
        payload = write(os.path.join(work, "bericht.bin"), random.Random(48).randbytes(1 << 20))
        open_page(page_url)
        downloads.clear()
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


page_url = None
hidden = None


def main():
    global driver, work, downloads, page_url, hidden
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
        downloads = Downloads()
        page_url = "file://" + os.path.abspath(os.path.join(PAGE_DIR, "index.html"))
        hidden = HiddenFiles()
        program = unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[5:], exit=False)
        return 0 if program.result.wasSuccessful() else 1
    finally:
        if driver:
            driver.quit()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
