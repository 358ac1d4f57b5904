"""Tab, window and navigation commands, driven as the pages drive them: through
the bar page's and the CRM pages' IPC bridge in the running program."""

import re

import pytest

from harness import x11
from harness.app import BAR_URL, PRODUCTION_URL, SETUP_DONE, TEST_URL, bar_tabs, wait_for
from harness.fake_crm import Response
from harness.inspector import InspectorError
from harness.telvo import TIMESTAMP as TS

BAR_ONLY = "bu komut yalnızca pencere barından çağrılabilir"
OK = {"ok": None}

# The bar's tab strip as the page shows it: [id, selected] per tab.


def page(title: str) -> Response:
    return Response(body=f"<!doctype html><title>{title}</title><p>{title}")


def wait_for_bar(telvo, tabs: list[str], active: str, timeout: float = 10.0):
    wait_for(lambda: bar_tabs(telvo), [[t, t == active] for t in tabs], "bar tabs", timeout)


def started(e2e, args=(), **env):
    telvo = e2e.start(list(args), env={"TELVO_LOG": "debug", **env}, inspector=True)
    telvo.wait_for_log(SETUP_DONE)
    return telvo


def test_extra_tabs_open_close_and_never_reuse_a_number(e2e):
    e2e.crm.route("/rapor", page("Rapor"))
    telvo = started(e2e)
    wait_for_bar(telvo, ["crm"], "crm")

    for _ in range(3):
        assert telvo.invoke(PRODUCTION_URL, "open_tab", {"url": "/rapor?gun=1"}) == OK
    wait_for_bar(telvo, ["crm", "tab-1", "tab-2", "tab-3"], "tab-3")
    # Each extra tab shows the address, resolved against the CRM's.
    e2e.crm.wait_for_request(lambda r: r.target == "/rapor?gun=1")
    wait_for(lambda: telvo.evaluate(BAR_URL, "document.querySelector("
                                             "'[data-tab-id=\"tab-1\"]').title"),
             "Rapor", "tab-1's title")

    # Closing the active third tab activates its left neighbour.
    assert telvo.invoke(BAR_URL, "tab_close", {"id": "tab-3"}) == OK
    wait_for_bar(telvo, ["crm", "tab-1", "tab-2"], "tab-2")
    # Closing an inactive one keeps the active tab.
    assert telvo.invoke(BAR_URL, "tab_close", {"id": "tab-1"}) == OK
    wait_for_bar(telvo, ["crm", "tab-2"], "tab-2")
    assert telvo.invoke(BAR_URL, "tab_close", {"id": "crm"}) == {
        "error": "sabit sekme kapatılamaz"}
    assert telvo.invoke(BAR_URL, "tab_close", {"id": "tab-3"}) == {"error": "sekme bulunamadı"}

    # A new tab from the bar opens the CRM address with the next number (so
    # the CRM tab is named by the inspector target it had alone there).
    crm = telvo.inspector.wait_for_target(PRODUCTION_URL)
    assert telvo.invoke(BAR_URL, "tab_new") == OK
    wait_for_bar(telvo, ["crm", "tab-2", "tab-4"], "tab-4")
    # The CRM's grants do not reach the bar's commands at all.
    assert telvo.invoke(crm, "tab_new") == {
        "error": "Command tab_new not allowed by ACL"}
    assert telvo.invoke(BAR_URL, "open_tab", {"url": "/rapor"}) == {
        "error": "Command open_tab not allowed by ACL"}

    closed = [m.group(1) for m in re.finditer(r"DEBUG sekme kapatıldı id=(\S+)$",
                                              telvo.log_text(), re.M)]
    assert closed == ["tab-3", "tab-1"]
    # The views went with their tabs: two CRM pages (crm, tab-4) and tab-2's.
    wait_for(lambda: sorted(t.url for t in telvo.inspector.targets()),
             sorted([BAR_URL, PRODUCTION_URL, PRODUCTION_URL, PRODUCTION_URL + "rapor?gun=1"]),
             "pages")


@pytest.mark.parametrize("address, opened", [
    ("https://example.org/fiyat?x=1", "https://example.org/fiyat?x=1"),
    ("http://127.0.0.1/rapor", "http://127.0.0.1/rapor"),  # the other web scheme
    ("https://127.0.0.1:8443/rapor", "https://127.0.0.1:8443/rapor"),  # another port
    ("mailto:destek@example.org", "mailto:destek@example.org"),
    ("javascript:alert(1)", None),
    ("file:///etc/passwd", None),
], ids=["other host", "http", "other port", "mailto", "javascript", "file"])
def test_open_tab_of_another_origin_goes_to_the_desktop(e2e, address, opened):
    telvo = started(e2e)
    assert telvo.invoke(PRODUCTION_URL, "open_tab", {"url": address}) == OK
    if opened:
        assert e2e.tools.wait_for_call("xdg-open") == [[opened]]
        telvo.wait_for_log(r"INFO varsayılan tarayıcıda açıldı url=")
    else:
        scheme = address.split(":")[0]
        # Logged on the way that ends before the opener is started.
        telvo.wait_for_log(rf"  WARN izin verilmeyen şema, dışarı açılmadı scheme={scheme}$")
        assert e2e.tools.calls("xdg-open") == []
    telvo.round_trip(BAR_URL)  # a tab the call opened would have reached the bar by now
    assert bar_tabs(telvo) == [["crm", True]]
    assert "sekme açıldı id=tab-" not in telvo.log_text()


def test_concurrent_opens_and_closes_leave_a_consistent_tab_list(e2e):
    e2e.crm.route("/k", page("K"))
    telvo = started(e2e)
    # Ten tabs first, then 25 opens from the CRM page and 25 closes from the
    # bar at once; the closes aim at the ten and at numbers the opens are
    # handing out at that moment.
    for _ in range(10):
        assert telvo.invoke(PRODUCTION_URL, "open_tab", {"url": "/k"}) == OK
    opens = [telvo.start_invoke(PRODUCTION_URL, "open_tab", {"url": "/k"}) for _ in range(25)]
    closes = {f"tab-{n}": telvo.start_invoke(BAR_URL, "tab_close", {"id": f"tab-{n}"})
              for n in range(1, 26)}
    for key in opens:
        assert telvo.invoke_result(PRODUCTION_URL, key, timeout=60) == OK
    closed = set()
    for tab, key in closes.items():
        answer = telvo.invoke_result(BAR_URL, key, timeout=60)
        assert answer in (OK, {"error": "sekme bulunamadı"}), (tab, answer)
        if answer == OK:
            closed.add(tab)
    assert {f"tab-{n}" for n in range(1, 11)} <= closed

    expected = {f"tab-{n}" for n in range(1, 36)} - closed
    # Every push was queued before its command's answer: past this, the bar has them all.
    telvo.round_trip(BAR_URL)
    shown = bar_tabs(telvo)
    ids = [tab for tab, _ in shown]
    assert ids[0] == "crm"
    assert len(ids) == len(set(ids)), ids  # no tab twice
    assert set(ids[1:]) == expected  # none lost, none left over
    assert [selected for _, selected in shown].count(True) == 1
    # Each listed tab has its view and no other view is left.
    pages = [t.url for t in telvo.inspector.targets() if t.url != BAR_URL]
    assert len(pages) == len(ids), pages
    # The active tab is the one shown.
    [active] = [tab for tab, selected in shown if selected]
    visible = [t.url for t in telvo.inspector.targets()
               if t.url != BAR_URL and telvo.inspector.call(t, "Runtime.evaluate", {
                   "expression": "document.visibilityState", "returnByValue": True,
               })["result"]["value"] == "visible"]
    assert len(visible) == 1, (active, visible)


def test_tab_colours_are_stored_and_written(e2e):
    telvo = started(e2e, ["--test"])
    colors = e2e.home.config_dir(test=True) / "tab-colors.json"
    color_of = ("document.querySelector('[data-tab-id=\"{}\"]')"
                "?.style.getPropertyValue('--tab-color')")

    assert telvo.invoke(BAR_URL, "tab_set_color", {"id": "chat", "color": "#ABCDEF"}) == OK
    assert colors.read_text() == '{\n  "chat": "#abcdef"\n}'
    wait_for(lambda: telvo.evaluate(BAR_URL, color_of.format("chat")), "#abcdef", "chat colour")
    assert telvo.invoke(BAR_URL, "tab_set_color", {"id": "mail", "color": "#112233"}) == OK
    assert colors.read_text() == '{\n  "chat": "#abcdef",\n  "mail": "#112233"\n}'
    # The default colour in capitals removes the entry.
    assert telvo.invoke(BAR_URL, "tab_set_color", {"id": "chat", "color": "#10B981"}) == OK
    assert colors.read_text() == '{\n  "mail": "#112233"\n}'
    wait_for(lambda: telvo.evaluate(BAR_URL, color_of.format("chat")), "#10b981", "chat colour")
    assert telvo.invoke(BAR_URL, "tab_set_color", {"id": "crm", "color": "#112233"}) == {
        "error": "bu sekmenin rengi değiştirilemez"}
    telvo.stop()

    # The next start restores the colours.
    telvo = started(e2e, ["--test"])
    wait_for(lambda: telvo.evaluate(BAR_URL, color_of.format("mail")), "#112233", "mail colour")


def test_unwritable_configuration_folder_keeps_the_colour_and_warns(e2e):
    config = e2e.home.config_dir(test=True)
    config.parent.mkdir(parents=True, exist_ok=True)
    config.write_text("a file where the folder should be")
    telvo = started(e2e, ["--test"])
    assert telvo.invoke(BAR_URL, "tab_set_color", {"id": "chat", "color": "#112233"}) == OK
    telvo.wait_for_log(rf"^{TS}  WARN sekme renkleri kaydedilemedi error=")
    wait_for(lambda: telvo.evaluate(
        BAR_URL, "document.querySelector('[data-tab-id=\"chat\"]')"
                 "?.style.getPropertyValue('--tab-color')"), "#112233", "chat colour")


def test_navigation_commands_act_on_the_active_tab(e2e):
    for path in ("/chat", "/chat/oda", "/mail", "/baska"):
        e2e.crm.route(path, page(path))
    telvo = started(e2e, ["--test"])
    # The chat tab goes to /chat/oda and back: it is named by its inspector
    # target, which names its view whatever address it shows.
    chat = telvo.inspector.wait_for_target(TEST_URL + "chat")

    assert telvo.invoke(BAR_URL, "tab_activate", {"id": "chat"}) == OK
    wait_for_bar(telvo, ["chat", "mail", "crm"], "chat")

    def chat_shows(path: str, what: str):
        # The committed, loaded document, not an address still on its way.
        wait_for(lambda: telvo.evaluate(chat, "location.pathname + ' ' + document.readyState"),
                 f"{path} complete", what)

    chat_shows("/chat", "chat loaded")
    telvo.evaluate(chat, "location.href = '/chat/oda'")
    chat_shows("/chat/oda", "chat at /chat/oda")
    # Home of the chat tab is the CRM address joined with "/chat".
    assert telvo.invoke(BAR_URL, "nav_home") == OK
    chat_shows("/chat", "chat home")

    # Back, sent by another tab's page, still moves the active (chat) tab.
    assert telvo.invoke(TEST_URL + "mail", "nav_back") == OK
    chat_shows("/chat/oda", "chat back")
    assert telvo.invoke(BAR_URL, "nav_forward") == OK
    chat_shows("/chat", "chat forward")
    loads = len([r for r in e2e.crm.requests if r.path == "/chat"])
    assert telvo.invoke(BAR_URL, "nav_reload") == OK
    wait_for(lambda: len([r for r in e2e.crm.requests if r.path == "/chat"]), loads + 1,
             "chat reloaded")
    assert telvo.invoke(BAR_URL, "nav_home", None) == OK  # already home: loads /chat again

    # An extra tab's home is the CRM address.
    assert telvo.invoke(TEST_URL, "open_tab", {"url": "/baska"}) == OK
    wait_for_bar(telvo, ["chat", "mail", "crm", "tab-1"], "tab-1")
    assert telvo.invoke(BAR_URL, "nav_home") == OK
    wait_for(lambda: [t.url for t in telvo.inspector.targets()].count(TEST_URL), 2,
             "tab-1 at the CRM address")
    assert telvo.invoke(TEST_URL + "chat", "nav_home") == {
        "error": "Command nav_home not allowed by ACL"}


def test_focus_moves_between_the_bar_and_the_active_tab(e2e):
    telvo = started(e2e)
    has_focus = "document.hasFocus()"
    wait_for(lambda: telvo.evaluate(PRODUCTION_URL, has_focus), True, "CRM tab focused")
    assert telvo.invoke(PRODUCTION_URL, "focus_next_webview") == OK
    wait_for(lambda: telvo.evaluate(BAR_URL, has_focus), True, "bar focused")
    assert telvo.evaluate(PRODUCTION_URL, has_focus) is False
    assert telvo.invoke(BAR_URL, "focus_next_webview") == OK
    wait_for(lambda: telvo.evaluate(PRODUCTION_URL, has_focus), True, "CRM tab focused")


def test_unread_counts_and_sign_in_changes_from_the_pages(e2e):
    for path in ("/chat", "/mail", "/ekstra"):
        e2e.crm.route(path, page(path))
    telvo = started(e2e, ["--test"])
    # The counter below wraps the bar's entry point, so the bar must have set it.
    wait_for_bar(telvo, ["chat", "mail", "crm"], "crm")
    badge = "(document.querySelector('[data-tab-id=\"chat\"] .tab__badge') || {}).textContent"
    pushes = "window.__e2ePushes"
    telvo.evaluate(BAR_URL, f"""{pushes} = 0; (() => {{
        const apply = window.__telvoApply;
        window.__telvoApply = (kind, payload) => {{
            if (kind === 'tabs') {pushes}++;
            return apply(kind, payload);
        }};
    }})()""")

    assert telvo.invoke(TEST_URL + "chat", "report_tab_unread", {"count": 12000}) == OK
    wait_for(lambda: telvo.evaluate(BAR_URL, badge), "99+", "chat badge")
    assert telvo.evaluate(BAR_URL, "document.querySelector('[data-tab-id=\"chat\"]')"
                                   ".getAttribute('aria-label')") == "Sohbet, 9999 okunmamış"
    # The same count again (12000 is stored as 9999) refreshes nothing.
    assert telvo.invoke(TEST_URL + "chat", "report_tab_unread", {"count": 9999}) == OK
    assert telvo.invoke(TEST_URL + "mail", "report_tab_unread", {"count": 0}) == OK
    telvo.round_trip(BAR_URL)  # a push the counts caused has run in the bar by now
    assert telvo.evaluate(BAR_URL, pushes) == 1
    # Extra tabs are granted the command but are neither chat nor mail.
    assert telvo.invoke(TEST_URL, "open_tab", {"url": "/ekstra"}) == OK
    assert telvo.invoke(TEST_URL + "ekstra", "report_tab_unread", {"count": 3}) == {
        "error": "yalnızca sohbet ve e-posta sekmeleri sayı bildirebilir"}
    assert telvo.invoke(TEST_URL, "report_tab_unread", {"count": 3}) == {
        "error": "Command report_tab_unread not allowed by ACL"}

    # A sign-in change of the CRM page reloads chat and mail, each time. Each
    # change waits for the reloads of the one before: a second navigation sent
    # while the first has not reached the network yet replaces it there.
    def loads(path):
        return len([r for r in e2e.crm.requests if r.path == path])
    for change, authenticated in enumerate((True, True), start=1):
        before = {path: loads(path) for path in ("/chat", "/mail")}
        assert telvo.invoke(TEST_URL, "report_auth_change",
                            {"authenticated": authenticated}) == OK
        for path in ("/chat", "/mail"):
            wait_for(lambda p=path: loads(p), before[path] + 1, f"{path} reload {change}")
    assert len(re.findall(r"INFO CRM oturumu değişti, sohbet ve e-posta sekmeleri yenileniyor "
                          r"authenticated=true$", telvo.log_text(), re.M)) == 2
    assert telvo.invoke(TEST_URL + "ekstra", "report_auth_change", {"authenticated": False}) == {
        "error": "Command report_auth_change not allowed by ACL"}


@pytest.mark.display(window_manager=True)
def test_window_commands_from_the_bar(e2e, tray_host):
    telvo = started(e2e)
    tray_host.wait_for_item()
    [window] = x11.wait_for_windows(e2e.display.name, "^Telvo$")

    assert telvo.invoke(BAR_URL, "win_is_maximized") == {"ok": False}
    assert telvo.invoke(BAR_URL, "win_toggle_maximize") == {"ok": True}
    wait_for(lambda: telvo.invoke(BAR_URL, "win_is_maximized"), {"ok": True}, "maximised")
    assert telvo.invoke(BAR_URL, "win_toggle_maximize") == {"ok": False}
    wait_for(lambda: telvo.invoke(BAR_URL, "win_is_maximized"), {"ok": False}, "restored")

    assert telvo.invoke(BAR_URL, "open_devtools") == {
        "error": "devtools yalnızca geliştirme derlemesinde açık"}
    assert telvo.invoke(PRODUCTION_URL, "win_minimize") == {
        "error": "Command win_minimize not allowed by ACL"}

    assert telvo.invoke(BAR_URL, "win_minimize") == OK
    wait_for(lambda: x11.map_state(e2e.display.name, window), "IsUnMapped", "minimised")
    x11.activate(e2e.display.name, window)
    wait_for(lambda: x11.map_state(e2e.display.name, window), "IsViewable", "shown again")

    # Outside test mode, with a panel that shows the tray icon, closing hides
    # the window; the program stays.
    assert telvo.invoke(BAR_URL, "win_close") == OK
    telvo.wait_for_log(rf"^{TS} DEBUG pencere tepsiye çekildi$")
    wait_for(lambda: x11.map_state(e2e.display.name, window), "IsUnMapped", "hidden")
    assert telvo.running


def test_window_close_in_test_mode_ends_the_program(e2e):
    telvo = started(e2e, ["--test"])
    x11.wait_for_windows(e2e.display.name, r"^Telvo \(Test\)$")
    # The bar's page is reached first, so that the call below surely gets to
    # it; the program may then end before the call's own answer is out (on a
    # busy machine it does), so what is checked is how the program ends.
    telvo.round_trip(BAR_URL)
    try:
        telvo.evaluate(BAR_URL, "window.__telvoIpc.invoke('win_close'), null")
    except (InspectorError, OSError):
        pass
    assert telvo.exit_code() == 0
    assert "pencere tepsiye çekildi" not in telvo.log_text()
