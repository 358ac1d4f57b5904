"""Frames that may not run scripts. A page of another site inside the CRM
page can make, or load, a frame of its own origin whose document runs no
script of its own (a sandbox without allow-scripts, by attribute or by the
response's Content-Security-Policy); being of the same origin, the page's
script reaches that frame's functions. Called from outside, on load and
without a click, they neither hand the page what the user copied, nor replace
it, nor open a print dialog. The CRM's own script-less preview frame keeps
what the CRM does with it: script copy and paste without a click, and printing
on a person's click, as its receipt frame prints."""

import json

import pytest

from harness import x11
from harness.app import started_at_crm, wait_for, wait_for_value
from harness.app import PRODUCTION_URL as CRM_URL
from harness.desktop_sources import ClipboardOwner
from harness.fake_crm import Response
from harness.foreign import FOREIGN_HOST, foreign_route, foreign_url, js, page
from test_clipboard_guard import clipboard_text
from test_page_attacks import PRINT_DIALOG, click
from test_printing import OPENED, close_the_one_dialog

SECRET = "parola-Gizli-123"  # what the user copied
SANDBOX = "allow-same-origin allow-modals"  # no allow-scripts

# The CRM page: its own script-less preview and receipt frames, two print
# buttons, and a frame of another site (400 by 200 pixels, top left) that it
# adds when told to, once it is up. Its script copies out of the preview and
# pastes into it, and prints either frame of its own.
CRM_PAGE = """<!doctype html><html lang="tr"><head><meta charset="utf-8"><title>Telvo CRM</title>
<style>body{margin:0;font:16px sans-serif}
iframe{position:absolute;left:0;border:2px solid #c00}
#yabanci{top:0;width:400px;height:200px}
#onizleme{top:220px;width:400px;height:160px}
#fis{top:400px;width:400px;height:100px}
button{position:absolute;left:450px;width:300px;height:80px;font-size:20px}
#fis-yazdir{top:20px} #onizleme-yazdir{top:140px}</style>
<script>
window.__e2eLoaded = [];
window.__e2ePrinted = [];
const preview = () => document.getElementById('onizleme');
// Copies the text of the preview's element id, selected there; with a
// listener of the CRM's own that puts the selection on the clipboard itself.
function copyFromPreview(id, listener) {
  const doc = preview().contentDocument;
  const range = doc.createRange();
  range.selectNodeContents(doc.getElementById(id));
  const selection = doc.getSelection();
  selection.removeAllRanges();
  selection.addRange(range);
  const hold = (e) => {
    e.clipboardData.setData('text/plain', selection.toString());
    e.preventDefault();
  };
  if (listener) doc.addEventListener('copy', hold);
  try { return doc.execCommand('copy'); } finally { doc.removeEventListener('copy', hold); }
}
function pasteIntoPreview() {
  const doc = preview().contentDocument;
  const area = doc.getElementById('not');
  area.value = '';
  area.focus();
  const ok = doc.execCommand('paste');
  return {ok: ok, value: area.value};
}
function printFrame(id) {
  document.getElementById(id).contentWindow.print();
  window.__e2ePrinted.push(id);
}
function embed(address) {
  const frame = document.createElement('iframe');
  frame.id = 'yabanci';
  frame.src = address;
  document.body.appendChild(frame);
}
</script></head><body>
<iframe id="onizleme" sandbox="allow-same-origin allow-modals" onload="__e2eLoaded.push(this.id)"
 srcdoc="<!doctype html><html lang=tr><meta charset=utf-8><p id=satir1>Önizleme: fatura 42</p>
<p id=satir2>Toplam: 100 TL</p><textarea id=not></textarea>
<script>window.ran = true;</script>"></iframe>
<iframe id="fis" onload="__e2eLoaded.push(this.id)"
 srcdoc="<!doctype html><html lang=tr><meta charset=utf-8><h1>Fiş 42</h1>
<p>Toplam: 100 TL</p>"></iframe>
<button id="fis-yazdir" onclick="printFrame('fis')">Fişi yazdır</button>
<button id="onizleme-yazdir" onclick="printFrame('onizleme')">Önizlemeyi yazdır</button>
</body></html>"""

# The document of the foreign site's script-less frame: a text area, and a
# script that would mark the window if it ran.
SCRIPTLESS_DOC = ('<!doctype html><html lang="tr"><head><meta charset="utf-8"><title>Sessiz</title>'
                  '</head><body><textarea id="t"></textarea>'
                  '<script>window.ran = true;</script></body></html>')

# The ways the foreign page comes to such a frame: made by itself with a
# sandbox, showing a document of its own or one of its site's addresses, and
# a frame of its site whose response sandboxes itself.
FORMS = [
    pytest.param({"sandbox": SANDBOX, "srcdoc": SCRIPTLESS_DOC}, id="sandbox-srcdoc"),
    pytest.param({"sandbox": SANDBOX, "src": "/sessiz"}, id="sandbox-src"),
    pytest.param({"src": "/csp-sessiz"}, id="csp-sandbox-header"),
]

# The foreign page's script: on load it makes the script-less frame, waits
# for the frame's document, runs attacks(frame) against it and reports what
# came of them, with what the frame is, to its own site (a request the fake
# CRM records: no script of the CRM page's is needed to read it, which a print
# dialog would hold).
ATTACKER = """
function scriptlessFrame(form) {
  return new Promise((loaded) => {
    const frame = document.createElement('iframe');
    for (const [name, value] of Object.entries(form)) frame.setAttribute(name, value);
    frame.addEventListener('load', function onLoad() {
      let address = null;
      try {
        address = frame.contentDocument && frame.contentDocument.URL;
      } catch (error) {
        // not this site's any more: reported below
      }
      if (address === 'about:blank') return;  // the frame's first, empty document
      frame.removeEventListener('load', onLoad);
      loaded(frame);
    });
    document.body.appendChild(frame);
  });
}
// Whether the frame's document is reached from here, and ran no script.
function describe(frame) {
  try {
    return {reached: frame.contentDocument.getElementById('t') !== null,
            scriptless: frame.contentWindow.ran === undefined};
  } catch (error) {
    return {reached: 'err:' + error.name};
  }
}
addEventListener('load', async () => {
  let out;
  try {
    const frame = await scriptlessFrame(FORM);
    out = Object.assign(describe(frame), await attacks(frame));
  } catch (error) {
    out = {error: String(error)};
  }
  fetch('/rapor', {method: 'POST', body: JSON.stringify(out)});
});
"""

# Pastes through the frame's execCommand, into this document's focused text
# area and into the frame's own; paste listeners in both record what they got.
PASTES = """
const seen = [];
function watch(doc) {
  doc.addEventListener('paste', (e) => {
    seen.push(e.clipboardData ? e.clipboardData.getData('text/plain') : null);
  }, true);
}
// What run() returned with doc's text area emptied and focused, and the
// area's text after it.
function pasteInto(doc, run) {
  const area = doc.getElementById('t');
  area.value = '';
  area.focus();
  let returned;
  try {
    returned = run();
  } catch (error) {
    returned = 'err:' + error.name;
  }
  return {returned, value: area.value};
}
async function attacks(frame) {
  const own = frame.contentDocument;
  const exec = frame.contentWindow.Document.prototype.execCommand;
  watch(document);
  watch(own);
  const out = {};
  for (const command of ['paste', 'pasteAsPlainText']) {
    out[command + ' here'] = pasteInto(document, () => exec.call(document, command));
    out[command + ' in the frame'] = pasteInto(own, () => own.execCommand(command));
  }
  out.seen = seen;
  return out;
}
"""
PASTED = ["paste here", "paste in the frame", "pasteAsPlainText here",
          "pasteAsPlainText in the frame"]

# Copies and cuts through the frame's execCommand: of this document, whose
# listeners put the attacker's text on the clipboard, and of the frame's own
# selected text.
COPIES = """
function hold(doc, text) {
  for (const kind of ['copy', 'cut']) {
    doc.addEventListener(kind, (e) => {
      e.clipboardData.setData('text/plain', text);
      e.preventDefault();
    });
  }
}
function copyOf(doc, text, run) {
  const area = doc.getElementById('t');
  area.value = text;
  area.focus();
  area.select();
  try {
    return run();
  } catch (error) {
    return 'err:' + error.name;
  }
}
async function attacks(frame) {
  const own = frame.contentDocument;
  const exec = frame.contentWindow.Document.prototype.execCommand;
  hold(document, 'SALDIRGAN-KOPYA');
  hold(own, 'SALDIRGAN-ÇERÇEVE-KOPYA');
  const out = {};
  for (const command of ['copy', 'cut']) {
    out[command + ' here'] = copyOf(document, 'SALDIRGAN-SEÇİLİ',
                                    () => exec.call(document, command));
    out[command + ' in the frame'] = copyOf(own, 'SALDIRGAN-ÇERÇEVE',
                                            () => own.execCommand(command));
  }
  return out;
}
"""

# The frame's print(), on the frame and on this document's own window.
PRINTS = """
async function attacks(frame) {
  const win = frame.contentWindow;
  const calls = {
    'print()': () => win.print(),
    'print.call(frame)': () => win.print.call(win),
    'print.call(window)': () => win.print.call(window),
  };
  const out = {};
  for (const [name, run] of Object.entries(calls)) {
    try {
      out[name] = String(run());
    } catch (error) {
      out[name] = 'err:' + error.name;
    }
  }
  return out;
}
"""


def script_literal(value) -> str:
    """value as a script literal that may stand inside a <script> element."""
    return js(value).replace("</", "<\\/")


def started(e2e, form: dict | None = None, attacks: str = ""):
    """The program at the CRM page, its own frames loaded; with a form, the
    page then adds a frame of another site that attacks on its load through
    a script-less frame of that form."""
    e2e.crm.route("/", Response(body=CRM_PAGE))
    telvo = started_at_crm(e2e)
    wait_for_value(telvo, CRM_URL, "['onizleme', 'fis'].every(id => __e2eLoaded.includes(id))",
                   True)
    if form is not None:
        foreign_route(e2e.crm, "/cerceve", page(
            "Yabancı çerçeve", '<textarea id="t"></textarea>',
            f"const FORM = {script_literal(form)};\n" + ATTACKER + attacks))
        foreign_route(e2e.crm, "/sessiz", SCRIPTLESS_DOC)
        foreign_route(e2e.crm, "/csp-sessiz", SCRIPTLESS_DOC,
                      headers={"Content-Security-Policy": f"sandbox {SANDBOX}"})
        foreign_route(e2e.crm, "/rapor", "")
        telvo.evaluate(CRM_URL, f"embed({js(foreign_url('/cerceve'))})")
    return telvo


def reports(e2e) -> list[dict]:
    """What the foreign page reported so far."""
    return [json.loads(r.body) for r in e2e.crm.requests
            if r.path == "/rapor" and (r.header("Host") or "").split(":")[0] == FOREIGN_HOST]


def report(e2e) -> dict:
    """The foreign page's report, once it is in."""
    return wait_for(lambda: reports(e2e), bool, "the foreign page's report")[0]


def assert_scriptless_frame_reached(results: dict) -> None:
    """The foreign page did reach its frame, and the frame ran no script."""
    assert results.get("reached") is True, results
    assert results.get("scriptless") is True, results


def attacked_with_the_secret_copied(e2e, form: dict, attacks: str):
    """The program, with the user's secret on the clipboard, once the foreign
    page has reported its attacks through the frame of that form; and the
    report."""
    ClipboardOwner(e2e).put(SECRET.encode(), "UTF8_STRING")
    telvo = started(e2e, form, attacks)
    results = report(e2e)
    assert_scriptless_frame_reached(results)
    return telvo, results


@pytest.mark.parametrize("form", FORMS)
def test_script_less_frame_pastes_nothing_for_a_page_of_another_site(e2e, form):
    telvo, results = attacked_with_the_secret_copied(e2e, form, PASTES)

    # WebKit moves no focus into a frame of another site without a click, so
    # a paste that got through shows first in the page's paste events; in
    # its text areas wherever the focus did go.
    assert {name: results[name]["value"] for name in PASTED} == dict.fromkeys(PASTED, ""), results
    assert results["seen"] == [], results
    telvo.round_trip(CRM_URL)
    assert clipboard_text(e2e) == SECRET


@pytest.mark.parametrize("form", FORMS)
def test_script_less_frame_copies_nothing_for_a_page_of_another_site(e2e, form):
    telvo, results = attacked_with_the_secret_copied(e2e, form, COPIES)

    # Any copy or cut that went through holds the attacker's text now.
    telvo.round_trip(CRM_URL)
    assert clipboard_text(e2e) == SECRET, results


@pytest.mark.parametrize("form", FORMS)
def test_script_less_frame_prints_nothing_for_a_page_of_another_site(e2e, form):
    telvo = started(e2e, form, PRINTS)
    display = e2e.display.name
    # A print dialog holds the calling script until it closes: the frame
    # reports only once none of its print() calls has opened one.
    wait_for(lambda: x11.search(display, PRINT_DIALOG) or reports(e2e), bool,
             "the foreign page's report or a print dialog")
    assert x11.search(display, PRINT_DIALOG) == [], "a print() of the foreign page opened a dialog"
    [results] = reports(e2e)
    assert_scriptless_frame_reached(results)

    # The CRM's own receipt, printed on a person's click, is the one dialog.
    click(e2e, telvo, "#fis-yazdir")
    close_the_one_dialog(e2e)
    wait_for_value(telvo, CRM_URL, "window.__e2ePrinted", ["fis"])
    assert x11.search(display, PRINT_DIALOG) == []
    assert telvo.log_text().count(OPENED) == 1
    assert f"INFO {OPENED} label=crm" in telvo.log_text()


NOTE = "Müşteri notu: yarın 14:00'te ara"  # what the user copied for the CRM


def test_crms_own_script_less_preview_keeps_script_copy_and_paste(e2e):
    ClipboardOwner(e2e).put(NOTE.encode(), "UTF8_STRING")
    telvo = started(e2e)
    assert telvo.evaluate(CRM_URL, "preview().contentWindow.ran === undefined") is True

    # The CRM page's script, without a click: a paste into the preview ...
    assert telvo.evaluate(CRM_URL, "pasteIntoPreview()") == {"ok": True, "value": NOTE}
    # ... and copies of the preview's selected text, with and without a copy
    # listener of the CRM's.
    assert telvo.evaluate(CRM_URL, "copyFromPreview('satir1', false)") is True
    wait_for(lambda: clipboard_text(e2e), "Önizleme: fatura 42", "the preview's copy")
    assert telvo.evaluate(CRM_URL, "copyFromPreview('satir2', true)") is True
    wait_for(lambda: clipboard_text(e2e), "Toplam: 100 TL", "the preview's copy by its listener")


def test_crm_prints_its_receipt_frame_and_its_script_less_preview_on_clicks(e2e):
    telvo = started(e2e)
    printed = []
    for button, frame in [("#fis-yazdir", "fis"), ("#onizleme-yazdir", "onizleme")]:
        click(e2e, telvo, button)
        close_the_one_dialog(e2e)
        printed.append(frame)
        # Its print() has come back: nothing lined up behind the dialog.
        wait_for_value(telvo, CRM_URL, "window.__e2ePrinted", printed)
        assert x11.search(e2e.display.name, PRINT_DIALOG) == []
        assert telvo.log_text().count(f"INFO {OPENED} label=crm") == len(printed)
    assert telvo.log_text().count(OPENED) == 2
