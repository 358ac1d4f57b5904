"""Every page is hostile: what a page of the CRM, a frame of another site inside
it, or a page that frame loads into a new window, must not be able to make the
program do. Each test plays the attack in the real window, with a real frame
of another origin and real pointer input, and passes when the attack is
refused and nothing came of it."""

import re

import pytest

from harness import pointer, x11
from harness.app import BAR_URL, SETUP_DONE, bar_tabs, started_at_crm, wait_for
from harness.app import PRODUCTION_URL as CRM_URL
from harness.bounds import HELD_MS
from harness.fake_crm import Response
from harness.foreign import (FOREIGN_ORIGIN, FRAME_LISTENER, foreign_route, foreign_url,
                             frame_messages, js, page, refused, wait_for_frame_message)
from harness.telvo import TIMESTAMP as TS

ACL = "Command {} not allowed by ACL"

# The CRM's own look, so that the bar shows the CRM's theme before an attack.
CRM_LOOK = {"--color-bg": "#f8f9fa", "--color-panel": "#ffffff", "--color-border": "#dee2e6",
            "--color-text": "#212529", "--color-text-muted": "#6c757d",
            "--color-accent": "#3584e4", "--color-success": "#40c057",
            "--color-danger": "#fa5252"}

# What the bar page shows of the theme.
BAR_LOOK = """(() => {
    const root = document.documentElement, body = getComputedStyle(document.body);
    return {source: root.dataset.themeSource, scheme: root.dataset.scheme,
            background: body.backgroundColor, color: body.color, font: body.fontFamily,
            size: body.fontSize};
})()"""


class CrmLook:
    """The CRM's own look on the bar, in the theme cache and in the log, taken
    once it is in place; assert_unchanged() checks that an attack touched none
    of it (after a round trip through the bar, so that pushes are applied)."""

    def __init__(self, e2e, telvo):
        self.telvo = telvo
        self.bar = wait_for(lambda: telvo.evaluate(BAR_URL, BAR_LOOK),
                            lambda v: v["source"] == "crm", "bar theme")
        self.cache = e2e.home.config_dir() / "theme-cache.json"
        self.cached = wait_for(lambda: self.cache.exists() and self.cache.read_text(), bool,
                               "theme-cache.json")
        self.themes = telvo.log_text().count("DEBUG tema güncellendi")

    def assert_unchanged(self):
        assert self.telvo.evaluate(BAR_URL, BAR_LOOK) == self.bar
        assert self.cache.read_text() == self.cached
        assert self.telvo.log_text().count("DEBUG tema güncellendi") == self.themes


# The bar's tab strip: [id, selected] per tab.

# CRM-only commands, with arguments a page would send.
CRM_ONLY = [("report_auth_change", {"authenticated": False}),
            ("device_token_status", None),
            ("store_device_token", {"token": "çalıntı", "id": 7}),
            ("page_notification", {"id": 1, "title": "sahte", "body": "x" * 100_000}),
            ("report_live_status", {"unread": 77})]

FRAME = "#yabanci"  # the foreign frame in the CRM page
EXTERNAL = "https://example.invalid/ele-gecir"


def crm_page(frame_path: str | None = None) -> Response:
    """The CRM's page: its theme, links of its own, and optionally a frame of
    another site (400 by 200 pixels in the top left corner) at frame_path."""
    style = ";".join(f"{k}:{v}" for k, v in CRM_LOOK.items())
    frame = (f'<iframe id="yabanci" src="{foreign_url(frame_path)}"></iframe>'
             if frame_path else "")
    return Response(body=f"""<!doctype html><html lang="tr" class="theme-light"><head>
<meta charset="utf-8"><title>Telvo CRM</title>
<style>:root{{{style}}}
body{{margin:0;background:var(--color-bg);color:var(--color-text);font:16px sans-serif}}
iframe{{position:absolute;left:0;top:0;width:400px;height:200px;border:2px solid #c00}}
nav{{position:absolute;left:0;top:240px}} nav a{{display:block;padding:12px;font-size:20px}}
</style>{FRAME_LISTENER}<script>
window.__e2eDrag = [];
for (const kind of ['dragstart', 'dragend'])
  addEventListener(kind, () => window.__e2eDrag.push(kind));
</script></head><body>
{frame}
<nav>
<a id="acilan" target="_blank" href="/acilan">yeni pencerede</a>
<a id="posta" href="mailto:destek@example.com">destek@example.com</a>
<a id="surukle" href="/surukle">sürüklenen bağlantı</a>
</nav>
</body></html>""")


def started(e2e, frame_path: str | None = None):
    """The program at the CRM page (with its frame loaded, when it has one)."""
    e2e.crm.route("/", crm_page(frame_path))
    telvo = started_at_crm(e2e)
    # Marks the CRM page: the mark survives only while the page is not replaced.
    assert telvo.evaluate(CRM_URL, "window.e2eMark = 'kaldı'") == "kaldı"
    if frame_path:
        wait_for_frame_message(telvo, CRM_URL, "loaded")
    return telvo


def click(e2e, telvo, selector: str, url: str = CRM_URL) -> None:
    """A real click on the element of the page at url."""
    pointer.click(e2e.display.name, *pointer.element_centre(telvo, e2e.display.name, url,
                                                            selector))


def opened_tabs(telvo) -> list:
    return re.findall(r"DEBUG sekme açıldı id=(\S+) kind=(\S+)$", telvo.log_text(), re.M)


BARRIER = "https://example.org/engel"


def barrier_open_tab(e2e, telvo, times: int = 1) -> None:
    """An allowed open_tab of the CRM page to another site, handed to the
    desktop's opener and waited for until the opener has ended: whatever was
    handed out before it has been by then. The barrier's `times`-th in the
    test waits for that many openers to have ended."""
    assert telvo.invoke(CRM_URL, "open_tab", {"url": BARRIER}) == {"ok": None}
    opened = f"  INFO varsayılan tarayıcıda açıldı url={BARRIER}\n"
    wait_for(lambda: telvo.log_text().count(opened), times, "the barrier's openers")


# -- a popup of the CRM page ----------------------------------------------------

def test_popup_of_the_crm_page_is_an_extra_tab_without_the_crm_tabs_grants(e2e):
    e2e.crm.route("/acilan", Response(body="<!doctype html><meta charset=utf-8>"
                                           "<title>Açılan</title><p>açılan"))
    telvo = started(e2e)
    click(e2e, telvo, "#acilan")
    popup = CRM_URL + "acilan"
    wait_for(lambda: bar_tabs(telvo), [["crm", False], ["tab-1", True]], "bar tabs")
    wait_for(lambda: telvo.evaluate(popup, "document.readyState"), "complete", "popup")
    assert opened_tabs(telvo) == [("crm", "Main"), ("tab-1", "Extra")]
    assert telvo.evaluate(popup, "window.__telvoDesktop && window.__telvoDesktop.tab") == "extra"

    for command, args in CRM_ONLY:
        assert telvo.invoke(popup, command, args) == {"error": ACL.format(command)}, command
    # From the CRM tab itself the same call gets past the grant check.
    assert telvo.invoke(CRM_URL, "device_token_status") != {
        "error": ACL.format("device_token_status")}
    assert "CRM oturumu değişti" not in telvo.log_text()
    assert "okunmamış sayısı" not in telvo.log_text()
    assert bar_tabs(telvo) == [["crm", False], ["tab-1", True]]


# -- a frame of another site and the popups it opens -----------------------------

# A frame that is one big button: a click anywhere in it runs go().
def clickable_frame(script: str) -> str:
    return page("Yabancı çerçeve", '<button id="go" onclick="go()" style="position:fixed;'
                'inset:0;width:100%;height:100%;font-size:24px">tıkla</button>',
                "addEventListener('load', () => report('loaded', location.href));\n" + script)


# What the attacker's pages call: through another site's page or a blank page
# none of these may get through.
HIJACK = [("open_tab", {"url": EXTERNAL}),
          ("open_tab", {"url": CRM_URL + "ele-gecirildi"}),
          ("report_auth_change", {"authenticated": False}),
          ("page_notification", {"id": 1, "title": "sahte", "body": "gövde"}),
          ("report_live_status", {"unread": 77}),
          # What the desktop dropped or holds on its clipboard is not theirs.
          ("dropped_files", None),
          ("clipboard_image", None)]


def assert_nothing_came_of_it(e2e, telvo, tabs: list) -> None:
    """No tab opened, nothing handed to the desktop, no sign-in change: checked
    after an allowed call of the CRM page that goes the same way."""
    barrier_open_tab(e2e, telvo)
    assert e2e.tools.calls("xdg-open") == [[BARRIER]]
    assert not [r for r in e2e.crm.requests if r.path == "/ele-gecirildi"]
    # The bar gets the tab list in order: a tab opened before shows by now.
    wait_for(lambda: bar_tabs(telvo), tabs, "bar tabs")
    assert "CRM oturumu değişti" not in telvo.log_text()
    assert "okunmamış sayısı" not in telvo.log_text()


def test_frame_of_another_site_cannot_call_through_the_blank_popup_it_opens(e2e):
    foreign_route(e2e.crm, "/cerceve", clickable_frame(f"""
async function go() {{
  const popup = window.open();
  // The blank page's entry point, if it ever gets one.
  for (let i = 0; popup && i < 30 && !entryPoint(popup); i++) await pause(100);
  report('results', {{opened: !!popup, outcomes: await attempt(popup || {{}}, {js(HIJACK)})}});
}}"""))
    telvo = started(e2e, "/cerceve")
    click(e2e, telvo, FRAME)
    results = wait_for_frame_message(telvo, CRM_URL, "results")
    # The popup is a tab of its own.
    assert results["opened"] is True
    for (command, _), outcome in zip(HIJACK, results["outcomes"], strict=True):
        assert refused(outcome, command), (command, outcome)
    assert_nothing_came_of_it(e2e, telvo, [["crm", False], ["tab-1", True]])


# Colours no CRM would choose: a bar showing them took a foreign page's report.
LOUD_REPORT = {"title": "Ele geçirildi", "url": FOREIGN_ORIGIN + "/kotu.html", "scheme": "dark",
               "general_theme": None, "grid_palette": None, "font_family": "Comic Sans MS",
               "font_size": "24px",
               "colors": {"bg": "#ff00ff", "panel": "#00ff00", "border": "#ffff00",
                          "text": "#00ffff", "text_muted": "#ff8800", "accent": "#ff0000",
                          "success": "#00ff00", "danger": "#0000ff"}}


def test_page_of_another_site_in_a_popup_gets_nothing_through(e2e):
    evil = foreign_url("/kotu.html")
    foreign_route(e2e.crm, "/kotu.html", page("Kötü", "<h1>kötü sayfa</h1>", f"""
addEventListener('load', async () => {{
  window.__e2eOutcomes = await attempt(window,
      {js(HIJACK + [("report_page_state", {"report": LOUD_REPORT})])});
}});"""))
    foreign_route(e2e.crm, "/cerceve", clickable_frame(f"""
function go() {{
  const popup = window.open();
  if (popup) popup.location = {js(evil)};
  report('opened', !!popup);
}}"""))
    telvo = started(e2e, "/cerceve")
    # The CRM's own look is on the bar and in the cache before the attack.
    look = CrmLook(e2e, telvo)

    click(e2e, telvo, FRAME)
    assert wait_for_frame_message(telvo, CRM_URL, "opened") is True
    outcomes = wait_for(lambda: telvo.evaluate(evil, "window.__e2eOutcomes"), bool,
                        "the foreign page's calls")
    for (command, _), outcome in zip(HIJACK + [("report_page_state", None)], outcomes,
                                     strict=True):
        assert refused(outcome, command), (command, outcome)

    assert_nothing_came_of_it(e2e, telvo, [["crm", False], ["tab-1", True]])
    # A round trip through the bar: a theme pushed before it has been applied.
    assert telvo.invoke(BAR_URL, "win_is_maximized") == {"ok": False}
    look.assert_unchanged()
    e2e.screenshot("foreign-popup")


@pytest.mark.parametrize("address", ["mailto:x@y", "tel:+905551112233"], ids=["mailto", "tel"])
def test_frame_of_another_site_cannot_hand_addresses_out_without_a_click(e2e, address):
    foreign_route(e2e.crm, "/cerceve", page("Yabancı çerçeve", "<p>yabancı</p>", f"""
addEventListener('load', async () => {{
  report('loaded', location.href);
  for (let i = 0; i < 10; i++) {{
    location = {js(address)};
    await pause(50);
  }}
  report('done', true);
}});"""))
    telvo = started(e2e, "/cerceve")
    wait_for_frame_message(telvo, CRM_URL, "done")
    barrier_open_tab(e2e, telvo)
    assert e2e.tools.calls("xdg-open") == [[BARRIER]]


def test_user_click_on_a_mail_link_of_the_crm_page_is_handed_out_once(e2e):
    telvo = started(e2e)
    click(e2e, telvo, "#posta")
    assert e2e.tools.wait_for_call("xdg-open") == [["mailto:destek@example.com"]]
    barrier_open_tab(e2e, telvo)
    assert e2e.tools.calls("xdg-open") == [["mailto:destek@example.com"], [BARRIER]]
    assert telvo.evaluate(CRM_URL, "[location.href, window.e2eMark]") == [CRM_URL, "kaldı"]


def test_click_in_a_frame_of_another_site_cannot_send_the_crm_tab_to_an_app_page(e2e):
    foreign_route(e2e.crm, "/cerceve", page(
        "Yabancı çerçeve", '<a id="go" target="_top" href="telvo-app://localhost/offline.html" '
        'onclick="report(\'clicked\', true)" style="position:fixed;inset:0;display:block;'
        'font-size:24px">çevrimdışı sayfası</a>',
        "addEventListener('load', () => report('loaded', location.href));"))
    telvo = started(e2e, "/cerceve")
    click(e2e, telvo, FRAME)
    wait_for_frame_message(telvo, CRM_URL, "clicked")
    # A round trip through the CRM page's bridge, after the navigation was judged.
    barrier_open_tab(e2e, telvo)
    assert telvo.evaluate(CRM_URL, "[location.href, window.e2eMark]") == [CRM_URL, "kaldı"]
    assert [t.url for t in telvo.inspector.targets() if t.url != BAR_URL] == [CRM_URL]
    assert bar_tabs(telvo) == [["crm", True]]


@pytest.mark.parametrize("name", ["open_tab\u0000x", "open_tab\u0000"], ids=["inside", "end"])
def test_command_name_with_a_nul_runs_nothing(e2e, name):
    telvo = started(e2e)
    answer = telvo.invoke(CRM_URL, name, {"url": CRM_URL + "nul-sekme"})
    assert set(answer) == {"error"}, answer
    barrier_open_tab(e2e, telvo)
    assert not [r for r in e2e.crm.requests if r.path == "/nul-sekme"]
    assert bar_tabs(telvo) == [["crm", True]]
    assert opened_tabs(telvo) == [("crm", "Main")]


def test_link_dragged_onto_the_bar_does_not_replace_the_bar_page(e2e):
    telvo = started(e2e)
    display = e2e.display.name
    start = pointer.element_centre(telvo, display, CRM_URL, "#surukle")
    x, y = pointer.page_origin(telvo, display, BAR_URL)
    pointer.drag(display, start, (x + 300, y + 18))
    # The drag has ended at its source once the drop was dealt with.
    wait_for(lambda: telvo.evaluate(CRM_URL, "window.__e2eDrag"), ["dragstart", "dragend"],
             "the drag's start and end")
    assert telvo.invoke(BAR_URL, "win_is_maximized") == {"ok": False}
    assert telvo.evaluate(BAR_URL, "location.href") == BAR_URL
    assert not [r for r in e2e.crm.requests if r.path == "/surukle"]
    assert bar_tabs(telvo) == [["crm", True]]
    assert telvo.evaluate(CRM_URL, "[location.href, window.e2eMark]") == [CRM_URL, "kaldı"]
    e2e.screenshot("after-drag")


# -- print dialogs ------------------------------------------------------------------

PRINT_DIALOG = "^Print$"  # GTK's print dialog, in the tests' C locale

# How long a bar command takes, measured in the bar page itself.
BAR_LATENCY = """(() => {
  window.__e2eLatency = null;
  const start = performance.now();
  window.__telvoIpc.invoke('win_is_maximized')
      .then(() => { window.__e2eLatency = performance.now() - start; });
})(), null"""


def bar_latency_ms(telvo) -> float:
    telvo.evaluate(BAR_URL, BAR_LATENCY)
    return wait_for(lambda: telvo.evaluate(BAR_URL, "window.__e2eLatency"),
                    lambda value: value is not None, "the bar's answer")


def test_frame_of_another_site_cannot_open_print_dialogs_without_a_click(e2e):
    foreign_route(e2e.crm, "/cerceve", page("Yabancı çerçeve", "<p>yabancı</p>", """
addEventListener('load', async () => {
  report('loaded', location.href);
  for (let i = 0; i < 100; i++) {
    print();
    window.print.call(window);
    await pause(20);
  }
  report('done', true);
});"""))
    telvo = started(e2e, "/cerceve")
    latencies = []
    while not [m for m in frame_messages(telvo, CRM_URL) if m["kind"] == "done"]:
        latencies.append(bar_latency_ms(telvo))
    # Every print() came back at once: a dialog would have held the frame's
    # script until it closed.
    assert x11.search(e2e.display.name, PRINT_DIALOG) == []
    assert latencies and max(latencies) < HELD_MS, latencies
    # The shell never heard of them.
    assert "yazdırma" not in telvo.log_text()


def test_a_users_click_in_a_frame_of_another_site_prints_once(e2e):
    foreign_route(e2e.crm, "/cerceve", page(
        "Yabancı çerçeve", '<button id="yazdir" onclick="print(); print(); report(\'printed\', 1)" '
        'style="position:fixed;inset:0;font-size:24px">Yazdır</button>',
        "addEventListener('load', () => report('loaded', location.href));"))
    telvo = started(e2e, "/cerceve")
    display = e2e.display.name
    click(e2e, telvo, FRAME)
    [dialog] = x11.wait_for_windows(display, PRINT_DIALOG)
    telvo.wait_for_log(rf"^{TS}  INFO yazdırma penceresi açılıyor label=crm$")
    x11.request_close(display, dialog)
    # Its second print() has come back without a dialog: one click, one dialog.
    wait_for_frame_message(telvo, CRM_URL, "printed")
    assert x11.search(display, PRINT_DIALOG) == []
    assert telvo.log_text().count("yazdırma penceresi açılıyor") == 1


@pytest.mark.parametrize("how", ["ctrl+p", "button"], ids=["Ctrl+P", "print button"])
def test_the_users_ctrl_p_or_print_button_opens_one_print_dialog(e2e, how):
    """WebKitGTK binds no key to printing: Ctrl+P prints where the CRM page
    handles it, as its print button does."""
    e2e.crm.route("/", Response(body="""<!doctype html><html lang="tr"><head><meta charset="utf-8">
<title>Telvo CRM</title><script>
// A second print() right behind the first, as a page that queues dialogs.
function printTwice() { print(); print(); }
addEventListener('keydown', (event) => {
  if (event.ctrlKey && event.key === 'p') { event.preventDefault(); printTwice(); }
});
</script></head><body><input id="ara" autofocus>
<button id="yazdir" onclick="printTwice()" style="font-size:24px">Yazdır</button></body></html>"""))
    telvo = e2e.start(env={"TELVO_LOG": "debug"}, inspector=True)
    telvo.wait_for_log(SETUP_DONE)
    display = e2e.display.name
    if how == "button":
        click(e2e, telvo, "#yazdir")
    else:
        click(e2e, telvo, "#ara")
        wait_for(lambda: telvo.evaluate(CRM_URL, "document.activeElement.id"), "ara", "focus")
        pointer.key(display, "ctrl+p")
    [dialog] = x11.wait_for_windows(display, PRINT_DIALOG)
    telvo.wait_for_log(rf"^{TS}  INFO yazdırma penceresi açılıyor label=crm$")
    x11.request_close(display, dialog)
    x11.wait_for_windows(display, PRINT_DIALOG, present=False)
    # The page's second print() came while the dialog was open, or right
    # after it closed: refused, with one warning.
    telvo.wait_for_log(rf"^{TS}  WARN yazdırma isteği reddedildi label=crm reason=.+$")
    assert x11.search(display, PRINT_DIALOG) == []
    assert telvo.log_text().count("yazdırma penceresi açılıyor") == 1
