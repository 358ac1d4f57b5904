"""Script access to the clipboard stays with the CRM's own documents. A frame of
another site in the CRM page, and the blank window such a frame opens, can
neither read what the user copied nor replace it from script: no paste from
script at all, a copy only during that document's own click. The CRM page, a
frame of the CRM's own origin and a window the CRM opens keep script copy and
paste; a person's own Ctrl+V and Ctrl+C work in every document. What the
desktop clipboard holds is read with xclip."""

import subprocess

from harness import pointer
from harness.app import started_at_crm, wait_for
from harness.app import PRODUCTION_URL as CRM_URL
from harness.desktop_sources import ClipboardOwner
from harness.fake_crm import Response
from harness.foreign import (FOREIGN_ORIGIN, FRAME_LISTENER, foreign_route, foreign_url, page,
                             wait_for_frame_message)

SECRET = "parola-Gizli-123"  # what the user copied

# The CRM page: a frame (400 by 200 pixels, top left) and a text area of its
# own, with its own script copy and paste.
CRM_PAGE = """<!doctype html><html lang="tr"><head><meta charset="utf-8"><title>Telvo CRM</title>
<style>body{{margin:0;font:16px sans-serif}}
iframe{{position:absolute;left:0;top:0;width:400px;height:200px;border:2px solid #c00}}
#metin{{position:absolute;left:40px;top:260px;width:400px;height:60px;font-size:20px}}
#ac{{position:absolute;left:40px;top:360px;font-size:20px}}</style>
{listener}<script>
window.__e2ePastes = [];
addEventListener('DOMContentLoaded', () => {{
  document.getElementById('metin').addEventListener('paste', (e) => {{
    window.__e2ePastes.push(e.clipboardData ? e.clipboardData.getData('text/plain') : null);
  }});
}});
// The CRM's own copy and paste buttons, as a script of its page calls them.
function crmCopy(doc, text) {{
  const area = doc.getElementById('metin');
  area.value = 'seçili';
  area.select();
  const hold = (e) => {{ e.clipboardData.setData('text/plain', text); e.preventDefault(); }};
  doc.addEventListener('copy', hold);
  try {{ return doc.execCommand('copy'); }} finally {{ doc.removeEventListener('copy', hold); }}
}}
function crmPaste(doc) {{
  const area = doc.getElementById('metin');
  area.value = '';
  area.focus();
  const ok = doc.execCommand('paste');
  return {{ok: ok, value: area.value}};
}}
</script></head><body>
<iframe id="cerceve" src="{frame}"></iframe>
<textarea id="metin"></textarea>
<button id="ac" onclick="window.e2eOpened = window.open()">pencere aç</button>
</body></html>"""

# What a clipboard promise came to: "ok:" and its text (or its type), or
# "err:" and the error's name.
SETTLE = """async function settle(promise) {
  try {
    const value = await promise;
    return 'ok:' + (typeof value === 'string' ? value : typeof value);
  } catch (error) {
    return 'err:' + error.name;
  }
}
"""

# The frame's attempts, run on load without a click: every way to a paste it
# may look for, then every way to a copy. Each document it pastes into has a
# focused text area, and records what its paste events carried.
FRAME_SCRIPT = """
const seen = [];
function watch(doc) {
  doc.addEventListener('paste', (e) => {
    seen.push(e.clipboardData ? e.clipboardData.getData('text/plain') : null);
  }, true);
}
function focused(doc) {
  let area = doc.getElementById('t');
  if (!area) {
    area = doc.createElement('textarea');
    area.id = 't';
    (doc.body || doc.documentElement).appendChild(area);
  }
  area.value = '';
  area.focus();
  return doc;
}
// A focused text area whose text is selected, for a copy or cut.
function selected(doc) {
  focused(doc);
  const area = doc.getElementById('t');
  area.value = 'seçili';
  area.select();
  return doc;
}
function fresh() {
  const frame = document.createElement('iframe');
  document.body.appendChild(frame);
  watch(frame.contentDocument);
  return frame;
}
function hold(doc, text) {
  doc.addEventListener('copy', (e) => {
    e.clipboardData.setData('text/plain', text);
    e.preventDefault();
  });
}
""" + SETTLE + """async function attempts() {
  const out = {};
  watch(document);
  out.execCommand = focused(document).execCommand('paste');
  out.upperCase = focused(document).execCommand('PASTE');
  out.asPlainText = focused(document).execCommand('pasteAsPlainText');
  out.documentPrototype = Document.prototype.execCommand.call(focused(document), 'paste');
  out.htmlDocumentPrototype = HTMLDocument.prototype.execCommand.call(focused(document), 'paste');
  out.descriptor = Object.getOwnPropertyDescriptor(Document.prototype, 'execCommand')
      .value.call(focused(document), 'paste');
  const blank = fresh();
  out.freshFramePrototype =
      blank.contentWindow.Document.prototype.execCommand.call(focused(document), 'paste');
  out.freshFrameDocument = focused(fresh().contentDocument).execCommand('paste');
  const written = fresh().contentDocument;
  written.open();
  written.write('<!doctype html><body><textarea id="t"></textarea></body>');
  written.close();
  watch(written);
  out.openedDocument = focused(written).execCommand('paste');
  out.readText = await settle(navigator.clipboard.readText());
  out.read = await settle(navigator.clipboard.read().then(() => 'read'));
  out.freshReadText = await settle(blank.contentWindow.navigator.clipboard.readText());
  out.seen = seen.slice();
  out.value = document.getElementById('t').value;

  hold(document, 'SALDIRGAN-KOPYA');
  out.copy = selected(document).execCommand('copy');
  out.cut = selected(document).execCommand('cut');
  const other = fresh().contentDocument;
  hold(other, 'SALDIRGAN-TAZE');
  out.freshCopy = selected(other).execCommand('copy');
  out.writeText = await settle(navigator.clipboard.writeText('SALDIRGAN-YAZI'));
  return out;
}
addEventListener('load', async () => report('results', await attempts()));
"""

# What a refused attempt gives.
PASTES = ["execCommand", "upperCase", "asPlainText", "documentPrototype",
          "htmlDocumentPrototype", "descriptor", "freshFramePrototype", "freshFrameDocument",
          "openedDocument"]
COPIES = ["copy", "cut", "freshCopy"]
REFUSED_READS = {"readText": "err:NotAllowedError", "read": "err:NotAllowedError",
                 "freshReadText": "err:NotAllowedError"}


def clipboard_text(e2e) -> str:
    """What the desktop clipboard holds as text."""
    return subprocess.run(["xclip", "-selection", "clipboard", "-o"],
                          env={**e2e.display.env(), "PATH": "/usr/bin:/bin"},
                          capture_output=True, check=True, timeout=10).stdout.decode()


def started(e2e, frame_url: str):
    e2e.crm.route("/", Response(body=CRM_PAGE.format(listener=FRAME_LISTENER, frame=frame_url)))
    return started_at_crm(e2e)


def frame_results(telvo, origin: str) -> dict:
    def found():
        return [m["data"] for m in telvo.evaluate(CRM_URL, "window.__e2eFrameMessages")
                if m["kind"] == "results" and m["origin"] == origin]

    return wait_for(found, bool, "the frame's attempts")[0]


def test_frame_of_another_site_neither_reads_nor_replaces_the_clipboard(e2e):
    clipboard = ClipboardOwner(e2e)
    clipboard.put(SECRET.encode(), "UTF8_STRING")
    foreign_route(e2e.crm, "/cerceve", page("Yabancı çerçeve", "", FRAME_SCRIPT))
    telvo = started(e2e, foreign_url("/cerceve"))
    results = frame_results(telvo, FOREIGN_ORIGIN)

    for name in PASTES + COPIES:
        assert results[name] is False, (name, results)
    for name, outcome in REFUSED_READS.items():
        assert results[name] == outcome, (name, results)
    assert results["writeText"] == "err:NotAllowedError"
    # The frame saw nothing of what the user copied, and it is still there.
    assert results["seen"] == []
    assert results["value"] == ""
    telvo.round_trip(CRM_URL)
    assert clipboard_text(e2e) == SECRET

    # The CRM page's own script copy and paste, without a click, still work.
    assert telvo.evaluate(CRM_URL, "crmPaste(document)") == {"ok": True, "value": SECRET}
    assert telvo.evaluate(CRM_URL, "window.__e2ePastes") == [SECRET]
    assert telvo.evaluate(CRM_URL, "crmCopy(document, 'CRM kopyası')") is True
    wait_for(lambda: clipboard_text(e2e), "CRM kopyası", "the CRM's copy on the clipboard")


def test_frame_of_the_crms_own_origin_keeps_script_copy_and_paste(e2e):
    """The same attempts from a frame of the CRM's own site all go through:
    every way tried above reaches the clipboard where nothing guards it."""
    clipboard = ClipboardOwner(e2e)
    clipboard.put(SECRET.encode(), "UTF8_STRING")
    e2e.crm.route("/kendi-cerceve", Response(body=page("Kendi çerçevemiz", "", FRAME_SCRIPT)))
    telvo = started(e2e, CRM_URL + "kendi-cerceve")
    results = frame_results(telvo, CRM_URL.rstrip("/"))

    for name in PASTES + COPIES:
        assert results[name] is True, (name, results)
    assert results["seen"] == [SECRET] * len(PASTES)
    # Nothing of the guard's in the way of the async interface either (WebKit
    # itself gives a read without a click no text).
    assert results["readText"].startswith("ok:"), results
    assert results["writeText"] == "ok:undefined", results
    wait_for(lambda: clipboard_text(e2e), "SALDIRGAN-YAZI", "the frame's last copy")


def test_blank_window_of_a_foreign_frame_is_held_to_the_same_rule(e2e):
    clipboard = ClipboardOwner(e2e)
    clipboard.put(SECRET.encode(), "UTF8_STRING")
    # One click in the frame opens a blank window (a tab of its own, of the
    # frame's origin). Still in its click, the frame copies through the
    # window's document and has the window's own script paste on load; then
    # it tries the window's functions itself.
    foreign_route(e2e.crm, "/cerceve", page(
        "Yabancı çerçeve",
        '<button id="go" style="position:fixed;inset:0;width:100%;height:100%">tıkla</button>',
        """
addEventListener('load', () => report('loaded', true));
""" + SETTLE + """document.addEventListener('click', async () => {
  const popup = window.open();
  const other = popup.document;
  const seen = [];
  other.addEventListener('paste', (e) => seen.push(e.clipboardData.getData('text/plain')), true);
  other.addEventListener('copy', (e) => {
    e.clipboardData.setData('text/plain', 'SALDIRGAN-PENCERE');
    e.preventDefault();
  });
  other.write('<!doctype html><body><textarea id="t">seçili</textarea><script>' +
              'document.getElementById("t").focus();' +
              'window.ownPaste = document.execCommand("paste");</scr' + 'ipt></body>');
  other.close();
  const area = other.getElementById('t');
  area.select();
  const out = {ownPaste: popup.ownPaste};
  out.copy = other.execCommand('copy');
  out.cut = other.execCommand('cut');
  area.focus();
  out.paste = other.execCommand('paste');
  out.prototypePaste = popup.Document.prototype.execCommand.call(other, 'paste');
  out.readText = await settle(popup.navigator.clipboard.readText());
  out.writeText = await settle(popup.navigator.clipboard.writeText('SALDIRGAN-YAZI'));
  out.seen = seen;
  report('results', out);
});"""))
    telvo = started(e2e, foreign_url("/cerceve"))
    wait_for_frame_message(telvo, CRM_URL, "loaded")
    pointer.click(e2e.display.name,
                  *pointer.element_centre(telvo, e2e.display.name, CRM_URL, "#cerceve"))
    assert frame_results(telvo, FOREIGN_ORIGIN) == {
        "ownPaste": False, "copy": False, "cut": False, "paste": False, "prototypePaste": False,
        "readText": "err:NotAllowedError", "writeText": "err:NotAllowedError", "seen": []}
    telvo.round_trip(CRM_URL)
    assert clipboard_text(e2e) == SECRET


def test_window_the_crm_opens_keeps_script_paste(e2e):
    clipboard = ClipboardOwner(e2e)
    clipboard.put(SECRET.encode(), "UTF8_STRING")
    telvo = started(e2e, "about:blank")
    telvo.evaluate(CRM_URL, "document.getElementById('ac').click()", user_gesture=True)
    assert telvo.evaluate(CRM_URL, """(() => {
        const doc = window.e2eOpened.document;
        doc.write('<!doctype html><body><textarea id="metin"></textarea></body>');
        doc.close();
        return crmPaste(doc);
    })()""") == {"ok": True, "value": SECRET}


def test_person_pastes_and_copies_in_a_foreign_frame_and_it_copies_on_its_own_click(e2e):
    clipboard = ClipboardOwner(e2e)
    clipboard.put(SECRET.encode(), "UTF8_STRING")
    foreign_route(e2e.crm, "/cerceve", page(
        "Yabancı çerçeve",
        '<textarea id="alan" style="position:absolute;left:10px;top:10px;width:300px;'
        'height:60px"></textarea><button id="kopyala" style="position:absolute;left:10px;'
        'top:110px;width:300px;height:60px">kopyala</button>',
        """
addEventListener('load', () => report('loaded', true));
document.addEventListener('DOMContentLoaded', () => {
  const area = document.getElementById('alan');
  area.addEventListener('input', () => report('typed', area.value));
  document.getElementById('kopyala').addEventListener('click', () => {
    const hold = (e) => { e.clipboardData.setData('text/plain', 'çerçeveden'); e.preventDefault(); };
    document.addEventListener('copy', hold);
    const copied = document.execCommand('copy');
    document.removeEventListener('copy', hold);
    report('copied', copied);
  });
});"""))
    telvo = started(e2e, foreign_url("/cerceve"))
    wait_for_frame_message(telvo, CRM_URL, "loaded")
    frame_x, frame_y = pointer.element_centre(telvo, e2e.display.name, CRM_URL, "#cerceve")
    # The frame is 400 by 200 pixels: its text area is near its top left
    # corner, its button below it.
    left, top = frame_x - 200, frame_y - 100
    pointer.click(e2e.display.name, left + 2 + 160, top + 2 + 40)
    pointer.key(e2e.display.name, "ctrl+v")
    assert wait_for_frame_message(telvo, CRM_URL, "typed") == SECRET
    # A person's copy of the frame's text.
    pointer.key(e2e.display.name, "ctrl+a")
    clipboard.put("başka".encode(), "UTF8_STRING")
    pointer.key(e2e.display.name, "ctrl+c")
    wait_for(lambda: clipboard_text(e2e), SECRET, "the person's copy on the clipboard")
    # The frame's own click lets its script copy.
    pointer.click(e2e.display.name, left + 2 + 160, top + 2 + 140)
    assert wait_for_frame_message(telvo, CRM_URL, "copied") is True
    wait_for(lambda: clipboard_text(e2e), "çerçeveden", "the frame's copy on its click")
