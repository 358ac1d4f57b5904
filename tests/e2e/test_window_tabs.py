"""The main window, the bar web view and the tab web views that set-up opens."""

import datetime
import re
import time

import pytest

from harness import x11
from harness.fake_crm import PRODUCTION_HOST, TEST_HOST, Response
from harness.telvo import TIMESTAMP as TS

PRODUCTION_URL = "https://127.0.0.1/"  # built-in addresses of the test build
TEST_URL = "https://127.0.0.2/"
BAR_URL = "telvo-app://localhost/bar.html"
OFFLINE_URL = "telvo-app://localhost/offline.html"
TITLE = "^Telvo$"
TEST_TITLE = r"^Telvo \(Test\)$"
SETUP_DONE = rf"^{TS}  INFO kurulum tamamlandı$"
SINGLE_INSTANCE_NAME = "com.kestrova.telvo.desktop.SingleInstance"
WINDOW_HEIGHT = 820  # logical pixels; the window is made 1280 x 820


def record_time(line: str) -> datetime.datetime:
    return datetime.datetime.strptime(line[:26], "%Y-%m-%dT%H:%M:%S.%f")


def wait_for_single_instance(e2e, timeout: float = 10.0) -> None:
    deadline = time.monotonic() + timeout
    while not e2e.bus.name_has_owner(SINGLE_INSTANCE_NAME):
        assert time.monotonic() < deadline, f"nobody took {SINGLE_INSTANCE_NAME} within {timeout}s"
        time.sleep(0.05)


def wait_until_loaded(telvo, url: str) -> None:
    deadline = time.monotonic() + 10
    while telvo.evaluate(url, "document.readyState") != "complete":
        assert time.monotonic() < deadline, f"{url} did not finish loading"
        time.sleep(0.1)


def test_setup_on_a_reachable_crm_opens_the_window_with_the_bar_and_the_crm_tab(e2e):
    telvo = e2e.start(inspector=True)
    telvo.wait_for_log(SETUP_DONE)
    e2e.crm.wait_for_request(lambda r: r.server == PRODUCTION_HOST and r.path == "/")
    x11.wait_for_windows(e2e.display.name, TITLE)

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


@pytest.mark.parametrize("args, host, url, tabs", [
    ([], PRODUCTION_HOST, PRODUCTION_URL, 1),
    (["--test"], TEST_HOST, TEST_URL, 3),
], ids=["normal", "test mode: chat and mail too"])
def test_unreachable_crm_opens_the_offline_page_in_every_tab(e2e, args, host, url, tabs):
    e2e.crm.stop([host])
    telvo = e2e.start(args, inspector=True)
    telvo.wait_for_log(
        rf"^{TS}  WARN CRM'e ulaşılamadı, çevrimdışı sayfası açılıyor url={re.escape(url)}$")
    telvo.wait_for_log(SETUP_DONE)

    deadline = time.monotonic() + 10
    while True:
        pages = sorted(t.url for t in telvo.inspector.targets())
        if pages == sorted([BAR_URL] + [OFFLINE_URL] * tabs) or time.monotonic() > deadline:
            break
        time.sleep(0.1)
    assert pages == sorted([BAR_URL] + [OFFLINE_URL] * tabs)
    assert telvo.evaluate(OFFLINE_URL, "location.href") == OFFLINE_URL
    x11.wait_for_windows(e2e.display.name, TEST_TITLE if args else TITLE)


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
    state = "[location.href, document.visibilityState]"
    assert telvo.evaluate(TEST_URL + "chat", state) == [TEST_URL + "chat", "hidden"]
    assert telvo.evaluate(TEST_URL + "mail", state) == [TEST_URL + "mail", "hidden"]
    assert telvo.evaluate(TEST_URL, state) == [TEST_URL, "visible"]
    x11.wait_for_windows(e2e.display.name, TEST_TITLE)


def test_start_in_tray_leaves_the_window_hidden_until_a_second_start(e2e):
    telvo = e2e.start(["--tepside-basla"])
    telvo.wait_for_log(
        rf"^{TS}  INFO otomatik başlatma: pencere açılmadan tepside kalınıyor$")
    telvo.wait_for_log(SETUP_DONE)
    time.sleep(1)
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


def test_closed_window_hides_keeps_its_pages_and_a_second_start_shows_it(e2e):
    telvo = e2e.start(env={"TELVO_LOG": "debug"}, inspector=True)
    telvo.wait_for_log(SETUP_DONE)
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


@pytest.mark.parametrize("diag", ["", "1", None], ids=["empty", "set", "unset"])
def test_heartbeat_runs_only_with_telvo_diag(e2e, diag):
    telvo = e2e.start(env={"TELVO_DIAG": diag})
    done = telvo.wait_for_log(SETUP_DONE)
    if diag is None:
        time.sleep(3)
        assert "ana iş parçacığı canlı" not in telvo.log_text()
        return
    first = telvo.wait_for_log(rf"^{TS}  INFO ana iş parçacığı canlı beat=1$", timeout=4)
    second = telvo.wait_for_log(rf"^{TS}  INFO ana iş parçacığı canlı beat=2$", timeout=4)
    after_setup = (record_time(first.string) - record_time(done.string)).total_seconds()
    between = (record_time(second.string) - record_time(first.string)).total_seconds()
    assert 1.5 <= after_setup <= 3.0, after_setup
    assert 1.5 <= between <= 2.7, between
