"""What the program keeps for itself (settings, the log, the CRM session's
cookies and the rest of the web data) is the user's alone: folders 0700, files
0600, also where an older version left them open. Downloads are the user's
files and keep the usual modes."""

import os
import stat

import pytest

from harness.app import BAR_URL, PRODUCTION_URL, SETUP_DONE, TEST_URL, wait_for
from harness.fake_crm import Response
from harness.home import APP_ID
from test_downloads import SERVED, attachment, click_link, regular_files, wait_for_new_file

# A page with the colour variables the page script reports, so that the theme
# cache is written, and a session cookie that outlives the run.
CRM_PAGE = Response(
    body=('<!doctype html><html class="theme-light"><head><meta charset="utf-8">'
          '<title>Telvo CRM</title><style>:root{--color-bg:#f8f9fa;--color-panel:#ffffff;'
          '--color-border:#dee2e6;--color-text:#212529;--color-text-muted:#6c757d;'
          '--color-accent:#3584e4;--color-success:#40c057;--color-danger:#fa5252}</style>'
          '</head><body><h1>CRM</h1></body></html>'),
    headers={"Set-Cookie": "crm_oturum=e2e-7d41; Path=/; Max-Age=86400; Secure; HttpOnly"})


def modes_under(root) -> dict:
    """path relative to root's parent -> (is folder, mode) for root and all below it."""
    found = {}
    for folder, dirs, files in os.walk(root):
        for name in [None, *files]:
            path = folder if name is None else os.path.join(folder, name)
            try:
                info = os.lstat(path)
            except FileNotFoundError:
                continue  # a temporary file, renamed over its target meanwhile
            if stat.S_ISLNK(info.st_mode):
                continue
            found[os.path.relpath(path, os.path.dirname(root))] = (
                stat.S_ISDIR(info.st_mode), stat.S_IMODE(info.st_mode))
    return found


@pytest.mark.parametrize("test_mode", [False, True], ids=["normal", "test mode"])
def test_the_programs_files_are_private_and_downloads_are_not(e2e, test_mode):
    home = e2e.home
    config = home.config / APP_ID
    data = home.data / APP_ID
    # Left open to others by an older version.
    for folder in (config, home.config_dir(test_mode), home.log_dir(test_mode), data):
        folder.mkdir(parents=True, exist_ok=True)
        folder.chmod(0o755)
    home.log_path(test_mode).write_text("")
    home.log_path(test_mode).chmod(0o644)
    e2e.crm.route("/", CRM_PAGE)
    e2e.crm.route("/files/rapor.pdf", attachment('filename="rapor.pdf"'))
    crm_url = TEST_URL if test_mode else PRODUCTION_URL

    old_mask = os.umask(0o022)  # the user's usual mask, inherited by the program
    try:
        telvo = e2e.start(["--test"] if test_mode else [], inspector=True)
    finally:
        os.umask(old_mask)
    telvo.wait_for_log(SETUP_DONE)
    wait_for(lambda: telvo.evaluate(crm_url, "document.readyState"), "complete", "CRM page")
    cache = home.config_dir(test_mode) / "theme-cache.json"
    wait_for(cache.exists, True, "theme-cache.json")
    if test_mode:
        assert telvo.invoke(BAR_URL, "tab_set_color",
                            {"id": "chat", "color": "#abcdef"}) == {"ok": None}
    before = regular_files(home.root)
    click_link(telvo, "/files/rapor.pdf", crm_url)
    assert list(wait_for_new_file(home.root, before)) == ["rapor.pdf"]
    wait_for(lambda: regular_files(home.root)["rapor.pdf"][1], 0o644, "mode of the download")
    telvo.stop()

    kept = {}
    # Test mode keeps its web cache inside its web data folder.
    roots = [config, home.log_dir(test_mode), data] + ([] if test_mode else [home.cache / APP_ID])
    for root in roots:
        assert root.is_dir(), root
        kept.update(modes_under(root))
    wrong = {path: oct(mode) for path, (is_dir, mode) in kept.items()
             if mode != (0o700 if is_dir else 0o600)}
    assert wrong == {}
    files = {os.path.basename(path) for path, (is_dir, _) in kept.items() if not is_dir}
    assert {"telvo.log", "theme-cache.json", "cookies.sqlite"} <= files, sorted(files)
    if test_mode:
        assert "tab-colors.json" in files
    # The session cookie is in the web data checked above.
    web_data = data / ("test-webview" if test_mode else "webview")
    assert b"crm_oturum" in (web_data / "cookies.sqlite").read_bytes()
