"""Print dialogs: the CRM's own documents print as its pages ask, through a
frame of its own and from a window it opens; a document of another site, the
blank window a foreign frame opens among them, prints only for a person's
click in it. A dialog is seen as GTK's print window on the test's display."""

import time

import pytest

from harness import x11
from harness.app import BAR_URL, bar_tabs, started_at_crm, wait_for
from harness.app import PRODUCTION_URL as CRM_URL
from harness.bounds import HELD_MS
from harness.fake_crm import Response
from harness.foreign import foreign_route, foreign_url, js, page, wait_for_frame_message
from test_page_attacks import (FRAME, PRINT_DIALOG, bar_latency_ms, click,
                               clickable_frame, started)

OPENED = "yazdırma penceresi açılıyor"

# A receipt of the CRM: it reports when its print() has come back.
RECEIPT = Response(body="""<!doctype html><html lang="tr"><head><meta charset="utf-8">
<title>Fiş</title><script>
addEventListener('load', () => {
  print();
  window.__e2ePrinted = true;
  if (parent !== window) parent.postMessage({kind: 'printed'}, '*');
});
</script></head><body><h1>Fiş 42</h1><p>Toplam: 100 TL</p></body></html>""")


def crm_with_button(on_click: str) -> Response:
    """The CRM page with one big button that runs on_click."""
    return Response(body=f"""<!doctype html><html lang="tr"><head><meta charset="utf-8">
<title>Telvo CRM</title><script>
function go() {{ {on_click} }}
</script></head><body style="margin:0">
<button id="yazdir" onclick="go()" style="width:400px;height:200px;font-size:24px">Fişi yazdır</button>
</body></html>""")


def start_at(e2e, crm_page: Response):
    e2e.crm.route("/", crm_page)
    e2e.crm.route("/fis", RECEIPT)
    return started_at_crm(e2e)


def close_the_one_dialog(e2e) -> None:
    display = e2e.display.name
    [dialog] = x11.wait_for_windows(display, PRINT_DIALOG)
    e2e.screenshot("print-dialog")
    x11.request_close(display, dialog)
    x11.wait_for_windows(display, PRINT_DIALOG, present=False)


def test_crm_button_that_prints_through_a_hidden_frame_of_its_own_opens_one_dialog(e2e):
    """The common receipt: a click makes a hidden frame of the CRM's origin,
    and the frame's load prints it."""
    telvo = start_at(e2e, crm_with_button("""
  const frame = document.createElement('iframe');
  frame.style.cssText = 'position:fixed;right:0;bottom:0;width:0;height:0;border:0';
  frame.src = '/fis';
  document.body.appendChild(frame);"""))
    click(e2e, telvo, "#yazdir")
    close_the_one_dialog(e2e)
    # The frame's print() has come back: nothing lined up behind the dialog.
    wait_for(lambda: telvo.evaluate(
        CRM_URL, "document.querySelector('iframe').contentWindow.__e2ePrinted === true"), True,
        "the frame's print() to return")
    assert x11.search(e2e.display.name, PRINT_DIALOG) == []
    assert telvo.log_text().count(OPENED) == 1
    assert f"INFO {OPENED} label=crm" in telvo.log_text()


# The receipt written into a blank window, under an address of its own.
# (As a script literal inside the CRM page's own script.)
WRITTEN_RECEIPT = js(RECEIPT.body.replace(
    "<script>", "<script>history.replaceState(null, '', '/yazili');")).replace("</", "<\\/")


def test_crm_receipt_inside_a_frame_of_another_site_does_not_print_on_its_own(e2e):
    """A frame of another site that embeds the CRM's receipt, and loads it
    again each time it has printed, gets no dialog."""
    e2e.crm.route("/fis", RECEIPT)
    foreign_route(e2e.crm, "/cerceve", page("Yabancı çerçeve", f"""
<iframe id="fis" src="{CRM_URL}fis"></iframe>""", """
let loads = 0;
addEventListener('load', () => report('loaded', location.href));
addEventListener('message', (event) => {
  if (!event.data || event.data.kind !== 'printed') return;
  if (++loads < 5) document.getElementById('fis').src += '';
  else report('done', loads);
});"""))
    telvo = started(e2e, "/cerceve")
    assert wait_for_frame_message(telvo, CRM_URL, "done") == 5
    assert x11.search(e2e.display.name, PRINT_DIALOG) == []
    assert "yazdırma" not in telvo.log_text()


@pytest.mark.parametrize(("on_click", "receipt"), [
    ("window.open('/fis');", "fis"),
    ("const a = document.createElement('a'); a.href = '/fis'; a.target = '_blank';"
     " document.body.appendChild(a); a.click();", "fis"),
    (f"const w = window.open(); w.document.write({WRITTEN_RECEIPT}); w.document.close();",
     "yazili"),
], ids=["window.open", "target=_blank link", "written blank window"])
def test_window_the_crm_opens_prints_on_load(e2e, on_click, receipt):
    telvo = start_at(e2e, crm_with_button(on_click))
    click(e2e, telvo, "#yazdir")
    close_the_one_dialog(e2e)
    wait_for(lambda: telvo.evaluate(CRM_URL + receipt, "window.__e2ePrinted === true"), True,
             "the receipt's print() to return")
    assert bar_tabs(telvo) == [["crm", False], ["tab-1", True]]
    assert x11.search(e2e.display.name, PRINT_DIALOG) == []
    assert telvo.log_text().count(OPENED) == 1
    assert f"INFO {OPENED} label=tab-1" in telvo.log_text()


# The foreign frame's click opens a blank window, writes a button into it and
# calls the window's print() over and over from then on, counting its calls
# in the window. The button's own click prints twice.
BLANK_WINDOW_PRINTER = clickable_frame("""
let popup = null;
async function go() {
  if (popup) return;
  popup = window.open();
  report('opened', !!popup);
  if (!popup) return;
  popup.document.write('<!doctype html><title>Boş</title><button id="yazdir" '
      + 'onclick="print(); print(); window.__e2eClickPrinted = true" '
      + 'style="width:400px;height:200px;font-size:24px">yazdır</button>');
  popup.document.close();
  popup.__e2eCalls = 0;
  while (!popup.closed) {
    for (let i = 0; i < 20; i++) {
      popup.__e2eCalls++;
      popup.print();
      popup.print.call(popup);
    }
    await pause(20);
  }
}""")

# A document written into a blank window takes the writer's address.
POPUP = foreign_url("/cerceve")


def popup_calls(telvo) -> int:
    return telvo.evaluate(POPUP, "window.__e2eCalls")


def test_blank_window_of_a_foreign_frame_prints_only_for_a_click_in_it(e2e):
    foreign_route(e2e.crm, "/cerceve", BLANK_WINDOW_PRINTER)
    telvo = started(e2e, "/cerceve")
    display = e2e.display.name
    click(e2e, telvo, FRAME)
    assert wait_for_frame_message(telvo, CRM_URL, "opened") is True
    wait_for(lambda: bar_tabs(telvo), [["crm", False], ["tab-1", True]], "bar tabs")

    # The frame's calls without a click: no dialog, and the window goes on
    # answering meanwhile (a dialog would hold the calling script).
    latencies = []
    deadline = time.monotonic() + 60
    while (popup_calls(telvo) or 0) < 400:
        assert time.monotonic() < deadline, f"the frame's calls: {popup_calls(telvo)}"
        latencies.append(bar_latency_ms(telvo))
    assert x11.search(display, PRINT_DIALOG) == []
    assert latencies and max(latencies) < HELD_MS, latencies
    assert "yazdırma" not in telvo.log_text()

    # A person's click in the window's own page prints once, while the frame
    # goes on calling.
    click(e2e, telvo, "#yazdir", POPUP)
    close_the_one_dialog(e2e)
    wait_for(lambda: telvo.evaluate(POPUP, "window.__e2eClickPrinted === true"), True,
             "the button's print() calls to return")
    after = popup_calls(telvo)
    wait_for(lambda: popup_calls(telvo) >= after + 400, True, "more calls of the frame", 60)
    assert x11.search(display, PRINT_DIALOG) == []
    assert telvo.log_text().count(OPENED) == 1
    assert f"INFO {OPENED} label=tab-1" in telvo.log_text()
    assert telvo.invoke(BAR_URL, "win_is_maximized") == {"ok": False}
