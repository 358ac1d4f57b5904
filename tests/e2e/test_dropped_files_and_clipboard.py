"""Files dropped from the desktop and images pasted from the clipboard reach
the CRM page, which WebKitGTK does not give them to: a real drag from another
program's window onto the CRM tab, and a real Ctrl+V with an image on the X
clipboard. A page gets only what the desktop handed over: a drag that only
passes over, a file link the page drags itself, and pages of another site get
nothing."""

import base64
import re
import subprocess

from harness import pointer
from harness.app import BAR_URL, SETUP_DONE, wait_for
from harness.app import PRODUCTION_URL as CRM_URL
from harness.desktop_sources import ClipboardOwner, DragSource
from harness.fake_crm import Response
from harness.foreign import foreign_route, foreign_url, js, page, refused

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
ALLOWED = "DEBUG bırakılan dosya izinli listeye alındı"
SOURCE_AT = (1350, 300)  # right of the main window, which is 1280 wide

# The CRM page: a drop zone and an input that keep, per drop and per paste,
# the files they got (name, type, bytes in base64), and a link of its own.
CRM_PAGE = Response(body="""<!doctype html><html lang="tr"><head><meta charset="utf-8">
<title>Telvo CRM</title><style>
body{margin:0;font:16px sans-serif}
#birak{position:absolute;left:40px;top:40px;width:500px;height:300px;background:#dde}
#yapistir{position:absolute;left:40px;top:400px;width:400px;font-size:20px}
#baglanti{position:absolute;left:700px;top:60px;font-size:20px}
</style><script>
window.__e2eDrops = [];
window.__e2ePastes = [];
async function files(list) {
  const out = [];
  for (const file of list) {
    const bytes = new Uint8Array(await file.arrayBuffer());
    let text = '';
    for (const b of bytes) text += String.fromCharCode(b);
    out.push({name: file.name, type: file.type, size: file.size, data: btoa(text)});
  }
  return out;
}
addEventListener('DOMContentLoaded', () => {
  const zone = document.getElementById('birak');
  zone.addEventListener('dragover', (e) => e.preventDefault());
  zone.addEventListener('drop', async (e) => {
    e.preventDefault();
    window.__e2eDrops.push(await files(e.dataTransfer.files));
  });
  document.getElementById('yapistir').addEventListener('paste', async (e) => {
    const data = e.clipboardData;
    window.__e2ePastes.push({text: data ? data.getData('text/plain') : null,
                             files: data ? await files(data.files) : []});
  });
  document.getElementById('baglanti').addEventListener('dragstart', (e) => {
    e.dataTransfer.setData('text/uri-list', window.__e2eSecret);
  });
});
</script></head><body>
<div id="birak">buraya bırakın</div>
<a id="baglanti" draggable="true" href="/baglanti">sürüklenen bağlantı</a>
<input id="yapistir" placeholder="yapıştırın">
</body></html>""")


def started(e2e, crm_page: Response = CRM_PAGE):
    e2e.crm.route("/", crm_page)
    telvo = e2e.start(env={"TELVO_LOG": "debug"}, inspector=True)
    telvo.wait_for_log(SETUP_DONE)
    wait_for(lambda: telvo.evaluate(CRM_URL, "document.readyState"), "complete", "CRM page")
    return telvo


def allowed_paths(telvo) -> list[str]:
    return re.findall(rf'{ALLOWED} path="(.*)"$', telvo.log_text(), re.M)


def centre(e2e, telvo, selector: str, url: str = CRM_URL) -> tuple[int, int]:
    return pointer.element_centre(telvo, e2e.display.name, url, selector)


# -- dropped files ---------------------------------------------------------------

def test_file_dragged_from_the_desktop_reaches_the_crm_page_as_a_file(e2e):
    folder = e2e.scratch / "belgeler"
    folder.mkdir()
    pdf = folder / "teklif özeti 2.PDF"
    pdf.write_bytes(b"%PDF-1.4\n\x00\xff\xfe" + bytes(range(256)))
    csv = folder / "liste.csv"
    csv.write_bytes(b"ad;soyad\n")
    telvo = started(e2e)
    # Nothing dropped yet: nothing to take.
    assert telvo.invoke(CRM_URL, "dropped_files") == {"ok": []}

    source = DragSource(e2e, [pdf.as_uri(), "https://example.org/x.txt", csv.as_uri()],
                        at=SOURCE_AT)
    pointer.drag(e2e.display.name, source.centre, centre(e2e, telvo, "#birak"), steps=20)
    source.wait_for("end")

    drops = wait_for(lambda: telvo.evaluate(CRM_URL, "window.__e2eDrops"), lambda d: len(d) > 0,
                     "the page's drop")
    assert drops == [[
        {"name": "teklif özeti 2.PDF", "type": "application/pdf", "size": pdf.stat().st_size,
         "data": base64.b64encode(pdf.read_bytes()).decode()},
        {"name": "liste.csv", "type": "text/csv", "size": 9,
         "data": base64.b64encode(b"ad;soyad\n").decode()},
    ]]
    assert telvo.evaluate(CRM_URL, "window.__telvoLastDrop.names") == [
        "teklif özeti 2.PDF (application/pdf)", "liste.csv (text/csv)"]
    # Allowed once, at the drop, and taken by the page's one call.
    assert allowed_paths(telvo) == [str(pdf), str(csv)]
    assert telvo.invoke(CRM_URL, "dropped_files") == {"ok": []}
    e2e.screenshot("after-drop")


def test_drag_that_only_passes_over_the_tab_allows_nothing(e2e):
    secret = e2e.scratch / "gizli.txt"
    secret.write_text("gizli")
    telvo = started(e2e)
    source = DragSource(e2e, [secret.as_uri()], at=SOURCE_AT)
    # Over the CRM tab and back: the user lets go over the drag's own window.
    zone = centre(e2e, telvo, "#birak")
    pointer.drag(e2e.display.name, source.centre, zone, steps=20, release=False)
    pointer.drag(e2e.display.name, zone, source.centre, steps=20, press=False)
    source.wait_for("end")
    # The tab read the drag's data on its way over.
    assert "data" in source.seen
    assert telvo.invoke(CRM_URL, "dropped_files") == {"ok": []}
    assert telvo.evaluate(CRM_URL, "window.__e2eDrops") == []
    assert allowed_paths(telvo) == []


def test_file_link_the_page_drags_inside_itself_allows_nothing(e2e):
    secret = e2e.scratch / "gizli.txt"
    secret.write_text("gizli")
    telvo = started(e2e)
    assert telvo.evaluate(CRM_URL, f"window.__e2eSecret = {js(secret.as_uri())}") == \
        secret.as_uri()
    pointer.drag(e2e.display.name, centre(e2e, telvo, "#baglanti"), centre(e2e, telvo, "#birak"),
                 steps=20)
    # The page's bridge took the drop for one from the desktop and asked for
    # its files: the shell had none.
    wait_for(lambda: telvo.evaluate(CRM_URL, "window.__telvoLastDrop"),
             lambda d: d.get("type") == "bridge", "the bridge's delivery")
    assert telvo.evaluate(CRM_URL, "window.__telvoLastDrop.delivered") == 0
    assert telvo.evaluate(CRM_URL, "window.__e2eDrops") == []
    assert allowed_paths(telvo) == []


def test_page_of_another_site_cannot_take_a_file_dropped_on_it(e2e):
    dropped = e2e.scratch / "teklif.txt"
    dropped.write_text("teklif")
    evil = foreign_url("/kotu.html")
    foreign_route(e2e.crm, "/kotu.html", page(
        "Kötü", '<div style="position:fixed;inset:0">bırak</div>', """
addEventListener('dragover', (e) => e.preventDefault());
addEventListener('drop', async (e) => {
  e.preventDefault();
  window.__e2eOutcomes = await attempt(window, [['dropped_files'], ['clipboard_image']]);
});"""))
    # A frame of that site in the CRM page opens it in a new window on a click:
    # a tab of its own.
    foreign_route(e2e.crm, "/cerceve", page(
        "Yabancı çerçeve", '<button onclick="go()" style="position:fixed;inset:0;width:100%;'
        'height:100%">tıkla</button>',
        f"function go() {{ const w = window.open(); if (w) w.location = {js(evil)}; }}"))
    telvo = started(e2e, Response(body=f"""<!doctype html><html><head><meta charset="utf-8">
<title>Telvo CRM</title></head><body style="margin:0">
<iframe id="yabanci" src="{foreign_url('/cerceve')}" style="position:absolute;left:0;top:0;
width:400px;height:200px"></iframe></body></html>"""))
    wait_for(lambda: telvo.evaluate(CRM_URL, "document.getElementById('yabanci').contentWindow "
                                             "!== null"), True, "the frame")
    pointer.click(e2e.display.name, *centre(e2e, telvo, "#yabanci"))
    wait_for(lambda: telvo.evaluate(evil, "document.readyState"), "complete", "the foreign page")

    source = DragSource(e2e, [dropped.as_uri()], at=SOURCE_AT)
    x, y = pointer.page_origin(telvo, e2e.display.name, evil)
    pointer.drag(e2e.display.name, source.centre, (x + 300, y + 200), steps=20)
    outcomes = wait_for(lambda: telvo.evaluate(evil, "window.__e2eOutcomes"), bool,
                        "the foreign page's calls")
    assert refused(outcomes[0], "dropped_files"), outcomes
    assert refused(outcomes[1], "clipboard_image"), outcomes
    # The drop is on the list, untouched by the refused call; it is the tab's
    # it was dropped on, so the CRM page of another tab gets none of it.
    assert allowed_paths(telvo) == [str(dropped)]
    assert telvo.invoke(CRM_URL, "dropped_files") == {"ok": []}


# -- clipboard images ------------------------------------------------------------

def png_bytes(e2e) -> bytes:
    path = e2e.scratch / "ekran.png"
    subprocess.run(["convert", "-size", "40x30", "xc:#ff8800", str(path)], check=True,
                   timeout=30)
    return path.read_bytes()


def paste_into_input(e2e, telvo) -> None:
    pointer.click(e2e.display.name, *centre(e2e, telvo, "#yapistir"))
    wait_for(lambda: telvo.evaluate(CRM_URL, "document.activeElement.id"), "yapistir",
             "focus in the input")
    pointer.key(e2e.display.name, "ctrl+v")


def test_image_on_the_clipboard_is_pasted_into_the_crm_page_as_a_png_file(e2e):
    telvo = started(e2e)
    ClipboardOwner(e2e).put(png_bytes(e2e), "image/png")
    before_ms = telvo.evaluate(CRM_URL, "Date.now()")
    paste_into_input(e2e, telvo)
    pastes = wait_for(lambda: telvo.evaluate(CRM_URL, "window.__e2ePastes"),
                      lambda p: len(p) >= 2, "the user's paste and the bridge's")
    assert len(pastes) == 2, pastes
    # The user's paste came without the image; the bridge's carries it.
    assert pastes[0]["files"] == []
    [image] = pastes[1]["files"]
    assert re.fullmatch(r"pano-(\d+)\.png", image["name"]), image["name"]
    assert int(image["name"][5:-4]) >= before_ms
    assert image["type"] == "image/png"
    png = base64.b64decode(image["data"])
    assert png.startswith(PNG_SIGNATURE)
    telvo.wait_for_log(rf"DEBUG pano görseli sayfaya veriliyor bytes={len(png)}$")
    assert telvo.evaluate(CRM_URL, "window.__telvoLastPaste.synthetic") is True


def test_text_on_the_clipboard_is_no_image(e2e):
    telvo = started(e2e)
    ClipboardOwner(e2e).put("merhaba dünya".encode(), "UTF8_STRING")
    paste_into_input(e2e, telvo)
    wait_for(lambda: telvo.evaluate(CRM_URL, "document.getElementById('yapistir').value"),
             "merhaba dünya", "the pasted text")
    assert telvo.invoke(CRM_URL, "clipboard_image") == {"ok": None}
    # Only the user's own paste, after a round trip through the bridge.
    assert telvo.evaluate(CRM_URL, "window.__e2ePastes") == [
        {"text": "merhaba dünya", "files": []}]
    assert "pano görseli" not in telvo.log_text()
    assert telvo.invoke(BAR_URL, "clipboard_image") == {"ok": None}
