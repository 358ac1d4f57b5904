"""What set-up reads before it opens the window: the stored device token (keyring
and token file), the theme cache with the desktop's accent colour, the tab
colours, and how it copes when they are broken or have no folder."""

import json
import os
import re
import time

import pytest

from harness.app import SETUP_DONE, wait_for
from harness.keyring import Keyring
from harness.telvo import TIMESTAMP as TS
from harness import x11

ACCOUNT = "127.0.0.1"  # the host of the test build's CRM address
TOKEN = "tok-e2e-5f1c9a3d"
RECORD = json.dumps({"token": TOKEN, "id": 12})
FROM_FILE = rf"^{TS}  WARN token anahtarlıktan değil dosyadan okundu$"
GSETTINGS_ARGS = ["get", "org.gnome.desktop.interface", "accent-color"]
CRM_THEME = {
    "source": "crm", "scheme": "light", "bg": "#fafafa", "panel": "#eeeeee",
    "border": "#dddddd", "text": "#111111", "text_muted": "#555555", "accent": "#0b5fff",
    "accent_text": "#ffffff", "danger": "#c62828", "success": "#2e7d32",
    "font_family": "Inter, sans-serif", "font_size_px": 14.0,
}


def token_file(e2e, account: str = ACCOUNT):
    key = account.replace(".", "_")
    return e2e.home.config / "com.kestrova.telvo.desktop" / f"token-{key}.json"


FOLDER = object()  # in place of the token file's text: a folder at its path
NORMAL = ([], {})  # how the program is started: arguments and environment


@pytest.mark.parametrize("start, item, file_text, from_file, found", [
    (NORMAL, (ACCOUNT, RECORD), None, False, True),
    (NORMAL, ("127.0.0.2", RECORD), None, False, False),
    (NORMAL, None, RECORD, True, True),
    (NORMAL, None, RECORD[:-5], True, False),
    (NORMAL, None, json.dumps({"token": 12345, "id": 1}), True, False),
    (NORMAL, None, FOLDER, False, False),
    (NORMAL, None, b"\xff" + RECORD.encode(), False, False),
    (NORMAL, (ACCOUNT, "not a record " + TOKEN), RECORD, True, True),
    (NORMAL, (ACCOUNT, RECORD), "{broken", False, True),
    ((["--test"], {}), None, RECORD, True, True),
    (([], {"XDG_CONFIG_HOME": ""}), None, RECORD, True, True),
], ids=["keyring item", "keyring item of another account", "token file only, no keyring",
        "token file cut short", "token file with a number for the token",
        "token file is a folder", "token file not UTF-8",
        "unreadable keyring secret, file next", "keyring first, file not read",
        "test mode: test CRM host, same token folder", "empty XDG_CONFIG_HOME means HOME/.config"])
def test_stored_token_is_read_from_the_keyring_then_the_token_file(
        e2e, request, start, item, file_text, from_file, found):
    """item: (account, secret) stored in a gnome-keyring on the bus, or None for
    a bus without any Secret Service."""
    args, env = start
    account = "127.0.0.2" if args else ACCOUNT
    if item is not None:
        ring: Keyring = request.getfixturevalue("keyring")
        item_account, secret = item
        ring.store(Keyring.token_attributes(item_account), secret)
    path = token_file(e2e, account)
    if file_text is FOLDER:
        path.mkdir(parents=True)
    elif file_text is not None:
        path.parent.mkdir(parents=True)
        path.write_bytes(file_text if isinstance(file_text, bytes) else file_text.encode())

    telvo = e2e.start(args, env=env)
    outcome = telvo.wait_for_log(
        rf"^{TS}  INFO (kayıtlı token bulundu|kayıtlı token yok; giriş bekleniyor) "
        rf"account={re.escape(account)}$")
    telvo.wait_for_log(SETUP_DONE)
    lines = telvo.log_lines()
    assert outcome.group(1) == ("kayıtlı token bulundu" if found else
                                "kayıtlı token yok; giriş bekleniyor")
    warned = [i for i, line in enumerate(lines) if re.match(FROM_FILE, line)]
    assert len(warned) == int(from_file), lines
    if from_file:
        assert warned[0] < lines.index(outcome.string)
    for text in (telvo.log_text(), telvo.stdout_text(), telvo.stderr_text()):
        assert TOKEN not in text


@pytest.mark.parametrize("args, cache, gsettings, source, scheme, asked", [
    ([], None, None, "Fallback", "Dark", True),
    ([], ("", "{not json"), None, "Fallback", "Dark", True),
    ([], None, "'purple'\n", "Os", "Dark", True),
    ([], None, "'chartreuse'\n", "Fallback", "Dark", True),
    ([], ("", json.dumps(CRM_THEME)), "'purple'\n", "Crm", "Light", False),
    (["--test"], ("test", json.dumps(CRM_THEME)), None, "Crm", "Light", False),
    (["--test"], ("", json.dumps(CRM_THEME)), None, "Fallback", "Dark", True),
], ids=["no cache, gsettings fails", "cache not JSON", "desktop accent purple",
        "accent outside the list", "cached CRM theme", "test mode reads its test folder",
        "test mode ignores the normal cache"])
def test_start_theme_from_the_cache_else_the_desktop_accent(e2e, args, cache, gsettings, source,
                                                             scheme, asked):
    """cache: (sub-folder of the configuration folder, text of theme-cache.json)."""
    if cache is not None:
        folder = e2e.home.config_dir() / cache[0]
        folder.mkdir(parents=True)
        (folder / "theme-cache.json").write_text(cache[1])
    if gsettings is not None:
        e2e.tools.set_behaviour("gsettings", stdout=gsettings)
    telvo = e2e.start(args, env={"TELVO_LOG": "debug"})
    telvo.wait_for_log(rf"^{TS} DEBUG başlangıç teması source={source} scheme={scheme}$")
    telvo.wait_for_log(SETUP_DONE)
    assert e2e.tools.calls("gsettings") == ([GSETTINGS_ARGS] if asked else [])


def test_tab_colours_that_are_not_an_object_are_reported_and_set_up_goes_on(e2e):
    e2e.home.config_dir().mkdir(parents=True)
    (e2e.home.config_dir() / "tab-colors.json").write_text('["#112233", "#445566"]')
    telvo = e2e.start()
    telvo.wait_for_log(
        rf"^{TS}  WARN sekme renkleri okunamadı, varsayılanlar kullanılıyor error=\S.*$")
    telvo.wait_for_log(SETUP_DONE)
    x11.wait_for_windows(e2e.display.name, "^Telvo$")


def test_without_a_configuration_folder_nothing_is_read_and_set_up_completes(e2e):
    # What the usual folder holds would change the start; it is not the one in use.
    folder = e2e.home.config_dir()
    folder.mkdir(parents=True)
    (folder / "theme-cache.json").write_text(json.dumps(CRM_THEME))
    (folder / "tab-colors.json").write_text("[]")
    blocker = e2e.scratch / "a-file"
    blocker.write_text("")
    e2e.tools.set_behaviour("gsettings", stdout="'purple'\n")

    telvo = e2e.start(env={"TELVO_LOG": "debug", "XDG_CONFIG_HOME": str(blocker / "config")})
    telvo.wait_for_log(rf"^{TS} DEBUG başlangıç teması source=Os scheme=Dark$")
    telvo.wait_for_log(SETUP_DONE)
    x11.wait_for_windows(e2e.display.name, "^Telvo$")
    assert "sekme renkleri" not in telvo.log_text()
    assert e2e.tools.calls("gsettings") == [GSETTINGS_ARGS]


@pytest.mark.parametrize("args", [[], ["--test"]], ids=["normal", "test mode"])
def test_temporary_files_of_a_write_cut_short_are_removed_at_start(e2e, args):
    """A start after the program was killed in the middle of writing its files
    removes the temporary files its writer left beside them, and only those:
    one changed a few seconds ago may belong to a write another instance is
    still making (a normal and a test instance share .window-state.json), and
    stays."""
    test = bool(args)
    folder = e2e.home.config_dir(test)
    folder.mkdir(parents=True)
    cache = folder / "theme-cache.json"
    cache.write_text(json.dumps(CRM_THEME))
    token = token_file(e2e, "127.0.0.2" if test else ACCOUNT)
    left = [folder / "theme-cache.json.Xq3Zr9", folder / "tab-colors.json.00aZ9b",
            e2e.home.config_dir() / ".window-state.json.a1B2c3",
            token.with_name(token.name + ".K9k9K9")]
    other = [folder / "theme-cache.json.bak", folder / "notlar.txt.Ab3xZ9",
             folder / "theme-cache.json.Xq3Zr", e2e.home.config / "theme-cache.json.Xq3Zr9"]
    fresh = [e2e.home.config_dir() / ".window-state.json.Fr3sh0",
             folder / "theme-cache.json.Fr3sh0"]
    now = time.time()
    for path in left + other + fresh:
        path.write_text('{"yarım"')
        os.utime(path, (now - 3600, now - 3600))
    for path in fresh:
        os.utime(path, (now - 5, now - 5))

    telvo = e2e.start(args)
    wait_for(lambda: [p.name for p in left if p.exists()], [], "left-behind files")
    telvo.wait_for_log(SETUP_DONE)
    assert [p.name for p in other + fresh if not p.exists()] == []
    assert json.loads(cache.read_text()) == CRM_THEME
    for path in left:
        telvo.wait_for_log(rf"^{TS}  INFO yarım kalmış geçici dosya silindi path={re.escape(str(path))}$")
