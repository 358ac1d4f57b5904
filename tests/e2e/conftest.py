"""Fixtures of the end-to-end tests; run them through tests/e2e/run BINARY.

A test takes the ``e2e`` fixture (harness.env.E2eEnv) and starts the program:

    def test_something(e2e):
        telvo = e2e.start(["--test"])
        telvo.wait_for_log(r"Telvo Desktop başlıyor")

Marker ``display(width=1600, height=1000, depth=24, dpi=None, window_manager=False)`` sets
the Xvfb screen; window_manager runs openbox on it.
On failure the screen is saved as artifacts/<test>/failure.png.
"""

import pytest

from harness import settings as settings_mod
from harness.env import E2eEnv
from harness.file_manager import FakeFileManager
from harness.keyring import Keyring
from harness.notifications import FakeNotifications
from harness.tray import FakeWatcher
from harness.xvfb import Display


def pytest_configure(config):
    config.addinivalue_line(
        "markers", "display(width=1600, height=1000, depth=24, dpi=None, window_manager=False): "
        "the Xvfb screen, with openbox managing it on request")


@pytest.fixture(scope="session")
def settings():
    return settings_mod.load()


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    setattr(item, f"report_{report.when}", report)


@pytest.fixture
def e2e(request, settings):
    marker = request.node.get_closest_marker("display")
    display = Display(**(marker.kwargs if marker else {}))
    env = E2eEnv(settings, request.node.nodeid, display)
    try:
        yield env
    finally:
        report = getattr(request.node, "report_call", None)
        if report is not None and report.failed:
            try:
                env.screenshot("failure")
            except Exception:
                pass
        env.close()


def _on_the_bus(e2e, service):
    """Starts a peer service on the test's bus; it stops when the test ends."""
    service.start()
    e2e.on_teardown(service.stop)
    return service


@pytest.fixture
def keyring(e2e):
    """A gnome-keyring Secret Service on the test's bus (harness.keyring.Keyring)."""
    return _on_the_bus(e2e, Keyring(e2e.bus, e2e.home.env(), e2e.artifacts / "keyring.log"))


@pytest.fixture
def notifications(e2e):
    """A desktop notification service on the test's bus (harness.notifications)."""
    return _on_the_bus(e2e, FakeNotifications(e2e.bus))


@pytest.fixture
def file_manager(e2e):
    """A file manager's FileManager1 on the test's bus (harness.file_manager)."""
    return _on_the_bus(e2e, FakeFileManager(e2e.bus))


@pytest.fixture
def tray_host(e2e):
    """A StatusNotifierWatcher with a host registered on the test's bus
    (harness.tray.FakeWatcher): a panel that shows the tray icon, so that
    closing the main window hides it."""
    fake = FakeWatcher(e2e.bus.address, host=True, log=e2e.artifacts / "tray-host.log")
    e2e.on_teardown(fake.stop)
    return fake
