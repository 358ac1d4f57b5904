"""The CRM page's notifications on the desktop, against a fake notification
service on the test's bus: what the program sends, and what a click and a
dismissal do."""

import json

import pytest

from harness import x11
from harness.app import BAR_URL, PRODUCTION_URL, SETUP_DONE, wait_for, wait_for_value
from harness.fake_crm import Response
from harness.foreign import foreign_route, foreign_url
from harness.telvo import TIMESTAMP as TS

# Kept by the page: its notifications by name, and what each one saw.
PAGE_NOTIFICATIONS = """(() => {
  window.__shown = window.__shown || {};
  window.__seen = window.__seen || [];
  return Notification.requestPermission().then((permission) => {
    window.__permission = permission;
  });
})(), null"""


def ask_permission(telvo) -> None:
    """The page asks for the permission, as from a click of the user's (WebKit
    refuses a request without one)."""
    telvo.evaluate(PRODUCTION_URL, PAGE_NOTIFICATIONS, user_gesture=True)
    wait_for_value(telvo, PRODUCTION_URL, "window.__permission", "granted")


def show(telvo, name: str, title: str, options: dict | None = None) -> None:
    """The page shows a notification and records its click, close and error."""
    telvo.evaluate(PRODUCTION_URL, f"""(() => {{
      const n = new Notification({json.dumps(title)}, {json.dumps(options or {})});
      for (const kind of ['click', 'close', 'error'])
        n.addEventListener(kind, () => window.__seen.push({json.dumps(name)} + ':' + kind));
      window.__shown[{json.dumps(name)}] = n;
    }})(), null""")


def new_tab_in_front(telvo):
    """Opens a new tab from the bar, which shows the CRM address too, and waits
    until the CRM tab is hidden behind it. The CRM tab's inspector target,
    taken while it was the only page at that address, which names it from
    then on."""
    crm = telvo.inspector.wait_for_target(PRODUCTION_URL)
    assert telvo.invoke(BAR_URL, "tab_new") == {"ok": None}
    wait_for_value(telvo, crm, "document.visibilityState", "hidden")
    return crm


# A page's body that a service reading markup would show as a link and bold text.
MARKUP_BODY = '<b>x</b> & <a href="https://e.example">y</a>'


def started(e2e):
    telvo = e2e.start(inspector=True, env={"TELVO_LOG": "debug"})
    telvo.wait_for_log(SETUP_DONE)
    return telvo


def test_a_page_notification_reaches_the_service_with_every_field(e2e, notifications):
    telvo = started(e2e)
    telvo.wait_for_log(rf"^{TS}  INFO bildirim köprüsü takıldı$")
    ask_permission(telvo)
    show(telvo, "n1", "Başlık", {"body": "Gövde"})

    [sent] = notifications.wait_for_notifications(1)
    assert {key: value for key, value in sent.items() if key not in ("id", "sender")} == {
        "app_name": "Telvo Desktop",
        "replaces_id": 0,
        "app_icon": "telvo-desktop",
        "summary": "Başlık",
        "body": "Gövde",
        "actions": ["default", "Aç"],
        "hints": {"urgency": ("y", 1), "desktop-entry": ("s", "telvo-desktop")},
        "expire_timeout": -1,
    }
    telvo.wait_for_log(rf'^{TS}  INFO sayfa bildirimi gösteriliyor id=\d+ title="Başlık" '
                       r'body_len=6 body="Gövde" tag=none$')
    # A title the page leaves empty stays empty; a tag is logged.
    show(telvo, "n2", "", {"tag": "etiket"})
    assert notifications.wait_for_notifications(2)[1]["summary"] == ""
    telvo.wait_for_log(rf'^{TS}  INFO sayfa bildirimi gösteriliyor id=\d+ title="" '
                       r'body_len=0 body="" tag="etiket"$')

    # The page's own command only logs, cut; the desktop gets nothing from it.
    assert telvo.invoke(PRODUCTION_URL, "page_notification",
                        {"id": 9, "title": "ş" * 250, "body": "ğ" * 1200}) == {"ok": None}
    telvo.wait_for_log(rf'^{TS}  INFO sayfa bildirimi gösteriliyor id=9 title="{"ş" * 200}" '
                       r'body_len=2000$')
    show(telvo, "n3", "Sonraki")
    assert [n["summary"] for n in notifications.wait_for_notifications(3)] == [
        "Başlık", "", "Sonraki"]


@pytest.mark.parametrize("reads_markup, body", [
    (True, "&lt;b&gt;x&lt;/b&gt; &amp; &lt;a href=&quot;https://e.example&quot;&gt;y&lt;/a&gt;"),
    (False, MARKUP_BODY),
], ids=["service reads markup", "plain-text service"])
def test_page_text_reaches_the_service_as_text(e2e, notifications, reads_markup, body):
    notifications.reads_markup = reads_markup
    telvo = started(e2e)
    ask_permission(telvo)
    show(telvo, "markup", "<i>Başlık</i> & y", {"body": MARKUP_BODY})
    [sent] = notifications.wait_for_notifications(1)
    # The summary is plain text for every service: it goes as the page wrote it.
    assert (sent["summary"], sent["body"]) == ("<i>Başlık</i> & y", body)
    assert notifications.calls_of("GetCapabilities")


@pytest.mark.display(window_manager=True)
def test_a_click_brings_back_the_window_and_the_crm_tab_and_reaches_the_page(
        e2e, notifications, tray_host):
    # A panel shows the tray icon, so closing the window hides it there.
    telvo = started(e2e)
    tray_host.wait_for_item()
    [window] = x11.wait_for_windows(e2e.display.name, "^Telvo$")
    ask_permission(telvo)
    show(telvo, "dismissed", "Kapatılacak")
    show(telvo, "clicked", "Tıklanacak")
    first, second = notifications.wait_for_notifications(2)

    # Another tab in front, the window minimised and then hidden to the tray.
    crm = new_tab_in_front(telvo)
    assert telvo.invoke(BAR_URL, "win_minimize") == {"ok": None}
    wait_for(lambda: x11.map_state(e2e.display.name, window), "IsUnMapped", "minimised")
    assert telvo.invoke(BAR_URL, "win_close") == {"ok": None}
    telvo.wait_for_log(rf"^{TS} DEBUG pencere tepsiye çekildi$")

    # The user dismisses one desktop notification, then clicks the other.
    by_title = {n["summary"]: n for n in (first, second)}
    notifications.close(by_title["Kapatılacak"]["id"], 2)
    notifications.invoke_action(by_title["Tıklanacak"]["id"], "default")

    wait_for(lambda: x11.map_state(e2e.display.name, window), "IsViewable", "window shown")
    assert "_NET_WM_STATE_HIDDEN" not in x11.properties(e2e.display.name, window)
    wait_for_value(telvo, crm, "document.visibilityState", "visible")
    wait_for_value(telvo, crm, "window.__seen", ["clicked:click"])
    telvo.wait_for_log(rf"^{TS} DEBUG bildirim tıklaması sayfaya iletildi id=\d+$")
    # The dismissal came first and told the page nothing.
    assert telvo.evaluate(crm, "window.__seen") == ["clicked:click"]
    assert telvo.log_text().count("bildirim tıklaması sayfaya iletildi") == 1
    assert telvo.running


def test_an_action_other_than_default_and_a_closed_page_notification_forward_nothing(
        e2e, notifications):
    telvo = started(e2e)
    ask_permission(telvo)
    show(telvo, "other", "Başka eylem")
    show(telvo, "closed", "Sayfa kapattı")
    first, second = notifications.wait_for_notifications(2)
    by_title = {n["summary"]: n for n in (first, second)}
    telvo.evaluate(PRODUCTION_URL, "window.__shown.closed.close(), null")
    wait_for_value(telvo, PRODUCTION_URL, "window.__seen", ["closed:close"])
    crm = new_tab_in_front(telvo)

    notifications.invoke_action(by_title["Başka eylem"]["id"], "ertele")
    # The page closed this one: the window and the CRM tab come back, but
    # nothing reaches the page.
    notifications.invoke_action(by_title["Sayfa kapattı"]["id"], "default")
    wait_for_value(telvo, crm, "document.visibilityState", "visible")
    assert telvo.evaluate(crm, "window.__seen") == ["closed:close"]
    assert "bildirim tıklaması sayfaya iletildi" not in telvo.log_text()


def test_without_a_notification_service_the_failure_is_logged_and_the_window_goes_on(e2e):
    telvo = started(e2e)
    ask_permission(telvo)
    show(telvo, "n", "Kimse dinlemiyor")
    telvo.wait_for_log(rf"^{TS}  WARN OS bildirimi gösterilemedi error=.*"
                       r"org\.freedesktop\.Notifications")
    # The page got no error, and the window answers.
    assert telvo.evaluate(PRODUCTION_URL, "window.__seen") == []
    assert telvo.invoke(BAR_URL, "win_is_maximized") == {"ok": False}
    new_tab_in_front(telvo)


# A CRM page that asks for the permission as it loads, with no click, in both
# forms, and notifies as soon as it has it; its button opens an empty window.
ASKS_AT_LOAD = """<!doctype html><html lang="tr"><head><meta charset="utf-8">
<title>Telvo CRM</title><script>
window.__atLoad = Notification.permission;
Notification.requestPermission((permission) => { window.__callback = permission; });
Notification.requestPermission().then((permission) => {
  window.__permission = permission;
  if (permission === 'granted') new Notification('Açılışta', {body: 'Tıklamadan'});
});
</script></head><body><button id="blank" onclick="window.__opened = window.open()">boş</button>
</body></html>"""

# The same asking, from a page of another site, which also tries to notify.
FOREIGN_ASKS = """<!doctype html><html lang="tr"><head><meta charset="utf-8">
<title>Yabancı</title><script>
window.__atLoad = Notification.permission;
Notification.requestPermission().then((permission) => { window.__permission = permission; });
const shown = new Notification('Yabancı', {body: 'izinsiz'});
shown.onshow = () => { window.__outcome = 'show'; };
shown.onerror = () => { window.__outcome = 'error'; };
</script></head><body>yabancı</body></html>"""


def test_the_crm_page_has_the_permission_at_load_and_another_site_in_a_tab_does_not(
        e2e, notifications):
    e2e.crm.route("/", Response(body=ASKS_AT_LOAD))
    foreign_route(e2e.crm, "/yabanci", FOREIGN_ASKS)
    telvo = started(e2e)
    wait_for_value(telvo, PRODUCTION_URL, "window.__permission", "granted")
    assert telvo.evaluate(PRODUCTION_URL, "[window.__atLoad, window.__callback]") == [
        "granted", "granted"]
    [sent] = notifications.wait_for_notifications(1)
    assert (sent["summary"], sent["body"]) == ("Açılışta", "Tıklamadan")

    # An extra tab (a window the CRM opened) that goes to another site.
    telvo.evaluate(PRODUCTION_URL, "document.getElementById('blank').click()", user_gesture=True)
    telvo.wait_for_log(rf"^{TS} DEBUG sekme açıldı id=tab-1 kind=Extra$")
    telvo.evaluate(PRODUCTION_URL, f"window.__opened.location.href = '{foreign_url('/yabanci')}'")
    outcome = wait_for(lambda: telvo.evaluate(
        foreign_url("/yabanci"), "[window.__atLoad, window.__permission, window.__outcome]"),
        lambda v: None not in v, "the other site's answers")
    assert outcome == ["default", "denied", "error"]

    # Barrier: a later notification of the CRM arrives, and nothing came between.
    telvo.evaluate(PRODUCTION_URL, "new Notification('Sonra'), null")
    assert [n["summary"] for n in notifications.wait_for_notifications(2)] == [
        "Açılışta", "Sonra"]
    assert len(notifications.notifications()) == 2
