"""The offline page: the CRM host it names and its retry button, with the CRM
down, back up, or not resolvable at all."""

import re
import subprocess
import time

from harness import screen, x11
from harness.app import (BAR_URL, OFFLINE_URL, PRODUCTION_URL, SETUP_DONE, TEST_TITLE, TEST_URL,
                         TITLE, wait_for, wait_for_value)
from harness.fake_crm import PRODUCTION_HOST, TEST_HOST, Response
from harness.telvo import TIMESTAMP as TS

BAR_HEIGHT = 36
OFFLINE_AT_START = rf"^{TS}  WARN CRM'e ulaşılamadı, çevrimdışı sayfası açılıyor "

# What the page shows: host text, button state and status line.
SHOWN = """[document.getElementById('host').textContent,
            document.getElementById('retry').disabled,
            document.getElementById('status').textContent]"""
CLICK_RETRY = "document.getElementById('retry').click()"
# The bar's tabs (sorted), and the one it marks selected.
BAR_TABS = """[[...document.querySelectorAll('#tabs [role=tab]')].map((t) => t.dataset.tabId).sort(),
               document.querySelector('#tabs [aria-selected=true]')?.dataset.tabId ?? null]"""


def retried(reachable: bool) -> str:
    return rf"^{TS}  INFO bağlantı yeniden denendi reachable={str(reachable).lower()}$"


def retries(telvo, reachable: bool) -> int:
    return sum(1 for line in telvo.log_lines() if re.search(retried(reachable), line))


def wait_for_pages(telvo, expected: list[str], timeout: float = 10.0) -> None:
    """Waits until the inspectable pages are exactly expected (addresses, any order)."""
    deadline = time.monotonic() + timeout
    while (pages := sorted(t.url for t in telvo.inspector.targets())) != sorted(expected):
        assert time.monotonic() < deadline, f"pages {pages}, not {sorted(expected)}"
        time.sleep(0.1)


def start_offline(e2e, args=(), env=None):
    """Starts the program with the fake CRM down; returns it once the offline
    page of every tab has loaded (in test mode the chat and mail tabs show one
    too, at the same address)."""
    e2e.crm.stop()
    telvo = e2e.start(list(args), env=env, inspector=True)
    telvo.wait_for_log(OFFLINE_AT_START)
    telvo.wait_for_log(SETUP_DONE)
    tabs = 3 if "--test" in args else 1

    def loaded() -> list:
        pages = [t for t in telvo.inspector.targets() if t.url == OFFLINE_URL]
        return [evaluate_in(telvo, t, "document.readyState") for t in pages]

    wait_for(loaded, ["complete"] * tabs, "offline pages")
    return telvo


def evaluate_in(telvo, target, expression: str):
    """The JSON value of expression in the page behind one inspector target."""
    result = telvo.inspector.call(target, "Runtime.evaluate",
                                  {"expression": expression, "returnByValue": True})
    assert not result.get("wasThrown"), result
    return result.get("result", {}).get("value")


def click_retry_with_the_pointer(e2e, telvo, title: str) -> None:
    """A real primary-button click at the centre of the retry button of the
    offline page that is shown (in test mode every tab may show one)."""
    [window] = x11.wait_for_windows(e2e.display.name, title)
    shown = [t for t in telvo.inspector.targets() if t.url == OFFLINE_URL and
             evaluate_in(telvo, t, "document.visibilityState") == "visible"]
    assert len(shown) == 1, shown
    x, y = evaluate_in(telvo, shown[0], """(() => {
        const r = document.getElementById('retry').getBoundingClientRect();
        return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];
      })()""")
    subprocess.run(["xdotool", "mousemove", "--window", str(window), str(x), str(y + BAR_HEIGHT),
                    "click", "1"], env={"DISPLAY": e2e.display.name}, check=True,
                   capture_output=True, timeout=10)


def screenshot_painted(e2e, telvo, title: str, name: str):
    """Screenshots until the offline page shows on screen: its card in the panel
    colour on the page background (WebKit paints a little after the load)."""
    [window] = x11.wait_for_windows(e2e.display.name, title)
    origin_x, origin_y = screen.window_origin(e2e.display.name, window)
    origin_y += BAR_HEIGHT
    left, middle = telvo.evaluate(OFFLINE_URL, """(() => {
        const r = document.querySelector('.card').getBoundingClientRect();
        return [Math.round(r.left), Math.round(r.top + r.height / 2)];
      })()""")
    png = screen.screenshot_showing(e2e, name, origin_x + left + 6, origin_y + middle, (47, 47, 47))
    assert screen.pixel(png, origin_x + left - 20, origin_y + middle) == (16, 16, 16), png
    return png


def test_offline_page_names_the_host_and_a_retry_while_down_lets_the_user_try_again(e2e):
    telvo = start_offline(e2e)
    wait_for_value(telvo, OFFLINE_URL, SHOWN, [PRODUCTION_HOST, False, ""])
    screenshot_painted(e2e, telvo, TITLE, "offline-page")

    click_retry_with_the_pointer(e2e, telvo, TITLE)
    telvo.wait_for_log(retried(False))
    wait_for_value(telvo, OFFLINE_URL, SHOWN, [PRODUCTION_HOST, False, "Hâlâ ulaşılamıyor."])
    time.sleep(0.5)  # for the status line to reach the screen
    screenshot_painted(e2e, telvo, TITLE, "offline-page-retried")

    # The button works again, and each retry probes again.
    telvo.evaluate(OFFLINE_URL, CLICK_RETRY)
    wait_for(lambda: retries(telvo, False) >= 2, True, "the second retry")
    wait_for_value(telvo, OFFLINE_URL, SHOWN, [PRODUCTION_HOST, False, "Hâlâ ulaşılamıyor."])
    assert retries(telvo, True) == 0
    assert not e2e.crm.requests
    wait_for_pages(telvo, [BAR_URL, OFFLINE_URL])


def test_retry_once_the_crm_is_back_loads_it_in_the_active_crm_tab(e2e):
    telvo = start_offline(e2e)
    wait_for_value(telvo, OFFLINE_URL, SHOWN, [PRODUCTION_HOST, False, ""])
    e2e.crm.start()
    # Nothing polls: the page stays until the user retries. A poll would come
    # from a clock, so this waits a time, not for a barrier.
    time.sleep(1)
    assert not e2e.crm.requests
    assert telvo.evaluate(OFFLINE_URL, "location.href") == OFFLINE_URL

    click_retry_with_the_pointer(e2e, telvo, TITLE)
    telvo.wait_for_log(retried(True))
    e2e.crm.wait_for_request(lambda r: r.server == PRODUCTION_HOST and r.path == "/")
    wait_for_pages(telvo, [BAR_URL, PRODUCTION_URL])
    wait_for_value(telvo, PRODUCTION_URL, "[document.title, document.visibilityState]",
                   ["Telvo CRM", "visible"])
    wait_for_value(telvo, BAR_URL, BAR_TABS, [["crm"], "crm"])
    assert retries(telvo, False) == 0
    e2e.screenshot("crm-after-retry")


def test_test_mode_retry_from_the_chat_tab_reloads_every_tab_and_shows_the_crm_tab(e2e):
    for path in ("/chat", "/mail"):
        e2e.crm.route(path, Response(body=f"<!doctype html><title>{path}</title><p>{path}"))
    telvo = start_offline(e2e, ["--test"])
    wait_for_pages(telvo, [BAR_URL] + [OFFLINE_URL] * 3)
    wait_for_value(telvo, BAR_URL, BAR_TABS, [["chat", "crm", "mail"], "crm"])

    # The user switches to the chat tab, which shows the offline page too.
    telvo.evaluate(BAR_URL, "document.querySelector('#tabs [data-tab-id=chat]').click()")
    wait_for_value(telvo, BAR_URL, BAR_TABS, [["chat", "crm", "mail"], "chat"])
    offline_pages = [t for t in telvo.inspector.targets() if t.url == OFFLINE_URL]
    assert len(offline_pages) == 3

    e2e.crm.start()
    click_retry_with_the_pointer(e2e, telvo, TEST_TITLE)
    telvo.wait_for_log(retried(True))
    for path in ("/", "/chat", "/mail"):
        e2e.crm.wait_for_request(lambda r, p=path: r.server == TEST_HOST and r.path == p)
    wait_for_pages(telvo, [BAR_URL, TEST_URL, TEST_URL + "chat", TEST_URL + "mail"])
    wait_for_value(telvo, BAR_URL, BAR_TABS, [["chat", "crm", "mail"], "crm"])
    wait_for_value(telvo, TEST_URL, "document.visibilityState", "visible")
    assert telvo.evaluate(TEST_URL + "chat", "document.visibilityState") == "hidden"
    assert telvo.evaluate(TEST_URL + "mail", "document.visibilityState") == "hidden"


def test_unresolvable_crm_host_is_named_on_the_page_and_logged_at_every_probe(e2e):
    dns_failed = rf"^{TS}  WARN DNS çözülemedi host=crm\.invalid$"
    telvo = start_offline(e2e, env={"TELVO_URL": "https://crm.invalid:8443/giris"})
    telvo.wait_for_log(dns_failed)
    wait_for_value(telvo, OFFLINE_URL, SHOWN, ["crm.invalid", False, ""])
    # The probe runs early, next to the web engine's start, but its record
    # comes in the set-up's order: after the token, right before the offline
    # decision.
    messages = [line.split(maxsplit=2)[2] for line in telvo.log_lines()]
    at = next(i for i, message in enumerate(messages) if message.startswith("DNS çözülemedi"))
    assert messages[at - 1].startswith("kayıtlı token yok"), telvo.describe()
    assert messages[at + 1].startswith("CRM'e ulaşılamadı"), telvo.describe()

    telvo.evaluate(OFFLINE_URL, CLICK_RETRY)
    telvo.wait_for_log(retried(False))
    wait_for_value(telvo, OFFLINE_URL, SHOWN, ["crm.invalid", False, "Hâlâ ulaşılamıyor."])
    lines = telvo.log_lines()
    assert sum(1 for line in lines if re.search(dns_failed, line)) == 2, telvo.describe()
    assert retries(telvo, True) == 0
