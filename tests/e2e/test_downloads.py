"""Downloads started by a CRM page: the file lands in the user's download folder
(the home folder when the desktop names none) under a plain, free name, and no
file that was there before is ever overwritten, moved or removed."""

import json
import os
import re
import stat

import pytest

from harness.app import PRODUCTION_URL, SETUP_DONE, wait_for
from harness.fake_crm import Response
from harness.foreign import FRAME_LISTENER, foreign_route, foreign_url, page, wait_for_frame_message
from harness.telvo import TIMESTAMP as TS

# Bytes no text conversion would leave as they are.
SERVED = b"%PDF-1.4\n" + bytes(range(256)) * 64 + b"\n%%EOF\n"
OLD_REPORT = b"%PDF-1.4 eski rapor, dokunulmamali\n"
PROFILE = b"# kullanicinin kabuk profili\nexport PATH=$HOME/bin:$PATH\n"


def attachment(filename_param: str) -> Response:
    return Response(body=SERVED, content_type="application/pdf",
                    headers={"Content-Disposition": f"attachment; {filename_param}"})


def click_link(telvo, path: str, page: str = PRODUCTION_URL) -> None:
    """Clicks a link to path in the CRM page, as the user would."""
    script = (f"(() => {{ const a = document.createElement('a'); a.href = {json.dumps(path)};"
              f" document.body.appendChild(a); a.click(); }})()")
    telvo.evaluate(page, script, user_gesture=True)


def regular_files(folder) -> dict:
    """name -> (bytes, mode) of the regular files directly in folder. A file
    that goes away while the folder is read (WebKit renames its working file
    when a download ends) is left out."""
    files = {}
    for entry in os.scandir(folder):
        try:
            if entry.is_file(follow_symlinks=False):
                with open(entry.path, "rb") as f:
                    files[entry.name] = (f.read(), stat.S_IMODE(os.fstat(f.fileno()).st_mode))
        except FileNotFoundError:
            continue
    return files


def wait_for_new_file(folder, before: dict, timeout: float = 20.0) -> dict:
    """The regular files that appeared in folder since before, once WebKit has
    moved the finished download into place (no working file left: neither its
    own nor the one GIO writes a file through before renaming it)."""
    def settled():
        now = regular_files(folder)
        if any(name.endswith(".wkdownload") or name.startswith(".goutputstream-")
               for name in now):
            return None
        new = {name: value for name, value in now.items() if name not in before}
        return new if new and all(data == SERVED for data, _ in new.values()) else None
    return wait_for(settled, lambda new: new is not None, f"download in {folder}", timeout)


def download_folder(e2e, where: str):
    if where == "home":
        return e2e.home.root  # no user-dirs.dirs: the home folder
    folder = e2e.home.root / "İndirilenler"
    folder.mkdir()
    (e2e.home.config / "user-dirs.dirs").write_text('XDG_DOWNLOAD_DIR="$HOME/İndirilenler"\n')
    return folder


@pytest.mark.parametrize("where", ["home", "xdg"],
                         ids=["no download folder: home", "XDG download folder"])
def test_a_clashing_download_is_saved_beside_the_existing_file(e2e, where):
    folder = download_folder(e2e, where)
    old = folder / "rapor.pdf"
    old.write_bytes(OLD_REPORT)
    old.chmod(0o640)
    old_stat = old.stat()
    e2e.crm.route("/files/rapor.pdf", attachment('filename="rapor.pdf"'))
    before = regular_files(folder)

    telvo = e2e.start(inspector=True)
    telvo.wait_for_log(SETUP_DONE)
    click_link(telvo, "/files/rapor.pdf")
    new = wait_for_new_file(folder, before)

    assert list(new) == ["rapor (1).pdf"]
    assert old.read_bytes() == OLD_REPORT
    assert (old.stat().st_ino, stat.S_IMODE(old.stat().st_mode)) == (old_stat.st_ino, 0o640)
    # A second download of the same name takes the next number.
    before = regular_files(folder)
    click_link(telvo, "/files/rapor.pdf")
    newer = wait_for_new_file(folder, before)
    assert list(newer) == ["rapor (2).pdf"]
    assert old.read_bytes() == OLD_REPORT
    assert (folder / "rapor (1).pdf").read_bytes() == SERVED


@pytest.mark.parametrize("filename_param, saved", [
    ('filename="../.profile"', "profile"),
    ('filename="..\\\\..\\\\.profile"', "profile"),
    ("filename*=UTF-8''..%2F..%2F.profile", "profile"),
    # Nothing is left of this name: the file gets the fallback name.
    ('filename="...."', "dosya"),
], ids=["slash", "backslash", "encoded", "dots only"])
def test_a_name_with_folder_parts_stays_a_plain_name_in_the_download_folder(
        e2e, filename_param, saved):
    profile = e2e.home.root / ".profile"
    profile.write_bytes(PROFILE)
    e2e.crm.route("/files/profile", attachment(filename_param))
    before = regular_files(e2e.home.root)
    outside = regular_files(e2e.home.root.parent)

    telvo = e2e.start(inspector=True)
    telvo.wait_for_log(SETUP_DONE)
    click_link(telvo, "/files/profile")
    new = wait_for_new_file(e2e.home.root, before)

    # WebKit may add an extension of the content type to what it suggests.
    [name] = new
    assert name == saved or name.startswith(saved + "."), name
    assert profile.read_bytes() == PROFILE
    assert regular_files(e2e.home.root.parent) == outside


def test_a_finished_download_is_announced_and_its_action_shows_the_file(
        e2e, notifications, file_manager):
    folder = download_folder(e2e, "xdg")
    e2e.crm.route("/files/rapor.pdf", attachment('filename="rapor.pdf"'))
    before = regular_files(folder)

    telvo = e2e.start(inspector=True)
    telvo.wait_for_log(SETUP_DONE)
    click_link(telvo, "/files/rapor.pdf")
    assert list(wait_for_new_file(folder, before)) == ["rapor.pdf"]

    [sent] = notifications.wait_for_notifications(1)
    assert (sent["summary"], sent["body"], sent["actions"]) == (
        "İndirme tamamlandı", "rapor.pdf → İndirilenler", ["default", "Klasörde Göster"])
    assert (sent["app_name"], sent["app_icon"], sent["expire_timeout"]) == (
        "Telvo Desktop", "telvo-desktop", -1)
    telvo.wait_for_log(rf"^{TS}  INFO indirme tamamlandı path={folder / 'rapor.pdf'}$")

    notifications.invoke_action(sent["id"], "default")
    [shown] = file_manager.wait_for_calls("ShowItems")
    assert shown["args"] == ([(folder / "rapor.pdf").as_uri()], "")


def test_a_download_that_breaks_off_is_announced_as_failed(e2e, notifications):
    folder = download_folder(e2e, "xdg")
    cut = attachment('filename="rapor.pdf"')
    cut.cut_after = 1000
    e2e.crm.route("/files/rapor.pdf", cut)

    telvo = e2e.start(inspector=True)
    telvo.wait_for_log(SETUP_DONE)
    click_link(telvo, "/files/rapor.pdf")

    [sent] = notifications.wait_for_notifications(1)
    assert (sent["summary"], sent["body"], sent["actions"]) == (
        "İndirme başarısız", "rapor.pdf indirilemedi.", [])
    telvo.wait_for_log(rf"^{TS}  WARN indirme başarısız file=rapor\.pdf$")
    # Nothing of it is left in the folder.
    wait_for(lambda: regular_files(folder), {}, "download folder")


# -- downloads nobody asked for ---------------------------------------------------

EXPORT = "ad;soyad\nAyşe;Yılmaz\n"

# The CRM page: a frame of another site, a download link of its own, and an
# export that its script starts only after a request of its own has come back
# (so no click is behind the download any more).
CRM_WITH_FRAME = f"""<!doctype html><html lang="tr"><head><meta charset="utf-8">
<title>Telvo CRM</title>{FRAME_LISTENER}<script>
async function exportList() {{
  const text = await (await fetch('/api/disa-aktar')).text();
  await new Promise((done) => setTimeout(done, 1500));
  const a = document.createElement('a');
  a.href = URL.createObjectURL(new Blob([text], {{type: 'text/csv'}}));
  a.download = 'liste.csv';
  document.body.appendChild(a);
  a.click();
}}
</script></head><body>
<iframe id="yabanci" src="{foreign_url('/cerceve')}" style="width:400px;height:200px"></iframe>
<a id="indir" download href="/files/rapor.pdf">rapor</a>
</body></html>"""

# The frame, on its own: ten clicks of a download link to a file of its site,
# ten to blob: addresses it made and three to data: addresses, each a little
# apart, and a frame of its own loading a file the server sends as an
# attachment; then it reports. Each link is clicked in a blank frame of the
# frame's own (same origin): a click in a frame whose last download is still
# being decided takes that frame's navigation over, and WebKit drops the
# earlier download without asking anyone, so on a busy machine the count of
# refusals would vary.
FRAME_DOWNLOADS = page("Yabancı çerçeve", "<p>yabancı</p>", """
function clickDownload(href, name) {
  const holder = document.createElement('iframe');
  document.body.appendChild(holder);
  const doc = holder.contentDocument;
  const a = doc.createElement('a');
  a.href = new URL(href, location.href).href;
  a.download = name;
  doc.body.appendChild(a);
  a.click();
}
addEventListener('load', async () => {
  report('loaded', location.href);
  for (let i = 0; i < 10; i++) {
    clickDownload('/dosya.bin?' + i, 'dosya' + i + '.bin');
    await pause(100);
  }
  for (let i = 0; i < 10; i++) {
    clickDownload(URL.createObjectURL(new Blob(['blob ' + i])), 'blob' + i + '.txt');
    await pause(100);
  }
  for (let i = 0; i < 3; i++) {
    clickDownload('data:application/octet-stream;base64,AAEC', 'data' + i + '.bin');
    await pause(100);
  }
  const inner = document.createElement('iframe');
  inner.src = '/ek.bin';
  document.body.appendChild(inner);
  report('done', true);
});""")

REFUSED = rf"^{TS}  INFO kullanıcı istemeden başlayan indirme reddedildi origin=(https://localhost|null)$"
REFUSED_RESPONSE = rf"^{TS}  INFO çerçevenin kullanıcı hareketsiz indirmesi reddedildi$"


def test_a_frame_of_another_site_saves_nothing_without_a_click_and_the_crm_page_still_does(
        e2e, notifications):
    folder = download_folder(e2e, "xdg")
    e2e.crm.route("/", Response(body=CRM_WITH_FRAME))
    e2e.crm.route("/files/rapor.pdf", attachment('filename="rapor.pdf"'))
    e2e.crm.route("/api/disa-aktar", Response(body=EXPORT, content_type="text/plain"))
    foreign_route(e2e.crm, "/cerceve", FRAME_DOWNLOADS)

    e2e.crm.route("/dosya.bin", Response(body=SERVED, content_type="application/octet-stream"))
    e2e.crm.route("/ek.bin", attachment('filename="ek.bin"'))

    telvo = e2e.start(inspector=True)
    telvo.wait_for_log(SETUP_DONE)
    wait_for_frame_message(telvo, PRODUCTION_URL, "done")
    # Every one of the frame's downloads was asked for and refused ...
    def refused(pattern):
        return lambda: len([line for line in telvo.log_lines() if re.match(pattern, line)])
    wait_for(refused(REFUSED), 23, "the frame's refused downloads")
    wait_for(refused(REFUSED_RESPONSE), 1, "the inner frame's refused attachment")

    # ... and the CRM page's export, started after its request came back,
    # and its link clicked by the user come after them and are saved.
    def saved(name):
        return lambda: regular_files(folder).get(name, (None,))[0]
    telvo.evaluate(PRODUCTION_URL, "exportList(), null")
    wait_for(saved("liste.csv"), EXPORT.encode(), "the export")
    telvo.evaluate(PRODUCTION_URL, "document.getElementById('indir').click()", user_gesture=True)
    wait_for(saved("rapor.pdf"), SERVED, "the file of the user's click")

    sent = notifications.wait_for_notifications(2)
    assert sorted(n["body"] for n in sent) == ["liste.csv → İndirilenler",
                                               "rapor.pdf → İndirilenler"]
    # Nothing of the frame's was saved anywhere, or announced.
    assert sorted(regular_files(folder)) == ["liste.csv", "rapor.pdf"]
    assert not [p for p in e2e.home.root.rglob("*")
                if p.name.startswith(("dosya", "blob", "data", "ek"))]
    assert len(notifications.notifications()) == 2
