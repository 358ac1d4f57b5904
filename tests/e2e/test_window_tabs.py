"""The main window, the bar web view and the tab web views that set-up opens."""

import datetime
import re
import time

import pytest

from harness import x11
from harness.app import (BAR_URL, OFFLINE_URL, PRODUCTION_URL, SETUP_DONE, TEST_TITLE, TEST_URL,
                         TITLE, wait_for, wait_for_single_instance, wait_for_value)
from harness.fake_crm import PRODUCTION_HOST, TEST_HOST, Response
from harness.telvo import TIMESTAMP as TS

WINDOW_HEIGHT = 820  # logical pixels; the window is made 1280 x 820


def record_time(line: str) -> datetime.datetime:
    return datetime.datetime.strptime(line[:26], "%Y-%m-%dT%H:%M:%S.%f")


def wait_until_loaded(telvo, url: str) -> None:
    wait_for_value(telvo, url, "document.readyState", "complete")


def test_setup_on_a_reachable_crm_opens_the_window_with_the_bar_and_the_crm_tab(e2e):
    telvo = e2e.start(inspector=True)
    telvo.wait_for_log(SETUP_DONE)
    e2e.crm.wait_for_request(lambda r: r.server == PRODUCTION_HOST and r.path == "/")
    [window] = x11.wait_for_windows(e2e.display.name, TITLE)
    assert x11.geometry(e2e.display.name, window) == (1280, WINDOW_HEIGHT)
    props = x11.properties(e2e.display.name, window)
    assert "program specified minimum size: 900 by 600" in props
    # Motif hints: the decorations field is valid (flag 0x2) and asks for none.
    assert re.search(r"^_MOTIF_WM_HINTS\(_MOTIF_WM_HINTS\) = 0x2, 0x0, 0x0,", props, re.M), props

    assert telvo.evaluate(PRODUCTION_URL, "[location.href, document.title]") == [
        PRODUCTION_URL, "Telvo CRM"]  # the fake CRM's page, not the offline page
    assert telvo.evaluate(BAR_URL, "location.href") == BAR_URL
    assert sorted(t.url for t in telvo.inspector.targets()) == sorted([BAR_URL, PRODUCTION_URL])
    log = telvo.log_text()
    assert "ulaşılamadı" not in log
    assert log.index("INFO pencere gösteriliyor") < log.index("INFO kurulum tamamlandı")

    wait_until_loaded(telvo, BAR_URL)
    wait_until_loaded(telvo, PRODUCTION_URL)
    e2e.screenshot("window")


@pytest.mark.parametrize("args, url, tabs", [
    ([], PRODUCTION_URL, 1),
    (["--test"], TEST_URL, 3),
    (["--url=https://ali:gizli-parola@127.0.0.1:8443/crm?oturum=1#x"],
     "https://127.0.0.1:8443/crm", 1),
], ids=["normal", "test mode: chat and mail too", "address logged without credentials"])
def test_unreachable_crm_opens_the_offline_page_in_every_tab(e2e, args, url, tabs):
    e2e.crm.stop()  # nothing listens on port 8443 either
    telvo = e2e.start(args, inspector=True)
    telvo.wait_for_log(
        rf"^{TS}  WARN CRM'e ulaşılamadı, çevrimdışı sayfası açılıyor url={re.escape(url)}$")
    telvo.wait_for_log(SETUP_DONE)
    assert "gizli-parola" not in telvo.log_text()

    wait_for(lambda: sorted(t.url for t in telvo.inspector.targets()),
             sorted([BAR_URL] + [OFFLINE_URL] * tabs), "the offline pages")
    for page in [t for t in telvo.inspector.targets() if t.url == OFFLINE_URL]:
        assert telvo.evaluate(page, "location.href") == OFFLINE_URL
    x11.wait_for_windows(e2e.display.name, TEST_TITLE if "--test" in args else TITLE)


def test_test_mode_opens_hidden_chat_and_mail_tabs_before_the_active_crm_tab(e2e):
    for path in ("/chat", "/mail"):
        e2e.crm.route(path, Response(body=f"<!doctype html><title>{path}</title><p>{path}"))
    telvo = e2e.start(["--test"], env={"TELVO_LOG": "debug"}, inspector=True)
    telvo.wait_for_log(SETUP_DONE)

    opened = [re.search(r"DEBUG sekme açıldı id=(\S+) kind=(\S+)$", line)
              for line in telvo.log_lines()]
    assert [m.groups() for m in opened if m] == [("chat", "Chat"), ("mail", "Mail"),
                                                  ("crm", "Main")]
    for path in ("/chat", "/mail", "/"):
        e2e.crm.wait_for_request(lambda r, p=path: r.server == TEST_HOST and r.path == p)
    assert re.search(r"DEBUG GTK bar paketlemesi uygulandı dpr=1 height=36 webviews=4$",
                     telvo.log_text(), re.M)
    x11.wait_for_windows(e2e.display.name, TEST_TITLE)
    state = "[location.href, document.visibilityState, document.hasFocus()]"
    assert telvo.evaluate(TEST_URL + "chat", state) == [TEST_URL + "chat", "hidden", False]
    assert telvo.evaluate(TEST_URL + "mail", state) == [TEST_URL + "mail", "hidden", False]
    wait_for_value(telvo, TEST_URL, state, [TEST_URL, "visible", True])
    # Test mode keeps its web data (cookies, storage) apart.
    data = e2e.home.data / "com.kestrova.telvo.desktop"
    assert [p.name for p in data.iterdir()] == ["test-webview"]


def test_start_in_tray_leaves_the_window_hidden_until_a_second_start(e2e):
    telvo = e2e.start(["--tepside-basla"], inspector=True)
    telvo.wait_for_log(
        rf"^{TS}  INFO otomatik başlatma: pencere açılmadan tepside kalınıyor$")
    # The window is shown, or not, before set-up logs its end.
    telvo.wait_for_log(SETUP_DONE)
    # The main loop has run since (it answers a page): what set-up asked of the
    # X server has gone out, ahead of anything asked here.
    telvo.round_trip(PRODUCTION_URL)
    assert x11.search(e2e.display.name, TITLE) == []
    assert "pencere gösteriliyor" not in telvo.log_text()

    wait_for_single_instance(e2e)
    assert e2e.start().exit_code() == 0
    x11.wait_for_windows(e2e.display.name, TITLE)


@pytest.mark.parametrize("dpr, height", [
    pytest.param("1", 36, marks=pytest.mark.display(dpi=96)),
    pytest.param("1.125", 41, marks=pytest.mark.display(dpi=108)),
    pytest.param("1.25", 45, marks=pytest.mark.display(dpi=120)),
], ids=["96 dpi", "108 dpi: 40.5 rounds up", "120 dpi"])
def test_bar_height_follows_the_screen_resolution(e2e, dpr, height):
    telvo = e2e.start(env={"TELVO_LOG": "debug"}, inspector=True)
    telvo.wait_for_log(
        rf"^{TS} DEBUG GTK bar paketlemesi uygulandı dpr={re.escape(dpr)} height={height} "
        r"webviews=2$")
    telvo.wait_for_log(SETUP_DONE)
    # WebKit draws at the same resolution: the bar page gets its 36 CSS pixels
    # and the CRM tab all of the rest of the window.
    assert telvo.evaluate(BAR_URL, "innerHeight") == 36
    crm = telvo.evaluate(PRODUCTION_URL, "innerHeight")
    assert abs(crm * float(dpr) - (WINDOW_HEIGHT - height)) <= 1.5, crm

    # A resize goes to the tab; the bar keeps its height.
    [window] = x11.wait_for_windows(e2e.display.name, TITLE)
    x11.resize(e2e.display.name, window, 1000, 700)
    wait_for(lambda: abs(telvo.evaluate(PRODUCTION_URL, "innerHeight") * float(dpr) -
                         (700 - height)) <= 1.5, True, "the CRM tab's height after the resize")
    assert telvo.evaluate(BAR_URL, "innerHeight") == 36


def test_closed_window_hides_keeps_its_pages_and_a_second_start_shows_it(e2e, tray_host):
    telvo = e2e.start(env={"TELVO_LOG": "debug"}, inspector=True)
    telvo.wait_for_log(SETUP_DONE)
    tray_host.wait_for_item()
    wait_for_single_instance(e2e)
    [window] = x11.wait_for_windows(e2e.display.name, TITLE)
    assert telvo.evaluate(PRODUCTION_URL, "window.e2eMark = 'kept'") == "kept"
    loads = len([r for r in e2e.crm.requests if r.path == "/"])

    x11.request_close(e2e.display.name, window)
    telvo.wait_for_log(rf"^{TS} DEBUG pencere tepsiye çekildi$")
    x11.wait_for_windows(e2e.display.name, TITLE, present=False)
    assert x11.map_state(e2e.display.name, window) == "IsUnMapped"
    assert telvo.running

    second = e2e.start(env={"TELVO_LOG": "debug"})
    assert second.exit_code() == 0, second.describe()
    telvo.wait_for_log(rf"^{TS}  INFO ikinci kopya engellendi, mevcut pencere öne alınıyor "
                       r"args=1 url=-$")
    assert x11.wait_for_windows(e2e.display.name, TITLE) == [window]
    assert telvo.evaluate(PRODUCTION_URL, "[location.href, window.e2eMark]") == [
        PRODUCTION_URL, "kept"]
    assert len([r for r in e2e.crm.requests if r.path == "/"]) == loads  # not reloaded


def test_test_mode_close_request_closes_the_window(e2e):
    telvo = e2e.start(["--test"], env={"TELVO_LOG": "debug"})
    telvo.wait_for_log(SETUP_DONE)
    [window] = x11.wait_for_windows(e2e.display.name, TEST_TITLE)
    x11.request_close(e2e.display.name, window)
    # Gone from the display, not merely unmapped.
    x11.wait_for_windows(e2e.display.name, TEST_TITLE, present=False, visible_only=False)
    assert "pencere tepsiye çekildi" not in telvo.log_text()
    # With no window and no tray left, the program ends.
    assert telvo.exit_code() == 0


@pytest.mark.parametrize("diag", ["", None], ids=["empty value", "unset"])
def test_heartbeat_runs_only_with_telvo_diag(e2e, diag):
    telvo = e2e.start(env={"TELVO_DIAG": diag})
    done = telvo.wait_for_log(SETUP_DONE)
    if diag is None:
        time.sleep(3)  # a time, not a barrier: past the first beat, had there been one
        assert "ana iş parçacığı canlı" not in telvo.log_text()
        return
    beats = [telvo.wait_for_log(rf"^{TS}  INFO ana iş parçacığı canlı beat={n}$", timeout=5)
             for n in (1, 2, 3)]
    # A beat is logged once the main thread runs it, which a loaded machine can
    # delay by a fraction of a second; the clock between beats is not delayed,
    # so the mean of two intervals halves that error.
    after_setup = (record_time(beats[0].string) - record_time(done.string)).total_seconds()
    between = (record_time(beats[2].string) - record_time(beats[0].string)).total_seconds() / 2
    assert 1.5 <= after_setup <= 3.5, after_setup
    assert 1.6 <= between <= 2.6, between
