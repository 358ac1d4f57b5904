"""The page script runs once for each top-level document of a window the CRM
opens, however the window came to show it: WebKit hands the Window object of
a new window's first, empty document to the same-origin document that
replaces it, with the globals and listeners the first document's run left on
it. A theme change is reported once per change and a shortcut sent once."""

import json

import pytest

from harness import pointer
from harness.app import PRODUCTION_URL as CRM_URL
from harness.app import SETUP_DONE, wait_for, wait_for_value
from harness.fake_crm import Response
from harness.telvo import TIMESTAMP as TS

NEW_URL = CRM_URL + "yeni"

CRM_PAGE = Response(body="""<!doctype html><html lang="tr"><head><meta charset="utf-8">
<title>Telvo CRM</title></head><body>
<a id="link" target="_blank" href="/yeni">bağlantı</a>
<button id="open-url" onclick="window.opened = window.open('/yeni')">adres</button>
<button id="open-then-go"
 onclick="(window.opened = window.open()).location.href = '/yeni'">boş, sonra adres</button>
<button id="written" onclick="openWritten(false)">yazılan</button>
<button id="written-probe" onclick="openWritten(true)">yazılan, bayraklı</button>
<script>
function openWritten(probe) {
  const w = window.opened = window.open();
  // The opener sets the old run flag first: it decides nothing.
  if (probe) w.__telvoDesktopProbe = true;
  w.document.write('<!doctype html><title>Yazılan</title><p>yazılan');
  w.document.close();
}
</script></body></html>""")

NEW_PAGE = Response(body="""<!doctype html><html lang="tr"><head><meta charset="utf-8">
<title>Yeni</title></head><body><p>yeni</p></body></html>""")

# Put into the new window's document: every call its page script makes from
# now on is listed; a theme report goes on to the shell, a shortcut's command
# is answered here (the shortcut is counted, not carried out).
WATCH = """(() => {
  const entry = window.__telvoIpc;
  const calls = window.__e2eCalls = [];
  Object.defineProperty(window, '__telvoIpc', {configurable: true, value: Object.freeze({
    invoke(cmd, args) {
      if (cmd === 'report_page_state') {
        calls.push(cmd + ':' + args.report.scheme);
        return entry.invoke(cmd, args);
      }
      calls.push(cmd);
      return Promise.resolve(null);
    }})});
  return true;
})()"""

THEME = "document.documentElement.classList.{}('theme-light'), null"


def in_new_window(telvo, written, expression: str):
    """The value of expression in the new window's document. A written window
    takes its opener's address, so it is reached through its opener, named by
    `written`: the inspector target the opener had alone at that address."""
    if written:
        return telvo.evaluate(written, f"window.opened.eval({json.dumps(expression)})")
    return telvo.evaluate(NEW_URL, expression)


def calls(telvo, written) -> list:
    return in_new_window(telvo, written, "window.__e2eCalls")


@pytest.mark.parametrize("button", ["#link", "#open-url", "#open-then-go", "#written",
                                    "#written-probe"])
def test_a_window_the_crm_opens_gets_one_working_run_per_document(e2e, button):
    e2e.crm.route("/", CRM_PAGE)
    e2e.crm.route("/yeni", NEW_PAGE)
    telvo = e2e.start(env={"TELVO_LOG": "debug"}, inspector=True)
    telvo.wait_for_log(SETUP_DONE)
    wait_for_value(telvo, CRM_URL, "document.readyState", "complete")
    crm = telvo.inspector.wait_for_target(CRM_URL)
    written = crm if button.startswith("#written") else None

    telvo.evaluate(crm, f"document.querySelector('{button}').click()", user_gesture=True)
    telvo.wait_for_log(rf"^{TS} DEBUG sekme açıldı id=tab-1 kind=Extra$")
    if written:
        # The run is made once the view's answer is in, after the writing.
        wait_for(lambda: in_new_window(telvo, written, "typeof window.__telvoDesktop"), "object",
                 "the page script in the written window")
    else:
        wait_for_value(telvo, NEW_URL, "document.readyState", "complete")
    assert in_new_window(telvo, written, "[document.title, window.__telvoDesktop.tab]") == [
        "Yazılan" if written else "Yeni", "extra"]
    assert in_new_window(telvo, written, WATCH) is True

    if not written:
        # A theme change is reported once.
        in_new_window(telvo, written, THEME.format("add"))
        wait_for(lambda: calls(telvo, written), ["report_page_state:light"], "the light report")

    # The window has the keyboard focus; a bar shortcut pressed in it is sent
    # once.
    wait_for(lambda: in_new_window(telvo, written, "document.hasFocus()"), True, "focus")
    pointer.key(e2e.display.name, "ctrl+F6")
    wait_for(lambda: calls(telvo, written), lambda got: "focus_next_webview" in got,
             "the shortcut")

    if written:
        # Barrier: a second shortcut, sent after every copy of the first.
        pointer.key(e2e.display.name, "alt+Left")
        wait_for(lambda: calls(telvo, written), lambda got: "nav_back" in got, "the second one")
        assert calls(telvo, written) == ["focus_next_webview", "nav_back"]
    else:
        # Barrier: the next change's report, scheduled after any copy of the
        # first one.
        in_new_window(telvo, written, THEME.format("remove"))
        wait_for(lambda: calls(telvo, written), lambda got: "report_page_state:dark" in got,
                 "the dark report")
        assert calls(telvo, written) == [
            "report_page_state:light", "focus_next_webview", "report_page_state:dark"]
    # Nothing of the CRM's own tab moved.
    assert telvo.evaluate(crm, "location.href") == CRM_URL
