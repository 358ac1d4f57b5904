"""What one click, or none, buys a document of another site: a frame of
https://localhost inside the CRM page, or the blank window that frame opens
(a tab of its own). It prints only on a person's click in that same document,
one dialog a click, whichever way it asks and however late its loads end; it
cannot make the CRM's own receipt print in its window; one click opens one
window; and a window it opens never gets the program's page script, whatever
it makes the window claim to be. Beside each, the CRM's own nearest use keeps
working: its prints, its two windows from one click, its windows' single run
of the page script. A dialog is seen as GTK's print window on the display."""

import time
from urllib.parse import parse_qs

import pytest

from harness import pointer, x11
from harness.app import BAR_URL, bar_tabs, started_at_crm, wait_for, wait_for_value
from harness.app import PRODUCTION_URL as CRM_URL
from harness.fake_crm import Response
from harness.foreign import (FOREIGN_ORIGIN, foreign_route, foreign_url, frame_messages, js,
                             page, wait_for_frame_message)
from harness.inspector import InspectorError
from test_page_attacks import FRAME, PRINT_DIALOG, click, clickable_frame, crm_page, started
from test_page_script_per_document import NEW_PAGE, NEW_URL, WATCH, calls, in_new_window
from test_printing import OPENED, RECEIPT, close_the_one_dialog, crm_with_button, start_at

CRM_ORIGIN = CRM_URL.rstrip("/")
# A document written into a blank window takes the writer's address.
POPUP = foreign_url("/cerceve")


def crm_page_with(frame_path: str | None, buttons: str) -> Response:
    """The CRM page of the attack tests (its frame of another site in the top
    left corner, when frame_path is given) with buttons of its own to the
    right of the frame."""
    body = crm_page(frame_path).body
    buttons = f'<div style="position:absolute;left:450px;top:0">{buttons}</div>'
    return Response(body=body.replace("</body>", buttons + "</body>"))


def crm_button(ident: str, on_click: str) -> str:
    return (f'<button id="{ident}" onclick="{on_click}" style="display:block;width:300px;'
            f'height:80px;margin-bottom:10px;font-size:20px">{ident}</button>')


def before_any_dialog(e2e, read, what: str, timeout: float = 30.0):
    """Waits for read() to give a true value (the barrier), failing as soon as a
    print dialog shows instead. A dialog holds the web process of the page
    that asked, whose pages then answer nothing until it closes."""
    display = e2e.display.name

    def no_dialog():
        if x11.search(display, PRINT_DIALOG):
            e2e.screenshot("unwanted-print-dialog")
            raise AssertionError(f"a print dialog opened before {what}")

    def check():
        no_dialog()
        try:
            return read()
        except InspectorError:
            no_dialog()
            raise

    return wait_for(check, bool, what, timeout)


def closing_dialogs_until(e2e, read, what: str, timeout: float = 60.0) -> int:
    """Waits for read() to give a true value, closing each print dialog that
    shows meanwhile (it holds the pages of its web process until it closes);
    how many showed."""
    display = e2e.display.name
    shown = 0
    held = None
    deadline = time.monotonic() + timeout
    while True:
        dialogs = x11.search(display, PRINT_DIALOG)
        if dialogs:
            shown += len(dialogs)
            e2e.screenshot(f"print-dialog-{shown}")
            for dialog in dialogs:
                x11.request_close(display, dialog)
            x11.wait_for_windows(display, PRINT_DIALOG, present=False)
            continue
        try:
            if read():
                return shown
            held = None
        except InspectorError as error:
            held = error  # a dialog that has just opened holds the page
        assert time.monotonic() < deadline, f"{what} after {timeout}s ({held or 'not yet'})"
        time.sleep(0.1)


# -- execCommand('print') -----------------------------------------------------------

# Script of a document of another site: at its load and on for two seconds
# it asks for a print through the editing command, with no click; then it
# reports 'done' to the CRM page. Its button (the whole document) asks twice
# and reports 'printed'. The frame reports to its parent, the blank window
# to its opener's.
EXEC_PRINTER = """
const tell = (kind) =>
  (window.opener ? opener.parent : parent).postMessage({kind, data: true}, '*');
addEventListener('load', async () => {
  for (let i = 0; i < 10; i++) {
    document.execCommand('print');
    await new Promise((done) => setTimeout(done, 200));
  }
  tell('done');
});
function printTwice() {
  document.execCommand('print');
  document.execCommand('print');
  tell('printed');
}"""
PRINT_BUTTON = ('<button id="yazdir" onclick="printTwice()" style="position:fixed;inset:0;'
                'width:100%;height:100%;font-size:24px">yazdır</button>')

EXEC_PRINTING_FRAME = page(
    "Yabancı çerçeve", PRINT_BUTTON,
    "addEventListener('load', () => report('loaded', location.href));" + EXEC_PRINTER)

# A frame whose click opens a blank window and writes that same document into it.
EXEC_PRINTING_WINDOW = js(f"<!doctype html><title>Boş</title><script>{EXEC_PRINTER}</script>"
                          f"{PRINT_BUTTON}").replace("</", "<\\/")
EXEC_PRINTING_WINDOW_OPENER = clickable_frame(f"""
let popup = null;
function go() {{
  if (popup) return;
  popup = window.open();
  report('opened', !!popup);
  if (!popup) return;
  popup.document.write({EXEC_PRINTING_WINDOW});
  popup.document.close();
}}""")


# The frame, whether the document is the blank window its click opens, where
# a person clicks in the document, and the view that prints.
@pytest.mark.parametrize(("frame", "in_window", "document", "label"), [
    (EXEC_PRINTING_FRAME, False, (CRM_URL, FRAME), "crm"),
    (EXEC_PRINTING_WINDOW_OPENER, True, (POPUP, "#yazdir"), "tab-1"),
], ids=["frame", "blank window"])
def test_exec_command_print_of_another_sites_document_needs_a_click_in_it(
        e2e, frame, in_window, document, label):
    foreign_route(e2e.crm, "/cerceve", frame)
    telvo = started(e2e, "/cerceve")
    if in_window:
        # The one click that opens the window is the frame's, not the window's.
        click(e2e, telvo, FRAME)
        assert wait_for_frame_message(telvo, CRM_URL, "opened") is True
        wait_for(lambda: bar_tabs(telvo), [["crm", False], ["tab-1", True]], "bar tabs")

    # Its requests without a click have all come back, and no dialog.
    before_any_dialog(e2e, lambda: [m for m in frame_messages(telvo, CRM_URL)
                                    if m["kind"] == "done" and m["origin"] == FOREIGN_ORIGIN],
                      "the document's calls without a click")
    assert "yazdırma penceresi" not in telvo.log_text()

    # A person's click in the document: its two requests give one dialog.
    url, selector = document
    click(e2e, telvo, selector, url)
    close_the_one_dialog(e2e)
    wait_for_frame_message(telvo, CRM_URL, "printed")
    assert x11.search(e2e.display.name, PRINT_DIALOG) == []
    assert telvo.log_text().count(OPENED) == 1
    assert f"INFO {OPENED} label={label}" in telvo.log_text()


def test_crm_button_that_calls_exec_command_print_opens_one_dialog(e2e):
    telvo = start_at(e2e, crm_with_button(
        "document.execCommand('print'); document.execCommand('print');"
        " window.__e2ePrinted = true;"))
    click(e2e, telvo, "#yazdir")
    close_the_one_dialog(e2e)
    wait_for_value(telvo, CRM_URL, "window.__e2ePrinted === true", True)
    assert x11.search(e2e.display.name, PRINT_DIALOG) == []
    assert telvo.log_text().count(OPENED) == 1
    assert f"INFO {OPENED} label=crm" in telvo.log_text()


# -- prints of documents still loading ------------------------------------------------

# How long the server holds back the rest of each child, by its number: the
# loads end seven seconds apart, long after the click and, with a dialog
# closed at once, after the quiet time that follows it, so that each late
# print could be a dialog of its own.
HOLDS = (5, 12, 19)

# A child frame of the foreign frame's site, whose server holds back the rest
# of it after the head; it reports its start and its load to the CRM page.
CHILD_HEAD = """<!doctype html><html lang="tr"><head><meta charset="utf-8"><title>Çocuk</title>
<script>
const n = new URLSearchParams(location.search).get('n');
top.postMessage({kind: 'child-started', data: n}, '*');
addEventListener('load', () => top.postMessage({kind: 'child-loaded', data: n}, '*'));
</script></head><body><!--""" + " " * 2048 + "-->\n"
CHILD = CHILD_HEAD + "<p>yüklendi</p></body></html>"


def held_back_child(request) -> Response:
    hold = HOLDS[int(parse_qs(request.query)["n"][0])]
    return Response(body=CHILD, pause_at=len(CHILD_HEAD.encode()), pause=hold)


# The frame adds the three children when the CRM page says (once that page
# has loaded: a child still loading holds its load event); one click asks
# each child's window to print while the child is still loading (the click's
# activation reaches the frame's children of its own site), and reports
# their states.
CHILD_PRINTER = clickable_frame("""
const children = [];
addEventListener('message', (event) => {
  if (!event.data || event.data.kind !== 'ekle' || children.length) return;
  for (let n = 0; n < 3; n++) {
    const child = document.createElement('iframe');
    child.src = '/cocuk?n=' + n;
    document.body.appendChild(child);
    children.push(child);
  }
});
let asked = false;
function go() {
  if (asked) return;
  asked = true;
  const states = [];
  for (const child of children) {
    states.push(child.contentDocument.readyState);
    child.contentWindow.print();
  }
  report('asked', states);
}""")


def test_child_frames_that_print_while_loading_get_at_most_one_dialog_from_one_click(e2e):
    foreign_route(e2e.crm, "/cerceve", CHILD_PRINTER)
    e2e.crm.route("/cocuk", held_back_child)
    e2e.crm.route("/", crm_page_with("/cerceve", crm_button(
        "yazdir", "print(); window.__e2ePrinted = true")))
    telvo = started_at_crm(e2e)
    wait_for_frame_message(telvo, CRM_URL, "loaded")
    telvo.evaluate(CRM_URL, f"document.querySelector('{FRAME}').contentWindow"
                            ".postMessage({kind: 'ekle'}, '*')")

    def children(kind):
        return sorted(m["data"] for m in frame_messages(telvo, CRM_URL)
                      if m["kind"] == kind and m["origin"] == FOREIGN_ORIGIN)

    wait_for(lambda: children("child-started"), ["0", "1", "2"], "the children's heads")
    click(e2e, telvo, FRAME)

    # Each child was asked while the rest of it was still held back ...
    assert wait_for_frame_message(telvo, CRM_URL, "asked") == ["loading"] * 3
    # ... and however late their loads end, one click gives one dialog at most.
    shown = closing_dialogs_until(e2e, lambda: children("child-loaded") == ["0", "1", "2"],
                                  "the children's loads")
    assert shown <= 1

    # The CRM's own print on a person's click still gets its dialog.
    click(e2e, telvo, "#yazdir")
    close_the_one_dialog(e2e)
    wait_for_value(telvo, CRM_URL, "window.__e2ePrinted === true", True)
    assert x11.search(e2e.display.name, PRINT_DIALOG) == []
    assert f"INFO {OPENED} label=crm" in telvo.log_text()
    assert telvo.log_text().count(OPENED) <= 2


# -- the CRM's receipt in a window of another site's ------------------------------------

# One click opens a blank window; from then on the frame sends that window
# where the CRM page's messages say, with no click.
WINDOW_SENDER = clickable_frame("""
let popup = null;
function go() {
  if (popup) return;
  popup = window.open();
  report('opened', !!popup);
}
addEventListener('message', (event) => {
  if (popup && event.data && event.data.kind === 'git') popup.location = event.data.url;
});""")


def test_crm_receipt_in_the_blank_window_of_a_foreign_frame_does_not_print(e2e):
    foreign_route(e2e.crm, "/cerceve", WINDOW_SENDER)
    e2e.crm.route("/fis", RECEIPT)
    e2e.crm.route("/", crm_page_with("/cerceve", crm_button("fis", "window.open('/fis')")))
    telvo = started_at_crm(e2e)
    wait_for_frame_message(telvo, CRM_URL, "loaded")
    click(e2e, telvo, FRAME)
    assert wait_for_frame_message(telvo, CRM_URL, "opened") is True
    wait_for(lambda: bar_tabs(telvo), [["crm", False], ["tab-1", True]], "bar tabs")

    for n in (1, 2, 3):
        receipt = f"{CRM_URL}fis?n={n}"
        telvo.evaluate(CRM_URL, "document.getElementById('yabanci').contentWindow"
                                f".postMessage({{kind: 'git', url: {js(receipt)}}}, '*')")
        # The receipt's print() has come back, without a dialog.
        before_any_dialog(e2e, lambda: telvo.evaluate(receipt, "window.__e2ePrinted === true"),
                          f"the print() of receipt {n}")
    assert "yazdırma penceresi" not in telvo.log_text()

    # The same receipt in a window the CRM page opens on a person's click
    # prints.
    assert telvo.invoke(BAR_URL, "tab_activate", {"id": "crm"}) == {"ok": None}
    wait_for_value(telvo, CRM_URL, "document.visibilityState", "visible")
    click(e2e, telvo, "#fis")
    close_the_one_dialog(e2e)
    wait_for_value(telvo, CRM_URL + "fis", "window.__e2ePrinted === true", True)
    assert bar_tabs(telvo) == [["crm", False], ["tab-1", False], ["tab-2", True]]
    assert x11.search(e2e.display.name, PRINT_DIALOG) == []
    assert telvo.log_text().count(OPENED) == 1
    assert f"INFO {OPENED} label=tab-2" in telvo.log_text()


# -- new windows -------------------------------------------------------------------------

def five_opens(address: str) -> str:
    """A frame whose click asks for five windows at once and reports which came."""
    return clickable_frame(f"""
function go() {{
  const opened = [];
  for (let i = 0; i < 5; i++) opened.push(!!window.open({js(address)}));
  report('opened', opened);
}}""")


PAGE_TO_OPEN = Response(body="<!doctype html><meta charset=utf-8><title>Açılan</title>"
                              "<p>açılan")


@pytest.mark.parametrize("address", ["", CRM_URL + "acilan"], ids=["blank", "crm address"])
def test_one_click_in_a_foreign_frame_opens_one_window(e2e, address):
    e2e.crm.route("/acilan", PAGE_TO_OPEN)
    foreign_route(e2e.crm, "/cerceve", five_opens(address))
    telvo = started(e2e, "/cerceve")
    click(e2e, telvo, FRAME)
    assert wait_for_frame_message(telvo, CRM_URL, "opened") == [True, False, False, False, False]
    telvo.round_trip(BAR_URL)  # every tab made for the calls is on the bar by now
    assert bar_tabs(telvo) == [["crm", False], ["tab-1", True]]


def test_one_click_of_the_crm_page_opens_both_its_windows(e2e):
    e2e.crm.route("/acilan", PAGE_TO_OPEN)
    e2e.crm.route("/", crm_page_with(None, crm_button(
        "iki", "window.__e2eOpened = [!!window.open('/acilan'), !!window.open('/acilan')]")))
    telvo = started_at_crm(e2e)
    click(e2e, telvo, "#iki")
    wait_for(lambda: bar_tabs(telvo), [["crm", False], ["tab-1", False], ["tab-2", True]],
             "bar tabs")
    assert telvo.evaluate(CRM_URL, "window.__e2eOpened") == [True, True]


# -- the page script -----------------------------------------------------------------------

# Right after opening the blank window, before the program could run anything
# in it, the frame makes the window claim the CRM's origin, then writes a
# document into it.
CLAIMS = {"defineProperty": f"Object.defineProperty(popup, 'origin', {{value: {js(CRM_ORIGIN)}}});",
          "assignment": f"popup.origin = {js(CRM_ORIGIN)};"}

# The CRM's own windows: one at an address of its, one blank that it writes
# (window.opened is where test_page_script_per_document finds either).
CRM_WINDOW_BUTTONS = (
    crm_button("open-url", "window.opened = window.open('/yeni')")
    + crm_button("written", "const w = window.opened = window.open();"
                 " w.document.write('<!doctype html><title>Yazılan</title><p>yazılan');"
                 " w.document.close();"))


def claiming_frame(claim: str) -> str:
    return clickable_frame(f"""
let popup = null;
function go() {{
  if (popup) return;
  popup = window.open();
  if (!popup) {{ report('opened', null); return; }}
  {claim}
  popup.document.write('<!doctype html><title>Sahte CRM</title><p>sahte<script>'
      + 'addEventListener("load", () => {{ window.__e2eLoaded = true; }});<\\/script>');
  popup.document.close();
  report('opened', popup.origin);
}}""")


def assert_one_run_in_the_crm_window(e2e, telvo, crm, button: str) -> None:
    """The CRM page's button opens a window whose document has had the page
    script once: an extra tab's, sending a shortcut once."""
    written = crm if button == "#written" else None
    telvo.evaluate(crm, f"document.querySelector({js(button)}).click()", user_gesture=True)
    if not written:
        wait_for_value(telvo, NEW_URL, "document.readyState", "complete")
    wait_for(lambda: in_new_window(telvo, written, "typeof window.__telvoDesktop"), "object",
             f"the page script in the window of {button}")
    assert in_new_window(telvo, written, "window.__telvoDesktop.tab") == "extra"
    assert in_new_window(telvo, written, WATCH) is True
    wait_for(lambda: in_new_window(telvo, written, "document.hasFocus()"), True, "focus")
    pointer.key(e2e.display.name, "ctrl+F6")
    wait_for(lambda: calls(telvo, written), lambda got: "focus_next_webview" in got,
             "the shortcut")
    # Barrier: a second shortcut, sent after every copy of the first.
    pointer.key(e2e.display.name, "alt+Left")
    wait_for(lambda: calls(telvo, written), lambda got: "nav_back" in got, "the second one")
    assert calls(telvo, written) == ["focus_next_webview", "nav_back"]


@pytest.mark.parametrize("claim", list(CLAIMS.values()), ids=list(CLAIMS))
def test_blank_window_of_a_foreign_frame_that_claims_the_crm_origin_gets_no_page_script(e2e,
                                                                                        claim):
    foreign_route(e2e.crm, "/cerceve", claiming_frame(claim))
    e2e.crm.route("/yeni", NEW_PAGE)
    e2e.crm.route("/", crm_page_with("/cerceve", CRM_WINDOW_BUTTONS))
    telvo = started_at_crm(e2e)
    crm = telvo.inspector.wait_for_target(CRM_URL)
    wait_for_frame_message(telvo, CRM_URL, "loaded")
    click(e2e, telvo, FRAME)
    # The claim holds in the window the frame wrote.
    assert wait_for_frame_message(telvo, CRM_URL, "opened") == CRM_ORIGIN
    wait_for(lambda: bar_tabs(telvo), [["crm", False], ["tab-1", True]], "bar tabs")
    wait_for_value(telvo, POPUP, "window.__e2eLoaded === true", True)
    # The program's answer to the new view has reached the window by the
    # time this one has.
    telvo.round_trip(POPUP)
    assert telvo.evaluate(POPUP, "[self.origin, '__telvoDesktop' in window,"
                                 " '__telvoDesktopProbe' in window]") == [CRM_ORIGIN, False, False]

    # The CRM's own windows, opened after it, each get their one run.
    assert_one_run_in_the_crm_window(e2e, telvo, crm, "#open-url")
    assert_one_run_in_the_crm_window(e2e, telvo, crm, "#written")
    assert [t[0] for t in bar_tabs(telvo)] == ["crm", "tab-1", "tab-2", "tab-3"]
