"""Self-update against a fake release feed on the package server (127.0.0.3)
with keys and signatures made by the real minisign: the periodic check and the
bar's pill, the tray's manual check, and installing over an AppImage stand-in
(a copy of the program whose built-in key is the test's key) with the restart
into the new file."""

import base64
import datetime
import json
import os
import re
import shutil
import subprocess
import time
from pathlib import Path

import pytest

from harness import pointer, x11
from harness.app import BAR_URL, PRODUCTION_URL, SETUP_DONE, TITLE, wait_for, wait_for_value
from harness.fake_crm import Response
from harness.foreign import (FRAME_LISTENER, foreign_route, foreign_url, js, page, refused,
                             wait_for_frame_message)
from harness.telvo import TIMESTAMP as TS
from harness.tray import start_with_tray

PACKAGE_HOST = "127.0.0.3"
FEED_PATH = "/api/packages/telvo/generic/telvo-desktop/latest/latest.json"
PACKAGE_PATH = "/packages/Telvo-1.5.0.AppImage"
PACKAGE_URL = f"https://{PACKAGE_HOST}{PACKAGE_PATH}"
RUNNING = "0.9.1"
# base64 of "untrusted comment: minisign public key ": every built-in key
# starts so, and a key file is always 152 characters of base64.
KEY_PREFIX = base64.b64encode(b"untrusted comment: minisign public key ")[:52]
KEY_PATTERN = re.compile(re.escape(KEY_PREFIX) + rb"[A-Za-z0-9+/]+={0,2}")
UPDATE_LOG = {"TELVO_LOG": "info,telvo_desktop::update=debug"}


class Signer:
    """A minisign key pair in a folder of its own."""

    def __init__(self, folder: Path):
        folder.mkdir(parents=True)
        self.folder = folder
        subprocess.run(["minisign", "-G", "-W", "-p", "key.pub", "-s", "key.sec"], cwd=folder,
                       check=True, capture_output=True)

    @property
    def public_key_file(self) -> bytes:
        """The key file, its comment naming the key id in all 16 digits (minisign
        drops leading zeros, which would make the file shorter than a built-in key)."""
        key_line = (self.folder / "key.pub").read_bytes().split(b"\n")[1]
        key_id = int.from_bytes(base64.b64decode(key_line)[2:10], "little")
        return b"untrusted comment: minisign public key %016X\n%s\n" % (key_id, key_line)

    def sign(self, data: bytes, comment: str = "Telvo 1.5.0", legacy: bool = False) -> str:
        (self.folder / "package").write_bytes(data)
        subprocess.run(["minisign", "-S", *(["-l"] if legacy else []), "-s", "key.sec",
                        "-m", "package", "-x", "package.sig", "-t", comment],
                       cwd=self.folder, check=True, capture_output=True)
        return (self.folder / "package.sig").read_text()


def with_key(binary: bytes, key_file: bytes) -> bytes:
    """The program with its built-in update key replaced (same length)."""
    replacement = base64.b64encode(key_file)
    found = KEY_PATTERN.findall(binary)
    assert found and all(len(k) == len(replacement) for k in found), found
    return KEY_PATTERN.sub(replacement, binary)


class Installation:
    """A folder holding Telvo.AppImage: a copy of the program under test with
    the given built-in key, plus a link to the web-process extension."""

    def __init__(self, e2e, key_file: bytes):
        self.folder = e2e.scratch / "Applications"
        self.folder.mkdir()
        build = Path(e2e.settings.binary).resolve().parent
        self.program = with_key(Path(e2e.settings.binary).read_bytes(), key_file)
        self.appimage = self.folder / "Telvo.AppImage"
        self.appimage.write_bytes(self.program)
        self.appimage.chmod(0o755)
        (self.folder / "web-extensions").symlink_to(build / "web-extensions")
        self.listing = sorted(os.listdir(self.folder))

    def names(self) -> list:
        return sorted(os.listdir(self.folder))


def serve_feed(e2e, version="1.5.0", notes="Hızlı sekmeler", signature="", platforms=False,
               status=200):
    e2e.crm.start((PACKAGE_HOST,))
    package = {"url": PACKAGE_URL, "signature": signature}
    record = {"version": version, "notes": notes, "pub_date": "2026-12-14T09:00:00Z"}
    if platforms:
        record["platforms"] = {"linux-x86_64": package, "windows-x86_64": {"url": "x", "signature": "y"}}
    else:
        record.update(package)
    body = json.dumps(record) if status == 200 else ""
    e2e.crm.route(FEED_PATH, Response(status=status, body=body, content_type="application/json"))


def feed_requests(e2e) -> list:
    return [r for r in e2e.crm.requests if r.path == FEED_PATH]


def pill(telvo):
    return telvo.evaluate(BAR_URL, """(() => {
        const p = document.getElementById('update-pill');
        return {hidden: p.hidden, disabled: p.disabled,
                text: document.getElementById('update-text').textContent};
    })()""")


# -- the periodic check -----------------------------------------------------------

def written_at(record: re.Match) -> float:
    """The monotonic time at which the program wrote a log record: its UTC
    timestamp, not the moment the test read it (later, by any amount, on a
    busy machine)."""
    written = datetime.datetime.strptime(record.string[:26], "%Y-%m-%dT%H:%M:%S.%f")
    now = datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None)
    return time.monotonic() - (now - written).total_seconds()


def test_first_check_twenty_seconds_after_setup_shows_the_offer_in_the_pill(e2e):
    serve_feed(e2e, platforms=True)
    telvo = e2e.start(inspector=True)
    setup_done = written_at(telvo.wait_for_log(SETUP_DONE))
    wait_for_value(telvo, BAR_URL, "document.readyState", "complete")
    assert pill(telvo)["hidden"] is True
    request = e2e.crm.wait_for_request(FEED_PATH, timeout=30)
    assert request.time - setup_done >= 19.5
    assert request.server == PACKAGE_HOST
    assert request.header("Accept") == "application/json"
    telvo.wait_for_log(rf"^{TS}  INFO güncelleme bulundu new=1\.5\.0 current=0\.9\.1$")
    # Not an AppImage: the pill names the version and the package manager does it.
    wait_for(lambda: pill(telvo), {"hidden": False, "disabled": True, "text": "v1.5.0 hazır"},
             "update pill")
    assert telvo.invoke(BAR_URL, "update_status") == {"ok": {
        "phase": "available", "currentVersion": RUNNING, "newVersion": "1.5.0",
        "notes": "Hızlı sekmeler", "selfInstallable": False, "manualHint": "sudo pacman -Syu",
        "error": None}}
    mark = e2e.home.config_dir(False) / "update-high-water-mark"
    assert mark.read_bytes() == b"1.5.0"
    assert mark.stat().st_mode & 0o777 == 0o600
    telvo.screenshot("update-pill")


@pytest.mark.parametrize("status,record,phase,error", [
    (204, rf"^{TS} DEBUG güncelleme yok current=0\.9\.1$", "idle", None),
    (500, rf"^{TS}  WARN güncelleme kontrolü başarısız error=.*Update check failed with status: "
          r"500 Internal Server Error.*$", "error",
     "Update check failed with status: 500 Internal Server Error"),
])
def test_check_without_an_offer(e2e, status, record, phase, error):
    serve_feed(e2e, status=status)
    telvo = e2e.start(inspector=True, env=UPDATE_LOG)
    telvo.wait_for_log(SETUP_DONE)
    telvo.wait_for_log(record, timeout=30)
    answer = wait_for(lambda: telvo.invoke(BAR_URL, "update_status")["ok"],
                      lambda s: s["phase"] == phase, "update status")
    assert answer["error"] == error and answer["newVersion"] is None
    assert pill(telvo)["hidden"] is True
    assert not (e2e.home.config_dir(False) / "update-high-water-mark").exists()


# -- the tray's manual check ------------------------------------------------------

@pytest.mark.parametrize("offer", [True, False], ids=["offer", "no offer"])
def test_tray_update_item_checks_at_once_and_an_offer_brings_the_window_back(e2e, tray_host,
                                                                             offer):
    # Nothing to offer until the click, so that only the tray's check can find the offer.
    serve_feed(e2e, status=204)
    telvo, item = start_with_tray(e2e, tray_host)
    telvo.wait_for_log(SETUP_DONE)
    setup_done = time.monotonic()
    [window] = x11.wait_for_windows(e2e.display.name, TITLE)
    x11.request_close(e2e.display.name, window)
    telvo.wait_for_log(rf"^{TS} DEBUG pencere tepsiye çekildi$")
    x11.wait_for_windows(e2e.display.name, TITLE, present=False)

    if offer:
        serve_feed(e2e)
    assert feed_requests(e2e) == []
    clicked = time.monotonic()
    item.click("Güncelleme Kontrolü Yap")
    request = e2e.crm.wait_for_request(FEED_PATH, timeout=15)
    # Fetched on the click, not by the first periodic check (20 s after set-up).
    assert clicked <= request.time < setup_done + 19.5
    assert request.server == PACKAGE_HOST
    telvo.wait_for_log(rf"^{TS}  INFO elle güncelleme kontrolü$")
    if offer:
        telvo.wait_for_log(rf"^{TS}  INFO güncelleme bulundu new=1\.5\.0 current=0\.9\.1$")
        x11.wait_for_windows(e2e.display.name, TITLE)
    else:
        telvo.wait_for_log(rf"^{TS} DEBUG güncelleme yok current=0\.9\.1$")
        # A round trip over D-Bus through the main loop, where showing the window would run.
        item.layout()
        assert x11.search(e2e.display.name, TITLE) == []
    assert len(feed_requests(e2e)) == 1
    assert telvo.running


# -- installation -----------------------------------------------------------------

@pytest.fixture
def signer(e2e):
    return Signer(e2e.scratch / "keys")


def start_installed(e2e, installation, args=()):
    telvo = e2e.start(list(args), inspector=True, binary=installation.appimage,
                      env={"APPIMAGE": str(installation.appimage), **UPDATE_LOG})
    telvo.wait_for_log(SETUP_DONE)
    wait_for_value(telvo, BAR_URL, "document.readyState", "complete")
    return telvo


def test_signed_package_replaces_the_appimage_and_the_program_restarts_into_it(e2e, signer):
    installation = Installation(e2e, signer.public_key_file)
    # The new version: the same program with bytes appended, as an AppImage
    # carries its file system after the executable.
    package = installation.program + b"\n# Telvo 1.5.0 payload\n"
    serve_feed(e2e, signature=signer.sign(package))
    e2e.crm.route(PACKAGE_PATH, Response(body=package, content_type="application/octet-stream"))
    telvo = start_installed(e2e, installation, ["--url=https://127.0.0.1/"])
    # The call never answers: the program is replaced under it.
    telvo.evaluate(BAR_URL, "window.__telvoIpc.invoke('update_install'), 1")
    telvo.wait_for_log(rf"^{TS}  INFO güncelleme indirildi, kuruluyor$", timeout=20)
    download = e2e.crm.wait_for_request(PACKAGE_PATH)
    assert download.header("Accept") == "application/octet-stream"
    # The same process runs again, from the new file, with the same arguments.
    wait_for(lambda: len(re.findall(r"INFO Telvo Desktop başlıyor url=https://127\.0\.0\.1/",
                                    telvo.log_text())), 2, "second start", timeout=30)
    assert telvo.running
    assert os.readlink(f"/proc/{telvo.pid}/exe") == str(installation.appimage)
    assert Path(f"/proc/{telvo.pid}/cmdline").read_bytes().split(b"\0")[1:-1] == \
        [b"--url=https://127.0.0.1/"]
    assert installation.appimage.read_bytes() == package
    assert installation.appimage.stat().st_mode & 0o777 == 0o755
    assert installation.names() == installation.listing
    telvo.wait_for_log(SETUP_DONE)


# A bar call timed inside the bar page, from the call to its answer.
TIMED_STATUS = """(() => {
  window.__e2eTimed = null;
  const start = performance.now();
  window.__telvoIpc.invoke('update_status').then((status) => {
    window.__e2eTimed = {ms: performance.now() - start, phase: status.phase};
  });
})(), null"""

PACKAGE_SIZE = 60_000_000
LINE_RATE = 3_000_000  # bytes a second: the package takes about 20 s


def test_package_of_a_real_size_on_a_slow_line_installs_while_the_window_answers(e2e, signer):
    installation = Installation(e2e, signer.public_key_file)
    package = installation.program + b"\n# Telvo 1.5.0 payload\n"
    package += b"\0" * max(PACKAGE_SIZE - len(package), 0)
    serve_feed(e2e, signature=signer.sign(package))
    e2e.crm.route(PACKAGE_PATH, Response(body=package, content_type="application/octet-stream",
                                         rate=LINE_RATE))
    telvo = start_installed(e2e, installation, ["--url=https://127.0.0.1/"])
    telvo.evaluate(BAR_URL, "window.__telvoIpc.invoke('update_install'), 1")
    download = e2e.crm.wait_for_request(PACKAGE_PATH, timeout=20)

    # Meanwhile the bar shows the download, its calls are answered at once,
    # and a second click starts nothing.
    wait_for(lambda: pill(telvo), {"hidden": False, "disabled": True, "text": "İndiriliyor…"},
             "update pill")
    telvo.evaluate(BAR_URL, TIMED_STATUS)
    timed = wait_for(lambda: telvo.evaluate(BAR_URL, "window.__e2eTimed"), bool, "timed call")
    assert timed["phase"] == "downloading" and timed["ms"] < 100, timed
    assert telvo.invoke(BAR_URL, "update_install") == {"error": "güncelleme zaten kuruluyor"}
    assert telvo.evaluate(BAR_URL, "innerHeight") > 0

    telvo.wait_for_log(rf"^{TS}  INFO güncelleme indirildi, kuruluyor$", timeout=60)
    # Longer than the old limit on the whole download.
    assert time.monotonic() - download.time > 10
    wait_for(lambda: len(re.findall(r"INFO Telvo Desktop başlıyor url=https://127\.0\.0\.1/",
                                    telvo.log_text())), 2, "second start", timeout=30)
    assert installation.appimage.read_bytes() == package
    assert len([r for r in e2e.crm.requests if r.path == PACKAGE_PATH]) == 1
    assert os.readlink(f"/proc/{telvo.pid}/exe") == str(installation.appimage)
    telvo.wait_for_log(SETUP_DONE)


def test_server_silent_mid_package_fails_the_install_and_leaves_the_appimage(e2e, signer):
    installation = Installation(e2e, signer.public_key_file)
    package = installation.program + b"\n# Telvo 1.5.0 payload\n"
    serve_feed(e2e, signature=signer.sign(package))
    # Half the package, then nothing for longer than the 10 s the program waits.
    e2e.crm.route(PACKAGE_PATH, Response(body=package, content_type="application/octet-stream",
                                         pause_at=len(package) // 2, pause=12))
    telvo = start_installed(e2e, installation)
    answer = telvo.invoke(BAR_URL, "update_install", timeout=40)
    download = e2e.crm.wait_for_request(PACKAGE_PATH)
    assert answer == {"error": "HTTP request failed: the server sent nothing for 10 s"}
    assert time.monotonic() - download.time >= 10
    assert installation.appimage.read_bytes() == installation.program
    assert installation.names() == installation.listing
    # The status stays at downloading until the next check; on a loaded
    # machine the periodic one (20 s after set-up) may have begun by now.
    assert telvo.invoke(BAR_URL, "update_status")["ok"]["phase"] in (
        "downloading", "checking", "available")
    # Another click may try again.
    e2e.crm.route(PACKAGE_PATH, Response(status=404, body="yok"))
    assert telvo.invoke(BAR_URL, "update_install", timeout=30) == {
        "error": "Download request failed with status: 404 Not Found"}
    assert telvo.running


def tampered_comment(signature: str) -> str:
    lines = signature.split("\n")
    lines[2] = "trusted comment: Telvo 9.9.9"
    return "\n".join(lines)


def flipped(data: bytes) -> bytes:
    return data[:100] + bytes([data[100] ^ 1]) + data[101:]


@pytest.mark.parametrize("case", ["another key", "flipped byte", "tampered trusted comment",
                                  "malformed signature", "malformed key", "legacy, flipped byte"])
def test_package_that_does_not_verify_is_not_installed(e2e, signer, case):
    other = Signer(e2e.scratch / "other-keys")
    key = signer.public_key_file
    if case == "malformed key":
        # Same length, but the key line is no minisign key.
        key = key[:key.index(b"\n") + 1] + b"!" * (len(key) - key.index(b"\n") - 2) + b"\n"
    installation = Installation(e2e, key)
    package = installation.program + b"\n# Telvo 1.5.0 payload\n"
    signature = {
        "another key": lambda: other.sign(package),
        "flipped byte": lambda: signer.sign(flipped(package)),
        "legacy, flipped byte": lambda: signer.sign(flipped(package), legacy=True),
        "tampered trusted comment": lambda: tampered_comment(signer.sign(package)),
        "malformed signature": lambda: "untrusted comment: x\nRUQ\ntrusted comment: y\nAAAA\n",
        "malformed key": lambda: signer.sign(package),
    }[case]()
    serve_feed(e2e, signature=base64.b64encode(signature.encode()).decode())
    e2e.crm.route(PACKAGE_PATH, Response(body=package, content_type="application/octet-stream"))
    telvo = start_installed(e2e, installation)
    answer = telvo.invoke(BAR_URL, "update_install", timeout=30)
    expected = {
        "another key": "signed with another key",
        "flipped byte": "does not match its signature",
        "legacy, flipped byte": "does not match its signature",
        "tampered trusted comment": "trusted comment does not match",
        "malformed signature": "invalid signature",
        "malformed key": "invalid public key",
    }[case]
    assert expected in answer.get("error", ""), answer
    assert installation.appimage.read_bytes() == installation.program
    assert installation.names() == installation.listing
    status = telvo.invoke(BAR_URL, "update_status")["ok"]
    assert (status["phase"], status["newVersion"]) == ("downloading", "1.5.0")
    assert pill(telvo) == {"hidden": False, "disabled": True, "text": "İndiriliyor…"}
    assert telvo.running


def test_download_answering_404_is_the_command_error(e2e, signer):
    installation = Installation(e2e, signer.public_key_file)
    serve_feed(e2e, signature=signer.sign(b"whatever"))
    e2e.crm.route(PACKAGE_PATH, Response(status=404, body="yok"))
    telvo = start_installed(e2e, installation)
    assert telvo.invoke(BAR_URL, "update_install", timeout=30) == {
        "error": "Download request failed with status: 404 Not Found"}
    assert installation.appimage.read_bytes() == installation.program
    assert installation.names() == installation.listing
    assert telvo.invoke(BAR_URL, "update_status")["ok"]["phase"] == "downloading"


def test_feed_offering_the_running_version_installs_nothing(e2e, signer):
    installation = Installation(e2e, signer.public_key_file)
    serve_feed(e2e, version=RUNNING, signature=signer.sign(b"x"))
    telvo = start_installed(e2e, installation)
    assert telvo.invoke(BAR_URL, "update_install", timeout=30) == {"error": "güncelleme bulunamadı"}
    assert not [r for r in e2e.crm.requests if r.path == PACKAGE_PATH]
    assert telvo.invoke(BAR_URL, "update_status")["ok"]["phase"] == "idle"


def test_without_appimage_install_gives_the_hint_and_fetches_nothing(e2e):
    serve_feed(e2e)
    telvo = e2e.start(inspector=True)
    telvo.wait_for_log(SETUP_DONE)
    wait_for_value(telvo, BAR_URL, "document.readyState", "complete")
    assert telvo.invoke(BAR_URL, "update_install") == {"error": "sudo pacman -Syu"}
    # The answer came before the first periodic check (20 s after set-up).
    assert feed_requests(e2e) == []


def test_pages_other_than_the_bar_cannot_install_or_read_the_status(e2e, signer):
    installation = Installation(e2e, signer.public_key_file)
    serve_feed(e2e, signature=signer.sign(b"x"))
    telvo = start_installed(e2e, installation)
    wait_for_value(telvo, "https://127.0.0.1/", "document.readyState", "complete")
    for command in ("update_install", "update_status"):
        answer = telvo.invoke("https://127.0.0.1/", command, {"force": True, "x": "y" * 100000})
        assert "error" in answer, (command, answer)
    assert feed_requests(e2e) == []
    assert installation.appimage.read_bytes() == installation.program


def test_frame_of_another_site_and_its_popup_cannot_install_or_read_the_status(e2e, signer):
    installation = Installation(e2e, signer.public_key_file)
    serve_feed(e2e, signature=signer.sign(b"x"))
    calls = [["update_install", None], ["update_status", None],
             ["update_install", {"force": True, "x": "y" * 200000}]]
    foreign_route(e2e.crm, "/cerceve", page(
        "Yabancı", '<button id="go" onclick="go()" style="position:fixed;inset:0;width:100%;'
        'height:100%">tıkla</button>', f"""
addEventListener('load', () => report('loaded', location.href));
async function go() {{
  const popup = window.open();
  report('results', {{frame: await attempt(window, {js(calls)}),
                      popup: await attempt(popup || {{}}, {js(calls)})}});
}}"""))
    e2e.crm.route("/", Response(body=f"""<!doctype html><html><head><meta charset="utf-8">
<title>Telvo CRM</title>{FRAME_LISTENER}</head><body><iframe id="yabanci"
src="{foreign_url('/cerceve')}" style="position:absolute;left:0;top:0;width:400px;height:200px">
</iframe></body></html>"""))
    telvo = start_installed(e2e, installation)
    wait_for_frame_message(telvo, PRODUCTION_URL, "loaded")
    # A real click: the frame has a user gesture for its popup and its calls.
    pointer.click(e2e.display.name, *pointer.element_centre(telvo, e2e.display.name,
                                                            PRODUCTION_URL, "#yabanci"))
    results = wait_for_frame_message(telvo, PRODUCTION_URL, "results")
    for outcome, (command, _) in zip(results["frame"] + results["popup"], calls + calls,
                                     strict=True):
        assert refused(outcome, command), (command, outcome)
    assert feed_requests(e2e) == []
    assert installation.appimage.read_bytes() == installation.program
    assert installation.names() == installation.listing
