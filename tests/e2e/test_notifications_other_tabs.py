"""Only the CRM tab shows the CRM's notifications on the desktop. The CRM's
origins hold the notification permission in every tab, so a CRM page in an
extra tab (a link with a target, window.open) or in the chat and mail tabs can
call new Notification(); the shell closes it without a desktop notification,
muted or not, while the CRM tab's own path goes on."""

import json
import re

import pytest

from harness.app import PRODUCTION_URL, SETUP_DONE, TEST_URL, wait_for_value
from harness.fake_crm import Response
from harness.telvo import TIMESTAMP as TS
from harness.tray import start_with_tray

CRM_PAGE = Response(body="""<!doctype html><html lang="tr"><head><meta charset="utf-8">
<title>Telvo CRM</title></head><body>
<a id="link" target="_blank" href="/baglanti">bağlantı</a>
<button id="open" onclick="window.open('/pencere')">pencere</button>
</body></html>""")


def page(title: str) -> Response:
    return Response(body=f"<!doctype html><meta charset=utf-8><title>{title}</title><p>{title}")


def notify(telvo, url: str, title: str) -> None:
    """The page at url shows a notification and lists what it sees of it."""
    telvo.evaluate(url, f"""(() => {{
      window.__seen = [];
      const n = window.__notification = new Notification({json.dumps(title)});
      for (const kind of ['show', 'close', 'error'])
        n.addEventListener(kind, () => window.__seen.push(kind));
    }})(), null""")


def refused(telvo, url: str, tab: str) -> None:
    """Waits until the page at url sees its notification closed, and the shell
    logged that it was the tab's."""
    wait_for_value(telvo, url, "window.__seen.includes('close')", True)
    telvo.wait_for_log(rf"^{TS} DEBUG sayfa bildirimi yalnızca CRM sekmesinde gösterilir "
                       rf"tab={tab} id=\d+$")


def opened(telvo, selector: str, url: str, tab: str) -> None:
    telvo.evaluate(PRODUCTION_URL, f"document.querySelector('{selector}').click()",
                   user_gesture=True)
    telvo.wait_for_log(rf"^{TS} DEBUG sekme açıldı id={tab} kind=Extra$")
    wait_for_value(telvo, url, "document.readyState", "complete")


@pytest.mark.parametrize("muted", [False, True], ids=["not muted", "muted"])
def test_extra_tabs_of_the_crm_show_no_desktop_notification(e2e, notifications, tray_host,
                                                            muted):
    e2e.crm.route("/", CRM_PAGE)
    e2e.crm.route("/baglanti", page("Bağlantı"))
    e2e.crm.route("/pencere", page("Pencere"))
    telvo, item = start_with_tray(e2e, tray_host, inspector=True)
    telvo.wait_for_log(SETUP_DONE)
    wait_for_value(telvo, PRODUCTION_URL, "document.readyState", "complete")
    if muted:
        item.click("Bildirimleri Sustur", "Açana kadar")
        telvo.wait_for_log(rf"^{TS}  INFO bildirimler açana kadar susturuldu$")

    tabs = {"tab-1": PRODUCTION_URL + "baglanti", "tab-2": PRODUCTION_URL + "pencere"}
    opened(telvo, "#link", tabs["tab-1"], "tab-1")
    opened(telvo, "#open", tabs["tab-2"], "tab-2")
    for tab, url in tabs.items():
        # The page reads the permission as granted, as in the CRM tab.
        assert telvo.evaluate(url, "Notification.permission") == "granted"
        notify(telvo, url, f"Ek sekme {tab}")
        refused(telvo, url, tab)
        # Never shown, and no error: closed, as if a person had closed it.
        assert telvo.evaluate(url, "window.__seen") == ["close"]
    if muted:
        item.click("Bildirimleri Sustur", "Sesi Aç")
        telvo.wait_for_log(rf"^{TS}  INFO bildirimler yeniden açıldı$")

    # Barrier: the CRM tab's notification, shown after them, is the first the
    # service gets.
    notify(telvo, PRODUCTION_URL, "CRM sekmesi")
    [sent] = notifications.wait_for_notifications(1)
    assert (sent["summary"], sent["actions"]) == ("CRM sekmesi", ["default", "Aç"])
    assert [n["summary"] for n in notifications.notifications()] == ["CRM sekmesi"]
    assert not re.search(r'sayfa bildirimi gösteriliyor .*title="Ek sekme', telvo.log_text())


def test_chat_and_mail_tabs_show_no_desktop_notification(e2e, notifications):
    for path in ("/chat", "/mail"):
        e2e.crm.route(path, page(path[1:]))
    telvo = e2e.start(["--test"], env={"TELVO_LOG": "debug"}, inspector=True)
    telvo.wait_for_log(SETUP_DONE)
    for tab in ("chat", "mail"):
        url = TEST_URL + tab
        wait_for_value(telvo, url, "document.readyState", "complete")
        assert telvo.evaluate(url, "Notification.permission") == "granted"
        notify(telvo, url, f"{tab} sekmesi")
        refused(telvo, url, tab)
        assert telvo.evaluate(url, "window.__seen") == ["close"]

    wait_for_value(telvo, TEST_URL, "document.readyState", "complete")
    notify(telvo, TEST_URL, "CRM sekmesi")
    [sent] = notifications.wait_for_notifications(1)
    assert sent["summary"] == "CRM sekmesi"
    assert [n["summary"] for n in notifications.notifications()] == ["CRM sekmesi"]
    assert not re.search(r"sayfa bildirimi gösteriliyor .*(chat|mail) sekmesi",
                         telvo.log_text())
