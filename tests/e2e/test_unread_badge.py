"""The CRM's unread count on the launcher entry (the Unity LauncherEntry
signal on the bus), the tray icon (its image and title as a panel reads them)
and the CRM tab's mark in the bar."""

import json
import os
import shutil
import subprocess
from pathlib import Path

from harness.app import BAR_URL, PRODUCTION_URL, SETUP_DONE, wait_for, wait_for_value
from harness.telvo import TIMESTAMP as TS
from harness.tray import LauncherSignals, start_with_tray

ICONS = Path(__file__).resolve().parents[2] / "icons"
CONVERT = "/usr/bin/convert"  # ImageMagick itself, whatever stands first on PATH
ENTRY = "application://com.kestrova.telvo.desktop.desktop"
CRM_MARK = ("(() => { const b = document.querySelector('[data-tab-id=\"crm\"] .tab__badge');"
            " return b ? b.textContent : null; })()")


def pixels(path) -> bytes:
    return subprocess.run([CONVERT, str(path), "-depth", "8", "RGBA:-"], capture_output=True,
                          check=True).stdout


def tray_icon_file(item) -> Path:
    props = item.properties()
    return Path(props["IconThemePath"]) / (props["IconName"] + ".png")


def dispatch_unread(telvo, count):
    telvo.evaluate(PRODUCTION_URL, "window.dispatchEvent(new CustomEvent('telvo:unread', "
                   f"{{detail: {{count: {json.dumps(count)}}}}})), true")


def test_unread_counts_follow_on_the_launcher_the_tray_and_the_crm_tab(e2e, tray_host):
    launcher = LauncherSignals(e2e.bus.address, log=e2e.artifacts / "launcher.log")
    e2e.on_teardown(launcher.stop)
    telvo, item = start_with_tray(e2e, tray_host, inspector=True)
    telvo.wait_for_log(SETUP_DONE)
    wait_for_value(telvo, PRODUCTION_URL, "document.readyState", "complete")
    app_icon = tray_icon_file(item)
    assert pixels(app_icon) == pixels(ICONS / "32x32.png")

    # count sent, count shown, tray image, tray title, the bar's mark
    steps = [
        (5, 5, ICONS / "tray" / "badge-5.png", "Telvo Desktop — 5 okunmamış", "5"),
        (10, 10, ICONS / "tray" / "badge-9plus.png", "Telvo Desktop — 10 okunmamış", "10"),
        (250, 250, ICONS / "tray" / "badge-9plus.png", "Telvo Desktop — 250 okunmamış", "99+"),
        (12345, 9999, ICONS / "tray" / "badge-9plus.png", "Telvo Desktop — 9999 okunmamış",
         "99+"),
        (0, 0, ICONS / "32x32.png", "Telvo Desktop", None),
    ]
    for sent, shown, image, title, mark in steps:
        before = len(launcher.updates())
        dispatch_unread(telvo, sent)
        wait_for(lambda: len(launcher.updates()), lambda n: n > before, f"signal for {sent}")
        assert launcher.updates()[before] == {"uri": ENTRY,
                          "properties": {"count": shown, "count-visible": shown > 0}}
        wait_for(lambda: item.properties()["Title"], title, f"tray title for {sent}")
        assert pixels(tray_icon_file(item)) == pixels(image), sent
        wait_for_value(telvo, BAR_URL, CRM_MARK, mark)
        if sent in (5, 10):
            shutil.copy(tray_icon_file(item), e2e.artifacts / f"tray-icon-{sent}.png")
    assert len(launcher.updates()) == len(steps)

    # The same count again changes nothing; the next one is the only new signal.
    assert telvo.invoke(PRODUCTION_URL, "report_live_status", {"unread": 0}) == {"ok": None}
    assert telvo.invoke(PRODUCTION_URL, "report_live_status", {"unread": None}) == {"ok": None}
    assert telvo.invoke(PRODUCTION_URL, "report_live_status", {"unread": 3}) == {"ok": None}
    launcher.wait_for(lambda r: r.get("properties", {}).get("count") == 3, "signal for 3")
    assert [u["properties"]["count"] for u in launcher.updates()] == [5, 10, 250, 9999, 0, 3]
    log = telvo.log_text()
    assert log.count("DEBUG okunmamış sayısı uygulanıyor") == 6
    # The tray's image files stay in the private folder.
    folder = tray_icon_file(item).parent
    assert oct(os.stat(folder).st_mode & 0o777) == "0o700"
    assert {oct(os.stat(f).st_mode & 0o777) for f in folder.iterdir()} == {"0o600"}


def test_only_the_crm_tab_may_report_the_count(e2e, tray_host):
    launcher = LauncherSignals(e2e.bus.address, log=e2e.artifacts / "launcher.log")
    e2e.on_teardown(launcher.stop)
    telvo, item = start_with_tray(e2e, tray_host, inspector=True)
    telvo.wait_for_log(SETUP_DONE)
    refused = telvo.invoke(BAR_URL, "report_live_status", {"unread": 4})
    assert "error" in refused, refused
    assert telvo.invoke(PRODUCTION_URL, "report_live_status", {"unread": 2}) == {"ok": None}
    launcher.wait_for(lambda r: r.get("properties", {}).get("count") == 2, "signal for 2")
    assert [u["properties"]["count"] for u in launcher.updates()] == [2]
    assert item.properties()["Title"] == "Telvo Desktop — 2 okunmamış"
    telvo.wait_for_log(rf"^{TS} DEBUG okunmamış sayısı uygulanıyor count=2$")
