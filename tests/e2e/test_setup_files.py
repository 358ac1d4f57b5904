"""What set-up reads before it opens the window: the stored device token (keyring
and token file), the theme cache with the desktop's accent colour, the tab
colours, and how it copes when they are broken or have no folder."""

import json
import re

import pytest

from harness.keyring import Keyring
from harness.telvo import TIMESTAMP as TS
from harness import x11

ACCOUNT = "127.0.0.1"  # the host of the test build's CRM address
SETUP_DONE = rf"^{TS}  INFO kurulum tamamlandı$"
TOKEN = "tok-e2e-5f1c9a3d"
RECORD = json.dumps({"token": TOKEN, "id": 12})
FROM_FILE = rf"^{TS}  WARN token anahtarlıktan değil dosyadan okundu$"
TOKEN_OUTCOME = (rf"^{TS}  INFO (kayıtlı token bulundu|kayıtlı token yok; giriş bekleniyor) "
                 rf"account={re.escape(ACCOUNT)}$")
GSETTINGS_ARGS = ["get", "org.gnome.desktop.interface", "accent-color"]
CRM_THEME = {
    "source": "crm", "scheme": "light", "bg": "#fafafa", "panel": "#eeeeee",
    "border": "#dddddd", "text": "#111111", "text_muted": "#555555", "accent": "#0b5fff",
    "accent_text": "#ffffff", "danger": "#c62828", "success": "#2e7d32",
    "font_family": "Inter, sans-serif", "font_size_px": 14.0,
}


def token_file(e2e):
    return e2e.home.config / "com.kestrova.telvo.desktop" / "token-127_0_0_1.json"


@pytest.mark.parametrize("item, file_text, from_file, found", [
    ((ACCOUNT, RECORD), None, False, True),
    (("127.0.0.2", RECORD), None, False, False),
    (None, RECORD, True, True),
    (None, RECORD[:-5], True, False),
    (None, json.dumps({"token": 12345, "id": 1}), True, False),
    ((ACCOUNT, "not a record " + TOKEN), RECORD, True, True),
    ((ACCOUNT, RECORD), "{broken", False, True),
], ids=["keyring item", "keyring item of another account", "token file only, no keyring",
        "token file cut short", "token file with a number for the token",
        "unreadable keyring secret, file next", "keyring first, file not read"])
def test_stored_token_is_read_from_the_keyring_then_the_token_file(
        e2e, request, item, file_text, from_file, found):
    """item: (account, secret) stored in a gnome-keyring on the bus, or None for
    a bus without any Secret Service."""
    if item is not None:
        ring: Keyring = request.getfixturevalue("keyring")
        account, secret = item
        ring.store(Keyring.token_attributes(account), secret)
    if file_text is not None:
        token_file(e2e).parent.mkdir(parents=True)
        token_file(e2e).write_text(file_text)

    telvo = e2e.start()
    outcome = telvo.wait_for_log(TOKEN_OUTCOME)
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


@pytest.mark.parametrize("cache, gsettings, source, scheme, asked", [
    (None, None, "Fallback", "Dark", True),
    ("{not json", None, "Fallback", "Dark", True),
    (None, "'purple'\n", "Os", "Dark", True),
    (None, "'chartreuse'\n", "Fallback", "Dark", True),
    (json.dumps(CRM_THEME), "'purple'\n", "Crm", "Light", False),
], ids=["no cache, gsettings fails", "cache not JSON", "desktop accent purple",
        "accent outside the list", "cached CRM theme"])
def test_start_theme_from_the_cache_else_the_desktop_accent(e2e, cache, gsettings, source,
                                                             scheme, asked):
    if cache is not None:
        e2e.home.config_dir().mkdir(parents=True)
        (e2e.home.config_dir() / "theme-cache.json").write_text(cache)
    if gsettings is not None:
        e2e.tools.set_behaviour("gsettings", stdout=gsettings)
    telvo = e2e.start(env={"TELVO_LOG": "debug"})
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
