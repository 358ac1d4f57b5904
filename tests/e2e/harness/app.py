"""What the tests know of the program under test: the test build's addresses,
its pages, the records that mark its stages, and waits on them."""

import time

from .bounds import APPEARS
from .telvo import TIMESTAMP as TS

PRODUCTION_URL = "https://127.0.0.1/"  # built-in addresses of the test build
TEST_URL = "https://127.0.0.2/"
BAR_URL = "telvo-app://localhost/bar.html"
OFFLINE_URL = "telvo-app://localhost/offline.html"
TITLE = "^Telvo$"  # the main window's title, as a pattern
TEST_TITLE = r"^Telvo \(Test\)$"
SETUP_DONE = rf"^{TS}  INFO kurulum tamamlandı$"
SINGLE_INSTANCE_NAME = "com.kestrova.telvo.desktop.SingleInstance"


def wait_for(read, expected, what: str, timeout: float = APPEARS):
    """Calls read until it gives expected (or, when expected is callable, a
    value for which it is true); that value."""
    check = expected if callable(expected) else (lambda value: value == expected)
    deadline = time.monotonic() + timeout
    while not check(value := read()):
        wanted = "" if callable(expected) else f", not {expected!r}"
        assert time.monotonic() < deadline, f"{what}: {value!r}{wanted}"
        time.sleep(0.1)
    return value


def wait_for_value(telvo, url: str, expression: str, expected, timeout: float = APPEARS):
    """Waits until expression has the value expected in the page at the whole
    address url, or in the page of an inspector Target."""
    return wait_for(lambda: telvo.evaluate(url, expression), expected, f"{expression} in {url}",
                    timeout)


# Each tab of the bar, in order, as [id, whether it is the active one].
BAR_TABS = ("[...document.querySelectorAll('.tab[data-tab-id]')]"
            ".map(t => [t.dataset.tabId, t.getAttribute('aria-selected') === 'true'])")


def bar_tabs(telvo) -> list:
    return telvo.evaluate(BAR_URL, BAR_TABS)


def started_at_crm(e2e):
    """The program, started with a debug log and the inspector, once set-up is
    done, its CRM tab's page has loaded and the bar shows that tab alone."""
    telvo = e2e.start(env={"TELVO_LOG": "debug"}, inspector=True)
    telvo.wait_for_log(SETUP_DONE)
    wait_for(lambda: telvo.evaluate(PRODUCTION_URL, "document.readyState"), "complete", "CRM page")
    wait_for(lambda: bar_tabs(telvo), [["crm", True]], "bar tabs")
    return telvo


def wait_for_single_instance(e2e, timeout: float = APPEARS) -> None:
    """Waits until a running instance owns the single-instance name."""
    wait_for(lambda: e2e.bus.name_has_owner(SINGLE_INSTANCE_NAME), True,
             f"owner of {SINGLE_INSTANCE_NAME}", timeout)
