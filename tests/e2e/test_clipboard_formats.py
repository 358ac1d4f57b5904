"""The CRM's own pages copy and paste as in a browser whose pages may use the
clipboard from script: every format goes both ways (text, HTML, images), the
copy, cut and paste events fire where a browser fires them with the data a
browser gives, and a failure is reported as one. Each case runs twice: from
the CRM's button under a person's click (xdotool), and from its script with
no act at all. What the desktop clipboard holds is read with xclip, target by
target; several targets at once are offered by a small GTK program."""

import base64
import itertools
import re
import struct
import zlib

import pytest

from harness import pointer
from harness.app import started_at_crm, wait_for
from harness.app import PRODUCTION_URL as CRM_URL
from harness.desktop_sources import FormatsOwner, read_clipboard
from harness.fake_crm import Response
from harness.foreign import (FRAME_LISTENER, foreign_route, foreign_url, page,
                             wait_for_frame_message)


def png_image(width: int, height: int, rgb: tuple[int, int, int]) -> bytes:
    """A PNG file of one colour."""
    def chunk(kind: bytes, data: bytes) -> bytes:
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
    rows = b"".join(b"\x00" + bytes(rgb) * width for _ in range(height))
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows))
            + chunk(b"IEND", b""))


PNG = png_image(3, 2, (200, 30, 40))
OLD = "eski pano"  # what the clipboard held before the CRM's copy

# The CRM page: a button whose click runs the job the test sets, a rich text
# editor, a text area and a formatted span to select. Every paste event in
# the page is recorded with what its clipboard data carried.
CRM_PAGE = """<!doctype html><html lang="tr"><head><meta charset="utf-8"><title>Telvo CRM</title>
<style>body{margin:0;font:16px sans-serif}
#act{position:absolute;left:20px;top:20px;width:300px;height:80px}
#editor{position:absolute;left:20px;top:140px;width:500px;height:100px;border:1px solid #000}
#alan{position:absolute;left:20px;top:280px;width:400px;height:60px}
#kaynak{position:absolute;left:20px;top:380px}
iframe{position:absolute;left:600px;top:20px;width:400px;height:200px}</style>
""" + FRAME_LISTENER + """<script>
window.__e2eJob = null;
window.__e2eResult = null;
window.__e2ePastes = [];
document.addEventListener('paste', (e) => {
  const data = e.clipboardData;
  window.__e2ePastes.push({
    target: e.target.id || e.target.localName,
    types: data ? [...data.types] : null,
    text: data ? data.getData('text/plain') : null,
    html: data ? data.getData('text/html') : null,
    files: data ? [...data.files].map((file) => file.type + ':' + file.size) : null,
  });
}, true);
// Runs the job; its outcome as {ok: value} or {error: name}.
function act() {
  window.__e2eResult = null;
  let outcome;
  try {
    outcome = Promise.resolve(window.__e2eJob());
  } catch (error) {
    outcome = Promise.reject(error);
  }
  outcome.then((value) => { window.__e2eResult = {ok: value === undefined ? null : value}; },
               (error) => { window.__e2eResult = {error: error.name}; });
}
</script></head><body>
<button id="act" onclick="act()">çalıştır</button>
<div id="editor" contenteditable="true"></div>
<textarea id="alan"></textarea>
<p id="kaynak"><span id="secim"><b>kalın</b> metin</span></p>
{frame}
</body></html>"""

SELECT_SPAN = "getSelection().selectAllChildren(document.getElementById('secim'));"

# Copies: the job, then what the clipboard holds as text and a pattern its
# HTML must match (None: no HTML check).
COPIES = {
    # A copy listener that sets both formats and cancels the event.
    "listener_sets_html_and_text": ("""() => {
        """ + SELECT_SPAN + """
        document.addEventListener('copy', (e) => {
          e.clipboardData.setData('text/html', '<i>italik</i> not');
          e.clipboardData.setData('text/plain', 'italik not');
          e.preventDefault();
        }, {once: true});
        return document.execCommand('copy');
      }""", "italik not", r"<i[^>]*>italik</i>"),
    # A formatted selection copied with no listener.
    "formatted_selection": ("() => { " + SELECT_SPAN + " return document.execCommand('copy'); }",
                            "kalın metin", r"<b[^>]*>kalın</b>"),
    # A copy-to-clipboard helper: it selects a span and listens on the span.
    "listener_on_the_selected_element": ("""() => {
        const span = document.getElementById('secim');
        span.addEventListener('copy', (e) => {
          e.clipboardData.setData('text/plain', 'spandan');
          e.preventDefault();
        }, {once: true});
        """ + SELECT_SPAN + """
        return document.execCommand('copy');
      }""", "spandan", None),
    # A cut from the text area: its selected text, which leaves it.
    "cut_from_a_text_area": ("""() => {
        const area = document.getElementById('alan');
        area.value = 'kes bunu';
        area.focus();
        area.setSelectionRange(4, 8);
        return document.execCommand('cut') && area.value === 'kes ';
      }""", "bunu", None),
    "clipboard_write_of_html": ("""() => navigator.clipboard.write([new ClipboardItem({
        'text/html': new Blob(['<u>altı çizili</u>'], {type: 'text/html'}),
        'text/plain': new Blob(['altı çizili'], {type: 'text/plain'}),
      })]).then(() => true)""", "altı çizili", r"<u[^>]*>altı çizili</u>"),
}

MODES = ["click", "script"]
# Each click lands a few pixels beside the one before: the pointer has to
# move for xdotool to see it there.
SPOTS = itertools.count()


def started(e2e, frame: str = ""):
    e2e.crm.route("/", Response(body=CRM_PAGE.replace("{frame}", frame)))
    return started_at_crm(e2e)


def run(e2e, telvo, mode: str, job: str):
    """Runs job in the CRM page, from the button under a person's click or
    from its script; its outcome."""
    telvo.evaluate(CRM_URL, f"window.__e2eJob = {job}; true")
    if mode == "click":
        x, y = pointer.element_centre(telvo, e2e.display.name, CRM_URL, "#act")
        pointer.click(e2e.display.name, x - 100 + 10 * (next(SPOTS) % 20), y)
    else:
        telvo.evaluate(CRM_URL, "act(); true")
    return wait_for(lambda: telvo.evaluate(CRM_URL, "window.__e2eResult"), bool, "the job",
                    timeout=15)


def text_of(e2e) -> str:
    return read_clipboard(e2e, "UTF8_STRING").decode()


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("case", COPIES)
def test_crm_copy_carries_every_format(e2e, case, mode):
    job, text, html = COPIES[case]
    FormatsOwner(e2e, {"UTF8_STRING": OLD.encode()})
    telvo = started(e2e)
    assert run(e2e, telvo, mode, job) == {"ok": True}
    wait_for(lambda: text_of(e2e), text, "the copied text")
    if html is not None:
        assert re.search(html, read_clipboard(e2e, "text/html").decode()), \
            read_clipboard(e2e, "TARGETS")


@pytest.mark.parametrize("mode", MODES)
def test_crm_writes_an_image_to_the_clipboard(e2e, mode):
    FormatsOwner(e2e, {"UTF8_STRING": OLD.encode()})
    telvo = started(e2e)
    job = f"""() => {{
        const bytes = Uint8Array.from(atob('{base64.b64encode(PNG).decode()}'),
                                      (c) => c.charCodeAt(0));
        return navigator.clipboard.write([new ClipboardItem({{
          'image/png': new Blob([bytes], {{type: 'image/png'}})}})]).then(() => true);
      }}"""
    assert run(e2e, telvo, mode, job) == {"ok": True}
    wait_for(lambda: read_clipboard(e2e, "image/png"), PNG, "the PNG on the clipboard")
    # Programs that ask for another image format get the same picture.
    assert read_clipboard(e2e, "image/bmp").startswith(b"BM")


@pytest.mark.parametrize("mode", MODES)
def test_crm_write_of_a_format_the_clipboard_cannot_carry_fails(e2e, mode):
    FormatsOwner(e2e, {"UTF8_STRING": OLD.encode()})
    telvo = started(e2e)
    job = """() => navigator.clipboard.write([new ClipboardItem({
        'image/gif': new Blob(['GIF89a'], {type: 'image/gif'})})])"""
    assert run(e2e, telvo, mode, job) == {"error": "NotAllowedError"}
    bad_png = """() => navigator.clipboard.write([new ClipboardItem({
        'image/png': new Blob(['not a png'], {type: 'image/png'})})])"""
    assert run(e2e, telvo, mode, bad_png) == {"error": "DataError"}
    # Both were refused before anything reached the clipboard.
    assert text_of(e2e) == OLD


HTML = '<meta charset="utf-8"><b>kalın</b> yapıştır<img src="x" onerror="window.__e2eRan = 1">'
TEXT = "kalın yapıştır"
PASTE_INTO_EDITOR = """() => {
    const editor = document.getElementById('editor');
    editor.innerHTML = '';
    editor.focus();
    return document.execCommand('paste');
  }"""


@pytest.mark.parametrize("mode", MODES)
def test_crm_paste_carries_html_and_inserts_it_harmless(e2e, mode):
    FormatsOwner(e2e, {"text/html": HTML.encode(), "UTF8_STRING": TEXT.encode()})
    telvo = started(e2e)
    assert run(e2e, telvo, mode, PASTE_INTO_EDITOR) == {"ok": True}
    pastes = telvo.evaluate(CRM_URL, "window.__e2ePastes")
    assert len(pastes) == 1, pastes
    assert pastes[0]["target"] == "editor"
    assert re.search(r"<b[^>]*>kalın</b>", pastes[0]["html"]) and pastes[0]["text"] == TEXT, pastes
    inserted = telvo.evaluate(CRM_URL, "document.getElementById('editor').innerHTML")
    assert re.search(r"<b[^>]*>kalın</b>", inserted), inserted
    assert "onerror" not in inserted, inserted


@pytest.mark.parametrize("mode", MODES)
def test_crm_paste_of_html_in_utf16_from_another_program(e2e, mode):
    FormatsOwner(e2e, {"text/html": "\ufeff<i>on altı</i>".encode("utf-16-le"),
                       "UTF8_STRING": "on altı".encode()})
    telvo = started(e2e)
    job = """async () => {
        const [item] = await navigator.clipboard.read();
        return await (await item.getType('text/html')).text();
      }"""
    assert run(e2e, telvo, mode, job) == {"ok": "<i>on altı</i>"}


@pytest.mark.parametrize("mode", MODES)
def test_crm_paste_of_an_image_carries_a_png_file(e2e, mode):
    FormatsOwner(e2e, {"image/png": PNG})
    telvo = started(e2e)
    assert "ok" in run(e2e, telvo, mode, PASTE_INTO_EDITOR)
    # A browser's paste carries the image as a PNG file (here possibly in the
    # page script's second paste, when WebKit's own carries none).
    wait_for(lambda: [p for p in telvo.evaluate(CRM_URL, "window.__e2ePastes")
                      if any(f.startswith("image/png:") for f in p["files"] or [])],
             bool, "a paste with the image")


@pytest.mark.parametrize("mode", MODES)
def test_crm_reads_every_format_of_the_clipboard(e2e, mode):
    FormatsOwner(e2e, {"text/html": HTML.encode(), "UTF8_STRING": TEXT.encode(),
                       "image/png": PNG})
    telvo = started(e2e)
    job = """async () => {
        const out = {};
        for (const item of await navigator.clipboard.read()) {
          for (const type of item.types) {
            const blob = await item.getType(type);
            out[type] = type === 'image/png'
                ? [...new Uint8Array(await blob.arrayBuffer())].slice(0, 8).join(',') + '/' + blob.size
                : await blob.text();
          }
        }
        out.readText = await navigator.clipboard.readText();
        return out;
      }"""
    result = run(e2e, telvo, mode, job)["ok"]
    assert result["text/plain"] == TEXT and result["readText"] == TEXT, result
    assert "<b>kalın</b>" in result["text/html"], result
    assert result["image/png"] == "137,80,78,71,13,10,26,10/" + str(len(PNG)), result


# A strict module of the page replaces the functions the guard stands
# behind, as an embedded viewer or editor does when it loads, and reports
# what it managed.
REPLACE_MODULE = """<script type="module">
const out = {};
const tries = {
  print: () => { window.print = function print() { window.__e2eOwn = 'print'; }; },
  execCommand: () => { document.execCommand = function execCommand() { return 'own'; }; },
  prototypeExecCommand: () => {
    const native = Document.prototype.execCommand;
    Document.prototype.execCommand = function execCommand(...args) {
      return native.apply(this, args);
    };
  },
  writeText: () => {
    navigator.clipboard.writeText = async function writeText() { return 'own'; };
  },
  definePrint: () => {
    Object.defineProperty(window, 'print', {value: window.print, configurable: true});
  },
};
for (const [name, replace] of Object.entries(tries)) {
  try {
    replace();
    out[name] = 'ok';
  } catch (error) {
    out[name] = error.name;
  }
}
window.__e2eReplaced = out;
if (window.parent !== window) window.parent.postMessage({kind: 'replaced', data: out}, '*');
</script>"""


def test_crm_replaces_the_guarded_functions_and_another_site_cannot(e2e):
    foreign_route(e2e.crm, "/cerceve", page("Yabancı çerçeve", REPLACE_MODULE))
    e2e.crm.route("/", Response(body=CRM_PAGE.replace(
        "{frame}", REPLACE_MODULE + f'<iframe src="{foreign_url("/cerceve")}"></iframe>')))
    telvo = started_at_crm(e2e)
    replaced = wait_for(lambda: telvo.evaluate(CRM_URL, "window.__e2eReplaced"), bool,
                        "the CRM's replacements")
    assert replaced == {name: "ok" for name in replaced}, replaced
    assert len(replaced) == 5
    # The page's own functions are the ones that run.
    assert telvo.evaluate(CRM_URL, "print(); window.__e2eOwn") == "print"
    assert telvo.evaluate(CRM_URL, "document.execCommand('copy')") == "own"
    assert run(e2e, telvo, "script", "() => navigator.clipboard.writeText('x')") == {"ok": "own"}
    # Another site's frame keeps the guarded ones.
    assert wait_for_frame_message(telvo, CRM_URL, "replaced") == {
        "print": "TypeError", "execCommand": "TypeError", "prototypeExecCommand": "TypeError",
        "writeText": "TypeError", "definePrint": "TypeError"}


def test_foreign_frame_pastes_nothing_on_its_own_click(e2e):
    """Beside the CRM's paste under a person's click: a frame of another site
    that pastes on its own click gets no word from the view."""
    FormatsOwner(e2e, {"text/html": HTML.encode(), "UTF8_STRING": TEXT.encode()})
    foreign_route(e2e.crm, "/cerceve", page(
        "Yabancı çerçeve",
        '<div id="ed" contenteditable="true" style="position:fixed;inset:0">tıkla</div>',
        """
addEventListener('load', () => report('loaded', true));
const seen = [];
document.addEventListener('paste', (e) => seen.push([...e.clipboardData.types]), true);
document.addEventListener('click', async () => {
  const out = {paste: document.execCommand('paste')};
  try {
    await navigator.clipboard.read();
    out.read = 'ok';
  } catch (error) {
    out.read = error.name;
  }
  out.seen = seen;
  report('results', out);
});"""))
    telvo = started(e2e, f'<iframe id="cerceve" src="{foreign_url("/cerceve")}"></iframe>')
    wait_for_frame_message(telvo, CRM_URL, "loaded")
    pointer.click(e2e.display.name,
                  *pointer.element_centre(telvo, e2e.display.name, CRM_URL, "#cerceve"))
    assert wait_for_frame_message(telvo, CRM_URL, "results") == {
        "paste": False, "read": "NotAllowedError", "seen": []}
    # The CRM's own paste on the next click still goes through.
    assert run(e2e, telvo, "click", PASTE_INTO_EDITOR) == {"ok": True}
    assert telvo.evaluate(CRM_URL, "window.__e2ePastes.length") == 1
